// SHA-256 (FIPS 180) and the hash descriptor through which the HMAC layer reaches it.
//
// The HMAC layer is written against HashSuite only; SHA256_Suite is its one instance. Callers
// of the suite hold a context as an opaque pointer obtained from allocContext; the SHA256_*
// routines therefore take the context as void* and read it as a Sha256Context.
//
// Every operation returns 0 or a negative status: ERR_NULL_POINTER for a missing pointer,
// ERR_NO_MEMORY for a failed allocation. Contexts come from Heap_Alloc (crypto/common.h).
#pragma once

#include <cstdint>

// The operations of a hash, each with its own type (the suite's entries have exactly these).
using HashAllocContextFn = int32_t (*)(void** context);        // create; *context null on failure
using HashFreeContextFn = int32_t (*)(void** context);         // wipe, release, set *context null
using HashInitFn = int32_t (*)(void* context);                 // start a digest
using HashUpdateFn = int32_t (*)(void* context, const uint8_t* bytes, uint32_t length);
using HashFinalFn = int32_t (*)(void* context, uint8_t* output);  // digestSize bytes out

// Constant descriptor of a hash algorithm, members in this order.
struct HashSuite {
    uint32_t digestSize;  // bytes
    uint32_t blockSize;   // bytes
    HashAllocContextFn allocContext;
    HashFreeContextFn freeContext;
    HashInitFn init;
    HashUpdateFn update;
    HashFinalFn final;
};

// {32, 64, SHA256_alloc, SHA256_free, SHA256_init, SHA256_update, SHA256_final}.
extern const HashSuite SHA256_Suite;

inline constexpr uint32_t SHA256_DIGEST_SIZE = 32;
inline constexpr uint32_t SHA256_BLOCK_SIZE = 64;

// The running state of one digest, in this order.
struct Sha256Context {
    uint32_t state[8];     // the working hash value
    uint64_t totalLength;  // bytes absorbed since init; SHA256_final turns it into bits in place
    int32_t bufferedCount; // bytes waiting in block, 0 to 63 between calls
    uint8_t block[64];     // the pending partial block
};

// Allocates an uncleared Sha256Context and stores its address in *context (null when the
// allocation failed). 0, ERR_NO_MEMORY, or ERR_NULL_POINTER when context itself is null.
[[nodiscard]] int32_t SHA256_alloc(void** context);

// When *context is set: overwrites the whole context with zeros, releases it, sets *context to
// null and returns 0. When context or *context is null: ERR_NULL_POINTER, nothing touched.
int32_t SHA256_free(void** context);

// Sets the initial hash value, totalLength 0 and bufferedCount 0. ERR_NULL_POINTER for null.
[[nodiscard]] int32_t SHA256_init(void* context);

// Absorbs length bytes. ERR_NULL_POINTER when context or bytes is null, even for length 0.
// Whole 64-byte blocks are compressed straight from bytes; only a partial block is copied.
[[nodiscard]] int32_t SHA256_update(void* context, const uint8_t* bytes, uint32_t length);

// Pads, compresses the closing block(s) and writes the 32-byte digest. ERR_NULL_POINTER when
// either pointer is null. The context is not reset: reusing it requires SHA256_init.
[[nodiscard]] int32_t SHA256_final(void* context, uint8_t* output);

// The SHA-256 compression function on context->state for one 64-byte block. Internal to the
// hash (exposed for tests). ERR_NULL_POINTER when either pointer is null.
int32_t SHA256_transform(Sha256Context* context, const uint8_t* block);
