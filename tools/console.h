// The little the client needs of its terminal and of the interrupt key, one small implementation
// per system (posix/console.cpp natively). Nothing else in the client depends on the system here.
#pragma once

#include <atomic>
#include <cstdio>

namespace client {

// Whether stream is a terminal a person watches (a progress line is shown only there).
bool Console_IsTerminal(std::FILE* stream);

// The width of that terminal in characters; 80 when it cannot be told.
int Console_Columns(std::FILE* stream);

// From now on the first request to stop sets *flag instead of ending the process, so that the
// runs stop cleanly, the private folder goes and what was done is told; a second one ends the
// process at once. Natively the requests are SIGINT (Ctrl-C), SIGTERM (timeout, a cancelled CI
// job), SIGHUP (the terminal closed) and SIGPIPE (the reader of the output gone: the writes then
// fail instead); on Windows Ctrl-C and Ctrl-Break. Console_ReleaseInterrupt restores the usual
// handling. flag outlives the catching.
void Console_CatchInterrupt(std::atomic<bool>* flag);
void Console_ReleaseInterrupt();

// What asked to stop ("an interrupt (SIGINT)", "SIGTERM", "Ctrl-Break"); "an interrupt" when
// nothing has.
const char* Console_InterruptName();

}  // namespace client
