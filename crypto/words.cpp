// Multi-word unsigned integers: addition, comparison, product scanning, modular correction,
// byte conversion and the binary inversion. The bodies live in words.h as inline building
// blocks; the routines here run them with the caller's word count and, for the word counts of
// the fields (3, 4, 6 and 9), with a constant count so that the compiler unrolls them.
#include "crypto/words.h"

#include "crypto/common.h"
#include "crypto/field.h"
#include "crypto/words_bmi2adx.h"

const uint64_t WORDS_ONE[9] = {1, 0, 0, 0, 0, 0, 0, 0, 0};

uint64_t Words_Add(int32_t n, uint64_t* a, const uint64_t* b)
{
    if (n <= 0)
        return 0;
    return Words_AddInto(n, a, a, b);
}

int32_t Words_CompareWord(int32_t n, const uint64_t* a, uint64_t w)
{
    // a > w when a word above word 0 is non-zero or word 0 exceeds w; a < w when all those
    // words are zero and word 0 is below w. Both are gathered over every word.
    uint64_t high = 0;
    for (int32_t i = 1; i < n; ++i)
        high |= a[i];
    const uint64_t above = Words_NonZeroBit(high);
    uint64_t greater = 0;
    static_cast<void>(Words_SubBorrow(w, a[0], greater));
    uint64_t less = 0;
    static_cast<void>(Words_SubBorrow(a[0], w, less));
    return static_cast<int32_t>(above | greater) - static_cast<int32_t>((above ^ 1u) & less);
}

int32_t Words_Compare(int32_t n, const uint64_t* a, const uint64_t* b)
{
    if (n <= 0)
        return 0;
    return static_cast<int32_t>(Words_IsGreater(n, a, b)) - static_cast<int32_t>(Words_IsGreater(n, b, a));
}

void Words_Multiply(uint32_t n, uint64_t* out, const uint64_t* a, const uint64_t* b, uint32_t outLen)
{
    if (n == 0) {
        // An empty operand is the integer 0.
        for (uint32_t k = 0; k < outLen; ++k)
            out[k] = 0;
        return;
    }
    if (outLen == 2 * n) {
        switch (n) {
        case 3: Words_MultiplyBody(3, out, a, b, 6); return;
        case 4:
            if (Words_UseBmi2Adx())
                Words_MultiplyBmi2Adx4(out, a, b);
            else
                Words_MultiplyBody(4, out, a, b, 8);
            return;
        case 6: Words_MultiplyBody(6, out, a, b, 12); return;
        case 9:
            if (Words_UseBmi2Adx())
                Words_MultiplyBmi2Adx9(out, a, b);
            else
                Words_MultiplyBody(9, out, a, b, 18);
            return;
        default: break;
        }
    }
    Words_MultiplyBody(n, out, a, b, outLen);
}

void Words_Square(uint32_t n, uint64_t* out, const uint64_t* a, uint32_t outLen)
{
    if (n == 0) {
        for (uint32_t k = 0; k < outLen; ++k)
            out[k] = 0;
        return;
    }
    if (outLen == 2 * n) {
        switch (n) {
        case 3: Words_SquareBody(3, out, a, 6); return;
        case 4:
            if (Words_UseBmi2Adx())
                Words_SquareBmi2Adx4(out, a);
            else
                Words_SquareBody(4, out, a, 8);
            return;
        case 6: Words_SquareBody(6, out, a, 12); return;
        case 9:
            if (Words_UseBmi2Adx())
                Words_SquareBmi2Adx9(out, a);
            else
                Words_SquareBody(9, out, a, 18);
            return;
        default: break;
        }
    }
    Words_SquareBody(n, out, a, outLen);
}

void Words_ModAdd(int32_t n, uint64_t* a, const uint64_t* b, const uint64_t* m)
{
    switch (n) {
    case 3: Words_ModAddBody(3, a, b, m); return;
    case 4: Words_ModAddBody(4, a, b, m); return;
    case 6: Words_ModAddBody(6, a, b, m); return;
    case 9: Words_ModAddBody(9, a, b, m); return;
    default: Words_ModAddBody(n, a, b, m); return;
    }
}

