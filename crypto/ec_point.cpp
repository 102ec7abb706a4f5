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
#include "platform/platform.h"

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

// The mixed addition's second half, from H in T1 and R in T2: Z' = Z H, X' = R^2 - H^3 - 2 X H^2,
// Y' = R (X H^2 - X') - Y H^3 (5M + 2S, whatever H and R are).
template <class Steps>
WORDS_INLINE int32_t MixedAdditionFromHR(Steps& f, EcScratch& s)
{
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
    return MixedAdditionFromHR(f, s);
}

// ---- Masks -----------------------------------------------------------------------------------
//
// Choices that depend on a secret are made with masks, all ones or zero, never with a branch
// or an index: each mask passes through ValueBarrier so that the compiler cannot turn it back
// into a jump.

// All ones when every word of a is zero.
WORDS_INLINE uint64_t ZeroMask(int32_t n, const uint64_t* a)
{
    return ValueBarrier(Words_Mask(Words_IsZero(n, a)));
}

// All ones when a and b hold the same n words.
WORDS_INLINE uint64_t EqualMask(int32_t n, const uint64_t* a, const uint64_t* b)
{
    uint64_t diff = 0;
    for (int32_t i = 0; i < n; ++i)
        diff |= a[i] ^ b[i];
    return ValueBarrier(Words_Mask(Words_NonZeroBit(diff) ^ 1u));
}

// ---- The scalar -------------------------------------------------------------------------------

// reduced <- scalar mod order, for a scalar of 64n bits and an order of t bits whose top bit
// lies in the top word (every order of the catalogue). The scalar's top t - 1 bits are below
// 2^(t-1) < r and need nothing; from there, bit by bit, the remainder doubles, takes the next
// bit and loses the order once if it reached it: the remainder stays below the order, so twice
// it plus one is below twice the order, and one conditional subtraction is enough. The bit
// that the doubling shifts out of the top word (for orders of 64n bits) counts as reaching the
// order. 64n - t + 1 steps whatever the scalar: one for P-192, P-256 and P-384.
WORDS_INLINE void ReduceScalar(int32_t n, uint64_t* reduced, const uint64_t* scalar, const uint64_t* order, int32_t t)
{
    uint64_t difference[FIELD_MAX_WORDS];
    // reduced <- scalar >> (64n - t + 1), a shift by a public count.
    const int32_t shift = 64 * n - t + 1;
    const int32_t words = shift / 64;
    const int32_t bits = shift % 64;
    for (int32_t i = 0; i < n; ++i) {
        const int32_t from = i + words;
        uint64_t w = from < n ? scalar[from] >> bits : 0;
        if (bits != 0 && from + 1 < n)
            w |= scalar[from + 1] << (64 - bits);
        reduced[i] = w;
    }
    for (int32_t bit = shift - 1; bit >= 0; --bit) {
        uint64_t in = (scalar[bit / 64] >> (bit % 64)) & 1u;
        for (int32_t i = 0; i < n; ++i) {
            const uint64_t out = reduced[i] >> 63;
            reduced[i] = (reduced[i] << 1) | in;
            in = out;
        }
        const uint64_t borrow = Words_SubtractInto(n, difference, reduced, order);
        Words_Select(n, reduced, difference, ValueBarrier(Words_Mask(in | (borrow ^ 1u))));
    }
    SecureZero(difference, sizeof(difference));
}

// The number of bits of the order (public).
int32_t BitLength(int32_t n, const uint64_t* order)
{
    for (int32_t w = n - 1; w >= 0; --w) {
        for (int32_t bit = 63; bit >= 0; --bit) {
            if (((order[w] >> bit) & 1u) != 0)
                return 64 * w + bit + 1;
        }
    }
    return 0;
}

