// What every routine of the cryptographic layer shares: the status codes, the byte copy, the
// wipe that the optimizer cannot drop, and the heap through which every context, point, scratch
// area and temporary value is allocated.
#pragma once

#include <cstddef>
#include <cstdint>

// Statuses: 0 is success, every failure is negative. A routine passes the first failing status
// of a callee up unchanged.
inline constexpr int32_t ERR_NULL_POINTER = -6001;        // a required pointer is missing
inline constexpr int32_t ERR_NOT_INVERTIBLE = -6002;      // inversion of zero (or of the modulus)
inline constexpr int32_t ERR_BUFFER_TOO_SMALL = -6007;    // output shorter than the field's bytes
inline constexpr int32_t ERR_POINT_NOT_ON_CURVE = -6011;  // a point fails the curve equation
inline constexpr int32_t ERR_NO_MEMORY = -6101;           // an allocation failed
inline constexpr int32_t ERR_VALUE_TOO_LARGE = -9701;     // too long, all zero, or above p
inline constexpr int32_t ERR_NO_SQUARE_ROOT = -9810;      // x^3 - 3x + b is not a square
inline constexpr int32_t ERR_MUTEX_UNAVAILABLE = -5802;   // the generator's mutex failed
inline constexpr int32_t ERR_RANDOM_UNAVAILABLE = -5803;  // the OS random source failed (seed)

// Copies length bytes from source to destination, forward, one at a time (so a destination
// that starts inside the source after it repeats the source's first bytes). A length of 0 or
// less copies nothing. Returns ERR_NULL_POINTER when either pointer is missing, else 0.
int32_t CopyBytes(void* destination, const void* source, int32_t length);

// Overwrites length bytes with zeros; the stores are never optimized away.
void SecureZero(void* p, size_t length);

// The value unchanged, but opaque to the optimizer. Code that chooses with masks rather than
// branches (because the choice is secret) passes each mask through it: a mask the compiler
// could prove to be all ones or zero might be turned back into a branch.
inline uint64_t ValueBarrier(uint64_t value)
{
    __asm__("" : "+r"(value));
    return value;
}

// The ordinary heap of this layer. Heap_Alloc returns uncleared memory or null; Heap_Free
// accepts null. Every allocation of the layer goes through these two, so that tests can make a
// chosen one fail (see Heap_FailAfter).
void* Heap_Alloc(size_t size);
void Heap_Free(void* p);

// Test control: the next `count` allocations succeed and the one after fails, once; a negative
// count (the default) never fails. Heap_AllocationCount() counts successful allocations since
// the start of the process, Heap_LiveCount() those not yet released.
void Heap_FailAfter(int64_t count);
uint64_t Heap_AllocationCount();
int64_t Heap_LiveCount();
// Bytes asked for by the blocks not yet released, and the most of them live at once since the
// start of the process or the last Heap_ResetPeak (which starts the peak again from what is live
// now).
uint64_t Heap_LiveBytes();
uint64_t Heap_PeakBytes();
void Heap_ResetPeak();
