// The five prime fields against OpenSSL's BIGNUM arithmetic: the descriptors, every fast
// reduction (through the field operations and called directly on double-length values), the
// element operations, the byte conversions and the square roots.
#include "tests/unit/ossl_util.h"

#include "crypto/common.h"
#include "crypto/field.h"
#include "crypto/words.h"

#include <algorithm>
#include <functional>

namespace {

using ossl::Bn;
using ossl::FromBn;
using ossl::Hex;
using ossl::NewBn;
using ossl::ToBn;
using ossl::Words;

constexpr uint64_t kSentinel = 0x5A5A5A5AA5A5A5A5ULL;

Words Edge(const Words& m, ossl::Rng::Edge which) { return ossl::Rng::Extreme(m, which); }
constexpr uint8_t kByteSentinel = 0xA5;

const FieldReduceFn kReduce[FIELD_COUNT] = {Reduce_P192, Reduce_P224, Reduce_P256, Reduce_P384, Reduce_P521};
const FieldSquareRootFn kSquareRoot[FIELD_COUNT] = {SquareRoot_P192, SquareRoot_P224, SquareRoot_P256,
                                                    SquareRoot_P384, SquareRoot_P521};
const int32_t kBitLength[FIELD_COUNT] = {192, 224, 256, 384, 521};

class FieldTest : public ::testing::TestWithParam<int> {
protected:
    const PrimeField* F() const { return &PrimeFields[GetParam()]; }
    const ossl::ReferenceCurve& R() const { return ossl::Reference(GetParam()); }
    size_t N() const { return R().n; }
    int32_t SN() const { return static_cast<int32_t>(R().n); }
    int32_t ByteLength() const { return (kBitLength[GetParam()] + 7) / 8; }

    // wide (2n words) through the field's own reduction routine, called directly: the result
    // stands for want (wide mod p) in [0, p], wide is only read and nothing is written past the
    // n words of out.
    ::testing::AssertionResult ReducesTo(const Words& wide, const Words& want) const
    {
        Words in = wide;
        Words out(N() + 1, kSentinel);
        kReduce[GetParam()](in.data(), out.data(), F());
        if (in != wide)
            return ::testing::AssertionFailure() << "the input " << Hex(wide) << " was written";
        if (out[N()] != kSentinel)
            return ::testing::AssertionFailure() << "written past the element reducing " << Hex(wide);
        out.resize(N());
        auto same = ossl::FieldValueIs(out, want, R().pw);
        if (!same)
            same << " reducing wide = " << Hex(wide);
        return same;
    }
    ::testing::AssertionResult ReducesCorrectly(const Words& wide, BN_CTX* ctx) const
    {
        return ReducesTo(wide, FromBn(ossl::Mod(ToBn(wide).get(), R().p.get(), ctx).get(), N()));
    }

