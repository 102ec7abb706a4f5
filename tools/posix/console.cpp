// The console services on a POSIX system: isatty, the terminal's window size, the signals that
// ask the client to stop.
#include "tools/console.h"

#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace client {

namespace {

// Lock-free, so the handler may store to them.
std::atomic<std::atomic<bool>*> g_interruptFlag{nullptr};
std::atomic<int> g_signal{0};
static_assert(std::atomic<std::atomic<bool>*>::is_always_lock_free && std::atomic<bool>::is_always_lock_free &&
              std::atomic<int>::is_always_lock_free);

constexpr int kCaught[] = {SIGINT, SIGTERM, SIGHUP, SIGPIPE};

extern "C" void OnInterrupt(int number)
{
    std::atomic<bool>* flag = g_interruptFlag.exchange(nullptr);
    if (flag != nullptr) {
        g_signal.store(number);
        flag->store(true);
        // The second request ends the process; a broken pipe is then told by its writes.
        for (const int caught : kCaught) {
            if (caught != SIGPIPE)
                signal(caught, SIG_DFL);
        }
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
    for (const int caught : kCaught)
        sigaction(caught, &action, nullptr);
}

void Console_ReleaseInterrupt()
{
    g_interruptFlag.store(nullptr);
    for (const int caught : kCaught)
        signal(caught, caught == SIGPIPE ? SIG_IGN : SIG_DFL);
}

const char* Console_InterruptName()
{
    switch (g_signal.load()) {
    case SIGINT:
        return "an interrupt (SIGINT)";
    case SIGTERM:
        return "SIGTERM";
    case SIGHUP:
        return "SIGHUP";
    case SIGPIPE:
        return "SIGPIPE (the reader of the output went away)";
    default:
        return "an interrupt";
    }
}

}  // namespace client
