// The five NIST prime fields and the element operations on them: the word arithmetic with
// pointer checks, the field's own reduction after every product, and the conversions between
// elements and the big-endian byte strings of the wire.
#include "crypto/field.h"

#include "crypto/common.h"

const PrimeField PrimeFields[FIELD_COUNT] = {
    {FIELD_PRIME_P192.data(), 3, 192, Reduce_P192, SquareRoot_P192},
    {FIELD_PRIME_P224.data(), 4, 224, Reduce_P224, SquareRoot_P224},
    {FIELD_PRIME_P256.data(), 4, 256, Reduce_P256, SquareRoot_P256},
    {FIELD_PRIME_P384.data(), 6, 384, Reduce_P384, SquareRoot_P384},
    {FIELD_PRIME_P521.data(), 9, 521, Reduce_P521, SquareRoot_P521},
};

int32_t Field_Add(const PrimeField* f, uint64_t* a, const uint64_t* b)
{
    if (f == nullptr || a == nullptr || b == nullptr)
        return ERR_NULL_POINTER;
    Words_ModAdd(f->wordCount, a, b, f->modulus);
    return 0;
}

int32_t Field_Subtract(const PrimeField* f, uint64_t* a, const uint64_t* b)
{
    if (f == nullptr || a == nullptr || b == nullptr)
        return ERR_NULL_POINTER;
    Words_ModSubtract(f->wordCount, a, b, f->modulus);
    return 0;
}

int32_t Field_Multiply(const PrimeField* f, uint64_t* r, const uint64_t* a, const uint64_t* b, uint64_t* scratch)
{
    if (f == nullptr || r == nullptr || a == nullptr || b == nullptr || scratch == nullptr)
        return ERR_NULL_POINTER;
    // The whole product is in scratch before r is written, so r may be a or b.
    const uint32_t n = static_cast<uint32_t>(f->wordCount);
    Words_Multiply(n, scratch, a, b, 2 * n);
    f->reduce(scratch, r, f);
    return 0;
}

int32_t Field_Square(const PrimeField* f, uint64_t* r, const uint64_t* a, uint64_t* scratch)
{
    if (f == nullptr || r == nullptr || a == nullptr || scratch == nullptr)
        return ERR_NULL_POINTER;
    const uint32_t n = static_cast<uint32_t>(f->wordCount);
    Words_Square(n, scratch, a, 2 * n);
    f->reduce(scratch, r, f);
    return 0;
}

int32_t Field_CompareZero(const PrimeField* f, const uint64_t* a)
{
    // Every word is read whatever their values: the element is often secret.
    return static_cast<int32_t>(Words_IsZero(f->wordCount, a) ^ 1u);
}

int32_t Field_Compare(const PrimeField* f, const uint64_t* a, const uint64_t* b)
{
    return Words_Compare(f->wordCount, a, b);
}

int32_t Field_Copy(const PrimeField* f, uint64_t* dst, const uint64_t* src)
{
    if (f == nullptr || dst == nullptr || src == nullptr)
        return ERR_NULL_POINTER;
    if (dst != src) {   // a comparison of addresses, not of values
        for (int32_t i = 0; i < f->wordCount; ++i)
            dst[i] = src[i];
    }
    return 0;
}

namespace {

// Steps past the leading zero bytes; fails when no byte remains or more than 8n remain.
// Conditional ok: it serves Field_FromBytes alone, whose strings are the server's public values.
int32_t SignificantBytes(const PrimeField* f, const uint8_t*& bytes, int32_t& len)
{
    while (len > 0 && *bytes == 0) {
        ++bytes;
        --len;
    }
    if (len <= 0 || len > 8 * f->wordCount)
        return ERR_VALUE_TOO_LARGE;
    return 0;
}

}  // namespace

// Conditional ok throughout: the strings converted here are the server's element and scalar,
// public values (the secret draws go through Field_FromBytesReduced).
int32_t Field_FromBytes(const PrimeField* f, uint64_t* out, const uint8_t* bytes, int32_t len)
{
    if (f == nullptr || out == nullptr || bytes == nullptr)
        return ERR_NULL_POINTER;
    const int32_t status = SignificantBytes(f, bytes, len);
    if (status != 0)
        return status;
    Words_FromBytes(f->wordCount, out, bytes, len);
    // p itself is accepted: it is the second form of zero.
    if (Words_Compare(f->wordCount, out, f->modulus) > 0)
        return ERR_VALUE_TOO_LARGE;
    return 0;
}

// The string is a random draw for the private value and the mask, so nothing here depends on
// its bytes but the words computed: the leading zero bytes are not skipped one by one but
// simply contribute nothing, the checks (no non-zero byte; a non-zero byte before the last 8n)
// are gathered into one mask, and the reduction runs its fixed steps. Only the verdict, the
// status, tells whether the value was refused. The length is public.
int32_t Field_FromBytesReduced(const PrimeField* f, uint64_t* out, const uint8_t* bytes, int32_t len, const uint64_t* m)
{
    if (f == nullptr || out == nullptr || bytes == nullptr)
        return ERR_NULL_POINTER;
    const int32_t n = f->wordCount;
    if (len <= 0)
        return ERR_VALUE_TOO_LARGE;
    // Bytes before the last 8n must be zero; the value is that of the last 8n (or all).
    const int32_t excess = len > 8 * n ? len - 8 * n : 0;
    uint64_t leading = 0;
    uint64_t any = 0;
    for (int32_t i = 0; i < len; ++i) {
        any |= bytes[i];
        if (i < excess)
            leading |= bytes[i];
    }
    const uint64_t accept = ValueBarrier(Words_Mask(Words_NonZeroBit(any) & (Words_NonZeroBit(leading) ^ 1u)));
    uint64_t value[FIELD_MAX_WORDS];
    Words_FromBytes(n, value, bytes + excess, len - excess);
    Words_ModReduce(n, value, m);
    Words_Select(n, out, value, accept);
    SecureZero(value, sizeof(value));
    return static_cast<int32_t>(static_cast<uint64_t>(static_cast<int64_t>(ERR_VALUE_TOO_LARGE)) & ~accept);
}

int32_t Field_ToBytes(const PrimeField* f, const uint64_t* a, uint8_t* out, int32_t len)
{
    if (f == nullptr || a == nullptr || out == nullptr)
        return ERR_NULL_POINTER;
    const int32_t need = Field_ByteLength(f);
    if (len < need)
        return ERR_BUFFER_TOO_SMALL;
    // The loops follow the public lengths only. From the end backwards: word 0 fills the last
    // eight bytes (its low byte last), and so on up to word n - 2; word n - 1 contributes only
    // the bytes the field's length leaves for it.
    const int32_t n = f->wordCount;
    int32_t at = len;
    for (int32_t i = 0; i < n - 1; ++i) {
        for (int32_t k = 0; k < 8; ++k)
            out[--at] = static_cast<uint8_t>(a[i] >> (8 * k));
    }
    const int32_t topBytes = need % 8 == 0 ? 8 : need % 8;
    for (int32_t k = 0; k < topBytes; ++k)
        out[--at] = static_cast<uint8_t>(a[n - 1] >> (8 * k));
    while (at > 0)
        out[--at] = 0;
    return 0;
}
