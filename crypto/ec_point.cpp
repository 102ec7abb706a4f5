// Point arithmetic on y^2 = x^3 - 3x + b in Jacobian coordinates: (X, Y, Z) stands for the
// affine point (X / Z^2, Y / Z^3), and any Z = 0 for the point at infinity. Doubling and the
// mixed addition of an affine point need no inversion; one inversion brings the result of a
// whole multiplication back to affine form.
//
// The formulas are written once, over a "steps" record that supplies the field operations:
//  - CheckedSteps goes through the exported field routines (pointer checks, the descriptor's
//    reduction through its table entry) and keeps the first failing status;
//  - FixedSteps<N, Multiply, Square, Prime> runs the same word bodies with the word count and
//    the modulus as constants and calls the field's product and reduction directly (for P-256
//    and P-521 one routine of the field's that does both), for the bit loop of a
//    multiplication by one of the five fields.
// Both perform the same sequence of operations on the same arrays with the same bodies, so the
// results are the same words, including which of 0 and p a zero value is held as.
#include "crypto/common.h"
#include "crypto/ec.h"
#include "crypto/field_bmi2adx.h"

namespace {

size_t ScratchBytes(int32_t n)
{
    return sizeof(EcScratch) + 9 * static_cast<size_t>(n) * sizeof(uint64_t);
}

size_t PointBytes(int32_t n)
{
    return sizeof(EcPoint) + 2 * static_cast<size_t>(n) * sizeof(uint64_t);
}

// The field steps through the exported routines. A step after a failure does nothing, so a
// formula runs straight through and reports the first failure at its end.
struct CheckedSteps {
    const PrimeField* field;
    uint64_t* product;
    int32_t status = 0;

    void Multiply(uint64_t* r, const uint64_t* a, const uint64_t* b)
    {
        if (status == 0)
            status = Field_Multiply(field, r, a, b, product);
    }
    void Square(uint64_t* r, const uint64_t* a)
    {
        if (status == 0)
            status = Field_Square(field, r, a, product);
    }
    void Add(uint64_t* a, const uint64_t* b)
    {
        if (status == 0)
            status = Field_Add(field, a, b);
    }
    void Subtract(uint64_t* a, const uint64_t* b)
    {
        if (status == 0)
            status = Field_Subtract(field, a, b);
    }
    void Copy(uint64_t* dst, const uint64_t* src)
    {
        if (status == 0)
            status = Field_Copy(field, dst, src);
    }
    bool IsZero(const uint64_t* a) const { return Field_CompareZero(field, a) == 0; }
    int32_t SetFromAffine(EcScratch& s, const uint64_t* x, const uint64_t* y) const
    {
        return Ec_SetFromAffine(field, s.X, s.Y, s.Z, x, y);
    }
    int32_t SetInfinity(EcScratch& s) const { return Ec_SetInfinity(field, s.X, s.Y, s.Z); }
    int32_t Status() const { return status; }
};

// Field multiplication and squaring with the word count fixed and the reduction called
// directly. They are kept out of line: inlined two dozen times into one bit loop, the unrolled
// products would make a function too large for the compiler's clean-up of the carry chains
// (each chain's temporaries would go through memory).
// The product in the scratch array, the field's own reduction read from there. The reductions
// of P-192, P-224 and P-384 take no descriptor, so the one passed is null.
template <int32_t N, FieldReduceFn Reduce>
[[gnu::noinline]] void MultiplyFixedField(uint64_t* r, const uint64_t* a, const uint64_t* b, uint64_t* product)
{
    Words_MultiplyBody(N, product, a, b, 2 * N);
    Reduce(product, r, nullptr);
}

template <int32_t N, FieldReduceFn Reduce>
[[gnu::noinline]] void SquareFixedField(uint64_t* r, const uint64_t* a, uint64_t* product)
{
    Words_SquareBody(N, product, a, 2 * N);
    Reduce(product, r, nullptr);
}

// The same routines in the form of the fields whose product and reduction are one routine.
template <void (*Multiply)(uint64_t*, const uint64_t*, const uint64_t*)>
WORDS_INLINE void MultiplyFused(uint64_t* r, const uint64_t* a, const uint64_t* b, uint64_t*)
{
    Multiply(r, a, b);
}

template <void (*Square)(uint64_t*, const uint64_t*)>
WORDS_INLINE void SquareFused(uint64_t* r, const uint64_t* a, uint64_t*)
{
    Square(r, a);
}

using FixedMultiplyFn = void (*)(uint64_t* r, const uint64_t* a, const uint64_t* b, uint64_t* product);
using FixedSquareFn = void (*)(uint64_t* r, const uint64_t* a, uint64_t* product);
using FixedAddFn = void (*)(uint64_t* a, const uint64_t* b);

// The word bodies of Words_ModAdd and Words_ModSubtract for N words and the modulus Prime.
template <int32_t N, const std::array<uint64_t, static_cast<size_t>(N)>& Prime>
WORDS_INLINE void AddBody(uint64_t* a, const uint64_t* b)
{
    Words_ModAddBody(N, a, b, Prime.data());
}

template <int32_t N, const std::array<uint64_t, static_cast<size_t>(N)>& Prime>
WORDS_INLINE void SubtractBody(uint64_t* a, const uint64_t* b)
{
    Words_ModSubtractBody(N, a, b, Prime.data());
}

// The same steps for a field of N words whose product and reduction are Multiply and Square
// and whose modulus is Prime, with every array of the scratch known to be present. Nothing can
// fail, so Status is the constant 0 and the tests of it vanish from the compiled loop. The
// additions and subtractions are the word bodies unless the field has its own (AddFn, SubFn).
template <int32_t N, FixedMultiplyFn MultiplyFn, FixedSquareFn SquareFn, const std::array<uint64_t, static_cast<size_t>(N)>& Prime,
          FixedAddFn AddFn = AddBody<N, Prime>, FixedAddFn SubtractFn = SubtractBody<N, Prime>>
struct FixedSteps {
    uint64_t* product;

