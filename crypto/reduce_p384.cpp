// Fast reduction modulo p384 = 2^384 - 2^128 - 2^96 + 2^32 - 1 (FIPS 186-3, D.2.4).
//
// The input is read as 32-bit halves c23 ... c0 (c(2i) the low, c(2i + 1) the high half of
// input word i). Folding the halves above 2^384 back with 2^384 = 2^128 + 2^96 - 2^32 + 1
// (mod p), the input is congruent to
//
//   T + 2 S1 + S2 + S3 + S4 + S5 + S6 - D1 - D2 - D3, where, most significant half first,
//   T  = (c11, c10, c9,  c8,  c7,  c6,  c5,  c4,  c3,  c2,  c1,  c0)
//   S1 = (0,   0,   0,   0,   0,   c23, c22, c21, 0,   0,   0,   0)
//   S2 = (c23, c22, c21, c20, c19, c18, c17, c16, c15, c14, c13, c12)
//   S3 = (c20, c19, c18, c17, c16, c15, c14, c13, c12, c23, c22, c21)
//   S4 = (c19, c18, c17, c16, c15, c14, c13, c12, c20, 0,   c23, 0)
//   S5 = (0,   0,   0,   0,   c23, c22, c21, c20, 0,   0,   0,   0)
//   S6 = (0,   0,   0,   0,   0,   0,   c23, c22, c21, 0,   0,   c20)
//   D1 = (c22, c21, c20, c19, c18, c17, c16, c15, c14, c13, c12, c23)
//   D2 = (0,   0,   0,   0,   0,   0,   0,   c23, c22, c21, c20, 0)
//   D3 = (0,   0,   0,   0,   0,   0,   0,   c23, c23, 0,   0,   0)
//
// S1 is added twice in a row. The words are the frame's (field.h: seven additions and three
// subtractions of six words, each with its correction), computed by the uncorrected sum of the
// fast path in the same time for every input: eleven term applications, one carry chain for
// c k and one masked subtraction.
#include "crypto/field.h"

namespace {

constexpr const std::array<uint64_t, 6>& P = FIELD_PRIME_P384;
static_assert(P[0] == 0xffffffffu && P[1] == 0xffffffff00000000u && P[2] == ~uint64_t{0} - 1 &&
                  P[3] == ~uint64_t{0} && P[4] == ~uint64_t{0} && P[5] == ~uint64_t{0},
              "the terms below rely on p = 2^384 - 2^128 - 2^96 + 2^32 - 1");
constexpr int32_t Z = ZERO_HALF;

// The terms in the order applied, each most significant half first, and how often each is
// applied (a negative count subtracts it).
constexpr int32_t LAYOUTS[][12] = {
    {11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0},                 // T
    {Z, Z, Z, Z, Z, 23, 22, 21, Z, Z, Z, Z},                // S1, twice
    {23, 22, 21, 20, 19, 18, 17, 16, 15, 14, 13, 12},       // S2
    {20, 19, 18, 17, 16, 15, 14, 13, 12, 23, 22, 21},       // S3
    {19, 18, 17, 16, 15, 14, 13, 12, 20, Z, 23, Z},         // S4
    {Z, Z, Z, Z, 23, 22, 21, 20, Z, Z, Z, Z},               // S5
    {Z, Z, Z, Z, Z, Z, 23, 22, 21, Z, Z, 20},               // S6
    {22, 21, 20, 19, 18, 17, 16, 15, 14, 13, 12, 23},       // D1
    {Z, Z, Z, Z, Z, Z, Z, 23, 22, 21, 20, Z},               // D2
    {Z, Z, Z, Z, Z, Z, Z, 23, 23, Z, Z, Z},                 // D3
};
constexpr int32_t WEIGHTS[] = {1, 2, 1, 1, 1, 1, 1, -1, -1, -1};

}  // namespace

void Reduce_P384(const uint64_t* wide, uint64_t* out, const PrimeField*)
{
    Reduce_Fast<6, 12, std::size(WEIGHTS), LAYOUTS, WEIGHTS, P>(wide, out);
}
