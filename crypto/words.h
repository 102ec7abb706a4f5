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

#include <cstdint>

// The integer 1 in nine words, enough for the widest field.
extern const uint64_t WORDS_ONE[9];

// a <- a + b mod 2^(64n); returns the carry out of the top word (0 or 1). b may be a.
// n <= 0 changes nothing and returns 0.
uint64_t Words_Add(int32_t n, uint64_t* a, const uint64_t* b);

// Compares a with the single word w: 1 if a > w, 0 if equal, -1 if a < w.
int32_t Words_CompareWord(int32_t n, const uint64_t* a, uint64_t w);

// 1 if a > b, 0 if equal, -1 if a < b. n <= 0 gives 0.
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

// out <- a^-1 mod m for an odd prime m and 0 < a < m (binary extended Euclid), n <= 9.
// Returns 0; ERR_NOT_INVERTIBLE for a = 0 or a non-zero multiple of m; ERR_NO_MEMORY.
// out is untouched on failure.
[[nodiscard]] int32_t Words_ModInvert(int32_t n, uint64_t* out, const uint64_t* a, const uint64_t* m);
