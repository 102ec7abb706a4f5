// Fast reduction modulo p224 = 2^224 - 2^96 + 1 (FIPS 186-3, D.2.2).
//
// The input is read as 32-bit halves c13 ... c0 (c(2i) the low, c(2i + 1) the high half of
// input word i; word 7 is zero for products of field elements and is not read). With
// 2^224 = 2^96 - 1 (mod p) it is congruent to
//
//   T + S1 + S2 - D1 - D2, where, most significant half first,
//   T  = (c6,  c5,  c4,  c3,  c2,  c1,  c0)
//   S1 = (c10, c9,  c8,  c7,  0,   0,   0)
//   S2 = (0,   c13, c12, c11, 0,   0,   0)
//   D1 = (c13, c12, c11, c10, c9,  c8,  c7)
//   D2 = (0,   0,   0,   0,   c13, c12, c11)
//
// Every value is 224 bits wide and held in four words whose top half is zero; the carries and
// borrows of the frame (field.h) are those of the four-word arithmetic. The words come from the
// uncorrected sum of the fast path, in the same time for every input.
#include "crypto/field.h"

namespace {

constexpr const std::array<uint64_t, 4>& P = FIELD_PRIME_P224;
static_assert(P[0] == 1 && P[1] == 0xffffffff00000000u && P[2] == ~uint64_t{0} && P[3] == 0xffffffffu,
              "the terms below rely on p = 2^224 - 2^96 + 1");
constexpr int32_t Z = ZERO_HALF;

// The terms in the order applied, each most significant half first, and how often each is
// applied (a negative count subtracts it).
constexpr int32_t LAYOUTS[][7] = {
    {6, 5, 4, 3, 2, 1, 0},               // T
    {10, 9, 8, 7, Z, Z, Z},              // S1
    {Z, 13, 12, 11, Z, Z, Z},            // S2
    {13, 12, 11, 10, 9, 8, 7},           // D1
    {Z, Z, Z, Z, 13, 12, 11},            // D2
};
constexpr int32_t WEIGHTS[] = {1, 1, 1, -1, -1};

}  // namespace

void Reduce_P224(const uint64_t* wide, uint64_t* out, const PrimeField*)
{
    Reduce_Fast<4, 7, std::size(WEIGHTS), LAYOUTS, WEIGHTS, P>(wide, out);
}
