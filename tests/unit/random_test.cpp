// The random generator: SHA-1 compression and G, the byte stream, the seeding with
// fixed seeds and test clocks against a reference written here from the algorithm, and the
// failure paths. Builds in both builds (no OpenSSL).
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

#include "crypto/common.h"
#include "crypto/random.h"
#include "platform/platform.h"

namespace {

using Bytes = std::vector<uint8_t>;

constexpr uint32_t kSha1Iv[5] = {0x67452301u, 0xefcdab89u, 0x98badcfeu, 0x10325476u, 0xc3d2e1f0u};

std::string ToHex(const uint8_t* p, size_t n)
{
    static const char* digits = "0123456789abcdef";
    std::string s;
    for (size_t i = 0; i < n; ++i) {
        s += digits[p[i] >> 4];
        s += digits[p[i] & 15];
    }
    return s;
}

// ---------------------------------------------------------------------------------------------
// The reference generator: the generator's algorithm step by step, G taken from Sha1_Compress.

struct RefGenerator {
    uint8_t xkey[64];
    uint8_t block[40];
    int remaining = 0;
    Bytes extra;  // XSEED, big-endian, added into XVAL when not empty
};

void RefG(const uint8_t* xval, uint8_t* w)
{
    uint32_t state[5];
    std::memcpy(state, kSha1Iv, sizeof state);
    EXPECT_EQ(Sha1_Compress(state, xval), 0);
    for (int i = 0; i < 5; ++i)
        for (int j = 0; j < 4; ++j)
            w[4 * i + j] = static_cast<uint8_t>(state[i] >> (24 - 8 * j));
}

// a <- a + b (+ carryIn) mod 2^512, a 64 bytes big-endian, b aligned to a's end.
void AddInto(uint8_t* a, const uint8_t* b, size_t bLength, unsigned carryIn)
{
    unsigned carry = carryIn;
    for (size_t j = 0; j < 64; ++j) {
        const unsigned addend = j < bLength ? b[bLength - 1 - j] : 0u;
        const unsigned sum = a[63 - j] + addend + carry;
        a[63 - j] = static_cast<uint8_t>(sum & 0xFF);
        carry = sum >> 8;
    }
}

void RefRefill(RefGenerator& g)
{
    for (int half = 0; half < 2; ++half) {
        uint8_t xval[64];
        std::memcpy(xval, g.xkey, 64);
        if (!g.extra.empty())
            AddInto(xval, g.extra.data(), g.extra.size(), 0);
        uint8_t* w = g.block + 20 * half;
        RefG(xval, w);
        AddInto(g.xkey, w, 20, 1);
    }
    g.remaining = 40;
}

void RefFill(RefGenerator& g, uint8_t* dst, int count)
{
    while (count > 0) {
        const int take = count < g.remaining ? count : g.remaining;
        for (int j = 0; j < take; ++j)
            dst[j] = g.block[40 - g.remaining + j];
        g.remaining -= take;
        dst += take;
        count -= take;
        if (g.remaining == 0)
            RefRefill(g);
    }
}

// Seeding with the 64-byte seed and the elapsed milliseconds d[i] of pass i.
RefGenerator RefAcquire(const uint8_t* seed, const std::vector<uint32_t>& d)
{
    RefGenerator g;
    std::memcpy(g.xkey, seed, 64);
    g.remaining = 0;
    for (int i = 0; i < 64; ++i) {
        const uint32_t di = d[static_cast<size_t>(i)];
        if ((g.xkey[i] & di & 3u) == 3u)
            g.xkey[di % 64u] = static_cast<uint8_t>(g.xkey[di % 64u] + (di & 0xFFu));
        g.xkey[i] = static_cast<uint8_t>(g.xkey[i] ^ (di & 0xFFu));
        RefFill(g, g.xkey, 64);
    }
    RefFill(g, g.xkey, 64);
    return g;
}

// ---------------------------------------------------------------------------------------------
// Test hooks: a fixed OS random source and clocks with a chosen behaviour.

uint8_t OsByte(size_t j) { return static_cast<uint8_t>(0x40 + 37 * j); }

size_t g_osRandomCalls = 0;
size_t g_osRandomLength = 0;
bool FixedOsRandom(uint8_t* buffer, size_t length)
{
    ++g_osRandomCalls;
    g_osRandomLength = length;
    for (size_t j = 0; j < length; ++j)
        buffer[j] = OsByte(j);
    return true;
}
bool FailingOsRandom(uint8_t*, size_t) { return false; }
PlatformMutex FailingMutex() { return nullptr; }

// The seed that FixedOsRandom and the base time give.
constexpr PlatformSystemTime kBase = {2024, 5, 5, 17, 12, 34, 56, 100};
void ExpectedSeed(uint8_t* seed)
{
    seed[0] = 2024 - 1970;
    seed[1] = 5;
    seed[2] = 17;
    seed[3] = 12;
    seed[4] = 34;
    seed[5] = 56;
    for (size_t j = 0; j < 58; ++j)
        seed[6 + j] = OsByte(j);
}

enum class Clock { Still, Backwards, FarForward, Stepping, Invalid };
Clock g_clock = Clock::Still;
int g_clockReadings = 0;

void TestClock(PlatformSystemTime* out)
{
    const int k = g_clockReadings++;  // 0: seed bytes, 1: t0, 2..65: the 64 passes
    *out = kBase;
    if (k < 2)
        return;
    switch (g_clock) {
    case Clock::Still:
        break;
    case Clock::Backwards:  // one second before t0, and further back with every reading
        out->second = static_cast<uint16_t>(kBase.second - 1);
        out->milliseconds = static_cast<uint16_t>(900 - k);
        break;
    case Clock::FarForward:  // 60 days later: 5 184 000 000 ms, more than 32 bits
        out->month = 7;
        out->day = 16;
        break;
    case Clock::Stepping:  // reading k is 3k ms after the base time (t0 is the base time)
        out->milliseconds = static_cast<uint16_t>(kBase.milliseconds + 3 * k);
        break;
    case Clock::Invalid:  // a reading that does not convert
        out->month = 13;
        break;
    }
}

std::vector<uint32_t> Elapsed(Clock clock)
{
    std::vector<uint32_t> d(64);
    for (size_t i = 0; i < 64; ++i) {
        switch (clock) {
        case Clock::Still:
            d[i] = 0;
            break;
        case Clock::Stepping:
            d[i] = static_cast<uint32_t>(3 * (i + 2));  // reading i + 2 less t0 (the base time)
            break;
        default:  // backwards or beyond 32 bits: saturated
            d[i] = 0xFFFFFFFFu;
            break;
        }
    }
    return d;
}

class RandomTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        saved_ = Platform_Hooks();
        g_clock = Clock::Still;
        g_clockReadings = 0;
        g_osRandomCalls = 0;
        g_osRandomLength = 0;
        Platform_Hooks().getSystemTime = TestClock;
        Platform_Hooks().osRandom = FixedOsRandom;
    }
    void TearDown() override
    {
        Platform_Hooks() = saved_;
        Heap_FailAfter(-1);
    }

    // Acquires with the current hooks and draws n bytes.
    Bytes AcquireAndFill(size_t n)
    {
        g_clockReadings = 0;
        RandomContext* ctx = nullptr;
        EXPECT_EQ(RANDOM_acquireContext(&ctx), 0);
        if (ctx == nullptr)
            return {};
        Bytes out(n);
        EXPECT_EQ(RANDOM_fillBytes(ctx, out.data(), static_cast<int32_t>(n)), 0);
        RANDOM_disposeContext(ctx);
        return out;
    }

    static Bytes RefAcquireAndFill(Clock clock, size_t n)
    {
        uint8_t seed[64];
        ExpectedSeed(seed);
        RefGenerator g = RefAcquire(seed, Elapsed(clock));
        Bytes out(n);
        RefFill(g, out.data(), static_cast<int>(n));
        return out;
    }

