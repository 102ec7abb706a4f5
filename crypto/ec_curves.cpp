// The five NIST curves over prime fields, y^2 = x^3 - 3x + b (FIPS 186, recommended elliptic
// curves): coefficient b, base point G = (gx, gy) and the order of G, which is prime and is the
// order of the whole group (the cofactor is 1). The constants are written as the standard
// prints them, most significant digit first, and stored least significant word first with the
// field's word count.
#include "crypto/ec.h"

#include <bit>

namespace {

// a < b over N words, for the range checks on the constants below.
template <size_t N>
constexpr bool Below(const std::array<uint64_t, N>& a, const std::array<uint64_t, N>& b)
{
    for (size_t i = N; i-- > 0;) {
        if (a[i] != b[i])
            return a[i] < b[i];
    }
    return false;
}

template <size_t N>
constexpr int32_t BitLength(const std::array<uint64_t, N>& a)
{
    for (size_t i = N; i-- > 0;) {
        if (a[i] != 0)
            return static_cast<int32_t>(64 * i) + (64 - std::countl_zero(a[i]));
    }
    return 0;
}

// Every constant is a field element below p; the order is odd (a prime) and has the field's
// bit length, which the conversions of scalars rely on (a byte string of the field's length
// needs few subtractions of the order).
template <size_t N>
struct CurveConstants {
    std::array<uint64_t, N> b;
    std::array<uint64_t, N> gx;
    std::array<uint64_t, N> gy;
    std::array<uint64_t, N> order;

    constexpr bool Valid(const std::array<uint64_t, N>& p, int32_t bits) const
    {
        return Below(b, p) && Below(gx, p) && Below(gy, p) && Below(order, p) && (order[0] & 1) == 1 &&
               BitLength(p) == bits && BitLength(order) == bits;
    }
};

// P-192.
constexpr CurveConstants<3> P192 = {
    Words_FromHex<3>("64210519 e59c80e7 0fa7e9ab 72243049 feb8deec c146b9b1"),
    Words_FromHex<3>("188da80e b03090f6 7cbf20eb 43a18800 f4ff0afd 82ff1012"),
    Words_FromHex<3>("07192b95 ffc8da78 631011ed 6b24cdd5 73f977a1 1e794811"),
    Words_FromHex<3>("ffffffff ffffffff ffffffff 99def836 146bc9b1 b4d22831"),
};
static_assert(P192.Valid(FIELD_PRIME_P192, 192));

// P-224.
constexpr CurveConstants<4> P224 = {
    Words_FromHex<4>("b4050a85 0c04b3ab f5413256 5044b0b7 d7bfd8ba 270b3943 2355ffb4"),
    Words_FromHex<4>("b70e0cbd 6bb4bf7f 321390b9 4a03c1d3 56c21122 343280d6 115c1d21"),
    Words_FromHex<4>("bd376388 b5f723fb 4c22dfe6 cd4375a0 5a074764 44d58199 85007e34"),
    Words_FromHex<4>("ffffffff ffffffff ffffffff ffff16a2 e0b8f03e 13dd2945 5c5c2a3d"),
};
static_assert(P224.Valid(FIELD_PRIME_P224, 224));

// P-256.
constexpr CurveConstants<4> P256 = {
    Words_FromHex<4>("5ac635d8 aa3a93e7 b3ebbd55 769886bc 651d06b0 cc53b0f6 3bce3c3e 27d2604b"),
    Words_FromHex<4>("6b17d1f2 e12c4247 f8bce6e5 63a440f2 77037d81 2deb33a0 f4a13945 d898c296"),
    Words_FromHex<4>("4fe342e2 fe1a7f9b 8ee7eb4a 7c0f9e16 2bce3357 6b315ece cbb64068 37bf51f5"),
    Words_FromHex<4>("ffffffff 00000000 ffffffff ffffffff bce6faad a7179e84 f3b9cac2 fc632551"),
};
static_assert(P256.Valid(FIELD_PRIME_P256, 256));

// P-384.
constexpr CurveConstants<6> P384 = {
    Words_FromHex<6>("b3312fa7 e23ee7e4 988e056b e3f82d19 181d9c6e fe814112 0314088f 5013875a "
                     "c656398d 8a2ed19d 2a85c8ed d3ec2aef"),
    Words_FromHex<6>("aa87ca22 be8b0537 8eb1c71e f320ad74 6e1d3b62 8ba79b98 59f741e0 82542a38 "
                     "5502f25d bf55296c 3a545e38 72760ab7"),
    Words_FromHex<6>("3617de4a 96262c6f 5d9e98bf 9292dc29 f8f41dbd 289a147c e9da3113 b5f0b8c0 "
                     "0a60b1ce 1d7e819d 7a431d7c 90ea0e5f"),
    Words_FromHex<6>("ffffffff ffffffff ffffffff ffffffff ffffffff ffffffff c7634d81 f4372ddf "
                     "581a0db2 48b0a77a ecec196a ccc52973"),
};
static_assert(P384.Valid(FIELD_PRIME_P384, 384));

// P-521.
constexpr CurveConstants<9> P521 = {
    Words_FromHex<9>("051 953eb961 8e1c9a1f 929a21a0 b68540ee a2da725b 99b315f3 b8b48991 8ef109e1 "
                     "56193951 ec7e937b 1652c0bd 3bb1bf07 3573df88 3d2c34f1 ef451fd4 6b503f00"),
    Words_FromHex<9>("c6 858e06b7 0404e9cd 9e3ecb66 2395b442 9c648139 053fb521 f828af60 6b4d3dba "
                     "a14b5e77 efe75928 fe1dc127 a2ffa8de 3348b3c1 856a429b f97e7e31 c2e5bd66"),
    Words_FromHex<9>("118 39296a78 9a3bc004 5c8a5fb4 2c7d1bd9 98f54449 579b4468 17afbd17 273e662c "
                     "97ee7299 5ef42640 c550b901 3fad0761 353c7086 a272c240 88be9476 9fd16650"),
    Words_FromHex<9>("1ff ffffffff ffffffff ffffffff ffffffff ffffffff ffffffff ffffffff fffffffa "
                     "51868783 bf2f966b 7fcc0148 f709a5d0 3bb5c9b8 899c47ae bb6fb71e 91386409"),
};
static_assert(P521.Valid(FIELD_PRIME_P521, 521));

}  // namespace

const EcCurve EcCurve_P192 = {&PrimeFields[FIELD_P192], P192.gx.data(), P192.gy.data(), P192.b.data(), P192.order.data(), nullptr};
const EcCurve EcCurve_P224 = {&PrimeFields[FIELD_P224], P224.gx.data(), P224.gy.data(), P224.b.data(), P224.order.data(), nullptr};
const EcCurve EcCurve_P256 = {&PrimeFields[FIELD_P256], P256.gx.data(), P256.gy.data(), P256.b.data(), P256.order.data(), nullptr};
const EcCurve EcCurve_P384 = {&PrimeFields[FIELD_P384], P384.gx.data(), P384.gy.data(), P384.b.data(), P384.order.data(), nullptr};
const EcCurve EcCurve_P521 = {&PrimeFields[FIELD_P521], P521.gx.data(), P521.gy.data(), P521.b.data(), P521.order.data(), nullptr};
