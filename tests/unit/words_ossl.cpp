// The multi-word integer routines against OpenSSL's BIGNUM arithmetic, on random and extreme
// operands of every word count in use (3, 4, 6 and 9), and the modular ones with every field
// prime and every group order as modulus.
#include "tests/unit/ossl_util.h"

#include "crypto/common.h"
#include "crypto/words.h"

#include <algorithm>
#include <utility>

namespace {

using ossl::Bn;
using ossl::FromBn;
using ossl::Hex;
using ossl::NewBn;
using ossl::ToBn;
using ossl::Words;

constexpr uint64_t kSentinel = 0x5A5A5A5AA5A5A5A5ULL;

Words Edge(const Words& m, ossl::Rng::Edge which) { return ossl::Rng::Extreme(m, which); }

// ---- Plain routines, by word count -----------------------------------------------------------

class WordsByCount : public ::testing::TestWithParam<uint32_t> {};

INSTANTIATE_TEST_SUITE_P(Counts, WordsByCount, ::testing::Values(3u, 4u, 6u, 9u),
                         [](const ::testing::TestParamInfo<uint32_t>& count) { return "n" + std::to_string(count.param); });

// The low outLen words of the product are written and nothing beyond them, for the whole
// product (2n), its low half (n) and a random length; a and b may be the same array.
TEST_P(WordsByCount, MultiplyAndSquareMatchBignum)
{
    const uint32_t n = GetParam();
    EAPPWD_SEEDED_RNG(rng);
    auto ctx = ossl::NewCtx();
    for (int iter = 0; iter < 3000; ++iter) {
        const Words a = rng.Operand(n);
        const bool same = rng.Chance(8);
        const Words b = same ? a : rng.Operand(n);
        Bn prod = NewBn(), sq = NewBn();
        ossl::Must(BN_mul(prod.get(), ToBn(a).get(), ToBn(b).get(), ctx.get()));
        ossl::Must(BN_sqr(sq.get(), ToBn(a).get(), ctx.get()));
        const Words wantProd = FromBn(prod.get(), 2 * n);
        const Words wantSq = FromBn(sq.get(), 2 * n);
        const uint32_t lengths[3] = {2 * n, n, static_cast<uint32_t>(1 + rng.Below(2 * n))};
        for (uint32_t outLen : lengths) {
            Words out(2 * n + 2, kSentinel);
            Words_Multiply(n, out.data(), a.data(), same ? a.data() : b.data(), outLen);
            for (uint32_t i = 0; i < 2 * n + 2; ++i)
                ASSERT_EQ(out[i], i < outLen ? wantProd[i] : kSentinel)
                    << "product word " << i << " of " << Hex(a) << " * " << Hex(b) << ", outLen " << outLen;
            Words outSq(2 * n + 2, kSentinel);
            Words_Square(n, outSq.data(), a.data(), outLen);
            for (uint32_t i = 0; i < 2 * n + 2; ++i)
                ASSERT_EQ(outSq[i], i < outLen ? wantSq[i] : kSentinel)
                    << "square word " << i << " of " << Hex(a) << ", outLen " << outLen;
        }
    }
}

TEST_P(WordsByCount, AddMatchesBignumAndReturnsTheCarry)
{
    const uint32_t n = GetParam();
    EAPPWD_SEEDED_RNG(rng);
    Bn modulus = NewBn();
    ossl::Must(BN_lshift(modulus.get(), BN_value_one(), static_cast<int>(64 * n)));
    auto ctx = ossl::NewCtx();
    for (int iter = 0; iter < 3000; ++iter) {
        Words a = rng.Operand(n);
        const bool same = rng.Chance(8);
        const Words b = same ? a : rng.Operand(n);
        const Words a0 = a;
        Bn sum = NewBn();
        ossl::Must(BN_add(sum.get(), ToBn(a).get(), ToBn(b).get()));
        const uint64_t wantCarry = BN_cmp(sum.get(), modulus.get()) >= 0 ? 1 : 0;
        ossl::Must(BN_nnmod(sum.get(), sum.get(), modulus.get(), ctx.get()));
        const uint64_t carry = Words_Add(static_cast<int32_t>(n), a.data(), same ? a.data() : b.data());
        ASSERT_EQ(carry, wantCarry) << Hex(a0) << " + " << Hex(b);
        ASSERT_TRUE(ossl::SameWords(a, FromBn(sum.get(), n))) << Hex(a0) << " + " << Hex(b);
    }
    // A count of zero or less changes nothing.
    Words a(n, ~0ULL), b(n, ~0ULL);
    EXPECT_EQ(Words_Add(0, a.data(), b.data()), 0u);
    EXPECT_EQ(Words_Add(-1, a.data(), b.data()), 0u);
    EXPECT_EQ(a, Words(n, ~0ULL));
}

// Pairs that share their high words, so that the comparison must reach the lower ones.
TEST_P(WordsByCount, CompareAndCompareWordMatchBignum)
{
    const uint32_t n = GetParam();
    const auto sn = static_cast<int32_t>(n);
    EAPPWD_SEEDED_RNG(rng);
    for (int iter = 0; iter < 4000; ++iter) {
        const Words a = rng.Operand(n);
        Words b = a;
        switch (rng.Below(4)) {
        case 0: break;  // equal
        case 1: b[rng.Below(n)] += rng.Chance(2) ? 1 : ~0ULL; break;  // one word off by one
        case 2: b[rng.Below(n)] = rng.PatternWord(); break;
        default: b = rng.Operand(n); break;
        }
        ASSERT_EQ(Words_Compare(sn, a.data(), b.data()), ossl::Sign(BN_cmp(ToBn(a).get(), ToBn(b).get())))
            << Hex(a) << " vs " << Hex(b);

        Words c = a;
        if (rng.Chance(2))
            std::fill(c.begin() + 1, c.end(), 0);
        uint64_t w;
        switch (rng.Below(4)) {
        case 0: w = c[0]; break;
        case 1: w = c[0] + 1; break;
        case 2: w = c[0] - 1; break;
        default: w = rng.PatternWord(); break;
        }
        ASSERT_EQ(Words_CompareWord(sn, c.data(), w), ossl::Sign(BN_cmp(ToBn(c).get(), ossl::WordBn(w).get())))
            << Hex(c) << " vs " << Hex(&w, 1);
    }
    Words ones(n, ~0ULL), zeros(n, 0);
    EXPECT_EQ(Words_Compare(0, ones.data(), zeros.data()), 0);
    EXPECT_EQ(Words_Compare(-3, ones.data(), zeros.data()), 0);
}

// Every length from nothing up to 8n bytes, words above those filled cleared, nothing written
// past the n words.
TEST_P(WordsByCount, FromBytesMatchesBignum)
{
    const uint32_t n = GetParam();
    EAPPWD_SEEDED_RNG(rng);
    for (int iter = 0; iter < 3000; ++iter) {
        const auto len = static_cast<int32_t>(rng.Below(8 * n + 3)) - 2;  // -2 .. 8n
        std::vector<uint8_t> bytes(static_cast<size_t>(std::max(len, 0)) + 1);
        for (auto& byte : bytes)
            byte = rng.Chance(4) ? static_cast<uint8_t>(rng.Chance(2) ? 0x00 : 0xFF) : static_cast<uint8_t>(rng.Next());
        const Words want = FromBn(
            Bn(ossl::Must(BN_bin2bn(bytes.data(), std::max(len, 0), nullptr))).get(), n);
        Words out(n + 1, kSentinel);
        Words_FromBytes(static_cast<int32_t>(n), out.data(), bytes.data(), len);
        ASSERT_EQ(out[n], kSentinel) << "len " << len;
        out.resize(n);
        ASSERT_TRUE(ossl::SameWords(out, want)) << "len " << len;
    }
}

// ---- Modular routines, by modulus ------------------------------------------------------------

struct Modulus {
    std::string name;
    Words m;
};

std::vector<Modulus> AllModuli()
{
    std::vector<Modulus> all;
    for (int i = 0; i < 5; ++i) {
        const auto& c = ossl::Reference(i);
        all.push_back({std::string(c.name) + "_prime", c.pw});
        all.push_back({std::string(c.name) + "_order", c.orderw});
    }
    return all;
}

class WordsByModulus : public ::testing::TestWithParam<int> {
protected:
    const Words& M() const { return Moduli()[static_cast<size_t>(GetParam())].m; }
    static const std::vector<Modulus>& Moduli()
    {
        static const std::vector<Modulus> all = AllModuli();
        return all;
    }

public:
    static std::string Name(const ::testing::TestParamInfo<int>& info) { return Moduli()[static_cast<size_t>(info.param)].name; }
};

INSTANTIATE_TEST_SUITE_P(Moduli, WordsByModulus, ::testing::Range(0, 10), WordsByModulus::Name);

// For a and b in [0, m]: a + b, less m once where the sum exceeds m (a sum equal to m stays m),
// and a - b, plus m once where it went below zero. Results are exact, not just congruent.
TEST_P(WordsByModulus, ModAddAndModSubtractMatchBignum)
{
    const Words& m = M();
    const auto n = static_cast<int32_t>(m.size());
    Bn bm = ToBn(m);
    EAPPWD_SEEDED_RNG(rng);
    for (int iter = 0; iter < 2500; ++iter) {
        const Words a = rng.ModOperand(m);
        const bool same = rng.Chance(8);
        const Words b = same ? a : rng.ModOperand(m);
        Bn sum = NewBn();
        ossl::Must(BN_add(sum.get(), ToBn(a).get(), ToBn(b).get()));
        if (BN_cmp(sum.get(), bm.get()) > 0)
            ossl::Must(BN_sub(sum.get(), sum.get(), bm.get()));
        Words r = a;
        Words_ModAdd(n, r.data(), same ? r.data() : b.data(), m.data());
        ASSERT_TRUE(ossl::SameWords(r, FromBn(sum.get(), m.size()))) << "ModAdd " << Hex(a) << " + " << Hex(b);

        Bn diff = NewBn();
        ossl::Must(BN_sub(diff.get(), ToBn(a).get(), ToBn(b).get()));
        if (BN_is_negative(diff.get()))
            ossl::Must(BN_add(diff.get(), diff.get(), bm.get()));
        r = a;
        Words_ModSubtract(n, r.data(), same ? r.data() : b.data(), m.data());
        ASSERT_TRUE(ossl::SameWords(r, FromBn(diff.get(), m.size()))) << "ModSubtract " << Hex(a) << " - " << Hex(b);
    }
}

// The forms of zero at the edges: (m - 1) + 1 and m + m and m + 0 stay m; 0 - 1 is m - 1.
TEST_P(WordsByModulus, ModularResultsKeepTheSecondZero)
{
    const Words& m = M();
    const auto n = static_cast<int32_t>(m.size());
    const Words zero(m.size(), 0), one = Edge(m, ossl::Rng::kOne), mMinus1 = Edge(m, ossl::Rng::kMinusOne);
    struct Case {
        const char* what;
        const Words& a;
        const Words& b;
        bool add;
        const Words& want;
    };
    const Case cases[] = {
        {"(m-1) + 1", mMinus1, one, true, m}, {"m + m", m, m, true, m},   {"m + 0", m, zero, true, m},
        {"0 - 1", zero, one, false, mMinus1}, {"m - 0", m, zero, false, m}, {"m - m", m, m, false, zero},
    };
    for (const Case& c : cases) {
        Words r = c.a;
        if (c.add)
            Words_ModAdd(n, r.data(), c.b.data(), m.data());
        else
            Words_ModSubtract(n, r.data(), c.b.data(), m.data());
        EXPECT_EQ(Hex(r), Hex(c.want)) << c.what;
    }
}

TEST_P(WordsByModulus, ModInvertMatchesBignum)
{
    const Words& m = M();
    const auto n = static_cast<int32_t>(m.size());
    Bn bm = ToBn(m);
    auto ctx = ossl::NewCtx();
    EAPPWD_SEEDED_RNG(rng);
    const int64_t live = Heap_LiveCount();
    for (int iter = 0; iter < 600; ++iter) {
        Words a = rng.ModOperand(m);
        if (Words_CompareWord(n, a.data(), 0) == 0 || a == m)
            continue;
        Bn want = NewBn();
        ossl::Must(BN_mod_inverse(want.get(), ToBn(a).get(), bm.get(), ctx.get()) != nullptr ? 1 : 0);
        Words out(m.size() + 1, kSentinel);
        ASSERT_EQ(Words_ModInvert(n, out.data(), a.data(), m.data()), 0) << Hex(a);
        ASSERT_EQ(out[m.size()], kSentinel) << Hex(a);
        out.resize(m.size());
        ASSERT_TRUE(ossl::SameWords(out, FromBn(want.get(), m.size()))) << "inverse of " << Hex(a);
    }
    EXPECT_EQ(Heap_LiveCount(), live);
}

// Inverses that have a closed form: 1, m - 1 and (m + 1) / 2 (the inverse of 2).
TEST_P(WordsByModulus, ModInvertKnownInverses)
{
    const Words& m = M();
    const auto n = static_cast<int32_t>(m.size());
    using E = ossl::Rng::Edge;
    const std::pair<E, E> cases[] = {{E::kOne, E::kOne}, {E::kMinusOne, E::kMinusOne}, {E::kTwo, E::kHalfUp}};
    for (auto [a, inv] : cases) {
        const Words value = Edge(m, a);
        Words out(m.size(), kSentinel);
        ASSERT_EQ(Words_ModInvert(n, out.data(), value.data(), m.data()), 0) << Hex(value);
        EXPECT_EQ(Hex(out), Hex(Edge(m, inv))) << "inverse of " << Hex(value);
    }
}

// Zero and every non-zero multiple of m that fits the word count (m itself is a form of zero
// that the field routines produce) have no inverse: ERR_NOT_INVERTIBLE, out unchanged, nothing
// leaked.
TEST_P(WordsByModulus, ModInvertRefusesMultiplesOfTheModulus)
{
    const Words& m = M();
    const auto n = static_cast<int32_t>(m.size());
    Bn bm = ToBn(m);
    Bn limit = NewBn();
    ossl::Must(BN_lshift(limit.get(), BN_value_one(), 64 * n));
    std::vector<Words> refused = {Words(m.size(), 0)};
    for (uint64_t k = 1; k <= 64; ++k) {
        Bn multiple = NewBn();
        ossl::Must(BN_copy(multiple.get(), bm.get()));
        ossl::Must(BN_mul_word(multiple.get(), k));
        if (BN_cmp(multiple.get(), limit.get()) >= 0)
            break;
        refused.push_back(FromBn(multiple.get(), m.size()));
    }
    const int64_t live = Heap_LiveCount();
    for (const Words& a : refused) {
        Words out(m.size(), kSentinel);
        EXPECT_EQ(Words_ModInvert(n, out.data(), a.data(), m.data()), ERR_NOT_INVERTIBLE) << Hex(a);
        EXPECT_EQ(out, Words(m.size(), kSentinel)) << Hex(a);
    }
    EXPECT_EQ(Heap_LiveCount(), live);
}

// The workspace allocation failing: ERR_NO_MEMORY, out unchanged, nothing leaked; the next call
// succeeds.
TEST_P(WordsByModulus, ModInvertAllocationFailure)
{
    const Words& m = M();
    const auto n = static_cast<int32_t>(m.size());
    const Words a = Edge(m, ossl::Rng::kTwo);
    Words out(m.size(), kSentinel);
    const int64_t live = Heap_LiveCount();
    const uint64_t before = Heap_AllocationCount();
    ASSERT_EQ(Words_ModInvert(n, out.data(), a.data(), m.data()), 0);
    const auto allocations = static_cast<int64_t>(Heap_AllocationCount() - before);
    ASSERT_GE(allocations, 1);
    for (int64_t k = 0; k < allocations; ++k) {
        std::fill(out.begin(), out.end(), kSentinel);
        Heap_FailAfter(k);
        const int32_t status = Words_ModInvert(n, out.data(), a.data(), m.data());
        Heap_FailAfter(-1);
        EXPECT_EQ(status, ERR_NO_MEMORY) << "allocation " << k;
        EXPECT_EQ(out, Words(m.size(), kSentinel)) << "allocation " << k;
        EXPECT_EQ(Heap_LiveCount(), live) << "allocation " << k;
    }
}

// ---- Word-level edge cases with written-out results ----------------------------------------

TEST(WordsEdges, CompareWordAndFromBytesLayout)
{
    const uint64_t equal[3] = {5, 0, 0}, above[3] = {4, 1, 0}, below[3] = {4, 0, 0};
    EXPECT_EQ(Words_CompareWord(3, equal, 5), 0);
    EXPECT_EQ(Words_CompareWord(3, above, 5), 1);
    EXPECT_EQ(Words_CompareWord(3, below, 5), -1);

    const uint8_t three[3] = {0x01, 0x02, 0x03};
    uint64_t out[3] = {kSentinel, kSentinel, kSentinel};
    Words_FromBytes(3, out, three, 3);
    EXPECT_EQ(out[0], 0x010203u);
    EXPECT_EQ(out[1], 0u);
    EXPECT_EQ(out[2], 0u);
    const uint8_t nine[9] = {0x01, 0, 0, 0, 0, 0, 0, 0, 0};
    Words_FromBytes(3, out, nine, 9);
    EXPECT_EQ(out[0], 0u);
    EXPECT_EQ(out[1], 1u);
    EXPECT_EQ(out[2], 0u);
}

TEST(WordsEdges, WORDS_ONEIsOneInNineWords)
{
    EXPECT_EQ(WORDS_ONE[0], 1u);
    for (int i = 1; i < 9; ++i)
        EXPECT_EQ(WORDS_ONE[i], 0u) << i;
}

}  // namespace