private:
    PlatformHooks saved_{};
};

}  // namespace

// ---------------------------------------------------------------------------------------------
// SHA-1 compression and G

TEST(RandomSha1, CompressionKnownAnswer)
{
    // "abc" padded by hand is one block; compressing it from the initial value is SHA-1("abc").
    uint8_t block[64] = {'a', 'b', 'c', 0x80};
    block[63] = 24;
    uint32_t state[5];
    std::memcpy(state, kSha1Iv, sizeof state);
    ASSERT_EQ(Sha1_Compress(state, block), 0);
    EXPECT_EQ(state[0], 0xa9993e36u);
    EXPECT_EQ(state[1], 0x4706816au);
    EXPECT_EQ(state[2], 0xba3e2571u);
    EXPECT_EQ(state[3], 0x7850c26cu);
    EXPECT_EQ(state[4], 0x9cd0d89du);
    EXPECT_EQ(Sha1_Compress(nullptr, block), ERR_NULL_POINTER);
    EXPECT_EQ(Sha1_Compress(state, nullptr), ERR_NULL_POINTER);
}

TEST(RandomSha1, GOfZeroBlockIsOneCompressionNotTheDigest)
{
    const uint8_t zero[64] = {};
    uint8_t g[20];
    ASSERT_EQ(RANDOM_computeG(zero, g), 0);
    uint8_t ref[20];
    RefG(zero, ref);
    EXPECT_EQ(std::memcmp(g, ref, 20), 0);
    EXPECT_EQ(ToHex(g, 20), "92b404e556588ced6c1acd4ebf053f6809f73a93");
    // SHA-1 of 64 zero bytes processes a second, closing block.
    EXPECT_NE(ToHex(g, 20), "c8d7d0ef0eedfa82d2ea1aa592845b9a6d4b02b7");
    EXPECT_EQ(RANDOM_computeG(nullptr, g), ERR_NULL_POINTER);
    EXPECT_EQ(RANDOM_computeG(zero, nullptr), ERR_NULL_POINTER);
}