void Words_ModSubtract(int32_t n, uint64_t* a, const uint64_t* b, const uint64_t* m)
{
    switch (n) {
    case 3: Words_ModSubtractBody(3, a, b, m); return;
    case 4: Words_ModSubtractBody(4, a, b, m); return;
    case 6: Words_ModSubtractBody(6, a, b, m); return;
    case 9: Words_ModSubtractBody(9, a, b, m); return;
    default: Words_ModSubtractBody(n, a, b, m); return;
    }
}

void Words_FromBytes(int32_t n, uint64_t* out, const uint8_t* bytes, int32_t len)
{
    // The loops follow the public length only. Byte len - 1 is bits 0 to 7 of word 0, byte
    // len - 2 bits 8 to 15, and so on: byte len - 1 - k lands in word k / 8 at bit
    // 8 * (k mod 8). The first len mod 8 bytes fill the low bytes of the highest word written.
    int32_t filled = 0;
    if (len > 0) {
        filled = (len + 7) / 8;
        for (int32_t w = 0; w < filled; ++w)
            out[w] = 0;
        for (int32_t k = 0; k < len; ++k)
            out[k / 8] |= static_cast<uint64_t>(bytes[len - 1 - k]) << (8 * (k % 8));
    }
    for (int32_t w = filled; w < n; ++w)
        out[w] = 0;
}

// r <- ((r - 1) mod m) + 1 for 1 <= r < 2^(64n) (a value from 1 to m, m itself staying m),
// by binary long division with a fixed number of steps: with s the shift that puts the top bit
// of m at bit 64n - 1, it subtracts m 2^j for j from s down to 0 wherever that does not
// borrow, each time by mask. Before step j, r - 1 < m 2^(j+1) (for j = s because
// m 2^(s+1) >= 2^(64n)), so after it r - 1 < m 2^j. m is public (the group order or a prime),
// so its shifts and the step count may depend on it; r is secret (a random draw). m > 0.
// For r = 0 the result is of no use (the caller throws it away).
void Words_ModReduce(int32_t n, uint64_t* r, const uint64_t* m)
{
    int32_t top = n - 1;
    while (top > 0 && m[top] == 0)
        --top;
    const int32_t shift = 64 * (n - 1 - top) + __builtin_clzll(m[top]);
    uint64_t shifted[WORDS_MAX];
    uint64_t difference[WORDS_MAX];
    // shifted <- m 2^shift.
    for (int32_t i = 0; i < n; ++i) {
        const int32_t from = i - shift / 64;
        const uint64_t word = from >= 0 ? m[from] : 0;
        const uint64_t below = from - 1 >= 0 ? m[from - 1] : 0;
        shifted[i] = shift % 64 == 0 ? word : (word << (shift % 64)) | (below >> (64 - shift % 64));
    }
    uint64_t borrow = 1;   // r <- r - 1 (r >= 1)
    for (int32_t i = 0; i < n; ++i)
        r[i] = Words_SubBorrow(r[i], 0, borrow);
    for (int32_t j = shift; j >= 0; --j) {
        const uint64_t below = Words_SubtractInto(n, difference, r, shifted);
        Words_Select(n, r, difference, ValueBarrier(Words_Mask(below ^ 1u)));
        for (int32_t i = 0; i < n - 1; ++i)
            shifted[i] = (shifted[i] >> 1) | (shifted[i + 1] << 63);
        shifted[n - 1] >>= 1;
    }
    uint64_t carry = 1;    // r <- r + 1
    for (int32_t i = 0; i < n; ++i)
        r[i] = Words_AddCarry(r[i], 0, carry);
    SecureZero(difference, sizeof(difference));
}


