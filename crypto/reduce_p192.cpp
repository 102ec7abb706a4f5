// Fast reduction modulo p192 = 2^192 - 2^64 - 1 (FIPS 186-3, D.2.1).
//
// Since 2^192 = 2^64 + 1 (mod p), a 384-bit input c5 c4 c3 c2 c1 c0 (64-bit words, most
// significant first) folds back as
//
//   c3 * 2^192 = c3 * 2^64 + c3            -> S1 = ( 0, c3, c3)
//   c4 * 2^256 = c4 * 2^128 + c4 * 2^64    -> S2 = (c4, c4,  0)
//   c5 * 2^320 = c5 * 2^128 + c5 * 2^64 + c5 -> S3 = (c5, c5, c5)
//
// so that the input is congruent to T + S1 + S2 + S3 with T = (c2, c1, c0). Cost: three
// additions of three words, each with its correction.
#include "crypto/field.h"

namespace {

constexpr const std::array<uint64_t, 3>& P = FIELD_PRIME_P192;
static_assert(P[0] == ~uint64_t{0} && P[1] == ~uint64_t{0} - 1 && P[2] == ~uint64_t{0},
              "the terms below rely on p = 2^192 - 2^64 - 1");

}  // namespace

void Reduce_P192(const uint64_t* wide, uint64_t* out, const PrimeField*)
{
    uint64_t r[3] = {wide[0], wide[1], wide[2]};   // T  = (c2, c1, c0)
    const uint64_t s1[3] = {wide[3], wide[3], 0};  // S1 = ( 0, c3, c3)
    Reduce_AddTerm(3, r, s1, P.data());
    const uint64_t s2[3] = {0, wide[4], wide[4]};  // S2 = (c4, c4,  0)
    Reduce_AddTerm(3, r, s2, P.data());
    const uint64_t s3[3] = {wide[5], wide[5], wide[5]};  // S3 = (c5, c5, c5)
    Reduce_AddTerm(3, r, s3, P.data());
    for (int32_t i = 0; i < 3; ++i)
        out[i] = r[i];
}
