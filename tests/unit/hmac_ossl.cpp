// HMAC-SHA-256, H and the KDF against OpenSSL's HMAC(EVP_sha256()), plus the
// Wycheproof HMAC-SHA-256 vectors that fit a 32-byte key and a full tag.
#include <gtest/gtest.h>

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <random>
#include <string>
#include <vector>

#include "tests/unit/json_lite.h"

#include "crypto/common.h"
#include "crypto/hmac.h"
#include "crypto/sha256.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes RandomBytes(std::mt19937& rng, size_t n)
{
    Bytes b(n);
    for (auto& x : b)
        x = static_cast<uint8_t>(rng());
    return b;
}

Bytes OsslHmac(const Bytes& key, const Bytes& msg)
{
    uint8_t out[EVP_MAX_MD_SIZE];
    unsigned int outLength = 0;
    static const uint8_t empty = 0;
    const uint8_t* data = msg.empty() ? &empty : msg.data();
    EXPECT_NE(HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), data, msg.size(), out, &outLength), nullptr);
    EXPECT_EQ(outLength, 32u);
    return Bytes(out, out + outLength);
}

// The RFC 5931 KDF written from the RFC with OpenSSL's HMAC.
Bytes ReferenceKdf(const Bytes& key, const Bytes& label, int bits)
{
    const size_t n = static_cast<size_t>((bits + 7) / 8);
    Bytes out;
    Bytes previous;
    for (unsigned i = 1; out.size() < n; ++i) {
        Bytes msg = previous;
        msg.push_back(static_cast<uint8_t>(i >> 8));
        msg.push_back(static_cast<uint8_t>(i));
        msg.insert(msg.end(), label.begin(), label.end());
        msg.push_back(static_cast<uint8_t>(static_cast<unsigned>(bits) >> 8));
        msg.push_back(static_cast<uint8_t>(bits));
        previous = OsslHmac(key, msg);
        out.insert(out.end(), previous.begin(), previous.end());
    }
    out.resize(n);
    if (bits % 8 != 0)
        out.back() = static_cast<uint8_t>(out.back() & (0xFFu << (8 - bits % 8)));
    return out;
}

// H over msg, fed in pieces of `piece` bytes (0: whole).
Bytes OurH(const Bytes& msg, size_t piece)
{
    HmacContext* ctx = nullptr;
    EXPECT_EQ(H_Init(&ctx), 0);
    if (ctx == nullptr)
        return {};
    size_t at = 0;
    while (at < msg.size()) {
        size_t n = piece == 0 ? msg.size() : piece;
        if (n > msg.size() - at)
            n = msg.size() - at;
        EXPECT_EQ(H_Update(ctx, msg.data() + at, static_cast<uint32_t>(n)), 0);
        at += n;
    }
    Bytes out(32);
    EXPECT_EQ(H_Final(ctx, out.data()), 0);
    EXPECT_EQ(H_Free(&ctx), 0);
    EXPECT_EQ(ctx, nullptr);
    return out;
}

// HMAC through a HmacContext keyed by hand with a 32-byte key (the keying for a key
// that fits the block: the key copied as it is). The context may be reused for several messages.
class KeyedHmac {
public:
    explicit KeyedHmac(const Bytes& key)
    {
        std::memset(&ctx_, 0, sizeof ctx_);
        ctx_.suite = &SHA256_Suite;
        ctx_.hashContext = nullptr;
        ctx_.keyLength = 32;
        std::memcpy(ctx_.key, key.data(), 32);
    }
    ~KeyedHmac()
    {
        if (ctx_.hashContext != nullptr) {
            EXPECT_EQ(ctx_.suite->freeContext(&ctx_.hashContext), 0);
        }
    }
    KeyedHmac(const KeyedHmac&) = delete;
    KeyedHmac& operator=(const KeyedHmac&) = delete;

