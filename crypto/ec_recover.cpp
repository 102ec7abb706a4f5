// The curve equation y^2 = x^3 - 3x + b used directly: recovering a point from its x
// coordinate (a square root of the right-hand side) and testing an affine point.
#include "crypto/common.h"
#include "crypto/ec.h"

namespace {

// t <- x^3 - 3x + b from xSquared = x^2. The first subtraction is the word-level one with the
// field's modulus, the other two the field's.
int32_t RightHandSide(const EcCurve* curve, EcScratch& s, uint64_t* t, const uint64_t* xSquared, const uint64_t* x)
{
    const PrimeField* f = curve->field;
    int32_t status = Field_Multiply(f, t, xSquared, x, s.product);   // x^3
    if (status != 0)
        return status;
    Words_ModSubtract(f->wordCount, t, x, f->modulus);
    status = Field_Subtract(f, t, x);
    if (status == 0)
        status = Field_Subtract(f, t, x);                         // x^3 - 3x
    if (status == 0)
        status = Field_Add(f, t, curve->b);                       // x^3 - 3x + b
    return status;
}

// r <- a^2 through the general product and the field's reduction.
int32_t SquareGeneral(const PrimeField* f, EcScratch& s, uint64_t* r, const uint64_t* a)
{
    if (f == nullptr || r == nullptr || a == nullptr)
        return ERR_NULL_POINTER;
    const uint32_t n = static_cast<uint32_t>(f->wordCount);
    Words_Multiply(n, s.product, a, a, 2 * n);
    f->reduce(s.product, r, f);
    return 0;
}

// 1 when v is not zero, else 0: the top bit of v | -v.
inline uint64_t NonZero(uint64_t v) { return (v | (0 - v)) >> 63; }

// All ones when the n words of a and b are equal, else zero; every word is looked at.
uint64_t EqualMask(int32_t n, const uint64_t* a, const uint64_t* b)
{
    uint64_t difference = 0;
    for (int32_t i = 0; i < n; ++i)
        difference |= a[i] ^ b[i];
    return ValueBarrier(NonZero(difference) - 1);
}

// dst <- src where mask is all ones, dst kept where it is zero; dst may be src.
void SelectInto(int32_t n, uint64_t* dst, const uint64_t* src, uint64_t mask)
{
    for (int32_t i = 0; i < n; ++i)
        dst[i] = (src[i] & mask) | (dst[i] & ~mask);
}

}  // namespace

