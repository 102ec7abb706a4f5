// Local allocation failures in the shared library as shipped. Its allocator can only be made
// to fail from outside through EAPPWD_FAIL_LOCALALLOC_AT, read once when the library first
// allocates, so each failure position runs in a process of its own: this program again, with
// only the helper case below and the variable set. The helper runs a whole authentication,
// sending a refused request once more, and checks the trace's allocation and release lines.
#include <gtest/gtest.h>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <regex>
#include <string>
#include <vector>

#include "tests/session/conversation.h"

extern char** environ;

namespace session {
namespace {

constexpr char kGroupVariable[] = "EAPPWD_SESSION_GROUP";

AuthenticatorConfig FixedConfig(uint16_t group)
{
    AuthenticatorConfig config;
    config.group = group;
    config.peerIdentity = "shipped";
    config.password = "fail where it hurts";
    config.token = std::array<uint8_t, 4>{0x0B, 0xAD, 0xF0, 0x0D};
    return config;
}

// Delivers a request; a refused one is built and delivered once more.
template <typename Build>
::testing::AssertionResult Exchange(Conversation& c, Build build,
                                    bool (Authenticator::*take)(std::span<const uint8_t>))
{
    Step step = c.Deliver(build());
    if (step.result == ERROR_PPP_INVALID_PACKET) {
        if (::testing::AssertionResult refused = Refused(step); !refused) {
            return refused;
        }
        step = c.Deliver(build());
    }
    if (::testing::AssertionResult sent = Sent(step); !sent) {
        return sent;
    }
    if (!(c.auth.*take)(step.sent)) {
        return ::testing::AssertionFailure() << c.auth.LastError();
    }
    return ::testing::AssertionSuccess();
}

// The child: one authentication under whatever failure the environment arms.
TEST(SharedLibraryAllocationFailure, DISABLED_OneSession)
{
    const char* group = std::getenv(kGroupVariable);
    ASSERT_NE(group, nullptr);
    const MethodEntryPoints entry = LibraryUnderTest();
    ASSERT_NE(entry.getInfo, nullptr);
    TraceLog log;
    bool begun = false;
    {
        Conversation c(FixedConfig(static_cast<uint16_t>(std::atoi(group))), entry, 0x5EED);
        ASSERT_EQ(c.host.Start(), NO_ERROR);
        const DWORD status = c.host.Begin(Utf16(c.config.peerIdentity), Utf16(c.config.password));
        begun = status == NO_ERROR;
        if (!begun) {
            EXPECT_EQ(status, static_cast<DWORD>(ERROR_NOT_ENOUGH_MEMORY));
        } else {
            EXPECT_TRUE(Exchange(c, [&] { return c.auth.IdRequest(); },
                                 &Authenticator::TakeIdResponse));
            EXPECT_TRUE(Exchange(c, [&] { return c.auth.CommitRequest(); },
                                 &Authenticator::TakeCommitResponse));
            EXPECT_TRUE(Exchange(c, [&] { return c.auth.ConfirmRequest(); },
                                 &Authenticator::TakeConfirmResponse));
            const Step success = c.Deliver(c.auth.Success());
            EXPECT_EQ(success.output.Action, EAPACTION_Done);
            EXPECT_EQ(success.output.dwAuthResultCode, static_cast<DWORD>(NO_ERROR));
            EXPECT_TRUE(success.result == NO_ERROR || success.result == ERROR_NOT_ENOUGH_MEMORY)
                << success.result;
            if (!success.attributes.empty()) {
                EXPECT_TRUE(MppeAttributesCarry(success.attributes, c.auth.Keys().msk));
            }
            EXPECT_EQ(c.host.End(), NO_ERROR);
        }
    }
    EXPECT_TRUE(AllocationsReleased(log.Since(), begun));
}

// Runs the helper in a new process of this program with extra variables; its exit status.
int RunChild(const std::vector<std::string>& extra, std::string* output)
{
    std::vector<std::string> variables = extra;
    for (char** e = environ; *e != nullptr; ++e) {
        variables.emplace_back(*e);
    }
    std::vector<char*> envp;
    for (std::string& v : variables) {
        envp.push_back(v.data());
    }
    envp.push_back(nullptr);
    std::string self = "/proc/self/exe";
    std::string filter = "--gtest_filter=SharedLibraryAllocationFailure.DISABLED_OneSession";
    std::string disabled = "--gtest_also_run_disabled_tests";
    char* argv[] = {self.data(), filter.data(), disabled.data(), nullptr};

    int pipeFds[2];
    if (pipe(pipeFds) != 0) {
        return -1;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDERR_FILENO);
    posix_spawn_file_actions_addclose(&actions, pipeFds[0]);
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, self.c_str(), &actions, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    close(pipeFds[1]);
    char buffer[4096];
    for (ssize_t got; (got = read(pipeFds[0], buffer, sizeof buffer)) > 0;) {
        output->append(buffer, static_cast<size_t>(got));
    }
    close(pipeFds[0]);
    if (spawned != 0) {
        return -1;
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

class SharedLibraryAllocationFailureTest : public ::testing::TestWithParam<uint16_t> {};

TEST_P(SharedLibraryAllocationFailureTest, EveryLocalAllocation)
{
    const std::string group = std::string(kGroupVariable) + "=" + std::to_string(GetParam());
    // A clean session first; its allocation lines bound the sweep (the few blocks the seam
    // allocates untraced, such as the protected password, fit in the margin).
    std::string clean;
    ASSERT_EQ(RunChild({group}, &clean), 0) << clean;
    ASSERT_NE(clean.find("[  PASSED  ] 1 test"), std::string::npos) << clean;
    PrepareProcessEnvironment();
    // The children have trace folders of their own: count in a session of this process.
    const MethodEntryPoints entry = LibraryUnderTest();
    ASSERT_NE(entry.getInfo, nullptr);
    TraceLog log;
    {
        Conversation c(FixedConfig(GetParam()), entry, 0x5EED);
        ASSERT_TRUE(c.Reach(kStateDone));
        ASSERT_TRUE(c.Succeed());
    }
    const std::string lines = log.Since();
    static const std::regex allocated(R"(\+\+\+\S+ :: Allocated)");
    const auto traced = static_cast<int32_t>(std::distance(
        std::sregex_iterator(lines.begin(), lines.end(), allocated), std::sregex_iterator()));
    ASSERT_GT(traced, 0);

    std::string failures;
    for (int32_t position = 1; position <= traced + 4; ++position) {
        std::string output;
        const int status =
            RunChild({group, "EAPPWD_FAIL_LOCALALLOC_AT=" + std::to_string(position)}, &output);
        if (status != 0 || output.find("[  PASSED  ] 1 test") == std::string::npos) {
            failures += "\n--- local allocation " + std::to_string(position) + " fails (exit " +
                        std::to_string(status) + "):\n" + output;
        }
    }
    EXPECT_EQ(failures, "");
}

INSTANTIATE_TEST_SUITE_P(Groups, SharedLibraryAllocationFailureTest,
                         ::testing::Values(uint16_t{19}, uint16_t{21}),
                         GroupTestName);

}  // namespace
}  // namespace session
