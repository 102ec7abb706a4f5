// Whole authentications through the library's exported entry points against the OpenSSL
// authenticator: both sides must derive the same password element, shared secret, confirm
// values and MSK, and the host must get the MSK as the two MPPE key attributes.
#include <gtest/gtest.h>

#include "tests/session/conversation.h"

namespace session {
namespace {

using AuthenticationTest = LibraryTest;
using GroupAuthenticationTest = GroupLibraryTest;

// One full authentication: ID, Commit, Confirm, EAP-Success; the authenticator checks every
// Response, and the attributes must carry its MSK.
TEST_P(GroupAuthenticationTest, BothSidesDeriveTheSameMsk)
{
    AuthenticatorConfig config;
    config.group = GetParam();
    config.peerIdentity = "alice@example.org";
    config.password = "correct horse battery staple";
    Conversation c(config, entry, SeedForThisTest());
    ASSERT_TRUE(c.Reach(kStateDone));
    Step success;
    ASSERT_TRUE(c.Succeed(&success));
    EXPECT_EQ(c.host.End(), NO_ERROR);
}

// After EAP-Success the host is asked to save the credentials record, 792 bytes beginning with
// the identity.
TEST_P(GroupAuthenticationTest, SuccessHandsOverTheCredentialsRecord)
{
    AuthenticatorConfig config;
    config.group = GetParam();
    config.peerIdentity = "saved@example.org";
    config.password = "keep me";
    Conversation c(config, entry, SeedForThisTest());
    ASSERT_TRUE(c.Reach(kStateDone));
    Step success;
    ASSERT_TRUE(c.Succeed(&success));
    EXPECT_EQ(success.output.fSaveUserData, TRUE);
    ASSERT_EQ(success.userData.size(), 792u);
    EXPECT_EQ(success.output.dwSizeOfUserData, 792u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(success.userData.data())),
              config.peerIdentity);
}

// The element and scalar are drawn anew for every conversation: the same group, token,
// identities and password give different commits and keys.
TEST_P(GroupAuthenticationTest, TwoConversationsDrawDifferentValues)
{
    AuthenticatorConfig config;
    config.group = GetParam();
    config.peerIdentity = "bob";
    config.password = "same inputs";
    config.token = std::array<uint8_t, 4>{0x12, 0x34, 0x56, 0x78};
    Conversation first(config, entry, SeedForThisTest());
    Conversation second(config, entry, SeedForThisTest());  // same authenticator choices too
    ASSERT_TRUE(first.Reach(kStateDone));
    ASSERT_TRUE(first.Succeed());
    ASSERT_TRUE(second.Reach(kStateDone));
    ASSERT_TRUE(second.Succeed());
    EXPECT_EQ(first.auth.Party().Pwe(), second.auth.Party().Pwe());
    EXPECT_NE(first.auth.PeerScalar(), second.auth.PeerScalar());
    EXPECT_NE(first.auth.PeerElement(), second.auth.PeerElement());
    EXPECT_NE(first.auth.Keys().msk, second.auth.Keys().msk);
}

// An EAP Response from the server is taken like a Request.
TEST_P(GroupAuthenticationTest, ResponsesFromTheServerAreTakenAsRequests)
{
    AuthenticatorConfig config;
    config.group = GetParam();
    config.peerIdentity = "carol";
    config.password = "responses";
    Conversation c(config, entry, SeedForThisTest());
    ASSERT_TRUE(c.Open());
    ASSERT_TRUE(c.Id(kCodeResponse));
    ASSERT_TRUE(c.Commit(kCodeResponse));
    ASSERT_TRUE(c.Confirm(kCodeResponse));
    ASSERT_TRUE(c.Succeed());
}

// Bytes the host delivers beyond a request's Length are no part of it: the server identity is
// Length - 15 bytes, so hashing more would change the password element.
TEST_P(GroupAuthenticationTest, NothingBeyondLengthIsRead)
{
    AuthenticatorConfig config;
    config.group = GetParam();
    config.peerIdentity = "erin";
    config.password = "length is the limit";
    Conversation c(config, entry, SeedForThisTest());
    c.trailingJunk = 24;
    ASSERT_TRUE(c.Reach(kStateDone));
    ASSERT_TRUE(c.Succeed());
}

// The session state alone says what a request carries: its Type byte, the exchange number of
// the EAP-pwd header and the ID request's Prep are not examined (the L and M flags make a
// fragment, fragment_test.cpp).
TEST_P(GroupAuthenticationTest, HeaderBytesAndPrepAreNotExamined)
{
    AuthenticatorConfig config;
    config.group = GetParam();
    config.peerIdentity = "frank";
    config.password = "what the state expects";
    config.idRequest.prep = 1;
    Conversation c(config, entry, SeedForThisTest());
    c.editRequest = [](Bytes& request) {
        request[4] = 0;                                           // Type
        request[5] = static_cast<uint8_t>(request[5] % 3 + 1);  // another exchange
    };
    ASSERT_TRUE(c.Reach(kStateDone));
    ASSERT_TRUE(c.Succeed());
}

// The ID response needs 15 bytes, the identity and its terminator (sent along, not counted in
// Length): a send buffer of exactly that size takes it whole; one byte less, and it goes in
// fragments; below the 9 bytes of a first fragment it is refused, and the request then goes
// through with the room it needs. The send buffer is a heap block of exactly its size, so a
// write past it is caught.
TEST_F(AuthenticationTest, IdResponseFitsASendBufferOfExactlyItsSize)
{
    for (const size_t identityLength : {size_t{0}, size_t{1}, size_t{40}, size_t{273}}) {
        SCOPED_TRACE("identity of " + std::to_string(identityLength) + " bytes");
        AuthenticatorConfig config;
        config.peerIdentity = std::string(identityLength, 'n');
        config.password = "room enough";
        const size_t needed = 15 + identityLength + 1;
        {
            Conversation c(config, entry, SeedForThisTest());
            ASSERT_TRUE(c.Open());
            EXPECT_TRUE(Refused(c.host.Deliver(c.auth.IdRequest(), {}, 8)));
            const Step id = c.host.Deliver(c.auth.IdRequest(), {}, needed);
            ASSERT_TRUE(Sent(id));
            EXPECT_EQ(id.sent[5], 0x01) << "not one unfragmented ID response";
            ASSERT_TRUE(c.auth.TakeIdResponse(id.sent)) << c.auth.LastError();
            ASSERT_TRUE(c.CompleteFrom(kStateCommit));
        }
        Conversation c(config, entry, SeedForThisTest());
        c.sendSize = needed - 1;
        ASSERT_TRUE(c.Open());
        ASSERT_TRUE(c.Id());
        ASSERT_TRUE(c.CompleteFrom(kStateCommit));
    }
}

INSTANTIATE_TEST_SUITE_P(Groups, GroupAuthenticationTest, ::testing::ValuesIn(kGroups),
                         GroupTestName);

// The password element must come out the same on both sides for every kind of input: the
// authentication only completes when it does (K and both confirms depend on it).
struct ElementCase {
    const char* name;
    uint16_t group;
    const char* peerIdentity;
    const char* serverIdentity;
    const char* password;
    std::array<uint8_t, 4> token;
};

const ElementCase kElementCases[] = {
    {"Typical", 19, "alice", "radius.example.org", "hunter2 hunter2", {0x01, 0x02, 0x03, 0x04}},
    {"EmptyServerIdentity", 19, "bob", "", "no server name", {0x00, 0x00, 0x00, 0x00}},
    {"EmptyServerIdentityP521", 21, "bob", "", "no server name", {0xFF, 0xFF, 0xFF, 0xFF}},
    {"P521", 21, "user@realm", "server", "P-521 with its shifted candidate", {0x80, 0, 0, 1}},
    {"P384", 20, "DOMAIN\\user", "srv", "domain user", {0xDE, 0xAD, 0xBE, 0xEF}},
    {"P192", 25, "x", "y", "z", {0x7F, 0x7F, 0x7F, 0x7F}},
    {"EmptyPeerIdentity", 19, "", "server", "anonymous", {0x10, 0x20, 0x30, 0x40}},
    {"EmptyPassword", 25, "nopass", "server", "", {0x55, 0xAA, 0x55, 0xAA}},
    {"Utf8Password", 20, "utf8", "server", "p\xC3\xA4ssw\xC3\xB6rd \xE2\x82\xAC", {9, 8, 7, 6}},
    {"LongInputs", 21,
     "a-rather-long-identity-of-the-peer-that-goes-on-and-on-for-well-over-one-hundred-"
     "characters-so-that-it-spans-several-hash-blocks-of-sha-256@example.org",
     "an-equally-long-server-identity-that-spans-more-than-one-sha-256-block-when-hashed-"
     "together-with-the-token.example.org",
     "a password of some length, long enough to span more than one block of the hash function "
     "when it is hashed together with both identities and the token and the counter byte",
     {0x01, 0x00, 0x00, 0x00}},
};

void PrintTo(const ElementCase& e, std::ostream* os) { *os << e.name; }

class ElementAgreementTest : public LibraryTest,
                             public ::testing::WithParamInterface<ElementCase> {};

TEST_P(ElementAgreementTest, AuthenticationCompletes)
{
    const ElementCase& e = GetParam();
    AuthenticatorConfig config;
    config.group = e.group;
    config.peerIdentity = e.peerIdentity;
    config.serverIdentity = e.serverIdentity;
    config.password = e.password;
    config.token = e.token;
    Conversation c(config, entry, SeedForThisTest());
    ASSERT_TRUE(c.Reach(kStateDone));
    ASSERT_TRUE(c.Succeed());
}

INSTANTIATE_TEST_SUITE_P(Inputs, ElementAgreementTest, ::testing::ValuesIn(kElementCases),
                         [](const ::testing::TestParamInfo<ElementCase>& p) {
                             return std::string(p.param.name);
                         });

// Random tokens, identities and passwords in every group: the winning counter and the parity of
// y vary from run to run, so over many runs every branch of the search is taken.
TEST_F(AuthenticationTest, RandomInputsInEveryGroup)
{
    TestRng rng(SeedForThisTest());
    for (int round = 0; round < 6; ++round) {
        for (uint16_t group : kGroups) {
            AuthenticatorConfig config;
            config.group = group;
            config.peerIdentity = "peer-" + std::to_string(rng.Next() % 100000);
            config.serverIdentity = (rng.Next() & 1) != 0 ? "" : "server-" + std::to_string(round);
            config.password = "pw-" + std::to_string(rng.Next());
            Conversation c(config, entry, rng.Next());
            SCOPED_TRACE("group " + std::to_string(group) + ", identity " + config.peerIdentity +
                         ", password " + config.password + ", token " +
                         Hex(c.auth.Token(), true));
            ASSERT_TRUE(c.Reach(kStateDone));
            ASSERT_TRUE(c.Succeed());
        }
    }
}

}  // namespace
}  // namespace session
