// The additions and subtractions of the P-256 and P-521 fields in the point formulas, for the
// bit loop that runs on the BMI2/ADX products (they use BMI2's shrx, which every
// processor with BMI2 has).
//
// They give the words of Words_ModAdd and Words_ModSubtract with the field's prime, for
// elements from 0 to p: a + b loses p once when the sum exceeds p (a sum equal to p stays p),
// a - b gains p when it borrows. Written with the compiler's carry intrinsics, the choice
// between the corrected and the uncorrected words makes the compiler save and restore the
// carry flag around each masking step, which puts a long chain of dependent instructions on
// every addition; here both candidates are formed and one is taken with cmov (a choice by the
// flags that does not branch, so secret operands are safe). Each asm
// statement asks for few registers and no memory operands, so that an unoptimized build (the
// sanitizer build) can give them.
#pragma once

#include <cstdint>

#include "crypto/field.h"

static_assert(FIELD_PRIME_P256[0] == ~uint64_t{0} && FIELD_PRIME_P256[1] == 0xffffffffu && FIELD_PRIME_P256[2] == 0 &&
                  FIELD_PRIME_P256[3] == 0xffffffff00000001u,
              "the constants written into the instructions below are the words of p256");

// a <- a + b mod p256. The sum s goes to a at once; s - p is formed over it in registers, and
// the words of s are taken back from a where s stays: when s, with its carry c, is at most p,
// which is when c 2^256 + s - (p + 1) borrows out of its top word (the words of p + 1, least
// significant first, are 0, 2^32, 0 and 0xffffffff00000001, so word 0 never borrows).
WORDS_INLINE void Field_AddP256Bmi2(uint64_t* a, const uint64_t* b)
{
    uint64_t s0, s1, s2, s3, x, c, keep;
    asm volatile("movq 0(%[a]), %[s0]\n\t"
                 "addq 0(%[b]), %[s0]\n\t"
                 "movq 8(%[a]), %[s1]\n\t"
                 "adcq 8(%[b]), %[s1]\n\t"
                 "movq 16(%[a]), %[s2]\n\t"
                 "adcq 16(%[b]), %[s2]\n\t"
                 "movq 24(%[a]), %[s3]\n\t"
                 "adcq 24(%[b]), %[s3]\n\t"
                 "setc %b[keep]\n\t"
                 "movzbl %b[keep], %k[keep]\n\t"
                 "movq %[s0], 0(%[a])\n\t"
                 "movq %[s1], 8(%[a])\n\t"
                 "movq %[s2], 16(%[a])\n\t"
                 "movq %[s3], 24(%[a])\n\t"
                 "movq %[s1], %[x]\n\t"
                 "movabsq $0x100000000, %[c]\n\t"
                 "subq %[c], %[x]\n\t"
                 "movq %[s2], %[x]\n\t"
                 "sbbq $0, %[x]\n\t"
                 "movq %[s3], %[x]\n\t"
                 "movabsq $0xffffffff00000001, %[c]\n\t"
                 "sbbq %[c], %[x]\n\t"
                 "sbbq $0, %[keep]\n\t"           // c - borrow: -1 when s is kept
                 "subq $-1, %[s0]\n\t"            // s - p
                 "movl $0xffffffff, %k[c]\n\t"
                 "sbbq %[c], %[s1]\n\t"
                 "sbbq $0, %[s2]\n\t"
                 "movabsq $0xffffffff00000001, %[c]\n\t"
                 "sbbq %[c], %[s3]\n\t"
                 "incq %[keep]\n\t"
                 "cmovzq 0(%[a]), %[s0]\n\t"
                 "cmovzq 8(%[a]), %[s1]\n\t"
                 "cmovzq 16(%[a]), %[s2]\n\t"
                 "cmovzq 24(%[a]), %[s3]\n\t"
                 "movq %[s0], 0(%[a])\n\t"
                 "movq %[s1], 8(%[a])\n\t"
                 "movq %[s2], 16(%[a])\n\t"
                 "movq %[s3], 24(%[a])\n\t"
                 : [s0] "=&r"(s0), [s1] "=&r"(s1), [s2] "=&r"(s2), [s3] "=&r"(s3), [x] "=&r"(x), [c] "=&r"(c),
                   [keep] "=&r"(keep)
                 : [a] "r"(a), [b] "r"(b)
                 : "cc", "memory");
}