    // a * b: OpenSSL's product through the reduction directly, and the same operands through
    // Field_Multiply (and Field_Square where a equals b).
    ::testing::AssertionResult ProductIsRight(const Words& a, const Words& b, BN_CTX* ctx) const
    {
        Bn prod = NewBn();
        if (a == b)
            ossl::Must(BN_sqr(prod.get(), ToBn(a).get(), ctx));
        else
            ossl::Must(BN_mul(prod.get(), ToBn(a).get(), ToBn(b).get(), ctx));
        const Words want = FromBn(ossl::Mod(prod.get(), R().p.get(), ctx).get(), N());
        auto direct = ReducesTo(FromBn(prod.get(), 2 * N()), want);
        if (!direct)
            return direct << " (the product of " << Hex(a) << " and " << Hex(b) << ")";
        Words r(N(), kSentinel), scratch(2 * N());
        if (Field_Multiply(F(), r.data(), a.data(), b.data(), scratch.data()) != 0 || !ossl::SameFieldValue(r, want, R().pw))
            return ::testing::AssertionFailure() << "Field_Multiply of " << Hex(a) << " and " << Hex(b) << " gave "
                                                 << Hex(r) << ", want " << Hex(want);
        if (a == b) {
            r.assign(N(), kSentinel);
            if (Field_Square(F(), r.data(), a.data(), scratch.data()) != 0 || !ossl::SameFieldValue(r, want, R().pw))
                return ::testing::AssertionFailure() << "Field_Square of " << Hex(a) << " gave " << Hex(r) << ", want "
                                                     << Hex(want);
        }
        return ::testing::AssertionSuccess();
    }
};

INSTANTIATE_TEST_SUITE_P(Fields, FieldTest, ::testing::Range(0, static_cast<int>(FIELD_COUNT)), ossl::ReferenceName);

TEST_P(FieldTest, DescriptorMatchesThePublishedPrime)
{
    const PrimeField* f = F();
    EXPECT_EQ(f->wordCount, SN());
    EXPECT_EQ(f->bitLength, kBitLength[GetParam()]);
    EXPECT_EQ(f->bitLength, BN_num_bits(R().p.get()));
    EXPECT_EQ(Field_ByteLength(f), ByteLength());
    ASSERT_NE(f->modulus, nullptr);
    EXPECT_EQ(Hex(f->modulus, N()), Hex(R().pw));
    EXPECT_EQ(f->reduce, kReduce[GetParam()]);
    EXPECT_EQ(f->squareRoot, kSquareRoot[GetParam()]);
}

TEST_P(FieldTest, RandomProductsMatchBnMod)
{
    EAPPWD_SEEDED_RNG(rng);
    auto ctx = ossl::NewCtx();
    for (int iter = 0; iter < 1500; ++iter) {
        const Words a = rng.ModOperand(R().pw);
        ASSERT_TRUE(ProductIsRight(a, a, ctx.get()));
        ASSERT_TRUE(ProductIsRight(a, rng.ModOperand(R().pw), ctx.get()));
    }
}

// Elements made of 32-bit halves that are each all zeros or all ones make the terms of the
// 32-bit reductions (P-224, P-256, P-384) large or zero together: for P-256 some of their
// products take the running value below zero by more than p, so that p is added back twice,
// and for P-224 some need p subtracted twice after an addition. Every pair of such elements
// (not above p) for the fields of up to four words, a large sample for the others, and every
// square of them.
TEST_P(FieldTest, ProductsOfAllOnesAndAllZerosHalves)
{
    EAPPWD_SEEDED_RNG(rng);
    auto ctx = ossl::NewCtx();
    const int bits = kBitLength[GetParam()];
    const int halves = (bits + 31) / 32;
    std::vector<Words> elements;
    if (halves <= 12) {
        for (uint64_t pattern = 0; pattern < (1ULL << halves); ++pattern) {
            Words w = ossl::HalvesElement(pattern, N(), bits);
            if (!ossl::Rng::Greater(w, R().pw))
                elements.push_back(w);
        }
    } else {
        while (elements.size() < 4096) {
            Words w = ossl::HalvesElement(rng.Next(), N(), bits);
            if (!ossl::Rng::Greater(w, R().pw))
                elements.push_back(w);
        }
    }
    ASSERT_GT(elements.size(), 50u);
    if (N() <= 4) {
        for (const Words& a : elements)
            for (const Words& b : elements)
                ASSERT_TRUE(ProductIsRight(a, b, ctx.get()));
    } else {
        for (const Words& a : elements)
            ASSERT_TRUE(ProductIsRight(a, a, ctx.get()));
        for (int iter = 0; iter < 8000; ++iter)
            ASSERT_TRUE(ProductIsRight(elements[rng.Below(elements.size())], elements[rng.Below(elements.size())], ctx.get()));
    }
}

// The reductions take any double-length value below 2^(2 bitLength), not only products: wide
// values made of all-ones and all-zeros halves (every one for P-192 and P-224, a sample for
// the others) and uniform ones.
TEST_P(FieldTest, ReduceAnyValueBelowTwiceTheBitLength)
{
    EAPPWD_SEEDED_RNG(rng);
    auto ctx = ossl::NewCtx();
    const int wideBits = 2 * kBitLength[GetParam()];
    const int halves = (wideBits + 31) / 32;
    auto check = [&](const Words& wide) { return ReducesCorrectly(wide, ctx.get()); };
    if (halves <= 14) {
        for (uint64_t pattern = 0; pattern < (1ULL << halves); ++pattern)
            ASSERT_TRUE(check(ossl::HalvesElement(pattern, 2 * N(), wideBits)));
    } else {
        for (int iter = 0; iter < 6000; ++iter)
            ASSERT_TRUE(check(ossl::HalvesElement(rng.Next(), 2 * N(), wideBits)));
    }
    for (int iter = 0; iter < 3000; ++iter) {
        Words wide = rng.Chance(2) ? rng.Uniform(2 * N()) : rng.Patterned(2 * N());
        for (size_t i = 0; i < wide.size(); ++i) {
            const int low = static_cast<int>(64 * i);
            if (low >= wideBits)
                wide[i] = 0;
            else if (wideBits - low < 64)
                wide[i] &= (1ULL << (wideBits - low)) - 1;
        }
        ASSERT_TRUE(check(wide));
    }
}

// The terms of the reductions built from 32-bit halves (FIPS 186-3, D.2.2 to D.2.4) other than
// T, each written most significant half first as the standard prints it (-1 is a zero half);
// a term that the sum doubles is listed twice. They are all made of the upper halves of the
// input, T of the lower ones.
struct HalvesLayout {
    int field;
    int32_t halves;  // of T: 7, 8 or 12
    std::vector<std::vector<int32_t>> added, subtracted;
};
const HalvesLayout kLayouts[] = {
    {FIELD_P224, 7,
     {{10, 9, 8, 7, -1, -1, -1}, {-1, 13, 12, 11, -1, -1, -1}},
     {{13, 12, 11, 10, 9, 8, 7}, {-1, -1, -1, -1, 13, 12, 11}}},
    {FIELD_P256, 8,
     {{15, 14, 13, 12, 11, -1, -1, -1}, {15, 14, 13, 12, 11, -1, -1, -1}, {-1, 15, 14, 13, 12, -1, -1, -1},
      {-1, 15, 14, 13, 12, -1, -1, -1}, {15, 14, -1, -1, -1, 10, 9, 8}, {8, 13, 15, 14, 13, 11, 10, 9}},
     {{10, 8, -1, -1, -1, 13, 12, 11}, {11, 9, -1, -1, 15, 14, 13, 12}, {12, -1, 10, 9, 8, 15, 14, 13},
      {13, -1, 11, 10, 9, -1, 15, 14}}},
    {FIELD_P384, 12,
     {{-1, -1, -1, -1, -1, 23, 22, 21, -1, -1, -1, -1},
      {-1, -1, -1, -1, -1, 23, 22, 21, -1, -1, -1, -1},
      {23, 22, 21, 20, 19, 18, 17, 16, 15, 14, 13, 12},
      {20, 19, 18, 17, 16, 15, 14, 13, 12, 23, 22, 21},
      {19, 18, 17, 16, 15, 14, 13, 12, 20, -1, 23, -1},
      {-1, -1, -1, -1, 23, 22, 21, 20, -1, -1, -1, -1},
      {-1, -1, -1, -1, -1, -1, 23, 22, 21, -1, -1, 20}},
     {{22, 21, 20, 19, 18, 17, 16, 15, 14, 13, 12, 23},
      {-1, -1, -1, -1, -1, -1, -1, 23, 22, 21, 20, -1},
      {-1, -1, -1, -1, -1, -1, -1, 23, 23, -1, -1, -1}}},
};

Bn TermValue(const std::vector<int32_t>& layout, const std::vector<uint32_t>& c)
{
    Bn v = NewBn();
    for (int32_t h : layout) {
        ossl::Must(BN_lshift(v.get(), v.get(), 32));
        if (h >= 0)
            ossl::Must(BN_add_word(v.get(), c[static_cast<size_t>(h)]));
    }
    return v;
}

// Inputs whose first subtracted term exceeds the running value by more than p, so that p is
// added back more than once. The upper halves are mostly all ones, which makes the subtracted
// terms large; the lower halves (T) are then chosen so that T and the added terms sum to a
// small s modulo p, which is the running value the first subtraction meets. Products of
// elements made of such halves reach this for P-256 only; these inputs reach it for P-224 and
// P-384 as well.
TEST(FieldReductionTerms, SubtractionsNeedingSeveralCorrections)
{
    EAPPWD_SEEDED_RNG(rng);
    auto ctx = ossl::NewCtx();
    for (const HalvesLayout& layout : kLayouts) {
        const auto& ref = ossl::Reference(layout.field);
        const PrimeField* f = &PrimeFields[layout.field];
        SCOPED_TRACE(ref.name);
        int reached = 0;
        for (int iter = 0; iter < 500; ++iter) {
            std::vector<uint32_t> c(static_cast<size_t>(2 * layout.halves), 0);
            for (int32_t h = layout.halves; h < 2 * layout.halves; ++h)
                c[static_cast<size_t>(h)] = rng.Chance(8) ? static_cast<uint32_t>(rng.Next()) : 0xFFFFFFFFu;
            Bn added = NewBn();
            for (const auto& term : layout.added)
                ossl::Must(BN_add(added.get(), added.get(), TermValue(term, c).get()));
            Bn small = ossl::WordBn(iter % 4 == 0 ? static_cast<uint64_t>(iter % 3) : rng.Next() >> rng.Below(64));
            Bn low = NewBn();
            ossl::Must(BN_mod_sub(low.get(), small.get(), added.get(), ref.p.get(), ctx.get()));
            // The lower halves are those of low, least significant first.
            std::vector<uint8_t> lowBytes(static_cast<size_t>(4 * layout.halves));
            ossl::Must(BN_bn2lebinpad(low.get(), lowBytes.data(), static_cast<int>(lowBytes.size())) > 0 ? 1 : 0);
            for (int32_t h = 0; h < layout.halves; ++h)
                for (int32_t k = 0; k < 4; ++k)
                    c[static_cast<size_t>(h)] |= static_cast<uint32_t>(lowBytes[static_cast<size_t>(4 * h + k)]) << (8 * k);
            Words wide(2 * ref.n, 0);
            for (size_t h = 0; h < c.size(); ++h)
                wide[h / 2] |= static_cast<uint64_t>(c[h]) << (32 * (h % 2));

            Bn limit = NewBn();
            ossl::Must(BN_add(limit.get(), ref.p.get(), small.get()));
            if (BN_cmp(TermValue(layout.subtracted[0], c).get(), limit.get()) > 0)
                ++reached;
            Words out(ref.n + 1, kSentinel);
            Words in = wide;
            f->reduce(in.data(), out.data(), f);
            ASSERT_EQ(in, wide);
            ASSERT_EQ(out[ref.n], kSentinel);
            out.resize(ref.n);
            const Words want = FromBn(ossl::Mod(ToBn(wide).get(), ref.p.get(), ctx.get()).get(), ref.n);
            ASSERT_TRUE(ossl::FieldValueIs(out, want, ref.pw)) << "reducing " << Hex(wide);
        }
        EXPECT_GT(reached, 100) << "inputs whose first subtraction needs several corrections";
    }
}

// 0 -> 0, p * 1 -> p, (p - 1)^2 -> 1, 1 * 1 -> 1, exactly, through the descriptor's entry.
TEST_P(FieldTest, ReductionEdgeProducts)
{
    const Words& p = R().pw;
    const Words zero(N(), 0), one = Edge(p, ossl::Rng::kOne), pMinus1 = Edge(p, ossl::Rng::kMinusOne);
    struct Case {
        const char* what;
        const Words& a;
        const Words& b;
        const Words& want;
    };
    const Case cases[] = {
        {"0 * 0", zero, zero, zero}, {"p * 1", p, one, p}, {"(p-1) * (p-1)", pMinus1, pMinus1, one}, {"1 * 1", one, one, one},
    };
    auto ctx = ossl::NewCtx();
    for (const Case& c : cases) {
        Bn prod = NewBn();
        ossl::Must(BN_mul(prod.get(), ToBn(c.a).get(), ToBn(c.b).get(), ctx.get()));
        const Words wide = FromBn(prod.get(), 2 * N());
        Words out(N(), kSentinel);
        F()->reduce(wide.data(), out.data(), F());
        EXPECT_EQ(Hex(out), Hex(c.want)) << c.what;
        Words r(N()), scratch(2 * N());
        ASSERT_EQ(Field_Multiply(F(), r.data(), c.a.data(), c.b.data(), scratch.data()), 0);
        EXPECT_EQ(Hex(r), Hex(c.want)) << "Field_Multiply " << c.what;
    }
}

// r may be either operand (or both); the product is complete before r is written.
TEST_P(FieldTest, MultiplyAndSquareInPlace)
{
    EAPPWD_SEEDED_RNG(rng);
    Words scratch(2 * N());
    for (int iter = 0; iter < 200; ++iter) {
        const Words a = rng.ModOperand(R().pw), b = rng.ModOperand(R().pw);
        const auto where = [&] { return std::string("a = " + Hex(a) + ", b = " + Hex(b)); };
        Words want(N()), wantSq(N());
        ASSERT_EQ(Field_Multiply(F(), want.data(), a.data(), b.data(), scratch.data()), 0) << where();
        ASSERT_EQ(Field_Square(F(), wantSq.data(), a.data(), scratch.data()), 0) << where();
        Words r = a;
        ASSERT_EQ(Field_Multiply(F(), r.data(), r.data(), b.data(), scratch.data()), 0) << where();
        EXPECT_EQ(r, want) << "r = a" << where();
        r = b;
        ASSERT_EQ(Field_Multiply(F(), r.data(), a.data(), r.data(), scratch.data()), 0) << where();
        EXPECT_EQ(r, want) << "r = b" << where();
        r = a;
        ASSERT_EQ(Field_Square(F(), r.data(), r.data(), scratch.data()), 0) << where();
        EXPECT_EQ(r, wantSq) << "square, r = a" << where();
        r = a;
        ASSERT_EQ(Field_Multiply(F(), r.data(), r.data(), r.data(), scratch.data()), 0) << where();
        EXPECT_EQ(r, wantSq) << "r = a = b" << where();
    }
}

TEST_P(FieldTest, AddAndSubtractMatchBignum)
{
    EAPPWD_SEEDED_RNG(rng);
    const Words& p = R().pw;
    Bn bp = ToBn(p);
    for (int iter = 0; iter < 2000; ++iter) {
        const Words a = rng.ModOperand(p), b = rng.ModOperand(p);
        const auto where = [&] { return std::string("a = " + Hex(a) + ", b = " + Hex(b)); };
        Bn sum = NewBn(), diff = NewBn();
        ossl::Must(BN_add(sum.get(), ToBn(a).get(), ToBn(b).get()));
        if (BN_cmp(sum.get(), bp.get()) > 0)
            ossl::Must(BN_sub(sum.get(), sum.get(), bp.get()));
        ossl::Must(BN_sub(diff.get(), ToBn(a).get(), ToBn(b).get()));
        if (BN_is_negative(diff.get()))
            ossl::Must(BN_add(diff.get(), diff.get(), bp.get()));
        Words r = a;
        ASSERT_EQ(Field_Add(F(), r.data(), b.data()), 0) << where();
        ASSERT_TRUE(ossl::SameWords(r, FromBn(sum.get(), N()))) << where();
        r = a;
        ASSERT_EQ(Field_Subtract(F(), r.data(), b.data()), 0) << where();
        ASSERT_TRUE(ossl::SameWords(r, FromBn(diff.get(), N()))) << where();
    }
    // (p - 1) + 1 is p, which is not zero to Field_CompareZero; 0 - 1 is p - 1.
    Words r = Edge(p, ossl::Rng::kMinusOne);
    const Words one = Edge(p, ossl::Rng::kOne);
    ASSERT_EQ(Field_Add(F(), r.data(), one.data()), 0);
    EXPECT_EQ(Hex(r), Hex(p));
    EXPECT_EQ(Field_CompareZero(F(), r.data()), 1);
    r = Words(N(), 0);
    ASSERT_EQ(Field_Subtract(F(), r.data(), one.data()), 0);
    EXPECT_EQ(Hex(r), Hex(Edge(p, ossl::Rng::kMinusOne)));
}

// Every operation that checks its pointers refuses each missing one and changes nothing.
TEST_P(FieldTest, MissingPointersAreRefused)
{
    const Words a0(N(), 3), b(N(), 2);
    Words a = a0, scratch(2 * N(), kSentinel);
    const PrimeField* f = F();
    uint8_t bytes[80] = {1};
    const std::pair<const char*, std::function<int32_t()>> calls[] = {
        {"Add f", [&] { return Field_Add(nullptr, a.data(), b.data()); }},
        {"Add a", [&] { return Field_Add(f, nullptr, b.data()); }},
        {"Add b", [&] { return Field_Add(f, a.data(), nullptr); }},
        {"Subtract f", [&] { return Field_Subtract(nullptr, a.data(), b.data()); }},
        {"Subtract a", [&] { return Field_Subtract(f, nullptr, b.data()); }},
        {"Subtract b", [&] { return Field_Subtract(f, a.data(), nullptr); }},
        {"Multiply f", [&] { return Field_Multiply(nullptr, a.data(), b.data(), b.data(), scratch.data()); }},
        {"Multiply r", [&] { return Field_Multiply(f, nullptr, b.data(), b.data(), scratch.data()); }},
        {"Multiply a", [&] { return Field_Multiply(f, a.data(), nullptr, b.data(), scratch.data()); }},
        {"Multiply b", [&] { return Field_Multiply(f, a.data(), b.data(), nullptr, scratch.data()); }},
        {"Multiply scratch", [&] { return Field_Multiply(f, a.data(), b.data(), b.data(), nullptr); }},
        {"Square f", [&] { return Field_Square(nullptr, a.data(), b.data(), scratch.data()); }},
        {"Square r", [&] { return Field_Square(f, nullptr, b.data(), scratch.data()); }},
        {"Square a", [&] { return Field_Square(f, a.data(), nullptr, scratch.data()); }},
        {"Square scratch", [&] { return Field_Square(f, a.data(), b.data(), nullptr); }},
        {"Copy f", [&] { return Field_Copy(nullptr, a.data(), b.data()); }},
        {"Copy dst", [&] { return Field_Copy(f, nullptr, b.data()); }},
        {"Copy src", [&] { return Field_Copy(f, a.data(), nullptr); }},
        {"FromBytes f", [&] { return Field_FromBytes(nullptr, a.data(), bytes, 1); }},
        {"FromBytes out", [&] { return Field_FromBytes(f, nullptr, bytes, 1); }},
        {"FromBytes bytes", [&] { return Field_FromBytes(f, a.data(), nullptr, 1); }},
        {"FromBytesReduced f", [&] { return Field_FromBytesReduced(nullptr, a.data(), bytes, 1, R().orderw.data()); }},
        {"FromBytesReduced out", [&] { return Field_FromBytesReduced(f, nullptr, bytes, 1, R().orderw.data()); }},
        {"FromBytesReduced bytes", [&] { return Field_FromBytesReduced(f, a.data(), nullptr, 1, R().orderw.data()); }},
        {"ToBytes f", [&] { return Field_ToBytes(nullptr, b.data(), bytes, 80); }},
        {"ToBytes a", [&] { return Field_ToBytes(f, nullptr, bytes, 80); }},
        {"ToBytes out", [&] { return Field_ToBytes(f, b.data(), nullptr, 80); }},
    };
    for (const auto& [what, call] : calls) {
        EXPECT_EQ(call(), ERR_NULL_POINTER) << what;
        EXPECT_EQ(a, a0) << what;
        EXPECT_EQ(bytes[0], 1) << what;
        EXPECT_EQ(bytes[1], 0) << what;
    }
}

TEST_P(FieldTest, CompareCompareZeroAndCopy)
{
    EAPPWD_SEEDED_RNG(rng);
    const Words& p = R().pw;
    for (int iter = 0; iter < 2000; ++iter) {
        const Words a = rng.ModOperand(p);
        Words b = a;
        if (!rng.Chance(4))
            b[rng.Below(N())] ^= 1ULL << rng.Below(64);
        const auto where = [&] { return std::string("a = " + Hex(a) + ", b = " + Hex(b)); };
        ASSERT_EQ(Field_Compare(F(), a.data(), b.data()), ossl::Sign(BN_cmp(ToBn(a).get(), ToBn(b).get()))) << where();
        ASSERT_EQ(Field_CompareZero(F(), b.data()), BN_is_zero(ToBn(b).get()) ? 0 : 1) << where();
        Words c(N(), kSentinel);
        ASSERT_EQ(Field_Copy(F(), c.data(), a.data()), 0) << where();
        ASSERT_EQ(c, a) << where();
        ASSERT_EQ(Field_Copy(F(), c.data(), c.data()), 0) << where();
        ASSERT_EQ(c, a) << where();
    }
    EXPECT_EQ(Field_CompareZero(F(), p.data()), 1);
    EXPECT_EQ(Field_CompareZero(F(), Words(N(), 0).data()), 0);
    Words top(N(), 0);
    top[N() - 1] = 1;
    EXPECT_EQ(Field_CompareZero(F(), top.data()), 1);
}

// ---- Byte conversions ------------------------------------------------------------------------

// Random strings with random leading zero bytes, of every length up to two bytes past the word
// capacity, and encodings of p - 1, p, p + 1 and p + 2: accepted exactly when 1 to 8n
// significant bytes remain and the value is not above p; out is untouched when the length is
// refused.
TEST_P(FieldTest, FromBytesMatchesBignum)
{
    EAPPWD_SEEDED_RNG(rng);
    auto ctx = ossl::NewCtx();
    const size_t capacity = 8 * N();
    for (int iter = 0; iter < 3000; ++iter) {
        std::vector<uint8_t> bytes;
        if (rng.Chance(4)) {
            Bn v = ToBn(R().pw);
            const int64_t delta = static_cast<int64_t>(rng.Below(4)) - 1;
            if (delta < 0)
                ossl::Must(BN_sub_word(v.get(), 1));
            else
                ossl::Must(BN_add_word(v.get(), static_cast<BN_ULONG>(delta)));
            bytes.resize(static_cast<size_t>(ByteLength()) + rng.Below(3));
            ossl::Must(BN_bn2binpad(v.get(), bytes.data(), static_cast<int>(bytes.size())) > 0 ? 1 : 0);
        } else {
            bytes.resize(rng.Below(capacity + 3));
            for (auto& byte : bytes)
                byte = static_cast<uint8_t>(rng.Next());
            const size_t zeros = std::min(bytes.size(), static_cast<size_t>(rng.Below(10)));
            std::fill(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(zeros), 0);
        }
        size_t significant = bytes.size();
        while (significant > 0 && bytes[bytes.size() - significant] == 0)
            --significant;
        Bn v(ossl::Must(BN_bin2bn(bytes.data(), static_cast<int>(bytes.size()), nullptr)));
        const auto where = [&] { return std::string("bytes = " + Hex(v.get()) + " in " + std::to_string(bytes.size()) + " bytes"); };
        const auto len = static_cast<int32_t>(bytes.size());
        bytes.push_back(0x01);  // past the string: an empty string still has a valid pointer
        Words out(N() + 1, kSentinel);
        const int32_t status = Field_FromBytes(F(), out.data(), bytes.data(), len);
        ASSERT_EQ(out[N()], kSentinel) << where();
        if (significant == 0 || significant > capacity) {
            ASSERT_EQ(status, ERR_VALUE_TOO_LARGE) << where();
            ASSERT_EQ(out, Words(N() + 1, kSentinel)) << where();
        } else if (BN_cmp(v.get(), R().p.get()) > 0) {
            ASSERT_EQ(status, ERR_VALUE_TOO_LARGE) << where();
        } else {
            ASSERT_EQ(status, 0) << where();
            out.resize(N());
            ASSERT_TRUE(ossl::SameWords(out, FromBn(v.get(), N()))) << where();
        }
    }
}

// The byte-length edge cases: leading zero bytes do not count, the limit is 8n significant
// bytes (not the byte length of p), p itself is accepted and p + 1 is not.
TEST_P(FieldTest, FromBytesLengthEdges)
{
    const size_t len = static_cast<size_t>(ByteLength());
    const size_t capacity = 8 * N();
    std::vector<uint8_t> pBytes(len);
    ossl::Must(BN_bn2binpad(R().p.get(), pBytes.data(), static_cast<int>(len)) > 0 ? 1 : 0);
    Words out(N(), kSentinel);
    ASSERT_EQ(Field_FromBytes(F(), out.data(), pBytes.data(), static_cast<int32_t>(len)), 0);
    EXPECT_EQ(Hex(out), Hex(R().pw));
    std::vector<uint8_t> pPlus1 = pBytes;
    for (size_t i = len; i-- > 0;)
        if (++pPlus1[i] != 0)
            break;
    EXPECT_EQ(Field_FromBytes(F(), out.data(), pPlus1.data(), static_cast<int32_t>(len)), ERR_VALUE_TOO_LARGE);

    // One leading zero byte in front of p - 1 converts like p - 1.
    std::vector<uint8_t> padded(len + 1, 0);
    std::copy(pBytes.begin(), pBytes.end(), padded.begin() + 1);
    padded[len] = static_cast<uint8_t>(padded[len] - 1);
    out.assign(N(), kSentinel);
    ASSERT_EQ(Field_FromBytes(F(), out.data(), padded.data(), static_cast<int32_t>(len + 1)), 0);
    EXPECT_EQ(Hex(out), Hex(Edge(R().pw, ossl::Rng::kMinusOne)));

    // 8n + 1 significant bytes: refused on length, out untouched.
    std::vector<uint8_t> tooLong(capacity + 1, 0);
    tooLong[0] = 1;
    out.assign(N(), kSentinel);
    EXPECT_EQ(Field_FromBytes(F(), out.data(), tooLong.data(), static_cast<int32_t>(tooLong.size())), ERR_VALUE_TOO_LARGE);
    EXPECT_EQ(out, Words(N(), kSentinel));
    // Between the byte length and 8n significant bytes: passes the length test, above p.
    for (size_t sig = len + 1; sig <= capacity; ++sig) {
        std::vector<uint8_t> wide(sig, 0);
        wide[0] = 1;
        EXPECT_EQ(Field_FromBytes(F(), out.data(), wide.data(), static_cast<int32_t>(sig)), ERR_VALUE_TOO_LARGE) << sig;
    }
    // No significant byte at all: refused, out untouched.
    const std::vector<uint8_t> zeros(len, 0);
    for (int32_t n : {static_cast<int32_t>(len), 1, 0, -1}) {
        out.assign(N(), kSentinel);
        EXPECT_EQ(Field_FromBytes(F(), out.data(), zeros.data(), n), ERR_VALUE_TOO_LARGE) << n;
        EXPECT_EQ(out, Words(N(), kSentinel)) << n;
    }
}

// The value reduced by the group order or by p: repeated subtraction leaves every value in
// (0, m], so m stays m and 2m becomes m. Strings of up to the field's byte length.
TEST_P(FieldTest, FromBytesReducedMatchesBignum)
{
    EAPPWD_SEEDED_RNG(rng);
    auto ctx = ossl::NewCtx();
    const size_t len = static_cast<size_t>(ByteLength());
    for (const Words* m : {&R().orderw, &R().pw}) {
        Bn bm = ToBn(*m);
        std::vector<Bn> specials;
        for (uint64_t k = 1; k <= 2; ++k)
            for (int64_t d = -1; d <= 1; ++d) {
                Bn v = NewBn();
                ossl::Must(BN_copy(v.get(), bm.get()));
                ossl::Must(BN_mul_word(v.get(), k));
                if (d < 0)
                    ossl::Must(BN_sub_word(v.get(), 1));
                else
                    ossl::Must(BN_add_word(v.get(), static_cast<BN_ULONG>(d)));
                specials.push_back(std::move(v));
            }
        for (int iter = 0; iter < 2000; ++iter) {
            std::vector<uint8_t> bytes(len + rng.Below(3));
            if (iter < static_cast<int>(specials.size())) {
                if (BN_num_bytes(specials[static_cast<size_t>(iter)].get()) > static_cast<int>(len))
                    continue;
                ossl::Must(BN_bn2binpad(specials[static_cast<size_t>(iter)].get(), bytes.data(),
                                        static_cast<int>(bytes.size())) > 0 ? 1 : 0);
            } else {
                for (size_t i = bytes.size() - len; i < bytes.size(); ++i)
                    bytes[i] = rng.Chance(8) ? 0xFF : static_cast<uint8_t>(rng.Next());
                const size_t zeros = rng.Chance(8) ? rng.Below(bytes.size() + 1) : 0;
                std::fill(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(zeros), 0);
            }
            Bn v(ossl::Must(BN_bin2bn(bytes.data(), static_cast<int>(bytes.size()), nullptr)));
            const auto where = [&] { return std::string("value = " + Hex(v.get()) + ", m = " + Hex(*m)); };
            Words out(N() + 1, kSentinel);
            const int32_t status = Field_FromBytesReduced(F(), out.data(), bytes.data(),
                                                          static_cast<int32_t>(bytes.size()), m->data());
            ASSERT_EQ(out[N()], kSentinel) << where();
            if (BN_is_zero(v.get())) {
                ASSERT_EQ(status, ERR_VALUE_TOO_LARGE) << where();
                ASSERT_EQ(out, Words(N() + 1, kSentinel)) << where();
                continue;
            }
            Bn want = NewBn();
            ossl::Must(BN_sub_word(ossl::Must(BN_copy(want.get(), v.get())), 1));
            ossl::Must(BN_nnmod(want.get(), want.get(), bm.get(), ctx.get()));
            ossl::Must(BN_add_word(want.get(), 1));
            ASSERT_EQ(status, 0) << where();
            out.resize(N());
            ASSERT_TRUE(ossl::SameWords(out, FromBn(want.get(), N()))) << where();
        }
    }
    // Too many significant bytes: refused, out untouched.
    std::vector<uint8_t> tooLong(8 * N() + 1, 0x11);
    Words out(N(), kSentinel);
    EXPECT_EQ(Field_FromBytesReduced(F(), out.data(), tooLong.data(), static_cast<int32_t>(tooLong.size()), R().orderw.data()),
              ERR_VALUE_TOO_LARGE);
    EXPECT_EQ(out, Words(N(), kSentinel));
}

// Right-aligned big-endian output of exactly len bytes, nothing written past them; a buffer
// shorter than the byte length is refused and left alone.
TEST_P(FieldTest, ToBytesMatchesBignum)
{
    EAPPWD_SEEDED_RNG(rng);
    const auto need = ByteLength();
    for (int iter = 0; iter < 2000; ++iter) {
        const Words a = rng.ModOperand(R().pw);
        const auto len = need + static_cast<int32_t>(rng.Below(10));
        const auto where = [&] { return std::string("a = " + Hex(a) + ", len = " + std::to_string(len)); };
        std::vector<uint8_t> want(static_cast<size_t>(len));
        ossl::Must(BN_bn2binpad(ToBn(a).get(), want.data(), len) == len ? 1 : 0);
        std::vector<uint8_t> out(static_cast<size_t>(len) + 4, kByteSentinel);
        ASSERT_EQ(Field_ToBytes(F(), a.data(), out.data(), len), 0) << where();
        for (size_t i = 0; i < out.size(); ++i)
            ASSERT_EQ(out[i], i < want.size() ? want[i] : kByteSentinel) << "byte " << i << where();
        // Back again: every value from 1 to p returns as itself.
        if (Field_CompareZero(F(), a.data()) != 0) {
            Words back(N(), kSentinel);
            ASSERT_EQ(Field_FromBytes(F(), back.data(), out.data(), len), 0) << where();
            ASSERT_EQ(back, a) << where();
        }
    }
    // Zero is all zero bytes, which Field_FromBytes refuses.
    const Words zero(N(), 0);
    std::vector<uint8_t> out(static_cast<size_t>(need), kByteSentinel);
    ASSERT_EQ(Field_ToBytes(F(), zero.data(), out.data(), need), 0);
    EXPECT_EQ(out, std::vector<uint8_t>(static_cast<size_t>(need), 0));
    Words back(N(), kSentinel);
    EXPECT_EQ(Field_FromBytes(F(), back.data(), out.data(), need), ERR_VALUE_TOO_LARGE);

    for (int32_t len : {need - 1, 1, 0, -1}) {
        std::vector<uint8_t> buf(static_cast<size_t>(need), kByteSentinel);
        EXPECT_EQ(Field_ToBytes(F(), R().pw.data(), buf.data(), len), ERR_BUFFER_TOO_SMALL) << len;
        EXPECT_EQ(buf, std::vector<uint8_t>(static_cast<size_t>(need), kByteSentinel)) << len;
    }
}

// ---- Square roots ----------------------------------------------------------------------------

class SquareRootTest : public FieldTest {
protected:
    // a^((p + 1) / 4) mod p, the value the routine computes for squares and non-squares alike.
    Bn Expected(const Words& a, BN_CTX* ctx) const
    {
        Bn e = NewBn(), r = NewBn();
        ossl::Must(BN_add_word(ossl::Must(BN_copy(e.get(), R().p.get())), 1));
        ossl::Must(BN_rshift(e.get(), e.get(), 2));
        ossl::Must(BN_mod_exp(r.get(), ToBn(a).get(), e.get(), R().p.get(), ctx));
        return r;
    }
    Words Root(const Words& a) const
    {
        Words out(N() + 1, kSentinel);
        F()->squareRoot(a.data(), out.data(), F());
        EXPECT_EQ(out[N()], kSentinel) << "written past the element";
        out.resize(N());
        return out;
    }
    Bn SquareMod(const Words& v, BN_CTX* ctx) const
    {
        Bn s = NewBn();
        ossl::Must(BN_mod_sqr(s.get(), ToBn(v).get(), R().p.get(), ctx));
        return s;
    }
};

// The four fields whose prime is 3 mod 4.
INSTANTIATE_TEST_SUITE_P(Fields, SquareRootTest,
                         ::testing::Values(static_cast<int>(FIELD_P192), static_cast<int>(FIELD_P256),
                                           static_cast<int>(FIELD_P384), static_cast<int>(FIELD_P521)),
                         ossl::ReferenceName);

TEST_P(SquareRootTest, SquaresGiveARootAndNonSquaresTheRootOfMinusA)
{
    EAPPWD_SEEDED_RNG(rng);
    auto ctx = ossl::NewCtx();
    int squares = 0, nonSquares = 0;
    const int64_t live = Heap_LiveCount();
    while (squares < 40 || nonSquares < 40) {
        Words a;
        if (squares < 40) {
            a = FromBn(SquareMod(rng.UpTo(R().pw), ctx.get()).get(), N());
        } else {
            a = rng.UpTo(R().pw);
        }
        Bn ba = ToBn(a);
        const int symbol = BN_kronecker(ba.get(), R().p.get(), ctx.get());
        ASSERT_NE(symbol, -2);
        if (symbol == -1 && nonSquares >= 40)
            continue;
        (symbol == -1 ? nonSquares : squares)++;
        SCOPED_TRACE("a = " + Hex(a));
        const Words out = Root(a);
        ASSERT_TRUE(ossl::FieldValueIs(out, FromBn(Expected(a, ctx.get()).get(), N()), R().pw));
        Bn want = ossl::Mod(ba.get(), R().p.get(), ctx.get());
        if (symbol == -1) {
            ossl::Must(BN_mod_sub(want.get(), R().p.get(), want.get(), R().p.get(), ctx.get()));
        } else {
            // OpenSSL's root, or its negation.
            Bn s(ossl::Must(BN_mod_sqrt(nullptr, ba.get(), R().p.get(), ctx.get())));
            Bn o = ossl::Mod(ToBn(out).get(), R().p.get(), ctx.get());
            Bn neg = NewBn();
            ossl::Must(BN_mod_sub(neg.get(), R().p.get(), s.get(), R().p.get(), ctx.get()));
            ASSERT_TRUE(BN_cmp(o.get(), s.get()) == 0 || BN_cmp(o.get(), neg.get()) == 0)
                << Hex(out) << " is neither " << Hex(s.get()) << " nor its negation";
        }
        Bn sq = SquareMod(out, ctx.get());
        ASSERT_EQ(BN_cmp(sq.get(), want.get()), 0) << "out^2 = " << Hex(sq.get()) << ", want " << Hex(want.get());
    }
    EXPECT_EQ(Heap_LiveCount(), live);
}

// 0, 1, 4, 9 and p have written-out roots; p - 1 is a non-square whose "root" squares to 1.
TEST_P(SquareRootTest, SmallValues)
{
    const Words& p = R().pw;
    auto small = [&](uint64_t v) {
        Words w(N(), 0);
        w[0] = v;
        return w;
    };
    Words pMinus3 = p;
    pMinus3[0] -= 3;
    const bool threeIsRoot = GetParam() == FIELD_P192 || GetParam() == FIELD_P384;
    EXPECT_EQ(Hex(Root(small(0))), Hex(small(0)));
    EXPECT_EQ(Hex(Root(small(1))), Hex(small(1)));
    EXPECT_EQ(Hex(Root(small(4))), Hex(small(2)));
    EXPECT_EQ(Hex(Root(small(9))), Hex(threeIsRoot ? small(3) : pMinus3));
    // p, the second form of zero, has the root zero in either form.
    EXPECT_TRUE(ossl::FieldValueIs(Root(p), small(0), p));
    auto ctx = ossl::NewCtx();
    const Words out = Root(Edge(p, ossl::Rng::kMinusOne));
    Bn one = ossl::WordBn(1);
    EXPECT_EQ(BN_cmp(SquareMod(out, ctx.get()).get(), one.get()), 0) << Hex(out);
}

TEST_P(SquareRootTest, InPlace)
{
    EAPPWD_SEEDED_RNG(rng);
    for (int iter = 0; iter < 20; ++iter) {
        const Words a = rng.UpTo(R().pw);
        const Words want = Root(a);
        Words inPlace = a;
        F()->squareRoot(inPlace.data(), inPlace.data(), F());
        EXPECT_EQ(inPlace, want) << Hex(a);
    }
}

// Missing pointers or a failed allocation: out is not written and nothing leaks.
TEST_P(SquareRootTest, FailuresLeaveOutAlone)
{
    const Words a(N(), 4);
    Words out(N(), kSentinel);
    F()->squareRoot(a.data(), out.data(), nullptr);
    EXPECT_EQ(out, Words(N(), kSentinel));
    F()->squareRoot(nullptr, out.data(), F());
    EXPECT_EQ(out, Words(N(), kSentinel));
    F()->squareRoot(a.data(), nullptr, F());

    const int64_t live = Heap_LiveCount();
    const uint64_t before = Heap_AllocationCount();
    F()->squareRoot(a.data(), out.data(), F());
    const auto allocations = static_cast<int64_t>(Heap_AllocationCount() - before);
    ASSERT_NE(out, Words(N(), kSentinel));
    for (int64_t k = 0; k < allocations; ++k) {
        out.assign(N(), kSentinel);
        Heap_FailAfter(k);
        F()->squareRoot(a.data(), out.data(), F());
        Heap_FailAfter(-1);
        EXPECT_EQ(out, Words(N(), kSentinel)) << "allocation " << k;
        EXPECT_EQ(Heap_LiveCount(), live) << "allocation " << k;
    }
}

}  // namespace