    Bytes Mac(const Bytes& msg)
    {
        EXPECT_EQ(HMAC_begin(&ctx_), 0);
        static const uint8_t empty = 0;
        EXPECT_EQ(ctx_.suite->update(ctx_.hashContext, msg.empty() ? &empty : msg.data(),
                                     static_cast<uint32_t>(msg.size())),
                  0);
        Bytes out(32);
        EXPECT_EQ(HMAC_end(&ctx_, out.data()), 0);
        return out;
    }

private:
    HmacContext ctx_;
};

Bytes FromHex(const std::string& hex)
{
    Bytes b;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        b.push_back(static_cast<uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
    return b;
}

std::string WycheproofDir()
{
    if (const char* env = std::getenv("EAPPWD_WYCHEPROOF_DIR"); env != nullptr && *env != '\0')
        return env;
    return EAPPWD_WYCHEPROOF_DIR;
}

}  // namespace

TEST(HmacOssl, HOfNoDataIsHmacOfTheEmptyStringUnderTheZeroKey)
{
    const Bytes zeroKey(32, 0);
    HmacContext* ctx = nullptr;
    ASSERT_EQ(H_Init(&ctx), 0);
    ASSERT_NE(ctx, nullptr);
    EXPECT_EQ(ctx->suite, &SHA256_Suite);
    EXPECT_EQ(ctx->keyLength, 32u);
    Bytes out(32);
    ASSERT_EQ(H_Final(ctx, out.data()), 0);
    EXPECT_EQ(H_Free(&ctx), 0);
    EXPECT_EQ(ctx, nullptr);
    EXPECT_EQ(out, OsslHmac(zeroKey, {}));
    EXPECT_EQ(out, FromHex("b613679a0814d9ec772f95d778c35fc5ff1697c493715653c6c712144292c5ad"));
}

TEST(HmacOssl, HMatchesOpenSslOnRandomMessages)
{
    std::mt19937 rng(5931);
    const Bytes zeroKey(32, 0);
    std::vector<size_t> lengths;
    for (size_t n = 0; n <= 200; ++n)
        lengths.push_back(n);
    for (size_t n : {255u, 256u, 257u, 511u, 512u, 1000u, 4095u, 4096u, 65537u})
        lengths.push_back(n);
    for (size_t n : lengths) {
        const Bytes msg = RandomBytes(rng, n);
        const Bytes expected = OsslHmac(zeroKey, msg);
        EXPECT_EQ(OurH(msg, 0), expected) << "length " << n;
        EXPECT_EQ(OurH(msg, 1 + n % 67), expected) << "length " << n << " in pieces";
    }
}

TEST(HmacOssl, KeyedContextMatchesOpenSslWithRandomKeys)
{
    std::mt19937 rng(2104);
    for (int k = 0; k < 40; ++k) {
        const Bytes key = RandomBytes(rng, 32);
        KeyedHmac hmac(key);
        for (int m = 0; m < 8; ++m) {  // the same context, begun again for each message
            const size_t n = rng() % 300;
            const Bytes msg = RandomBytes(rng, n);
            EXPECT_EQ(hmac.Mac(msg), OsslHmac(key, msg)) << "key " << k << ", length " << n;
        }
    }
}

TEST(HmacOssl, KdfMatchesTheRfcConstruction)
{
    std::mt19937 rng(52);
    const Bytes hunting(reinterpret_cast<const uint8_t*>("EAP-pwd Hunting And Pecking"),
                        reinterpret_cast<const uint8_t*>("EAP-pwd Hunting And Pecking") + 27);
    const std::vector<Bytes> labels = {hunting, RandomBytes(rng, 33), RandomBytes(rng, 1), RandomBytes(rng, 100)};
    for (int bits : {1, 7, 8, 9, 192, 224, 255, 256, 257, 384, 511, 512, 513, 521, 1024, 2048, 4000}) {
        for (const Bytes& label : labels) {
            const Bytes key = RandomBytes(rng, 32);
            const size_t n = static_cast<size_t>((bits + 7) / 8);
            Bytes out(n + 16, 0xEE);  // a tail that must stay untouched
            const int32_t written = Eap_Pwd_Kdf(key.data(), label.data(), static_cast<uint16_t>(label.size()),
                                                out.data(), static_cast<int16_t>(bits));
            ASSERT_EQ(written, static_cast<int32_t>(n)) << bits;
            EXPECT_EQ(Bytes(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(n)), ReferenceKdf(key, label, bits))
                << "bits " << bits << ", label length " << label.size();
            for (size_t i = n; i < out.size(); ++i)
                EXPECT_EQ(out[i], 0xEE) << "bits " << bits << " wrote past the output";
        }
    }
}

