// The client's entry on Windows: the command line as the user typed it (UTF-16, wmain), handed
// on in UTF-8, and the output bytes as they are written (UTF-8, lines ending in a bare LF), so
// that output and exit status are those of the native client.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <cwchar>
#include <string>
#include <vector>

#include "tools/system.h"
#include "tools/win32/win32_text.h"

int wmain(int argc, wchar_t** argv)
{
    // Whatever this process loads later by a bare name (a system DLL that another one pulls
    // in) is looked for in the system folder and the client's own folder, never in the current
    // folder or on PATH, where anyone may have put a DLL of that name.
    SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32 | LOAD_LIBRARY_SEARCH_APPLICATION_DIR);
    SetConsoleOutputCP(CP_UTF8);
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
    std::vector<std::string> arguments;
    arguments.reserve(static_cast<size_t>(argc));
    for (int i = 0; i < argc; ++i)
        arguments.push_back(client::Utf8FromWide(argv[i], std::wcslen(argv[i])));
    std::vector<char*> pointers;
    for (std::string& argument : arguments)
        pointers.push_back(argument.data());
    pointers.push_back(nullptr);
    const int status = ClientMain(argc, pointers.data());
    // A password or secret given on the command line is in these copies.
    for (std::string& argument : arguments)
        client::WipeMemory(argument.data(), argument.size());
    return status;
}