    WORDS_INLINE void Multiply(uint64_t* r, const uint64_t* a, const uint64_t* b) const { MultiplyFn(r, a, b, product); }
    WORDS_INLINE void Square(uint64_t* r, const uint64_t* a) const { SquareFn(r, a, product); }
    WORDS_INLINE void Add(uint64_t* a, const uint64_t* b) const { AddFn(a, b); }
    WORDS_INLINE void Subtract(uint64_t* a, const uint64_t* b) const { SubtractFn(a, b); }
    WORDS_INLINE void Copy(uint64_t* dst, const uint64_t* src) const
    {
        if (dst != src) {
            for (int32_t i = 0; i < N; ++i)
                dst[i] = src[i];
        }
    }
    WORDS_INLINE bool IsZero(const uint64_t* a) const { return Words_IsZero(N, a) != 0; }
    WORDS_INLINE int32_t SetFromAffine(EcScratch& s, const uint64_t* x, const uint64_t* y) const
    {
        Copy(s.X, x);
        Copy(s.Y, y);
        for (int32_t i = 0; i < N; ++i)
            s.Z[i] = WORDS_ONE[i];
        return 0;
    }
    WORDS_INLINE int32_t SetInfinity(EcScratch& s) const
    {
        for (int32_t i = 0; i < N; ++i) {
            s.X[i] = WORDS_ONE[i];
            s.Y[i] = WORDS_ONE[i];
            s.Z[i] = 0;
        }
        return 0;
    }
    static constexpr int32_t Status() { return 0; }
};

// Doubling for a = -3, in place:
//   M = 3 (X - Z^2)(X + Z^2),  S = 4 X Y^2
//   X' = M^2 - 2S,  Y' = M (S - X') - 8 Y^4,  Z' = 2 Y Z
// Cost: 4M + 4S and 13 additions or subtractions. Infinity (Z = 0) doubles to itself; Y = 0
// yields Z' = 0, the point at infinity, with no special case.
template <class Steps>
WORDS_INLINE int32_t DoubleSteps(Steps& f, EcScratch& s)
{
    if (f.IsZero(s.Z))
        return 0;
    f.Square(s.T1, s.Y);            // T1 = Y^2
    f.Add(s.T1, s.T1);              // T1 = 2 Y^2
    f.Square(s.T2, s.T1);           // T2 = 4 Y^4
    f.Add(s.T1, s.T1);              // T1 = 4 Y^2
    f.Add(s.T2, s.T2);              // T2 = 8 Y^4
    f.Multiply(s.T4, s.X, s.T1);    // T4 = S = 4 X Y^2
    f.Square(s.T1, s.Z);            // T1 = Z^2
    f.Copy(s.T3, s.X);
    f.Subtract(s.T3, s.T1);         // T3 = X - Z^2
    f.Add(s.T1, s.X);               // T1 = X + Z^2
    f.Multiply(s.T1, s.T1, s.T3);   // T1 = X^2 - Z^4
    f.Copy(s.T3, s.T1);
    f.Add(s.T3, s.T1);
    f.Add(s.T3, s.T1);              // T3 = M = 3 (X^2 - Z^4)
    f.Copy(s.T1, s.Y);
    f.Add(s.T1, s.Y);               // T1 = 2 Y
    f.Multiply(s.Z, s.T1, s.Z);     // Z' = 2 Y Z
    f.Square(s.X, s.T3);            // X = M^2
    f.Subtract(s.X, s.T4);
    f.Subtract(s.X, s.T4);          // X' = M^2 - 2 S
    f.Subtract(s.T4, s.X);          // T4 = S - X'
    f.Multiply(s.Y, s.T3, s.T4);    // Y = M (S - X')
    f.Subtract(s.Y, s.T2);          // Y' = M (S - X') - 8 Y^4
    return f.Status();
}

// Mixed addition of the affine point (x2, y2) = (addendX, addendY) to the accumulator, a = -3:
//   H = x2 Z^2 - X,  R = y2 Z^3 - Y
//   X' = R^2 - H^3 - 2 X H^2,  Y' = R (X H^2 - X') - Y H^3,  Z' = Z H
// Cost: 8M + 3S and 7 additions or subtractions. Cannot handle H = 0, which is the equal or
// opposite points: opposite points (R != 0) give infinity, equal points are doubled. An addend
// of (0, 0) is the point at infinity and leaves the accumulator; an accumulator at infinity
// takes the addend.
template <class Steps>
WORDS_INLINE int32_t AddAffineSteps(Steps& f, EcScratch& s)
{
    const uint64_t* x2 = s.addendX;
    const uint64_t* y2 = s.addendY;
    if (f.IsZero(x2) && f.IsZero(y2))
        return 0;
    if (f.IsZero(s.Z))
        return f.SetFromAffine(s, x2, y2);
    f.Square(s.T1, s.Z);            // T1 = Z^2
    f.Multiply(s.T2, s.T1, s.Z);    // T2 = Z^3
    f.Multiply(s.T1, s.T1, x2);     // T1 = x2 Z^2
    f.Multiply(s.T2, s.T2, y2);     // T2 = y2 Z^3
    f.Subtract(s.T1, s.X);          // T1 = H
    f.Subtract(s.T2, s.Y);          // T2 = R
    if (f.Status() != 0)
        return f.Status();
    if (f.IsZero(s.T1)) {
        if (!f.IsZero(s.T2))
            return f.SetInfinity(s);
        const int32_t status = f.SetFromAffine(s, x2, y2);
        if (status != 0)
            return status;
        return DoubleSteps(f, s);
    }
    f.Multiply(s.Z, s.Z, s.T1);     // Z' = Z H
    f.Square(s.T3, s.T1);           // T3 = H^2
    f.Multiply(s.T4, s.T3, s.T1);   // T4 = H^3
    f.Multiply(s.T3, s.T3, s.X);    // T3 = X H^2
    f.Copy(s.T1, s.T3);
    f.Add(s.T1, s.T3);              // T1 = 2 X H^2
    f.Square(s.X, s.T2);            // X = R^2
    f.Subtract(s.X, s.T1);
    f.Subtract(s.X, s.T4);          // X' = R^2 - H^3 - 2 X H^2
    f.Subtract(s.T3, s.X);          // T3 = X H^2 - X'
    f.Multiply(s.T4, s.T4, s.Y);    // T4 = Y H^3
    f.Multiply(s.Y, s.T3, s.T2);    // Y = R (X H^2 - X')
    f.Subtract(s.Y, s.T4);          // Y' = R (X H^2 - X') - Y H^3
    return f.Status();
}

// Left-to-right double-and-add over all 64n bits of the scalar, the accumulator starting at
// infinity (whose doublings return at once until the first set bit). Cost per bit: one
// doubling, and one mixed addition for a set bit.
template <class Steps>
WORDS_INLINE int32_t MultiplySteps(Steps& f, EcScratch& s, const uint64_t* scalar, int32_t n)
{
    for (int32_t w = n - 1; w >= 0; --w) {
        const uint64_t word = scalar[w];
        for (int32_t bit = 63; bit >= 0; --bit) {
            int32_t status = DoubleSteps(f, s);
            if (status == 0 && ((word >> bit) & 1) != 0)
                status = AddAffineSteps(f, s);
            if (status != 0)
                return status;
        }
    }
    return 0;
}

template <int32_t N, FixedMultiplyFn MultiplyFn, FixedSquareFn SquareFn, const std::array<uint64_t, static_cast<size_t>(N)>& Prime,
          FixedAddFn AddFn = AddBody<N, Prime>, FixedAddFn SubtractFn = SubtractBody<N, Prime>>
int32_t MultiplyFixed(EcScratch& s, const uint64_t* scalar)
{
    FixedSteps<N, MultiplyFn, SquareFn, Prime, AddFn, SubtractFn> f{s.product};
    return MultiplySteps(f, s, scalar, N);
}

template <int32_t N, FieldReduceFn Reduce, const std::array<uint64_t, static_cast<size_t>(N)>& Prime>
int32_t MultiplyReduced(EcScratch& s, const uint64_t* scalar)
{
    return MultiplyFixed<N, MultiplyFixedField<N, Reduce>, SquareFixedField<N, Reduce>, Prime>(s, scalar);
}

bool ScratchComplete(const EcScratch* s)
{
    return s->addendX != nullptr && s->addendY != nullptr && s->X != nullptr && s->Y != nullptr &&
           s->Z != nullptr && s->T1 != nullptr && s->T2 != nullptr && s->T3 != nullptr &&
           s->T4 != nullptr && s->product != nullptr;
}

// The bit loop for one of the five fields, selected once from the descriptor by its word count,
// its reduction routine and its modulus. handled is false when the descriptor is none of them.
int32_t MultiplyKnownField(const PrimeField* field, EcScratch& s, const uint64_t* scalar, bool& handled)
{
    handled = true;
    const int32_t n = field->wordCount;
    if (n == 3 && field->reduce == Reduce_P192 && field->modulus == FIELD_PRIME_P192.data())
        return MultiplyReduced<3, Reduce_P192, FIELD_PRIME_P192>(s, scalar);
    if (n == 4 && field->reduce == Reduce_P224 && field->modulus == FIELD_PRIME_P224.data())
        return MultiplyReduced<4, Reduce_P224, FIELD_PRIME_P224>(s, scalar);
    // For P-256 and P-521 the product path is chosen here, once per multiplication.
    if (n == 4 && field->reduce == Reduce_P256 && field->modulus == FIELD_PRIME_P256.data()) {
        if (Words_UseBmi2Adx())
            return MultiplyFixed<4, MultiplyFused<Field_MultiplyP256Bmi2Adx>, SquareFused<Field_SquareP256Bmi2Adx>, FIELD_PRIME_P256,
                                 Field_AddP256Bmi2, Field_SubtractP256Bmi2>(s, scalar);
        return MultiplyFixed<4, MultiplyFused<Field_MultiplyP256Portable>, SquareFused<Field_SquareP256Portable>, FIELD_PRIME_P256>(s, scalar);
    }
    if (n == 6 && field->reduce == Reduce_P384 && field->modulus == FIELD_PRIME_P384.data())
        return MultiplyReduced<6, Reduce_P384, FIELD_PRIME_P384>(s, scalar);
    if (n == 9 && field->reduce == Reduce_P521 && field->modulus == FIELD_PRIME_P521.data()) {
        if (Words_UseBmi2Adx())
            return MultiplyFixed<9, MultiplyFused<Field_MultiplyP521Bmi2Adx>, SquareFused<Field_SquareP521Bmi2Adx>, FIELD_PRIME_P521,
                                 Field_AddP521Bmi2, Field_SubtractP521Bmi2>(s, scalar);
        return MultiplyFixed<9, MultiplyFused<Field_MultiplyP521Portable>, SquareFused<Field_SquareP521Portable>, FIELD_PRIME_P521>(s, scalar);
    }
    handled = false;
    return 0;
}

}  // namespace

