// Tracing: formatted lines and byte dumps, each at one level, to the platform's trace service
// and (when the registry switches ask for it) to the debugger output.
//
// Formats understand %s (ANSI string), %S (wide string), %d, %u, %X, %08X and %ld; both builds
// print the same text. Pointers shown with %08X are passed as their low 32 bits.
#pragma once

#include <cstdint>

inline constexpr uint32_t TRACE_ERROR = 0x10000;
inline constexpr uint32_t TRACE_INFO = 0x40000;
inline constexpr uint32_t TRACE_VERBOSE = 0x80000;
inline constexpr uint32_t TRACE_NEVER = 0x100000;   // never emitted anywhere

void TracePrint(uint32_t level, const char* format, ...);
void TraceHexDump(uint32_t level, const uint8_t* bytes, int32_t length);
void EnsureTraceRegistered(const char* routine);
const char* ModuleTraceName();

// The low 32 bits of a pointer, for "%08X".
inline uint32_t TracePtr(const void* p)
{
    return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p));
}
