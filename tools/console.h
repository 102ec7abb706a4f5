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

// From now on the first interrupt (Ctrl-C) sets *flag instead of ending the process, so that a
// long run can stop cleanly and report what it did; a second one ends the process as usual.
// Console_ReleaseInterrupt restores the usual handling. flag outlives the catching.
void Console_CatchInterrupt(std::atomic<bool>* flag);
void Console_ReleaseInterrupt();

}  // namespace client
