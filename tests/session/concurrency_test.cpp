// Whole authentications on many threads at once, the way a host runs several connections: each
// thread runs sessions in every group against authenticators of its own, through the entry
// points of the method's core linked into this program and of the shared library as the host
// loads it; in both the process's first entry-point calls are the threads' own, all at the
// same moment. Every session must end in EAP-Success with its authenticator's MSK in the key
// attributes and a credentials record to save (the protection key is made on a fresh folder
// by the first of them), with tracing off and with every line also copied to the debugger
// output, while the trace service writes its log. The sanitizer builds run it; the
// ThreadSanitizer build is made for it.
#include <gtest/gtest.h>

#include <atomic>
#include <barrier>
#include <cstdlib>
#include <filesystem>
#include <latch>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "host/entry_points.h"
#include "platform/platform.h"
#include "tests/session/conversation.h"

namespace session {
namespace {

constexpr int kThreads = 16;
constexpr uint32_t kAllLevels = 0x10000 | 0x40000 | 0x80000;

struct Tracing {
    const char* name;
    uint32_t enableDebugConsole;
    uint32_t mask;
};

const Tracing kTracing[] = {
    {"TracingOff", 0, 0},
    {"CopiedToTheDebugger", 1, kAllLevels},
};

// The method as this program links it, and as the host loads it.
enum class Form { LinkedCore, SharedLibrary };

void PrintTo(const Tracing& t, std::ostream* os) { *os << t.name; }
void PrintTo(Form f, std::ostream* os) { *os << (f == Form::LinkedCore ? "linked core" : "shared library"); }

std::atomic<uint64_t> g_debuggerLines{0};

void CountDebuggerLine(const char*) { g_debuggerLines.fetch_add(1, std::memory_order_relaxed); }

// One thread's sessions, one per group, starting with a different group on each thread. All
// threads deliver each round's EAP-Success at the same moment: the first round's make the
// protection key together. Returns what went wrong, or nothing.
std::string RunSessions(MethodEntryPoints entry, int thread, uint64_t seed, std::barrier<>& succeedTogether)
{
    std::string problems;
    for (size_t s = 0; s < kGroups.size(); ++s) {
        AuthenticatorConfig config;
        config.group = kGroups[(static_cast<size_t>(thread) + s) % kGroups.size()];
        config.peerIdentity = "thread-" + std::to_string(thread) + "-" + std::to_string(s);
        config.password = "side by side " + std::to_string(seed % 1000);
        const std::string where = config.peerIdentity + " (group " + std::to_string(config.group) + "): ";
        Conversation c(config, entry, seed + s);
        const ::testing::AssertionResult done = c.Reach(kStateDone);
        succeedTogether.arrive_and_wait();
        Step success;
        if (!done) {
            problems += where + done.message() + "\n";
        } else if (const ::testing::AssertionResult keys = c.Succeed(&success); !keys) {
            problems += where + keys.message() + "\n";
        } else if (success.output.fSaveUserData != TRUE || success.userData.size() != 792) {
            problems += where + "no credentials record to save\n";
        }
        if (c.host.End() != NO_ERROR) {
            problems += where + "RasEapEnd failed\n";
        }
    }
    return problems;
}

class ConcurrencyTest : public ::testing::TestWithParam<std::tuple<Form, Tracing>> {};

TEST_P(ConcurrencyTest, ManyThreadsRunWholeSessionsAtOnce)
{
    const auto& [form, tracing] = GetParam();
    // The library is loaded here, before the threads; its first entry-point calls are theirs.
    const MethodEntryPoints entry =
        form == Form::LinkedCore ? MethodEntryPoints{&RasEapGetInfo, &RasEapFreeMemory} : LibraryUnderTest();
    ASSERT_NE(entry.getInfo, nullptr);
    SetTraceSwitches(tracing.enableDebugConsole, tracing.mask);
    const std::string keyFolder = TraceFolder() + "-protection-" + ::testing::UnitTest::GetInstance()->current_test_info()->name();
    std::filesystem::remove_all(keyFolder);
    setenv("EAPPWD_PROTECTION_DIR", keyFolder.c_str(), 1);
    const uint64_t seed = SeedForThisTest();

    // The linked core's copies to the debugger are counted (standard error stays free for the
    // sanitizers' reports); the shared library's go to standard error. The trace service is the
    // real one, writing the trace log.
    g_debuggerLines = 0;
    Platform_Hooks().debugOutput = CountDebuggerLine;
    std::vector<std::string> problems(kThreads);
    {
        std::latch start(kThreads);
        std::barrier<> succeedTogether(kThreads);
        std::vector<std::jthread> threads;
        for (int t = 0; t < kThreads; ++t) {
            threads.emplace_back([&, t] {
                start.arrive_and_wait();
                problems[static_cast<size_t>(t)] =
                    RunSessions(entry, t, seed + 16 * static_cast<uint64_t>(t), succeedTogether);
            });
        }
    }
    Platform_Hooks().debugOutput = nullptr;
    for (int t = 0; t < kThreads; ++t) {
        EXPECT_EQ(problems[static_cast<size_t>(t)], "") << "thread " << t;
    }
    if (form == Form::LinkedCore) {
        EXPECT_EQ(g_debuggerLines.load() > 0, tracing.enableDebugConsole != 0);
    }
    SetTraceSwitches(0, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Sessions, ConcurrencyTest,
    ::testing::Combine(::testing::Values(Form::LinkedCore, Form::SharedLibrary), ::testing::ValuesIn(kTracing)),
    [](const ::testing::TestParamInfo<std::tuple<Form, Tracing>>& p) {
        return std::string(std::get<0>(p.param) == Form::LinkedCore ? "LinkedCore_" : "SharedLibrary_") +
               std::get<1>(p.param).name;
    });

}  // namespace
}  // namespace session
