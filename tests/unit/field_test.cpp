// Prime fields: the second form of zero, the byte conversions at their limits, the reductions'
// fixed points and the square roots' known answers, for every field.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

#include "crypto/common.h"
#include "crypto/field.h"
#include "crypto/field_bmi2adx.h"
#include "crypto/words.h"

namespace {

using Element = std::vector<uint64_t>;

constexpr int ALL_FIELDS[] = {FIELD_P192, FIELD_P224, FIELD_P256, FIELD_P384, FIELD_P521};
constexpr int ROOT_FIELDS[] = {FIELD_P192, FIELD_P256, FIELD_P384, FIELD_P521};

size_t Words(const PrimeField& f) { return static_cast<size_t>(f.wordCount); }

Element Prime(const PrimeField& f) { return Element(f.modulus, f.modulus + f.wordCount); }

Element Small(const PrimeField& f, uint64_t w)
{
    Element e(Words(f), 0);
    e[0] = w;
    return e;
}

// p - w for a small w.
Element PrimeMinus(const PrimeField& f, uint64_t w)
{
    Element e = Prime(f);
    EXPECT_EQ(Field_Subtract(&f, e.data(), Small(f, w).data()), 0);
    return e;
}

Element Multiply(const PrimeField& f, const Element& a, const Element& b)
{
    Element r(Words(f));
    std::vector<uint64_t> scratch(2 * Words(f));
    EXPECT_EQ(Field_Multiply(&f, r.data(), a.data(), b.data(), scratch.data()), 0);
    return r;
}

Element Square(const PrimeField& f, const Element& a)
{
    Element r(Words(f));
    std::vector<uint64_t> scratch(2 * Words(f));
    EXPECT_EQ(Field_Square(&f, r.data(), a.data(), scratch.data()), 0);
    return r;
}

Element Root(const PrimeField& f, const Element& a)
{
    Element r(Words(f), 0);
    f.squareRoot(a.data(), r.data(), &f);
    return r;
}

std::vector<uint8_t> Bytes(const PrimeField& f, const Element& a)
{
    std::vector<uint8_t> bytes(static_cast<size_t>(Field_ByteLength(&f)));
    EXPECT_EQ(Field_ToBytes(&f, a.data(), bytes.data(), static_cast<int32_t>(bytes.size())), 0);
    return bytes;
}

// The seed of the randomized cases: EAPPWD_SEED when set (to replay a failure), else fresh.
uint64_t Seed()
{
    const char* text = std::getenv("EAPPWD_SEED");
    const uint64_t seed = text != nullptr ? std::strtoull(text, nullptr, 0) : std::random_device{}();
    std::printf("EAPPWD_SEED=%llu\n", static_cast<unsigned long long>(seed));
    return seed;
}

// A random element below p (the top word masked to the prime's bit length, retried above p).
Element Random(const PrimeField& f, std::mt19937_64& rng)
{
    Element e(Words(f));
    const int32_t topBits = f.bitLength - 64 * (f.wordCount - 1);
    do {
        for (auto& w : e)
            w = rng();
        if (topBits < 64)
            e.back() &= (uint64_t{1} << topBits) - 1;
    } while (Words_Compare(f.wordCount, e.data(), f.modulus) >= 0);
    return e;
}

// The fields whose product and reduction are one routine, which takes the active product path.
struct Fused {
    int id;
    void (*multiply)(uint64_t*, const uint64_t*, const uint64_t*);
    void (*square)(uint64_t*, const uint64_t*);
};
constexpr Fused FUSED[] = {
    {FIELD_P256, Field_MultiplyP256, Field_SquareP256},
    {FIELD_P521, Field_MultiplyP521, Field_SquareP521},
};

}  // namespace

