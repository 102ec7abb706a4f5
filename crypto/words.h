// Multi-word unsigned integers.
//
// A number is an array of n unsigned 64-bit words, least significant word first: its value is
// the sum of word[i] * 2^(64 i). There is no length header, sign or normalisation; all n words
// take part in every operation, high zero words included. On the wire numbers are big-endian
// byte strings (first byte most significant).
//
// The modular routines keep values between 0 and m inclusive: a result equal to m stays m, a
// second form of zero. Given inputs in that range their results stay in it.
//
// None of these routines checks its pointers; only the inversion allocates.
#pragma once

#include <immintrin.h>

#include <array>
#include <cstddef>
#include <cstdint>

// The integer 1 in nine words, enough for the widest field: the most words any routine here
// takes where it keeps an array of its own.
extern const uint64_t WORDS_ONE[9];
inline constexpr int32_t WORDS_MAX = 9;

// a <- a + b mod 2^(64n); returns the carry out of the top word (0 or 1). b may be a.
// n <= 0 changes nothing and returns 0.
uint64_t Words_Add(int32_t n, uint64_t* a, const uint64_t* b);

// Compares a with the single word w: 1 if a > w, 0 if equal, -1 if a < w. Every word is read
// whatever the values (the scalars compared are secret).
int32_t Words_CompareWord(int32_t n, const uint64_t* a, uint64_t w);

// 1 if a > b, 0 if equal, -1 if a < b. n <= 0 gives 0. No early exit: every word takes part,
// so that comparing a secret (a scalar, an element) shows nothing through the time.
int32_t Words_Compare(int32_t n, const uint64_t* a, const uint64_t* b);

// out <- the low outLen words of a * b (outLen = 2n for the whole product), by product
// scanning. out must not overlap a or b; a and b may be the same array.
void Words_Multiply(uint32_t n, uint64_t* out, const uint64_t* a, const uint64_t* b, uint32_t outLen);

// out <- the low outLen words of a * a. out must not overlap a.
void Words_Square(uint32_t n, uint64_t* out, const uint64_t* a, uint32_t outLen);

// a <- a + b, then m subtracted once if the addition carried or the sum exceeds m.
void Words_ModAdd(int32_t n, uint64_t* a, const uint64_t* b, const uint64_t* m);

// a <- a - b, then m added once if the subtraction borrowed.
void Words_ModSubtract(int32_t n, uint64_t* a, const uint64_t* b, const uint64_t* m);

// out <- the big-endian integer of the len bytes, the words above those filled cleared.
// The caller guarantees len <= 8n; len <= 0 gives zero.
void Words_FromBytes(int32_t n, uint64_t* out, const uint8_t* bytes, int32_t len);

// out <- a^-1 mod m for an odd prime m and 0 < a < m, n <= 9, in time that depends on n and m
// only (a is typically a secret Z coordinate). Returns 0; ERR_NOT_INVERTIBLE for a = 0 or a
// non-zero multiple of m; ERR_NO_MEMORY. out is untouched on failure.
[[nodiscard]] int32_t Words_ModInvert(int32_t n, uint64_t* out, const uint64_t* a, const uint64_t* m);

// r <- ((r - 1) mod m) + 1 for 1 <= r < 2^(64n): the value from 1 to m congruent to r (m itself
// stays m), in a number of steps fixed by m alone (r may be secret, m is public and not 0);
// for r = 0 the words are of no use. n <= 9.
void Words_ModReduce(int32_t n, uint64_t* r, const uint64_t* m);

// Which code forms the products of 4 and 9 words (the P-256 and P-521 fields): the portable
// code below, or the same product scanning in BMI2/ADX instructions (words_bmi2adx.h). The
// processor is asked once, on first use; the answer holds for the whole process.
enum class Words_ProductPath : int32_t { Portable = 0, Bmi2Adx = 1 };
Words_ProductPath Words_ActiveProductPath();
bool Words_ProcessorHasBmi2Adx();
// Test and benchmark control: makes path the active one for the whole process. BMI2/ADX is
// refused (false, nothing changed) on a processor without the two extensions.
bool Words_SelectProductPath(Words_ProductPath path);
// The same without asking the processor, for the secret-taint check: valgrind hides ADX from
// CPUID but runs the instructions, so under it the BMI2/ADX path can only be forced. On a
// processor without the extensions the BMI2/ADX products then fault.
void Words_ForceProductPath(Words_ProductPath path);
// The same by name, "portable" or "bmi2adx" (as the test and benchmark programs take it from
// EAPPWD_PRODUCT_PATH); false for any other name. And the name of a path, for printing.
bool Words_SelectProductPathNamed(const char* name);
const char* Words_ProductPathName(Words_ProductPath path);