TEST(RandomSha1, GMatchesTheReferenceOnVariedBlocks)
{
    for (int t = 0; t < 16; ++t) {
        uint8_t block[64];
        for (int j = 0; j < 64; ++j)
            block[j] = static_cast<uint8_t>(t * 31 + j * 17 + (j >> 3));
        uint8_t g[20], ref[20];
        ASSERT_EQ(RANDOM_computeG(block, g), 0);
        RefG(block, ref);
        EXPECT_EQ(std::memcmp(g, ref, 20), 0) << t;
    }
}

// ---------------------------------------------------------------------------------------------
// Seeding and the byte stream

TEST_F(RandomTest, AcquireSetsUpTheContext)
{
    RandomContext* ctx = nullptr;
    ASSERT_EQ(RANDOM_acquireContext(&ctx), 0);
    ASSERT_NE(ctx, nullptr);
    EXPECT_EQ(ctx->outputRemaining, 40);  // the last seeding request used up its block exactly
    EXPECT_EQ(ctx->keyBytes, 64);
    EXPECT_EQ(ctx->extraInput, nullptr);
    EXPECT_EQ(ctx->extraInputLength, 0);
    EXPECT_NE(ctx->mutex, nullptr);
    EXPECT_EQ(g_osRandomCalls, 1u);
    EXPECT_EQ(g_osRandomLength, 58u);  // bytes 6 to 63 of the seed
    EXPECT_EQ(g_clockReadings, 66);    // seed time, t0 and one per pass
    RANDOM_disposeContext(ctx);
}

TEST_F(RandomTest, StandStillClockIsDeterministicAndMatchesTheReference)
{
    const Bytes first = AcquireAndFill(200);
    const Bytes second = AcquireAndFill(200);
    EXPECT_EQ(first, second);
    EXPECT_EQ(first, RefAcquireAndFill(Clock::Still, 200));

    // The whole key state too, not just the bytes handed out.
    g_clockReadings = 0;
    RandomContext* ctx = nullptr;
    ASSERT_EQ(RANDOM_acquireContext(&ctx), 0);
    uint8_t seed[64];
    ExpectedSeed(seed);
    const RefGenerator g = RefAcquire(seed, Elapsed(Clock::Still));
    EXPECT_EQ(std::memcmp(ctx->xkey, g.xkey, 64), 0);
    EXPECT_EQ(std::memcmp(ctx->outputBlock, g.block, 40), 0);
    RANDOM_disposeContext(ctx);
}

TEST_F(RandomTest, SteppingClockMatchesTheReference)
{
    g_clock = Clock::Stepping;
    const Bytes out = AcquireAndFill(100);
    EXPECT_EQ(out, RefAcquireAndFill(Clock::Stepping, 100));
    EXPECT_NE(out, RefAcquireAndFill(Clock::Still, 100));
}

TEST_F(RandomTest, ClockRunningBackwardsSaturatesD)
{
    g_clock = Clock::Backwards;
    const Bytes backwards = AcquireAndFill(100);
    // d = 2^32 - 1 in every pass: each key byte is XORed with 0xFF, and where its low two bits
    // are set, 0xFF is added to byte 63 first.
    EXPECT_EQ(backwards, RefAcquireAndFill(Clock::Backwards, 100));
    EXPECT_NE(backwards, RefAcquireAndFill(Clock::Still, 100));

    // A clock that jumps more than 2^32 ms forward saturates to the same d.
    g_clock = Clock::FarForward;
    EXPECT_EQ(AcquireAndFill(100), backwards);
}

