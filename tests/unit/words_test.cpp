// Multi-word integers: the edge cases of carries, comparisons, products, modular corrections,
// byte conversion and inversion, at the field word counts (which run the unrolled bodies) and
// at other counts (which run the same bodies with a run-time count).
#include <gtest/gtest.h>

#include <vector>

#include "crypto/common.h"
#include "crypto/field.h"
#include "crypto/words.h"

namespace {

constexpr uint64_t ONES = ~uint64_t{0};

std::vector<uint64_t> Modulus(int field)
{
    const PrimeField& f = PrimeFields[field];
    return std::vector<uint64_t>(f.modulus, f.modulus + f.wordCount);
}

std::vector<uint64_t> MinusWord(std::vector<uint64_t> v, uint64_t w)
{
    uint64_t borrow = 0;
    v[0] = Words_SubBorrow(v[0], w, borrow);
    for (size_t i = 1; i < v.size(); ++i)
        v[i] = Words_SubBorrow(v[i], 0, borrow);
    return v;
}

std::vector<uint64_t> Word(size_t n, uint64_t w)
{
    std::vector<uint64_t> v(n, 0);
    v[0] = w;
    return v;
}

}  // namespace

TEST(WordsAdd, DoublingAllOnesCarriesThroughEveryWord)
{
    for (int32_t n : {1, 2, 3, 4, 5, 6, 9}) {
        std::vector<uint64_t> a(static_cast<size_t>(n), ONES);
        EXPECT_EQ(Words_Add(n, a.data(), a.data()), 1u) << "n = " << n;
        EXPECT_EQ(a[0], ONES - 1);
        for (int32_t i = 1; i < n; ++i)
            EXPECT_EQ(a[static_cast<size_t>(i)], ONES) << "n = " << n << ", word " << i;
    }
    uint64_t a[1] = {5};
    const uint64_t b[1] = {7};
    EXPECT_EQ(Words_Add(0, a, b), 0u);
    EXPECT_EQ(Words_Add(-1, a, b), 0u);
    EXPECT_EQ(a[0], 5u);
}

