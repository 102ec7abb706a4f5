// EAP-pwd fragmentation (RFC 5931) through the entry points: the test authenticator sends its
// requests in fragments of a size each test chooses and takes the peer's responses in
// fragments of the host's send buffer, both ways at once or one at a time, and checks every
// fragment and acknowledgement strictly. Malformed fragments are refused, each with its own
// trace line, and change nothing: the right packet afterwards completes the authentication.
#include <gtest/gtest.h>

#include <sstream>
#include <tuple>

#include "tests/session/conversation.h"

namespace session {
namespace {

class FragmentLibraryTest : public LibraryTest {
protected:
    void SetUp() override
    {
        LibraryTest::SetUp();
        SetTraceSwitches(0, kEveryLevel);
    }
};

struct Sizes {
    const char* name;
    size_t fragmentSize;  // the authenticator's requests (0: whole)
    size_t totalExtra;    // added to its Total-Length
    size_t sendSize;      // the host's send buffer
};

const Sizes kSizes[] = {
    {"ServerSmallest", 9, 0, 1500},        // one payload byte in the first fragment
    {"ServerAt100", 100, 0, 1500},          // FreeRADIUS's fragment_size = 100
    {"ServerCountsHeader", 45, 3, 1500},    // hostapd: the Total-Length counts 3 bytes more
    {"PeerSmallest", 0, 0, 9},              // one payload byte in the peer's first fragment
    {"PeerAt64", 0, 0, 64},
    {"BothWays", 40, 3, 40},
};

void PrintTo(const Sizes& s, std::ostream* os) { *os << s.name; }

class FragmentedSessionTest : public FragmentLibraryTest,
                              public ::testing::WithParamInterface<std::tuple<uint16_t, Sizes>> {};

// The whole authentication in fragments: the keys are those of the authenticator, and every
// block joined or sent in pieces is released.
TEST_P(FragmentedSessionTest, AuthenticatesWithTheAuthenticatorsKeys)
{
    const auto& [group, sizes] = GetParam();
    TraceLog log;
    {
        AuthenticatorConfig config;
        config.group = group;
        config.peerIdentity = "fragmented peer";
        config.password = "in pieces";
        // Longer than any fragment size here, so the ID request itself goes in fragments.
        config.serverIdentity = std::string(120, 's') + "@example.com";
        Conversation c(config, entry, SeedForThisTest());
        c.fragmentSize = sizes.fragmentSize;
        c.totalExtra = sizes.totalExtra;
        c.sendSize = sizes.sendSize;
        ASSERT_TRUE(c.Reach(kStateDone));
        ASSERT_TRUE(c.Succeed());
        EXPECT_EQ(c.host.End(), NO_ERROR);
    }
    const std::string trace = log.Since();
    EXPECT_NE(trace.find("RasEapMakeMessage :: " +
                         std::string(sizes.fragmentSize != 0 ? "Send the fragment acknowledgement"
                                                             : "Send fragment of")),
              std::string::npos)
        << "no fragment went either way";
    EXPECT_TRUE(AllocationsReleased(trace));
}

INSTANTIATE_TEST_SUITE_P(
    Sizes, FragmentedSessionTest,
    ::testing::Combine(::testing::ValuesIn(kGroups), ::testing::ValuesIn(kSizes)),
    [](const ::testing::TestParamInfo<std::tuple<uint16_t, Sizes>>& p) {
        return "Group" + std::to_string(std::get<0>(p.param)) + "_" + std::get<1>(p.param).name;
    });

// --- Malformed fragments ---------------------------------------------------------------------

bool HasL(const Bytes& p) { return p.size() > 5 && (p[5] & 0x80) != 0; }
bool HasM(const Bytes& p) { return p.size() > 5 && (p[5] & 0x40) != 0; }
bool IsAck(const Bytes& p) { return p.size() == 6; }
bool IsLastFragment(const Bytes& p) { return p.size() > 6 && !HasL(p) && !HasM(p); }

Bytes WithLengthField(Bytes p)
{
    p[2] = static_cast<uint8_t>(p.size() >> 8);
    p[3] = static_cast<uint8_t>(p.size());
    return p;
}

Bytes WithTotalLength(Bytes first, size_t total)
{
    first[6] = static_cast<uint8_t>(total >> 8);
    first[7] = static_cast<uint8_t>(total);
    return first;
}

using Make = std::optional<Bytes> (*)(size_t index, const Bytes& packet, const Authenticator& auth);

struct BadFragment {
    const char* name;
    uint32_t state;     // the exchange whose packets are interjected into
    size_t fragmentSize;
    size_t sendSize;
    Make make;          // the bad packet before this one, or nothing
    size_t badSendSize; // the send buffer for the bad packet (0: sendSize)
    const char* line;   // the trace line its refusal leaves
};

const BadFragment kBadFragments[] = {
    // Receiving.
    {"IdTotalLengthAboveState", kStateId, 20, 1500,
     [](size_t, const Bytes& p, const Authenticator&) -> std::optional<Bytes> {
         if (!HasL(p)) return std::nullopt;
         return WithTotalLength(p, 0xFFFF - 6 + 3 + 1);
     },
     0, "RasEapMakeMessage :: Total-Length 65533 above the 65532 bytes the state takes"},
    {"CommitTotalLengthAboveState", kStateCommit, 40, 1500,
     [](size_t, const Bytes& p, const Authenticator& a) -> std::optional<Bytes> {
         if (!HasL(p)) return std::nullopt;
         return WithTotalLength(p, 3 * a.N() + 3 + 1);
     },
     0, "bytes the state takes"},
    {"ConfirmTotalLengthAboveState", kStateConfirm, 20, 1500,
     [](size_t, const Bytes& p, const Authenticator&) -> std::optional<Bytes> {
         if (!HasL(p)) return std::nullopt;
         return WithTotalLength(p, 36);
     },
     0, "RasEapMakeMessage :: Total-Length 36 above the 35 bytes the state takes"},
    {"FirstWithoutTotalLength", kStateCommit, 40, 1500,
     [](size_t, const Bytes& p, const Authenticator&) -> std::optional<Bytes> {
         if (!HasL(p)) return std::nullopt;
         Bytes bad(p.begin(), p.begin() + 6);
         bad[5] &= 0x7F;
         bad.insert(bad.end(), p.begin() + 8, p.end());
         return WithLengthField(bad);
     },
     0, "RasEapMakeMessage :: first fragment without Total-Length"},
    {"TotalLengthFieldCut", kStateCommit, 40, 1500,
     [](size_t, const Bytes& p, const Authenticator&) -> std::optional<Bytes> {
         if (!HasL(p)) return std::nullopt;
         return WithLengthField(Bytes(p.begin(), p.begin() + 7));
     },
     0, "RasEapMakeMessage :: fragment of 7 bytes too short for its Total-Length"},
    {"TotalLengthOnALaterFragment", kStateCommit, 40, 1500,
     [](size_t i, const Bytes& p, const Authenticator&) -> std::optional<Bytes> {
         if (i != 1) return std::nullopt;
         Bytes bad(p.begin(), p.begin() + 6);
         bad[5] |= 0x80;
         bad.push_back(0);
         bad.push_back(40);
         bad.insert(bad.end(), p.begin() + 6, p.end());
         return WithLengthField(bad);
     },
     0, "RasEapMakeMessage :: Total-Length on a fragment after the first"},
    {"FragmentOfAnotherExchange", kStateCommit, 40, 1500,
     [](size_t i, const Bytes& p, const Authenticator&) -> std::optional<Bytes> {
         if (i != 1) return std::nullopt;
         Bytes bad = p;
         bad[5] = static_cast<uint8_t>((bad[5] & 0xC0) | 3);
         return bad;
     },
     0, "RasEapMakeMessage :: fragment of exchange 3 while joining exchange 2"},
    {"FragmentCutInsideHeaders", kStateCommit, 40, 1500,
     [](size_t i, const Bytes& p, const Authenticator&) -> std::optional<Bytes> {
         if (i != 1) return std::nullopt;
         return WithLengthField(Bytes(p.begin(), p.begin() + 5));
     },
     0, "RasEapMakeMessage :: fragment of 5 bytes shorter than the EAP-pwd header"},
    {"LastPassesTotalLength", kStateCommit, 40, 1500,
     [](size_t, const Bytes& p, const Authenticator&) -> std::optional<Bytes> {
         if (!IsLastFragment(p)) return std::nullopt;
         Bytes bad = p;
         bad.push_back(0x42);
         return WithLengthField(bad);
     },
     0, "passes the Total-Length of"},
    {"MoreAfterTheTotalLength", kStateConfirm, 20, 1500,
     [](size_t, const Bytes& p, const Authenticator&) -> std::optional<Bytes> {
         if (!IsLastFragment(p)) return std::nullopt;
         Bytes bad = p;
         bad[5] |= 0x40;
         return bad;
     },
     0, "RasEapMakeMessage :: fragment of 6 bytes fills the Total-Length of 32, yet more are to follow"},
    {"LastFragmentShort", kStateCommit, 40, 1500,  // the joined Commit is short: the exchange refuses it
     [](size_t, const Bytes& p, const Authenticator&) -> std::optional<Bytes> {
         if (!IsLastFragment(p)) return std::nullopt;
         return WithLengthField(Bytes(p.begin(), p.end() - 1));
     },
     0, "bytes stay joined, for the last fragment again"},
    {"NoRoomForTheAcknowledgement", kStateCommit, 40, 1500,
     [](size_t i, const Bytes& p, const Authenticator&) -> std::optional<Bytes> {
         if (i != 1) return std::nullopt;
         return p;
     },
     5, "RasEapMakeMessage :: send buffer of 5 bytes too small, 6 needed"},
    // Sending.
    {"AcknowledgementWithPayload", kStateCommit, 0, 40,
     [](size_t, const Bytes& p, const Authenticator&) -> std::optional<Bytes> {
         if (!IsAck(p)) return std::nullopt;
         Bytes bad = p;
         bad.push_back(0);
         return WithLengthField(bad);
     },
     0, "RasEapMakeMessage :: expected the acknowledgement of a fragment, an empty request, got Length 7"},
    {"AcknowledgementCut", kStateCommit, 0, 40,
     [](size_t, const Bytes& p, const Authenticator&) -> std::optional<Bytes> {
         if (!IsAck(p)) return std::nullopt;
         return WithLengthField(Bytes(p.begin(), p.begin() + 5));
     },
     0, "RasEapMakeMessage :: expected the acknowledgement of a fragment, an empty request, got Length 5"},
    {"NoRoomForTheNextFragment", kStateCommit, 0, 40,
     [](size_t, const Bytes& p, const Authenticator&) -> std::optional<Bytes> {
         if (!IsAck(p)) return std::nullopt;
         return p;
     },
     6, "RasEapMakeMessage :: send buffer of 6 bytes too small, 7 needed"},
    {"SuccessBeforeTheLastFragment", kStateConfirm, 0, 20,
     [](size_t, const Bytes& p, const Authenticator&) -> std::optional<Bytes> {
         if (!IsAck(p)) return std::nullopt;
         return Bytes{3, p[1], 0, 4};
     },
     0, "RasEapMakeMessage :: EAP-Success before the last fragment of the confirm response"},
    {"SendBufferBelowAFirstFragment", kStateCommit, 0, 1500,
     [](size_t, const Bytes& p, const Authenticator&) -> std::optional<Bytes> { return p; },
     8, "RasEapMakeMessage :: send buffer of 8 bytes too small"},
};

void PrintTo(const BadFragment& b, std::ostream* os) { *os << b.name; }

class MalformedFragmentTest
    : public FragmentLibraryTest,
      public ::testing::WithParamInterface<std::tuple<uint16_t, BadFragment>> {};

// The bad packet is refused with EAPACTION_NoAction and 722 and its own trace line, and
// changes nothing: the packet it came in place of then continues the exchange, and the
// authentication completes with the authenticator's keys, every block released.
TEST_P(MalformedFragmentTest, IsRefusedAndChangesNothing)
{
    const auto& [group, bad] = GetParam();
    TraceLog log;
    std::string trace;
    {
        AuthenticatorConfig config;
        config.group = group;
        config.peerIdentity = "careful peer";
        config.password = "every fragment checked";
        Conversation c(config, entry, SeedForThisTest());
        c.fragmentSize = bad.fragmentSize;
        c.sendSize = bad.sendSize;
        ASSERT_TRUE(c.Reach(bad.state));
        bool fired = false;
        c.interject = [&](size_t index, const Bytes& packet) -> std::optional<Conversation::Interjection> {
            if (fired) {
                return std::nullopt;
            }
            std::optional<Bytes> made = bad.make(index, packet, c.auth);
            if (!made) {
                return std::nullopt;
            }
            fired = true;
            return Conversation::Interjection{*made, bad.badSendSize != 0 ? bad.badSendSize : bad.sendSize};
        };
        ::testing::AssertionResult step = bad.state == kStateId       ? c.Id()
                                          : bad.state == kStateCommit ? c.Commit()
                                                                      : c.Confirm();
        ASSERT_TRUE(step);
        ASSERT_TRUE(fired) << "no packet of the exchange was the one to spoil";
        c.interject = nullptr;
        ASSERT_TRUE(c.CompleteFrom(bad.state + 2));
        EXPECT_EQ(c.host.End(), NO_ERROR);
        trace = log.Since();
    }
    EXPECT_NE(trace.find(bad.line), std::string::npos) << "no line '" << bad.line << "'";
    EXPECT_TRUE(AllocationsReleased(trace));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MalformedFragmentTest,
    ::testing::Combine(::testing::ValuesIn(kGroups), ::testing::ValuesIn(kBadFragments)),
    [](const ::testing::TestParamInfo<std::tuple<uint16_t, BadFragment>>& p) {
        return "Group" + std::to_string(std::get<0>(p.param)) + "_" + std::get<1>(p.param).name;
    });

// The acknowledgement of a fragment of the peer's is any empty request: FreeRADIUS 3.2.1 sends
// its acknowledgements of a Commit with the header bytes 0x03 and 0x92 as well as 0x02.
TEST_F(FragmentLibraryTest, AnAcknowledgementsHeaderByteIsNotExamined)
{
    AuthenticatorConfig config;
    config.group = 21;
    config.peerIdentity = "lenient";
    config.password = "empty is enough";
    Conversation c(config, entry, SeedForThisTest());
    ASSERT_TRUE(c.Reach(kStateCommit));
    Step step = c.host.Deliver(c.auth.CommitRequest(), {}, 40);
    ASSERT_TRUE(Sent(step));
    std::optional<Bytes> whole;
    const uint8_t headers[] = {0x92, 0x03, 0xC2, 0x00, 0x3F};
    for (size_t i = 0; !whole; ++i) {
        ASSERT_TRUE(c.auth.TakeResponsePiece(step.sent, 40, &whole)) << c.auth.LastError();
        if (whole) {
            break;
        }
        Bytes ack = c.auth.FragmentAck(2);
        ack[5] = headers[i % std::size(headers)];
        step = c.host.Deliver(ack, {}, 40);
        ASSERT_TRUE(Sent(step)) << "acknowledgement with header byte " << int{ack[5]};
    }
    ASSERT_TRUE(c.auth.TakeCommitResponse(*whole)) << c.auth.LastError();
    ASSERT_TRUE(c.CompleteFrom(kStateConfirm));
}

// A session that ends halfway through a message, either way (the server gives up with an
// EAP-Failure), releases what it joined or had still to send.
TEST_F(FragmentLibraryTest, ASessionEndingMidMessageReleasesIt)
{
    for (const bool joining : {true, false}) {
        SCOPED_TRACE(joining ? "joining the server's Commit" : "sending the peer's Commit");
        TraceLog log;
        {
            AuthenticatorConfig config;
            config.group = 21;
            config.peerIdentity = "interrupted";
            config.password = "left halfway";
            Conversation c(config, entry, SeedForThisTest());
            ASSERT_TRUE(c.Reach(kStateCommit));
            const Bytes commit = c.auth.CommitRequest();
            const Step step = joining ? c.host.Deliver(c.auth.Fragment(commit, 100).front())
                                      : c.host.Deliver(commit, {}, 100);
            ASSERT_TRUE(Sent(step));
            ASSERT_EQ(step.sent[5] & 0x40, joining ? 0 : 0x40) << "not halfway through a message";
            EXPECT_EQ(c.Deliver(c.auth.Failure()).output.dwAuthResultCode,
                      static_cast<DWORD>(ERROR_AUTHENTICATION_FAILURE));
            EXPECT_EQ(c.host.End(), NO_ERROR);
        }
        EXPECT_TRUE(AllocationsReleased(log.Since()));
    }
}

// --- What the trace shows --------------------------------------------------------------------

// The lines the fragment steps write, in order, without the log's prefix.
std::vector<std::string> FragmentLines(const std::string& log)
{
    std::vector<std::string> lines;
    std::istringstream in(log);
    std::string line;
    while (std::getline(in, line)) {
        const size_t at = line.find("RasEapMakeMessage :: ");
        if (at == std::string::npos) {
            continue;
        }
        const std::string text = line.substr(at);
        for (const char* word : {"fragment", "joined", "PWDSTATE_CommitRequest", "commit response"}) {
            if (text.find(word) != std::string::npos) {
                lines.push_back(text);
                break;
            }
        }
    }
    return lines;
}

// A P-384 Commit as FreeRADIUS sends it with fragment_size = 100 (two fragments of 97 and 47
// bytes), answered in fragments of a 64-byte send buffer: one line per fragment each way.
TEST_F(FragmentLibraryTest, OneFragmentedCommitTracesEachFragment)
{
    AuthenticatorConfig config;
    config.group = 20;
    config.peerIdentity = "traced";
    config.password = "line by line";
    Conversation c(config, entry, SeedForThisTest());
    ASSERT_TRUE(c.Reach(kStateCommit));
    c.fragmentSize = 105;
    c.sendSize = 64;
    TraceLog log;
    ASSERT_TRUE(c.Commit());
    const std::vector<std::string> expected = {
        "RasEapMakeMessage :: fragment of 97 bytes of exchange 2, 97 of 144 bytes joined",
        "RasEapMakeMessage :: Send the fragment acknowledgement",
        "RasEapMakeMessage :: fragment of 47 bytes of exchange 2, 144 of 144 bytes joined",
        "RasEapMakeMessage :: joined message of 144 bytes:",
        "RasEapMakeMessage :: PWDSTATE_CommitRequest",
        "RasEapMakeMessage :: response of 144 bytes goes in fragments of at most 64 bytes",
        "RasEapMakeMessage :: Send fragment of 56 bytes, 56 of 144 bytes sent",
        "RasEapMakeMessage :: Send the commit response",
        "RasEapMakeMessage :: Got the fragment acknowledgement",
        "RasEapMakeMessage :: Send fragment of 58 bytes, 114 of 144 bytes sent",
        "RasEapMakeMessage :: Got the fragment acknowledgement",
        "RasEapMakeMessage :: Send fragment of 30 bytes, 144 of 144 bytes sent",
    };
    EXPECT_EQ(FragmentLines(log.Since()), expected);
    ASSERT_TRUE(c.CompleteFrom(kStateConfirm));
}

}  // namespace
}  // namespace session