// The ladder runs on k' = k + r or k + 2r, whichever has bit t set (t the order's bit length):
// for 0 <= k < r, k + r lies in [r, 2r) and k + 2r in [2r, 3r), and as 2^(t-1) < r < 2^t one of
// the two lies in [2^t, 2^(t+1)). k' is a multiple of the point equal to k's, and its top bit is
// always bit t, so the ladder makes the same t steps for every scalar. k' has n + 1 words.
WORDS_INLINE void FixedLengthScalar(int32_t n, uint64_t* fixed, const uint64_t* reduced, const uint64_t* order, int32_t t)
{
    uint64_t twice[FIELD_MAX_WORDS + 1];
    fixed[n] = Words_AddInto(n, fixed, reduced, order);
    twice[n] = fixed[n] + Words_AddInto(n, twice, fixed, order);
    const uint64_t topSet = ValueBarrier(Words_Mask((fixed[t / 64] >> (t % 64)) & 1u));
    Words_Select(n + 1, fixed, twice, ~topSet);
    SecureZero(twice, sizeof(twice));
}

// ---- The co-Z Montgomery ladder -------------------------------------------------------------
//
// Two points R0 = m P and R1 = (m + 1) P are kept in Jacobian coordinates with one common Z
// (co-Z), so that each is just (X, Y). The co-Z additions (Meloni; Goundar, Joye and Miyaji)
// add two such points and leave the sum and one operand with a new common Z:
//
//   for P = (X1, Y1), Q = (X2, Y2) over Z, with l = X2 - X1, A = l^2, B = X1 A, C = X2 A,
//   P + Q = (D - B - C, (Y2 - Y1)(B - X3) - E) with D = (Y2 - Y1)^2, E = Y1 (C - B),
//   and P itself is (B, E), both over Z' = Z l;
//   P - Q is the same with -Y2 for Y2: ((Y1 + Y2)^2 - B - C, (Y1 + Y2)(X3' - B) - E).
//
// A step for a bit b turns (R0, R1) into (2 R0, R0 + R1) for b = 0 and (R0 + R1, 2 R1) for
// b = 1. With R_b exchanged into the first place by a masked swap, both are the same step:
// the conjugate addition gives S = R_b + R_1-b and D = R_b - R_1-b (ZADDC, 5M + 3S), and the
// addition of the two gives S + D = 2 R_b with S updated (ZADDU, 4M + 2S): 9M + 5S a bit, the
// same operations on the same arrays for either bit. The next bit's swap is merged with the
// swap back, so one swap by b XOR b_previous per step.
//
// Z itself is never computed (it would cost 2M a bit). After the last step it follows from the
// one point whose affine form is known: the D of the last step is (2b - 1) P for the last bit
// b, and re-expressed over the final Z (times l^3, l that of the last ZADDU) its y is
// D = s Z^3 with s = (2b - 1) y_P. For the result (X0, Y0) = (x Z^2, y Z^3) this gives Z^6 =
// D^2 / s^2, hence x^3 and y^2 over a common D^2, and x from the curve equation,
// 3x = x^3 + b - y^2 (a = -3): the result is the Jacobian point
//   (3 (s^2 (X0^3 - Y0^2) + b D^2), 27 Y0 s D^2, 3 D),
// with no inversion and no use of x_P (which is 0 for two points of four of the curves).
//
// The formulas fail only where an operand is infinity or the two are equal or opposite; since
// R1 - R0 = P always, that is where m, m + 1 or 2m + 1 is a multiple of r for one of the
// prefixes m of k'. For 0 <= k < r this happens for k in {0, 1, r - 2, r - 1} only (k' near
// 2r), whose results the multiplication then takes by mask instead.

struct LadderArrays {
    uint64_t* x0;
    uint64_t* y0;
    uint64_t* x1;
    uint64_t* y1;
    uint64_t* z;
    uint64_t* a;
    uint64_t* b;
    uint64_t* c;
    uint64_t* d;
    uint64_t* e;
};

