// The two trace switches the library reads for every line, written through the seam's
// registry (natively the run's private one, on Windows the system's).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace client {

struct TraceSwitchValues {
    std::optional<uint32_t> enableDebugConsoleLogging;  // empty: the value is absent
    std::optional<uint32_t> fileTracingMask;
    std::optional<uint32_t> enableFileTracing;  // the trace service's own switch for the name
};

// HKEY_LOCAL_MACHINE\Software\Microsoft\Tracing\<traceName>.
std::u16string TraceSwitchKey(const std::string& traceName);

// Reads the switches; those absent, and all when the key cannot be read, come back empty. With
// status, *status is 0 or the error of opening the key (ERROR_FILE_NOT_FOUND when it is absent).
TraceSwitchValues ReadTraceSwitches(const std::string& traceName, uint32_t* status = nullptr);

// Sets the values, deleting those given empty. Returns 0 or the registry's error.
uint32_t WriteTraceSwitches(const std::string& traceName, const TraceSwitchValues& values);

// The values that turn the library's whole trace on, or off: the debugger copy of every level
// and the trace service's file.
TraceSwitchValues TraceSwitchesFor(bool on);

// The trace name the library registers: its file name up to the first '.'.
std::string TraceName(const std::string& libraryPath);

}  // namespace client
