// Fast reduction modulo p521 = 2^521 - 1 (FIPS 186-3, D.2.5).
//
// Split the input at bit 521: wide = S * 2^521 + T with T its bits 0 to 520 and S its bits 521
// and up. Since 2^521 = 1 (mod p), wide is congruent to T + S. Word k of S (k = 0 to 8) is
// input word 8 + k shifted right by 9 bits with input word 9 + k shifted left by 55 bits above
// it, the top 55 bits of input word 17 being beyond the 1042 bits of a product of two field
// elements. The frame (field.h) is one addition, T + S, with its correction; the reduction
// here gives its words by folding the bits from 521 up back, twice, in the same time for every
// input.
#include "crypto/field.h"
#include "crypto/words_bmi2adx.h"

namespace {

constexpr const std::array<uint64_t, 9>& P = FIELD_PRIME_P521;
static_assert(P[8] == 0x1ffu, "the split below relies on p = 2^521 - 1");

// R = T + S (below 2^577, a carry out of the top word only for inputs beyond the products of
// elements), then, with 2^521 = 1 (mod p), the part q of R from bit 521 up (below 2^56) is
// folded back: R mod 2^521 + q is below 2^521 + 2^56, and folding its bit 521 once more
// leaves a value from 0 to p (after a second fold that carried, the low words are below
// 2^56 + 1). That value is the frame's: it is congruent to wide, and it is 0 only for T + S = 0
// (each fold of a non-zero value leaves a non-zero value), so every non-zero multiple of p
// comes out as p, as from the frame's addition step. Both folds run their whole carry chains.
WORDS_INLINE void ReduceP521(const uint64_t* wide, uint64_t* out)
{
    // T + S in locals: out could be any array for all the compiler knows, and every store to
    // it would otherwise force wide to be read again.
    uint64_t r[9];
    uint64_t carry = 0;
    for (int32_t k = 0; k < 8; ++k)
        r[k] = Words_AddCarry(wide[k], (wide[8 + k] >> 9) | (wide[9 + k] << 55), carry);
    r[8] = Words_AddCarry(wide[8] & 0x1ffu, (wide[16] >> 9) | (wide[17] << 55), carry);
    for (int32_t fold = 0; fold < 2; ++fold) {
        uint64_t q = (r[8] >> 9) | (carry << 55);
        r[8] &= 0x1ffu;
        carry = 0;
        for (int32_t k = 0; k < 9; ++k) {
            r[k] = Words_AddCarry(r[k], q, carry);
            q = 0;
        }
    }
    // One store a word from general registers (ValueBarrier): left to itself, the compiler
    // pairs the words into vector registers through the stack, which waits for the stores.
    for (int32_t k = 0; k < 9; ++k)
        out[k] = ValueBarrier(r[k]);
}

}  // namespace

void Reduce_P521(const uint64_t* wide, uint64_t* out, const PrimeField*)
{
    ReduceP521(wide, out);
}