TEST_F(RandomTest, ClockThatDoesNotConvertCountsAsZero)
{
    // t0 converts, the later readings do not: 0 - t0 does not fit in 32 bits.
    g_clock = Clock::Invalid;
    EXPECT_EQ(AcquireAndFill(64), RefAcquireAndFill(Clock::Backwards, 64));
}

TEST_F(RandomTest, PiecesEqualOneRequest)
{
    RandomContext* a = nullptr;
    RandomContext* b = nullptr;
    ASSERT_EQ(RANDOM_acquireContext(&a), 0);
    g_clockReadings = 0;
    ASSERT_EQ(RANDOM_acquireContext(&b), 0);

    uint8_t whole[40];
    ASSERT_EQ(RANDOM_fillBytes(a, whole, 40), 0);
    EXPECT_EQ(a->outputRemaining, 40);  // used up exactly, so refilled before returning

    uint8_t pieces[40];
    ASSERT_EQ(RANDOM_fillBytes(b, pieces, 10), 0);
    EXPECT_EQ(b->outputRemaining, 30);
    ASSERT_EQ(RANDOM_fillBytes(b, pieces + 10, 30), 0);
    EXPECT_EQ(b->outputRemaining, 40);
    EXPECT_EQ(std::memcmp(whole, pieces, 40), 0);

    // And on across refills: 7 + 50 + 1 + 99 against 157 at once.
    uint8_t wholeMore[157];
    uint8_t piecesMore[157];
    ASSERT_EQ(RANDOM_fillBytes(a, wholeMore, 157), 0);
    ASSERT_EQ(RANDOM_fillBytes(b, piecesMore, 7), 0);
    ASSERT_EQ(RANDOM_fillBytes(b, piecesMore + 7, 50), 0);
    ASSERT_EQ(RANDOM_fillBytes(b, piecesMore + 57, 1), 0);
    ASSERT_EQ(RANDOM_fillBytes(b, piecesMore + 58, 99), 0);
    EXPECT_EQ(std::memcmp(wholeMore, piecesMore, sizeof wholeMore), 0);
    EXPECT_EQ(std::memcmp(a, b, offsetof(RandomContext, mutex)), 0);  // all but the handle

    RANDOM_disposeContext(a);
    RANDOM_disposeContext(b);
}

TEST_F(RandomTest, CountZeroChangesNothing)
{
    RandomContext* ctx = nullptr;
    ASSERT_EQ(RANDOM_acquireContext(&ctx), 0);
    uint8_t first[5];
    ASSERT_EQ(RANDOM_fillBytes(ctx, first, 5), 0);
    RandomContext before;
    std::memcpy(&before, ctx, sizeof before);
    uint8_t dst[4] = {1, 2, 3, 4};
    EXPECT_EQ(RANDOM_fillBytes(ctx, dst, 0), 0);
    EXPECT_EQ(std::memcmp(&before, ctx, sizeof before), 0);
    EXPECT_EQ(dst[0], 1);
    EXPECT_EQ(dst[3], 4);
    RANDOM_disposeContext(ctx);
}

TEST_F(RandomTest, FillIntoTheKeyItselfFollowsCopyThenRefill)
{
    RandomContext* ctx = nullptr;
    ASSERT_EQ(RANDOM_acquireContext(&ctx), 0);
    uint8_t seed[64];
    ExpectedSeed(seed);
    RefGenerator g = RefAcquire(seed, Elapsed(Clock::Still));
    for (int round = 0; round < 3; ++round) {
        ASSERT_EQ(RANDOM_fillBytes(ctx, ctx->xkey, 64), 0);
        RefFill(g, g.xkey, 64);
        EXPECT_EQ(std::memcmp(ctx->xkey, g.xkey, 64), 0) << round;
        ASSERT_EQ(RANDOM_fillBytes(ctx, ctx->xkey + 3, 17), 0);
        RefFill(g, g.xkey + 3, 17);
        EXPECT_EQ(std::memcmp(ctx->xkey, g.xkey, 64), 0) << round;
    }
    uint8_t out[90], ref[90];
    ASSERT_EQ(RANDOM_fillBytes(ctx, out, 90), 0);
    RefFill(g, ref, 90);
    EXPECT_EQ(std::memcmp(out, ref, 90), 0);
    RANDOM_disposeContext(ctx);
}

