// Prime fields: the five NIST primes, their descriptors and the element operations.
//
// A field element is an array of wordCount unsigned 64-bit words, least significant first,
// kept between 0 and p inclusive (p is a second form of zero that the operations carry along;
// only the all-zero array tests as zero). Multiplication and squaring take a 2*wordCount-word
// scratch array from the caller; nothing here allocates.
#pragma once

#include <array>
#include <cstdint>
#include <utility>

#include "crypto/common.h"
#include "crypto/words.h"

struct PrimeField;

// reduce(wide, out, field): out <- wide mod p for a 2n-word wide, a value from 0 to p.
using FieldReduceFn = void (*)(const uint64_t* wide, uint64_t* out, const PrimeField* field);
// squareRoot(a, out, field): out <- a^((p+1)/4) mod p where the field has such a root.
using FieldSquareRootFn = void (*)(const uint64_t* a, uint64_t* out, const PrimeField* field);

struct PrimeField {
    const uint64_t* modulus;   // p, wordCount words
    int32_t wordCount;
    int32_t bitLength;
    FieldReduceFn reduce;
    FieldSquareRootFn squareRoot;
};

// The five descriptors, in this order.
enum : int { FIELD_P192 = 0, FIELD_P224, FIELD_P256, FIELD_P384, FIELD_P521, FIELD_COUNT };
extern const PrimeField PrimeFields[FIELD_COUNT];

// Largest wordCount of any field (P-521).
inline constexpr int32_t FIELD_MAX_WORDS = 9;

// Byte length of the wire form, (bitLength + 7) / 8.
inline int32_t Field_ByteLength(const PrimeField* f) { return (f->bitLength + 7) / 8; }

// a <- a + b mod p. ERR_NULL_POINTER if f, a or b is missing.
[[nodiscard]] int32_t Field_Add(const PrimeField* f, uint64_t* a, const uint64_t* b);
// a <- a - b mod p. ERR_NULL_POINTER likewise.
[[nodiscard]] int32_t Field_Subtract(const PrimeField* f, uint64_t* a, const uint64_t* b);
// r <- a * b mod p. r may be a or b; scratch (2n words) is distinct from all three.
[[nodiscard]] int32_t Field_Multiply(const PrimeField* f, uint64_t* r, const uint64_t* a, const uint64_t* b, uint64_t* scratch);
// r <- a * a mod p, same rules.
[[nodiscard]] int32_t Field_Square(const PrimeField* f, uint64_t* r, const uint64_t* a, uint64_t* scratch);
// 0 when every word of a is zero, 1 otherwise. No pointer checks.
int32_t Field_CompareZero(const PrimeField* f, const uint64_t* a);
// 1, 0 or -1 as a >, =, < b. No pointer checks.
int32_t Field_Compare(const PrimeField* f, const uint64_t* a, const uint64_t* b);
// dst <- src (nothing done when they are the same array). ERR_NULL_POINTER.
[[nodiscard]] int32_t Field_Copy(const PrimeField* f, uint64_t* dst, const uint64_t* src);
// out <- the big-endian bytes, accepted if they fit in n words and are not above p.
// ERR_VALUE_TOO_LARGE (no significant byte, too many, or above p), ERR_NULL_POINTER.
[[nodiscard]] int32_t Field_FromBytes(const PrimeField* f, uint64_t* out, const uint8_t* bytes, int32_t len);
// out <- the big-endian bytes reduced by the n-word modulus m (m itself stays m).
// ERR_VALUE_TOO_LARGE (no significant byte or too many), ERR_NULL_POINTER.
[[nodiscard]] int32_t Field_FromBytesReduced(const PrimeField* f, uint64_t* out, const uint8_t* bytes, int32_t len, const uint64_t* m);
// Writes exactly len bytes: a big-endian, right-aligned, zero-padded on the left.
// ERR_BUFFER_TOO_SMALL when len < the byte length, ERR_NULL_POINTER.
[[nodiscard]] int32_t Field_ToBytes(const PrimeField* f, const uint64_t* a, uint8_t* out, int32_t len);

