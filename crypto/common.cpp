#include "crypto/common.h"

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>

int32_t CopyBytes(void* destination, const void* source, int32_t length)
{
    if (destination == nullptr || source == nullptr)
        return ERR_NULL_POINTER;
    auto* d = static_cast<uint8_t*>(destination);
    const auto* s = static_cast<const uint8_t*>(source);
    for (int32_t i = 0; i < length; ++i)
        d[i] = s[i];
    return 0;
}

void SecureZero(void* p, size_t length)
{
    // A volatile pointer makes every store observable, so the compiler keeps them even right
    // before the memory is released.
    volatile uint8_t* v = static_cast<volatile uint8_t*>(p);
    for (size_t i = 0; i < length; ++i)
        v[i] = 0;
}

namespace {
std::atomic<int64_t> g_failAfter{-1};
std::atomic<uint64_t> g_allocations{0};
std::atomic<int64_t> g_live{0};
std::atomic<uint64_t> g_liveBytes{0};
std::atomic<uint64_t> g_peakBytes{0};

// Each block carries its size in front of it, so that a release knows how many bytes go. The
// header is 16 bytes, which keeps the block as aligned as malloc made it.
constexpr size_t kHeader = 16;

void RaisePeak(uint64_t live)
{
    uint64_t peak = g_peakBytes.load(std::memory_order_relaxed);
    while (live > peak && !g_peakBytes.compare_exchange_weak(peak, live, std::memory_order_relaxed)) {
    }
}
}  // namespace

void* Heap_Alloc(size_t size)
{
    int64_t budget = g_failAfter.load(std::memory_order_relaxed);
    while (budget >= 0) {
        if (g_failAfter.compare_exchange_weak(budget, budget - 1, std::memory_order_relaxed)) {
            if (budget == 0)
                return nullptr;
            break;
        }
    }
    if (size > SIZE_MAX - kHeader)
        return nullptr;
    auto* base = static_cast<uint8_t*>(std::malloc(kHeader + size));
    if (base == nullptr)
        return nullptr;
    const uint64_t bytes = size;
    std::memcpy(base, &bytes, sizeof(bytes));
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    g_live.fetch_add(1, std::memory_order_relaxed);
    RaisePeak(g_liveBytes.fetch_add(bytes, std::memory_order_relaxed) + bytes);
    return base + kHeader;
}

void Heap_Free(void* p)
{
    if (p == nullptr)
        return;
    uint8_t* base = static_cast<uint8_t*>(p) - kHeader;
    uint64_t bytes = 0;
    std::memcpy(&bytes, base, sizeof(bytes));
    g_live.fetch_sub(1, std::memory_order_relaxed);
    g_liveBytes.fetch_sub(bytes, std::memory_order_relaxed);
    std::free(base);
}

void Heap_FailAfter(int64_t count) { g_failAfter.store(count < 0 ? -1 : count, std::memory_order_relaxed); }
uint64_t Heap_AllocationCount() { return g_allocations.load(std::memory_order_relaxed); }
int64_t Heap_LiveCount() { return g_live.load(std::memory_order_relaxed); }
uint64_t Heap_LiveBytes() { return g_liveBytes.load(std::memory_order_relaxed); }
uint64_t Heap_PeakBytes() { return g_peakBytes.load(std::memory_order_relaxed); }
void Heap_ResetPeak() { g_peakBytes.store(g_liveBytes.load(std::memory_order_relaxed), std::memory_order_relaxed); }
