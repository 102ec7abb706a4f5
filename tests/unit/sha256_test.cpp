// SHA-256: the FIPS 180 examples, fed whole and in pieces, the padding boundaries,
// the descriptor and the null-pointer statuses.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "crypto/common.h"
#include "crypto/sha256.h"

namespace {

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

std::vector<uint8_t> Bytes(const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); }

// Digest of msg fed through the suite in pieces of the given sizes, cycling through them
// (an empty list feeds it whole).
std::string DigestInPieces(const std::vector<uint8_t>& msg, const std::vector<uint32_t>& pieces)
{
    const HashSuite& suite = SHA256_Suite;
    void* ctx = nullptr;
    EXPECT_EQ(suite.allocContext(&ctx), 0);
    EXPECT_EQ(suite.init(ctx), 0);
    size_t at = 0;
    size_t which = 0;
    static const uint8_t empty = 0;
    if (pieces.empty()) {
        EXPECT_EQ(suite.update(ctx, msg.empty() ? &empty : msg.data(), static_cast<uint32_t>(msg.size())), 0);
    } else {
        while (at < msg.size()) {
            uint32_t n = pieces[which++ % pieces.size()];
            if (n > msg.size() - at)
                n = static_cast<uint32_t>(msg.size() - at);
            EXPECT_EQ(suite.update(ctx, msg.data() + at, n), 0);
            at += n;
        }
    }
    uint8_t out[32];
    EXPECT_EQ(suite.final(ctx, out), 0);
    EXPECT_EQ(suite.freeContext(&ctx), 0);
    EXPECT_EQ(ctx, nullptr);
    return ToHex(out, sizeof out);
}

const char* const kTwoBlock = "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq";
const char* const kLong896 =
    "abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrsmnopqrstnopqrstu";

struct Example {
    std::vector<uint8_t> message;
    const char* digest;
};

