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

// Both sinks: the trace service always gets the line (with the level as the upper half of its
// flags word) while the library is registered; the debugger output gets a copy when the
// switches "EnableDebugConsoleLogging" and "FileTracingMask" under HKLM
// "Software\Microsoft\Tracing\EAP-PWD" ask for the level; a change of them applies from the next
// line on. A line at
// TRACE_NEVER goes nowhere and reads nothing. Neither routine ever fails its caller.
void TracePrint(uint32_t level, const char* format, ...);
// Dumps length bytes (0 or more) the same way; the debugger copy is one line per 16 bytes.
void TraceHexDump(uint32_t level, const uint8_t* bytes, int32_t length);
// Registers the library with the trace service unless it already is, and announces it with
// routine's name. A failed registration is tried again by the next call.
void EnsureTraceRegistered(const char* routine);

// At an unload of the library that does not end the process: gives back what the switches'
// change watch holds (on Windows an event and key handles). No trace call may run meanwhile; a
// later one (the library loaded again) makes a new watch.
void Trace_ReleaseSwitches();
// The library's trace name: its file name up to the first '.', or "EAP-PWD".
const char* ModuleTraceName();

// The low 32 bits of a pointer, for "%08X".
inline uint32_t TracePtr(const void* p)
{
    return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p));
}