TEST(Field, PrimeIsTheSecondFormOfZero)
{
    for (int id : ALL_FIELDS) {
        const PrimeField& f = PrimeFields[id];
        Element a = PrimeMinus(f, 1);
        ASSERT_EQ(Field_Add(&f, a.data(), Small(f, 1).data()), 0);
        EXPECT_EQ(a, Prime(f)) << "(p - 1) + 1 for field " << id;
        EXPECT_EQ(Field_CompareZero(&f, a.data()), 1) << "p is not the all-zero array";
        EXPECT_EQ(Field_CompareZero(&f, Element(Words(f), 0).data()), 0);
        Element top(Words(f), 0);
        top.back() = 1;
        EXPECT_EQ(Field_CompareZero(&f, top.data()), 1);

        Element zero(Words(f), 0);
        ASSERT_EQ(Field_Subtract(&f, zero.data(), Small(f, 1).data()), 0);
        EXPECT_EQ(zero, PrimeMinus(f, 1)) << "0 - 1 for field " << id;
    }
}

TEST(Field, ReductionFixedPoints)
{
    for (int id : ALL_FIELDS) {
        const PrimeField& f = PrimeFields[id];
        const Element zero(Words(f), 0);
        const Element one = Small(f, 1);
        EXPECT_EQ(Multiply(f, zero, zero), zero) << "0 * 0, field " << id;
        EXPECT_EQ(Multiply(f, Prime(f), one), Prime(f)) << "p * 1, field " << id;
        EXPECT_EQ(Multiply(f, one, one), one) << "1 * 1, field " << id;
        EXPECT_EQ(Multiply(f, PrimeMinus(f, 1), PrimeMinus(f, 1)), one) << "(p - 1)^2, field " << id;
        EXPECT_EQ(Square(f, PrimeMinus(f, 1)), one) << "(p - 1)^2, field " << id;
        EXPECT_EQ(Multiply(f, PrimeMinus(f, 1), Small(f, 2)), PrimeMinus(f, 2)) << "-1 * 2, field " << id;
    }
}

TEST(Field, MultiplyAndSquareAllowTheResultToBeAnOperand)
{
    std::mt19937_64 rng(Seed());
    for (int id : ALL_FIELDS) {
        const PrimeField& f = PrimeFields[id];
        std::vector<uint64_t> scratch(2 * Words(f));
        for (int round = 0; round < 100; ++round) {
            const Element a = Random(f, rng);
            const Element b = Random(f, rng);
            const Element product = Multiply(f, a, b);
            Element inPlace = a;
            ASSERT_EQ(Field_Multiply(&f, inPlace.data(), inPlace.data(), b.data(), scratch.data()), 0);
            EXPECT_EQ(inPlace, product) << "r = a, field " << id;
            inPlace = b;
            ASSERT_EQ(Field_Multiply(&f, inPlace.data(), a.data(), inPlace.data(), scratch.data()), 0);
            EXPECT_EQ(inPlace, product) << "r = b, field " << id;
            inPlace = a;
            ASSERT_EQ(Field_Square(&f, inPlace.data(), inPlace.data(), scratch.data()), 0);
            EXPECT_EQ(inPlace, Multiply(f, a, a)) << "square in place, field " << id;
        }
    }
}

// The routines of the point loop that form the product and reduce it in one go give the words
// of Field_Multiply and Field_Square, 0 and p included, with the result in place of an operand:
// random elements, and the values next to 0 and p whose products are multiples of p.
TEST(Field, FusedMultiplyAndSquareMatchTheExportedRoutines)
{
    std::mt19937_64 rng(Seed());
    for (const Fused& routine : FUSED) {
        const PrimeField& f = PrimeFields[routine.id];
        std::vector<Element> values = {Element(Words(f), 0), Prime(f), Small(f, 1), Small(f, 2),
                                       PrimeMinus(f, 1), PrimeMinus(f, 2)};
        for (int round = 0; round < 200; ++round)
            values.push_back(Random(f, rng));
        for (const Element& a : values) {
            for (size_t j = 0; j < 8; ++j) {
                const Element& b = values[j == 7 ? values.size() - 1 - static_cast<size_t>(rng() % 100) : j];
                Element r(Words(f), 0);
                routine.multiply(r.data(), a.data(), b.data());
                EXPECT_EQ(r, Multiply(f, a, b)) << "a * b, field " << routine.id;
                Element inPlace = a;
                routine.multiply(inPlace.data(), inPlace.data(), b.data());
                EXPECT_EQ(inPlace, r) << "r = a, field " << routine.id;
            }
            Element r(Words(f), 0);
            routine.square(r.data(), a.data());
            EXPECT_EQ(r, Square(f, a)) << "a^2, field " << routine.id;
            Element inPlace = a;
            routine.square(inPlace.data(), inPlace.data());
            EXPECT_EQ(inPlace, r) << "square in place, field " << routine.id;
        }
    }
}