std::vector<Example> Examples()
{
    return {
        {{}, "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {Bytes("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {Bytes(kTwoBlock), "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {Bytes(kLong896), "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1"},
        {std::vector<uint8_t>(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };
}

}  // namespace

TEST(Sha256, Descriptor)
{
    EXPECT_EQ(SHA256_Suite.digestSize, 32u);
    EXPECT_EQ(SHA256_Suite.blockSize, 64u);
    EXPECT_EQ(SHA256_Suite.allocContext, &SHA256_alloc);
    EXPECT_EQ(SHA256_Suite.freeContext, &SHA256_free);
    EXPECT_EQ(SHA256_Suite.init, &SHA256_init);
    EXPECT_EQ(SHA256_Suite.update, &SHA256_update);
    EXPECT_EQ(SHA256_Suite.final, &SHA256_final);
}

TEST(Sha256, FipsExamplesWhole)
{
    for (const Example& e : Examples())
        EXPECT_EQ(DigestInPieces(e.message, {}), e.digest) << "length " << e.message.size();
}

TEST(Sha256, FipsExamplesInPieces)
{
    // Piece patterns that start, fill, cross and skip over block boundaries.
    const std::vector<std::vector<uint32_t>> patterns = {
        {1}, {63}, {64}, {65}, {1, 63, 64}, {63, 1, 64}, {64, 1, 63}, {2, 127}, {55, 9, 128},
        {0, 7}, {129}, {1000}, {4096, 1, 31},
    };
    for (const Example& e : Examples()) {
        for (const auto& pattern : patterns) {
            if (e.message.size() > 200000 && pattern.size() == 1 && pattern[0] < 64)
                continue;  // the million bytes one or a few at a time add nothing but time
            std::string p;
            for (uint32_t n : pattern)
                p += std::to_string(n) + " ";
            EXPECT_EQ(DigestInPieces(e.message, pattern), e.digest)
                << "length " << e.message.size() << ", pieces " << p;
        }
    }
}

TEST(Sha256, PiecesOf1And63And64EqualTheWhole128)
{
    std::vector<uint8_t> msg(128);
    for (size_t i = 0; i < msg.size(); ++i)
        msg[i] = static_cast<uint8_t>(i * 7 + 3);
    EXPECT_EQ(DigestInPieces(msg, {1, 63, 64}), DigestInPieces(msg, {}));
}

TEST(Sha256, PaddingBoundaries)
{
    struct Case {
        size_t length;
        const char* digest;
    };
    const Case cases[] = {
        {55, "9f4390f8d30c2dd92ec9f095b65e2b9ae9b0a925a5258e241c9f1e910f734318"},  // one block
        {56, "b35439a4ac6f0948b6d6f9e3c6af0f5f590ce20f1bde7090ef7970686ec6738a"},  // length in a second
        {57, "f13b2d724659eb3bf47f2dd6af1accc87b81f09f59f2b75e5c0bed6589dfe8c6"},
        {63, "7d3e74a05d7db15bce4ad9ec0658ea98e3f06eeecf16b4c6fff2da457ddc2f34"},
        {64, "ffe054fe7ae0cb6dc65c3af9b61d5209f439851db43d0ba5997337df154668eb"},
        {119, "31eba51c313a5c08226adf18d4a359cfdfd8d2e816b13f4af952f7ea6584dcfb"},
        {120, "2f3d335432c70b580af0e8e1b3674a7c020d683aa5f73aaaedfdc55af904c21c"},
    };
    for (const Case& c : cases) {
        const std::vector<uint8_t> msg(c.length, 'a');
        EXPECT_EQ(DigestInPieces(msg, {}), c.digest) << c.length;
        EXPECT_EQ(DigestInPieces(msg, {1}), c.digest) << c.length;
    }
}

TEST(Sha256, FinalTurnsTheLengthIntoBitsAndInitRestarts)
{
    Sha256Context ctx;
    ASSERT_EQ(SHA256_init(&ctx), 0);
    const std::vector<uint8_t> abc = Bytes("abc");
    ASSERT_EQ(SHA256_update(&ctx, abc.data(), 3), 0);
    EXPECT_EQ(ctx.totalLength, 3u);
    EXPECT_EQ(ctx.bufferedCount, 3);
    uint8_t out[32];
    ASSERT_EQ(SHA256_final(&ctx, out), 0);
    EXPECT_EQ(ctx.totalLength, 24u);
    EXPECT_EQ(ToHex(out, 32), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");

    // Restarting the same context gives the same digest again.
    ASSERT_EQ(SHA256_init(&ctx), 0);
    EXPECT_EQ(ctx.totalLength, 0u);
    EXPECT_EQ(ctx.bufferedCount, 0);
    ASSERT_EQ(SHA256_update(&ctx, abc.data(), 3), 0);
    uint8_t again[32];
    ASSERT_EQ(SHA256_final(&ctx, again), 0);
    EXPECT_EQ(std::memcmp(out, again, 32), 0);
}

TEST(Sha256, TransformIsTheCompressionFunction)
{
    // "abc" padded by hand is one block; compressing it from the initial value gives the digest.
    uint8_t block[64] = {'a', 'b', 'c', 0x80};
    block[63] = 24;
    Sha256Context ctx;
    ASSERT_EQ(SHA256_init(&ctx), 0);
    ASSERT_EQ(SHA256_transform(&ctx, block), 0);
    EXPECT_EQ(ctx.state[0], 0xba7816bfu);
    EXPECT_EQ(ctx.state[7], 0xf20015adu);
    EXPECT_EQ(ctx.totalLength, 0u);  // the compression alone counts nothing
    EXPECT_EQ(SHA256_transform(nullptr, block), ERR_NULL_POINTER);
    EXPECT_EQ(SHA256_transform(&ctx, nullptr), ERR_NULL_POINTER);
}

TEST(Sha256, EmptyUpdateChangesNothing)
{
    Sha256Context ctx;
    std::memset(&ctx, 0xA5, sizeof ctx);
    ASSERT_EQ(SHA256_init(&ctx), 0);
    const std::vector<uint8_t> abc = Bytes("abc");
    ASSERT_EQ(SHA256_update(&ctx, abc.data(), 3), 0);
    Sha256Context before;
    std::memcpy(&before, &ctx, sizeof ctx);
    EXPECT_EQ(SHA256_update(&ctx, abc.data(), 0), 0);
    EXPECT_EQ(std::memcmp(&before, &ctx, sizeof ctx), 0);
}

TEST(Sha256, NullPointers)
{
    Sha256Context ctx;
    uint8_t out[32];
    const uint8_t byte = 0;
    EXPECT_EQ(SHA256_alloc(nullptr), ERR_NULL_POINTER);
    EXPECT_EQ(SHA256_init(nullptr), ERR_NULL_POINTER);
    ASSERT_EQ(SHA256_init(&ctx), 0);
    EXPECT_EQ(SHA256_update(nullptr, &byte, 1), ERR_NULL_POINTER);
    EXPECT_EQ(SHA256_update(&ctx, nullptr, 1), ERR_NULL_POINTER);
    EXPECT_EQ(SHA256_update(&ctx, nullptr, 0), ERR_NULL_POINTER);  // even for length 0
    EXPECT_EQ(ctx.totalLength, 0u);
    EXPECT_EQ(SHA256_final(nullptr, out), ERR_NULL_POINTER);
    EXPECT_EQ(SHA256_final(&ctx, nullptr), ERR_NULL_POINTER);
    EXPECT_EQ(ctx.bufferedCount, 0);  // the failed final touched nothing
}

TEST(Sha256, FreeOfNull)
{
    void* ctx = nullptr;
    const int64_t live = Heap_LiveCount();
    EXPECT_EQ(SHA256_free(&ctx), ERR_NULL_POINTER);
    EXPECT_EQ(SHA256_free(nullptr), ERR_NULL_POINTER);
    EXPECT_EQ(Heap_LiveCount(), live);
}

TEST(Sha256, AllocFreeAndAllocationFailure)
{
    const int64_t live = Heap_LiveCount();
    void* ctx = nullptr;
    ASSERT_EQ(SHA256_alloc(&ctx), 0);
    ASSERT_NE(ctx, nullptr);
    EXPECT_EQ(Heap_LiveCount(), live + 1);
    EXPECT_EQ(SHA256_free(&ctx), 0);
    EXPECT_EQ(ctx, nullptr);
    EXPECT_EQ(Heap_LiveCount(), live);

    ctx = &ctx;  // not null, so that the failure visibly stores null
    Heap_FailAfter(0);
    EXPECT_EQ(SHA256_alloc(&ctx), ERR_NO_MEMORY);
    Heap_FailAfter(-1);
    EXPECT_EQ(ctx, nullptr);
    EXPECT_EQ(Heap_LiveCount(), live);
}
