// Elliptic-curve points on y^2 = x^3 - 3x + b over the prime fields, and the curve catalogue.
//
// Points are stored and exchanged in affine form; the point at infinity is written (0, 0).
// Internally every operation works in Jacobian coordinates (X, Y, Z) ~ (X/Z^2, Y/Z^3) in a
// scratch workspace, with one inversion at the end. The coefficient a = -3 is built into every
// formula and stored nowhere.
#pragma once

#include <cstdint>

#include "crypto/field.h"

// A constant curve record. All constants have the field's word count, least significant first.
struct EcCurve {
    const PrimeField* field;
    const uint64_t* gx;      // base point
    const uint64_t* gy;
    const uint64_t* b;       // coefficient b
    const uint64_t* order;   // order of the base point (the group order; cofactor 1)
    const uint64_t* aux;     // read by no operation
};

extern const EcCurve EcCurve_P192;
extern const EcCurve EcCurve_P224;
extern const EcCurve EcCurve_P256;
extern const EcCurve EcCurve_P384;
extern const EcCurve EcCurve_P521;

// An affine point. One allocation holds the record, then x, then y (wordCount words each).
struct EcPoint {
    uint64_t* x;
    uint64_t* y;
    const EcCurve* curve;
};

// The workspace of one point operation. One allocation holds the record followed by 9n words:
// product (2n), then X, Y, Z, T1, T2, T3, T4 (n each).
struct EcScratch {
    const uint64_t* addendX;   // affine addend of Ec_AddAffine, borrowed
    const uint64_t* addendY;
    uint64_t* X;
    uint64_t* Y;
    uint64_t* Z;
    uint64_t* T1;
    uint64_t* T2;
    uint64_t* T3;
    uint64_t* T4;
    uint64_t* product;
};

// Allocates a point for the curve (coordinates uncleared). Release with Ec_FreePoint.
[[nodiscard]] int32_t Ec_NewPoint(const EcCurve* curve, EcPoint** out);
// Overwrites the point with zeros and releases it; null is ignored.
void Ec_FreePoint(EcPoint* point);
// (outX, outY) <- scalar * (px, py); the scalar has the field's word count. The outputs are
// written last, so they may be px and py.
[[nodiscard]] int32_t Ec_Multiply(const PrimeField* field, uint64_t* outX, uint64_t* outY,
                                  const uint64_t* scalar, const uint64_t* px, const uint64_t* py);
// r <- p + q (affine); r may be p or q. Either operand (0, 0) is taken as the point at infinity,
// so (0, 0) + q = q. ERR_NULL_POINTER, ERR_NO_MEMORY, or a status of the steps below.
[[nodiscard]] int32_t Ec_Add(EcPoint* r, const EcPoint* p, const EcPoint* q);
// dst <- -src: x copied, y <- p - y. dst and src must be different points. The negation of
// (0, 0) is (0, p), not (0, 0).
[[nodiscard]] int32_t Ec_Negate(EcPoint* dst, const EcPoint* src);
// out <- the curve's group order (the field's word count). ERR_NULL_POINTER when curve or out
// is missing.
[[nodiscard]] int32_t Ec_GetOrder(const EcCurve* curve, uint64_t* out);

// out <- (x, y) with y the square root of x^3 - 3x + b whose lowest bit equals parity (0 or 1).
// ERR_NO_SQUARE_ROOT when there is none (out unchanged), ERR_NULL_POINTER, ERR_NO_MEMORY.
// The same work is done for a square and a non-square, for either parity (see below); only the
// status tells them apart.
[[nodiscard]] int32_t Ec_RecoverPoint(const EcCurve* curve, EcPoint* out, const uint64_t* x, uint8_t parity);
// The same recovery with the decision left as a mask, for a caller that must not branch on it
// (the search for a password element): out is written only when x^3 - 3x + b is a square and
// enable is all ones, and *taken receives all ones exactly then, zero otherwise (enable is all
// ones or zero). Whatever x, parity and enable are, the routine runs the same instructions and
// touches the same memory: the root is always computed and squared, both roots formed, and the
// choices made with masks. ERR_NULL_POINTER or ERR_NO_MEMORY (then *taken is zero and out
// unchanged); 0 otherwise, a non-square included.
[[nodiscard]] int32_t Ec_RecoverPointMasked(const EcCurve* curve, EcPoint* out, const uint64_t* x, uint8_t parity,
                                            uint64_t enable, uint64_t* taken);
// 0 when y^2 = x^3 - 3x + b (mod p), ERR_POINT_NOT_ON_CURVE otherwise; ERR_NULL_POINTER,
// ERR_NO_MEMORY.
[[nodiscard]] int32_t Ec_IsOnCurve(const EcCurve* curve, const uint64_t* x, const uint64_t* y);

// The internal steps, exposed for the tests of this layer.
//
// Ec_CreateScratch allocates a scratch for n-word fields (arrays uncleared, addend pointers
// null): ERR_NO_MEMORY (out receives null) when the allocation fails or n <= 0,
// ERR_NULL_POINTER when out is missing. Ec_FreeScratch wipes and releases it; null is ignored.
[[nodiscard]] int32_t Ec_CreateScratch(int32_t n, EcScratch** out);
void Ec_FreeScratch(EcScratch* scratch, int32_t n);
[[nodiscard]] int32_t Ec_SetFromAffine(const PrimeField* field, uint64_t* X, uint64_t* Y, uint64_t* Z,
                                       const uint64_t* x, const uint64_t* y);
[[nodiscard]] int32_t Ec_SetInfinity(const PrimeField* field, uint64_t* X, uint64_t* Y, uint64_t* Z);
[[nodiscard]] int32_t Ec_Double(const PrimeField* field, EcScratch* scratch);
[[nodiscard]] int32_t Ec_AddAffine(const PrimeField* field, EcScratch* scratch);
[[nodiscard]] int32_t Ec_ToAffine(const PrimeField* field, EcScratch* scratch);
// (X, Y, Z) <- scalar * (px, py), left to right over all 64n bits with no window; px and py
// become the scratch's addend. For the five fields' own descriptors the loop runs with the word
// count fixed and the reduction called directly; any other descriptor, or a scratch with a
// missing array, runs the same steps through Ec_Double and Ec_AddAffine.
[[nodiscard]] int32_t Ec_MultiplyJacobian(const PrimeField* field, const uint64_t* scalar,
                                          const uint64_t* px, const uint64_t* py, EcScratch* scratch);
