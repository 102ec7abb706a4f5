// Fast reduction modulo p521 = 2^521 - 1 (FIPS 186-3, D.2.5).
//
// Split the input at bit 521: wide = S * 2^521 + T with T its bits 0 to 520 and S its bits 521
// and up. Since 2^521 = 1 (mod p), wide is congruent to T + S. Word k of S (k = 0 to 8) is
// input word 8 + k shifted right by 9 bits with input word 9 + k shifted left by 55 bits above
// it, the top 55 bits of input word 17 being beyond the 1042 bits of a product of two field
// elements. Cost: one shift of nine words and one addition with its correction.
#include "crypto/field.h"

namespace {

constexpr const std::array<uint64_t, 9>& P = FIELD_PRIME_P521;
static_assert(P[8] == 0x1ffu, "the split below relies on p = 2^521 - 1");

}  // namespace

void Reduce_P521(const uint64_t* wide, uint64_t* out, const PrimeField*)
{
    uint64_t r[9];   // T: bits 0 to 520
    uint64_t s[9];   // S: bits 521 to 1096
    for (int32_t k = 0; k < 8; ++k)
        r[k] = wide[k];
    r[8] = wide[8] & 0x1ffu;
    for (int32_t k = 0; k < 9; ++k)
        s[k] = (wide[8 + k] >> 9) | (wide[9 + k] << 55);
    Reduce_AddTerm(9, r, s, P.data());
    for (int32_t i = 0; i < 9; ++i)
        out[i] = r[i];
}
