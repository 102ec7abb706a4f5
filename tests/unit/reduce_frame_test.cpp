// The fast reductions against the step-by-step frame: the same output words for every input,
// including which of 0 and p a multiple of p comes out as.
//
// The frame here is written plainly from its description, independently of crypto/field.h:
// the running value r starts as T, and each further term is added (then p subtracted as long as
// the addition carried or r > p) or subtracted (then, if that borrowed, p added until an addition
// carries), in the order of the standard's sum, a doubled term twice in a row. P-521 is T + S
// with the same rule for the addition.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "crypto/field.h"
#include "crypto/words.h"

namespace {

using Words = std::vector<uint64_t>;

constexpr int32_t Z = -1;  // a zero half in a layout

// One field's sum: its terms as 32-bit halves listed most significant first (c(2i) the low and
// c(2i + 1) the high half of input word i), T first, each with +1, +2 (doubled) or -1.
struct Term {
    std::vector<int32_t> halves;
    int32_t weight;
};
struct Sum {
    int field;
    std::vector<Term> terms;
};

// P-192's 64-bit words c0 to c5 are written here as their halves: word c(i) is the halves
// 2i + 1 and 2i.
const Sum kSums[] = {
    {FIELD_P192,
     {{{5, 4, 3, 2, 1, 0}, 1}, {{Z, Z, 7, 6, 7, 6}, 1}, {{9, 8, 9, 8, Z, Z}, 1}, {{11, 10, 11, 10, 11, 10}, 1}}},
    {FIELD_P224,
     {{{6, 5, 4, 3, 2, 1, 0}, 1},
      {{10, 9, 8, 7, Z, Z, Z}, 1},
      {{Z, 13, 12, 11, Z, Z, Z}, 1},
      {{13, 12, 11, 10, 9, 8, 7}, -1},
      {{Z, Z, Z, Z, 13, 12, 11}, -1}}},
    {FIELD_P256,
     {{{7, 6, 5, 4, 3, 2, 1, 0}, 1},
      {{15, 14, 13, 12, 11, Z, Z, Z}, 2},
      {{Z, 15, 14, 13, 12, Z, Z, Z}, 2},
      {{15, 14, Z, Z, Z, 10, 9, 8}, 1},
      {{8, 13, 15, 14, 13, 11, 10, 9}, 1},
      {{10, 8, Z, Z, Z, 13, 12, 11}, -1},
      {{11, 9, Z, Z, 15, 14, 13, 12}, -1},
      {{12, Z, 10, 9, 8, 15, 14, 13}, -1},
      {{13, Z, 11, 10, 9, Z, 15, 14}, -1}}},
    {FIELD_P384,
     {{{11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0}, 1},
      {{Z, Z, Z, Z, Z, 23, 22, 21, Z, Z, Z, Z}, 2},
      {{23, 22, 21, 20, 19, 18, 17, 16, 15, 14, 13, 12}, 1},
      {{20, 19, 18, 17, 16, 15, 14, 13, 12, 23, 22, 21}, 1},
      {{19, 18, 17, 16, 15, 14, 13, 12, 20, Z, 23, Z}, 1},
      {{Z, Z, Z, Z, 23, 22, 21, 20, Z, Z, Z, Z}, 1},
      {{Z, Z, Z, Z, Z, Z, 23, 22, 21, Z, Z, 20}, 1},
      {{22, 21, 20, 19, 18, 17, 16, 15, 14, 13, 12, 23}, -1},
      {{Z, Z, Z, Z, Z, Z, Z, 23, 22, 21, 20, Z}, -1},
      {{Z, Z, Z, Z, Z, Z, Z, 23, 23, Z, Z, Z}, -1}}},
};

uint64_t Half(const Words& wide, int32_t c)
{
    const uint64_t word = wide[static_cast<size_t>(c / 2)];
    return c % 2 != 0 ? word >> 32 : word & 0xffffffffu;
}

// The term's value in n words (the halves' positions from the least significant up).
Words TermValue(const Words& wide, const std::vector<int32_t>& halves, size_t n)
{
    Words t(n, 0);
    for (size_t position = 0; position < halves.size(); ++position) {
        const int32_t c = halves[halves.size() - 1 - position];
        if (c != Z)
            t[position / 2] |= Half(wide, c) << (32 * (position % 2));
    }
    return t;
}

// a <- a + b over n words; returns the carry.
uint64_t Add(Words& a, const Words& b)
{
    uint64_t carry = 0;
    for (size_t i = 0; i < a.size(); ++i) {
        const uint64_t s = a[i] + carry;
        const uint64_t c1 = s < carry ? 1 : 0;
        a[i] = s + b[i];
        carry = c1 + (a[i] < s ? 1 : 0);
    }
    return carry;
}

// a <- a - b over n words; returns the borrow.
uint64_t Subtract(Words& a, const Words& b)
{
    uint64_t borrow = 0;
    for (size_t i = 0; i < a.size(); ++i) {
        const uint64_t d = a[i] - borrow;
        const uint64_t b1 = a[i] < borrow ? 1 : 0;
        const uint64_t b2 = d < b[i] ? 1 : 0;
        a[i] = d - b[i];
        borrow = b1 + b2;
    }
    return borrow;
}

bool Greater(const Words& a, const Words& b)
{
    for (size_t i = a.size(); i-- > 0;) {
        if (a[i] != b[i])
            return a[i] > b[i];
    }
    return false;
}

void AddStep(Words& r, const Words& term, const Words& p)
{
    uint64_t carry = Add(r, term);
    while (carry != 0 || Greater(r, p))
        carry -= Subtract(r, p);
}

void SubtractStep(Words& r, const Words& term, const Words& p)
{
    if (Subtract(r, term) == 0)
        return;
    while (Add(r, p) == 0) {
    }
}

Words ReferenceFrame(int field, const Words& wide)
{
    const PrimeField& f = PrimeFields[field];
    const size_t n = static_cast<size_t>(f.wordCount);
    const Words p(f.modulus, f.modulus + n);
    if (field == FIELD_P521) {
        Words t(wide.begin(), wide.begin() + 9);
        t[8] &= 0x1ff;
        Words s(9);
        for (size_t k = 0; k < 9; ++k)
            s[k] = (wide[8 + k] >> 9) | (wide[9 + k] << 55);
        AddStep(t, s, p);
        return t;
    }
    for (const Sum& sum : kSums) {
        if (sum.field != field)
            continue;
        Words r = TermValue(wide, sum.terms[0].halves, n);
        for (size_t i = 1; i < sum.terms.size(); ++i) {
            const Term& term = sum.terms[i];
            const Words t = TermValue(wide, term.halves, n);
            if (term.weight < 0)
                SubtractStep(r, t, p);
            for (int32_t k = 0; k < term.weight; ++k)
                AddStep(r, t, p);
        }
        return r;
    }
    ADD_FAILURE() << "no sum for field " << field;
    return {};
}

std::string Hex(const Words& w)
{
    std::string s;
    char buf[20];
    for (size_t i = w.size(); i-- > 0;) {
        std::snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(w[i]));
        s += buf;
        s += i != 0 ? " " : "";
    }
    return s;
}

