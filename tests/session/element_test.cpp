// The password element as the method derives it (Compute_Password_Element, reached by linking
// the method's core) against the OpenSSL authenticator's hunting and pecking, point for point:
// a table of identities, passwords and tokens, and random inputs chosen so that the winning
// counter and the parity of y both vary.
#include <gtest/gtest.h>

#include <cstring>
#include <map>

#include "crypto/common.h"
#include "crypto/ec.h"
#include "crypto/hmac.h"
#include "host/eapcb.h"
#include "host/entry_points.h"
#include "pwd/password_element.h"
#include "pwd/pwd_state.h"
#include "tests/session/authenticator.h"
#include "tests/session/conversation.h"
#include "tests/session/first_hit_cases.h"

namespace session {

// Test names in gtest's messages instead of the record's bytes.
void PrintTo(const FirstHitCase& c, std::ostream* os);
void PrintTo(const FirstHitCase& c, std::ostream* os) { *os << c.name; }

namespace {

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
    st.pCurve = GroupCurve(group);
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

// The search's first point at counter 1, 2, a late one and one past 16. The reference (the
// OpenSSL authenticator's hunting and pecking, stopping at its first point) must still stop
// where the table says; the library's element must be that first point (not a later one,
// though later rounds find points too), found by going past 16 rather than giving up; and a
// whole authentication with the linked core completes on it.
class FirstHitTest : public ::testing::TestWithParam<FirstHitCase> {};

TEST_P(FirstHitTest, TheLibraryTakesTheFirstPoint)
{
    const FirstHitCase& e = GetParam();
    PwdParty reference(e.group);
    int counter = 0;
    ASSERT_TRUE(reference.DerivePwe(e.token, AsBytes(kFirstHitPeer), AsBytes(kFirstHitServer),
                                    AsBytes(kFirstHitPassword), &counter));
    ASSERT_EQ(counter, e.firstHit) << "the table no longer says what the search does";
    const Derived ours = MethodElement(e.group, kFirstHitPeer, kFirstHitServer, kFirstHitPassword, e.token);
    ASSERT_EQ(ours.status, 0);
    EXPECT_EQ(Hex(ours.element, true), Hex(reference.Pwe(), true));

    PrepareProcessEnvironment();
    AuthenticatorConfig config;
    config.group = e.group;
    config.peerIdentity = kFirstHitPeer;
    config.serverIdentity = kFirstHitServer;
    config.password = kFirstHitPassword;
    config.token = e.token;
    Conversation c(config, MethodEntryPoints{&RasEapGetInfo, &RasEapFreeMemory}, TestSeed() ^ e.group);
    ASSERT_TRUE(c.Reach(kStateDone));
    ASSERT_TRUE(c.Succeed());
}

INSTANTIATE_TEST_SUITE_P(Inputs, FirstHitTest, ::testing::ValuesIn(kFirstHitCases),
                         [](const ::testing::TestParamInfo<FirstHitCase>& p) {
                             return std::string(p.param.name);
                         });

// Allocations from the cryptographic heap that f makes.
template <class F>
uint64_t HeapAllocations(F&& f)
{
    const uint64_t before = Heap_AllocationCount();
    f();
    return Heap_AllocationCount() - before;
}

// The search makes 40 rounds whichever round first gives a point. The rounds are counted by
// the heap: a round hashes (one H context), stretches (the KDF) and recovers a point, so the
// whole search allocates what one of each allocates, 40 times, besides its candidate and the
// final curve check. A search that stopped at its first point, or at 16, allocates less.
class SearchRoundsTest : public ::testing::TestWithParam<FirstHitCase> {};

TEST_P(SearchRoundsTest, FortyRoundsWhateverTheFirstHit)
{
    const FirstHitCase& e = GetParam();
    const EcCurve* curve = GroupCurve(e.group);
    ASSERT_NE(curve, nullptr);
    const PrimeField* field = curve->field;
    EcPoint* point = nullptr;
    ASSERT_EQ(Ec_NewPoint(curve, &point), 0);
    std::vector<uint64_t> x(static_cast<size_t>(field->wordCount), 0);
    x[0] = 5;
    std::vector<uint8_t> prf(static_cast<size_t>(Field_ByteLength(field)));
    uint8_t seed[32] = {1};
    const uint8_t label[] = "EAP-pwd Hunting And Pecking";
    const uint64_t round = HeapAllocations([&] {
        HmacContext* hash = nullptr;
        ASSERT_EQ(H_Init(&hash), 0);
        ASSERT_EQ(H_Update(hash, seed, sizeof(seed)), 0);
        ASSERT_EQ(H_Final(hash, seed), 0);
        H_Free(&hash);
        ASSERT_NE(Eap_Pwd_Kdf(seed, label, 27, prf.data(), static_cast<int16_t>(field->bitLength)), 0);
        uint64_t taken = 0;
        ASSERT_EQ(Ec_RecoverPointMasked(curve, point, x.data(), 0, ~uint64_t{0}, &taken), 0);
    });
    const uint64_t check = HeapAllocations([&] { static_cast<void>(Ec_IsOnCurve(curve, curve->gx, curve->gy)); });
    Ec_FreePoint(point);
    ASSERT_GT(round, 0u);

    Derived ours;
    const uint64_t search = HeapAllocations([&] {
        ours = MethodElement(e.group, kFirstHitPeer, kFirstHitServer, kFirstHitPassword, e.token);
    });
    ASSERT_EQ(ours.status, 0);
    // MethodElement's own point, the candidate, 40 rounds, the final check.
    EXPECT_EQ(search, 1 + 1 + 40 * round + check)
        << "first point at round " << e.firstHit << "; " << round << " allocations a round";
}

INSTANTIATE_TEST_SUITE_P(Inputs, SearchRoundsTest, ::testing::ValuesIn(kFirstHitCases),
                         [](const ::testing::TestParamInfo<FirstHitCase>& p) {
                             return std::string(p.param.name);
                         });

}  // namespace
}  // namespace session