// ---------------------------------------------------------------------------------------------
// Building blocks shared by the routines above, the fast reductions and the inner loop of the
// point arithmetic.
//
// None of them lets the values it works on choose a branch or an address: a carry, a borrow or
// a comparison becomes a 0/1 control word (uint64_t, never bool, which a compiler may branch
// on), the control word a mask (Words_Mask), and the mask selects. Their loops run over the
// word count, which is public (the field's).
//
// They are always inlined: called with a constant word count (the field's 3, 4, 6 or 9), every
// loop below is unrolled completely and no count is tested at run time. The exported routines
// above run the very same bodies, so the fast paths and the exported routines give the same
// words by construction. Decisions that depend on the values (carries, comparisons with the
// modulus) are turned into masks rather than branches: the operands are secret as often as not,
// and for random operands a mispredicted branch costs more than the few extra instructions.

#define WORDS_INLINE [[gnu::always_inline]] inline

inline bool Words_UseBmi2Adx() { return Words_ActiveProductPath() == Words_ProductPath::Bmi2Adx; }

// 64 x 64 -> 128-bit products.
using Words_Wide = unsigned __int128;
// Signed 128-bit sums of such words, for the uncorrected sums of the fast reductions.
using Words_SignedWide = __int128;

// Returns a + b + carry mod 2^64 and leaves the carry out in carry (0 or 1 on entry and exit);
// Words_SubBorrow is the same for a - b - borrow. Standard C++ has no way to say "add with
// carry", and the compiler turns the portable spelling (two additions and two comparisons per
// word) into a chain of flag-to-register moves several times slower than the processor's
// add-with-carry chain; the x86-64 carry intrinsics give exactly that chain. They take
// `unsigned long long`, which is 64 bits on both targets (uint64_t itself is `unsigned long` on
// Linux), so each word passes through one of those.
using Words_IntrinsicWord = unsigned long long;
static_assert(sizeof(Words_IntrinsicWord) == sizeof(uint64_t));

WORDS_INLINE uint64_t Words_AddCarry(uint64_t a, uint64_t b, uint64_t& carry)
{
    Words_IntrinsicWord out;
    carry = _addcarry_u64(static_cast<unsigned char>(carry), a, b, &out);
    return out;
}

WORDS_INLINE uint64_t Words_SubBorrow(uint64_t a, uint64_t b, uint64_t& borrow)
{
    Words_IntrinsicWord out;
    borrow = _subborrow_u64(static_cast<unsigned char>(borrow), a, b, &out);
    return out;
}

// r <- a + b over n words; returns the carry out. r may be a or b: word i of both operands is
// read before word i of r is written.
WORDS_INLINE uint64_t Words_AddInto(int32_t n, uint64_t* r, const uint64_t* a, const uint64_t* b)
{
    uint64_t carry = 0;
    for (int32_t i = 0; i < n; ++i)
        r[i] = Words_AddCarry(a[i], b[i], carry);
    return carry;
}

// r <- a - b over n words; returns the borrow out. r may be a or b.
WORDS_INLINE uint64_t Words_SubtractInto(int32_t n, uint64_t* r, const uint64_t* a, const uint64_t* b)
{
    uint64_t borrow = 0;
    for (int32_t i = 0; i < n; ++i)
        r[i] = Words_SubBorrow(a[i], b[i], borrow);
    return borrow;
}

// a <- a + (m AND mask), mask all ones or all zeros; returns the carry out.
WORDS_INLINE uint64_t Words_AddMasked(int32_t n, uint64_t* a, const uint64_t* m, uint64_t mask)
{
    uint64_t carry = 0;
    for (int32_t i = 0; i < n; ++i)
        a[i] = Words_AddCarry(a[i], m[i] & mask, carry);
    return carry;
}

// a <- a - (m AND mask); returns the borrow out.
WORDS_INLINE uint64_t Words_SubtractMasked(int32_t n, uint64_t* a, const uint64_t* m, uint64_t mask)
{
    uint64_t borrow = 0;
    for (int32_t i = 0; i < n; ++i)
        a[i] = Words_SubBorrow(a[i], m[i] & mask, borrow);
    return borrow;
}

