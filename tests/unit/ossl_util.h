// Shared helpers of the tests that check the arithmetic core against OpenSSL's libcrypto:
// conversions between BIGNUMs and word arrays, the reference curves, and a seeded random
// source whose seed is printed and can be replayed with EAPPWD_SEED.
#pragma once

#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/err.h>
#include <openssl/obj_mac.h>

#include <bit>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace ossl {

using Words = std::vector<uint64_t>;

struct BnFree {
    void operator()(BIGNUM* b) const { BN_free(b); }
};
struct CtxFree {
    void operator()(BN_CTX* c) const { BN_CTX_free(c); }
};
struct GroupFree {
    void operator()(EC_GROUP* g) const { EC_GROUP_free(g); }
};
struct PointFree {
    void operator()(EC_POINT* p) const { EC_POINT_free(p); }
};
using Bn = std::unique_ptr<BIGNUM, BnFree>;
using BnCtx = std::unique_ptr<BN_CTX, CtxFree>;
using Group = std::unique_ptr<EC_GROUP, GroupFree>;
using Point = std::unique_ptr<EC_POINT, PointFree>;

// OpenSSL failing to allocate is not what these tests are about: stop at once.
template <typename T>
T* Must(T* p)
{
    if (p == nullptr) {
        std::fprintf(stderr, "libcrypto allocation failed\n");
        std::abort();
    }
    return p;
}
inline void Must(int ok)
{
    if (ok != 1) {
        std::fprintf(stderr, "libcrypto call failed\n");
        std::abort();
    }
}

inline Bn NewBn() { return Bn(Must(BN_new())); }
inline BnCtx NewCtx() { return BnCtx(Must(BN_CTX_new())); }

// The words of these tests are little-endian in memory on every host they run on (the native
// build only), so they convert to and from OpenSSL's little-endian byte form in place.
static_assert(std::endian::native == std::endian::little);

inline Bn ToBn(const uint64_t* w, size_t n)
{
    return Bn(Must(BN_lebin2bn(reinterpret_cast<const unsigned char*>(w), static_cast<int>(8 * n), nullptr)));
}
inline Bn ToBn(const Words& w) { return ToBn(w.data(), w.size()); }
inline Bn WordBn(uint64_t w) { return ToBn(&w, 1); }

// The n-word form of a non-negative BIGNUM; a value that does not fit is a defect of the test.
inline Words FromBn(const BIGNUM* b, size_t n)
{
    Words w(n, 0);
    if (BN_is_negative(b) || BN_bn2lebinpad(b, reinterpret_cast<unsigned char*>(w.data()), static_cast<int>(8 * n)) < 0)
        ADD_FAILURE() << "value does not fit in " << n << " words";
    return w;
}

inline std::string Hex(const uint64_t* w, size_t n)
{
    std::string s = "0x";
    char buf[17];
    for (size_t i = n; i-- > 0;) {
        std::snprintf(buf, sizeof buf, "%016" PRIx64, w[i]);
        s += buf;
        if (i != 0)
            s += '_';
    }
    return s;
}
inline std::string Hex(const Words& w) { return Hex(w.data(), w.size()); }
inline std::string Hex(const BIGNUM* b)
{
    char* h = Must(BN_bn2hex(b));
    std::string s = std::string("0x") + h;
    OPENSSL_free(h);
    return s;
}

inline int32_t Sign(int v) { return v > 0 ? 1 : (v < 0 ? -1 : 0); }

inline int BitLength(const Words& w)
{
    for (size_t i = w.size(); i-- > 0;)
        if (w[i] != 0)
            return static_cast<int>(64 * i) + 64 - __builtin_clzll(w[i]);
    return 0;
}

// ---- The seed ------------------------------------------------------------------------------

// One seed for the whole run: EAPPWD_SEED if set (decimal or 0x-hex), else fresh entropy.
// It is printed once; every test derives its own stream from it and its own name, so a single
// test replays alone with the same EAPPWD_SEED.
inline uint64_t SuiteSeed()
{
    static const uint64_t seed = [] {
        const char* env = std::getenv("EAPPWD_SEED");
        uint64_t s;
        if (env != nullptr && *env != '\0') {
            s = std::strtoull(env, nullptr, 0);
        } else {
            std::random_device rd;
            s = (static_cast<uint64_t>(rd()) << 32) ^ rd();
        }
        std::printf("[   SEED   ] EAPPWD_SEED=0x%016" PRIx64 "\n", s);
        std::fflush(stdout);
        return s;
    }();
    return seed;
}

