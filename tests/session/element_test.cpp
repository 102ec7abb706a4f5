// The password element as the method derives it (Compute_Password_Element, reached by linking
// the method's core) against the OpenSSL authenticator's hunting and pecking, point for point:
// a table of identities, passwords and tokens, and random inputs chosen so that the winning
// counter and the parity of y both vary.
#include <gtest/gtest.h>

#include <cstring>
#include <map>

#include "crypto/ec.h"
#include "host/eapcb.h"
#include "pwd/password_element.h"
#include "pwd/pwd_state.h"
#include "tests/session/authenticator.h"

namespace session {
namespace {

const EcCurve* CurveOf(uint16_t group)
{
    switch (group) {
    case 19: return &EcCurve_P256;
    case 20: return &EcCurve_P384;
    case 21: return &EcCurve_P521;
    case 25: return &EcCurve_P192;
    default: return nullptr;
    }
}

struct Derived {
    int32_t status = -99;
    Bytes element;  // x | y
};

// The method's derivation on a work buffer of its own.
Derived MethodElement(uint16_t group, const std::string& peerId, const std::string& serverId,
                      const std::string& password, std::array<uint8_t, 4> token)
{
    Derived d;
    auto pwb = std::make_unique<EAPCB>();
    std::memset(pwb.get(), 0, sizeof(EAPCB));
    std::memcpy(pwb->aszIdentity, peerId.data(), std::min(peerId.size(), sizeof(pwb->aszIdentity) - 1));
    std::memcpy(pwb->aszPassword, password.data(),
                std::min(password.size(), sizeof(pwb->aszPassword) - 1));
    PwdExchangeState& st = pwb->exchange;
    st.pCurve = CurveOf(group);
    if (st.pCurve == nullptr || Ec_NewPoint(st.pCurve, &st.pPwe) != 0) {
        return d;
    }
    d.status = Compute_Password_Element(pwb.get(), token.data(),
                                        reinterpret_cast<const uint8_t*>(serverId.data()),
                                        static_cast<uint32_t>(serverId.size()));
    if (d.status == 0) {
        const PrimeField* field = st.pCurve->field;
        const int32_t n = Field_ByteLength(field);
        d.element.resize(2 * static_cast<size_t>(n));
        if (Field_ToBytes(field, st.pPwe->x, d.element.data(), n) != 0 ||
            Field_ToBytes(field, st.pPwe->y, d.element.data() + n, n) != 0) {
            d.status = -98;
        }
    }
    Ec_FreePoint(st.pPwe);
    return d;
}

struct ElementCase {
    const char* name;
    uint16_t group;
    const char* peerIdentity;
    const char* serverIdentity;
    const char* password;
    std::array<uint8_t, 4> token;
};

const ElementCase kCases[] = {
    {"P256", 19, "alice", "radius.example.org", "hunter2 hunter2", {0x01, 0x02, 0x03, 0x04}},
    {"P256EmptyServerIdentity", 19, "bob", "", "no server name", {0, 0, 0, 0}},
    {"P384", 20, "DOMAIN\\user", "srv", "domain user", {0xDE, 0xAD, 0xBE, 0xEF}},
    {"P521", 21, "user@realm", "server", "P-521 with its shifted candidate", {0x80, 0, 0, 1}},
    {"P521EmptyServerIdentity", 21, "bob", "", "no server name", {0xFF, 0xFF, 0xFF, 0xFF}},
    {"P521EmptyEverything", 21, "", "", "", {0, 0, 0, 0}},
    {"P192", 25, "x", "y", "z", {0x7F, 0x7F, 0x7F, 0x7F}},
    {"P192EmptyPassword", 25, "nopass", "server", "", {0x55, 0xAA, 0x55, 0xAA}},
};

void PrintTo(const ElementCase& e, std::ostream* os) { *os << e.name; }

class ElementTableTest : public ::testing::TestWithParam<ElementCase> {};

TEST_P(ElementTableTest, SameAsTheAuthenticator)
{
    const ElementCase& e = GetParam();
    PwdParty server(e.group);
    int counter = 0;
    ASSERT_TRUE(server.DerivePwe(e.token, AsBytes(e.peerIdentity), AsBytes(e.serverIdentity),
                                 AsBytes(e.password), &counter));
    const Derived ours = MethodElement(e.group, e.peerIdentity, e.serverIdentity, e.password,
                                       e.token);
    ASSERT_EQ(ours.status, 0);
    EXPECT_EQ(Hex(ours.element, true), Hex(server.Pwe(), true)) << "winning counter " << counter;
}

INSTANTIATE_TEST_SUITE_P(Inputs, ElementTableTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<ElementCase>& p) {
                             return std::string(p.param.name);
                         });

class ElementRandomTest : public ::testing::TestWithParam<uint16_t> {};

// Random tokens until the search has been seen to win at counter 1, at a later counter, and
// with both parities of y; every derivation must match.
TEST_P(ElementRandomTest, EveryBranchOfTheSearchAgrees)
{
    const uint16_t group = GetParam();
    TestRng rng(TestSeed() ^ group);
    std::map<int, int> counters;
    int odd = 0, even = 0;
    for (int round = 0; round < 400 && (counters.size() < 2 || odd == 0 || even == 0 || round < 24);
         ++round) {
        std::array<uint8_t, 4> token;
        rng.Fill(token);
        const std::string peer = "peer" + std::to_string(rng.Next() % 1000);
        const std::string server = (round % 3 == 0) ? "" : "server" + std::to_string(round);
        const std::string password = "password " + std::to_string(rng.Next());
        PwdParty reference(group);
        int counter = 0;
        ASSERT_TRUE(reference.DerivePwe(token, AsBytes(peer), AsBytes(server), AsBytes(password),
                                        &counter));
        const Bytes expected = reference.Pwe();
        ++counters[counter];
        (expected.back() & 1) != 0 ? ++odd : ++even;
        const Derived ours = MethodElement(group, peer, server, password, token);
        ASSERT_EQ(ours.status, 0) << "token " << Hex(token, true) << ", " << peer << ", "
                                  << password;
        ASSERT_EQ(Hex(ours.element, true), Hex(expected, true))
            << "token " << Hex(token, true) << ", peer " << peer << ", server '" << server
            << "', password " << password << ", counter " << counter;
    }
    EXPECT_GE(counters.size(), 2u) << "the search always won at the same counter";
    EXPECT_GT(odd, 0);
    EXPECT_GT(even, 0);
}

INSTANTIATE_TEST_SUITE_P(Groups, ElementRandomTest, ::testing::ValuesIn(kGroups),
                         [](const ::testing::TestParamInfo<uint16_t>& p) {
                             return "Group" + std::to_string(p.param);
                         });

}  // namespace
}  // namespace session
