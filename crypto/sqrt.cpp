// Square roots in the fields whose prime is 3 modulo 4 (P-192, P-256, P-384, P-521).
//
// For such p and a square a = y^2, the power a^((p+1)/4) is a square root of a:
// (a^((p+1)/4))^2 = a^((p+1)/2) = a * a^((p-1)/2) = a * (Legendre symbol of a) = a. For a
// non-square the same power squares to -a instead; the caller tells the two apart by squaring
// the result. The exponent E = (p+1)/4 is a constant of the field, so whichever way the power
// is taken, its steps follow E alone and say nothing about a (a candidate coordinate of the
// password element, derived from the password). Of two ways, each field takes the one with
// fewer multiplications for its E: right-to-left square-and-multiply over all 64n bit
// positions (t runs through a^(2^i), out collects the factors of the set bits: one
// multiplication per set bit), or the 4-bit windows of field_power.h (14 multiplications for
// the table, one per non-zero digit). The squarings are 64n - 1 or 64n - 4 either way.
//
// P-224's prime is 1 modulo 4, where no such single power exists; no group of the method uses
// that field, and its entry computes nothing.
#include <bit>
#include <tuple>
#include <type_traits>

#include "crypto/common.h"
#include "crypto/field.h"
#include "crypto/field_power.h"

