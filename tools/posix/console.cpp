// The console services on a POSIX system: isatty, the terminal's window size, SIGINT.
#include "tools/console.h"

#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace client {

namespace {

// Lock-free, so the handler may store to it.
std::atomic<std::atomic<bool>*> g_interruptFlag{nullptr};
static_assert(std::atomic<std::atomic<bool>*>::is_always_lock_free && std::atomic<bool>::is_always_lock_free);

extern "C" void OnInterrupt(int)
{
    std::atomic<bool>* flag = g_interruptFlag.exchange(nullptr);
    if (flag != nullptr) {
        flag->store(true);
        signal(SIGINT, SIG_DFL);  // the second interrupt ends the process
    }
}

}  // namespace

bool Console_IsTerminal(std::FILE* stream)
{
    return isatty(fileno(stream)) == 1;
}

int Console_Columns(std::FILE* stream)
{
    winsize size{};
    if (ioctl(fileno(stream), TIOCGWINSZ, &size) == 0 && size.ws_col > 0)
        return size.ws_col;
    return 80;
}

void Console_CatchInterrupt(std::atomic<bool>* flag)
{
    g_interruptFlag.store(flag);
    struct sigaction action {};
    action.sa_handler = OnInterrupt;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
}

void Console_ReleaseInterrupt()
{
    g_interruptFlag.store(nullptr);
    signal(SIGINT, SIG_DFL);
}

}  // namespace client
