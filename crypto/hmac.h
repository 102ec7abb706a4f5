// HMAC (RFC 2104) over a HashSuite, and the two EAP-pwd functions built on it (RFC 5931): the
// random function H (HMAC-SHA-256 under 32 zero bytes) and the counter-mode KDF.
//
// Every HMAC of the system uses SHA256_Suite and a 32-byte key. Statuses are 0 or negative;
// the suite's codes (ERR_NULL_POINTER, ERR_NO_MEMORY) pass through unchanged. Records come
// from Heap_Alloc and are overwritten with zeros, key included, before they are released.
#pragma once

#include <cstdint>

#include "crypto/sha256.h"

// One keyed HMAC computation, a single heap record, in this order. Block and digest sizes up to
// 128 bytes fit.
struct HmacContext {
    const HashSuite* suite;  // always &SHA256_Suite in this system
    void* hashContext;       // the suite's context, created on first use; null until then
    uint32_t keyLength;      // valid bytes in key
    uint8_t key[128];        // the key as used (itself, or its digest when longer than a block)
    uint8_t pad[128];        // scratch for the inner and outer padded key
};

// Starts the inner hash: creates hashContext when it is null, then init and update with the
// key XOR 0x36 padded to blockSize. Returns the first failing step's status, else 0.
// ERR_NULL_POINTER for a null context or suite; ERR_BUFFER_TOO_SMALL when the suite's block
// or digest size exceeds the 128 bytes of key and pad.
[[nodiscard]] int32_t HMAC_begin(HmacContext* context);

// Finishes the inner hash into output (digestSize bytes) and computes the outer hash over the
// key XOR 0x5c and that inner digest into output. Stops at the first failing step; the output
// of a failed HMAC_end is not to be used.
[[nodiscard]] int32_t HMAC_end(HmacContext* context, uint8_t* output);

// Allocates a HmacContext for H (SHA256_Suite, 32 zero key bytes) and runs HMAC_begin.
// Returns 0 with the record in *out; ERR_NULL_POINTER for a null out; ERR_NO_MEMORY when the
// record can't be allocated; else the first failure of keying or HMAC_begin (ERR_NO_MEMORY
// too when the hash context can't be). A failing H_Init wipes and releases whatever it
// allocated itself and leaves *out null, so its caller only has to stop.
[[nodiscard]] int32_t H_Init(HmacContext** out);

// The suite's update on hashContext. ERR_NULL_POINTER for a null context (or bytes).
[[nodiscard]] int32_t H_Update(HmacContext* context, const uint8_t* bytes, uint32_t length);

// HMAC_end into the 32-byte output.
[[nodiscard]] int32_t H_Final(HmacContext* context, uint8_t* output);

// Destroys hashContext through the suite's freeContext (skipped when it was never created);
// when that succeeds, overwrites the whole record with zeros, releases it, sets *context to
// null and returns 0. When freeContext fails, its status is returned and the record stays.
// ERR_NULL_POINTER when context or *context is null.
int32_t H_Free(HmacContext** context);

// The RFC 5931 KDF: K(i) = HMAC-SHA-256(key, K(i-1) | i | label | L) with i and L as 2 bytes,
// most significant first, and K(0) empty; output <- the leftmost `bits` bits of K(1) | K(2) | ...
// (the low bits of the last byte beyond them zero). key is 32 bytes; output must hold
// (bits + 7) / 8 bytes. Returns that byte count, or 0 on any failure (a null key, label or
// output, bits <= 0, an allocation or hash failure); after a failure the output is incomplete
// and must not be used.
[[nodiscard]] int32_t Eap_Pwd_Kdf(const uint8_t* key, const uint8_t* label, uint16_t labelLength,
                                  uint8_t* output, int16_t bits);