// q <- p + q, p <- p - q, over the new common Z.
template <class Steps>
WORDS_INLINE void ConjugateAddition(Steps& f, LadderArrays& r, uint64_t* xp, uint64_t* yp, uint64_t* xq, uint64_t* yq)
{
    f.Copy(r.a, xq);
    f.Subtract(r.a, xp);            // l = xq - xp
    f.Square(r.a, r.a);             // A = l^2
    f.Multiply(r.b, xp, r.a);       // B = xp A
    f.Multiply(r.c, xq, r.a);       // C = xq A
    f.Copy(r.d, yq);
    f.Subtract(r.d, yp);            // yq - yp
    f.Copy(r.e, yq);
    f.Add(r.e, yp);                 // yq + yp
    f.Copy(r.a, r.c);
    f.Add(r.a, r.b);                // B + C
    f.Subtract(r.c, r.b);           // C - B
    f.Multiply(yp, yp, r.c);        // E = yp (C - B)
    f.Square(xq, r.d);
    f.Subtract(xq, r.a);            // x of p + q: (yq - yp)^2 - B - C
    f.Copy(r.c, r.b);
    f.Subtract(r.c, xq);            // B - x
    f.Multiply(yq, r.d, r.c);
    f.Subtract(yq, yp);             // y of p + q: (yq - yp)(B - x) - E
    f.Square(xp, r.e);
    f.Subtract(xp, r.a);            // x of p - q: (yq + yp)^2 - B - C
    f.Copy(r.c, xp);
    f.Subtract(r.c, r.b);           // x - B
    f.Multiply(r.d, r.e, r.c);
    f.Subtract(r.d, yp);            // y of p - q: (yq + yp)(x - B) - E
    f.Copy(yp, r.d);
}

// q <- p + q, p re-expressed over the new common Z.
template <class Steps>
WORDS_INLINE void UpdatingAddition(Steps& f, LadderArrays& r, uint64_t* xp, uint64_t* yp, uint64_t* xq, uint64_t* yq)
{
    f.Copy(r.a, xq);
    f.Subtract(r.a, xp);            // l = xq - xp
    f.Square(r.a, r.a);             // A = l^2
    f.Multiply(xp, xp, r.a);        // B = xp A, p's new x
    f.Multiply(r.c, xq, r.a);       // C = xq A
    f.Copy(r.d, yq);
    f.Subtract(r.d, yp);            // yq - yp
    f.Copy(r.a, r.c);
    f.Subtract(r.a, xp);            // C - B
    f.Multiply(yp, yp, r.a);        // E = yp (C - B), p's new y
    f.Add(r.c, xp);                 // B + C
    f.Square(xq, r.d);
    f.Subtract(xq, r.c);            // x of p + q: (yq - yp)^2 - B - C
    f.Copy(r.a, xp);
    f.Subtract(r.a, xq);            // B - x
    f.Multiply(yq, r.d, r.a);
    f.Subtract(yq, yp);             // y of p + q: (yq - yp)(B - x) - E
}

// From the affine (x, y): R1 = 2P by the doubling with Z = 1, and R0 = P over the same
// Z' = 2y, which is (4 x y^2, 8 y^4). With M = 3 (x^2 - 1) (a = -3) and S = 4 x y^2:
// 2P = (M^2 - 2S, M (S - X') - 8 y^4). 2P is also kept in (x2, y2, z2).
template <class Steps>
WORDS_INLINE void InitialDoubling(Steps& f, LadderArrays& r, const uint64_t* x, const uint64_t* y, uint64_t* x2,
                                  uint64_t* y2, uint64_t* z2)
{
    f.Square(r.a, x);
    f.Subtract(r.a, WORDS_ONE);     // x^2 - 1
    f.Copy(r.b, r.a);
    f.Add(r.b, r.a);
    f.Add(r.b, r.a);                // M = 3 (x^2 - 1)
    f.Square(r.c, y);               // y^2
    f.Multiply(r.x0, x, r.c);
    f.Add(r.x0, r.x0);
    f.Add(r.x0, r.x0);              // S = 4 x y^2, R0's x
    f.Square(r.y0, r.c);
    f.Add(r.y0, r.y0);
    f.Add(r.y0, r.y0);
    f.Add(r.y0, r.y0);              // 8 y^4, R0's y
    f.Square(r.x1, r.b);
    f.Subtract(r.x1, r.x0);
    f.Subtract(r.x1, r.x0);         // X' = M^2 - 2S
    f.Copy(r.a, r.x0);
    f.Subtract(r.a, r.x1);          // S - X'
    f.Multiply(r.y1, r.b, r.a);
    f.Subtract(r.y1, r.y0);         // Y' = M (S - X') - 8 y^4
    f.Copy(r.z, y);
    f.Add(r.z, y);                  // Z' = 2y
    f.Copy(x2, r.x1);
    f.Copy(y2, r.y1);
    f.Copy(z2, r.z);
}