namespace {

// x <- x / 2 over n words, topBit entering at bit 64n - 1.
WORDS_INLINE void HalveInto(int32_t n, uint64_t* x, uint64_t topBit)
{
    for (int32_t i = 0; i < n - 1; ++i)
        x[i] = (x[i] >> 1) | (x[i + 1] << 63);
    x[n - 1] = (x[n - 1] >> 1) | (topBit << 63);
}

// The inversion proper: the binary extended Euclidean algorithm in a form whose steps do not
// depend on the values. The workspace (u, v, x1, x2) starts as (a, m, 1, 0); t and y are
// scratch.
//
// Invariants: x1 a = u and x2 a = v (mod m), 0 <= x1, x2 < m, v odd. Each step:
//   if u is odd:  if u < v, exchange (u, x1) and (v, x2); then u <- u - v, x1 <- x1 - x2;
//   u <- u / 2, x1 <- x1 / 2 (mod m).
// After the optional subtraction u is even (odd minus odd), so the halving is exact; halving
// x1 modulo m is x1 / 2 for even x1 and (x1 + m) / 2 for odd x1 (m is odd; x1 + m < 2m, so the
// half is below m and the carry of the n-word addition is its top bit). The exchange keeps v
// odd, and gcd(u, v) stays gcd(a, m). The bit lengths |u| + |v| shrink by at least one a step
// while u > 0 (u / 2, (u - v) / 2 < u / 2, (v - u) / 2 < v / 2), so after |a| + |m| steps at
// most u = 0, v = gcd(a, m) and x2 is the inverse when that gcd is 1. From u = 0 on, a step
// changes neither v nor x2. a has at most 64n bits; steps = 64n + |m| is enough for any a.
//
// Every step does the same work: the exchange, the subtractions and the choice between their
// results are made with masks from the low bit of u and the borrow of u - v. The choice between
// u - v and v - u (when u < v) is a conditional negation of the difference: -d = ~d + 1.
// The modular differences are both formed (x1 - x2 and x2 - x1) and one is kept.
WORDS_INLINE void InvertBody(int32_t n, uint32_t steps, uint64_t* u, uint64_t* v, uint64_t* x1, uint64_t* x2,
                             uint64_t* t, uint64_t* y, const uint64_t* m)
{
    for (uint32_t step = 0; step < steps; ++step) {
        const uint64_t odd = Words_Mask(u[0] & 1u);
        const uint64_t below = Words_SubtractInto(n, t, u, v);   // t = u - v, 1 when u < v
        const uint64_t exchange = odd & Words_Mask(below);
        // |u - v| into t: negated where u < v.
        uint64_t carry = below;
        for (int32_t i = 0; i < n; ++i)
            t[i] = Words_AddCarry(t[i] ^ exchange, 0, carry);
        // y = x1 - x2 and x2' = x2 - x1 (mod m), before either changes.
        for (int32_t i = 0; i < n; ++i)
            y[i] = x1[i];
        Words_ModSubtractBody(n, y, x2, m);
        Words_Select(n, v, u, exchange);      // v <- u where u < v (and u odd)
        Words_Select(n, u, t, odd);           // u <- |u - v| where u is odd
        // x2 <- x1 where exchanged, and x1 <- (x2 - x1) there or (x1 - x2) where only odd.
        for (int32_t i = 0; i < n; ++i)
            t[i] = x2[i];
        Words_ModSubtractBody(n, t, x1, m);   // t = x2 - x1
        Words_Select(n, x2, x1, exchange);
        Words_Select(n, y, t, exchange);
        Words_Select(n, x1, y, odd);
        HalveInto(n, u, 0);
        const uint64_t overflow = Words_AddMasked(n, x1, m, Words_Mask(x1[0] & 1u));
        HalveInto(n, x1, overflow);
    }
}

void Invert(int32_t n, uint32_t steps, uint64_t* work, const uint64_t* m)
{
    uint64_t* u = work;
    uint64_t* v = work + n;
    uint64_t* x1 = work + 2 * n;
    uint64_t* x2 = work + 3 * n;
    uint64_t* t = work + 4 * n;
    uint64_t* y = work + 5 * n;
    switch (n) {
    case 3: InvertBody(3, steps, u, v, x1, x2, t, y, m); return;
    case 4: InvertBody(4, steps, u, v, x1, x2, t, y, m); return;
    case 6: InvertBody(6, steps, u, v, x1, x2, t, y, m); return;
    case 9: InvertBody(9, steps, u, v, x1, x2, t, y, m); return;
    default: InvertBody(n, steps, u, v, x1, x2, t, y, m); return;
    }
}

// The bit length of m. The modulus is public (a field prime or a group order), so this may
// look at its words one by one.
uint32_t BitLength(int32_t n, const uint64_t* m)
{
    for (int32_t i = n - 1; i >= 0; --i) {
        if (m[i] != 0)
            return static_cast<uint32_t>(64 * i + 64 - __builtin_clzll(m[i]));
    }
    return 0;
}

// The field whose prime m is, or null. m is public, so this may stop at the first difference.
const PrimeField* FieldOfPrime(int32_t n, const uint64_t* m)
{
    for (const PrimeField& field : PrimeFields) {
        if (field.wordCount != n)
            continue;
        int32_t i = 0;
        while (i < n && field.modulus[i] == m[i])
            ++i;
        if (i == n)
            return &field;
    }
    return nullptr;
}

}  // namespace

