// Prime fields: the five NIST primes, their descriptors and the element operations.
//
// A field element is an array of wordCount unsigned 64-bit words, least significant first,
// kept between 0 and p inclusive (p is a second form of zero that the operations carry along;
// only the all-zero array tests as zero). Multiplication and squaring take a 2*wordCount-word
// scratch array from the caller; nothing here allocates.
#pragma once

#include <cstdint>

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