// (X, Y, Z) of the scratch <- scalar * (x, y) on the curve, in t = the order's bit length steps
// of the ladder whatever the scalar and the point. The four scalars where the ladder's formulas
// fail (see above) and the point (0, 0) (infinity) take their results by mask after the ladder
// has run.
template <class Steps>
WORDS_INLINE int32_t LadderSteps(Steps& f, EcScratch& s, const uint64_t* scalar, const EcCurve& curve, int32_t n)
{
    const uint64_t* x = s.addendX;
    const uint64_t* y = s.addendY;
    const uint64_t* order = curve.order;
    const int32_t t = BitLength(n, order);

    uint64_t reduced[FIELD_MAX_WORDS];
    uint64_t fixed[FIELD_MAX_WORDS + 1];
    uint64_t a[FIELD_MAX_WORDS];
    uint64_t b[FIELD_MAX_WORDS];
    uint64_t c[FIELD_MAX_WORDS];
    uint64_t x2[FIELD_MAX_WORDS];
    uint64_t y2[FIELD_MAX_WORDS];
    uint64_t z2[FIELD_MAX_WORDS];
    uint64_t dy[FIELD_MAX_WORDS];
    ReduceScalar(n, reduced, scalar, order, t);
    FixedLengthScalar(n, fixed, reduced, order, t);

    LadderArrays r{s.X, s.Y, s.T1, s.T2, s.Z, a, b, c, s.T3, s.T4};
    InitialDoubling(f, r, x, y, x2, y2, z2);
    uint64_t previous = 0;
    for (int32_t i = t - 1; i >= 0; --i) {
        const uint64_t bit = (fixed[i / 64] >> (i % 64)) & 1u;
        const uint64_t swap = ValueBarrier(Words_Mask(bit ^ previous));
        Words_Swap(n, r.x0, r.x1, swap);
        Words_Swap(n, r.y0, r.y1, swap);
        previous = bit;
        ConjugateAddition(f, r, r.x0, r.y0, r.x1, r.y1);
        if (i == 0) {
            // The last D, (2b - 1) P, and the l of the coming ZADDU: dy = y_D l^3.
            f.Copy(a, r.x0);
            f.Subtract(a, r.x1);
            f.Square(b, a);
            f.Multiply(b, b, a);
            f.Multiply(dy, r.y0, b);
        }
        UpdatingAddition(f, r, r.x1, r.y1, r.x0, r.y0);
    }
    const uint64_t last = ValueBarrier(Words_Mask(previous));
    Words_Swap(n, r.x0, r.x1, last);
    Words_Swap(n, r.y0, r.y1, last);

    // s = y_P for a last bit 1, -y_P for 0; then the Jacobian result of the comment above,
    // into X, Y, Z (R1 in T1, T2 is no longer needed).
    for (int32_t i = 0; i < n; ++i)
        c[i] = 0;
    f.Subtract(c, y);                        // -y_P
    f.Copy(b, y);
    Words_Select(n, b, c, ~last);              // s
    uint64_t* d2 = s.T1;
    uint64_t* u = s.T2;
    f.Square(d2, dy);                        // D^2
    f.Square(a, s.X);
    f.Multiply(a, a, s.X);                   // X0^3
    f.Square(u, s.Y);
    f.Subtract(a, u);                        // X0^3 - Y0^2
    f.Square(u, b);
    f.Multiply(a, a, u);                     // s^2 (X0^3 - Y0^2)
    f.Multiply(u, d2, curve.b);
    f.Add(a, u);                             // s^2 (X0^3 - Y0^2) + b D^2
    f.Copy(s.X, a);
    f.Add(s.X, a);
    f.Add(s.X, a);                           // X = 3 (...)
    f.Multiply(u, s.Y, b);
    f.Multiply(u, u, d2);                    // Y0 s D^2
    for (int32_t k = 0; k < 3; ++k) {        // times 3^3
        f.Copy(a, u);
        f.Add(u, a);
        f.Add(u, a);
    }
    f.Copy(s.Y, u);
    f.Copy(s.Z, dy);
    f.Add(s.Z, dy);
    f.Add(s.Z, dy);                          // Z = 3 D

    // The exceptional scalars: k = 1 gives P, k = r - 1 gives -P, k = r - 2 gives -2P (the
    // doubling kept from the start), k = 0 and the point (0, 0) give infinity.
    for (int32_t i = 0; i < n; ++i) {
        a[i] = 0;
        b[i] = 0;
        c[i] = 0;
    }
    a[0] = 1;
    const uint64_t isOne = EqualMask(n, reduced, a);
    const uint64_t isZero = ZeroMask(n, reduced) | (ZeroMask(n, x) & ZeroMask(n, y));
    Words_SubtractInto(n, b, order, a);      // r - 1
    const uint64_t isMinusOne = EqualMask(n, reduced, b);
    Words_SubtractInto(n, b, b, a);          // r - 2
    const uint64_t isMinusTwo = EqualMask(n, reduced, b);
    f.Subtract(c, y);                        // -y
    f.Copy(b, c);
    Words_Select(n, s.X, x, isOne | isMinusOne);
    Words_Select(n, s.Y, y, isOne);
    Words_Select(n, s.Y, b, isMinusOne);
    Words_Select(n, s.Z, a, isOne | isMinusOne);
    for (int32_t i = 0; i < n; ++i)
        c[i] = 0;
    f.Subtract(c, y2);                       // -y of 2P
    Words_Select(n, s.X, x2, isMinusTwo);
    Words_Select(n, s.Y, c, isMinusTwo);
    Words_Select(n, s.Z, z2, isMinusTwo);
    // Infinity as Ec_SetInfinity writes it, (1, 1, 0).
    Words_Select(n, s.X, a, isZero);
    Words_Select(n, s.Y, a, isZero);
    for (int32_t i = 0; i < n; ++i)
        s.Z[i] &= ~isZero;

    SecureZero(reduced, sizeof(reduced));
    SecureZero(fixed, sizeof(fixed));
    SecureZero(a, sizeof(a));
    SecureZero(b, sizeof(b));
    SecureZero(c, sizeof(c));
    SecureZero(x2, sizeof(x2));
    SecureZero(y2, sizeof(y2));
    SecureZero(z2, sizeof(z2));
    SecureZero(dy, sizeof(dy));
    return f.Status();
}