namespace {

// The same reduction for the product of two elements (or any input below 2^1042) on a
// processor with BMI2, as one carry chain: the words of S are formed by shrx, shlx and lea,
// which leave the flags alone, so the additions of T + S run adc after adc without the carry
// being saved and restored around each shift (as the compiled form above has to). For such a
// product T and S are both at most p, so T + S <= 2p = 2^522 - 2: its part q from bit 521 up
// is 0 or 1, and the one fold of q gives a value from 0 to p (T + S mod 2^521 + 1 <= p when
// q = 1). That is the frame's value as above; no second fold is needed. The fold runs its
// whole carry chain, through all nine words, whatever q is.
#define P521_TERM_WORD(K)                                                                           \
    "shrxq %[nine], " #K "*8+64(%[w]), %[t]\n\t"                                                  \
    "shlxq %[fiftyFive], " #K "*8+72(%[w]), %[u]\n\t"                                            \
    "leaq (%[t],%[u]), %[t]\n\t"
#define P521_MIDDLE_WORD(K)                                                                         \
    P521_TERM_WORD(K) "movq " #K "*8(%[w]), %[u]\n\t" "adcq %[t], %[u]\n\t"                   \
    "movq %[u], " #K "*8(%[out])\n\t"

// Words 1 to 7 go to out as the chain produces them and get the fold's carry there; words 0
// and 8 stay in registers.
WORDS_INLINE void ReduceP521Product(const uint64_t* wide, uint64_t* out)
{
    uint64_t r0, r8, t, u, nine, fiftyFive;
    asm volatile("movl $9, %k[nine]\n\t"
        "movl $55, %k[fiftyFive]\n\t"
        "movq 64(%[w]), %[r8]\n\t"
        "andl $511, %k[r8]\n\t"
        P521_TERM_WORD(0)
        "movq 0(%[w]), %[r0]\n\t"
        "addq %[t], %[r0]\n\t"
        P521_MIDDLE_WORD(1) P521_MIDDLE_WORD(2) P521_MIDDLE_WORD(3) P521_MIDDLE_WORD(4)
        P521_MIDDLE_WORD(5) P521_MIDDLE_WORD(6) P521_MIDDLE_WORD(7)
        P521_TERM_WORD(8)
        "adcq %[t], %[r8]\n\t"
        "shrxq %[nine], %[r8], %[t]\n\t"
        "andl $511, %k[r8]\n\t"
        "addq %[t], %[r0]\n\t"
        "adcq $0, 8(%[out])\n\t"
        "adcq $0, 16(%[out])\n\t"
        "adcq $0, 24(%[out])\n\t"
        "adcq $0, 32(%[out])\n\t"
        "adcq $0, 40(%[out])\n\t"
        "adcq $0, 48(%[out])\n\t"
        "adcq $0, 56(%[out])\n\t"
        "adcq $0, %[r8]\n\t"
        "movq %[r0], 0(%[out])\n\t"
        "movq %[r8], 64(%[out])\n\t"
        : [r0] "=&r"(r0), [r8] "=&r"(r8), [t] "=&r"(t), [u] "=&r"(u), [nine] "=&r"(nine),
          [fiftyFive] "=&r"(fiftyFive)
        : [w] "r"(wide), [out] "r"(out)
        : "cc", "memory");
}

#undef P521_MIDDLE_WORD
#undef P521_TERM_WORD

}  // namespace

void Reduce_P521ProductBmi2(const uint64_t* wide, uint64_t* out)
{
    ReduceP521Product(wide, out);
}

// The product stays in this function's own array, so the reduction reads it from registers;
// the whole product is formed before r is written, so r may be a or b.
void Field_MultiplyP521Portable(uint64_t* r, const uint64_t* a, const uint64_t* b)
{
    uint64_t wide[18];
    Words_MultiplyBody(9, wide, a, b, 18);
    ReduceP521(wide, r);
}

void Field_SquareP521Portable(uint64_t* r, const uint64_t* a)
{
    uint64_t wide[18];
    Words_SquareBody(9, wide, a, 18);
    ReduceP521(wide, r);
}

void Field_MultiplyP521Bmi2Adx(uint64_t* r, const uint64_t* a, const uint64_t* b)
{
    uint64_t wide[18];
    Words_MultiplyBmi2Adx9(wide, a, b);
    ReduceP521Product(wide, r);
}

void Field_SquareP521Bmi2Adx(uint64_t* r, const uint64_t* a)
{
    uint64_t wide[18];
    Words_SquareBmi2Adx9(wide, a);
    ReduceP521Product(wide, r);
}

void Field_MultiplyP521(uint64_t* r, const uint64_t* a, const uint64_t* b)
{
    if (Words_UseBmi2Adx())
        Field_MultiplyP521Bmi2Adx(r, a, b);
    else
        Field_MultiplyP521Portable(r, a, b);
}

void Field_SquareP521(uint64_t* r, const uint64_t* a)
{
    if (Words_UseBmi2Adx())
        Field_SquareP521Bmi2Adx(r, a);
    else
        Field_SquareP521Portable(r, a);
}
