// The random generator: FIPS 186-2, Appendix 3.1 with Change Notice 1 (two evaluations of G per
// output block), b = 512 bits, G built from the SHA-1 compression function (Appendix 3.3). No
// reduction modulo q is made: the 40 bytes of each block are handed out as a byte stream and the
// caller reduces the numbers it forms.
//
// A context is created seeded by RANDOM_acquireContext, drawn from with RANDOM_fillBytes and
// destroyed by RANDOM_disposeContext. It is one Heap_Alloc block, used by one thread. Nothing
// here traces; nothing allocates after the context itself.
#pragma once

#include <cstdint>

#include "platform/platform.h"

// Fields in this order. xkey and xval are big-endian numbers of keyBytes bytes.
struct RandomContext {
    uint8_t* extraInput;       // the standard's optional XSEED; null at creation, never set here
    int32_t extraInputLength;  // its length; 0 at creation
    uint8_t outputBlock[60];   // each refill writes the first 40: w0 in 0-19, w1 in 20-39
    int8_t outputRemaining;    // bytes of the 40 not yet handed out (the last ones of the 40)
    uint8_t keyBytes;          // b in bytes; always 64
    uint8_t xval[64];          // the input block of G (XVAL)
    uint8_t xkey[64];          // the generator key (XKEY)
    PlatformMutex mutex;       // created with the context and closed with it; never waited on
};

// Creates and seeds a context. The 64-byte seed is six bytes of the current UTC time (year -
// 1970, month, day, hour, minute, second) followed by 58 bytes from the operating system's
// random source; seeding then stirs in the milliseconds elapsed over 64 passes. Returns 0 with the context in *out, or: ERR_NULL_POINTER for a null out;
// ERR_RANDOM_UNAVAILABLE when the OS random source fails (no weaker seed is ever used);
// ERR_NO_MEMORY; ERR_MUTEX_UNAVAILABLE. On failure *out is null and nothing stays allocated.
[[nodiscard]] int32_t RANDOM_acquireContext(RandomContext** out);

// Writes count bytes of the generator's stream to dst. dst may be ctx->xkey itself: each byte
// lands in the key as it is copied, and the refills that follow start from the key as
// overwritten so far. A count of 0 or less writes nothing and leaves the context unchanged.
// Returns 0, or ERR_NULL_POINTER when ctx or dst is null.
[[nodiscard]] int32_t RANDOM_fillBytes(RandomContext* ctx, uint8_t* dst, int32_t count);

// Closes the mutex (and clears the handle when that succeeds), overwrites the whole context
// with zeros and frees it. A null ctx is ignored.
void RANDOM_disposeContext(RandomContext* ctx);

// G(t, c) of FIPS 186-2, Appendix 3.3: one SHA-1 compression of the 64-byte block from SHA-1's
// initial hash value, the five state words written to the 20-byte out big-endian, first word
// first (no closing padding block). Returns 0, or ERR_NULL_POINTER for a null pointer.
int32_t RANDOM_computeG(const uint8_t* block, uint8_t* out);

// The SHA-1 compression function (FIPS 180) on the five state words, updated in place, for one
// 64-byte block. Returns 0, or ERR_NULL_POINTER for a null pointer.
int32_t Sha1_Compress(uint32_t* state, const uint8_t* block);
