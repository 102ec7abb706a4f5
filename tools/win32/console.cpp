// The console services on Windows: the console's mode and window, and the Ctrl-C handler.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#include <io.h>

#include "tools/console.h"

namespace client {

namespace {

std::atomic<std::atomic<bool>*> g_interruptFlag{nullptr};
std::atomic<DWORD> g_event{0xFFFFFFFF};
static_assert(std::atomic<std::atomic<bool>*>::is_always_lock_free && std::atomic<bool>::is_always_lock_free);

HANDLE ConsoleOf(std::FILE* stream)
{
    return reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream)));
}

// Runs on a thread of its own that the system starts for the event. TRUE: handled here, the
// process goes on; FALSE: the next handler, the system's, ends it.
BOOL WINAPI OnControl(DWORD event)
{
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT)
        return FALSE;
    std::atomic<bool>* flag = g_interruptFlag.exchange(nullptr);
    if (flag == nullptr)
        return FALSE;  // the second interrupt ends the process
    g_event.store(event);
    flag->store(true);
    return TRUE;
}

}  // namespace

bool Console_IsTerminal(std::FILE* stream)
{
    DWORD mode = 0;
    return GetConsoleMode(ConsoleOf(stream), &mode) != 0;
}

int Console_Columns(std::FILE* stream)
{
    CONSOLE_SCREEN_BUFFER_INFO info{};
    if (GetConsoleScreenBufferInfo(ConsoleOf(stream), &info) && info.srWindow.Right >= info.srWindow.Left)
        return info.srWindow.Right - info.srWindow.Left + 1;
    return 80;
}

void Console_CatchInterrupt(std::atomic<bool>* flag)
{
    g_interruptFlag.store(flag);
    SetConsoleCtrlHandler(OnControl, TRUE);
}

void Console_ReleaseInterrupt()
{
    g_interruptFlag.store(nullptr);
    SetConsoleCtrlHandler(OnControl, FALSE);
}

const char* Console_InterruptName()
{
    switch (g_event.load()) {
    case CTRL_C_EVENT:
        return "an interrupt (Ctrl-C)";
    case CTRL_BREAK_EVENT:
        return "Ctrl-Break";
    default:
        return "an interrupt";
    }
}

}  // namespace client