TEST_F(RandomTest, ExtraInputIsAddedIntoXval)
{
    RandomContext* ctx = nullptr;
    ASSERT_EQ(RANDOM_acquireContext(&ctx), 0);
    uint8_t seed[64];
    ExpectedSeed(seed);
    RefGenerator g = RefAcquire(seed, Elapsed(Clock::Still));
    uint8_t extra[5] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF};  // carries well into the key
    ctx->extraInput = extra;
    ctx->extraInputLength = 5;
    g.extra.assign(extra, extra + 5);
    uint8_t out[120], ref[120];
    ASSERT_EQ(RANDOM_fillBytes(ctx, out, 120), 0);
    RefFill(g, ref, 120);
    EXPECT_EQ(std::memcmp(out, ref, 120), 0);
    ctx->extraInput = nullptr;
    ctx->extraInputLength = 0;
    RANDOM_disposeContext(ctx);
}

TEST_F(RandomTest, NullPointers)
{
    EXPECT_EQ(RANDOM_acquireContext(nullptr), ERR_NULL_POINTER);
    RandomContext* ctx = nullptr;
    ASSERT_EQ(RANDOM_acquireContext(&ctx), 0);
    uint8_t dst[4];
    EXPECT_EQ(RANDOM_fillBytes(nullptr, dst, 4), ERR_NULL_POINTER);
    EXPECT_EQ(RANDOM_fillBytes(ctx, nullptr, 4), ERR_NULL_POINTER);
    EXPECT_EQ(ctx->outputRemaining, 40);
    RANDOM_disposeContext(ctx);
    RANDOM_disposeContext(nullptr);  // ignored
}

// ---------------------------------------------------------------------------------------------
// Failures

TEST_F(RandomTest, FailingOsRandomFailsWithoutAWeakSeed)
{
    Platform_Hooks().osRandom = FailingOsRandom;
    const int64_t live = Heap_LiveCount();
    const uint64_t allocations = Heap_AllocationCount();
    RandomContext* ctx = reinterpret_cast<RandomContext*>(&ctx);  // visibly set to null
    EXPECT_EQ(RANDOM_acquireContext(&ctx), ERR_RANDOM_UNAVAILABLE);
    EXPECT_EQ(ctx, nullptr);
    EXPECT_EQ(Heap_LiveCount(), live);
    EXPECT_EQ(Heap_AllocationCount(), allocations);  // gave up before allocating anything
}

TEST_F(RandomTest, FailingMutexCreation)
{
    Platform_Hooks().createMutex = FailingMutex;
    const int64_t live = Heap_LiveCount();
    RandomContext* ctx = reinterpret_cast<RandomContext*>(&ctx);
    EXPECT_EQ(RANDOM_acquireContext(&ctx), ERR_MUTEX_UNAVAILABLE);
    EXPECT_EQ(ctx, nullptr);
    EXPECT_EQ(Heap_LiveCount(), live);
}

TEST_F(RandomTest, FailingAllocation)
{
    const int64_t live = Heap_LiveCount();
    RandomContext* ctx = reinterpret_cast<RandomContext*>(&ctx);
    Heap_FailAfter(0);
    EXPECT_EQ(RANDOM_acquireContext(&ctx), ERR_NO_MEMORY);
    Heap_FailAfter(-1);
    EXPECT_EQ(ctx, nullptr);
    EXPECT_EQ(Heap_LiveCount(), live);

    // The context is the generator's only allocation.
    const uint64_t allocations = Heap_AllocationCount();
    ASSERT_EQ(RANDOM_acquireContext(&ctx), 0);
    uint8_t out[500];
    ASSERT_EQ(RANDOM_fillBytes(ctx, out, 500), 0);
    EXPECT_EQ(Heap_AllocationCount() - allocations, 1u);
    EXPECT_EQ(Heap_LiveCount(), live + 1);
    RANDOM_disposeContext(ctx);
    EXPECT_EQ(Heap_LiveCount(), live);
}

TEST(RandomReal, RealServicesGiveDistinctStreams)
{
    RandomContext* a = nullptr;
    RandomContext* b = nullptr;
    ASSERT_EQ(RANDOM_acquireContext(&a), 0);
    ASSERT_EQ(RANDOM_acquireContext(&b), 0);
    uint8_t x[64], y[64];
    ASSERT_EQ(RANDOM_fillBytes(a, x, 64), 0);
    ASSERT_EQ(RANDOM_fillBytes(b, y, 64), 0);
    EXPECT_NE(std::memcmp(x, y, 64), 0);
    RANDOM_disposeContext(a);
    RANDOM_disposeContext(b);
}