int32_t Ec_CreateScratch(int32_t n, EcScratch** out)
{
    if (out == nullptr)
        return ERR_NULL_POINTER;
    *out = nullptr;
    if (n <= 0)
        return ERR_NO_MEMORY;
    auto* block = static_cast<uint8_t*>(Heap_Alloc(ScratchBytes(n)));
    if (block == nullptr)
        return ERR_NO_MEMORY;
    auto* s = reinterpret_cast<EcScratch*>(block);
    auto* words = reinterpret_cast<uint64_t*>(block + sizeof(EcScratch));
    s->addendX = nullptr;
    s->addendY = nullptr;
    s->product = words;
    s->X = words + 2 * n;
    s->Y = words + 3 * n;
    s->Z = words + 4 * n;
    s->T1 = words + 5 * n;
    s->T2 = words + 6 * n;
    s->T3 = words + 7 * n;
    s->T4 = words + 8 * n;
    *out = s;
    return 0;
}

void Ec_FreeScratch(EcScratch* scratch, int32_t n)
{
    if (scratch == nullptr)
        return;
    // The temporaries hold multiples of points derived from secrets.
    SecureZero(scratch, ScratchBytes(n));
    Heap_Free(scratch);
}

int32_t Ec_NewPoint(const EcCurve* curve, EcPoint** out)
{
    if (curve == nullptr || out == nullptr || curve->field == nullptr)
        return ERR_NULL_POINTER;
    const int32_t n = curve->field->wordCount;
    auto* block = static_cast<uint8_t*>(Heap_Alloc(PointBytes(n)));
    if (block == nullptr)
        return ERR_NO_MEMORY;
    auto* point = reinterpret_cast<EcPoint*>(block);
    point->x = reinterpret_cast<uint64_t*>(block + sizeof(EcPoint));
    point->y = point->x + n;
    point->curve = curve;
    *out = point;
    return 0;
}