class Rng {
public:
    Rng()
    {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        std::string name = info != nullptr ? std::string(info->test_suite_name()) + "." + info->name() : "";
        uint64_t h = 0xcbf29ce484222325ULL;  // FNV-1a of the test's name
        for (char c : name) {
            h ^= static_cast<uint8_t>(c);
            h *= 0x100000001b3ULL;
        }
        engine_.seed(SuiteSeed() ^ h);
        char buf[64];
        std::snprintf(buf, sizeof buf, "EAPPWD_SEED=0x%016" PRIx64, SuiteSeed());
        description_ = buf;
    }
    const std::string& Describe() const { return description_; }

    uint64_t Next() { return engine_(); }
    // Uniform in [0, bound) for a small bound.
    uint64_t Below(uint64_t bound) { return std::uniform_int_distribution<uint64_t>(0, bound - 1)(engine_); }
    bool Chance(uint64_t oneIn) { return Below(oneIn) == 0; }

    Words Uniform(size_t n)
    {
        Words w(n);
        for (auto& x : w)
            x = Next();
        return w;
    }

    // Words drawn from the patterns that stress carries: zero, all ones, single bits, 32-bit
    // halves all ones, and random words.
    uint64_t PatternWord()
    {
        switch (Below(8)) {
        case 0: return 0;
        case 1: return ~0ULL;
        case 2: return 1;
        case 3: return 1ULL << 63;
        case 4: return 0xFFFFFFFFULL;
        case 5: return 0xFFFFFFFF00000000ULL;
        case 6: return 1ULL << Below(64);
        default: return Next();
        }
    }
    Words Patterned(size_t n)
    {
        Words w(n);
        for (auto& x : w)
            x = PatternWord();
        return w;
    }

    // An n-word operand for the plain (non-modular) routines: uniform, patterned, a single bit,
    // zero, one or all ones.
    Words Operand(size_t n)
    {
        switch (Below(10)) {
        case 0: return Words(n, 0);
        case 1: { Words w(n, 0); w[0] = 1; return w; }
        case 2: return Words(n, ~0ULL);
        case 3: { Words w(n, 0); uint64_t bit = Below(64 * n); w[bit / 64] = 1ULL << (bit % 64); return w; }
        case 4:
        case 5: return Patterned(n);
        case 6: { Words w = Uniform(n); for (size_t i = Below(n); i < n; ++i) w[i] = 0; return w; }
        default: return Uniform(n);
        }
    }

    // Uniform in [0, m] (m included: it is a second form of zero).
    Words UpTo(const Words& m)
    {
        const int bits = BitLength(m);
        for (;;) {
            Words w = Uniform(m.size());
            for (size_t i = 0; i < w.size(); ++i) {
                const int low = static_cast<int>(64 * i);
                if (low >= bits)
                    w[i] = 0;
                else if (bits - low < 64)
                    w[i] &= (1ULL << (bits - low)) - 1;
            }
            if (!Greater(w, m))
                return w;
        }
    }

    // The values at the edges of [0, m]: 0, 1, 2, m - 2, m - 1, m, (m - 1) / 2 and (m + 1) / 2
    // (the last two for odd m).
    enum Edge : uint64_t { kZero, kOne, kTwo, kMinusTwo, kMinusOne, kModulus, kHalfDown, kHalfUp, kEdgeCount };

    // An operand of the modular routines, in [0, m]: the extremes (0, 1, 2, m - 2, m - 1, m,
    // (m - 1) / 2, (m + 1) / 2), patterned values not above m, and uniform values.
    Words ModOperand(const Words& m)
    {
        switch (Below(8)) {
        case 0: return Extreme(m, static_cast<Edge>(Below(kEdgeCount)));
        case 1:
        case 2: {
            Words w = Patterned(m.size());
            return Greater(w, m) ? UpTo(m) : w;
        }
        default: return UpTo(m);
        }
    }

    static Words Extreme(const Words& m, Edge which)
    {
        Bn bm = ToBn(m);
        Bn v = NewBn();
        switch (which) {
        case kZero: BN_zero(v.get()); break;
        case kOne: Must(BN_one(v.get())); break;
        case kTwo: Must(BN_set_word(v.get(), 2)); break;
        case kMinusTwo: Must(BN_sub_word(Must(BN_copy(v.get(), bm.get())), 2)); break;
        case kMinusOne: Must(BN_sub_word(Must(BN_copy(v.get(), bm.get())), 1)); break;
        case kModulus: Must(BN_copy(v.get(), bm.get())); break;
        case kHalfDown: Must(BN_rshift1(v.get(), bm.get())); break;
        case kHalfUp: Must(BN_add_word(Must(BN_copy(v.get(), bm.get())), 1)); Must(BN_rshift1(v.get(), v.get())); break;
        default: ADD_FAILURE() << "no such edge value"; break;
        }
        return FromBn(v.get(), m.size());
    }

