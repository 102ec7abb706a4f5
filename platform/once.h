// A value made at its first use, exactly once, however many threads ask at the same time,
// without the C++ runtime's guard for local statics. The library keeps no local static with a
// dynamic initialiser: on Windows that guard runs pthread_once, whose first call on a thread
// gives the thread a record holding a thread handle and an event that only the thread's end
// releases, so a DLL unloaded before its caller's threads end would leave both behind at every
// load. A Once is constant-initialised (declare it constinit at namespace scope).
#pragma once

#include <atomic>
#include <cstdint>

template <typename T>
class Once {
public:
    constexpr Once() = default;
    Once(const Once&) = delete;
    Once& operator=(const Once&) = delete;

    // The value, made by make() (called by one caller only; the others wait for it).
    template <typename Make>
    const T& Get(Make make)
    {
        if (state_.load(std::memory_order_acquire) == kMade)
            return value_;
        uint32_t expected = kNone;
        if (state_.compare_exchange_strong(expected, kMaking, std::memory_order_acquire)) {
            value_ = make();
            state_.store(kMade, std::memory_order_release);
            return value_;
        }
        // Making takes microseconds (an environment variable, a procedure address, a file name).
        while (state_.load(std::memory_order_acquire) != kMade) {
        }
        return value_;
    }

private:
    static constexpr uint32_t kNone = 0;
    static constexpr uint32_t kMaking = 1;
    static constexpr uint32_t kMade = 2;
    std::atomic<uint32_t> state_{kNone};
    T value_{};
};