void Ec_FreePoint(EcPoint* point)
{
    if (point == nullptr)
        return;
    SecureZero(point, PointBytes(point->curve->field->wordCount));
    Heap_Free(point);
}

int32_t Ec_SetFromAffine(const PrimeField* field, uint64_t* X, uint64_t* Y, uint64_t* Z, const uint64_t* x, const uint64_t* y)
{
    if (field == nullptr || X == nullptr || x == nullptr)
        return ERR_NULL_POINTER;
    const int32_t n = field->wordCount;
    if (X != x) {
        for (int32_t i = 0; i < n; ++i)
            X[i] = x[i];
    }
    if (Y == nullptr || y == nullptr)
        return ERR_NULL_POINTER;
    if (Y != y) {
        for (int32_t i = 0; i < n; ++i)
            Y[i] = y[i];
    }
    if (Z == nullptr)
        return ERR_NULL_POINTER;
    for (int32_t i = 0; i < n; ++i)
        Z[i] = WORDS_ONE[i];
    return 0;
}

int32_t Ec_SetInfinity(const PrimeField* field, uint64_t* X, uint64_t* Y, uint64_t* Z)
{
    if (field == nullptr || X == nullptr)
        return ERR_NULL_POINTER;
    const int32_t n = field->wordCount;
    for (int32_t i = 0; i < n; ++i)
        X[i] = WORDS_ONE[i];
    if (Y == nullptr)
        return ERR_NULL_POINTER;
    for (int32_t i = 0; i < n; ++i)
        Y[i] = WORDS_ONE[i];
    if (Z == nullptr)
        return ERR_NULL_POINTER;
    for (int32_t i = 0; i < n; ++i)
        Z[i] = 0;
    return 0;
}

