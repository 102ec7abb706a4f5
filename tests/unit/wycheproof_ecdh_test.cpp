// Project Wycheproof's ECDH vectors with public keys as points: every valid shared secret must
// come out of Ec_Multiply, every invalid-curve point must fail Ec_IsOnCurve, and compressed
// keys go through Ec_RecoverPoint (a twist point or a bad x has no square root on the curve).
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "crypto/common.h"
#include "crypto/ec.h"
#include "crypto/words.h"
#include "tests/unit/json_lite.h"

namespace {

std::string VectorDir()
{
    if (const char* env = std::getenv("EAPPWD_WYCHEPROOF_DIR"); env != nullptr && *env != '\0')
        return env;
    return EAPPWD_WYCHEPROOF_DIR;
}

struct CurveFile {
    const char* file;
    const EcCurve* curve;
    bool decompresses;   // whether the field has a square root for point recovery
};

// Reads a big-endian coordinate of exactly the field's byte length; false when it is not
// below p (such an encoding names no field element).
bool ReadCoordinate(const PrimeField* f, const uint8_t* bytes, uint64_t* out)
{
    Words_FromBytes(f->wordCount, out, bytes, Field_ByteLength(f));
    return Words_Compare(f->wordCount, out, f->modulus) < 0;
}

// Decodes a public key. Returns 0 with the point, or the first rejection (a length or prefix
// that is not a point encoding gives ERR_VALUE_TOO_LARGE, as does a coordinate not below p).
int32_t DecodePoint(const CurveFile& c, const std::vector<uint8_t>& encoded, EcPoint* point)
{
    const PrimeField* f = c.curve->field;
    const size_t nb = static_cast<size_t>(Field_ByteLength(f));
    if (encoded.size() == 1 + 2 * nb && encoded[0] == 0x04) {
        if (!ReadCoordinate(f, &encoded[1], point->x) || !ReadCoordinate(f, &encoded[1 + nb], point->y))
            return ERR_VALUE_TOO_LARGE;
        return Ec_IsOnCurve(c.curve, point->x, point->y);
    }
    if (encoded.size() == 1 + nb && (encoded[0] == 0x02 || encoded[0] == 0x03)) {
        uint64_t x[FIELD_MAX_WORDS];
        if (!ReadCoordinate(f, &encoded[1], x))
            return ERR_VALUE_TOO_LARGE;
        return Ec_RecoverPoint(c.curve, point, x, static_cast<uint8_t>(encoded[0] & 1));
    }
    return ERR_VALUE_TOO_LARGE;
}

class WycheproofEcdh : public ::testing::TestWithParam<CurveFile> {};

TEST_P(WycheproofEcdh, SharedSecretsAndPointValidation)
{
    const CurveFile& c = GetParam();
    const std::string path = VectorDir() + "/" + c.file;
    jsonlite::Value doc;
    // The vectors ship with the project (tests/data): a missing file is a broken checkout or a
    // wrong EAPPWD_WYCHEPROOF_DIR, and must not pass as "nothing to check".
    ASSERT_TRUE(jsonlite::ReadFile(path, &doc))
        << "Wycheproof vectors not found at " << path
        << " (set EAPPWD_WYCHEPROOF_DIR or the CMake option EAPPWD_WYCHEPROOF_DIR)";

    const PrimeField* f = c.curve->field;
    const int32_t n = f->wordCount;
    const int32_t nb = Field_ByteLength(f);
    EcPoint* point = nullptr;
    ASSERT_EQ(Ec_NewPoint(c.curve, &point), 0);

    int checked = 0;
    for (const auto& group : doc["testGroups"].array) {
        for (const auto& t : group["tests"].array) {
            const int id = static_cast<int>(t["tcId"].number);
            const std::string& result = t["result"].string;
            const std::vector<uint8_t> pub = jsonlite::FromHex(t["public"].string);
            const bool compressed = !pub.empty() && (pub[0] == 0x02 || pub[0] == 0x03);
            if (compressed && !c.decompresses)
                continue;
            const int32_t decoded = DecodePoint(c, pub, point);
            if (result == "invalid") {
                EXPECT_NE(decoded, 0) << "tcId " << id << " accepted: " << t["comment"].string;
                ++checked;
                continue;
            }
            ASSERT_EQ(decoded, 0) << "tcId " << id << " rejected: " << t["comment"].string;

            std::vector<uint8_t> priv = jsonlite::FromHex(t["private"].string);
            while (priv.size() > 1 && priv[0] == 0)
                priv.erase(priv.begin());
            ASSERT_LE(priv.size(), static_cast<size_t>(8 * n)) << "tcId " << id;
            uint64_t scalar[FIELD_MAX_WORDS];
            Words_FromBytes(n, scalar, priv.data(), static_cast<int32_t>(priv.size()));

            uint64_t sx[FIELD_MAX_WORDS], sy[FIELD_MAX_WORDS];
            ASSERT_EQ(Ec_Multiply(f, sx, sy, scalar, point->x, point->y), 0) << "tcId " << id;
            std::vector<uint8_t> shared(static_cast<size_t>(nb));
            ASSERT_EQ(Field_ToBytes(f, sx, shared.data(), nb), 0);
            EXPECT_EQ(shared, jsonlite::FromHex(t["shared"].string)) << "tcId " << id << ": " << t["comment"].string;
            ++checked;
        }
    }
    Ec_FreePoint(point);
    EXPECT_GT(checked, 100);
}

INSTANTIATE_TEST_SUITE_P(Curves, WycheproofEcdh,
                         ::testing::Values(CurveFile{"ecdh_secp224r1_ecpoint_test.json", &EcCurve_P224, false},
                                           CurveFile{"ecdh_secp256r1_ecpoint_test.json", &EcCurve_P256, true},
                                           CurveFile{"ecdh_secp384r1_ecpoint_test.json", &EcCurve_P384, true},
                                           CurveFile{"ecdh_secp521r1_ecpoint_test.json", &EcCurve_P521, true}),
                         [](const ::testing::TestParamInfo<CurveFile>& param) {
                             const EcCurve* c = param.param.curve;
                             return std::string(c == &EcCurve_P224   ? "P224"
                                                : c == &EcCurve_P256 ? "P256"
                                                : c == &EcCurve_P384 ? "P384"
                                                                     : "P521");
                         });

}  // namespace