TEST(Field, InverseTimesValueIsOne)
{
    std::mt19937_64 rng(Seed());
    for (int id : ALL_FIELDS) {
        const PrimeField& f = PrimeFields[id];
        for (int round = 0; round < 50; ++round) {
            const Element a = Random(f, rng);
            if (Field_CompareZero(&f, a.data()) == 0)
                continue;
            Element inverse(Words(f));
            ASSERT_EQ(Words_ModInvert(f.wordCount, inverse.data(), a.data(), f.modulus), 0);
            EXPECT_EQ(Multiply(f, a, inverse), Small(f, 1)) << "field " << id;
        }
    }
}

TEST(Field, FromBytesLimits)
{
    for (int id : ALL_FIELDS) {
        const PrimeField& f = PrimeFields[id];
        const std::vector<uint8_t> p = Bytes(f, Prime(f));
        Element out(Words(f), 0);
        EXPECT_EQ(Field_FromBytes(&f, out.data(), p.data(), static_cast<int32_t>(p.size())), 0);
        EXPECT_EQ(out, Prime(f)) << "p is accepted, field " << id;

        Element pPlusOne = Prime(f);
        Words_Add(f.wordCount, pPlusOne.data(), Small(f, 1).data());
        const std::vector<uint8_t> above = Bytes(f, pPlusOne);
        EXPECT_EQ(Field_FromBytes(&f, out.data(), above.data(), static_cast<int32_t>(above.size())), ERR_VALUE_TOO_LARGE)
            << "p + 1, field " << id;

        const std::vector<uint8_t> zeros(p.size(), 0);
        const Element sentinel(Words(f), 0x5a5a);
        out = sentinel;
        EXPECT_EQ(Field_FromBytes(&f, out.data(), zeros.data(), static_cast<int32_t>(zeros.size())), ERR_VALUE_TOO_LARGE);
        EXPECT_EQ(Field_FromBytes(&f, out.data(), zeros.data(), 0), ERR_VALUE_TOO_LARGE);
        EXPECT_EQ(out, sentinel) << "an all-zero string leaves out untouched, field " << id;
    }
}

TEST(Field, FromBytesCountsOnlySignificantBytes)
{
    const PrimeField& p256 = PrimeFields[FIELD_P256];
    std::vector<uint8_t> bytes(33, 0);
    for (size_t i = 1; i < bytes.size(); ++i)
        bytes[i] = static_cast<uint8_t>(i);
    Element padded(4), plain(4);
    EXPECT_EQ(Field_FromBytes(&p256, padded.data(), bytes.data(), 33), 0);
    EXPECT_EQ(Field_FromBytes(&p256, plain.data(), bytes.data() + 1, 32), 0);
    EXPECT_EQ(padded, plain);
    bytes[0] = 1;
    const Element sentinel(4, 0x5a5a);
    Element out = sentinel;
    EXPECT_EQ(Field_FromBytes(&p256, out.data(), bytes.data(), 33), ERR_VALUE_TOO_LARGE);
    EXPECT_EQ(out, sentinel) << "a too long string leaves out untouched";

    // The length limit is 8 * wordCount significant bytes: for P-521, 67 to 72 bytes pass the
    // length test (and the value is then above p), 73 do not.
    const PrimeField& p521 = PrimeFields[FIELD_P521];
    for (int32_t len : {67, 72}) {
        const std::vector<uint8_t> big(static_cast<size_t>(len), 0x01);
        out = Element(9, 0x5a5a);
        EXPECT_EQ(Field_FromBytes(&p521, out.data(), big.data(), len), ERR_VALUE_TOO_LARGE) << len;
        EXPECT_EQ(out.back(), len == 72 ? 0x0101010101010101u : 0x010101u) << "out holds the rejected value";
    }
    const std::vector<uint8_t> tooLong(73, 0x01);
    out = Element(9, 0x5a5a);
    EXPECT_EQ(Field_FromBytes(&p521, out.data(), tooLong.data(), 73), ERR_VALUE_TOO_LARGE);
    EXPECT_EQ(out, Element(9, 0x5a5a));
}

