#include "crypto/random.h"

#include <bit>

#include "crypto/common.h"

namespace {

constexpr uint32_t kSha1InitialHash[5] = {0x67452301u, 0xefcdab89u, 0x98badcfeu, 0x10325476u, 0xc3d2e1f0u};
constexpr int32_t kKeyBytes = 64;    // b = 512 bits
constexpr int32_t kBlockOutput = 40; // two 20-byte values of G per refill
constexpr int32_t kTimeSeedBytes = 6;

inline uint32_t LoadBigEndian32(const uint8_t* p)
{
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | uint32_t{p[3]};
}

// The four step functions of SHA-1 with their constants.
inline uint32_t F0(uint32_t b, uint32_t c, uint32_t d) { return d ^ (b & (c ^ d)); }
inline uint32_t F1(uint32_t b, uint32_t c, uint32_t d) { return b ^ c ^ d; }
inline uint32_t F2(uint32_t b, uint32_t c, uint32_t d) { return (b & c) | (d & (b | c)); }
inline uint32_t F3(uint32_t b, uint32_t c, uint32_t d) { return b ^ c ^ d; }
constexpr uint32_t K0 = 0x5a827999u, K1 = 0x6ed9eba1u, K2 = 0x8f1bbcdcu, K3 = 0xca62c1d6u;

// Word i of the expanded schedule (16 <= i < 80), written over word i - 16 in the ring.
#define SHA1_SCHEDULE(i)                                                                         \
    (W[(i) & 15] = std::rotl(W[((i) - 3) & 15] ^ W[((i) - 8) & 15] ^ W[((i) - 14) & 15] ^        \
                             W[(i) & 15], 1))

// One step; the working words rotate by renaming: the new a lands in e, b is rotated in place.
#define SHA1_STEP(f, k, a, b, c, d, e, w)                   \
    do {                                                    \
        e += std::rotl(a, 5) + f(b, c, d) + (k) + (w);      \
        b = std::rotl(b, 30);                               \
    } while (0)

#define SHA1_FIVE_STEPS_LOAD(f, k, i)                       \
    SHA1_STEP(f, k, a, b, c, d, e, W[(i) + 0]);             \
    SHA1_STEP(f, k, e, a, b, c, d, W[(i) + 1]);             \
    SHA1_STEP(f, k, d, e, a, b, c, W[(i) + 2]);             \
    SHA1_STEP(f, k, c, d, e, a, b, W[(i) + 3]);             \
    SHA1_STEP(f, k, b, c, d, e, a, W[(i) + 4])

#define SHA1_FIVE_STEPS(f, k, i)                                 \
    SHA1_STEP(f, k, a, b, c, d, e, SHA1_SCHEDULE((i) + 0));      \
    SHA1_STEP(f, k, e, a, b, c, d, SHA1_SCHEDULE((i) + 1));      \
    SHA1_STEP(f, k, d, e, a, b, c, SHA1_SCHEDULE((i) + 2));      \
    SHA1_STEP(f, k, c, d, e, a, b, SHA1_SCHEDULE((i) + 3));      \
    SHA1_STEP(f, k, b, c, d, e, a, SHA1_SCHEDULE((i) + 4))

void Sha1CompressBlock(uint32_t* state, const uint8_t* block)
{
    uint32_t W[16];
    for (int i = 0; i < 16; ++i)
        W[i] = LoadBigEndian32(block + 4 * i);
    uint32_t a = state[0], b = state[1], c = state[2], d = state[3], e = state[4];

    SHA1_FIVE_STEPS_LOAD(F0, K0, 0);
    SHA1_FIVE_STEPS_LOAD(F0, K0, 5);
    SHA1_FIVE_STEPS_LOAD(F0, K0, 10);
    SHA1_STEP(F0, K0, a, b, c, d, e, W[15]);
    SHA1_STEP(F0, K0, e, a, b, c, d, SHA1_SCHEDULE(16));
    SHA1_STEP(F0, K0, d, e, a, b, c, SHA1_SCHEDULE(17));
    SHA1_STEP(F0, K0, c, d, e, a, b, SHA1_SCHEDULE(18));
    SHA1_STEP(F0, K0, b, c, d, e, a, SHA1_SCHEDULE(19));

    SHA1_FIVE_STEPS(F1, K1, 20);
    SHA1_FIVE_STEPS(F1, K1, 25);
    SHA1_FIVE_STEPS(F1, K1, 30);
    SHA1_FIVE_STEPS(F1, K1, 35);

    SHA1_FIVE_STEPS(F2, K2, 40);
    SHA1_FIVE_STEPS(F2, K2, 45);
    SHA1_FIVE_STEPS(F2, K2, 50);
    SHA1_FIVE_STEPS(F2, K2, 55);

    SHA1_FIVE_STEPS(F3, K3, 60);
    SHA1_FIVE_STEPS(F3, K3, 65);
    SHA1_FIVE_STEPS(F3, K3, 70);
    SHA1_FIVE_STEPS(F3, K3, 75);

    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
    state[4] += e;
}

#undef SHA1_FIVE_STEPS
#undef SHA1_FIVE_STEPS_LOAD
#undef SHA1_STEP
#undef SHA1_SCHEDULE

void ComputeG(const uint8_t* block, uint8_t* out)
{
    uint32_t state[5];
    for (int i = 0; i < 5; ++i)
        state[i] = kSha1InitialHash[i];
    Sha1CompressBlock(state, block);
    for (int i = 0; i < 5; ++i) {
        out[4 * i + 0] = static_cast<uint8_t>(state[i] >> 24);
        out[4 * i + 1] = static_cast<uint8_t>(state[i] >> 16);
        out[4 * i + 2] = static_cast<uint8_t>(state[i] >> 8);
        out[4 * i + 3] = static_cast<uint8_t>(state[i]);
    }
}

// The two halves of one refill (step 2b of RANDOM_fillBytes). Its branches follow the key's
// length and the extra input's presence and length, which are public; the key bytes (secret)
// only pass through additions with carries and SHA-1.
void Refill(RandomContext* ctx)
{
    const int32_t keyBytes = ctx->keyBytes < kKeyBytes ? ctx->keyBytes : kKeyBytes;
    for (int32_t half = 0; half < 2; ++half) {
        for (int32_t j = 0; j < keyBytes; ++j)
            ctx->xval[j] = ctx->xkey[j];
        if (ctx->extraInput != nullptr && ctx->extraInputLength > 0) {
            // XVAL = XKEY + XSEED mod 2^(8 keyBytes), XSEED a big-endian number aligned to the
            // end of the key; its bytes above the key's length drop out.
            uint32_t carry = 0;
            for (int32_t j = 0; j < keyBytes; ++j) {
                const int32_t at = keyBytes - 1 - j;
                const int32_t from = ctx->extraInputLength - 1 - j;
                const uint32_t addend = from >= 0 ? ctx->extraInput[from] : 0u;
                const uint32_t sum = uint32_t{ctx->xval[at]} + addend + carry;
                ctx->xval[at] = static_cast<uint8_t>(sum);
                carry = sum >> 8;
            }
        }
        for (int32_t j = keyBytes; j < kKeyBytes; ++j)
            ctx->xval[j] = 0;

        uint8_t* w = ctx->outputBlock + 20 * half;
        ComputeG(ctx->xval, w);

        // xkey <- (1 + xkey + w) mod 2^(8 keyBytes), w aligned to the end of the key.
        uint32_t carry = 1;
        for (int32_t j = 0; j < keyBytes; ++j) {
            const int32_t at = keyBytes - 1 - j;
            const uint32_t addend = j < 20 ? uint32_t{w[19 - j]} : 0u;
            const uint32_t sum = uint32_t{ctx->xkey[at]} + addend + carry;
            ctx->xkey[at] = static_cast<uint8_t>(sum);
            carry = sum >> 8;
        }
    }
    ctx->outputRemaining = kBlockOutput;
}

// The current UTC time as milliseconds since 1 January 1601 (FILETIME / 10000). A clock
// reading that does not convert counts as 0.
uint64_t NowMilliseconds()
{
    PlatformSystemTime now{};
    Platform_GetSystemTime(&now);
    uint64_t fileTime = 0;
    if (!Platform_SystemTimeToFileTime(&now, &fileTime))
        return 0;
    return fileTime / 10000u;
}

}  // namespace