int32_t Words_ModInvert(int32_t n, uint64_t* out, const uint64_t* a, const uint64_t* m)
{
    const size_t bytes = 6 * static_cast<size_t>(n) * sizeof(uint64_t);
    auto* work = static_cast<uint64_t*>(Heap_Alloc(bytes));
    if (work == nullptr)
        return ERR_NO_MEMORY;
    uint64_t* u = work;
    uint64_t* v = work + n;
    uint64_t* x1 = work + 2 * n;
    uint64_t* x2 = work + 3 * n;
    for (int32_t i = 0; i < n; ++i) {
        u[i] = a[i];
        v[i] = m[i];
        x1[i] = WORDS_ONE[i];
        x2[i] = 0;
    }

    // a is invertible exactly when it is not a multiple of m. For the primes of the fields the
    // inverse is the power a^(p - 2) by the field's own products (Fermat, field_invert.cpp),
    // some four times faster than the binary steps: a is first brought into [1, p] (a multiple
    // of p becoming p, 0 becoming a value of no use), and the power is 0 or p exactly for a
    // multiple. For any other modulus the binary steps leave gcd(a, m) in v, 1 exactly for an
    // invertible a (for a = 0 it is m, for a non-zero multiple of m a multiple of m).
    uint64_t invertible;
    if (const PrimeField* field = FieldOfPrime(n, m); field != nullptr) {
        const uint64_t zero = Words_IsZero(n, a);
        Words_ModReduce(n, u, m);
        static_cast<void>(Field_InvertFermat(field, x2, u));
        uint64_t notPrime = 0;
        for (int32_t i = 0; i < n; ++i)
            notPrime |= x2[i] ^ m[i];
        invertible = (zero ^ 1u) & (Words_IsZero(n, x2) ^ 1u) & Words_NonZeroBit(notPrime);
    } else {
        Invert(n, 64u * static_cast<uint32_t>(n) + BitLength(n, m), work, m);
        uint64_t notOne = v[0] ^ 1u;
        for (int32_t i = 1; i < n; ++i)
            notOne |= v[i];
        invertible = Words_NonZeroBit(notOne) ^ 1u;
    }

    // out takes the inverse by mask; only the verdict is a status, which the caller may test:
    // it says only whether a was zero modulo m.
    const uint64_t mask = ValueBarrier(Words_Mask(invertible));
    Words_Select(n, out, x2, mask);
    const auto status = static_cast<int32_t>(static_cast<uint64_t>(static_cast<int64_t>(ERR_NOT_INVERTIBLE)) & ~mask);
    // The workspace holds values derived from a, which may be secret.
    SecureZero(work, bytes);
    Heap_Free(work);
    return status;
}