int32_t Ec_Double(const PrimeField* field, EcScratch* scratch)
{
    if (field == nullptr || scratch == nullptr || scratch->Z == nullptr)
        return ERR_NULL_POINTER;
    CheckedSteps f{field, scratch->product};
    return DoubleSteps(f, *scratch);
}

int32_t Ec_AddAffine(const PrimeField* field, EcScratch* scratch)
{
    if (field == nullptr || scratch == nullptr || scratch->addendX == nullptr || scratch->addendY == nullptr ||
        scratch->Z == nullptr)
        return ERR_NULL_POINTER;
    CheckedSteps f{field, scratch->product};
    return AddAffineSteps(f, *scratch);
}

int32_t Ec_ToAffine(const PrimeField* field, EcScratch* scratch)
{
    if (field == nullptr || scratch == nullptr || scratch->Z == nullptr)
        return ERR_NULL_POINTER;
    const int32_t n = field->wordCount;
    EcScratch& s = *scratch;
    if (Field_CompareZero(field, s.Z) == 0) {
        // Infinity becomes (0, 0).
        if (s.X == nullptr || s.Y == nullptr)
            return ERR_NULL_POINTER;
        for (int32_t i = 0; i < n; ++i) {
            s.X[i] = 0;
            s.Y[i] = 0;
        }
        return 0;
    }
    if (s.T1 == nullptr)
        return ERR_NULL_POINTER;
    // x = X / Z^2, y = Y / Z^3, from the one inversion T1 = 1 / Z.
    const int32_t status = Words_ModInvert(n, s.T1, s.Z, field->modulus);
    if (status != 0)
        return status;
    CheckedSteps f{field, s.product};
    f.Multiply(s.T2, s.T1, s.T1);   // T2 = Z^-2
    f.Multiply(s.X, s.X, s.T2);     // x = X Z^-2
    f.Multiply(s.T3, s.T1, s.T2);   // T3 = Z^-3
    f.Multiply(s.Y, s.Y, s.T3);     // y = Y Z^-3
    return f.Status();
}

