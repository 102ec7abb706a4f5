// Registry switches: the last answer is kept with the change count of the key's watch at the
// time it was read, and given again while the count stays the same.
//
// The answer is replaced under a sequence count (odd while a writer is at it): a reader takes
// the answer only when the sequence is even and the same before and after, and only when the
// count it belongs to is the watch's count now. One writer at a time, the one that turned the
// sequence odd; a call that finds another writer busy keeps its own fresh reading to itself.
// An answer stored late, from an older count, is harmless: its count no longer matches, so
// the next call reads again.
#include "platform/backend.h"

namespace {

constexpr uint32_t kValid = 1u << 31;
constexpr uint32_t kPresentFirst = 1u << 29;
constexpr uint32_t kPresentSecond = 1u << 30;
constexpr uint32_t kErrorBits = kPresentFirst - 1;
constexpr uint32_t kWatchNone = 0;
constexpr uint32_t kWatchBeingMade = 1;
constexpr uint32_t kWatchMade = 2;

uint32_t ReadNow(const PlatformRegSwitches* switches, uint32_t values[2], bool present[2])
{
    values[0] = values[1] = 0;
    present[0] = present[1] = false;
    PlatformRegKey key = nullptr;
    const uint32_t status = Platform_RegOpenKey(switches->root, switches->path, PlatformRegistryAccess::Read, &key);
    if (status != 0)
        return status;
    for (int i = 0; i < 2; ++i)
        present[i] = Platform_RegQueryDword(key, switches->names[i], &values[i]) == 0;
    Platform_RegCloseKey(key);
    return 0;
}

// The watch, made by the first call; null while another thread is making it or when the key
// cannot be watched.
void* Watch(PlatformRegSwitches* switches)
{
    PlatformRegSwitchState& state = switches->state;
    uint32_t made = state.watchMade.load(std::memory_order_acquire);
    if (made == kWatchMade)
        return state.watch.load(std::memory_order_relaxed);
    if (made == kWatchNone &&
        state.watchMade.compare_exchange_strong(made, kWatchBeingMade, std::memory_order_acq_rel)) {
        state.watch.store(PlatformBackend_RegWatchKey(switches->root, switches->path), std::memory_order_relaxed);
        state.watchMade.store(kWatchMade, std::memory_order_release);
        return state.watch.load(std::memory_order_relaxed);
    }
    return nullptr;
}

bool TakeKept(PlatformRegSwitchState& state, uint64_t count, uint32_t values[2], bool present[2], uint32_t* status)
{
    const uint32_t before = state.sequence.load(std::memory_order_acquire);
    if ((before & 1) != 0)
        return false;
    const uint64_t keptCount = state.changeCount.load(std::memory_order_relaxed);
    const uint64_t keptValues = state.values.load(std::memory_order_relaxed);
    const uint32_t keptStatus = state.status.load(std::memory_order_relaxed);
    std::atomic_thread_fence(std::memory_order_acquire);
    if (state.sequence.load(std::memory_order_relaxed) != before || (keptStatus & kValid) == 0 || keptCount != count)
        return false;
    values[0] = static_cast<uint32_t>(keptValues);
    values[1] = static_cast<uint32_t>(keptValues >> 32);
    present[0] = (keptStatus & kPresentFirst) != 0;
    present[1] = (keptStatus & kPresentSecond) != 0;
    *status = keptStatus & kErrorBits;
    return true;
}

void Keep(PlatformRegSwitchState& state, uint64_t count, const uint32_t values[2], const bool present[2], uint32_t status)
{
    // Turning the sequence odd is what makes this call the writer.
    uint32_t sequence = state.sequence.load(std::memory_order_relaxed);
    if (status > kErrorBits || (sequence & 1) != 0 ||
        !state.sequence.compare_exchange_strong(sequence, sequence + 1, std::memory_order_acquire))
        return;
    std::atomic_thread_fence(std::memory_order_release);
    state.changeCount.store(count, std::memory_order_relaxed);
    state.values.store(uint64_t{values[0]} | uint64_t{values[1]} << 32, std::memory_order_relaxed);
    state.status.store(kValid | (present[0] ? kPresentFirst : 0) | (present[1] ? kPresentSecond : 0) | status,
                       std::memory_order_relaxed);
    state.sequence.store(sequence + 2, std::memory_order_release);
}

}  // namespace

void Platform_RegReleaseSwitches(PlatformRegSwitches* switches)
{
    PlatformRegSwitchState& state = switches->state;
    void* watch = state.watch.exchange(nullptr, std::memory_order_acq_rel);
    state.watchMade.store(kWatchNone, std::memory_order_release);
    state.status.store(0, std::memory_order_relaxed);  // no longer valid
    PlatformBackend_RegWatchRelease(watch);
}

void Platform_RegSwitchesLineBegin() { PlatformBackend_RegLineBegin(); }

void Platform_RegSwitchesLineEnd() { PlatformBackend_RegLineEnd(); }

uint32_t Platform_RegReadSwitches(PlatformRegSwitches* switches, uint32_t values[2], bool present[2])
{
    if (PlatformShared_RegistryReplaced())
        return ReadNow(switches, values, present);
    void* watch = Watch(switches);
    if (watch == nullptr)
        return ReadNow(switches, values, present);
    // The count is taken before the registry is read: a change in between makes the next
    // call's count differ, so it reads again.
    const uint64_t count = PlatformBackend_RegWatchCount(watch);
    uint32_t status = 0;
    if (TakeKept(switches->state, count, values, present, &status))
        return status;
    status = ReadNow(switches, values, present);
    Keep(switches->state, count, values, present, status);
    return status;
}