// 1 when the word x is non-zero, else 0, without a comparison: the top bit of x | -x is set
// exactly for x != 0. (A comparison result is a bool, which the compiler may turn into a
// branch; this stays arithmetic.)
WORDS_INLINE uint64_t Words_NonZeroBit(uint64_t x) { return (x | (0u - x)) >> 63; }

// 1 if a > b, else 0: the borrow out of b - a. Every word takes part whatever the values, so
// the time says nothing about them (the inputs are often secret: field elements, scalars).
WORDS_INLINE uint64_t Words_IsGreater(int32_t n, const uint64_t* a, const uint64_t* b)
{
    uint64_t borrow = 0;
    for (int32_t i = 0; i < n; ++i)
        static_cast<void>(Words_SubBorrow(b[i], a[i], borrow));
    return borrow;
}

// 1 if every word of a is zero, else 0.
WORDS_INLINE uint64_t Words_IsZero(int32_t n, const uint64_t* a)
{
    uint64_t any = 0;
    for (int32_t i = 0; i < n; ++i)
        any |= a[i];
    return Words_NonZeroBit(any) ^ 1u;
}

// All ones when bit is 1, zero when it is 0.
WORDS_INLINE uint64_t Words_Mask(uint64_t bit) { return 0u - bit; }

// r <- a where mask is all ones, r unchanged where it is zero (n words).
WORDS_INLINE void Words_Select(int32_t n, uint64_t* r, const uint64_t* a, uint64_t mask)
{
    for (int32_t i = 0; i < n; ++i)
        r[i] ^= mask & (r[i] ^ a[i]);
}

// Exchanges a and b where mask is all ones, leaves both where it is zero (n words).
WORDS_INLINE void Words_Swap(int32_t n, uint64_t* a, uint64_t* b, uint64_t mask)
{
    for (int32_t i = 0; i < n; ++i) {
        const uint64_t t = mask & (a[i] ^ b[i]);
        a[i] ^= t;
        b[i] ^= t;
    }
}

// The body of Words_ModAdd: a <- a + b, then m subtracted once if the addition carried out of
// the top word or the sum is greater than m (a sum equal to m stays m). When the addition
// carried, the subtraction's final borrow cancels that carry.
WORDS_INLINE void Words_ModAddBody(int32_t n, uint64_t* a, const uint64_t* b, const uint64_t* m)
{
    const uint64_t carry = Words_AddInto(n, a, a, b);
    const uint64_t subtract = carry | Words_IsGreater(n, a, m);
    Words_SubtractMasked(n, a, m, Words_Mask(subtract));
}

// The body of Words_ModSubtract: a <- a - b, then m added once if the subtraction borrowed
// (the carry of that addition is dropped: it cancels the borrow).
WORDS_INLINE void Words_ModSubtractBody(int32_t n, uint64_t* a, const uint64_t* b, const uint64_t* m)
{
    const uint64_t borrow = Words_SubtractInto(n, a, a, b);
    Words_AddMasked(n, a, m, Words_Mask(borrow));
}

// Three-word column accumulator of the product scanning: (acc2 : acc1 : acc0) += p. The low
// half of p goes into acc0 with its carry into acc1, the high half into acc1 with its carry
// into acc2. A column of k products of two words is below k * 2^128, so three words hold any
// column sum of the sizes used here together with the carry from the column below. Written as
// three add-with-carry steps, the last one adding 0, this compiles to exactly add, adc, adc.
struct Words_Accumulator {
    uint64_t acc0 = 0;
    uint64_t acc1 = 0;
    uint64_t acc2 = 0;
};

WORDS_INLINE void Words_Accumulate(Words_Accumulator& acc, Words_Wide p)
{
    uint64_t carry = 0;
    acc.acc0 = Words_AddCarry(acc.acc0, static_cast<uint64_t>(p), carry);
    acc.acc1 = Words_AddCarry(acc.acc1, static_cast<uint64_t>(p >> 64), carry);
    acc.acc2 = Words_AddCarry(acc.acc2, 0, carry);
}

// Emits the finished column: returns acc0 and shifts the accumulator down one word.
WORDS_INLINE uint64_t Words_NextColumn(Words_Accumulator& acc)
{
    const uint64_t column = acc.acc0;
    acc.acc0 = acc.acc1;
    acc.acc1 = acc.acc2;
    acc.acc2 = 0;
    return column;
}