// The fast reductions (wide has 2n words; out another array) and square roots (out may be a).
void Reduce_P192(const uint64_t* wide, uint64_t* out, const PrimeField* field);
void Reduce_P224(const uint64_t* wide, uint64_t* out, const PrimeField* field);
void Reduce_P256(const uint64_t* wide, uint64_t* out, const PrimeField* field);
void Reduce_P384(const uint64_t* wide, uint64_t* out, const PrimeField* field);
void Reduce_P521(const uint64_t* wide, uint64_t* out, const PrimeField* field);
// r <- a * b mod p and r <- a^2 mod p for P-256 and P-521 with the product and the reduction
// in one routine: the words Field_Multiply and Field_Square give for the same operands (0 and p
// included). r may be a or b. They are the steps of the point arithmetic's bit loop, and take
// the product path active for the process (Words_ActiveProductPath); the forms named after a
// path take that one, and the BMI2/ADX ones may only be called where the processor has both.
void Field_MultiplyP256(uint64_t* r, const uint64_t* a, const uint64_t* b);
void Field_SquareP256(uint64_t* r, const uint64_t* a);
void Field_MultiplyP521(uint64_t* r, const uint64_t* a, const uint64_t* b);
void Field_SquareP521(uint64_t* r, const uint64_t* a);
void Field_MultiplyP256Portable(uint64_t* r, const uint64_t* a, const uint64_t* b);
void Field_SquareP256Portable(uint64_t* r, const uint64_t* a);
void Field_MultiplyP521Portable(uint64_t* r, const uint64_t* a, const uint64_t* b);
void Field_SquareP521Portable(uint64_t* r, const uint64_t* a);
void Field_MultiplyP256Bmi2Adx(uint64_t* r, const uint64_t* a, const uint64_t* b);
void Field_SquareP256Bmi2Adx(uint64_t* r, const uint64_t* a);
void Field_MultiplyP521Bmi2Adx(uint64_t* r, const uint64_t* a, const uint64_t* b);
void Field_SquareP521Bmi2Adx(uint64_t* r, const uint64_t* a);
// Reduce_P521 for an input below 2^1042 (the product of two elements), in BMI2 instructions:
// the reduction of Field_MultiplyP521Bmi2Adx and Field_SquareP521Bmi2Adx.
void Reduce_P521ProductBmi2(const uint64_t* wide, uint64_t* out);
// out <- a^(p - 2) for an element a from 0 to p of one of the five fields (f from PrimeFields):
// the inverse of a, or 0 or p for a = 0 or p, in time independent of a. out may be a. False,
// nothing written, for a descriptor of another word count. No pointer checks.
bool Field_InvertFermat(const PrimeField* f, uint64_t* out, const uint64_t* a);
void SquareRoot_P192(const uint64_t* a, uint64_t* out, const PrimeField* field);
void SquareRoot_P224(const uint64_t* a, uint64_t* out, const PrimeField* field);
void SquareRoot_P256(const uint64_t* a, uint64_t* out, const PrimeField* field);
void SquareRoot_P384(const uint64_t* a, uint64_t* out, const PrimeField* field);
void SquareRoot_P521(const uint64_t* a, uint64_t* out, const PrimeField* field);

// ---------------------------------------------------------------------------------------------
// The NIST primes (FIPS 186, recommended curves over prime fields), least significant word
// first. They are the moduli of the descriptors above and the constants of each field's own
// reduction and square root, which is why they are visible here as compile-time data.
inline constexpr std::array<uint64_t, 3> FIELD_PRIME_P192 = Words_FromHex<3>(
    "ffffffff ffffffff ffffffff fffffffe ffffffff ffffffff");
inline constexpr std::array<uint64_t, 4> FIELD_PRIME_P224 = Words_FromHex<4>(
    "ffffffff ffffffff ffffffff ffffffff 00000000 00000000 00000001");