// a <- a - b mod p256: the difference d goes to a at once, d + p is formed in registers, and
// the words of d are taken back from a when the subtraction did not borrow.
WORDS_INLINE void Field_SubtractP256Bmi2(uint64_t* a, const uint64_t* b)
{
    uint64_t d0, d1, d2, d3, c, borrow;
    asm volatile("movq 0(%[a]), %[d0]\n\t"
                 "subq 0(%[b]), %[d0]\n\t"
                 "movq 8(%[a]), %[d1]\n\t"
                 "sbbq 8(%[b]), %[d1]\n\t"
                 "movq 16(%[a]), %[d2]\n\t"
                 "sbbq 16(%[b]), %[d2]\n\t"
                 "movq 24(%[a]), %[d3]\n\t"
                 "sbbq 24(%[b]), %[d3]\n\t"
                 "sbbq %[borrow], %[borrow]\n\t"
                 "movq %[d0], 0(%[a])\n\t"
                 "movq %[d1], 8(%[a])\n\t"
                 "movq %[d2], 16(%[a])\n\t"
                 "movq %[d3], 24(%[a])\n\t"
                 "addq $-1, %[d0]\n\t"            // d + p, the carry dropped
                 "movl $0xffffffff, %k[c]\n\t"
                 "adcq %[c], %[d1]\n\t"
                 "adcq $0, %[d2]\n\t"
                 "movabsq $0xffffffff00000001, %[c]\n\t"
                 "adcq %[c], %[d3]\n\t"
                 "testq %[borrow], %[borrow]\n\t"
                 "cmovzq 0(%[a]), %[d0]\n\t"
                 "cmovzq 8(%[a]), %[d1]\n\t"
                 "cmovzq 16(%[a]), %[d2]\n\t"
                 "cmovzq 24(%[a]), %[d3]\n\t"
                 "movq %[d0], 0(%[a])\n\t"
                 "movq %[d1], 8(%[a])\n\t"
                 "movq %[d2], 16(%[a])\n\t"
                 "movq %[d3], 24(%[a])\n\t"
                 : [d0] "=&r"(d0), [d1] "=&r"(d1), [d2] "=&r"(d2), [d3] "=&r"(d3), [c] "=&r"(c), [borrow] "=&r"(borrow)
                 : [a] "r"(a), [b] "r"(b)
                 : "cc", "memory");
}

// For P-521 (p = 2^521 - 1) and elements a, b <= p the sum is below 2^522 and exceeds p exactly
// when it reaches 2^521: then s - p is s with bit 521 cleared, plus 1. The difference's p is
// added as -1 at word 0 and 2^521 at the top. That 1 (or -1) is carried (or borrowed) through
// all nine words whatever it is: whether it goes past word 0 depends on the values, which may
// be secret. Words 1 to 7 stay in memory and take the carry there; words 0 and 8 are in
// registers.