// The seed of the randomized cases: EAPPWD_SEED when set (to replay a failure), else fresh.
uint64_t Seed()
{
    const char* text = std::getenv("EAPPWD_SEED");
    const uint64_t seed = text != nullptr ? std::strtoull(text, nullptr, 0) : std::random_device{}();
    std::printf("EAPPWD_SEED=%llu\n", static_cast<unsigned long long>(seed));
    return seed;
}

class ReduceFrame : public ::testing::TestWithParam<int> {
protected:
    const PrimeField& F() const { return PrimeFields[GetParam()]; }
    size_t N() const { return static_cast<size_t>(F().wordCount); }
    Words P() const { return Words(F().modulus, F().modulus + N()); }

    // A value below 2^bits in `words` words, uniform or made of all-ones and all-zeros halves.
    Words Below(size_t words, int32_t bits, bool halves)
    {
        Words w(words);
        for (auto& x : w) {
            x = rng_();
            if (halves) {
                const uint64_t pick = rng_();
                x = ((pick & 1) != 0 ? 0xffffffffu : 0) | ((pick & 2) != 0 ? 0xffffffff00000000u : 0);
            }
        }
        for (size_t i = 0; i < words; ++i) {
            const int32_t low = static_cast<int32_t>(64 * i);
            if (low >= bits)
                w[i] = 0;
            else if (bits - low < 64)
                w[i] &= (uint64_t{1} << (bits - low)) - 1;
        }
        return w;
    }

    // An element from 0 to p inclusive: p itself, 0, or a value below 2^bitLength retried
    // until it is not above p.
    Words Element(bool halves)
    {
        const uint64_t pick = rng_() % 16;
        if (pick == 0)
            return P();
        if (pick == 1)
            return Words(N(), 0);
        Words e;
        do {
            e = Below(N(), F().bitLength, halves);
        } while (Greater(e, P()));
        return e;
    }

    Words Product(const Words& a, const Words& b) const
    {
        Words wide(2 * N());
        Words_Multiply(static_cast<uint32_t>(N()), wide.data(), a.data(), b.data(), static_cast<uint32_t>(2 * N()));
        return wide;
    }

    // The field's reduction gives the frame's words, and leaves its input alone.
    ::testing::AssertionResult SameAsFrame(const Words& wide)
    {
        const Words want = ReferenceFrame(GetParam(), wide);
        Words out(N() + 1, 0x5a5a5a5a5a5a5a5au);
        const Words in = wide;
        F().reduce(in.data(), out.data(), &F());
        if (in != wide)
            return ::testing::AssertionFailure() << "the input was changed: " << Hex(wide);
        if (out[N()] != 0x5a5a5a5a5a5a5a5au)
            return ::testing::AssertionFailure() << "a word beyond the output was written";
        out.resize(N());
        if (out != want)
            return ::testing::AssertionFailure() << "reducing " << Hex(wide) << "\n  gives " << Hex(out)
                                                 << "\n  frame " << Hex(want);
        // P-521's products on the BMI2/ADX path go through a reduction of their own, for
        // inputs below 2^1042 (all of those here).
        if (GetParam() == FIELD_P521 && Words_UseBmi2Adx()) {
            Words product(N(), 0);
            Reduce_P521ProductBmi2(in.data(), product.data());
            if (product != want)
                return ::testing::AssertionFailure() << "the BMI2 product reduction of " << Hex(wide)
                                                     << "\n  gives " << Hex(product) << "\n  frame " << Hex(want);
        }
        return ::testing::AssertionSuccess();
    }

