// Ends a console program the way its console does: starts it, waits until a REG_DWORD value
// under HKEY_LOCAL_MACHINE reads 1 (the program is then in the state to be interrupted), and
// delivers one console control event to it, as the system does, by starting a thread in the
// process at kernelbase's CtrlRoutine with the event as its argument. Prints the program's exit
// code.
//
//   console_event.exe c|break|close KEY VALUE program.exe [arguments...]
//
// Exit status 0 when the event was delivered and the program ended within 60 s, 1 otherwise.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <cstdio>
#include <cwchar>
#include <string>

namespace {

// The command line rule of CommandLineToArgvW, the other way round.
void AppendQuoted(std::wstring& line, const wchar_t* argument)
{
    if (!line.empty())
        line += L' ';
    if (*argument != 0 && std::wcspbrk(argument, L" \t\"") == nullptr) {
        line += argument;
        return;
    }
    line += L'"';
    size_t backslashes = 0;
    for (const wchar_t* p = argument; *p != 0; ++p) {
        if (*p == L'\\') {
            ++backslashes;
            continue;
        }
        line.append(*p == L'"' ? 2 * backslashes + 1 : backslashes, L'\\');
        backslashes = 0;
        line += *p;
    }
    line.append(2 * backslashes, L'\\');
    line += L'"';
}

bool ValueIsOne(const wchar_t* key, const wchar_t* value)
{
    DWORD data = 0;
    DWORD size = sizeof data;
    return RegGetValueW(HKEY_LOCAL_MACHINE, key, value, RRF_RT_REG_DWORD, nullptr, &data, &size) == ERROR_SUCCESS &&
           data == 1;
}

}  // namespace

int wmain(int argc, wchar_t** argv)
{
    if (argc < 5) {
        std::fprintf(stderr, "usage: console_event.exe c|break|close KEY VALUE program.exe [arguments...]\n");
        return 1;
    }
    DWORD event = 0;
    if (std::wcscmp(argv[1], L"c") == 0) {
        event = CTRL_C_EVENT;
    } else if (std::wcscmp(argv[1], L"break") == 0) {
        event = CTRL_BREAK_EVENT;
    } else if (std::wcscmp(argv[1], L"close") == 0) {
        event = CTRL_CLOSE_EVENT;
    } else {
        std::fprintf(stderr, "console_event: unknown event %ls\n", argv[1]);
        return 1;
    }
    const FARPROC routine = GetProcAddress(GetModuleHandleW(L"kernelbase.dll"), "CtrlRoutine");
    if (routine == nullptr) {
        std::fprintf(stderr, "console_event: kernelbase.dll has no CtrlRoutine\n");
        return 1;
    }
    std::wstring line;
    for (int i = 4; i < argc; ++i)
        AppendQuoted(line, argv[i]);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &process)) {
        std::fprintf(stderr, "console_event: cannot start %ls (error %lu)\n", argv[4], GetLastError());
        return 1;
    }
    CloseHandle(process.hThread);
    bool ready = false;
    for (int i = 0; i < 600 && !ready; ++i) {
        ready = ValueIsOne(argv[2], argv[3]);
        if (!ready && WaitForSingleObject(process.hProcess, 100) == WAIT_OBJECT_0)
            break;
    }
    int status = 1;
    if (!ready) {
        std::fprintf(stderr, "console_event: %ls never read 1 while the program ran\n", argv[3]);
    } else if (HANDLE thread = CreateRemoteThread(process.hProcess, nullptr, 0,
                                                  reinterpret_cast<LPTHREAD_START_ROUTINE>(
                                                      reinterpret_cast<void*>(routine)),
                                                  reinterpret_cast<void*>(static_cast<uintptr_t>(event)), 0,
                                                  nullptr);
               thread == nullptr) {
        std::fprintf(stderr, "console_event: cannot start the event's thread (error %lu)\n", GetLastError());
    } else {
        CloseHandle(thread);
        status = WaitForSingleObject(process.hProcess, 60000) == WAIT_OBJECT_0 ? 0 : 1;
    }
    if (status != 0)
        TerminateProcess(process.hProcess, 1);
    WaitForSingleObject(process.hProcess, INFINITE);
    DWORD code = 0;
    GetExitCodeProcess(process.hProcess, &code);
    CloseHandle(process.hProcess);
    std::printf("console_event: %ls delivered: %s; exit code %lu\n", argv[1], status == 0 ? "yes" : "no", code);
    return status;
}
