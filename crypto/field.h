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
// The frame shared by the fast reductions. The running value r (n words) starts as the
// standard's term T; every other term is then added or subtracted, one at a time and in the
// standard's order, each followed by its correction, so that r lies between 0 and p after every
// step (a value equal to p is kept: it is the second form of zero).

// The 32-bit halves of a double-length input as the standard numbers them: c(2i) is the low
// half of input word i, c(2i + 1) its high half. ZERO_HALF stands for a 0 in a term's layout.
inline constexpr int32_t ZERO_HALF = -1;

// term <- the value whose 32-bit halves, listed from the most significant down as the standard
// writes them, are the named halves of wide; the words above the last half written are zero
// (P-224's seven halves fill three and a half words). Called with constant layouts, this folds
// to a few shifts and masks per word.
template <size_t H>
WORDS_INLINE void Reduce_Term(const uint64_t* wide, const int32_t (&halves)[H], uint64_t* term)
{
    constexpr size_t words = (H + 1) / 2;
    for (size_t w = 0; w < words; ++w)
        term[w] = 0;
    for (size_t position = 0; position < H; ++position) {
        const int32_t c = halves[H - 1 - position];
        if (c == ZERO_HALF)
            continue;
        const uint64_t half = (c & 1) != 0 ? wide[c / 2] >> 32 : wide[c / 2] & 0xffffffffu;
        term[position / 2] |= half << (32 * (position % 2));
    }
}

// r <- r + term; then, as long as the addition (with the corrections so far) carried out of
// the top word or r is greater than p, r <- r - p.
//
// With r <= p and term < 2^64n the sum is below p + 2^64n, so one subtraction of p brings it
// to p or below unless the sum exceeded 2p. That needs term > p, or r > p (which only the
// starting value T can be), and so a top word of term or r at least p's: only then is the
// general loop run. The one correction of the ordinary case, needed about half of the time for
// random operands, is made with a mask instead of a branch.
WORDS_INLINE void Reduce_AddTerm(int32_t n, uint64_t* r, const uint64_t* term, const uint64_t* p)
{
    const bool rare = term[n - 1] >= p[n - 1] || r[n - 1] >= p[n - 1];
    uint64_t carry = Words_AddInto(n, r, r, term);
    const uint64_t subtract = carry | Words_IsGreater(n, r, p);
    carry -= subtract & Words_SubtractMasked(n, r, p, Words_Mask(subtract));
    if (rare) {
        while (carry != 0 || Words_IsGreater(n, r, p) != 0)
            carry -= Words_SubtractInto(n, r, r, p);
    }
}

// r <- r - term; if that borrowed out of the top word, r is negative: p is added, and added
// again until one of these additions carries out of the top word (that carry cancels the
// borrow). With 0 <= r <= p the first addition suffices unless term > r + p, which needs
// term > p and so a top word of term at least p's.
WORDS_INLINE void Reduce_SubtractTerm(int32_t n, uint64_t* r, const uint64_t* term, const uint64_t* p)
{
    const bool rare = term[n - 1] >= p[n - 1];
    const uint64_t borrow = Words_SubtractInto(n, r, r, term);
    uint64_t carry = Words_AddMasked(n, r, p, Words_Mask(borrow));
    if (rare) {
        while (borrow != 0 && carry == 0)
            carry = Words_AddInto(n, r, r, p);
    }
}

// The frame for the reductions built from 32-bit halves: r starts as the first layout (T), then
// every other layout is applied in order, weight times (a weight of 2 is a doubled term, added
// twice in a row; -1 a subtracted term). H halves make N = (H + 1) / 2 words.
template <size_t N, size_t H, size_t K>
WORDS_INLINE void Reduce_Frame(const uint64_t* wide, const int32_t (&layouts)[K][H], const int32_t (&weights)[K],
                               const uint64_t* p, uint64_t* out)
{
    static_assert(N == (H + 1) / 2);
    uint64_t r[N];
    uint64_t t[N];
    Reduce_Term(wide, layouts[0], r);
    for (size_t i = 1; i < K; ++i) {
        Reduce_Term(wide, layouts[i], t);
        if (weights[i] < 0) {
            Reduce_SubtractTerm(static_cast<int32_t>(N), r, t, p);
        } else {
            for (int32_t k = 0; k < weights[i]; ++k)
                Reduce_AddTerm(static_cast<int32_t>(N), r, t, p);
        }
    }
    for (size_t i = 0; i < N; ++i)
        out[i] = r[i];
}

