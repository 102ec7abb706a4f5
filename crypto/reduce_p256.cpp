// Fast reduction modulo p256 = 2^256 - 2^224 + 2^192 + 2^96 - 1 (FIPS 186-3, D.2.3).
//
// The input is read as 32-bit halves c15 ... c0 (c(2i) the low, c(2i + 1) the high half of
// input word i). Folding the halves above 2^256 back with the identity
// 2^256 = 2^224 - 2^192 - 2^96 + 1 (mod p), the input is congruent to
//
//   T + 2 S1 + 2 S2 + S3 + S4 - D1 - D2 - D3 - D4, where, most significant half first,
//   T  = (c7,  c6,  c5,  c4,  c3,  c2,  c1,  c0)
//   S1 = (c15, c14, c13, c12, c11, 0,   0,   0)
//   S2 = (0,   c15, c14, c13, c12, 0,   0,   0)
//   S3 = (c15, c14, 0,   0,   0,   c10, c9,  c8)
//   S4 = (c8,  c13, c15, c14, c13, c11, c10, c9)
//   D1 = (c10, c8,  0,   0,   0,   c13, c12, c11)
//   D2 = (c11, c9,  0,   0,   c15, c14, c13, c12)
//   D3 = (c12, 0,   c10, c9,  c8,  c15, c14, c13)
//   D4 = (c13, 0,   c11, c10, c9,  0,   c15, c14)
//
// The doubled terms are added twice in a row. The words are the frame's (field.h: six additions
// and four subtractions of four words, each with its correction), computed by the uncorrected
// sum of the fast path below, gathered in 32-bit columns, in the same time for every input.
#include "crypto/field.h"
#include "crypto/words_bmi2adx.h"

