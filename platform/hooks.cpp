#include <atomic>
#include <cstdlib>

#include "platform/backend.h"
#include "platform/once.h"

namespace {

constexpr uint32_t kErrorAccessDenied = 5;
constexpr uint32_t kErrorNotEnoughMemory = 8;
constexpr uint32_t kErrorInvalidParameter = 87;

std::atomic<int64_t> g_localFailAfter{-1};
std::atomic<uint32_t> g_localFailError{kErrorNotEnoughMemory};
std::atomic<uint64_t> g_localAllocations{0};
std::atomic<int64_t> g_localLive{0};
std::atomic<uint64_t> g_localLiveBytes{0};
std::atomic<uint64_t> g_localPeakBytes{0};
std::atomic<uint64_t> g_regOpens{0};
std::atomic<int64_t> g_regWriteFailAfter{-1};

// A decimal number from the environment, or -1 when the variable is absent or not a number.
int64_t EnvironmentNumber(const char* name)
{
    const char* text = std::getenv(name);
    if (text == nullptr || *text == '\0')
        return -1;
    int64_t value = 0;
    for (const char* p = text; *p != '\0'; ++p) {
        if (*p < '0' || *p > '9' || value > 0xFFFFFFFFll)
            return -1;
        value = value * 10 + (*p - '0');
    }
    return value;
}

struct FaultSettings {
    uint32_t registryOpen;
    uint32_t protection;
};

constinit Once<FaultSettings> g_faults;

// The fault controls for a library that a test loads as a shared object and whose hooks it
// cannot reach. Read once, at the first service that consults them.
const FaultSettings& Faults()
{
    return g_faults.Get([] {
        const int64_t allocAt = EnvironmentNumber("EAPPWD_FAIL_LOCALALLOC_AT");
        if (allocAt > 0)
            g_localFailAfter.store(allocAt - 1, std::memory_order_relaxed);
        const int64_t writeAt = EnvironmentNumber("EAPPWD_FAIL_REGISTRY_WRITE_AT");
        if (writeAt > 0)
            g_regWriteFailAfter.store(writeAt - 1, std::memory_order_relaxed);
        const int64_t registryOpen = EnvironmentNumber("EAPPWD_FAIL_REGISTRY_OPEN");
        const int64_t protection = EnvironmentNumber("EAPPWD_FAIL_PROTECTION");
        return FaultSettings{registryOpen > 0 ? static_cast<uint32_t>(registryOpen) : 0u,
                             protection > 0 ? static_cast<uint32_t>(protection) : 0u};
    });
}

// Takes one call from a count-down (-1: none); true when this is the one that must fail.
bool CountDownEnds(std::atomic<int64_t>& countDown)
{
    int64_t budget = countDown.load(std::memory_order_relaxed);
    while (budget >= 0) {
        if (countDown.compare_exchange_weak(budget, budget - 1, std::memory_order_relaxed))
            return budget == 0;
    }
    return false;
}

}  // namespace

PlatformHooks& Platform_Hooks()
{
    static PlatformHooks hooks{};
    return hooks;
}

void* Platform_LocalAlloc(size_t bytes)
{
    Faults();
    if (CountDownEnds(g_localFailAfter)) {
        Platform_SetLastError(g_localFailError.load(std::memory_order_relaxed));
        return nullptr;
    }
    void* block = PlatformBackend_LocalAlloc(bytes);
    if (block != nullptr) {
        g_localAllocations.fetch_add(1, std::memory_order_relaxed);
        g_localLive.fetch_add(1, std::memory_order_relaxed);
        const uint64_t live = g_localLiveBytes.fetch_add(bytes, std::memory_order_relaxed) + bytes;
        uint64_t peak = g_localPeakBytes.load(std::memory_order_relaxed);
        while (live > peak && !g_localPeakBytes.compare_exchange_weak(peak, live, std::memory_order_relaxed)) {
        }
        if (auto hook = Platform_Hooks().localAllocated)
            hook(block, bytes);
    }
    return block;
}

void Platform_LocalFree(void* block)
{
    if (block == nullptr)
        return;
    g_localLive.fetch_sub(1, std::memory_order_relaxed);
    g_localLiveBytes.fetch_sub(PlatformBackend_LocalSize(block), std::memory_order_relaxed);
    if (auto hook = Platform_Hooks().localReleased)
        hook(block);
    PlatformBackend_LocalFree(block);
}

void Platform_FailLocalAllocAfter(int64_t count, uint32_t error)
{
    Faults();
    g_localFailError.store(error, std::memory_order_relaxed);
    g_localFailAfter.store(count < 0 ? -1 : count, std::memory_order_relaxed);
}

uint64_t Platform_LocalAllocCount() { return g_localAllocations.load(std::memory_order_relaxed); }
int64_t Platform_LocalLiveCount() { return g_localLive.load(std::memory_order_relaxed); }
uint64_t Platform_LocalLiveBytes() { return g_localLiveBytes.load(std::memory_order_relaxed); }
uint64_t Platform_LocalPeakBytes() { return g_localPeakBytes.load(std::memory_order_relaxed); }
void Platform_ResetLocalPeak()
{
    g_localPeakBytes.store(g_localLiveBytes.load(std::memory_order_relaxed), std::memory_order_relaxed);
}