template <int32_t N, FixedMultiplyFn MultiplyFn, FixedSquareFn SquareFn, const std::array<uint64_t, static_cast<size_t>(N)>& Prime,
          FixedAddFn AddFn = AddBody<N, Prime>, FixedAddFn SubtractFn = SubtractBody<N, Prime>>
int32_t MultiplyFixed(EcScratch& s, const uint64_t* scalar, const EcCurve& curve)
{
    FixedSteps<N, MultiplyFn, SquareFn, Prime, AddFn, SubtractFn> f{s.product};
    return LadderSteps(f, s, scalar, curve, N);
}

template <int32_t N, FieldReduceFn Reduce, const std::array<uint64_t, static_cast<size_t>(N)>& Prime>
int32_t MultiplyReduced(EcScratch& s, const uint64_t* scalar, const EcCurve& curve)
{
    return MultiplyFixed<N, MultiplyFixedField<N, Reduce>, SquareFixedField<N, Reduce>, Prime>(s, scalar, curve);
}

bool ScratchComplete(const EcScratch* s)
{
    return s->addendX != nullptr && s->addendY != nullptr && s->X != nullptr && s->Y != nullptr &&
           s->Z != nullptr && s->T1 != nullptr && s->T2 != nullptr && s->T3 != nullptr &&
           s->T4 != nullptr && s->product != nullptr;
}