namespace {

constexpr const std::array<uint64_t, 4>& P = FIELD_PRIME_P256;
static_assert(P[0] == ~uint64_t{0} && P[1] == 0xffffffffu && P[2] == 0 && P[3] == 0xffffffff00000001u,
              "the terms below rely on p = 2^256 - 2^224 + 2^192 + 2^96 - 1");
constexpr int32_t Z = ZERO_HALF;

// The terms in the order applied, each most significant half first, and how often each is
// applied (a negative count subtracts it).
constexpr int32_t LAYOUTS[][8] = {
    {7, 6, 5, 4, 3, 2, 1, 0},            // T
    {15, 14, 13, 12, 11, Z, Z, Z},       // S1, twice
    {Z, 15, 14, 13, 12, Z, Z, Z},        // S2, twice
    {15, 14, Z, Z, Z, 10, 9, 8},         // S3
    {8, 13, 15, 14, 13, 11, 10, 9},      // S4
    {10, 8, Z, Z, Z, 13, 12, 11},        // D1
    {11, 9, Z, Z, 15, 14, 13, 12},       // D2
    {12, Z, 10, 9, 8, 15, 14, 13},       // D3
    {13, Z, 11, 10, 9, Z, 15, 14},       // D4
};
constexpr int32_t WEIGHTS[] = {1, 2, 2, 1, 1, -1, -1, -1, -1};
// The columns below are written out from the table; the table stays as their statement.
static_assert(std::size(LAYOUTS) == std::size(WEIGHTS));

// The fast path's constants. With the four subtracted terms below 2^256 each, V > -4 2^256, and
// the bias 5 p (above 4 2^256) makes V + 5 p positive; with T and the six added applications
// below 2^256 each, V + 5 p < 12 2^256, so its part c from bit 256 up is 0 to 11, and with
// k = 2^256 - p (below 2^224), L + c k < 2^256 + 11 k < 2 p.
constexpr std::array<uint64_t, 4> K = Reduce_Complement<4, 8>(P);
static_assert(K[0] == 1 && K[1] == 0xffffffff00000000u && K[2] == ~uint64_t{0} && K[3] == 0xfffffffeu,
              "the multiples of k below are written out for k = 2^224 - 2^192 - 2^96 + 1");
constexpr std::array<uint64_t, 5> BIAS = Reduce_PrimeMultiple(P, 5);
static_assert(Reduce_Applications(WEIGHTS, false) == 4 && Reduce_Applications(WEIGHTS, true) == 6);

// Half j of the bias, as a column's starting value.
constexpr int64_t BiasHalf(int32_t j)
{
    return static_cast<int64_t>((BIAS[static_cast<size_t>(j / 2)] >> (32 * (j % 2))) & 0xffffffffu);
}

// The sum of the layouts, column by column: column j (weight 2^(32 j)) collects the halves the
// layouts put at position j, each with its weight, read off the table above:
//   0: c0 + c8 + c9 - c11 - c12 - c13 - c14
//   1: c1 + c9 + c10 - c12 - c13 - c14 - c15
//   2: c2 + c10 + c11 - c13 - c14 - c15
//   3: c3 + 2 c11 + 2 c12 + c13 - c8 - c9 - c15
//   4: c4 + 2 c12 + 2 c13 + c14 - c9 - c10
//   5: c5 + 2 c13 + 2 c14 + c15 - c10 - c11
//   6: c6 + 3 c14 + 2 c15 + c13 - c8 - c9
//   7: c7 + 3 c15 + c8 - c10 - c11 - c12 - c13
// Every column is a signed 64-bit number: at most a dozen halves below 2^32 and a bias half,
// with the carry from below (below 2^36 in magnitude), far inside 2^63. The carries are
// propagated in one pass: half j of the sum is the low 32 bits of column j plus the carry, and
// the arithmetic shift of that by 32 (the floor of the division) is the signed carry into
// column j + 1. The halves here are numbers, the sum's layout is checked word for word against
// the frame by the tests of every reduction.
//
// out <- the frame's words: the value in [0, p - 1] congruent to wide, turned into p for the
// input p itself (the frame's rule for multiples of p, field.h).
WORDS_INLINE void ReduceP256(const uint64_t* wide, uint64_t* out)
{
    constexpr uint64_t M = 0xffffffffu;
    // p comes out for wide = p: T = p and the halves above it zero. Formed first, from the
    // input words while they are at hand, so that only the one word stays live.
    const uint64_t prime = ValueBarrier(
        Words_NonZeroBit((wide[0] ^ P[0]) | (wide[1] ^ P[1]) | (wide[2] ^ P[2]) | (wide[3] ^ P[3]) | wide[4] | wide[5] |
                         wide[6] | wide[7]) ^
        1u);
    const int64_t c0 = static_cast<int64_t>(wide[0] & M), c1 = static_cast<int64_t>(wide[0] >> 32);
    const int64_t c2 = static_cast<int64_t>(wide[1] & M), c3 = static_cast<int64_t>(wide[1] >> 32);
    const int64_t c4 = static_cast<int64_t>(wide[2] & M), c5 = static_cast<int64_t>(wide[2] >> 32);
    const int64_t c6 = static_cast<int64_t>(wide[3] & M), c7 = static_cast<int64_t>(wide[3] >> 32);
    const int64_t c8 = static_cast<int64_t>(wide[4] & M), c9 = static_cast<int64_t>(wide[4] >> 32);
    const int64_t c10 = static_cast<int64_t>(wide[5] & M), c11 = static_cast<int64_t>(wide[5] >> 32);
    const int64_t c12 = static_cast<int64_t>(wide[6] & M), c13 = static_cast<int64_t>(wide[6] >> 32);
    const int64_t c14 = static_cast<int64_t>(wide[7] & M), c15 = static_cast<int64_t>(wide[7] >> 32);

    // The columns are independent of one another, each a short tree of additions, so that they
    // are computed side by side; only the carry pass is a chain.
    const int64_t d1314 = c13 + c14;
    const int64_t d1415 = c14 + c15;
    const int64_t d89 = c8 + c9;
    const int64_t d1011 = c10 + c11;
    const int64_t d1213 = c12 + c13;
    const int64_t col0 = (BiasHalf(0) + c0) + d89 - ((c11 + c12) + d1314);
    const int64_t col1 = (BiasHalf(1) + c1) + (c9 + c10) - ((c12 + c13) + d1415);
    const int64_t col2 = (BiasHalf(2) + c2) + d1011 - (c13 + d1415);
    const int64_t col3 = (BiasHalf(3) + c3) + 2 * (c11 + c12) + (c13 - c15) - d89;
    const int64_t col4 = (BiasHalf(4) + c4) + 2 * d1213 + (c14 - c9) - c10;
    const int64_t col5 = (BiasHalf(5) + c5) + 2 * d1314 + (c15 - c10) - c11;
    const int64_t col6 = (BiasHalf(6) + c6) + 3 * c14 + 2 * c15 + (c13 - d89);
    const int64_t col7 = (BiasHalf(7) + c7) + 3 * c15 + (c8 - d1011) - d1213;

    int64_t acc = col0;
    const uint64_t h0 = static_cast<uint64_t>(acc) & M;
    acc = (acc >> 32) + col1;
    const uint64_t h1 = static_cast<uint64_t>(acc) << 32;
    acc = (acc >> 32) + col2;
    const uint64_t h2 = static_cast<uint64_t>(acc) & M;
    acc = (acc >> 32) + col3;
    const uint64_t h3 = static_cast<uint64_t>(acc) << 32;
    acc = (acc >> 32) + col4;
    const uint64_t h4 = static_cast<uint64_t>(acc) & M;
    acc = (acc >> 32) + col5;
    const uint64_t h5 = static_cast<uint64_t>(acc) << 32;
    acc = (acc >> 32) + col6;
    const uint64_t h6 = static_cast<uint64_t>(acc) & M;
    acc = (acc >> 32) + col7;
    const uint64_t h7 = static_cast<uint64_t>(acc) << 32;
    const uint64_t c = static_cast<uint64_t>((acc >> 32) + static_cast<int64_t>(BIAS[4]));

    // R = L + c k and R + k = L + (c + 1) k, where k = 2^256 - p = 2^224 - 2^192 - 2^96 + 1, so
    // that for 1 <= x < 2^32 the words of x k, least significant first, are
    //   x,  2^64 - x 2^32,  2^64 - 1,  x 2^32 - x - 1,
    // and for x = 0 all zero: formed with shifts and subtractions instead of products (x is c,
    // from 0 to 11, or c + 1). The carry out of the second sum chooses it (R >= p) by mask.
    const auto multiple = [](uint64_t x, uint64_t (&xk)[4]) {
        const uint64_t nonZero = Words_NonZeroBit(x);
        xk[0] = x;
        xk[1] = 0u - (x << 32);
        xk[2] = 0u - nonZero;
        xk[3] = (x << 32) - x - nonZero;
    };
    const uint64_t low[4] = {h1 | h0, h3 | h2, h5 | h4, h7 | h6};
    uint64_t ck[4];
    uint64_t ck1[4];
    multiple(c, ck);
    multiple(c + 1, ck1);
    uint64_t carry = 0;
    const uint64_t r0 = Words_AddCarry(low[0], ck[0], carry);
    const uint64_t r1 = Words_AddCarry(low[1], ck[1], carry);
    const uint64_t r2 = Words_AddCarry(low[2], ck[2], carry);
    const uint64_t r3 = Words_AddCarry(low[3], ck[3], carry);
    carry = 0;
    const uint64_t s0 = Words_AddCarry(low[0], ck1[0], carry);
    const uint64_t s1 = Words_AddCarry(low[1], ck1[1], carry);
    const uint64_t s2 = Words_AddCarry(low[2], ck1[2], carry);
    const uint64_t s3 = Words_AddCarry(low[3], ck1[3], carry);
    const uint64_t reduce = ValueBarrier(Words_Mask(carry));
    const uint64_t primeMask = ValueBarrier(Words_Mask(prime));
    out[0] = ValueBarrier(r0 ^ (reduce & (r0 ^ s0))) | (P[0] & primeMask);
    out[1] = ValueBarrier(r1 ^ (reduce & (r1 ^ s1))) | (P[1] & primeMask);
    out[2] = ValueBarrier(r2 ^ (reduce & (r2 ^ s2))) | (P[2] & primeMask);
    out[3] = ValueBarrier(r3 ^ (reduce & (r3 ^ s3))) | (P[3] & primeMask);
}

}  // namespace

