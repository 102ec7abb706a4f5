// Inversion in the five prime fields by Fermat's little theorem: for a prime p and a not a
// multiple of p, a^(p-1) = 1, so a^(p-2) is the inverse of a; for a = 0 (or p) the power is 0
// (or p). The exponent p - 2 is a constant of the field, so the sequence of squarings and
// multiplications is the same for every a: the time says nothing about it (the Z coordinate
// inverted at the end of a multiplication by a secret scalar is secret).
//
// The power is taken in windows of 4 bits (field_power.h): P-256 252 squarings and 77
// multiplications, P-521 572 and 116, against 520 and 520 set bits of p - 2 for plain
// square-and-multiply.
#include "crypto/common.h"
#include "crypto/field.h"
#include "crypto/field_power.h"

namespace {

// p - 2, for the primes here (all above 2).
template <size_t N>
consteval std::array<uint64_t, N> MinusTwo(const std::array<uint64_t, N>& p)
{
    std::array<uint64_t, N> e = p;
    uint64_t borrow = 2;
    for (size_t i = 0; i < N && borrow != 0; ++i) {
        const uint64_t before = e[i];
        e[i] = before - borrow;
        borrow = before < borrow ? 1 : 0;
    }
    return e;
}

constexpr std::array<uint64_t, 3> EXPONENT_P192 = MinusTwo(FIELD_PRIME_P192);
constexpr std::array<uint64_t, 4> EXPONENT_P224 = MinusTwo(FIELD_PRIME_P224);
constexpr std::array<uint64_t, 4> EXPONENT_P256 = MinusTwo(FIELD_PRIME_P256);
constexpr std::array<uint64_t, 6> EXPONENT_P384 = MinusTwo(FIELD_PRIME_P384);
constexpr std::array<uint64_t, 9> EXPONENT_P521 = MinusTwo(FIELD_PRIME_P521);
static_assert(EXPONENT_P224[0] == ~uint64_t{0} && EXPONENT_P224[1] == 0xfffffffeffffffffu);
static_assert(EXPONENT_P521[0] == ~uint64_t{0} - 2 && EXPONENT_P521[8] == 0x1ff);

}  // namespace

bool Field_InvertFermat(const PrimeField* f, uint64_t* out, const uint64_t* a)
{
    switch (f->wordCount) {
    case 3: Field_PowerFixed(f, out, a, EXPONENT_P192); return true;
    case 4:
        Field_PowerFixed(f, out, a, f->reduce == Reduce_P224 ? EXPONENT_P224 : EXPONENT_P256);
        return true;
    case 6: Field_PowerFixed(f, out, a, EXPONENT_P384); return true;
    case 9: Field_PowerFixed(f, out, a, EXPONENT_P521); return true;
    default: return false;
    }
}