inline constexpr std::array<uint64_t, 4> FIELD_PRIME_P256 = Words_FromHex<4>(
    "ffffffff 00000001 00000000 00000000 00000000 ffffffff ffffffff ffffffff");
inline constexpr std::array<uint64_t, 6> FIELD_PRIME_P384 = Words_FromHex<6>(
    "ffffffff ffffffff ffffffff ffffffff ffffffff ffffffff ffffffff fffffffe "
    "ffffffff 00000000 00000000 ffffffff");
inline constexpr std::array<uint64_t, 9> FIELD_PRIME_P521 = Words_FromHex<9>(
    "000001ff ffffffff ffffffff ffffffff ffffffff ffffffff ffffffff ffffffff "
    "ffffffff ffffffff ffffffff ffffffff ffffffff ffffffff ffffffff ffffffff ffffffff");

// ---------------------------------------------------------------------------------------------
// What the fast reductions compute is defined step by step by a frame: the running value r
// (n words) starts as the standard's term T; every other term is then added (and p subtracted
// as long as the addition carried out of the top word or r > p) or subtracted (and, if that
// borrowed, p added until an addition carries out of the top word), one at a time in the
// standard's order, a doubled term twice in a row. So r lies between 0 and p after every step
// and is congruent to the input: for an input that is not a multiple of p it is the one value
// in [1, p - 1] congruent to it, and for a multiple of p the frame's last steps decide between
// 0 and p:
//   - P-192 and P-521 only add: an addition step ends at 0 only when r and the term were both
//     0, so 0 comes out for the input 0 alone and p for every other multiple.
//   - P-224, P-256 and P-384 end with their subtracted terms D: a subtraction that borrows
//     ends below p (p is added until the value is no longer negative), one that does not ends
//     at p only when r was p and the term 0. So p comes out when r was p after the additions
//     and every D term is 0. The D terms together read every half above T, and with those zero
//     the additions leave T reduced once: p comes out exactly when the halves above T are zero
//     and T = p, that is for the input p itself. Every other multiple gives 0.
// The reductions compute the value in [0, p - 1] and then turn a 0 into p where that rule says
// so. Nothing in them is a branch or an address chosen by the input: a product is a multiple of
// p only when a factor is 0 or p, and for secret operands that must not show either, nor must
// the rare corrections.

// The 32-bit halves of a double-length input as the standard numbers them: c(2i) is the low
// half of input word i, c(2i + 1) its high half. ZERO_HALF stands for a 0 in a term's layout.
inline constexpr int32_t ZERO_HALF = -1;

// ---------------------------------------------------------------------------------------------
// The road to the value in [0, p - 1]: the whole signed sum V = T + S1 + ... - D1 - ... is
// accumulated without any correction. A multiple m p is added first so that the sum cannot be
// negative: with d subtracted term applications, each term below 2^(32H) = p + k
// (k = 2^(32H) - p), V > -d (p + k), and m = d + 1 gives V + m p > p - d k > 0 because
// k < 2^(32H - 32) (checked when k is computed). With a added applications besides T,
// V + m p < (1 + a + m) 2^(32H), so the part c of it from bit 32H up is below 1 + a + m: a small
// number. With L the bits below 32H, L + c 2^(32H) = L + c k (mod p), and since c k is far
// below p, R = L + c k < 2p: one subtraction of p, kept by mask, leaves it in [0, p - 1].
// c depends on the input, so c k is multiplied out rather than read from a table at row c.
// Cost: two word additions per word of each term application, one carry propagation over N
// words, N products of c by a word of k and one carry chain for L + c k, one masked
// subtraction of p.