    std::mt19937_64 rng_{Seed()};
};

std::string FieldName(const ::testing::TestParamInfo<int>& param)
{
    const char* const names[] = {"P192", "P224", "P256", "P384", "P521"};
    return names[param.param];
}

INSTANTIATE_TEST_SUITE_P(Fields, ReduceFrame,
                         ::testing::Values(FIELD_P192, FIELD_P224, FIELD_P256, FIELD_P384, FIELD_P521), FieldName);

TEST_P(ReduceFrame, RandomProducts)
{
    for (int iter = 0; iter < 20000; ++iter) {
        const Words a = Element(false);
        ASSERT_TRUE(SameAsFrame(Product(a, Element(false))));
        ASSERT_TRUE(SameAsFrame(Product(a, a)));
    }
}

// Multiples of p: here the frame alone decides between 0 and p. The product 0 * 0 gives 0 and
// p * 1 gives p; the others (p times small and random values) are checked against the frame
// whichever it gives.
TEST_P(ReduceFrame, ProductsWithZeroAndPrimeFactors)
{
    const Words zero(N(), 0);
    Words one(N(), 0);
    one[0] = 1;
    Words out(N());
    F().reduce(Product(zero, zero).data(), out.data(), &F());
    EXPECT_EQ(out, zero);
    F().reduce(Product(P(), one).data(), out.data(), &F());
    EXPECT_EQ(out, P());
    for (uint64_t small = 0; small < 64; ++small) {
        Words x(N(), 0);
        x[0] = small;
        ASSERT_TRUE(SameAsFrame(Product(P(), x)));
        ASSERT_TRUE(SameAsFrame(Product(x, P())));
    }
    for (int iter = 0; iter < 4000; ++iter) {
        const Words x = Element(iter % 2 == 0);
        ASSERT_TRUE(SameAsFrame(Product(zero, x)));
        ASSERT_TRUE(SameAsFrame(Product(x, zero)));
        ASSERT_TRUE(SameAsFrame(Product(P(), x)));
        ASSERT_TRUE(SameAsFrame(Product(x, P())));
    }
    ASSERT_TRUE(SameAsFrame(Product(P(), P())));
}

// Products of elements made of all-ones and all-zeros halves, and such double-length values:
// the terms are large or zero together, which drives the frame into its repeated corrections.
TEST_P(ReduceFrame, AllOnesAndAllZerosHalves)
{
    for (int iter = 0; iter < 20000; ++iter) {
        const Words a = Element(true);
        ASSERT_TRUE(SameAsFrame(Product(a, Element(true))));
        ASSERT_TRUE(SameAsFrame(Product(a, a)));
        ASSERT_TRUE(SameAsFrame(Below(2 * N(), 2 * F().bitLength, true)));
    }
}

TEST_P(ReduceFrame, AnyValueBelowTwiceTheBitLength)
{
    for (int iter = 0; iter < 40000; ++iter)
        ASSERT_TRUE(SameAsFrame(Below(2 * N(), 2 * F().bitLength, false)));
}

// P-521 inputs wide = S 2^521 + T whose sum T + S reaches 2^521 with its low words all ones:
// T = p and S = 2^(64k) give 2^521 + 2^(64k) - 1, so folding the bit 521 back carries through
// the k low words; S = p gives 2p, which folds to p (a multiple of p, where the frame decides).
class ReduceFrameP521 : public ReduceFrame {};

INSTANTIATE_TEST_SUITE_P(Fields, ReduceFrameP521, ::testing::Values(FIELD_P521), FieldName);

TEST_P(ReduceFrameP521, FoldsThatCarryThroughTheLowWords)
{
    const Words p = P();
    const auto withHigh = [&](const Words& high) {
        Words wide(2 * N(), 0);
        for (size_t i = 0; i < N(); ++i)
            wide[i] = p[i];
        for (size_t k = 0; k < N(); ++k) {
            const size_t bit = 521 + 64 * k;   // word k of S goes to bits 521 + 64k and up
            wide[bit / 64] |= high[k] << (bit % 64);
            if (bit / 64 + 1 < wide.size())
                wide[bit / 64 + 1] |= high[k] >> (64 - bit % 64);
        }
        return wide;
    };
    for (size_t k = 0; k < N(); ++k) {
        Words high(N(), 0);
        high[k] = 1;
        ASSERT_TRUE(SameAsFrame(withHigh(high))) << "S = 2^(64 * " << k << ")";
    }
    ASSERT_TRUE(SameAsFrame(withHigh(p))) << "S = p";
}

}  // namespace

