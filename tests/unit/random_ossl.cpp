// The SHA-1 compression function of the random generator against OpenSSL's
// SHA1_Transform, on random blocks and random states.
#include <gtest/gtest.h>

#include <openssl/sha.h>

#include <cstring>
#include <random>
#include <vector>

#include "crypto/random.h"

namespace {
constexpr uint32_t kSha1Iv[5] = {0x67452301u, 0xefcdab89u, 0x98badcfeu, 0x10325476u, 0xc3d2e1f0u};
}  // namespace

TEST(RandomOssl, Sha1CompressMatchesSha1Transform)
{
    std::mt19937 rng(1862);
    for (int t = 0; t < 2000; ++t) {
        uint8_t block[64];
        for (auto& b : block)
            b = static_cast<uint8_t>(rng());
        uint32_t state[5];
        for (auto& w : state)
            w = static_cast<uint32_t>(rng());
        if (t % 100 == 0)  // now and then from the initial value, as G uses it
            std::memcpy(state, kSha1Iv, sizeof state);

        SHA_CTX ossl;
        ASSERT_EQ(SHA1_Init(&ossl), 1);
        ossl.h0 = state[0];
        ossl.h1 = state[1];
        ossl.h2 = state[2];
        ossl.h3 = state[3];
        ossl.h4 = state[4];
        SHA1_Transform(&ossl, block);

        ASSERT_EQ(Sha1_Compress(state, block), 0);
        EXPECT_EQ(state[0], ossl.h0) << t;
        EXPECT_EQ(state[1], ossl.h1) << t;
        EXPECT_EQ(state[2], ossl.h2) << t;
        EXPECT_EQ(state[3], ossl.h3) << t;
        EXPECT_EQ(state[4], ossl.h4) << t;
    }
}

TEST(RandomOssl, ChainedCompressionsGiveOpenSslSha1)
{
    // A whole SHA-1 built from Sha1_Compress and the FIPS 180 padding equals OpenSSL's SHA1.
    std::mt19937 rng(186);
    for (size_t length : {0u, 1u, 55u, 56u, 63u, 64u, 65u, 119u, 120u, 1000u}) {
        std::vector<uint8_t> msg(length);
        for (auto& b : msg)
            b = static_cast<uint8_t>(rng());
        std::vector<uint8_t> padded = msg;
        padded.push_back(0x80);
        while (padded.size() % 64 != 56)
            padded.push_back(0);
        const uint64_t bits = uint64_t{length} * 8;
        for (int i = 7; i >= 0; --i)
            padded.push_back(static_cast<uint8_t>(bits >> (8 * i)));
        uint32_t state[5];
        std::memcpy(state, kSha1Iv, sizeof state);
        for (size_t at = 0; at < padded.size(); at += 64)
            ASSERT_EQ(Sha1_Compress(state, padded.data() + at), 0);
        uint8_t ours[20];
        for (int i = 0; i < 5; ++i)
            for (int j = 0; j < 4; ++j)
                ours[4 * i + j] = static_cast<uint8_t>(state[i] >> (24 - 8 * j));
        uint8_t theirs[20];
        static const uint8_t empty = 0;
        SHA1(msg.empty() ? &empty : msg.data(), msg.size(), theirs);
        EXPECT_EQ(std::memcmp(ours, theirs, 20), 0) << length;
    }
}