// k = 2^(32H) - p in N words, for a prime of 32H bits at most: the N-word negation of p,
// ~p + 1, cut to 32H bits. Fails to compile unless k < 2^(32H - 32), that is
// p > 2^(32H) - 2^(32H - 32), which the bounds above rely on.
template <size_t N, size_t H>
consteval std::array<uint64_t, N> Reduce_Complement(const std::array<uint64_t, N>& p)
{
    std::array<uint64_t, N> k{};
    uint64_t carry = 1;
    for (size_t i = 0; i < N; ++i) {
        k[i] = ~p[i] + carry;
        carry = (carry != 0 && k[i] == 0) ? 1 : 0;
    }
    if (32 * H < 64 * N)
        k[N - 1] &= 0xffffffffu;
    for (size_t bit = 32 * H - 32; bit < 32 * H; ++bit) {
        if (((k[bit / 64] >> (bit % 64)) & 1) != 0)
            throw "p is not within 2^(32H - 32) of 2^(32H)";
    }
    return k;
}

// The term applications that subtract (a = false) or add (a = true), T not counted.
template <size_t K>
consteval uint64_t Reduce_Applications(const int32_t (&weights)[K], bool adding)
{
    uint64_t count = 0;
    for (size_t i = 1; i < K; ++i) {
        if (adding && weights[i] > 0)
            count += static_cast<uint64_t>(weights[i]);
        if (!adding && weights[i] < 0)
            count += static_cast<uint64_t>(-weights[i]);
    }
    return count;
}

// The bits of the 2N input words that the layouts from First to Last - 1 read, word by word.
template <size_t N, size_t K, size_t H>
consteval std::array<uint64_t, 2 * N> Reduce_HalvesRead(const int32_t (&layouts)[K][H], size_t first, size_t last)
{
    std::array<uint64_t, 2 * N> read{};
    for (size_t i = first; i < last; ++i) {
        for (size_t position = 0; position < H; ++position) {
            const int32_t c = layouts[i][position];
            if (c != ZERO_HALF)
                read[static_cast<size_t>(c / 2)] |= uint64_t{0xffffffffu} << (32 * (c % 2));
        }
    }
    return read;
}

// m p in N + 1 words.
template <size_t N>
consteval std::array<uint64_t, N + 1> Reduce_PrimeMultiple(const std::array<uint64_t, N>& p, uint64_t m)
{
    std::array<uint64_t, N + 1> out{};
    uint64_t carry = 0;
    for (size_t i = 0; i < N; ++i) {
        const Words_Wide product = static_cast<Words_Wide>(p[i]) * m + carry;
        out[i] = static_cast<uint64_t>(product);
        carry = static_cast<uint64_t>(product >> 64);
    }
    out[N] = carry;
    return out;
}

// out <- the frame's words from L (N words, below 2^(32H)) and c. R = L + c k is below 2p, and
// R >= p exactly when R + k reaches 2^(32H), R - p being the rest of that sum below 2^(32H).
// So R is formed (c k multiplied out word by word), then R + k (k is a constant with few
// non-zero words), and the bit 32H of the second (with a carry out of R itself) chooses
// between them by mask: the value in [0, p - 1]. Then p is put in where the frame gives p (see above):
// AddsOnly (a sum without subtracted terms), where that value is 0 and the input is not;
// otherwise where the input is p itself, which `prime` (0/1) says, known from the input early.
// Every word is passed through ValueBarrier on its way: the values stay in general registers
// and reach out with one store each, where the compiler would otherwise pair them into vector
// registers through the stack and wait for the stores to complete.
template <size_t N, size_t H, bool AddsOnly>
WORDS_INLINE void Reduce_Finish(uint64_t* out, const uint64_t* low, uint64_t c, const std::array<uint64_t, N>& k,
                                const std::array<uint64_t, N>& p, uint64_t prime)
{
    static_assert(32 * H > 64 * (N - 1) && 32 * H <= 64 * N);
    // x k for x below 2^32, from the 32-bit halves of k's words: each product of x by a half
    // fits a word, so no 128-bit product is needed (and with k constant, most of them fold).
    uint64_t ck[N];
    uint64_t productCarry = 0;
    for (size_t i = 0; i < N; ++i) {
        const uint64_t byLow = c * (k[i] & 0xffffffffu);
        const uint64_t byHigh = c * (k[i] >> 32);
        const Words_Wide sum = static_cast<Words_Wide>(byLow) + (static_cast<Words_Wide>(byHigh) << 32) + productCarry;
        ck[i] = static_cast<uint64_t>(sum);
        productCarry = static_cast<uint64_t>(sum >> 64);
    }
    uint64_t r0[N];
    uint64_t r1[N];
    uint64_t carry = 0;
    for (size_t i = 0; i < N; ++i)
        r0[i] = Words_AddCarry(low[i], ck[i], carry);
    uint64_t above = carry;
    carry = 0;
    for (size_t i = 0; i < N; ++i)
        r1[i] = Words_AddCarry(r0[i], k[i], carry);
    above |= carry;
    if constexpr (32 * H < 64 * N) {
        constexpr uint32_t topBits = 32 * H - 64 * (N - 1);
        above = r1[N - 1] >> topBits;
        r1[N - 1] &= (uint64_t{1} << topBits) - 1;
    }
    const uint64_t reduce = ValueBarrier(Words_Mask(above));
    uint64_t r[N];
    uint64_t any = 0;
    for (size_t i = 0; i < N; ++i) {
        r[i] = ValueBarrier(r0[i] ^ (reduce & (r0[i] ^ r1[i])));
        any |= r[i];
    }
    if constexpr (AddsOnly)
        prime &= Words_NonZeroBit(any) ^ 1u;
    const uint64_t primeMask = ValueBarrier(Words_Mask(prime));
    for (size_t i = 0; i < N; ++i)
        out[i] = ValueBarrier(r[i] | (p[i] & primeMask));
}

