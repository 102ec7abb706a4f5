// Trace capture for the tests that link the method directly: the trace service's lines,
// formatted as the service would, collected in one string; dumps and debugger output dropped.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace session {

// Everything the library has sent to the trace service since the last clear.
std::string& CapturedTrace();

// The local blocks handed out and given back while the trace was captured, each with the
// offset in CapturedTrace() at which it happened and its full address. The trace's own lines
// show an address as its low 32 bits, which two live blocks may share (AddressSanitizer keeps
// each size class in a region of its own); these tell them apart.
struct CapturedBlock {
    size_t offset;
    uintptr_t address;
};
struct CapturedBlocks {
    std::vector<CapturedBlock> allocated;
    std::vector<CapturedBlock> released;
};
const CapturedBlocks& CapturedAllocations();

// Empties the captured trace and its blocks.
void ClearCapturedTrace();

// Points the seam's trace, debugger and local allocation hooks at the capture.
void CaptureTraceThroughHooks();

// From now on the captured trace service sets the last error to `error` with every line, as
// the real one may through the registry and the debugger (nullopt: it leaves it alone).
void CapturedTraceSetsLastError(std::optional<uint32_t> error);

}  // namespace session
