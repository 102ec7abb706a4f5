#include "bench/bench_util.h"

#include <openssl/obj_mac.h>

#include <cstdlib>

namespace bench {

const std::vector<Curve>& Curves()
{
    static const std::vector<Curve> curves = {
        {"P-192", &EcCurve_P192, NID_X9_62_prime192v1},
        {"P-256", &EcCurve_P256, NID_X9_62_prime256v1},
        {"P-384", &EcCurve_P384, NID_secp384r1},
        {"P-521", &EcCurve_P521, NID_secp521r1},
    };
    return curves;
}

BIGNUM* ToBignum(const uint64_t* words, int32_t n)
{
    std::vector<uint8_t> bytes(8 * static_cast<size_t>(n));
    for (int32_t i = 0; i < n; ++i) {
        for (int32_t k = 0; k < 8; ++k)
            bytes[static_cast<size_t>(8 * (n - 1 - i) + 7 - k)] = static_cast<uint8_t>(words[i] >> (8 * k));
    }
    BIGNUM* value = BN_bin2bn(bytes.data(), static_cast<int>(bytes.size()), nullptr);
    if (value == nullptr)
        std::abort();
    return value;
}

std::vector<uint64_t> FromBignum(const BIGNUM* value, int32_t n)
{
    std::vector<uint8_t> bytes(8 * static_cast<size_t>(n));
    if (BN_bn2binpad(value, bytes.data(), static_cast<int>(bytes.size())) < 0)
        std::abort();
    std::vector<uint64_t> words(static_cast<size_t>(n));
    Words_FromBytes(n, words.data(), bytes.data(), static_cast<int32_t>(bytes.size()));
    return words;
}

std::vector<uint64_t> RandomBelow(const uint64_t* bound, int32_t n, std::mt19937_64& rng)
{
    int32_t top = 64;
    while (top > 0 && (bound[n - 1] >> (top - 1)) == 0)
        --top;
    std::vector<uint64_t> value(static_cast<size_t>(n));
    do {
        for (auto& w : value)
            w = rng();
        if (top < 64)
            value.back() &= (uint64_t{1} << top) - 1;
    } while (Words_Compare(n, value.data(), bound) >= 0);
    return value;
}

}  // namespace bench
