// Multi-word unsigned integers: addition, comparison, product scanning, modular correction,
// byte conversion and the binary inversion. The bodies live in words.h as inline building
// blocks; the routines here run them with the caller's word count and, for the word counts of
// the fields (3, 4, 6 and 9), with a constant count so that the compiler unrolls them.
#include "crypto/words.h"

#include "crypto/common.h"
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
    if (a[0] > w)
        return 1;
    for (int32_t i = 1; i < n; ++i) {
        if (a[i] != 0)
            return 1;
    }
    return a[0] == w ? 0 : -1;
}

int32_t Words_Compare(int32_t n, const uint64_t* a, const uint64_t* b)
{
    for (int32_t i = n - 1; i >= 0; --i) {
        if (a[i] != b[i])
            return a[i] > b[i] ? 1 : -1;
    }
    return 0;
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
    // Byte len - 1 is bits 0 to 7 of word 0, byte len - 2 bits 8 to 15, and so on: byte
    // len - 1 - k lands in word k / 8 at bit 8 * (k mod 8). The first len mod 8 bytes fill the
    // low bytes of the highest word written.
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

namespace {

// x <- x / 2 over n words, top_bit entering at bit 64n - 1.
WORDS_INLINE void HalveInto(int32_t n, uint64_t* x, uint64_t topBit)
{
    for (int32_t i = 0; i < n - 1; ++i)
        x[i] = (x[i] >> 1) | (x[i + 1] << 63);
    x[n - 1] = (x[n - 1] >> 1) | (topBit << 63);
}

// The inversion proper, on the workspace (u, v, x1, x2) already set to (a, m, 1, 0).
// Invariants: x1 * a = u and x2 * a = v (mod m), 0 <= x1, x2 < m, and u, v > 0.
// Halving u keeps the first when x1 is halved modulo m: x1 / 2 for even x1, (x1 + m) / 2 for
// odd x1 (m is odd, so x1 + m is even; x1 + m < 2m, so the half is below m and the carry of the
// n-word addition is the top bit of the half). Subtracting the smaller of u, v from the larger
// keeps it with the matching modular subtraction of x2 from x1 or x1 from x2.
// gcd(u, v) stays gcd(a, m), so for an invertible a the loop ends with u = 1 or v = 1. For a
// with gcd(a, m) > 1 (a non-zero multiple of the prime m) the two values meet at that gcd and
// the subtraction makes u zero; that is refused here instead of halving zero forever.
// Returns the array holding the inverse, or null when a is not invertible.
WORDS_INLINE const uint64_t* InvertBody(int32_t n, uint64_t* u, uint64_t* v, uint64_t* x1, uint64_t* x2, const uint64_t* m)
{
    for (;;) {
        if (Words_CompareWord(n, u, 1) == 0)
            return x1;
        if (Words_CompareWord(n, v, 1) == 0)
            return x2;
        while ((u[0] & 1) == 0) {
            HalveInto(n, u, 0);
            const uint64_t carry = Words_AddMasked(n, x1, m, Words_Mask(x1[0] & 1));
            HalveInto(n, x1, carry);
        }
        while ((v[0] & 1) == 0) {
            HalveInto(n, v, 0);
            const uint64_t carry = Words_AddMasked(n, x2, m, Words_Mask(x2[0] & 1));
            HalveInto(n, x2, carry);
        }
        if (Words_Compare(n, u, v) >= 0) {
            Words_SubtractInto(n, u, u, v);
            Words_ModSubtractBody(n, x1, x2, m);
            if (Words_IsZero(n, u) != 0)
                return nullptr;
        } else {
            Words_SubtractInto(n, v, v, u);
            Words_ModSubtractBody(n, x2, x1, m);
        }
    }
}

const uint64_t* Invert(int32_t n, uint64_t* u, uint64_t* v, uint64_t* x1, uint64_t* x2, const uint64_t* m)
{
    switch (n) {
    case 3: return InvertBody(3, u, v, x1, x2, m);
    case 4: return InvertBody(4, u, v, x1, x2, m);
    case 6: return InvertBody(6, u, v, x1, x2, m);
    case 9: return InvertBody(9, u, v, x1, x2, m);
    default: return InvertBody(n, u, v, x1, x2, m);
    }
}

}  // namespace

int32_t Words_ModInvert(int32_t n, uint64_t* out, const uint64_t* a, const uint64_t* m)
{
    const size_t bytes = 4 * static_cast<size_t>(n) * sizeof(uint64_t);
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

    int32_t status = ERR_NOT_INVERTIBLE;
    if (Words_IsZero(n, u) == 0) {
        const uint64_t* inverse = Invert(n, u, v, x1, x2, m);
        if (inverse != nullptr) {
            for (int32_t i = 0; i < n; ++i)
                out[i] = inverse[i];
            status = 0;
        }
    }
    // The workspace holds values derived from a, which may be secret.
    SecureZero(work, bytes);
    Heap_Free(work);
    return status;
}