int32_t Ec_MultiplyJacobian(const PrimeField* field, const uint64_t* scalar, const uint64_t* px, const uint64_t* py,
                            EcScratch* scratch)
{
    if (field == nullptr || scalar == nullptr || scratch == nullptr)
        return ERR_NULL_POINTER;
    // The caller's arrays are the addend, used in place.
    scratch->addendX = px;
    scratch->addendY = py;
    const int32_t status = Ec_SetInfinity(field, scratch->X, scratch->Y, scratch->Z);
    if (status != 0)
        return status;
    if (ScratchComplete(scratch)) {
        bool handled = false;
        const int32_t result = MultiplyKnownField(field, *scratch, scalar, handled);
        if (handled)
            return result;
    }
    // Any other descriptor, or a scratch with missing arrays: the same loop through the
    // exported steps, which check every array they touch.
    const int32_t n = field->wordCount;
    for (int32_t w = n - 1; w >= 0; --w) {
        for (int32_t bit = 63; bit >= 0; --bit) {
            int32_t result = Ec_Double(field, scratch);
            if (result == 0 && ((scalar[w] >> bit) & 1) != 0)
                result = Ec_AddAffine(field, scratch);
            if (result != 0)
                return result;
        }
    }
    return 0;
}

int32_t Ec_Multiply(const PrimeField* field, uint64_t* outX, uint64_t* outY, const uint64_t* scalar, const uint64_t* px,
                    const uint64_t* py)
{
    if (field == nullptr || outX == nullptr || outY == nullptr || scalar == nullptr || px == nullptr || py == nullptr)
        return ERR_NULL_POINTER;
    const int32_t n = field->wordCount;
    EcScratch* scratch = nullptr;
    if (Ec_CreateScratch(n, &scratch) != 0)
        return ERR_NO_MEMORY;
    int32_t status = Ec_MultiplyJacobian(field, scalar, px, py, scratch);
    if (status == 0)
        status = Ec_ToAffine(field, scratch);
    // Written only now, so that outX and outY may be px and py.
    if (status == 0)
        status = Field_Copy(field, outX, scratch->X);
    if (status == 0)
        status = Field_Copy(field, outY, scratch->Y);
    Ec_FreeScratch(scratch, n);
    return status;
}