int32_t Sha1_Compress(uint32_t* state, const uint8_t* block)
{
    if (state == nullptr || block == nullptr)
        return ERR_NULL_POINTER;
    Sha1CompressBlock(state, block);
    return 0;
}

int32_t RANDOM_computeG(const uint8_t* block, uint8_t* out)
{
    if (block == nullptr || out == nullptr)
        return ERR_NULL_POINTER;
    ComputeG(block, out);
    return 0;
}

namespace {

// Step 2 of RANDOM_fillBytes, also used by the seeding. Its branches and loops follow the
// counts of bytes asked for and left, never the bytes: those are the secret output, which the
// refill (SHA-1 and byte additions with carries) computes without a branch on them either.
void FillBytes(RandomContext* ctx, uint8_t* dst, int32_t count)
{
    while (count > 0) {
        const int32_t remaining = ctx->outputRemaining;
        const int32_t take = count < remaining ? count : remaining;
        if (take > 0) {
            // Byte by byte, in order: dst may be xkey, which the refill below then reads.
            const uint8_t* from = ctx->outputBlock + (kBlockOutput - remaining);
            for (int32_t j = 0; j < take; ++j)
                dst[j] = from[j];
            ctx->outputRemaining = static_cast<int8_t>(remaining - take);
            dst += take;
            count -= take;
        }
        if (ctx->outputRemaining <= 0)
            Refill(ctx);
    }
}

}  // namespace

