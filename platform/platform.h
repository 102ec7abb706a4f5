// The platform seam: every operating-system service the library uses, as free functions named
// for what the library needs. platform/win32/ implements them with thin calls into the Windows
// API; platform/posix/ with small real implementations of its own. Nothing above this header
// knows which of the two is linked in.
//
// Tests reach the "if that fails" paths through the hooks at the end of this header: a hook
// that is set replaces the real service until it is cleared again.
#pragma once

#include <cstddef>
#include <cstdint>

// ---------------------------------------------------------------------------------------------
// System time

// Calendar time in UTC, the fields of the Windows SYSTEMTIME record.
struct PlatformSystemTime {
    uint16_t year;
    uint16_t month;         // 1 to 12
    uint16_t dayOfWeek;     // 0 (Sunday) to 6
    uint16_t day;           // 1 to 31
    uint16_t hour;
    uint16_t minute;
    uint16_t second;
    uint16_t milliseconds;
};

// The current time in UTC.
void Platform_GetSystemTime(PlatformSystemTime* out);

// Converts calendar time to a FILETIME value: 100-nanosecond intervals since 1 January 1601
// UTC. Returns false (out untouched) for a time that does not name a valid instant.
[[nodiscard]] bool Platform_SystemTimeToFileTime(const PlatformSystemTime* time, uint64_t* out);

// ---------------------------------------------------------------------------------------------
// Mutex objects

using PlatformMutex = void*;

// Creates an unnamed mutex object, not initially owned. Returns null when that fails.
PlatformMutex Platform_CreateMutex();

// Closes a mutex object. Returns false when the handle could not be closed.
bool Platform_CloseMutex(PlatformMutex mutex);

// ---------------------------------------------------------------------------------------------
// The operating system's random source

// Fills buffer with length bytes from the operating system's cryptographic random source.
// Returns false when the source fails; the buffer content is then unspecified.
[[nodiscard]] bool Platform_OsRandom(uint8_t* buffer, size_t length);

// ---------------------------------------------------------------------------------------------
// Hooks for tests. Each hook, while set, is called instead of the real service.

struct PlatformHooks {
    void (*getSystemTime)(PlatformSystemTime* out);
    PlatformMutex (*createMutex)();
    bool (*osRandom)(uint8_t* buffer, size_t length);
};

// The hooks in force; all members null means every service is the real one.
PlatformHooks& Platform_Hooks();

// ---------------------------------------------------------------------------------------------
// Local allocator (blocks that cross the host boundary, the work buffer, short-lived byte
// buffers of the exchanges) and the last-error value.

// A zero-filled block, or null (the last error is then ERROR_NOT_ENOUGH_MEMORY, 8).
void* Platform_LocalAlloc(size_t bytes);
// Releases a block from Platform_LocalAlloc; null is ignored.
void Platform_LocalFree(void* block);

uint32_t Platform_GetLastError();
void Platform_SetLastError(uint32_t error);
