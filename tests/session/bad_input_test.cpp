// Hostile and malformed server input, in every group: each one must be refused with
// EAPACTION_NoAction and ERROR_PPP_INVALID_PACKET, nothing sent and nothing else written, the
// state left where it was (a correct request afterwards completes the authentication), and
// every block allocated on the way released by the end of the session.
#include <gtest/gtest.h>

#include <tuple>

#include "tests/session/conversation.h"

namespace session {
namespace {

struct Built {
    Bytes packet;
    size_t delivered;  // bytes the host hands over
};

Built Whole(Bytes packet)
{
    const size_t size = packet.size();
    return {std::move(packet), size};
}

// The packet cut to `length` bytes, its Length field saying so.
Built Cut(Bytes packet, size_t length)
{
    return {WithLength(std::move(packet), static_cast<uint16_t>(length), length), length};
}

Built IdWith(Authenticator& auth, void (*edit)(IdRequestOptions&))
{
    IdRequestOptions options;
    edit(options);
    return Whole(auth.IdRequestWith(options));
}

struct BadInput {
    const char* name;
    uint32_t state;
    Built (*build)(Authenticator& auth);
};

const BadInput kBadInputs[] = {
    // ID request: ciphersuites the method does not offer.
    {"RandomFunction0", kStateId,
     [](Authenticator& a) { return IdWith(a, [](IdRequestOptions& o) { o.randomFunction = 0; }); }},
    {"RandomFunction2", kStateId,
     [](Authenticator& a) { return IdWith(a, [](IdRequestOptions& o) { o.randomFunction = 2; }); }},
    {"Prf0", kStateId,
     [](Authenticator& a) { return IdWith(a, [](IdRequestOptions& o) { o.prf = 0; }); }},
    {"Prf2", kStateId,
     [](Authenticator& a) { return IdWith(a, [](IdRequestOptions& o) { o.prf = 2; }); }},
    {"Prf255", kStateId,
     [](Authenticator& a) { return IdWith(a, [](IdRequestOptions& o) { o.prf = 255; }); }},
    {"Group26", kStateId,
     [](Authenticator& a) {
         return IdWith(a, [](IdRequestOptions& o) { o.groupBytes = {{0x00, 26}}; });
     }},
    {"Group275", kStateId,  // bytes 01 13: not group 19
     [](Authenticator& a) {
         return IdWith(a, [](IdRequestOptions& o) { o.groupBytes = {{0x01, 0x13}}; });
     }},
    {"Group19ByteSwapped", kStateId,  // 0x1300
     [](Authenticator& a) {
         return IdWith(a, [](IdRequestOptions& o) { o.groupBytes = {{0x13, 0x00}}; });
     }},
    {"Group0", kStateId,
     [](Authenticator& a) {
         return IdWith(a, [](IdRequestOptions& o) { o.groupBytes = {{0x00, 0x00}}; });
     }},
    {"Group24", kStateId,
     [](Authenticator& a) {
         return IdWith(a, [](IdRequestOptions& o) { o.groupBytes = {{0x00, 24}}; });
     }},
    // ID request shorter than its fixed fields (Length below 15).
    {"IdLengthInsideHeader", kStateId,  // Length 2, the four header bytes delivered
     [](Authenticator& a) { return Built{WithLength(a.IdRequest(), 2, 4), 4}; }},
    {"IdLength4", kStateId, [](Authenticator& a) { return Cut(a.IdRequest(), 4); }},
    {"IdLength5", kStateId, [](Authenticator& a) { return Cut(a.IdRequest(), 5); }},
    {"IdLength6", kStateId, [](Authenticator& a) { return Cut(a.IdRequest(), 6); }},
    {"IdLength10", kStateId, [](Authenticator& a) { return Cut(a.IdRequest(), 10); }},
    {"IdLength14", kStateId, [](Authenticator& a) { return Cut(a.IdRequest(), 14); }},

    // Commit request: out-of-range scalars and elements that are no valid points.
    {"ScalarZero", kStateCommit,
     [](Authenticator& a) { return Whole(a.BadCommitRequest(BadCommit::ScalarZero)); }},
    {"ScalarOne", kStateCommit,
     [](Authenticator& a) { return Whole(a.BadCommitRequest(BadCommit::ScalarOne)); }},
    {"ScalarEqualOrder", kStateCommit,
     [](Authenticator& a) { return Whole(a.BadCommitRequest(BadCommit::ScalarEqualOrder)); }},
    {"ScalarOrderPlusOne", kStateCommit,
     [](Authenticator& a) { return Whole(a.BadCommitRequest(BadCommit::ScalarAboveOrder)); }},
    {"ScalarAllOnes", kStateCommit,
     [](Authenticator& a) { return Whole(a.BadCommitRequest(BadCommit::ScalarAllOnes)); }},
    {"ElementXEqualP", kStateCommit,
     [](Authenticator& a) { return Whole(a.BadCommitRequest(BadCommit::XEqualP)); }},
    {"ElementYEqualP", kStateCommit,
     [](Authenticator& a) { return Whole(a.BadCommitRequest(BadCommit::YEqualP)); }},
    {"ElementOffCurve", kStateCommit,
     [](Authenticator& a) { return Whole(a.BadCommitRequest(BadCommit::OffCurve)); }},
    {"ElementMakesKInfinite", kStateCommit,
     [](Authenticator& a) { return Whole(a.BadCommitRequest(BadCommit::KAtInfinity)); }},
    // Commit request shorter than 6 + 3n.
    {"CommitLengthZero", kStateCommit,
     [](Authenticator& a) { return Built{WithLength(a.CommitRequest(), 0, 4), 4}; }},
    {"CommitLength4", kStateCommit, [](Authenticator& a) { return Cut(a.CommitRequest(), 4); }},
    {"CommitLength6", kStateCommit, [](Authenticator& a) { return Cut(a.CommitRequest(), 6); }},
    {"CommitWithoutScalar", kStateCommit,
     [](Authenticator& a) { return Cut(a.CommitRequest(), 6 + 2 * a.N()); }},
    {"CommitOneByteShort", kStateCommit,
     [](Authenticator& a) { return Cut(a.CommitRequest(), 5 + 3 * a.N()); }},

    // Confirm request: a wrong value, and too short (Length below 38).
    {"ConfirmLastByteFlipped", kStateConfirm,
     [](Authenticator& a) { return Whole(a.ConfirmRequestLastByteFlipped()); }},
    {"ConfirmInPeerOrder", kStateConfirm,  // H(k | peer commit | server commit | suite)
     [](Authenticator& a) { return Whole(a.ConfirmRequestWith(a.Party().OtherConfirm())); }},
    {"ConfirmLength5", kStateConfirm, [](Authenticator& a) { return Cut(a.ConfirmRequest(), 5); }},
    {"ConfirmLength6", kStateConfirm, [](Authenticator& a) { return Cut(a.ConfirmRequest(), 6); }},
    {"ConfirmLength37", kStateConfirm,
     [](Authenticator& a) { return Cut(a.ConfirmRequest(), 37); }},
};

void PrintTo(const BadInput& b, std::ostream* os) { *os << b.name; }

class BadInputTest
    : public ::testing::TestWithParam<std::tuple<uint16_t, BadInput>> {
protected:
    void SetUp() override
    {
        entry = LibraryUnderTest();
        ASSERT_NE(entry.getInfo, nullptr);
        SetTraceSwitches(0, kEveryLevel);
    }

    MethodEntryPoints entry;
};

TEST_P(BadInputTest, IsRefusedAndTheStateStays)
{
    const auto& [group, bad] = GetParam();
    TraceLog log;
    {
        AuthenticatorConfig config;
        config.group = group;
        config.peerIdentity = "mallory-target";
        config.password = "refuse what is wrong";
        Conversation c(config, entry, SeedForThisTest());
        ASSERT_TRUE(c.Reach(bad.state));
        const Built built = bad.build(c.auth);
        const Step step = c.host.Deliver(built.packet, built.delivered);
        EXPECT_TRUE(Refused(step));
        // The same request again, now well-formed, goes through in the same state.
        EXPECT_TRUE(c.CompleteFrom(bad.state));
        EXPECT_EQ(c.host.End(), NO_ERROR);
    }
    EXPECT_TRUE(AllocationsReleased(log.Since()));
}

INSTANTIATE_TEST_SUITE_P(
    Inputs, BadInputTest,
    ::testing::Combine(::testing::ValuesIn(kGroups), ::testing::ValuesIn(kBadInputs)),
    [](const ::testing::TestParamInfo<std::tuple<uint16_t, BadInput>>& p) {
        return "Group" + std::to_string(std::get<0>(p.param)) + "_" +
               std::get<1>(p.param).name;
    });

using WrongPasswordTest = GroupLibraryTest;

// A server that knows another password: ID and Commit go through, its Confirm is refused (the
// peer never answers it with a Confirm of its own), and the server's EAP-Failure ends it.
TEST_P(WrongPasswordTest, ServerConfirmIsRefused)
{
    TraceLog log;
    {
        AuthenticatorConfig server;
        server.group = GetParam();
        server.peerIdentity = "dave";
        server.password = "the server's idea of it";
        Conversation c(server, entry, SeedForThisTest());
        c.config.password = "the peer's idea of it";  // what the library is given
        ASSERT_TRUE(c.Reach(kStateConfirm));
        EXPECT_TRUE(Refused(c.Deliver(c.auth.ConfirmRequest())));
        const Step failure = c.Deliver(c.auth.Failure());
        EXPECT_EQ(failure.result, NO_ERROR);
        EXPECT_EQ(failure.output.Action, EAPACTION_Done);
        EXPECT_EQ(failure.output.dwAuthResultCode, static_cast<DWORD>(ERROR_AUTHENTICATION_FAILURE));
        EXPECT_EQ(c.host.End(), NO_ERROR);
    }
    EXPECT_TRUE(AllocationsReleased(log.Since()));
}

INSTANTIATE_TEST_SUITE_P(Groups, WrongPasswordTest, ::testing::ValuesIn(kGroups),
                         GroupTestName);

}  // namespace
}  // namespace session
