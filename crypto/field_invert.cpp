// Inversion in the five prime fields by Fermat's little theorem: for a prime p and a not a
// multiple of p, a^(p-1) = 1, so a^(p-2) is the inverse of a; for a = 0 (or p) the power is 0
// (or p). The exponent p - 2 is a constant of the field, so the sequence of squarings and
// multiplications is the same for every a: the time says nothing about it (the Z coordinate
// inverted at the end of a multiplication by a secret scalar is secret).
//
// The power is taken left to right in windows of 4 bits: a table of a^0 to a^15 (14
// multiplications), then for each of the 64n / 4 digits of the exponent four squarings and one
// multiplication by the table's row for that digit (none for a zero digit). The digits are
// those of the public exponent, so picking a row by them shows nothing. Cost: 64n - 4
// squarings and at most 14 + 16n multiplications (P-256: 252 and 77; P-521: 572 and 116,
// against 520 and 520 set bits of p - 2 for plain square-and-multiply).
#include "crypto/common.h"
#include "crypto/field.h"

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

constexpr size_t WINDOW = 4;
constexpr size_t ROWS = size_t{1} << WINDOW;

// r <- x * y and r <- x^2 in the field (r may be x or y): the fused routines for P-256 and
// P-521 on the active product path, else the product and the descriptor's reduction.
template <size_t N>
struct Steps {
    const PrimeField* field;
    void (*fusedMultiply)(uint64_t*, const uint64_t*, const uint64_t*) = nullptr;
    void (*fusedSquare)(uint64_t*, const uint64_t*) = nullptr;
    uint64_t wide[2 * N] = {};

    void Multiply(uint64_t* r, const uint64_t* x, const uint64_t* y)
    {
        if (fusedMultiply != nullptr) {
            fusedMultiply(r, x, y);
            return;
        }
        Words_Multiply(static_cast<uint32_t>(N), wide, x, y, static_cast<uint32_t>(2 * N));
        field->reduce(wide, r, field);
    }

    void Square(uint64_t* r, const uint64_t* x)
    {
        if (fusedSquare != nullptr) {
            fusedSquare(r, x);
            return;
        }
        Words_Square(static_cast<uint32_t>(N), wide, x, static_cast<uint32_t>(2 * N));
        field->reduce(wide, r, field);
    }
};

template <size_t N>
void Power(const PrimeField* field, uint64_t* out, const uint64_t* a, const std::array<uint64_t, N>& e)
{
    Steps<N> steps{field};
    const bool bmi2Adx = Words_UseBmi2Adx();
    if (N == 4 && field->reduce == Reduce_P256) {
        steps.fusedMultiply = bmi2Adx ? Field_MultiplyP256Bmi2Adx : Field_MultiplyP256Portable;
        steps.fusedSquare = bmi2Adx ? Field_SquareP256Bmi2Adx : Field_SquareP256Portable;
    } else if (N == 9 && field->reduce == Reduce_P521) {
        steps.fusedMultiply = bmi2Adx ? Field_MultiplyP521Bmi2Adx : Field_MultiplyP521Portable;
        steps.fusedSquare = bmi2Adx ? Field_SquareP521Bmi2Adx : Field_SquareP521Portable;
    }
    uint64_t table[ROWS][N];
    for (size_t i = 0; i < N; ++i) {
        table[0][i] = WORDS_ONE[i];
        table[1][i] = a[i];
    }
    for (size_t row = 2; row < ROWS; ++row)
        steps.Multiply(table[row], table[row - 1], a);

    // The top digit starts r; the digits of the exponent and the rows they pick are public.
    uint64_t r[N];
    constexpr size_t digits = 64 * N / WINDOW;
    const auto digit = [&](size_t d) { return static_cast<size_t>((e[d * WINDOW / 64] >> (d * WINDOW % 64)) & (ROWS - 1)); };
    for (size_t i = 0; i < N; ++i)
        r[i] = table[digit(digits - 1)][i];
    for (size_t d = digits - 1; d-- > 0;) {
        for (size_t k = 0; k < WINDOW; ++k)
            steps.Square(r, r);
        if (const size_t row = digit(d); row != 0)
            steps.Multiply(r, r, table[row]);
    }
    for (size_t i = 0; i < N; ++i)
        out[i] = r[i];
    // Powers of a, which is secret.
    SecureZero(table, sizeof(table));
    SecureZero(r, sizeof(r));
    SecureZero(steps.wide, sizeof(steps.wide));
}

}  // namespace

bool Field_InvertFermat(const PrimeField* f, uint64_t* out, const uint64_t* a)
{
    switch (f->wordCount) {
    case 3: Power(f, out, a, EXPONENT_P192); return true;
    case 4:
        Power(f, out, a, f->reduce == Reduce_P224 ? EXPONENT_P224 : EXPONENT_P256);
        return true;
    case 6: Power(f, out, a, EXPONENT_P384); return true;
    case 9: Power(f, out, a, EXPONENT_P521); return true;
    default: return false;
    }
}