// The bit loop for one of the five fields, selected once from the descriptor by its word count,
// its reduction routine and its modulus. handled is false when the descriptor is none of them.
int32_t MultiplyKnownField(const PrimeField* field, EcScratch& s, const uint64_t* scalar, const EcCurve& curve, bool& handled)
{
    handled = true;
    const int32_t n = field->wordCount;
    if (n == 3 && field->reduce == Reduce_P192 && field->modulus == FIELD_PRIME_P192.data())
        return MultiplyReduced<3, Reduce_P192, FIELD_PRIME_P192>(s, scalar, curve);
    if (n == 4 && field->reduce == Reduce_P224 && field->modulus == FIELD_PRIME_P224.data())
        return MultiplyReduced<4, Reduce_P224, FIELD_PRIME_P224>(s, scalar, curve);
    // For P-256 and P-521 the product path is chosen here, once per multiplication.
    if (n == 4 && field->reduce == Reduce_P256 && field->modulus == FIELD_PRIME_P256.data()) {
        if (Words_UseBmi2Adx())
            return MultiplyFixed<4, MultiplyFused<Field_MultiplyP256Bmi2Adx>, SquareFused<Field_SquareP256Bmi2Adx>, FIELD_PRIME_P256,
                                 Field_AddP256Bmi2, Field_SubtractP256Bmi2>(s, scalar, curve);
        return MultiplyFixed<4, MultiplyFused<Field_MultiplyP256Portable>, SquareFused<Field_SquareP256Portable>, FIELD_PRIME_P256>(s, scalar, curve);
    }
    if (n == 6 && field->reduce == Reduce_P384 && field->modulus == FIELD_PRIME_P384.data())
        return MultiplyReduced<6, Reduce_P384, FIELD_PRIME_P384>(s, scalar, curve);
    if (n == 9 && field->reduce == Reduce_P521 && field->modulus == FIELD_PRIME_P521.data()) {
        if (Words_UseBmi2Adx())
            return MultiplyFixed<9, MultiplyFused<Field_MultiplyP521Bmi2Adx>, SquareFused<Field_SquareP521Bmi2Adx>, FIELD_PRIME_P521,
                                 Field_AddP521Bmi2, Field_SubtractP521Bmi2>(s, scalar, curve);
        return MultiplyFixed<9, MultiplyFused<Field_MultiplyP521Portable>, SquareFused<Field_SquareP521Portable>, FIELD_PRIME_P521>(s, scalar, curve);
    }
    handled = false;
    return 0;
}

// (X, Y, Z) <- p + q for affine p and q, (X, Y, Z) holding p with Z = 1 on entry, with no
// branch on either point: one operand may be secret (the sum s PWE + E of the commit
// exchange). The mixed addition runs whatever the points; its special cases are taken by mask
// afterwards: H = 0 with R != 0 (opposite points) already yields Z' = Z H = 0, infinity; H = 0
// with R = 0 (equal points) takes the doubling of p, computed alongside; an operand (0, 0) is
// infinity, so the sum is the other operand ((0, 0) for both, which the conversion keeps).
int32_t AddMasked(const PrimeField* field, EcScratch& s, const uint64_t* px, const uint64_t* py, const uint64_t* qx,
                  const uint64_t* qy)
{
    const int32_t n = field->wordCount;
    uint64_t words[9 * FIELD_MAX_WORDS];
    EcScratch twice{nullptr, nullptr, words, words + FIELD_MAX_WORDS, words + 2 * FIELD_MAX_WORDS,
                    words + 3 * FIELD_MAX_WORDS, words + 4 * FIELD_MAX_WORDS, words + 5 * FIELD_MAX_WORDS,
                    words + 6 * FIELD_MAX_WORDS, words + 7 * FIELD_MAX_WORDS};
    int32_t status = Ec_SetFromAffine(field, twice.X, twice.Y, twice.Z, px, py);
    CheckedSteps f{field, s.product, status};
    if (status == 0)
        status = DoubleSteps(f, twice);

    f.Copy(s.T1, qx);
    f.Subtract(s.T1, s.X);          // H = qx - px (Z = 1)
    f.Copy(s.T2, qy);
    f.Subtract(s.T2, s.Y);          // R = qy - py
    const uint64_t equal = ZeroMask(n, s.T1) & ZeroMask(n, s.T2);
    MixedAdditionFromHR(f, s);
    if (status == 0)
        status = f.Status();
    if (status == 0) {
        const uint64_t pInfinity = ZeroMask(n, px) & ZeroMask(n, py);
        const uint64_t qInfinity = ZeroMask(n, qx) & ZeroMask(n, qy);
        Words_Select(n, s.X, twice.X, equal);
        Words_Select(n, s.Y, twice.Y, equal);
        Words_Select(n, s.Z, twice.Z, equal);
        Words_Select(n, s.X, px, qInfinity);
        Words_Select(n, s.Y, py, qInfinity);
        Words_Select(n, s.Z, WORDS_ONE, qInfinity);
        Words_Select(n, s.X, qx, pInfinity);
        Words_Select(n, s.Y, qy, pInfinity);
        Words_Select(n, s.Z, WORDS_ONE, pInfinity);
    }
    SecureZero(words, sizeof(words));
    return status;
}