// ---------------------------------------------------------------------------------------------
// The fast path of the same reductions. The frame's result is determined by the input: it is
// congruent to wide and lies between 0 and p, so for every wide that is not a multiple of p it
// is the one value in [1, p - 1] congruent to it. The fast path computes that value by a
// shorter road, and only when it finds 0 does the reduction run the frame, which alone decides
// whether a multiple of p comes out as 0 or as p.
//
// The road: the whole signed sum V = T + S1 + ... - D1 - ... is accumulated without any
// correction. A multiple m p is added first so that the sum cannot be negative: with d
// subtracted term applications, each term below 2^(32H) = p + k (k = 2^(32H) - p),
// V > -d (p + k), and m = d + 1 gives V + m p > p - d k > 0 because k < 2^(32H - 32) (checked
// when k is computed). With a added applications besides T, V + m p < (1 + a + m) 2^(32H), so
// the part c of it from bit 32H up is below 1 + a + m: a small number. With L the bits below
// 32H, L + c 2^(32H) = L + c k (mod p), and since c k is far below p, R = L + c k < 2p: one
// conditional subtraction of p leaves it in [0, p - 1]. The multiples c k come from a table.
// Cost: two word additions per word of each term application, one carry propagation over N
// words, one carry chain for c k; the subtraction of p and the frame are the rare cases.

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

// Row c is c k, for c from 0 to Rows - 1.
template <size_t Rows, size_t N>
consteval std::array<std::array<uint64_t, N>, Rows> Reduce_ComplementMultiples(const std::array<uint64_t, N>& k)
{
    std::array<std::array<uint64_t, N>, Rows> rows{};
    for (size_t c = 1; c < Rows; ++c) {
        uint64_t carry = 0;
        for (size_t i = 0; i < N; ++i) {
            const Words_Wide sum = static_cast<Words_Wide>(rows[c - 1][i]) + k[i] + carry;
            rows[c][i] = static_cast<uint64_t>(sum);
            carry = static_cast<uint64_t>(sum >> 64);
        }
        if (carry != 0)
            throw "c k does not fit in N words";
    }
    return rows;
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

// Word W of the term of layout I, as Reduce_Term builds it, written out by the compiler: the
// layout is a constant, so each word is one or two half-word extractions and an or.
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

// r <- r - p when r + high 2^(64N) (high 0 or 1) is at least p, else r unchanged.
template <size_t N>
[[gnu::noinline, gnu::cold]] void Reduce_SubtractPrimeIfAbove(uint64_t* r, uint64_t high, const uint64_t* p)
{
    uint64_t d[N];
    uint64_t borrow = 0;
    for (size_t i = 0; i < N; ++i)
        d[i] = Words_SubBorrow(r[i], p[i], borrow);
    if (high != 0 || borrow == 0) {
        for (size_t i = 0; i < N; ++i)
            r[i] = d[i];
    }
}

// r <- the value in [0, p - 1] congruent to the layouts' weighted sum (see above). Returns 1
// when that value is 0, which is when the caller has to run the frame instead.
//
// The sum is gathered word by word: column i, a signed 128-bit number, collects word i of
// every term with its weight (at most a dozen words of 64 bits, far inside 2^127), and the
// columns are independent of one another until one carry propagation joins them: word i of
// the sum is the low 64 bits of column i plus the carry from below, and the arithmetic shift
// of that by 64 (the floor of the division by 2^64) is the signed carry into word i + 1.
template <size_t N, size_t H, size_t K, const int32_t (&Layouts)[K][H], const int32_t (&Weights)[K],
          const std::array<uint64_t, N>& P>
WORDS_INLINE uint64_t Reduce_Fast(const uint64_t* wide, uint64_t* r)
{
    static_assert(N == (H + 1) / 2 && Weights[0] == 1);
    constexpr uint64_t m = Reduce_Applications(Weights, false) + 1;
    constexpr size_t rows = static_cast<size_t>(1 + Reduce_Applications(Weights, true) + m);
    constexpr std::array<uint64_t, N> k = Reduce_Complement<N, H>(P);
    static constexpr std::array<std::array<uint64_t, N>, rows> multiples = Reduce_ComplementMultiples<rows>(k);
    constexpr std::array<uint64_t, N + 1> bias = Reduce_PrimeMultiple(P, m);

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
    const std::array<uint64_t, N>& ck = multiples[c];
    uint64_t high = 0;
    uint64_t any = 0;
    for (size_t i = 0; i < N; ++i) {
        const uint64_t word = Words_AddCarry(acc[i], ck[i], high);
        r[i] = word;
        any |= word;
    }
    // R >= p needs a carry out of the top word or a top word at least p's; for these primes,
    // whose top words are all ones or nearly, that is a chance of 2^-32 at most. The rare
    // correction works on r out of line, which keeps the words of the common path in
    // registers.
    if (high != 0 || r[N - 1] >= P[N - 1]) [[unlikely]] {
        Reduce_SubtractPrimeIfAbove<N>(r, high, P.data());
        any = Words_IsZero(static_cast<int32_t>(N), r) ^ 1;
    }
    return any == 0 ? 1u : 0u;
}