TEST(Field, FromBytesReducedSubtractsTheModulus)
{
    const PrimeField& p256 = PrimeFields[FIELD_P256];
    const Element m = Prime(p256);
    Element out(4);
    // m + 5 becomes 5; m stays m.
    Element mPlusFive = m;
    Words_Add(4, mPlusFive.data(), Small(p256, 5).data());
    std::vector<uint8_t> bytes = Bytes(p256, mPlusFive);
    EXPECT_EQ(Field_FromBytesReduced(&p256, out.data(), bytes.data(), 32, m.data()), 0);
    EXPECT_EQ(out, Small(p256, 5));
    bytes = Bytes(p256, m);
    EXPECT_EQ(Field_FromBytesReduced(&p256, out.data(), bytes.data(), 32, m.data()), 0);
    EXPECT_EQ(out, m);

    // 66 bytes of ff for P-521 against m = 2^521 - 1: 2^528 - 1 = 128 m + 127, so the loop
    // subtracts 128 times.
    const PrimeField& p521 = PrimeFields[FIELD_P521];
    const std::vector<uint8_t> ones(66, 0xff);
    Element wide(9);
    EXPECT_EQ(Field_FromBytesReduced(&p521, wide.data(), ones.data(), 66, p521.modulus), 0);
    EXPECT_EQ(wide, Small(p521, 127));
    const std::vector<uint8_t> tooLong(73, 0xff);
    EXPECT_EQ(Field_FromBytesReduced(&p521, wide.data(), tooLong.data(), 73, p521.modulus), ERR_VALUE_TOO_LARGE);
    EXPECT_EQ(wide, Small(p521, 127)) << "a too long string leaves out untouched";
}

TEST(Field, ToBytesRightAlignsAndChecksTheLength)
{
    const PrimeField& p521 = PrimeFields[FIELD_P521];
    const Element one = Small(p521, 1);
    for (int32_t len : {66, 70}) {
        std::vector<uint8_t> out(static_cast<size_t>(len), 0xee);
        EXPECT_EQ(Field_ToBytes(&p521, one.data(), out.data(), len), 0);
        std::vector<uint8_t> expected(static_cast<size_t>(len), 0);
        expected.back() = 1;
        EXPECT_EQ(out, expected) << len;
    }
    std::vector<uint8_t> shortBuffer(65, 0xee);
    EXPECT_EQ(Field_ToBytes(&p521, one.data(), shortBuffer.data(), 65), ERR_BUFFER_TOO_SMALL);
    EXPECT_EQ(shortBuffer, std::vector<uint8_t>(65, 0xee));
    EXPECT_EQ(Field_ToBytes(&p521, one.data(), shortBuffer.data(), -1), ERR_BUFFER_TOO_SMALL);

    // The top word contributes only the bytes of the field's length: P-224's high half of its
    // fourth word and P-521's bits above 527 are not written.
    const PrimeField& p224 = PrimeFields[FIELD_P224];
    const Element p = Prime(p224);
    const std::vector<uint8_t> bytes = Bytes(p224, p);
    ASSERT_EQ(bytes.size(), 28u);
    EXPECT_EQ(bytes[0], 0xff);
    EXPECT_EQ(bytes[15], 0xff);
    EXPECT_EQ(bytes[16], 0x00);
    EXPECT_EQ(bytes[27], 0x01);
}

TEST(Field, BytesRoundTrip)
{
    std::mt19937_64 rng(Seed());
    for (int id : ALL_FIELDS) {
        const PrimeField& f = PrimeFields[id];
        std::vector<Element> values = {Small(f, 1), PrimeMinus(f, 1), Prime(f)};
        for (int i = 0; i < 20; ++i)
            values.push_back(Random(f, rng));
        for (const Element& v : values) {
            if (Field_CompareZero(&f, v.data()) == 0)
                continue;
            const std::vector<uint8_t> bytes = Bytes(f, v);
            Element back(Words(f));
            EXPECT_EQ(Field_FromBytes(&f, back.data(), bytes.data(), static_cast<int32_t>(bytes.size())), 0);
            EXPECT_EQ(back, v) << "field " << id;
        }
        const std::vector<uint8_t> zero = Bytes(f, Element(Words(f), 0));
        EXPECT_EQ(zero, std::vector<uint8_t>(zero.size(), 0));
    }
}

