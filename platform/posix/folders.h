// Making a folder path on the native file system, as `mkdir -p` does.
#pragma once

#include <sys/stat.h>

#include <cerrno>
#include <string>

// Creates folder and the folders above it that are missing, each with mode; true when folder
// is a folder afterwards.
inline bool MakeFolders(const std::string& folder, mode_t mode)
{
    for (size_t slash = folder.find('/', 1); slash != std::string::npos; slash = folder.find('/', slash + 1))
        mkdir(folder.substr(0, slash).c_str(), mode);
    if (mkdir(folder.c_str(), mode) != 0 && errno != EEXIST)
        return false;
    struct stat info{};
    return stat(folder.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}