// The body of Words_Multiply (n >= 1): product scanning, column k collecting a[i] * b[k - i]
// for i from hi = min(k, n - 1) down to lo = k - hi. Columns at or above 2n - 1 hold no
// products and receive what is left in the accumulator (the top word for column 2n - 1, zero
// above).
WORDS_INLINE void Words_MultiplyBody(uint32_t n, uint64_t* out, const uint64_t* a, const uint64_t* b, uint32_t outLen)
{
    Words_Accumulator acc;
#pragma GCC unroll 18
    for (uint32_t k = 0; k < outLen; ++k) {
        const uint32_t hi = k < n - 1 ? k : n - 1;
        const uint32_t lo = k - hi;
#pragma GCC unroll 9
        for (uint32_t j = lo; j <= hi; ++j)
            Words_Accumulate(acc, static_cast<Words_Wide>(a[k - j]) * b[j]);
        out[k] = Words_NextColumn(acc);
    }
}

// The body of Words_Square (n >= 1), in three passes over out. First the cross products
// a[i] * a[j] (i > j) alone, by product scanning: column k collects those with i + j = k, and
// the whole of their sum is below 2^(128n) / 2, so it fits in the 2n words with the top bit of
// the top word clear. Then that sum is doubled by a one-bit shift across the words (the top bit
// shifted out is that clear bit, or for a short outLen one beyond the words kept). Last the
// squares a[i]^2 are added at words 2i and 2i + 1 in one carry chain; the result is the square,
// below 2^(128n), so the chain's final carry is 0 (or beyond the words kept).
WORDS_INLINE void Words_SquareBody(uint32_t n, uint64_t* out, const uint64_t* a, uint32_t outLen)
{
    if (outLen == 0)
        return;
    Words_Accumulator acc;
    out[0] = 0;
#pragma GCC unroll 18
    for (uint32_t k = 1; k < outLen; ++k) {
        const uint32_t hi = k < n - 1 ? k : n - 1;
        uint32_t i = hi;
        uint32_t j = k - hi;
#pragma GCC unroll 9
        for (; j < i; --i, ++j)
            Words_Accumulate(acc, static_cast<Words_Wide>(a[i]) * a[j]);
        out[k] = Words_NextColumn(acc);
    }
    uint64_t shiftedOut = 0;
#pragma GCC unroll 18
    for (uint32_t k = 0; k < outLen; ++k) {
        const uint64_t word = out[k];
        out[k] = (word << 1) | shiftedOut;
        shiftedOut = word >> 63;
    }
    uint64_t carry = 0;
    const uint32_t squares = (outLen + 1) / 2 < n ? (outLen + 1) / 2 : n;
#pragma GCC unroll 9
    for (uint32_t i = 0; i < squares; ++i) {
        const Words_Wide square = static_cast<Words_Wide>(a[i]) * a[i];
        out[2 * i] = Words_AddCarry(out[2 * i], static_cast<uint64_t>(square), carry);
        if (2 * i + 1 < outLen)
            out[2 * i + 1] = Words_AddCarry(out[2 * i + 1], static_cast<uint64_t>(square >> 64), carry);
    }
}

// The integer written by a string of hexadecimal digits, most significant digit first, as the
// standards print their constants (spaces between groups are ignored), in N words. Evaluated
// by the compiler only; a character that is not a digit, or more digits than N words hold,
// makes the evaluation fail and the program not compile.
template <size_t N>
consteval std::array<uint64_t, N> Words_FromHex(const char* hex)
{
    std::array<uint64_t, N> words{};
    size_t length = 0;
    while (hex[length] != '\0')
        ++length;
    size_t bit = 0;
    for (size_t i = length; i-- > 0;) {
        const char c = hex[i];
        uint64_t digit = 0;
        if (c == ' ')
            continue;
        if (c >= '0' && c <= '9')
            digit = static_cast<uint64_t>(c - '0');
        else if (c >= 'a' && c <= 'f')
            digit = static_cast<uint64_t>(c - 'a' + 10);
        else if (c >= 'A' && c <= 'F')
            digit = static_cast<uint64_t>(c - 'A' + 10);
        else
            throw "not a hexadecimal digit";
        if (bit / 64 >= N) {
            if (digit != 0)
                throw "more digits than the words hold";
            continue;
        }
        words[bit / 64] |= digit << (bit % 64);
        bit += 4;
    }
    return words;
}
