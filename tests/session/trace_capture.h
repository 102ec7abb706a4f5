// Trace capture for the tests that link the method directly: the trace service's lines,
// formatted as the service would, collected in one string; dumps and debugger output dropped.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace session {

// Everything the library has sent to the trace service since the last clear.
std::string& CapturedTrace();

// Points the seam's trace and debugger hooks at the capture.
void CaptureTraceThroughHooks();

// From now on the captured trace service sets the last error to `error` with every line, as
// the real one may through the registry and the debugger (nullopt: it leaves it alone).
void CapturedTraceSetsLastError(std::optional<uint32_t> error);

}  // namespace session