TEST(WordsCompare, OrdersBySingleWordAndByArray)
{
    struct Case {
        uint64_t a[3];
        uint64_t w;
        int32_t expected;
    };
    const Case cases[] = {
        {{5, 0, 0}, 5, 0},
        {{4, 1, 0}, 5, 1},
        {{4, 0, 0}, 5, -1},
        {{6, 0, 0}, 5, 1},
        {{0, 0, 1}, ONES, 1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Words_CompareWord(3, c.a, c.w), c.expected) << c.a[0] << " " << c.a[1] << " vs " << c.w;

    const uint64_t x[3] = {0, 0, 2};
    const uint64_t y[3] = {ONES, ONES, 1};
    EXPECT_EQ(Words_Compare(3, x, y), 1);
    EXPECT_EQ(Words_Compare(3, y, x), -1);
    EXPECT_EQ(Words_Compare(3, x, x), 0);
    EXPECT_EQ(Words_Compare(2, x, y), -1);   // only the low two words take part
    EXPECT_EQ(Words_Compare(0, x, y), 0);
}

TEST(WordsMultiply, LargestOperandsGiveTheKnownSquare)
{
    // (2^64n - 1)^2 = 2^128n - 2^(64n + 1) + 1: word 0 is 1, words 1 to n - 1 are 0, word n is
    // 2^64 - 2 and the words above are all ones. Every column carries the most it can.
    for (uint32_t n : {1u, 2u, 3u, 4u, 5u, 6u, 7u, 9u}) {
        const std::vector<uint64_t> a(n, ONES);
        std::vector<uint64_t> expected(2 * n, ONES);
        expected[0] = 1;
        for (uint32_t i = 1; i < n; ++i)
            expected[i] = 0;
        expected[n] = ONES - 1;
        std::vector<uint64_t> product(2 * n, 0x5555);
        Words_Multiply(n, product.data(), a.data(), a.data(), 2 * n);
        EXPECT_EQ(product, expected) << "multiply, n = " << n;
        std::vector<uint64_t> square(2 * n, 0x5555);
        Words_Square(n, square.data(), a.data(), 2 * n);
        EXPECT_EQ(square, expected) << "square, n = " << n;
    }
}

// An output of no words is left as it was, by the square's passes over out as by the product.
TEST(WordsMultiply, EmptyOutputWritesNothing)
{
    for (uint32_t n : {1u, 3u, 4u, 9u}) {
        const std::vector<uint64_t> a(n, 0xfedcba9876543210u);
        std::vector<uint64_t> out(2 * n, 0x77);
        Words_Multiply(n, out.data(), a.data(), a.data(), 0);
        Words_Square(n, out.data(), a.data(), 0);
        EXPECT_EQ(out, std::vector<uint64_t>(2 * n, 0x77)) << "n = " << n;
    }
}

TEST(WordsMultiply, ShortOutputWritesOnlyTheLowWords)
{
    for (uint32_t n : {3u, 4u, 5u}) {
        std::vector<uint64_t> a(n), b(n);
        for (uint32_t i = 0; i < n; ++i) {
            a[i] = 0x0123456789abcdefu * (i + 1);
            b[i] = 0xfedcba9876543210u ^ (uint64_t{i} << 17);
        }
        std::vector<uint64_t> full(2 * n);
        Words_Multiply(n, full.data(), a.data(), b.data(), 2 * n);
        std::vector<uint64_t> low(2 * n, 0x77);
        Words_Multiply(n, low.data(), a.data(), b.data(), n);
        std::vector<uint64_t> squareLow(2 * n, 0x77);
        Words_Square(n, squareLow.data(), a.data(), n);
        std::vector<uint64_t> squareFull(2 * n);
        Words_Square(n, squareFull.data(), a.data(), 2 * n);
        for (uint32_t i = 0; i < n; ++i) {
            EXPECT_EQ(low[i], full[i]) << "n = " << n << ", word " << i;
            EXPECT_EQ(squareLow[i], squareFull[i]) << "n = " << n << ", word " << i;
        }
        for (uint32_t i = n; i < 2 * n; ++i) {
            EXPECT_EQ(low[i], 0x77u) << "n = " << n << ", word " << i << " was written";
            EXPECT_EQ(squareLow[i], 0x77u) << "n = " << n << ", word " << i << " was written";
        }
    }
}

TEST(WordsModular, ResultsStayBetweenZeroAndTheModulusInclusive)
{
    for (int field : {FIELD_P192, FIELD_P224, FIELD_P256, FIELD_P384, FIELD_P521}) {
        const std::vector<uint64_t> m = Modulus(field);
        const size_t n = m.size();
        const int32_t count = static_cast<int32_t>(n);
        const std::vector<uint64_t> zero(n, 0);
        const std::vector<uint64_t> one = Word(n, 1);
        const std::vector<uint64_t> mMinusOne = MinusWord(m, 1);
        struct Case {
            const char* name;
            bool add;
            std::vector<uint64_t> a, b, expected;
        };
        const Case cases[] = {
            {"(m - 1) + 1 = m", true, mMinusOne, one, m},
            {"m + m = m", true, m, m, m},
            {"m + 0 = m", true, m, zero, m},
            {"(m - 1) + (m - 1) = m - 2", true, mMinusOne, mMinusOne, MinusWord(m, 2)},
            {"0 - 1 = m - 1", false, zero, one, mMinusOne},
            {"m - 0 = m", false, m, zero, m},
            {"0 - m = 0", false, zero, m, zero},
            {"1 - (m - 1) = 2", false, one, mMinusOne, Word(n, 2)},
        };
        for (const Case& c : cases) {
            std::vector<uint64_t> a = c.a;
            if (c.add)
                Words_ModAdd(count, a.data(), c.b.data(), m.data());
            else
                Words_ModSubtract(count, a.data(), c.b.data(), m.data());
            EXPECT_EQ(a, c.expected) << c.name << " for field " << field;
        }
    }
}

TEST(WordsFromBytes, BigEndianIntoLowWordsFirst)
{
    const uint8_t three[] = {0x01, 0x02, 0x03};
    uint64_t out[3] = {ONES, ONES, ONES};
    Words_FromBytes(3, out, three, 3);
    EXPECT_EQ(out[0], 0x010203u);
    EXPECT_EQ(out[1], 0u);
    EXPECT_EQ(out[2], 0u);

    const uint8_t nine[] = {0x01, 0, 0, 0, 0, 0, 0, 0, 0};
    Words_FromBytes(3, out, nine, 9);
    EXPECT_EQ(out[0], 0u);
    EXPECT_EQ(out[1], 1u);
    EXPECT_EQ(out[2], 0u);

    const uint8_t sixteen[] = {0xf0, 0xe1, 0xd2, 0xc3, 0xb4, 0xa5, 0x96, 0x87,
                               0x78, 0x69, 0x5a, 0x4b, 0x3c, 0x2d, 0x1e, 0x0f};
    Words_FromBytes(3, out, sixteen, 16);
    EXPECT_EQ(out[0], 0x78695a4b3c2d1e0fu);
    EXPECT_EQ(out[1], 0xf0e1d2c3b4a59687u);
    EXPECT_EQ(out[2], 0u);

    out[0] = out[1] = out[2] = ONES;
    Words_FromBytes(3, out, three, 0);
    EXPECT_EQ(out[0] | out[1] | out[2], 0u);
}

TEST(WordsModInvert, KnownInversesAndRefusals)
{
    for (int field : {FIELD_P192, FIELD_P224, FIELD_P256, FIELD_P384, FIELD_P521}) {
        const std::vector<uint64_t> m = Modulus(field);
        const size_t n = m.size();
        const int32_t count = static_cast<int32_t>(n);
        // (m + 1) / 2, the inverse of 2.
        std::vector<uint64_t> half = m;
        uint64_t carry = 1;
        for (auto& w : half)
            w = Words_AddCarry(w, 0, carry);
        for (size_t i = 0; i < n; ++i)
            half[i] = (half[i] >> 1) | (i + 1 < n ? half[i + 1] << 63 : 0);
        struct Case {
            const char* name;
            std::vector<uint64_t> a, inverse;
        };
        const Case cases[] = {
            {"1", Word(n, 1), Word(n, 1)},
            {"m - 1", MinusWord(m, 1), MinusWord(m, 1)},
            {"2", Word(n, 2), half},
            {"(m + 1) / 2", half, Word(n, 2)},
        };
        const int64_t live = Heap_LiveCount();
        for (const Case& c : cases) {
            std::vector<uint64_t> out(n, 0);
            EXPECT_EQ(Words_ModInvert(count, out.data(), c.a.data(), m.data()), 0) << c.name;
            EXPECT_EQ(out, c.inverse) << "inverse of " << c.name << " for field " << field;
        }

        // Zero and the modulus (the second form of zero) are refused; out keeps its content.
        const std::vector<uint64_t> sentinel(n, 0xabcdef);
        for (const std::vector<uint64_t>& zero : {std::vector<uint64_t>(n, 0), m}) {
            std::vector<uint64_t> out = sentinel;
            EXPECT_EQ(Words_ModInvert(count, out.data(), zero.data(), m.data()), ERR_NOT_INVERTIBLE);
            EXPECT_EQ(out, sentinel);
        }
        // A failing workspace allocation is reported before anything else happens.
        std::vector<uint64_t> out = sentinel;
        Heap_FailAfter(0);
        EXPECT_EQ(Words_ModInvert(count, out.data(), Word(n, 2).data(), m.data()), ERR_NO_MEMORY);
        Heap_FailAfter(-1);
        EXPECT_EQ(out, sentinel);
        EXPECT_EQ(Heap_LiveCount(), live) << "workspace leaked";
    }

    // A larger multiple of the modulus: 2p and 3p fit the nine words of P-521.
    const std::vector<uint64_t> m = Modulus(FIELD_P521);
    for (uint64_t k : {2u, 3u}) {
        std::vector<uint64_t> multiple(9, 0);
        for (uint64_t i = 0; i < k; ++i)
            Words_Add(9, multiple.data(), m.data());
        std::vector<uint64_t> out(9, 7);
        EXPECT_EQ(Words_ModInvert(9, out.data(), multiple.data(), m.data()), ERR_NOT_INVERTIBLE) << k << " p";
        EXPECT_EQ(out, std::vector<uint64_t>(9, 7));
    }
}