TEST(HmacOssl, KdfRoundsAndLastByte)
{
    std::mt19937 rng(7);
    const Bytes key = RandomBytes(rng, 32);
    const Bytes label = RandomBytes(rng, 33);
    struct Case {
        int bits;
        int32_t bytes;
        uint64_t rounds;
        uint8_t lowBitsClear;
    };
    // Each round allocates one HmacContext and one SHA-256 context.
    for (const Case& c : {Case{256, 32, 1, 0x00}, Case{257, 33, 2, 0x7F}, Case{521, 66, 3, 0x7F},
                          Case{1024, 128, 4, 0x00}, Case{263, 33, 2, 0x01}}) {
        Bytes out(static_cast<size_t>(c.bytes));
        const uint64_t allocations = Heap_AllocationCount();
        const int64_t live = Heap_LiveCount();
        EXPECT_EQ(Eap_Pwd_Kdf(key.data(), label.data(), 33, out.data(), static_cast<int16_t>(c.bits)), c.bytes);
        EXPECT_EQ(Heap_AllocationCount() - allocations, 2 * c.rounds) << c.bits;
        EXPECT_EQ(Heap_LiveCount(), live) << c.bits;
        EXPECT_EQ(out.back() & c.lowBitsClear, 0) << c.bits;
        EXPECT_EQ(out, ReferenceKdf(key, label, c.bits)) << c.bits;
    }
}

TEST(HmacOssl, KdfWithAnEmptyLabel)
{
    const Bytes key(32, 0x11);
    const uint8_t label = 0;
    Bytes out(48);
    EXPECT_EQ(Eap_Pwd_Kdf(key.data(), &label, 0, out.data(), 384), 48);
    EXPECT_EQ(out, ReferenceKdf(key, {}, 384));
}

TEST(HmacOssl, KdfRejectsBadArguments)
{
    const Bytes key(32, 1);
    const uint8_t label[4] = {1, 2, 3, 4};
    uint8_t out[64] = {};
    EXPECT_EQ(Eap_Pwd_Kdf(nullptr, label, 4, out, 256), 0);
    EXPECT_EQ(Eap_Pwd_Kdf(key.data(), nullptr, 4, out, 256), 0);
    EXPECT_EQ(Eap_Pwd_Kdf(key.data(), label, 4, nullptr, 256), 0);
    EXPECT_EQ(Eap_Pwd_Kdf(key.data(), label, 4, out, 0), 0);
    EXPECT_EQ(Eap_Pwd_Kdf(key.data(), label, 4, out, -8), 0);
}

TEST(HmacOssl, NullPointers)
{
    uint8_t out[32];
    const uint8_t byte = 0;
    EXPECT_EQ(H_Init(nullptr), ERR_NULL_POINTER);
    EXPECT_EQ(H_Update(nullptr, &byte, 1), ERR_NULL_POINTER);
    EXPECT_EQ(H_Final(nullptr, out), ERR_NULL_POINTER);
    EXPECT_EQ(H_Free(nullptr), ERR_NULL_POINTER);
    HmacContext* none = nullptr;
    EXPECT_EQ(H_Free(&none), ERR_NULL_POINTER);
    EXPECT_EQ(HMAC_begin(nullptr), ERR_NULL_POINTER);
    EXPECT_EQ(HMAC_end(nullptr, out), ERR_NULL_POINTER);

    HmacContext* ctx = nullptr;
    ASSERT_EQ(H_Init(&ctx), 0);
    EXPECT_EQ(H_Update(ctx, nullptr, 1), ERR_NULL_POINTER);
    EXPECT_EQ(H_Final(ctx, nullptr), ERR_NULL_POINTER);
    EXPECT_EQ(H_Free(&ctx), 0);
}

