// The native trace service: each registered name gets an appending log file <name>.log in
// $EAPPWD_TRACE_DIR (default ~/.eap-pwd/trace). Every line and every dump line starts with the
// flags word it was sent with, as "[%08X] ". The debugger output is standard error.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include "platform/backend.h"
#include "platform/format.h"

namespace {

struct Client {
    std::string name;
    std::string logPath;
};

std::mutex g_clientsLock;
std::vector<Client> g_clients;

std::string TraceFolder()
{
    if (const char* dir = std::getenv("EAPPWD_TRACE_DIR"); dir != nullptr && *dir != '\0')
        return dir;
    const char* home = std::getenv("HOME");
    return std::string(home != nullptr ? home : ".") + "/.eap-pwd/trace";
}

// Creates folder and the folders above it; true when it exists afterwards.
bool MakeFolders(const std::string& folder)
{
    for (size_t slash = folder.find('/', 1); slash != std::string::npos; slash = folder.find('/', slash + 1))
        mkdir(folder.substr(0, slash).c_str(), 0755);
    if (mkdir(folder.c_str(), 0755) != 0 && errno != EEXIST)
        return false;
    struct stat info{};
    return stat(folder.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

std::string LogPath(uint32_t traceId)
{
    const std::lock_guard<std::mutex> lock(g_clientsLock);
    return traceId < g_clients.size() ? g_clients[traceId].logPath : std::string();
}

// Writes text with one write(2), so that lines from several threads or processes do not mix.
void WriteAll(int fd, const std::string& text)
{
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t put = write(fd, text.data() + done, text.size() - done);
        if (put < 0 && errno == EINTR)
            continue;
        if (put <= 0)
            return;
        done += static_cast<size_t>(put);
    }
}

void AppendToLog(uint32_t traceId, const std::string& text)
{
    const std::string path = LogPath(traceId);
    if (path.empty())
        return;
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0)
        return;
    WriteAll(fd, text);
    close(fd);
}

std::string FlagsPrefix(uint32_t flags)
{
    char prefix[16];
    Format_Print(prefix, sizeof(prefix), "[%08X] ", flags);
    return prefix;
}

}  // namespace

uint32_t PlatformBackend_TraceRegister(const char* name)
{
    if (name == nullptr || *name == '\0')
        return PLATFORM_INVALID_TRACEID;
    const std::string folder = TraceFolder();
    if (!MakeFolders(folder))
        return PLATFORM_INVALID_TRACEID;
    const std::lock_guard<std::mutex> lock(g_clientsLock);
    for (size_t i = 0; i < g_clients.size(); ++i) {
        if (g_clients[i].name == name)
            return static_cast<uint32_t>(i);
    }
    g_clients.push_back(Client{name, folder + "/" + name + ".log"});
    return static_cast<uint32_t>(g_clients.size() - 1);
}

void PlatformBackend_TraceVprintf(uint32_t traceId, uint32_t flags, const char* format, va_list args)
{
    char line[4096];
    Format_VPrint(line, sizeof(line), format, args);
    AppendToLog(traceId, FlagsPrefix(flags) + line + "\n");
}

void PlatformBackend_TraceDump(uint32_t traceId, uint32_t flags, const uint8_t* bytes,
                               uint32_t length, uint32_t groupSize, bool addressPrefix,
                               const char* prefix)
{
    if (bytes == nullptr)
        length = 0;
    if (groupSize == 0)
        groupSize = 1;
    const std::string start = FlagsPrefix(flags);
    std::string text;
    for (uint32_t offset = 0; offset < length; offset += 16) {
        text += start;
        if (prefix != nullptr)
            text += prefix;
        char field[16];
        if (addressPrefix) {
            Format_Print(field, sizeof(field), "%08X: ", offset);
            text += field;
        }
        for (uint32_t i = offset; i < length && i < offset + 16; ++i) {
            if (i > offset && (i - offset) % groupSize == 0)
                text += ' ';
            Format_Print(field, sizeof(field), "%02X", uint32_t{bytes[i]});
            text += field;
        }
        text += '\n';
    }
    if (!text.empty())
        AppendToLog(traceId, text);
}

void PlatformBackend_DebugOutput(const char* text)
{
    if (text == nullptr)
        return;
    std::string record = text;
    if (record.empty() || record.back() != '\n')
        record += '\n';
    WriteAll(STDERR_FILENO, record);
}

void PlatformBackend_DebugOutputWide(const PlatformWChar* text)
{
    if (text == nullptr)
        return;
    size_t length = 0;
    while (text[length] != 0)
        ++length;
    std::vector<char> converted(length * 3 + 1);
    Platform_WideToAnsi(text, converted.data(), static_cast<uint32_t>(converted.size()));
    PlatformBackend_DebugOutput(converted.data());
}
