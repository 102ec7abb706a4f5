// What the benchmarks share: the four curves of the method with their OpenSSL counterparts,
// conversions between our word arrays and OpenSSL's numbers, and the naming convention that
// pairs each of our measurements with OpenSSL's ("<operation>/<curve>/ours" beside
// "<operation>/<curve>/OpenSSL"), from which the summary computes the ratio ours / OpenSSL.
#pragma once

#include <openssl/bn.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "crypto/ec.h"

namespace bench {

struct Curve {
    const char* name;
    const EcCurve* curve;
    int nid;
};

// The groups the method offers: P-192, P-256, P-384 and P-521.
const std::vector<Curve>& Curves();

inline std::string Name(const char* operation, const Curve& c, const char* side)
{
    return std::string(operation) + "/" + c.name + "/" + side;
}

// Our n-word array as an OpenSSL number and back.
BIGNUM* ToBignum(const uint64_t* words, int32_t n);
std::vector<uint64_t> FromBignum(const BIGNUM* value, int32_t n);

// A random value below the n-word bound (rejection sampling on the bound's bit length).
std::vector<uint64_t> RandomBelow(const uint64_t* bound, int32_t n, std::mt19937_64& rng);

}  // namespace bench