int32_t Ec_Add(EcPoint* r, const EcPoint* p, const EcPoint* q)
{
    if (r == nullptr || p == nullptr || q == nullptr || r->curve == nullptr || r->curve->field == nullptr)
        return ERR_NULL_POINTER;
    const PrimeField* field = r->curve->field;
    const int32_t n = field->wordCount;
    EcScratch* scratch = nullptr;
    if (Ec_CreateScratch(n, &scratch) != 0)
        return ERR_NO_MEMORY;
    EcScratch& s = *scratch;
    int32_t status = 0;
    // A first operand of (0, 0) is taken as the point at infinity too, as the second one is:
    // entered as the Jacobian (0, 0, 1) it would be a point on no curve, and the sum would be
    // meaningless. With the accumulator at infinity the addition yields q (and (0, 0) for
    // (0, 0) + (0, 0)).
    if (p->x != nullptr && p->y != nullptr && Field_CompareZero(field, p->x) == 0 && Field_CompareZero(field, p->y) == 0)
        status = Ec_SetInfinity(field, s.X, s.Y, s.Z);
    else
        status = Ec_SetFromAffine(field, s.X, s.Y, s.Z, p->x, p->y);
    if (status == 0) {
        s.addendX = q->x;
        s.addendY = q->y;
        status = Ec_AddAffine(field, scratch);
    }
    if (status == 0)
        status = Ec_ToAffine(field, scratch);
    if (status == 0)
        status = Field_Copy(field, r->x, s.X);
    if (status == 0)
        status = Field_Copy(field, r->y, s.Y);
    Ec_FreeScratch(scratch, n);
    return status;
}

int32_t Ec_Negate(EcPoint* dst, const EcPoint* src)
{
    if (dst == nullptr || src == nullptr || src->curve == nullptr)
        return ERR_NULL_POINTER;
    const PrimeField* field = src->curve->field;
    if (field == nullptr || dst->x == nullptr || src->x == nullptr)
        return ERR_NULL_POINTER;
    const int32_t n = field->wordCount;
    if (dst->x != src->x) {
        for (int32_t i = 0; i < n; ++i)
            dst->x[i] = src->x[i];
    }
    if (dst->y == nullptr)
        return ERR_NULL_POINTER;
    // y' = p - y. dst.y receives p before src.y is read, so dst and src must differ.
    for (int32_t i = 0; i < n; ++i)
        dst->y[i] = field->modulus[i];
    if (src->y == nullptr)
        return ERR_NULL_POINTER;
    Words_ModSubtract(n, dst->y, src->y, field->modulus);
    return 0;
}

int32_t Ec_GetOrder(const EcCurve* curve, uint64_t* out)
{
    if (curve == nullptr || out == nullptr || curve->field == nullptr)
        return ERR_NULL_POINTER;
    if (out != curve->order) {
        for (int32_t i = 0; i < curve->field->wordCount; ++i)
            out[i] = curve->order[i];
    }
    return 0;
}
