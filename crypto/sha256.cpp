#include "crypto/sha256.h"

#include <bit>
#include <cstddef>

#include "crypto/common.h"

namespace {

constexpr uint32_t kInitialHash[8] = {
    0x6a09e667u, 0xbb67ae85u, 0x3c6ef372u, 0xa54ff53au,
    0x510e527fu, 0x9b05688cu, 0x1f83d9abu, 0x5be0cd19u,
};

constexpr uint32_t K[64] = {
    0x428a2f98u, 0x71374491u, 0xb5c0fbcfu, 0xe9b5dba5u, 0x3956c25bu, 0x59f111f1u, 0x923f82a4u, 0xab1c5ed5u,
    0xd807aa98u, 0x12835b01u, 0x243185beu, 0x550c7dc3u, 0x72be5d74u, 0x80deb1feu, 0x9bdc06a7u, 0xc19bf174u,
    0xe49b69c1u, 0xefbe4786u, 0x0fc19dc6u, 0x240ca1ccu, 0x2de92c6fu, 0x4a7484aau, 0x5cb0a9dcu, 0x76f988dau,
    0x983e5152u, 0xa831c66du, 0xb00327c8u, 0xbf597fc7u, 0xc6e00bf3u, 0xd5a79147u, 0x06ca6351u, 0x14292967u,
    0x27b70a85u, 0x2e1b2138u, 0x4d2c6dfcu, 0x53380d13u, 0x650a7354u, 0x766a0abbu, 0x81c2c92eu, 0x92722c85u,
    0xa2bfe8a1u, 0xa81a664bu, 0xc24b8b70u, 0xc76c51a3u, 0xd192e819u, 0xd6990624u, 0xf40e3585u, 0x106aa070u,
    0x19a4c116u, 0x1e376c08u, 0x2748774cu, 0x34b0bcb5u, 0x391c0cb3u, 0x4ed8aa4au, 0x5b9cca4fu, 0x682e6ff3u,
    0x748f82eeu, 0x78a5636fu, 0x84c87814u, 0x8cc70208u, 0x90befffau, 0xa4506cebu, 0xbef9a3f7u, 0xc67178f2u,
};

inline uint32_t LoadBigEndian32(const uint8_t* p)
{
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | uint32_t{p[3]};
}

inline void StoreBigEndian32(uint8_t* p, uint32_t v)
{
    p[0] = static_cast<uint8_t>(v >> 24);
    p[1] = static_cast<uint8_t>(v >> 16);
    p[2] = static_cast<uint8_t>(v >> 8);
    p[3] = static_cast<uint8_t>(v);
}

inline uint32_t BigSigma0(uint32_t x) { return std::rotr(x, 2) ^ std::rotr(x, 13) ^ std::rotr(x, 22); }
inline uint32_t BigSigma1(uint32_t x) { return std::rotr(x, 6) ^ std::rotr(x, 11) ^ std::rotr(x, 25); }
inline uint32_t SmallSigma0(uint32_t x) { return std::rotr(x, 7) ^ std::rotr(x, 18) ^ (x >> 3); }
inline uint32_t SmallSigma1(uint32_t x) { return std::rotr(x, 17) ^ std::rotr(x, 19) ^ (x >> 10); }
inline uint32_t Choose(uint32_t x, uint32_t y, uint32_t z) { return z ^ (x & (y ^ z)); }
inline uint32_t Majority(uint32_t x, uint32_t y, uint32_t z) { return (x & y) | (z & (x | y)); }

// One round; the eight working words rotate by renaming instead of moving. W is the 16-word
// ring of the message schedule.
#define SHA256_ROUND(a, b, c, d, e, f, g, h, i)                                      \
    do {                                                                             \
        h += BigSigma1(e) + Choose(e, f, g) + K[i] + W[(i) & 15];                    \
        d += h;                                                                      \
        h += BigSigma0(a) + Majority(a, b, c);                                       \
    } while (0)

// Schedule word i (16 <= i < 64), written over word i - 16 in the ring.
#define SHA256_SCHEDULE(i)                                                                \
    (W[(i) & 15] += SmallSigma1(W[((i) - 2) & 15]) + W[((i) - 7) & 15] + SmallSigma0(W[((i) - 15) & 15]))

#define SHA256_EIGHT_ROUNDS(i)                          \
    SHA256_ROUND(a, b, c, d, e, f, g, h, (i) + 0);      \
    SHA256_ROUND(h, a, b, c, d, e, f, g, (i) + 1);      \
    SHA256_ROUND(g, h, a, b, c, d, e, f, (i) + 2);      \
    SHA256_ROUND(f, g, h, a, b, c, d, e, (i) + 3);      \
    SHA256_ROUND(e, f, g, h, a, b, c, d, (i) + 4);      \
    SHA256_ROUND(d, e, f, g, h, a, b, c, (i) + 5);      \
    SHA256_ROUND(c, d, e, f, g, h, a, b, (i) + 6);      \
    SHA256_ROUND(b, c, d, e, f, g, h, a, (i) + 7)

#define SHA256_EIGHT_SCHEDULED_ROUNDS(i)                                       \
    SHA256_SCHEDULE((i) + 0); SHA256_ROUND(a, b, c, d, e, f, g, h, (i) + 0);   \
    SHA256_SCHEDULE((i) + 1); SHA256_ROUND(h, a, b, c, d, e, f, g, (i) + 1);   \
    SHA256_SCHEDULE((i) + 2); SHA256_ROUND(g, h, a, b, c, d, e, f, (i) + 2);   \
    SHA256_SCHEDULE((i) + 3); SHA256_ROUND(f, g, h, a, b, c, d, e, (i) + 3);   \
    SHA256_SCHEDULE((i) + 4); SHA256_ROUND(e, f, g, h, a, b, c, d, (i) + 4);   \
    SHA256_SCHEDULE((i) + 5); SHA256_ROUND(d, e, f, g, h, a, b, c, (i) + 5);   \
    SHA256_SCHEDULE((i) + 6); SHA256_ROUND(c, d, e, f, g, h, a, b, (i) + 6);   \
    SHA256_SCHEDULE((i) + 7); SHA256_ROUND(b, c, d, e, f, g, h, a, (i) + 7)

// Compresses `blocks` consecutive 64-byte blocks into state, straight from `data`.
void CompressBlocks(uint32_t* state, const uint8_t* data, size_t blocks)
{
    uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
    uint32_t e = state[4], f = state[5], g = state[6], h = state[7];
    while (blocks-- > 0) {
        uint32_t W[16];
        for (int i = 0; i < 16; ++i)
            W[i] = LoadBigEndian32(data + 4 * i);

        SHA256_EIGHT_ROUNDS(0);
        SHA256_EIGHT_ROUNDS(8);
        SHA256_EIGHT_SCHEDULED_ROUNDS(16);
        SHA256_EIGHT_SCHEDULED_ROUNDS(24);
        SHA256_EIGHT_SCHEDULED_ROUNDS(32);
        SHA256_EIGHT_SCHEDULED_ROUNDS(40);
        SHA256_EIGHT_SCHEDULED_ROUNDS(48);
        SHA256_EIGHT_SCHEDULED_ROUNDS(56);

        a = state[0] += a;
        b = state[1] += b;
        c = state[2] += c;
        d = state[3] += d;
        e = state[4] += e;
        f = state[5] += f;
        g = state[6] += g;
        h = state[7] += h;
        data += 64;
    }
}

#undef SHA256_EIGHT_SCHEDULED_ROUNDS
#undef SHA256_EIGHT_ROUNDS
#undef SHA256_SCHEDULE
#undef SHA256_ROUND

}  // namespace

