// Fixed powers in the five prime fields: out <- a^e for an exponent e that is a constant of the
// field (p - 2 for the inversion, (p + 1) / 4 for the square roots). The sequence of squarings
// and multiplications follows the digits of e alone, so the time says nothing about a, which
// is often secret (a Z coordinate, a candidate coordinate of the password element).
//
// The power is taken left to right in windows of 4 bits: a table of a^0 to a^15 (14
// multiplications), then for each of the 64n / 4 digits of the exponent four squarings and one
// multiplication by the table's row for that digit (none for a zero digit). The digits are
// those of the public exponent, so picking a row by them, and skipping a zero digit, shows
// nothing. Cost: 64n - 4 squarings and at most 14 + 16n multiplications, 14 plus one for each
// non-zero digit.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "crypto/common.h"
#include "crypto/field.h"

inline constexpr size_t FIELD_POWER_WINDOW = 4;
inline constexpr size_t FIELD_POWER_ROWS = size_t{1} << FIELD_POWER_WINDOW;

// Digit d of e in windows of FIELD_POWER_WINDOW bits, digit 0 the least significant.
template <size_t N>
constexpr size_t Field_PowerDigit(const std::array<uint64_t, N>& e, size_t d)
{
    return static_cast<size_t>((e[d * FIELD_POWER_WINDOW / 64] >> (d * FIELD_POWER_WINDOW % 64)) & (FIELD_POWER_ROWS - 1));
}

// r <- x * y and r <- x^2 in the field (r may be x or y): the fused routines for P-256 and
// P-521 on the product path active when the steps are made (asked once, not at every step),
// else the product and the descriptor's reduction.
template <size_t N>
struct Field_PowerSteps {
    const PrimeField* field;
    void (*fusedMultiply)(uint64_t*, const uint64_t*, const uint64_t*) = nullptr;
    void (*fusedSquare)(uint64_t*, const uint64_t*) = nullptr;
    uint64_t wide[2 * N] = {};

    explicit Field_PowerSteps(const PrimeField* f) : field(f)
    {
        const bool bmi2Adx = Words_UseBmi2Adx();
        if (N == 4 && f->reduce == Reduce_P256) {
            fusedMultiply = bmi2Adx ? Field_MultiplyP256Bmi2Adx : Field_MultiplyP256Portable;
            fusedSquare = bmi2Adx ? Field_SquareP256Bmi2Adx : Field_SquareP256Portable;
        } else if (N == 9 && f->reduce == Reduce_P521) {
            fusedMultiply = bmi2Adx ? Field_MultiplyP521Bmi2Adx : Field_MultiplyP521Portable;
            fusedSquare = bmi2Adx ? Field_SquareP521Bmi2Adx : Field_SquareP521Portable;
        }
    }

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
inline void Field_PowerFixed(const PrimeField* field, uint64_t* out, const uint64_t* a,
                             const std::array<uint64_t, N>& e)
{
    Field_PowerSteps<N> steps(field);
    uint64_t table[FIELD_POWER_ROWS][N];
    for (size_t i = 0; i < N; ++i) {
        table[0][i] = WORDS_ONE[i];
        table[1][i] = a[i];
    }
    for (size_t row = 2; row < FIELD_POWER_ROWS; ++row)
        steps.Multiply(table[row], table[row - 1], a);

    // The top digit starts r; the digits of the exponent and the rows they pick are public.
    uint64_t r[N];
    constexpr size_t digits = 64 * N / FIELD_POWER_WINDOW;
    for (size_t i = 0; i < N; ++i)
        r[i] = table[Field_PowerDigit(e, digits - 1)][i];
    for (size_t d = digits - 1; d-- > 0;) {
        for (size_t k = 0; k < FIELD_POWER_WINDOW; ++k)
            steps.Square(r, r);
        if (const size_t row = Field_PowerDigit(e, d); row != 0)
            steps.Multiply(r, r, table[row]);
    }
    for (size_t i = 0; i < N; ++i)
        out[i] = r[i];
    // Powers of a, which is secret.
    SecureZero(table, sizeof(table));
    SecureZero(r, sizeof(r));
    SecureZero(steps.wide, sizeof(steps.wide));
}

