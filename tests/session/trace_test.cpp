// Tracing seen from outside the library: the two registry switches govern the debugger copy
// (standard error natively) line by line, the trace service's log gets the lines its mask lets
// through with their levels, and neither sink ever receives the password or key material, even
// with every level enabled.
#include <gtest/gtest.h>

#include <regex>
#include <sstream>

#include "tests/session/conversation.h"

namespace session {
namespace {

constexpr uint32_t kError = 0x10000;
constexpr uint32_t kInfo = 0x40000;
constexpr uint32_t kVerbose = 0x80000;

using TraceTest = LibraryTest;

bool Has(const std::string& text, const std::string& what)
{
    return text.find(what) != std::string::npos;
}

// The levels (upper half of the flags word) of the log lines that contain `what`.
std::vector<uint32_t> LevelsOf(const std::string& log, const std::string& what)
{
    static const std::regex prefix(R"(^\[([0-9A-F]{8})\] )");
    std::vector<uint32_t> levels;
    std::istringstream lines(log);
    std::string line;
    while (std::getline(lines, line)) {
        std::smatch m;
        if (line.find(what) != std::string::npos && std::regex_search(line, m, prefix)) {
            levels.push_back(static_cast<uint32_t>(std::stoul(m[1], nullptr, 16)) & 0xFFFF0000u);
        }
    }
    return levels;
}

// Loading the library (its process attach) neither traces nor reads the trace switches, with
// every line asked for on the debugger output: the registration waits for the first entry
// point, whose announcement then comes first, under its own name.
TEST(LibraryLoading, TracesNothingUntilTheFirstEntryPoint)
{
    if (MethodLibraryLoaded())
        GTEST_SKIP() << "this process loaded the library before the test";
    PrepareProcessEnvironment();
    SetTraceSwitches(1, 0xFFFFFFFF);
    TraceLog log;
    std::string error;
    std::optional<MethodEntryPoints> entry;
    {
        StderrCapture capture;
        entry = LoadMethodLibrary(LibraryUnderTestPath(), &error);
        EXPECT_EQ(capture.Stop(), "");
    }
    ASSERT_TRUE(entry) << error;
    EXPECT_EQ(log.Since(), "");

    PPP_EAP_INFO info{};
    StderrCapture capture;
    EXPECT_EQ(entry->getInfo(52, &info), 0u);
    EXPECT_EQ(capture.Stop(), "RasEapGetInfo :: enabled log(EAP-PWD) with version: 1.00.0.0031 [RELEASE]\n"
                              "RasEapGetInfo :: typeid = 52\n"
                              "RasEapGetInfo :: return NO_ERROR\n");
    SetTraceSwitches(0, kEveryLevel);
}

// Changing the switches between two calls of one session changes what the next call copies to
// the debugger output; the trace service's log follows the same mask, each line with its level.
TEST_F(TraceTest, SwitchesTakeEffectAtTheNextLine)
{
    AuthenticatorConfig config;
    config.group = 19;
    config.peerIdentity = "tracer";
    config.password = "switch me";
    Conversation c(config, entry, SeedForThisTest());
    TraceLog log;

    SetTraceSwitches(0, 0xFFFFFFFF);
    std::string off;
    {
        StderrCapture capture;
        const bool opened = c.Open();
        off = capture.Stop();
        ASSERT_TRUE(opened);
    }
    EXPECT_FALSE(Has(off, "RasEapBegin :: Enter")) << off;

    SetTraceSwitches(1, kInfo);
    std::string info;
    {
        StderrCapture capture;
        const bool done = c.Id();
        info = capture.Stop();
        ASSERT_TRUE(done);
    }
    EXPECT_TRUE(Has(info, "RasEapMakeMessage :: Enter")) << info;
    EXPECT_TRUE(Has(info, "RasEapMakeMessage :: PWDSTATE_IdRequest")) << info;
    EXPECT_FALSE(Has(info, "RasEapMakeMessage :: pSendPacket")) << info;  // verbose
    EXPECT_FALSE(Has(info, "+++")) << info;

    SetTraceSwitches(1, kVerbose);
    std::string verbose;
    {
        StderrCapture capture;
        const bool done = c.Commit();
        verbose = capture.Stop();
        ASSERT_TRUE(done);
    }
    EXPECT_TRUE(Has(verbose, "RasEapMakeMessage :: Got back element and scalar:")) << verbose;
    EXPECT_TRUE(Has(verbose, "+++Eap_Pwd_Commit_Exchange :: Allocated")) << verbose;
    EXPECT_FALSE(Has(verbose, "RasEapMakeMessage :: Enter")) << verbose;  // info

    SetTraceSwitches(1, kError);
    std::string errors;
    {
        StderrCapture capture;
        const Step refused = c.Deliver(c.auth.ConfirmRequestLastByteFlipped());
        errors = capture.Stop();
        EXPECT_TRUE(Refused(refused));
    }
    EXPECT_TRUE(Has(errors, "failed to compare confirm messages")) << errors;
    EXPECT_TRUE(Has(errors, "RasEapMakeMessage :: failed in Eap_Pwd_Confirm_Exchange")) << errors;
    EXPECT_FALSE(Has(errors, "RasEapMakeMessage :: Enter")) << errors;

    // Console logging switched off again: nothing more, whatever the mask.
    SetTraceSwitches(0, 0xFFFFFFFF);
    std::string silent;
    {
        StderrCapture capture;
        const bool done = c.Confirm();
        silent = capture.Stop();
        ASSERT_TRUE(done);
    }
    EXPECT_FALSE(Has(silent, "RasEapMakeMessage")) << silent;

    // The service's log has each phase's lines that the mask of the phase let through.
    const std::string all = log.Since();
    EXPECT_EQ(LevelsOf(all, "RasEapBegin :: Enter"), std::vector<uint32_t>{kInfo});
    EXPECT_FALSE(LevelsOf(all, "+++Eap_Pwd_Commit_Exchange :: Allocated").empty());
    for (uint32_t level : LevelsOf(all, "+++Eap_Pwd_Commit_Exchange :: Allocated")) {
        EXPECT_EQ(level, kVerbose);
    }
    EXPECT_EQ(LevelsOf(all, "failed to compare confirm messages"), std::vector<uint32_t>{kError});
    EXPECT_EQ(LevelsOf(all, "RasEapMakeMessage :: send the confirm response"),
              std::vector<uint32_t>{kInfo});
    EXPECT_TRUE(c.Succeed());
}

// The same across the library's boundary, where the library's copy of the registry code sees
// the test's writes only through the registry's files: the switches change before every call,
// so the last line of one call and the first of the next straddle each change.
TEST_F(TraceTest, EveryChangeBetweenTwoCallsIsSeenByTheFirstLineOfTheSecond)
{
    TraceLog log;
    std::string console;
    int copied = 0;
    {
        StderrCapture capture;
        for (int i = 0; i < 60; ++i) {
            const bool on = i % 3 == 1;
            copied += on ? 1 : 0;
            SetTraceSwitches(on ? 1 : 0, i % 2 == 0 ? kEveryLevel : kError | kInfo);
            PPP_EAP_INFO info{};
            info.dwSizeInBytes = sizeof(info);
            EXPECT_EQ(entry.getInfo(0x34, &info), NO_ERROR);
        }
        console = capture.Stop();
    }
    size_t lines = 0;
    for (size_t at = console.find("RasEapGetInfo :: typeid = 52"); at != std::string::npos;
         at = console.find("RasEapGetInfo :: typeid = 52", at + 1))
        ++lines;
    EXPECT_EQ(lines, static_cast<size_t>(copied)) << console;
    EXPECT_EQ(LevelsOf(log.Since(), "RasEapGetInfo :: typeid = 52").size(), 60u);
}

using SecretsTest = GroupLibraryTest;

// Every level in both sinks during a whole authentication (with a refused Confirm on the way,
// so that the failure paths trace too): the password, the shared secret, the MSK, each MPPE
// half and the EMSK appear in neither. The element the peer sent is traced as a hex dump, and
// the same search must find it, so the search does look where the secrets would be.
TEST_P(SecretsTest, NoPasswordOrKeyInEitherSink)
{
    SetTraceSwitches(1, 0xFFFFFFFF);
    AuthenticatorConfig config;
    config.group = GetParam();
    config.peerIdentity = "secretive";
    config.password = "Tr0ub4dor&3-never-in-a-trace";
    Conversation c(config, entry, SeedForThisTest());
    TraceLog log;
    Step success;
    std::string console;
    {
        StderrCapture capture;
        const bool reached = c.Reach(kStateConfirm);
        const Step refused = c.Deliver(c.auth.ConfirmRequestLastByteFlipped());
        const bool done = reached && Refused(refused) && c.Confirm() && c.Succeed(&success);
        c.host.End();
        console = capture.Stop();
        ASSERT_TRUE(done);
    }
    const std::string service = log.Since();
    ASSERT_TRUE(Has(console, "RasEapMakeMessage :: Enter"));
    ASSERT_TRUE(Has(service, "RasEapMakeMessage :: Enter"));
    const Bytes element = c.auth.PeerElement();
    EXPECT_FALSE(FindSecret(console, element).empty()) << "the peer's element is not in the dump";
    EXPECT_FALSE(FindSecret(service, element).empty()) << "the peer's element is not in the dump";

    const Bytes& msk = c.auth.Keys().msk;
    const std::vector<std::pair<std::string, Bytes>> secrets = {
        {"password", Bytes(config.password.begin(), config.password.end())},
        {"MSK", msk},
        {"MS-MPPE-Send-Key", Bytes(msk.begin(), msk.begin() + 32)},
        {"MS-MPPE-Recv-Key", Bytes(msk.begin() + 32, msk.end())},
        {"EMSK", c.auth.Keys().emsk},
        {"shared secret k", c.auth.Party().SharedSecret()},
    };
    for (const auto& [what, bytes] : secrets) {
        EXPECT_EQ(FindSecret(console, bytes), "") << what << " in the debugger output";
        EXPECT_EQ(FindSecret(service, bytes), "") << what << " in the trace service's log";
    }
    EXPECT_TRUE(AllocationsReleased(service));
    EXPECT_TRUE(AllocationsReleased(console));
}

INSTANTIATE_TEST_SUITE_P(Groups, SecretsTest, ::testing::ValuesIn(kGroups),
                         GroupTestName);

// A normal session of every group releases every block it allocated, by the trace lines.
using ReleaseTest = GroupLibraryTest;

TEST_P(ReleaseTest, EveryAllocationLineHasItsRelease)
{
    AuthenticatorConfig config;
    config.group = GetParam();
    config.peerIdentity = "tidy";
    config.password = "leave nothing behind";
    TraceLog log;
    {
        Conversation c(config, entry, SeedForThisTest());
        ASSERT_TRUE(c.Reach(kStateDone));
        ASSERT_TRUE(c.Succeed());
        EXPECT_EQ(c.host.End(), NO_ERROR);
    }
    EXPECT_TRUE(AllocationsReleased(log.Since()));
}

INSTANTIATE_TEST_SUITE_P(Groups, ReleaseTest, ::testing::ValuesIn(kGroups),
                         GroupTestName);

}  // namespace
}  // namespace session