uint32_t Platform_RegOpenKey(PlatformRegistryRoot root, const PlatformWChar* path,
                             PlatformRegistryAccess access, PlatformRegKey* key)
{
    g_regOpens.fetch_add(1, std::memory_order_relaxed);
    if (auto hook = Platform_Hooks().regOpenKey)
        return hook(root, path, access, key);
    if (const uint32_t fault = Faults().registryOpen) {
        *key = nullptr;
        return fault;
    }
    return PlatformBackend_RegOpenKey(root, path, access, key);
}

bool PlatformShared_RegistryReplaced()
{
    return Platform_Hooks().regOpenKey != nullptr || Faults().registryOpen != 0;
}

uint64_t Platform_RegOpenCount() { return g_regOpens.load(std::memory_order_relaxed); }

uint32_t Platform_RegSetValue(PlatformRegKey key, const PlatformWChar* name, PlatformRegType type,
                              const void* data, uint32_t size)
{
    Faults();
    if (CountDownEnds(g_regWriteFailAfter))
        return kErrorAccessDenied;
    return PlatformBackend_RegSetValue(key, name, type, data, size);
}

uint32_t Platform_RegSetString(PlatformRegKey key, const PlatformWChar* name, PlatformRegType type,
                               const PlatformWChar* text)
{
    size_t length = 0;
    while (text[length] != 0)
        ++length;
    const size_t bytes = (length + 1) * sizeof(PlatformWChar);
    if (bytes > UINT32_MAX)
        return kErrorInvalidParameter;
    return Platform_RegSetValue(key, name, type, text, static_cast<uint32_t>(bytes));
}

uint32_t Platform_RegSetDword(PlatformRegKey key, const PlatformWChar* name, uint32_t value)
{
    return Platform_RegSetValue(key, name, PlatformRegType::Dword, &value, sizeof(value));
}

// The identifiers the real trace service issued. Only those reach it: an identifier that a
// test's hook made up (and the invalid one) must never get to Wine's service, which aborts on
// every call but the registration.
namespace {

constexpr size_t kServiceIds = 16;
std::atomic<uint32_t> g_serviceIds[kServiceIds] = {};
std::atomic<size_t> g_serviceIdCount{0};

void RememberServiceId(uint32_t traceId)
{
    const size_t slot = g_serviceIdCount.fetch_add(1, std::memory_order_relaxed);
    if (slot < kServiceIds)
        g_serviceIds[slot].store(traceId, std::memory_order_release);
}

bool IsServiceId(uint32_t traceId)
{
    const size_t count = g_serviceIdCount.load(std::memory_order_acquire);
    for (size_t i = 0; i < count && i < kServiceIds; ++i) {
        if (g_serviceIds[i].load(std::memory_order_acquire) == traceId)
            return true;
    }
    return false;
}

}  // namespace

uint32_t Platform_TraceRegister(const char* name)
{
    if (auto hook = Platform_Hooks().traceRegister)
        return hook(name);
    const uint32_t traceId = PlatformBackend_TraceRegister(name);
    if (traceId != PLATFORM_INVALID_TRACEID && !IsServiceId(traceId))
        RememberServiceId(traceId);
    return traceId;
}

void Platform_TraceVprintf(uint32_t traceId, uint32_t flags, const char* format, va_list args)
{
    if (auto hook = Platform_Hooks().traceVprintf) {
        hook(traceId, flags, format, args);
        return;
    }
    if (IsServiceId(traceId))
        PlatformBackend_TraceVprintf(traceId, flags, format, args);
}

void Platform_TraceDump(uint32_t traceId, uint32_t flags, const uint8_t* bytes, uint32_t length,
                        uint32_t groupSize, bool addressPrefix, const char* prefix)
{
    if (auto hook = Platform_Hooks().traceDump) {
        hook(traceId, flags, bytes, length, groupSize, addressPrefix, prefix);
        return;
    }
    if (IsServiceId(traceId))
        PlatformBackend_TraceDump(traceId, flags, bytes, length, groupSize, addressPrefix, prefix);
}

void Platform_DebugOutput(const char* text)
{
    if (auto hook = Platform_Hooks().debugOutput) {
        hook(text);
        return;
    }
    PlatformBackend_DebugOutput(text);
}

void Platform_DebugOutputWide(const PlatformWChar* text)
{
    if (auto hook = Platform_Hooks().debugOutputWide) {
        hook(text);
        return;
    }
    PlatformBackend_DebugOutputWide(text);
}

uint32_t Platform_ProtectData(const uint8_t* data, uint32_t length, uint8_t** blob, uint32_t* blobLength)
{
    if (auto hook = Platform_Hooks().protectData)
        return hook(data, length, blob, blobLength);
    if (const uint32_t fault = Faults().protection)
        return fault;
    return PlatformBackend_ProtectData(data, length, blob, blobLength);
}

uint32_t Platform_UnprotectData(const uint8_t* blob, uint32_t blobLength, uint8_t** data, uint32_t* length)
{
    if (auto hook = Platform_Hooks().unprotectData)
        return hook(blob, blobLength, data, length);
    if (const uint32_t fault = Faults().protection)
        return fault;
    return PlatformBackend_UnprotectData(blob, blobLength, data, length);
}

PlatformModule Platform_LoadLibrary(const PlatformWChar* name)
{
    if (auto hook = Platform_Hooks().loadLibrary)
        return hook(name);
    return PlatformBackend_LoadLibrary(name);
}

void Platform_FreeLibrary(PlatformModule module)
{
    if (auto hook = Platform_Hooks().freeLibrary) {
        hook(module);
        return;
    }
    PlatformBackend_FreeLibrary(module);
}