TEST(Field, MissingPointers)
{
    const PrimeField& f = PrimeFields[FIELD_P256];
    uint64_t a[4] = {1, 0, 0, 0};
    uint64_t b[4] = {2, 0, 0, 0};
    uint64_t scratch[8];
    uint8_t bytes[32] = {1};
    const int32_t statuses[] = {
        Field_Add(nullptr, a, b), Field_Add(&f, nullptr, b), Field_Add(&f, a, nullptr),
        Field_Subtract(nullptr, a, b), Field_Subtract(&f, nullptr, b), Field_Subtract(&f, a, nullptr),
        Field_Multiply(nullptr, a, a, b, scratch), Field_Multiply(&f, nullptr, a, b, scratch),
        Field_Multiply(&f, a, nullptr, b, scratch), Field_Multiply(&f, a, a, nullptr, scratch),
        Field_Multiply(&f, a, a, b, nullptr),
        Field_Square(nullptr, a, b, scratch), Field_Square(&f, nullptr, b, scratch),
        Field_Square(&f, a, nullptr, scratch), Field_Square(&f, a, b, nullptr),
        Field_Copy(nullptr, a, b), Field_Copy(&f, nullptr, b), Field_Copy(&f, a, nullptr),
        Field_FromBytes(nullptr, a, bytes, 32), Field_FromBytes(&f, nullptr, bytes, 32),
        Field_FromBytes(&f, a, nullptr, 32),
        Field_FromBytesReduced(nullptr, a, bytes, 32, b), Field_FromBytesReduced(&f, nullptr, bytes, 32, b),
        Field_FromBytesReduced(&f, a, nullptr, 32, b),
        Field_ToBytes(nullptr, a, bytes, 32), Field_ToBytes(&f, nullptr, bytes, 32), Field_ToBytes(&f, a, nullptr, 32),
    };
    for (size_t i = 0; i < std::size(statuses); ++i)
        EXPECT_EQ(statuses[i], ERR_NULL_POINTER) << "case " << i;
    EXPECT_EQ(a[0], 1u);
    EXPECT_EQ(b[0], 2u);
}

TEST(SquareRoot, KnownRoots)
{
    for (int id : ROOT_FIELDS) {
        const PrimeField& f = PrimeFields[id];
        // For P-256 and P-521 the root of 9 that the power gives is p - 3: 3 is a non-square
        // there, -3 a square (the power always yields the root that is itself a square).
        const bool minusThree = id == FIELD_P256 || id == FIELD_P521;
        struct Case {
            uint64_t a;
            Element root;
        };
        const Case cases[] = {
            {0, Small(f, 0)},
            {1, Small(f, 1)},
            {4, Small(f, 2)},
            {9, minusThree ? PrimeMinus(f, 3) : Small(f, 3)},
        };
        for (const Case& c : cases)
            EXPECT_EQ(Root(f, Small(f, c.a)), c.root) << "root of " << c.a << ", field " << id;
    }
}

TEST(SquareRoot, NonSquareGivesTheRootOfTheNegation)
{
    std::mt19937_64 rng(Seed());
    for (int id : ROOT_FIELDS) {
        const PrimeField& f = PrimeFields[id];
        // -1 is a non-square for p = 3 (mod 4): the result squares to 1.
        EXPECT_EQ(Square(f, Root(f, PrimeMinus(f, 1))), Small(f, 1)) << "field " << id;
        for (int round = 0; round < 10; ++round) {
            const Element a = Random(f, rng);
            const Element r = Root(f, a);
            const Element squared = Square(f, r);
            Element negated = Element(Words(f), 0);
            ASSERT_EQ(Field_Subtract(&f, negated.data(), a.data()), 0);
            EXPECT_TRUE(squared == a || squared == negated) << "field " << id;
            // In place gives the same.
            Element inPlace = a;
            f.squareRoot(inPlace.data(), inPlace.data(), &f);
            EXPECT_EQ(inPlace, r) << "field " << id;
        }
    }
}

