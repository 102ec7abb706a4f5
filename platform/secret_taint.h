// Marks for the secret-taint build (the ct preset, run under valgrind's memcheck): a secret is
// declared undefined where it enters the library, so that memcheck reports every branch and
// every address that depends on it ("Conditional jump or move depends on uninitialised
// value(s)", "Use of uninitialised value"); what the protocol makes public is declared defined
// again at the point where it becomes public (the Commit and the Confirm as sent, the verdict
// on the server's Confirm), and may then steer the code. memcheck propagates definedness bit by
// bit through arithmetic, so everything computed from a secret stays marked.
//
// In every other build both marks are empty and cost nothing.
#pragma once

#include <cstddef>

#if defined(EAPPWD_SECRET_TAINT)
#include <valgrind/memcheck.h>

inline void Platform_MarkSecret(const void* p, size_t length)
{
    VALGRIND_MAKE_MEM_UNDEFINED(p, length);
}

inline void Platform_MarkPublic(const void* p, size_t length)
{
    VALGRIND_MAKE_MEM_DEFINED(p, length);
}
#else
inline void Platform_MarkSecret(const void*, size_t) {}
inline void Platform_MarkPublic(const void*, size_t) {}
#endif