TEST(HmacOssl, HInitAllocationFailuresLeakNothing)
{
    const int64_t live = Heap_LiveCount();
    // H_Init allocates the record, then the SHA-256 context: fail each in turn.
    for (int64_t k = 0; k < 2; ++k) {
        HmacContext* ctx = reinterpret_cast<HmacContext*>(&ctx);  // visibly set to null on failure
        Heap_FailAfter(k);
        EXPECT_EQ(H_Init(&ctx), ERR_NO_MEMORY) << k;
        Heap_FailAfter(-1);
        EXPECT_EQ(ctx, nullptr) << k;
        EXPECT_EQ(Heap_LiveCount(), live) << k;
    }
    Heap_FailAfter(2);  // enough for H_Init
    HmacContext* ctx = nullptr;
    EXPECT_EQ(H_Init(&ctx), 0);
    Heap_FailAfter(-1);
    EXPECT_EQ(H_Free(&ctx), 0);
    EXPECT_EQ(Heap_LiveCount(), live);
}

TEST(HmacOssl, KdfAllocationFailuresLeakNothing)
{
    const Bytes key(32, 0x5a);
    const Bytes label(27, 'x');
    const Bytes expected = ReferenceKdf(key, label, 1024);
    const int64_t live = Heap_LiveCount();
    for (int64_t k = 0; k < 8; ++k) {  // four rounds of two allocations each
        Bytes out(128);
        Heap_FailAfter(k);
        EXPECT_EQ(Eap_Pwd_Kdf(key.data(), label.data(), 27, out.data(), 1024), 0) << k;
        Heap_FailAfter(-1);
        EXPECT_EQ(Heap_LiveCount(), live) << k;
    }
    Bytes out(128);
    Heap_FailAfter(8);
    EXPECT_EQ(Eap_Pwd_Kdf(key.data(), label.data(), 27, out.data(), 1024), 128);
    Heap_FailAfter(-1);
    EXPECT_EQ(out, expected);
    EXPECT_EQ(Heap_LiveCount(), live);
}

TEST(HmacOssl, Wycheproof)
{
    // The vectors ship with the project (tests/data): a missing file fails, it never skips.
    const std::string path = WycheproofDir() + "/hmac_sha256_test.json";
    jsonlite::Value doc;
    ASSERT_TRUE(jsonlite::ReadFile(path, &doc)) << "Wycheproof vectors not found at " << path;
    int applied = 0;
    int valid = 0;
    for (const auto& group : doc["testGroups"].array) {
        // Only 32-byte keys and the full 32-byte tag apply to our HMAC.
        if (group["keySize"].number != 256 || group["tagSize"].number != 256)
            continue;
        for (const auto& test : group["tests"].array) {
            const Bytes key = FromHex(test["key"].string);
            const Bytes msg = FromHex(test["msg"].string);
            const Bytes tag = FromHex(test["tag"].string);
            const std::string& result = test["result"].string;
            const int id = static_cast<int>(test["tcId"].number);
            ASSERT_EQ(key.size(), 32u) << id;
            KeyedHmac hmac(key);
            const Bytes ours = hmac.Mac(msg);
            if (result == "valid") {
                EXPECT_EQ(ours, tag) << "tcId " << id;
                ++valid;
            } else {
                EXPECT_NE(ours, tag) << "tcId " << id << " (" << result << ")";
            }
            ++applied;
        }
    }
    EXPECT_GT(applied, 0);
    EXPECT_GT(valid, 0);
    std::cout << "[ INFO     ] " << applied << " Wycheproof cases applied, " << valid << " valid\n";
}