TEST(SquareRoot, WritesNothingWhenItCannotRun)
{
    const Element sentinel(4, 0x5a5a);
    Element out = sentinel;
    const PrimeField& p224 = PrimeFields[FIELD_P224];
    p224.squareRoot(Small(p224, 4).data(), out.data(), &p224);
    EXPECT_EQ(out, sentinel) << "P-224 has no root";

    const PrimeField& p256 = PrimeFields[FIELD_P256];
    p256.squareRoot(nullptr, out.data(), &p256);
    p256.squareRoot(Small(p256, 4).data(), out.data(), nullptr);
    EXPECT_EQ(out, sentinel);
    // A descriptor of another word count is refused rather than read past its arrays.
    p256.squareRoot(Small(p256, 4).data(), out.data(), &PrimeFields[FIELD_P192]);
    EXPECT_EQ(out, sentinel);
}

// A root must not depend on the heap: one that wrote nothing when memory ran short would look
// like a non-square to the point recovery, and the password element's hunt would go on to
// another candidate than the server's.
TEST(SquareRoot, NeedsNoAllocation)
{
    for (int id : {FIELD_P192, FIELD_P256, FIELD_P384, FIELD_P521}) {
        const PrimeField& f = PrimeFields[id];
        Element out(static_cast<size_t>(f.wordCount), 0x5a5a);
        const uint64_t before = Heap_AllocationCount();
        Heap_FailAfter(0);
        f.squareRoot(Small(f, 4).data(), out.data(), &f);
        Heap_FailAfter(-1);
        EXPECT_EQ(out, Small(f, 2)) << "field " << id;
        EXPECT_EQ(Heap_AllocationCount(), before) << "field " << id;
    }
}

// The two product paths of the 4- and 9-word fields give the same words: the integer products
// (on any words, all ones included, where every column carries the most) and the fused field
// routines (on elements, 0 and p and their neighbours included). The whole suite also runs once
// per path (see main/product_paths_main.cpp); this case compares the two paths directly, which
// the cross build, without OpenSSL, has no other way to do.
TEST(ProductPaths, Bmi2AdxGivesTheWordsOfThePortableCode)
{
    if (!Words_ProcessorHasBmi2Adx())
        GTEST_SKIP() << "this processor has no BMI2/ADX: only the portable path runs";
    const Words_ProductPath selected = Words_ActiveProductPath();
    std::mt19937_64 rng(Seed());
    for (const Fused& routine : FUSED) {
        const PrimeField& f = PrimeFields[routine.id];
        const uint32_t n = static_cast<uint32_t>(f.wordCount);
        std::vector<Element> elements = {Element(Words(f), 0), Prime(f), Small(f, 1), Small(f, 2),
                                         PrimeMinus(f, 1), PrimeMinus(f, 2)};
        for (int round = 0; round < 300; ++round)
            elements.push_back(Random(f, rng));
        std::vector<Element> words = {Element(Words(f), ~uint64_t{0})};
        for (int round = 0; round < 100; ++round) {
            Element w(Words(f));
            for (auto& x : w)
                x = (rng() & 3) == 0 ? ~uint64_t{0} : rng();
            words.push_back(w);
        }
        // Everything the two paths compute, under the path active when it is called.
        const auto results = [&] {
            std::vector<Element> out;
            for (size_t i = 0; i < elements.size(); ++i) {
                const Element& a = elements[i];
                const Element& b = elements[(i * 7 + 3) % elements.size()];
                Element r(Words(f));
                routine.multiply(r.data(), a.data(), b.data());
                out.push_back(r);
                routine.square(r.data(), a.data());
                out.push_back(r);
            }
            for (size_t i = 0; i < words.size(); ++i) {
                Element wide(2 * Words(f));
                Words_Multiply(n, wide.data(), words[i].data(), words[(i + 1) % words.size()].data(), 2 * n);
                out.push_back(wide);
                Words_Square(n, wide.data(), words[i].data(), 2 * n);
                out.push_back(wide);
            }
            return out;
        };
        ASSERT_TRUE(Words_SelectProductPath(Words_ProductPath::Portable));
        ASSERT_EQ(Words_ActiveProductPath(), Words_ProductPath::Portable);
        const std::vector<Element> portable = results();
        ASSERT_TRUE(Words_SelectProductPath(Words_ProductPath::Bmi2Adx));
        ASSERT_EQ(Words_ActiveProductPath(), Words_ProductPath::Bmi2Adx);
        const std::vector<Element> bmi2adx = results();
        ASSERT_EQ(portable.size(), bmi2adx.size());
        for (size_t i = 0; i < portable.size(); ++i)
            EXPECT_EQ(bmi2adx[i], portable[i]) << "result " << i << ", field " << routine.id;
    }
    Words_SelectProductPath(selected);
}