// The catalogued curve over this field: the descriptor itself, or one with the same prime.
const EcCurve* CurveOver(const PrimeField* field)
{
    for (const EcCurve* curve : {&EcCurve_P192, &EcCurve_P224, &EcCurve_P256, &EcCurve_P384, &EcCurve_P521}) {
        const PrimeField* own = curve->field;
        if (own == field)
            return curve;
        if (own->wordCount == field->wordCount && field->modulus != nullptr &&
            EqualMask(own->wordCount, own->modulus, field->modulus) != 0)
            return curve;
    }
    return nullptr;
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
    if (field == nullptr || scratch == nullptr || scratch->Z == nullptr || scratch->X == nullptr ||
        scratch->Y == nullptr || scratch->T1 == nullptr)
        return ERR_NULL_POINTER;
    const int32_t n = field->wordCount;
    EcScratch& s = *scratch;
    // Whether the point is infinity is as secret as the point: Z = 0 is inverted as Z = 1 and
    // the result cleared to (0, 0) by mask afterwards.
    const uint64_t infinity = ZeroMask(n, s.Z);
    s.Z[0] |= infinity & 1u;
    // x = X / Z^2, y = Y / Z^3, from the one inversion T1 = 1 / Z.
    int32_t status = Words_ModInvert(n, s.T1, s.Z, field->modulus);
    s.Z[0] &= ~(infinity & 1u);
    // Z is not 0 here, so the status tells only whether memory ran out, which is public.
    Platform_MarkPublic(&status, sizeof(status));
    if (status != 0)
        return status;
    CheckedSteps f{field, s.product};
    f.Multiply(s.T2, s.T1, s.T1);   // T2 = Z^-2
    f.Multiply(s.X, s.X, s.T2);     // x = X Z^-2
    f.Multiply(s.T3, s.T1, s.T2);   // T3 = Z^-3
    f.Multiply(s.Y, s.Y, s.T3);     // y = Y Z^-3
    // A coordinate that is zero may come out of the products as p, the other form of zero;
    // the affine point is handed out with 0 (what its byte form must be).
    const uint64_t xIsP = EqualMask(n, s.X, field->modulus);
    const uint64_t yIsP = EqualMask(n, s.Y, field->modulus);
    for (int32_t i = 0; i < n; ++i) {
        s.X[i] &= ~(infinity | xIsP);
        s.Y[i] &= ~(infinity | yIsP);
    }
    return f.Status();
}

int32_t Ec_MultiplyJacobian(const PrimeField* field, const uint64_t* scalar, const uint64_t* px, const uint64_t* py,
                            EcScratch* scratch)
{
    if (field == nullptr || scalar == nullptr || px == nullptr || py == nullptr || scratch == nullptr)
        return ERR_NULL_POINTER;
    // The caller's arrays are the point, used in place.
    scratch->addendX = px;
    scratch->addendY = py;
    if (!ScratchComplete(scratch))
        return ERR_NULL_POINTER;
    // The ladder needs the curve's order and b; a field of no catalogued curve has neither.
    const EcCurve* curve = CurveOver(field);
    if (curve == nullptr)
        return ERR_NULL_POINTER;
    bool handled = false;
    const int32_t result = MultiplyKnownField(field, *scratch, scalar, *curve, handled);
    if (handled)
        return result;
    // A descriptor for one of the curves' primes other than the catalogue's own (a reduction
    // of its own, say): the same ladder through the exported field routines.
    CheckedSteps f{field, scratch->product};
    return LadderSteps(f, *scratch, scalar, *curve, field->wordCount);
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
    int32_t status = Ec_SetFromAffine(field, scratch->X, scratch->Y, scratch->Z, p->x, p->y);
    if (status == 0 && (q->x == nullptr || q->y == nullptr))
        status = ERR_NULL_POINTER;
    if (status == 0)
        status = AddMasked(field, *scratch, p->x, p->y, q->x, q->y);
    if (status == 0)
        status = Ec_ToAffine(field, scratch);
    if (status == 0)
        status = Field_Copy(field, r->x, scratch->X);
    if (status == 0)
        status = Field_Copy(field, r->y, scratch->Y);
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