const HashSuite SHA256_Suite = {
    SHA256_DIGEST_SIZE, SHA256_BLOCK_SIZE, SHA256_alloc, SHA256_free, SHA256_init, SHA256_update, SHA256_final,
};

int32_t SHA256_alloc(void** context)
{
    if (context == nullptr)
        return ERR_NULL_POINTER;
    *context = Heap_Alloc(sizeof(Sha256Context));
    return *context == nullptr ? ERR_NO_MEMORY : 0;
}

int32_t SHA256_free(void** context)
{
    if (context == nullptr || *context == nullptr)
        return ERR_NULL_POINTER;
    SecureZero(*context, sizeof(Sha256Context));
    Heap_Free(*context);
    *context = nullptr;
    return 0;
}

int32_t SHA256_init(void* context)
{
    if (context == nullptr)
        return ERR_NULL_POINTER;
    auto* ctx = static_cast<Sha256Context*>(context);
    for (int i = 0; i < 8; ++i)
        ctx->state[i] = kInitialHash[i];
    ctx->totalLength = 0;
    ctx->bufferedCount = 0;
    return 0;
}

int32_t SHA256_update(void* context, const uint8_t* bytes, uint32_t length)
{
    if (context == nullptr || bytes == nullptr)
        return ERR_NULL_POINTER;
    auto* ctx = static_cast<Sha256Context*>(context);
    ctx->totalLength += length;

    if (ctx->bufferedCount > 0) {
        const uint32_t buffered = static_cast<uint32_t>(ctx->bufferedCount);
        const uint32_t room = 64u - buffered;
        const uint32_t take = length < room ? length : room;
        for (uint32_t i = 0; i < take; ++i)
            ctx->block[buffered + i] = bytes[i];
        bytes += take;
        length -= take;
        ctx->bufferedCount += static_cast<int32_t>(take);
        if (ctx->bufferedCount == 64) {
            CompressBlocks(ctx->state, ctx->block, 1);
            ctx->bufferedCount = 0;
        }
    }

    if (length >= 64) {
        const size_t blocks = length / 64u;
        CompressBlocks(ctx->state, bytes, blocks);
        bytes += blocks * 64u;
        length -= static_cast<uint32_t>(blocks * 64u);
    }

    // At most 63 bytes remain; when any do, the block was emptied above.
    const uint32_t buffered = static_cast<uint32_t>(ctx->bufferedCount);
    for (uint32_t i = 0; i < length; ++i)
        ctx->block[buffered + i] = bytes[i];
    ctx->bufferedCount += static_cast<int32_t>(length);
    return 0;
}