// The `prime` of Reduce_Finish for the frame's rule above, from the halves the terms read: for
// a sum that only adds, 1 when any half read is non-zero (and the value comes out 0); for one
// with subtracted terms, 1 when the halves read by the terms after T are all zero and T = p.
template <size_t N, size_t K, size_t H, const int32_t (&Layouts)[K][H], const int32_t (&Weights)[K],
          const std::array<uint64_t, N>& P>
WORDS_INLINE uint64_t Reduce_Prime(const uint64_t* wide)
{
    static constexpr std::array<uint64_t, 2 * N> low = Reduce_HalvesRead<N>(Layouts, 0, 1);
    static constexpr std::array<uint64_t, 2 * N> high = Reduce_HalvesRead<N>(Layouts, 1, K);
    // The words are read one by one into general registers (ValueBarrier): the product was
    // just stored word by word, and vector loads of it would wait for those stores.
    uint64_t highBits = 0;
    for (size_t w = 0; w < 2 * N; ++w) {
        if (high[w] != 0)
            highBits |= ValueBarrier(wide[w]) & high[w];
    }
    if constexpr (Reduce_Applications(Weights, false) == 0) {
        uint64_t lowBits = 0;
        for (size_t w = 0; w < 2 * N; ++w) {
            if (low[w] != 0)
                lowBits |= ValueBarrier(wide[w]) & low[w];
        }
        return Words_NonZeroBit(lowBits | highBits);
    } else {
        static_assert(low[N] == 0, "T lies in the low N words");
        uint64_t notPrime = 0;
        for (size_t w = 0; w < N; ++w)
            notPrime |= (ValueBarrier(wide[w]) & low[w]) ^ P[w];
        return Words_NonZeroBit(notPrime | highBits) ^ 1u;
    }
}

// Word W of the term of layout I, written out by the compiler: the layout is a constant, so
// each word is one or two half-word extractions and an or.
template <size_t K, size_t H, const int32_t (&Layouts)[K][H], size_t I, size_t Position>
WORDS_INLINE uint64_t Reduce_TermHalf(const uint64_t* wide)
{
    if constexpr (Position >= H) {
        return 0;
    } else {
        constexpr int32_t c = Layouts[I][H - 1 - Position];
        if constexpr (c == ZERO_HALF)
            return 0;
        else if constexpr (c % 2 != 0)
            return wide[c / 2] >> 32;
        else
            return wide[c / 2] & 0xffffffffu;
    }
}

