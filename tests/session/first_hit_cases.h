// Inputs of the password element's search whose first point comes at a chosen counter: at the
// first, the second, a late one and one past 16, in every group. They were found once by
// running the test authenticator's search over the tokens 0, 1, 2, ... with the identities and
// the password below, and are checked against it again wherever they are used.
#pragma once

#include <array>
#include <cstdint>

#include "crypto/ec.h"

namespace session {

inline constexpr char kFirstHitPeer[] = "element@example.org";
inline constexpr char kFirstHitServer[] = "radius.example.org";
inline constexpr char kFirstHitPassword[] = "the fixed rounds";

struct FirstHitCase {
    const char* name;
    uint16_t group;
    int firstHit;  // the counter of the first round that yields a point
    std::array<uint8_t, 4> token;
};

inline constexpr FirstHitCase kFirstHitCases[] = {
    {"P256Round1", 19, 1, {0x00, 0x00, 0x00, 0x00}},
    {"P256Round2", 19, 2, {0x00, 0x00, 0x00, 0x03}},
    {"P256Round15", 19, 15, {0x00, 0x00, 0x51, 0xCD}},
    {"P256Round18", 19, 18, {0x00, 0x00, 0xD8, 0x30}},
    {"P384Round1", 20, 1, {0x00, 0x00, 0x00, 0x00}},
    {"P384Round2", 20, 2, {0x00, 0x00, 0x00, 0x02}},
    {"P384Round16", 20, 16, {0x00, 0x00, 0x3B, 0xB9}},
    {"P384Round18", 20, 18, {0x00, 0x00, 0x95, 0xAB}},
    {"P521Round1", 21, 1, {0x00, 0x00, 0x00, 0x01}},
    {"P521Round2", 21, 2, {0x00, 0x00, 0x00, 0x00}},
    {"P521Round16", 21, 16, {0x00, 0x01, 0xFA, 0xD0}},
    {"P521Round19", 21, 19, {0x00, 0x02, 0xCB, 0xAF}},
    {"P192Round1", 25, 1, {0x00, 0x00, 0x00, 0x00}},
    {"P192Round2", 25, 2, {0x00, 0x00, 0x00, 0x04}},
    {"P192Round16", 25, 16, {0x00, 0x00, 0x1C, 0x77}},
    {"P192Round19", 25, 19, {0x00, 0x01, 0xB3, 0x9E}},
};

// The curve of an EAP-pwd group of the method (19, 20, 21, 25); null for any other.
inline const EcCurve* GroupCurve(uint16_t group)
{
    switch (group) {
    case 19: return &EcCurve_P256;
    case 20: return &EcCurve_P384;
    case 21: return &EcCurve_P521;
    case 25: return &EcCurve_P192;
    default: return nullptr;
    }
}

}  // namespace session
