// Prime fields: the five NIST primes, their descriptors and the element operations.
//
// A field element is an array of wordCount unsigned 64-bit words, least significant first,
// kept between 0 and p inclusive (p is a second form of zero that the operations carry along;
// only the all-zero array tests as zero). Multiplication and squaring take a 2*wordCount-word
// scratch array from the caller; nothing here allocates.
#pragma once

#include <array>
#include <cstdint>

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