// A square and a non-square take the same road: the root T3 = rhs^((p+1)/4) is always computed
// (a fixed exponent, so a fixed sequence of squarings and products) and squared, the test
// T3^2 = rhs becomes a mask rather than a branch, both roots T3 and p - T3 are always formed,
// and the one of the requested parity and then the output are chosen with masks. The field
// arithmetic underneath does the same work for every value except in its rare corrections: a
// modular addition decides "greater than the modulus" at the first differing word from the top
// (the top word, unless it equals the modulus's: a chance near 2^-32 for P-256 and 2^-64 or
// less for the others), and a reduction corrects more than once only for sums that close to a
// multiple of p.
int32_t Ec_RecoverPointMasked(const EcCurve* curve, EcPoint* out, const uint64_t* x, uint8_t parity,
                              uint64_t enable, uint64_t* taken)
{
    if (taken == nullptr)
        return ERR_NULL_POINTER;
    *taken = 0;
    if (curve == nullptr || out == nullptr || curve->field == nullptr)
        return ERR_NULL_POINTER;
    const PrimeField* f = curve->field;
    const int32_t n = f->wordCount;
    const size_t valueBytes = static_cast<size_t>(n) * sizeof(uint64_t);
    EcScratch* scratch = nullptr;
    if (Ec_CreateScratch(n, &scratch) != 0)
        return ERR_NO_MEMORY;
    auto* rhs = static_cast<uint64_t*>(Heap_Alloc(valueBytes));
    if (rhs == nullptr) {
        Ec_FreeScratch(scratch, n);
        return ERR_NO_MEMORY;
    }
    for (int32_t i = 0; i < n; ++i)
        rhs[i] = 0;
    EcScratch& s = *scratch;

    int32_t status = (x == nullptr || out->x == nullptr || out->y == nullptr) ? ERR_NULL_POINTER : 0;
    if (status == 0)
        status = SquareGeneral(f, s, s.T1, x);                    // T1 = x^2
    if (status == 0)
        status = RightHandSide(curve, s, s.T2, s.T1, x);          // T2 = x^3 - 3x + b
    if (status == 0)
        status = Field_Copy(f, rhs, s.T2);
    if (status == 0) {
        // A root routine that writes nothing (P-224's, or one that could not allocate) leaves
        // 0 here, which fails the test below: no point of these curves has y = 0, since their
        // orders are odd.
        for (int32_t i = 0; i < n; ++i)
            s.T3[i] = 0;
        f->squareRoot(s.T2, s.T3, f);
        status = Field_Square(f, s.T4, s.T3, s.product);
    }
    if (status == 0) {
        // The other root p - T3 into T1 (x^2 is no longer needed). Of the two (one even, one
        // odd, p being odd) T3 stays when its lowest bit is the requested parity.
        for (int32_t i = 0; i < n; ++i)
            s.T1[i] = f->modulus[i];
        status = Field_Subtract(f, s.T1, s.T3);
    }
    if (status == 0) {
        const uint64_t square = EqualMask(n, rhs, s.T4);
        const uint64_t otherRoot = ValueBarrier(0 - NonZero((s.T3[0] & 1) ^ parity));
        SelectInto(n, s.T3, s.T1, otherRoot);
        const uint64_t write = ValueBarrier(square & enable);
        SelectInto(n, out->x, x, write);
        SelectInto(n, out->y, s.T3, write);
        *taken = write;
    }
    // x may come from a password: wipe what was derived from it.
    SecureZero(rhs, valueBytes);
    Heap_Free(rhs);
    Ec_FreeScratch(scratch, n);
    return status;
}

int32_t Ec_RecoverPoint(const EcCurve* curve, EcPoint* out, const uint64_t* x, uint8_t parity)
{
    uint64_t taken = 0;
    const int32_t status = Ec_RecoverPointMasked(curve, out, x, parity, ~uint64_t{0}, &taken);
    if (status != 0)
        return status;
    return taken != 0 ? 0 : ERR_NO_SQUARE_ROOT;
}

int32_t Ec_IsOnCurve(const EcCurve* curve, const uint64_t* x, const uint64_t* y)
{
    if (curve == nullptr || curve->field == nullptr)
        return ERR_NULL_POINTER;
    const PrimeField* f = curve->field;
    const int32_t n = f->wordCount;
    EcScratch* scratch = nullptr;
    if (Ec_CreateScratch(n, &scratch) != 0)
        return ERR_NO_MEMORY;
    EcScratch& s = *scratch;
    int32_t status = SquareGeneral(f, s, s.T1, y);                // T1 = y^2
    if (status == 0)
        status = SquareGeneral(f, s, s.T2, x);                    // T2 = x^2
    if (status == 0)
        status = RightHandSide(curve, s, s.T3, s.T2, x);          // T3 = x^3 - 3x + b
    // The verdict as a status computed, not chosen: the point may be secret (the password
    // element); the caller decides what of the verdict may steer it.
    if (status == 0) {
        const auto order = static_cast<uint32_t>(Field_Compare(f, s.T1, s.T3));
        const uint32_t differs = (order | (0u - order)) >> 31;
        status = static_cast<int32_t>(static_cast<uint32_t>(ERR_POINT_NOT_ON_CURVE) & (0u - differs));
    }
    Ec_FreeScratch(scratch, n);
    return status;
}