    static bool Greater(const Words& a, const Words& b)
    {
        for (size_t i = a.size(); i-- > 0;)
            if (a[i] != b[i])
                return a[i] > b[i];
        return false;
    }

private:
    std::mt19937_64 engine_;
    std::string description_;
};

// Declares a seeded Rng and puts its seed into every failure message of the scope.
#define EAPPWD_SEEDED_RNG(name) \
    ::ossl::Rng name;           \
    SCOPED_TRACE(name.Describe())

// An element built from 32-bit halves, each all zeros or all ones as the bits of `pattern` say
// (bit k of the pattern is half k, least significant half first), limited to `bits` bits.
inline Words HalvesElement(uint64_t pattern, size_t n, int bits)
{
    Words w(n, 0);
    for (size_t k = 0; k < 2 * n && k < 64; ++k)
        if ((pattern >> k) & 1)
            w[k / 2] |= 0xFFFFFFFFULL << (32 * (k % 2));
    for (size_t i = 0; i < n; ++i) {
        const int low = static_cast<int>(64 * i);
        if (low >= bits)
            w[i] = 0;
        else if (bits - low < 64)
            w[i] &= (1ULL << (bits - low)) - 1;
    }
    return w;
}

// ---- The reference curves ------------------------------------------------------------------

// The five NIST curves in the order of the field and curve tables.
struct ReferenceInfo {
    const char* name;
    int nid;
    size_t words;
};
inline constexpr ReferenceInfo kReference[5] = {
    {"P192", NID_X9_62_prime192v1, 3},
    {"P224", NID_secp224r1, 4},
    {"P256", NID_X9_62_prime256v1, 4},
    {"P384", NID_secp384r1, 6},
    {"P521", NID_secp521r1, 9},
};

struct ReferenceCurve {
    const char* name;
    size_t n;
    Group group;
    Bn p, a, b, order, gx, gy;
    Words pw, bw, orderw, gxw, gyw;
};

// OpenSSL's parameters of curve `index` (0 to 4), built once.
inline const ReferenceCurve& Reference(int index)
{
    static std::unique_ptr<ReferenceCurve> curves[5];
    auto& slot = curves[index];
    if (!slot) {
        const ReferenceInfo& info = kReference[index];
        auto c = std::make_unique<ReferenceCurve>();
        c->name = info.name;
        c->n = info.words;
        c->group.reset(Must(EC_GROUP_new_by_curve_name(info.nid)));
        c->p = NewBn();
        c->a = NewBn();
        c->b = NewBn();
        c->order = NewBn();
        c->gx = NewBn();
        c->gy = NewBn();
        BnCtx ctx = NewCtx();
        Must(EC_GROUP_get_curve(c->group.get(), c->p.get(), c->a.get(), c->b.get(), ctx.get()));
        Must(BN_copy(c->order.get(), EC_GROUP_get0_order(c->group.get())));
        Must(EC_POINT_get_affine_coordinates(c->group.get(), EC_GROUP_get0_generator(c->group.get()),
                                             c->gx.get(), c->gy.get(), ctx.get()));
        c->pw = FromBn(c->p.get(), c->n);
        c->bw = FromBn(c->b.get(), c->n);
        c->orderw = FromBn(c->order.get(), c->n);
        c->gxw = FromBn(c->gx.get(), c->n);
        c->gyw = FromBn(c->gy.get(), c->n);
        slot = std::move(c);
    }
    return *slot;
}

inline std::string ReferenceName(const ::testing::TestParamInfo<int>& info) { return kReference[info.param].name; }

// v mod m as a fresh BIGNUM.
inline Bn Mod(const BIGNUM* v, const BIGNUM* m, BN_CTX* ctx)
{
    Bn r = NewBn();
    Must(BN_nnmod(r.get(), v, m, ctx));
    return r;
}

// Word arrays equal, printed in hexadecimal only when they are not.
inline ::testing::AssertionResult SameWords(const Words& got, const Words& want)
{
    if (got == want)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "got " << Hex(got) << ", want " << Hex(want);
}

// got is a field value in [0, p] that stands for want (a value already reduced below p): equal
// to it, or p where want is 0 (p is the second form of zero).
inline bool SameFieldValue(const Words& got, const Words& want, const Words& p)
{
    if (got == want)
        return true;
    for (uint64_t w : want)
        if (w != 0)
            return false;
    return got == p;
}
inline ::testing::AssertionResult FieldValueIs(const Words& got, const Words& want, const Words& p)
{
    if (SameFieldValue(got, want, p))
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "got " << Hex(got) << ", want " << Hex(want) << " (mod p)";
}

}  // namespace ossl