namespace {

// E = (p + 1) / 4 for p = 3 (mod 4): p + 1 does not carry out of the top word for these
// primes (their top word is not all ones, or the words below it are not).
template <size_t N>
consteval std::array<uint64_t, N> QuarterOfSuccessor(const std::array<uint64_t, N>& p)
{
    std::array<uint64_t, N> e = p;
    for (size_t i = 0; i < N; ++i) {
        if (++e[i] != 0)
            break;
    }
    for (size_t i = 0; i < N; ++i)
        e[i] = (e[i] >> 2) | (i + 1 < N ? e[i + 1] << 62 : 0);
    return e;
}

template <size_t N>
consteval int32_t SetBits(const std::array<uint64_t, N>& e)
{
    int32_t count = 0;
    for (uint64_t w : e)
        count += std::popcount(w);
    return count;
}

// The multiplications of the windowed power: the table's and one per non-zero digit.
template <size_t N>
consteval int32_t WindowMultiplications(const std::array<uint64_t, N>& e)
{
    int32_t count = static_cast<int32_t>(FIELD_POWER_ROWS) - 2;
    for (size_t d = 0; d < 64 * N / FIELD_POWER_WINDOW; ++d) {
        if (Field_PowerDigit(e, d) != 0)
            ++count;
    }
    return count;
}

constexpr std::array<uint64_t, 3> EXPONENT_P192 = QuarterOfSuccessor(FIELD_PRIME_P192);
constexpr std::array<uint64_t, 4> EXPONENT_P256 = QuarterOfSuccessor(FIELD_PRIME_P256);
constexpr std::array<uint64_t, 6> EXPONENT_P384 = QuarterOfSuccessor(FIELD_PRIME_P384);
constexpr std::array<uint64_t, 9> EXPONENT_P521 = QuarterOfSuccessor(FIELD_PRIME_P521);

static_assert(FIELD_PRIME_P192[0] % 4 == 3 && FIELD_PRIME_P256[0] % 4 == 3 &&
              FIELD_PRIME_P384[0] % 4 == 3 && FIELD_PRIME_P521[0] % 4 == 3,
              "a^((p+1)/4) is a square root only for p = 3 (mod 4)");
// The multiplications each root costs besides its 64n - 1 squarings.
static_assert(SetBits(EXPONENT_P192) == 128 && SetBits(EXPONENT_P256) == 34 &&
              SetBits(EXPONENT_P384) == 288 && SetBits(EXPONENT_P521) == 1);
static_assert(EXPONENT_P521[8] == 0x80 && EXPONENT_P521[7] == 0, "E = 2^519 for P-521");
static_assert((EXPONENT_P192[0] & 1) == 0 && (EXPONENT_P256[0] & 1) == 0 &&
              (EXPONENT_P384[0] & 1) == 0 && (EXPONENT_P521[0] & 1) == 0);

// out <- a^e mod p, e having the field's word count. Writes nothing when a pointer is missing
// or when the descriptor's word count is not that of the exponent (a descriptor of another
// field). out may be a: a is read into t before out is written.
//
// The product buffer and t live on the stack: N is at most nine words, and a root that could
// fail to allocate would write nothing, which its caller cannot tell from a non-square, so
// the hunt for a password element would silently move on to another candidate.
//
// For P-256 and P-521 the steps are the fields' own product-and-reduction routines (the square
// for t^2, Field_PowerSteps): the same words as the product and the descriptor's reduction,
// without the trip of the double-length product through memory and the call through the
// descriptor.
template <size_t N>
void PowerRightToLeft(const uint64_t* a, uint64_t* out, const PrimeField* field, const std::array<uint64_t, N>& e)
{
    if (field == nullptr || a == nullptr || out == nullptr || field->wordCount != static_cast<int32_t>(N))
        return;
    Field_PowerSteps<N> steps(field);
    uint64_t t[N];
    for (size_t i = 0; i < N; ++i)
        t[i] = a[i];
    if ((e[0] & 1) != 0) {
        for (size_t i = 0; i < N; ++i)
            out[i] = t[i];
    } else {
        for (size_t i = 0; i < N; ++i)
            out[i] = WORDS_ONE[i];
    }
    for (size_t i = 1; i < 64 * N; ++i) {
        steps.Square(t, t);   // t <- t^2 = a^(2^i)
        // Conditional ok: the bits of the fixed exponent are public.
        if (((e[i / 64] >> (i % 64)) & 1) != 0)
            steps.Multiply(out, out, t);
    }
    // The buffers hold powers of a, which may be derived from a password.
    SecureZero(steps.wide, sizeof(steps.wide));
    SecureZero(t, sizeof(t));
}

// out <- a^E by the way with fewer multiplications for E (checks as above).
template <const auto& E>
void SquareRootPower(const uint64_t* a, uint64_t* out, const PrimeField* field)
{
    constexpr size_t N = std::tuple_size_v<std::remove_cvref_t<decltype(E)>>;
    if constexpr (WindowMultiplications(E) < SetBits(E)) {
        if (field == nullptr || a == nullptr || out == nullptr || field->wordCount != static_cast<int32_t>(N))
            return;
        Field_PowerFixed(field, out, a, E);
    } else {
        PowerRightToLeft(a, out, field, E);
    }
}

// P-192 and P-384 take the windows (47 and 88 multiplications against 128 and 288), P-256 too
// (25 against 34), P-521 the bits (E = 2^519: one multiplication).
static_assert(WindowMultiplications(EXPONENT_P192) == 47 && WindowMultiplications(EXPONENT_P384) == 88 &&
              WindowMultiplications(EXPONENT_P256) == 25 && WindowMultiplications(EXPONENT_P521) == 15);

}  // namespace

void SquareRoot_P192(const uint64_t* a, uint64_t* out, const PrimeField* field)
{
    SquareRootPower<EXPONENT_P192>(a, out, field);
}

void SquareRoot_P224(const uint64_t*, uint64_t*, const PrimeField*) {}

void SquareRoot_P256(const uint64_t* a, uint64_t* out, const PrimeField* field)
{
    SquareRootPower<EXPONENT_P256>(a, out, field);
}

void SquareRoot_P384(const uint64_t* a, uint64_t* out, const PrimeField* field)
{
    SquareRootPower<EXPONENT_P384>(a, out, field);
}

void SquareRoot_P521(const uint64_t* a, uint64_t* out, const PrimeField* field)
{
    SquareRootPower<EXPONENT_P521>(a, out, field);
}