// a <- a + b mod p521.
WORDS_INLINE void Field_AddP521Bmi2(uint64_t* a, const uint64_t* b)
{
    uint64_t s0, s8, x, q, nine;
    asm volatile("movl $9, %k[nine]\n\t"
        "movq 0(%[a]), %[s0]\n\t"
        "addq 0(%[b]), %[s0]\n\t"
        "movq 8(%[a]), %[x]\n\t"
        "adcq 8(%[b]), %[x]\n\t"
        "movq %[x], 8(%[a])\n\t"
        "movq 16(%[a]), %[x]\n\t"
        "adcq 16(%[b]), %[x]\n\t"
        "movq %[x], 16(%[a])\n\t"
        "movq 24(%[a]), %[x]\n\t"
        "adcq 24(%[b]), %[x]\n\t"
        "movq %[x], 24(%[a])\n\t"
        "movq 32(%[a]), %[x]\n\t"
        "adcq 32(%[b]), %[x]\n\t"
        "movq %[x], 32(%[a])\n\t"
        "movq 40(%[a]), %[x]\n\t"
        "adcq 40(%[b]), %[x]\n\t"
        "movq %[x], 40(%[a])\n\t"
        "movq 48(%[a]), %[x]\n\t"
        "adcq 48(%[b]), %[x]\n\t"
        "movq %[x], 48(%[a])\n\t"
        "movq 56(%[a]), %[x]\n\t"
        "adcq 56(%[b]), %[x]\n\t"
        "movq %[x], 56(%[a])\n\t"
        "movq 64(%[a]), %[s8]\n\t"
        "adcq 64(%[b]), %[s8]\n\t"
        "shrxq %[nine], %[s8], %[q]\n\t"       // 1 when the sum reached 2^521
        "andl $511, %k[s8]\n\t"
        "addq %[q], %[s0]\n\t"
        "adcq $0, 8(%[a])\n\t"
        "adcq $0, 16(%[a])\n\t"
        "adcq $0, 24(%[a])\n\t"
        "adcq $0, 32(%[a])\n\t"
        "adcq $0, 40(%[a])\n\t"
        "adcq $0, 48(%[a])\n\t"
        "adcq $0, 56(%[a])\n\t"
        "adcq $0, %[s8]\n\t"
        "movq %[s0], 0(%[a])\n\t"
        "movq %[s8], 64(%[a])\n\t"
        : [s0] "=&r"(s0), [s8] "=&r"(s8), [x] "=&r"(x), [q] "=&r"(q), [nine] "=&r"(nine)
        : [a] "r"(a), [b] "r"(b)
        : "cc", "memory");
}

// a <- a - b mod p521.
WORDS_INLINE void Field_SubtractP521Bmi2(uint64_t* a, const uint64_t* b)
{
    uint64_t d0, d8, x, borrow;
    asm volatile("movq 0(%[a]), %[d0]\n\t"
        "subq 0(%[b]), %[d0]\n\t"
        "movq 8(%[a]), %[x]\n\t"
        "sbbq 8(%[b]), %[x]\n\t"
        "movq %[x], 8(%[a])\n\t"
        "movq 16(%[a]), %[x]\n\t"
        "sbbq 16(%[b]), %[x]\n\t"
        "movq %[x], 16(%[a])\n\t"
        "movq 24(%[a]), %[x]\n\t"
        "sbbq 24(%[b]), %[x]\n\t"
        "movq %[x], 24(%[a])\n\t"
        "movq 32(%[a]), %[x]\n\t"
        "sbbq 32(%[b]), %[x]\n\t"
        "movq %[x], 32(%[a])\n\t"
        "movq 40(%[a]), %[x]\n\t"
        "sbbq 40(%[b]), %[x]\n\t"
        "movq %[x], 40(%[a])\n\t"
        "movq 48(%[a]), %[x]\n\t"
        "sbbq 48(%[b]), %[x]\n\t"
        "movq %[x], 48(%[a])\n\t"
        "movq 56(%[a]), %[x]\n\t"
        "sbbq 56(%[b]), %[x]\n\t"
        "movq %[x], 56(%[a])\n\t"
        "movq 64(%[a]), %[d8]\n\t"
        "sbbq 64(%[b]), %[d8]\n\t"
        "setc %b[borrow]\n\t"
        "movzbl %b[borrow], %k[borrow]\n\t"    // 1 when a < b: add p = 2^521 - 1
        "subq %[borrow], %[d0]\n\t"
        "sbbq $0, 8(%[a])\n\t"
        "sbbq $0, 16(%[a])\n\t"
        "sbbq $0, 24(%[a])\n\t"
        "sbbq $0, 32(%[a])\n\t"
        "sbbq $0, 40(%[a])\n\t"
        "sbbq $0, 48(%[a])\n\t"
        "sbbq $0, 56(%[a])\n\t"
        "sbbq $0, %[d8]\n\t"
        "shlq $9, %[borrow]\n\t"
        "addq %[borrow], %[d8]\n\t"
        "movq %[d0], 0(%[a])\n\t"
        "movq %[d8], 64(%[a])\n\t"
        : [d0] "=&r"(d0), [d8] "=&r"(d8), [x] "=&r"(x), [borrow] "=&q"(borrow)
        : [a] "r"(a), [b] "r"(b)
        : "cc", "memory");
}