// The additions and subtractions of the BMI2/ADX bit loop give the words of Words_ModAdd and
// Words_ModSubtract: on 0, p and their neighbours (sums equal to p stay p, 2p gives p, 0 - p
// gives 0 and p - 0 gives p), on random elements, on elements whose low words are all ones or
// zero (where the correction carries or borrows through them), and in place (a + a, a - a).
TEST(ProductPaths, Bmi2AdditionsGiveTheWordsOfTheModularRoutines)
{
    if (!Words_ProcessorHasBmi2Adx())
        GTEST_SKIP() << "this processor has no BMI2/ADX";
    struct Routines {
        int id;
        void (*add)(uint64_t*, const uint64_t*);
        void (*subtract)(uint64_t*, const uint64_t*);
    };
    const Routines routines[] = {
        {FIELD_P256, [](uint64_t* a, const uint64_t* b) { Field_AddP256Bmi2(a, b); },
         [](uint64_t* a, const uint64_t* b) { Field_SubtractP256Bmi2(a, b); }},
        {FIELD_P521, [](uint64_t* a, const uint64_t* b) { Field_AddP521Bmi2(a, b); },
         [](uint64_t* a, const uint64_t* b) { Field_SubtractP521Bmi2(a, b); }},
    };
    std::mt19937_64 rng(Seed());
    for (const Routines& routine : routines) {
        const PrimeField& f = PrimeFields[routine.id];
        const int32_t n = f.wordCount;
        std::vector<Element> values = {Element(Words(f), 0), Prime(f), Small(f, 1), Small(f, 2),
                                       PrimeMinus(f, 1), PrimeMinus(f, 2)};
        for (int round = 0; round < 200; ++round) {
            Element e = Random(f, rng);
            if (round % 4 == 1) {
                for (size_t i = 0; i + 1 < e.size(); ++i)
                    e[i] = ~uint64_t{0};
            } else if (round % 4 == 2) {
                for (size_t i = 0; i + 1 < e.size(); ++i)
                    e[i] = 0;
            }
            values.push_back(e);
        }
        for (const Element& a : values) {
            for (size_t j = 0; j < 12; ++j) {
                const Element& b = j < 6 ? values[j] : values[rng() % values.size()];
                Element want = a;
                Words_ModAdd(n, want.data(), b.data(), f.modulus);
                Element got = a;
                routine.add(got.data(), b.data());
                EXPECT_EQ(got, want) << "a + b, field " << routine.id;
                want = a;
                Words_ModSubtract(n, want.data(), b.data(), f.modulus);
                got = a;
                routine.subtract(got.data(), b.data());
                EXPECT_EQ(got, want) << "a - b, field " << routine.id;
            }
            Element want = a;
            Words_ModAdd(n, want.data(), want.data(), f.modulus);
            Element got = a;
            routine.add(got.data(), got.data());
            EXPECT_EQ(got, want) << "a + a in place, field " << routine.id;
            want = a;
            Words_ModSubtract(n, want.data(), want.data(), f.modulus);
            got = a;
            routine.subtract(got.data(), got.data());
            EXPECT_EQ(got, want) << "a - a in place, field " << routine.id;
        }
    }
}
