// Fast reduction modulo p256 = 2^256 - 2^224 + 2^192 + 2^96 - 1 (FIPS 186-3, D.2.3).
//
// The input is read as 32-bit halves c15 ... c0 (c(2i) the low, c(2i + 1) the high half of
// input word i). Folding the halves above 2^256 back with the identity
// 2^256 = 2^224 - 2^192 - 2^96 + 1 (mod p), the input is congruent to
//
//   T + 2 S1 + 2 S2 + S3 + S4 - D1 - D2 - D3 - D4, where, most significant half first,
//   T  = (c7,  c6,  c5,  c4,  c3,  c2,  c1,  c0)
//   S1 = (c15, c14, c13, c12, c11, 0,   0,   0)
//   S2 = (0,   c15, c14, c13, c12, 0,   0,   0)
//   S3 = (c15, c14, 0,   0,   0,   c10, c9,  c8)
//   S4 = (c8,  c13, c15, c14, c13, c11, c10, c9)
//   D1 = (c10, c8,  0,   0,   0,   c13, c12, c11)
//   D2 = (c11, c9,  0,   0,   c15, c14, c13, c12)
//   D3 = (c12, 0,   c10, c9,  c8,  c15, c14, c13)
//   D4 = (c13, 0,   c11, c10, c9,  0,   c15, c14)
//
// The doubled terms are added twice in a row. The frame (six additions and four subtractions of
// four words, each with its correction) runs only for multiples of p; otherwise the value comes
// from the uncorrected sum of the fast path: ten carry chains, one for c k and one conditional
// subtraction.
#include "crypto/field.h"

namespace {

constexpr const std::array<uint64_t, 4>& P = FIELD_PRIME_P256;
static_assert(P[0] == ~uint64_t{0} && P[1] == 0xffffffffu && P[2] == 0 && P[3] == 0xffffffff00000001u,
              "the terms below rely on p = 2^256 - 2^224 + 2^192 + 2^96 - 1");
constexpr int32_t Z = ZERO_HALF;

// The terms in the order applied, each most significant half first, and how often each is
// applied (a negative count subtracts it).
constexpr int32_t LAYOUTS[][8] = {
    {7, 6, 5, 4, 3, 2, 1, 0},            // T
    {15, 14, 13, 12, 11, Z, Z, Z},       // S1, twice
    {Z, 15, 14, 13, 12, Z, Z, Z},        // S2, twice
    {15, 14, Z, Z, Z, 10, 9, 8},         // S3
    {8, 13, 15, 14, 13, 11, 10, 9},      // S4
    {10, 8, Z, Z, Z, 13, 12, 11},        // D1
    {11, 9, Z, Z, 15, 14, 13, 12},       // D2
    {12, Z, 10, 9, 8, 15, 14, 13},       // D3
    {13, Z, 11, 10, 9, Z, 15, 14},       // D4
};
constexpr int32_t WEIGHTS[] = {1, 2, 2, 1, 1, -1, -1, -1, -1};

}  // namespace

void Reduce_P256(const uint64_t* wide, uint64_t* out, const PrimeField*)
{
    if (Reduce_Fast<4, 8, std::size(WEIGHTS), LAYOUTS, WEIGHTS, P>(wide, out) != 0) [[unlikely]]
        Reduce_Frame<4>(wide, LAYOUTS, WEIGHTS, P.data(), out);
}