void Reduce_P256(const uint64_t* wide, uint64_t* out, const PrimeField*)
{
    ReduceP256(wide, out);
}

// The product stays in this function's own array, which the compiler keeps in registers as it
// feeds the reduction; the whole product is formed before r is written, so r may be a or b.
void Field_MultiplyP256Portable(uint64_t* r, const uint64_t* a, const uint64_t* b)
{
    uint64_t wide[8];
    Words_MultiplyBody(4, wide, a, b, 8);
    ReduceP256(wide, r);
}

void Field_SquareP256Portable(uint64_t* r, const uint64_t* a)
{
    uint64_t wide[8];
    Words_SquareBody(4, wide, a, 8);
    ReduceP256(wide, r);
}

// The same with the BMI2/ADX product, whose eight words come out in registers.
void Field_MultiplyP256Bmi2Adx(uint64_t* r, const uint64_t* a, const uint64_t* b)
{
    uint64_t wide[8];
    Words_MultiplyBmi2Adx4Registers(wide, a, b);
    ReduceP256(wide, r);
}

void Field_SquareP256Bmi2Adx(uint64_t* r, const uint64_t* a)
{
    uint64_t wide[8];
    Words_SquareBmi2Adx4Registers(wide, a);
    ReduceP256(wide, r);
}

void Field_MultiplyP256(uint64_t* r, const uint64_t* a, const uint64_t* b)
{
    if (Words_UseBmi2Adx())
        Field_MultiplyP256Bmi2Adx(r, a, b);
    else
        Field_MultiplyP256Portable(r, a, b);
}

void Field_SquareP256(uint64_t* r, const uint64_t* a)
{
    if (Words_UseBmi2Adx())
        Field_SquareP256Bmi2Adx(r, a);
    else
        Field_SquareP256Portable(r, a);
}
