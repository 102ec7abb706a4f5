#include "tests/session/trace_capture.h"

#include <cstdarg>

#include "platform/format.h"
#include "platform/platform.h"

namespace session {
namespace {

std::optional<uint32_t> g_lastErrorAfterLine;

CapturedBlocks& Blocks()
{
    static CapturedBlocks blocks;
    return blocks;
}

uint32_t CaptureRegister(const char*) { return 1; }

void CaptureLine(uint32_t, uint32_t, const char* format, va_list args)
{
    char line[1024];
    Format_VPrint(line, sizeof line, format, args);
    CapturedTrace() += line;
    CapturedTrace() += '\n';
    if (g_lastErrorAfterLine)
        Platform_SetLastError(*g_lastErrorAfterLine);
}

void CaptureDump(uint32_t, uint32_t, const uint8_t*, uint32_t, uint32_t, bool, const char*) {}
void DiscardDebugOutput(const char*) {}
void DiscardDebugOutputWide(const PlatformWChar*) {}

void NoteAllocated(void* block, size_t)
{
    Blocks().allocated.push_back({CapturedTrace().size(), reinterpret_cast<uintptr_t>(block)});
}

void NoteReleased(void* block)
{
    Blocks().released.push_back({CapturedTrace().size(), reinterpret_cast<uintptr_t>(block)});
}

}  // namespace

std::string& CapturedTrace()
{
    static std::string traced;
    return traced;
}

const CapturedBlocks& CapturedAllocations() { return Blocks(); }

void ClearCapturedTrace()
{
    CapturedTrace().clear();
    Blocks() = CapturedBlocks{};
}

void CaptureTraceThroughHooks()
{
    PlatformHooks& hooks = Platform_Hooks();
    hooks.traceRegister = CaptureRegister;
    hooks.traceVprintf = CaptureLine;
    hooks.traceDump = CaptureDump;
    hooks.debugOutput = DiscardDebugOutput;
    hooks.debugOutputWide = DiscardDebugOutputWide;
    hooks.localAllocated = NoteAllocated;
    hooks.localReleased = NoteReleased;
}

void CapturedTraceSetsLastError(std::optional<uint32_t> error) { g_lastErrorAfterLine = error; }

}  // namespace session
