// Fast reduction modulo p192 = 2^192 - 2^64 - 1 (FIPS 186-3, D.2.1).
//
// Since 2^192 = 2^64 + 1 (mod p), a 384-bit input c5 c4 c3 c2 c1 c0 (64-bit words, most
// significant first) folds back as
//
//   c3 * 2^192 = c3 * 2^64 + c3            -> S1 = ( 0, c3, c3)
//   c4 * 2^256 = c4 * 2^128 + c4 * 2^64    -> S2 = (c4, c4,  0)
//   c5 * 2^320 = c5 * 2^128 + c5 * 2^64 + c5 -> S3 = (c5, c5, c5)
//
// so that the input is congruent to T + S1 + S2 + S3 with T = (c2, c1, c0). The fast path of
// field.h takes the terms as 32-bit halves (word ci is the halves 2i + 1 and 2i): it adds the
// three terms to T without correction, folds the part c above 2^192 back as c (2^64 + 1) and
// subtracts p once by mask, the same work for every input.
#include "crypto/field.h"

namespace {

constexpr const std::array<uint64_t, 3>& P = FIELD_PRIME_P192;
static_assert(P[0] == ~uint64_t{0} && P[1] == ~uint64_t{0} - 1 && P[2] == ~uint64_t{0},
              "the terms below rely on p = 2^192 - 2^64 - 1");
constexpr int32_t Z = ZERO_HALF;

// The terms in the order applied, each most significant half first.
constexpr int32_t LAYOUTS[][6] = {
    {5, 4, 3, 2, 1, 0},        // T  = (c2, c1, c0)
    {Z, Z, 7, 6, 7, 6},        // S1 = ( 0, c3, c3)
    {9, 8, 9, 8, Z, Z},        // S2 = (c4, c4,  0)
    {11, 10, 11, 10, 11, 10},  // S3 = (c5, c5, c5)
};
constexpr int32_t WEIGHTS[] = {1, 1, 1, 1};

}  // namespace

void Reduce_P192(const uint64_t* wide, uint64_t* out, const PrimeField*)
{
    Reduce_Fast<3, 6, std::size(WEIGHTS), LAYOUTS, WEIGHTS, P>(wide, out);
}