template <size_t K, size_t H, const int32_t (&Layouts)[K][H], size_t I, size_t W>
WORDS_INLINE uint64_t Reduce_TermWord(const uint64_t* wide)
{
    return Reduce_TermHalf<K, H, Layouts, I, 2 * W>(wide) | (Reduce_TermHalf<K, H, Layouts, I, 2 * W + 1>(wide) << 32);
}

// column[W] <- column[W] + (the weight of layout I) * word W of its term, for every word W.
template <size_t K, size_t H, const int32_t (&Layouts)[K][H], const int32_t (&Weights)[K], size_t I, size_t... W>
WORDS_INLINE void Reduce_Accumulate(const uint64_t* wide, Words_SignedWide* column, std::index_sequence<W...>)
{
    ((column[W] += Weights[I] * static_cast<Words_SignedWide>(Reduce_TermWord<K, H, Layouts, I, W>(wide))), ...);
}

template <size_t N, size_t K, size_t H, const int32_t (&Layouts)[K][H], const int32_t (&Weights)[K], size_t... I>
WORDS_INLINE void Reduce_AccumulateAll(const uint64_t* wide, Words_SignedWide* column, std::index_sequence<I...>)
{
    (Reduce_Accumulate<K, H, Layouts, Weights, I>(wide, column, std::make_index_sequence<N>{}), ...);
}

// out <- the frame's result for the layouts' weighted sum (see above), without its steps.
//
// The sum is gathered word by word: column i, a signed 128-bit number, collects word i of
// every term with its weight (at most a dozen words of 64 bits, far inside 2^127), and the
// columns are independent of one another until one carry propagation joins them: word i of
// the sum is the low 64 bits of column i plus the carry from below, and the arithmetic shift
// of that by 64 (the floor of the division by 2^64) is the signed carry into word i + 1.
template <size_t N, size_t H, size_t K, const int32_t (&Layouts)[K][H], const int32_t (&Weights)[K],
          const std::array<uint64_t, N>& P>
WORDS_INLINE void Reduce_Fast(const uint64_t* wide, uint64_t* out)
{
    static_assert(N == (H + 1) / 2 && Weights[0] == 1);
    constexpr uint64_t m = Reduce_Applications(Weights, false) + 1;
    constexpr std::array<uint64_t, N> k = Reduce_Complement<N, H>(P);
    constexpr std::array<uint64_t, N + 1> bias = Reduce_PrimeMultiple(P, m);
    // c <= a + m, and L + c k < (p + k) + c k needs (1 + c) k <= p for the bound R < 2p:
    // with k < 2^(32H - 32) and p > 2^(32H) - 2^(32H - 32), 2 + a + m < 2^32 is enough.
    static_assert(2 + Reduce_Applications(Weights, true) + m < (uint64_t{1} << 32));

    // Whether the frame gives p, first: then only the one word stays live.
    const uint64_t prime = ValueBarrier(Reduce_Prime<N, K, H, Layouts, Weights, P>(wide));
    Words_SignedWide column[N];
    for (size_t i = 0; i < N; ++i)
        column[i] = static_cast<Words_SignedWide>(bias[i]);
    Reduce_AccumulateAll<N, K, H, Layouts, Weights>(wide, column, std::make_index_sequence<K>{});
    uint64_t acc[N];
    Words_SignedWide carry = 0;
    for (size_t i = 0; i < N; ++i) {
        const Words_SignedWide word = column[i] + carry;
        acc[i] = static_cast<uint64_t>(word);
        carry = word >> 64;
    }

    // c: the bits from 32H up (for P-224 they start in the top half of word N - 1).
    uint64_t c = static_cast<uint64_t>(carry) + bias[N];
    if constexpr (32 * H < 64 * N) {
        c = (c << 32) | (acc[N - 1] >> 32);
        acc[N - 1] &= 0xffffffffu;
    }
    Reduce_Finish<N, H, Reduce_Applications(Weights, false) == 0>(out, acc, c, k, P, prime);
}