int32_t RANDOM_fillBytes(RandomContext* ctx, uint8_t* dst, int32_t count)
{
    if (ctx == nullptr || dst == nullptr)
        return ERR_NULL_POINTER;
    if (auto hook = Platform_Hooks().generatorOutput) {
        if (count > 0)
            hook(dst, static_cast<size_t>(count));
        return 0;
    }
    FillBytes(ctx, dst, count);
    return 0;
}

void RANDOM_disposeContext(RandomContext* ctx)
{
    if (ctx == nullptr)
        return;
    if (ctx->mutex != nullptr && Platform_CloseMutex(ctx->mutex))
        ctx->mutex = nullptr;
    SecureZero(ctx, sizeof(RandomContext));
    Heap_Free(ctx);
}

int32_t RANDOM_acquireContext(RandomContext** out)
{
    if (out == nullptr)
        return ERR_NULL_POINTER;
    *out = nullptr;

    // Steps 1 and 2: the seed, six time bytes and 58 from the operating system.
    PlatformSystemTime now{};
    Platform_GetSystemTime(&now);
    uint8_t seed[kKeyBytes];
    seed[0] = static_cast<uint8_t>(now.year - 1970);
    seed[1] = static_cast<uint8_t>(now.month);
    seed[2] = static_cast<uint8_t>(now.day);
    seed[3] = static_cast<uint8_t>(now.hour);
    seed[4] = static_cast<uint8_t>(now.minute);
    seed[5] = static_cast<uint8_t>(now.second);
    if (!Platform_OsRandom(seed + kTimeSeedBytes, kKeyBytes - kTimeSeedBytes)) {
        SecureZero(seed, sizeof seed);
        return ERR_RANDOM_UNAVAILABLE;
    }

    // Step 3: the context.
    auto* ctx = static_cast<RandomContext*>(Heap_Alloc(sizeof(RandomContext)));
    if (ctx == nullptr) {
        SecureZero(seed, sizeof seed);
        return ERR_NO_MEMORY;
    }
    SecureZero(ctx, sizeof(RandomContext));
    ctx->keyBytes = kKeyBytes;
    int32_t status = CopyBytes(ctx->xkey, seed, kKeyBytes);
    SecureZero(seed, sizeof seed);
    ctx->outputRemaining = 0;
    ctx->extraInput = nullptr;
    ctx->extraInputLength = 0;

    // Step 4: the mutex.
    ctx->mutex = Platform_CreateMutex();
    if (ctx->mutex == nullptr) {
        RANDOM_disposeContext(ctx);
        return ERR_MUTEX_UNAVAILABLE;
    }

    // Steps 5 to 7: stir in the elapsed milliseconds, always measured from t0.
    const uint64_t t0 = NowMilliseconds();
    for (int32_t i = 0; status == 0 && i < ctx->keyBytes; ++i) {
        const uint64_t elapsed = NowMilliseconds() - t0;
        const uint32_t d = elapsed > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(elapsed);
        // The key byte d mod keyBytes gains d when the low two bits of xkey[i] and d are both
        // set. xkey is the secret seed: the test becomes a mask on the addend, not a branch.
        // d (elapsed time) and the position it picks are public.
        const uint32_t both = ctx->xkey[i] & d;
        const auto take = static_cast<uint8_t>(0u - ((both >> 1) & both & 1u));
        uint8_t& target = ctx->xkey[d % static_cast<uint32_t>(ctx->keyBytes)];
        target = static_cast<uint8_t>(target + (static_cast<uint8_t>(d) & take));
        ctx->xkey[i] = static_cast<uint8_t>(ctx->xkey[i] ^ static_cast<uint8_t>(d));
        // The seeding stirs the generator itself, never a test's replacement of its output.
        FillBytes(ctx, ctx->xkey, ctx->keyBytes);
    }
    if (status == 0)
        FillBytes(ctx, ctx->xkey, ctx->keyBytes);
    if (status != 0) {
        RANDOM_disposeContext(ctx);
        return status;
    }

    *out = ctx;
    return 0;
}
