#include "support/trace.h"

#include <atomic>
#include <cstdarg>
#include <cstring>
#include <mutex>

#include "platform/format.h"
#include "platform/once.h"
#include "platform/platform.h"

namespace {

constexpr const PlatformWChar kTraceKey[] = PLATFORM_WTEXT("Software\\Microsoft\\Tracing\\EAP-PWD");
constexpr const char* kVersion = "1.00.0.0031";
constexpr const char* kBuildFlavour = "RELEASE";
constexpr const char* kDefaultTraceName = "EAP-PWD";

// Flag bits of the trace service below the level: TRACE_NO_STDINFO 0x1, TRACE_USE_MASK 0x2,
// TRACE_USE_MSEC 0x4, TRACE_USE_DATE 0x8.
constexpr uint32_t kPrintFlags = 0x0E;
constexpr uint32_t kDumpFlags = 0x07;

constexpr size_t kLineBuffer = 520;
constexpr size_t kLineKept = 518;
constexpr size_t kDumpLineBuffer = 261;

// Written by the first entry point that registers (again by the next one while registration
// fails); only ever changes from PLATFORM_INVALID_TRACEID to a valid identifier. First calls
// on several threads meet at the lock, so one of them registers and the others see its result.
std::atomic<uint32_t> g_traceId{PLATFORM_INVALID_TRACEID};
std::mutex g_registrationLock;

struct TraceName {
    char text[257];
};

// The library's file name up to its first '.', or the default name.
TraceName ComputeModuleTraceName()
{
    TraceName name{};
    PlatformWChar baseName[257];
    if (Platform_ModuleBaseName(Platform_OwnModule(), baseName, 257) > 0) {
        for (PlatformWChar* p = baseName; *p != 0; ++p) {
            if (*p == '.') {
                *p = 0;
                break;
            }
        }
        Platform_WideToAnsi(baseName, name.text, sizeof(name.text));
    }
    if (name.text[0] == '\0')
        Format_Print(name.text, sizeof(name.text), "%s", kDefaultTraceName);
    return name;
}

// The debugger-copy switches. The seam reads them again only when the key may have changed
// since, so a change still applies from the next line on without a registry read per line.
struct TraceSwitches {
    uint32_t enableDebugConsoleLogging;
    uint32_t fileTracingMask;
};

PlatformRegSwitches g_switches{PlatformRegistryRoot::LocalMachine,
                               kTraceKey,
                               {PLATFORM_WTEXT("EnableDebugConsoleLogging"), PLATFORM_WTEXT("FileTracingMask")},
                               {}};

}  // namespace

void Trace_ReleaseSwitches() { Platform_RegReleaseSwitches(&g_switches); }

namespace {

// Reads the switches; false (both 0) when the key cannot be opened. A value that is absent or
// not a REG_DWORD counts as 0.
bool ReadTraceSwitches(TraceSwitches* switches)
{
    uint32_t values[2];
    bool present[2];
    const bool opened = Platform_RegReadSwitches(&g_switches, values, present) == 0;
    *switches = TraceSwitches{values[0], values[1]};
    return opened;
}

// A line's two reads of switches, this facility's and then the trace service's, share one look
// at the registry's watches.
struct SwitchesLine {
    SwitchesLine() { Platform_RegSwitchesLineBegin(); }
    ~SwitchesLine() { Platform_RegSwitchesLineEnd(); }
    SwitchesLine(const SwitchesLine&) = delete;
    SwitchesLine& operator=(const SwitchesLine&) = delete;
};

bool CopyToDebugger(const TraceSwitches& switches, uint32_t level)
{
    return switches.enableDebugConsoleLogging != 0 && (level & switches.fileTracingMask) != 0;
}

// One debugger line of a dump: the line's bytes (at most 16) as a 48-character hex column in
// reverse order (its first byte rightmost), a 16-character ASCII column in order, and the
// offset of the line in the buffer.
void SendDumpLine(const uint8_t* line, size_t count, uint32_t offset)
{
    static constexpr char kHex[] = "0123456789ABCDEF";
    char hex[49];
    char ascii[17];
    std::memset(hex, ' ', 48);
    std::memset(ascii, '.', 16);
    hex[48] = '\0';
    ascii[16] = '\0';
    for (size_t j = 0; j < count; ++j) {
        char* triple = hex + 48 - 3 * (j + 1);
        triple[1] = kHex[line[j] >> 4];
        triple[2] = kHex[line[j] & 0xF];
        if (line[j] >= 0x20 && line[j] <= 0x7E)
            ascii[j] = static_cast<char>(line[j]);
    }
    char text[kDumpLineBuffer];
    Format_Print(text, sizeof(text), "%s %s %06X", hex, ascii, offset);
    Platform_DebugOutput(text);
}

}  // namespace

void TracePrint(uint32_t level, const char* format, ...)
{
    if ((level & TRACE_NEVER) != 0)
        return;
    const SwitchesLine oneLook;
    TraceSwitches switches;
    if (!ReadTraceSwitches(&switches)) {
        Platform_DebugOutput("Error open registry for reading, tracing to debug console will not be enabled");
        Platform_DebugOutputWide(kTraceKey);
    }
    if (CopyToDebugger(switches, level)) {
        char line[kLineBuffer];
        va_list args;
        va_start(args, format);
        size_t length = Format_VPrint(line, sizeof(line), format, args);
        va_end(args);
        if (length > kLineKept)
            length = kLineKept;
        line[length] = '\n';
        line[length + 1] = '\0';
        Platform_DebugOutput(line);
    }
    const uint32_t traceId = g_traceId.load(std::memory_order_relaxed);
    if (traceId != PLATFORM_INVALID_TRACEID) {
        va_list args;
        va_start(args, format);
        Platform_TraceVprintf(traceId, level | kPrintFlags, format, args);
        va_end(args);
    }
}

void TraceHexDump(uint32_t level, const uint8_t* bytes, int32_t length)
{
    const uint32_t count = bytes != nullptr && length > 0 ? static_cast<uint32_t>(length) : 0;
    const SwitchesLine oneLook;
    TraceSwitches switches;
    if (!ReadTraceSwitches(&switches))
        Platform_DebugOutput("Error open registry for reading, dump tracing to debug console will not be enabled");
    if (CopyToDebugger(switches, level)) {
        for (uint32_t offset = 0; offset < count; offset += 16)
            SendDumpLine(bytes + offset, count - offset < 16 ? count - offset : 16, offset);
    }
    const uint32_t traceId = g_traceId.load(std::memory_order_relaxed);
    if (traceId != PLATFORM_INVALID_TRACEID)
        Platform_TraceDump(traceId, level | kDumpFlags, bytes, count, 1, true, nullptr);
}

void EnsureTraceRegistered(const char* routine)
{
    if (g_traceId.load(std::memory_order_acquire) != PLATFORM_INVALID_TRACEID)
        return;
    const char* name = ModuleTraceName();
    {
        const std::lock_guard<std::mutex> lock(g_registrationLock);
        if (g_traceId.load(std::memory_order_relaxed) != PLATFORM_INVALID_TRACEID)
            return;
        g_traceId.store(Platform_TraceRegister(name), std::memory_order_release);
    }
    TracePrint(TRACE_VERBOSE, "%s :: enabled log(%s) with version: %s [%s]", routine, name, kVersion, kBuildFlavour);
}

static constinit Once<TraceName> g_moduleTraceName;

const char* ModuleTraceName()
{
    // Computed at the first call; first calls that meet wait for one computation instead of
    // writing the name together.
    return g_moduleTraceName.Get(ComputeModuleTraceName).text;
}