int32_t SHA256_final(void* context, uint8_t* output)
{
    if (context == nullptr || output == nullptr)
        return ERR_NULL_POINTER;
    auto* ctx = static_cast<Sha256Context*>(context);

    ctx->block[ctx->bufferedCount++] = 0x80;
    if (ctx->bufferedCount > 56) {
        for (int32_t i = ctx->bufferedCount; i < 64; ++i)
            ctx->block[i] = 0;
        CompressBlocks(ctx->state, ctx->block, 1);
        ctx->bufferedCount = 0;
    }
    for (int32_t i = ctx->bufferedCount; i < 56; ++i)
        ctx->block[i] = 0;

    ctx->totalLength *= 8;
    for (int i = 0; i < 8; ++i)
        ctx->block[56 + i] = static_cast<uint8_t>(ctx->totalLength >> (56 - 8 * i));
    CompressBlocks(ctx->state, ctx->block, 1);

    for (int i = 0; i < 8; ++i)
        StoreBigEndian32(output + 4 * i, ctx->state[i]);
    return 0;
}

int32_t SHA256_transform(Sha256Context* context, const uint8_t* block)
{
    if (context == nullptr || block == nullptr)
        return ERR_NULL_POINTER;
    CompressBlocks(context->state, block, 1);
    return 0;
}
