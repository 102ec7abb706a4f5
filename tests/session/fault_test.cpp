// Allocation failures during whole authentications, with the method's core linked in so that
// the seam's local allocator and the cryptographic heap can be told to fail at a chosen call.
// The failure position is swept over every allocation a full session makes. Whatever fails,
// the library must refuse the packet at hand (or fail RasEapBegin) without losing track of
// anything: the same request again then goes through, and by the end of RasEapEnd every block
// is back, by the allocators' own counts and by the trace's allocation and release lines.
#include <gtest/gtest.h>

#include <cstdarg>
#include <string>
#include <vector>

#include "crypto/common.h"
#include "host/entry_points.h"
#include "platform/format.h"
#include "platform/platform.h"
#include "tests/session/conversation.h"
#include "tests/session/trace_capture.h"

namespace session {
namespace {

// Everything the library sends to the trace service, formatted as the service would.
std::string& g_traced = CapturedTrace();


class CaptureEnvironment : public ::testing::Environment {
public:
    void SetUp() override
    {
        PrepareProcessEnvironment();
        SetTraceSwitches(0, kEveryLevel);
        CaptureTraceThroughHooks();
    }
};

const ::testing::Environment* const g_environment =
    ::testing::AddGlobalTestEnvironment(new CaptureEnvironment);

MethodEntryPoints Linked()
{
    return MethodEntryPoints{&RasEapGetInfo, &RasEapFreeMemory};
}

enum class Allocator { Local, Heap };

void PrintTo(Allocator a, std::ostream* os) { *os << (a == Allocator::Local ? "local" : "heap"); }

void Arm(Allocator which, int64_t count)
{
    if (which == Allocator::Local) {
        Platform_FailLocalAllocAfter(count);
    } else {
        Heap_FailAfter(count);
    }
}

uint64_t Allocations(Allocator which)
{
    return which == Allocator::Local ? Platform_LocalAllocCount() : Heap_AllocationCount();
}

AuthenticatorConfig FixedConfig(uint16_t group)
{
    AuthenticatorConfig config;
    config.group = group;
    config.peerIdentity = "faulty";
    config.password = "every allocation may fail";
    config.token = std::array<uint8_t, 4>{0xC0, 0xFF, 0xEE, 0x01};
    return config;
}

// What one session under an armed allocator came to: how many packets (or RasEapBegin) were
// refused, and the first thing that went wrong, if anything.
struct SessionReport {
    int refusals = 0;
    std::string problem;

    void Note(const ::testing::AssertionResult& check, const std::string& where)
    {
        if (!check && problem.empty()) {
            problem = where + ": " + check.message();
        }
    }
};

// Delivers the request that `build` makes; when it is refused, builds and delivers it once more
// (the armed failure happens once, so the second attempt must go through).
template <typename Build>
Step DeliverWithRetry(Conversation& c, Build build, SessionReport& report, const char* what)
{
    Step step = c.Deliver(build());
    if (step.result == ERROR_PPP_INVALID_PACKET) {
        report.Note(Refused(step), std::string(what) + " refused");
        ++report.refusals;
        step = c.Deliver(build());
    }
    report.Note(Sent(step), what);
    return step;
}

::testing::AssertionResult Check(bool ok, const std::string& message)
{
    return ok ? ::testing::AssertionSuccess() : ::testing::AssertionFailure() << message;
}

// One authentication with the allocator armed to fail after `position` allocations (negative:
// never).
SessionReport RunSession(uint16_t group, Allocator which, int64_t position)
{
    SessionReport report;
    const int64_t localBefore = Platform_LocalLiveCount();
    const int64_t heapBefore = Heap_LiveCount();
    ClearCapturedTrace();
    bool begun = false;
    {
        Conversation c(FixedConfig(group), Linked(), 0x5EED);
        Arm(which, position);
        report.Note(Check(c.host.Start() == NO_ERROR, "failed"), "RasEapGetInfo/RasEapInitialize");
        const DWORD status = c.host.Begin(Utf16(c.config.peerIdentity), Utf16(c.config.password));
        begun = status == NO_ERROR;
        if (!begun) {
            report.Note(Check(status == ERROR_NOT_ENOUGH_MEMORY && !c.host.HasSession(),
                              "returned " + std::to_string(status)),
                        "RasEapBegin");
            ++report.refusals;
        } else {
            const Step id = DeliverWithRetry(c, [&] { return c.auth.IdRequest(); }, report, "ID");
            report.Note(Check(c.auth.TakeIdResponse(id.sent), c.auth.LastError()), "ID response");
            const Step commit =
                DeliverWithRetry(c, [&] { return c.auth.CommitRequest(); }, report, "Commit");
            report.Note(Check(c.auth.TakeCommitResponse(commit.sent), c.auth.LastError()),
                        "Commit response");
            const Step confirm =
                DeliverWithRetry(c, [&] { return c.auth.ConfirmRequest(); }, report, "Confirm");
            report.Note(Check(c.auth.TakeConfirmResponse(confirm.sent), c.auth.LastError()),
                        "Confirm response");

            // EAP-Success still succeeds; without keys when the attributes could not be built,
            // with the allocator's status when the credentials record could not.
            const Step success = c.Deliver(c.auth.Success());
            report.Note(Check(success.output.Action == EAPACTION_Done &&
                                  success.output.dwAuthResultCode == NO_ERROR &&
                                  (success.result == NO_ERROR ||
                                   success.result == ERROR_NOT_ENOUGH_MEMORY),
                              "Action " + std::to_string(success.output.Action) + ", result " +
                                  std::to_string(success.output.dwAuthResultCode) + ", returned " +
                                  std::to_string(success.result)),
                        "EAP-Success");
            if (!success.attributes.empty()) {
                report.Note(MppeAttributesCarry(success.attributes, c.auth.Keys().msk),
                            "EAP-Success");
            }
            report.Note(Check(c.host.End() == NO_ERROR, "failed"), "RasEapEnd");
        }
        Arm(which, -1);
    }
    report.Note(Check(Platform_LocalLiveCount() == localBefore,
                      std::to_string(Platform_LocalLiveCount() - localBefore) + " left"),
                "local blocks");
    report.Note(Check(Heap_LiveCount() == heapBefore,
                      std::to_string(Heap_LiveCount() - heapBefore) + " left"),
                "heap blocks");
    report.Note(AllocationsReleased(g_traced, CapturedAllocations(), begun), "trace lines");
    if (!report.problem.empty() && std::getenv("EAPPWD_SHOW_TRACE") != nullptr) {
        std::printf("%s", g_traced.c_str());
    }
    return report;
}

using SweepParam = std::tuple<uint16_t, Allocator>;

class AllocationFailureTest : public ::testing::TestWithParam<SweepParam> {};

TEST_P(AllocationFailureTest, EveryPositionOfAFullSession)
{
    const auto [group, which] = GetParam();
    // A clean run first: how many allocations a whole session makes.
    const uint64_t start = Allocations(which);
    const SessionReport clean = RunSession(group, which, -1);
    ASSERT_EQ(clean.problem, "");
    ASSERT_EQ(clean.refusals, 0);
    const uint64_t total = Allocations(which) - start;
    ASSERT_GT(total, 0u);
    std::printf("group %u: %u %s allocations per session\n", unsigned{group},
                static_cast<uint32_t>(total), which == Allocator::Local ? "local" : "heap");

    int refusedRuns = 0;
    std::string failures;
    for (uint64_t position = 0; position < total; ++position) {
        const SessionReport report = RunSession(group, which, static_cast<int64_t>(position));
        refusedRuns += report.refusals > 0 ? 1 : 0;
        if (!report.problem.empty()) {
            failures += "\n  allocation " + std::to_string(position + 1) + " of " +
                        std::to_string(total) + " fails -> " + report.problem;
        }
    }
    EXPECT_EQ(failures, "");
    // A failure that is noticed is refused somewhere; that none ever was would mean the
    // allocator was never armed.
    EXPECT_GT(refusedRuns, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Sweep, AllocationFailureTest,
    ::testing::Combine(::testing::ValuesIn(kGroups),
                       ::testing::Values(Allocator::Local, Allocator::Heap)),
    [](const ::testing::TestParamInfo<SweepParam>& p) {
        return "Group" + std::to_string(std::get<0>(p.param)) +
               (std::get<1>(p.param) == Allocator::Local ? "_Local" : "_Heap");
    });

// The allocation lines show an address as its low 32 bits; AddressSanitizer keeps each size
// class in a region of its own, so two live blocks of different sizes may show the same bits.
// The check tells them apart by the full addresses the allocator hook noted, and still finds a
// block never given back or given back without its line.
TEST(AllocationLinesTest, BlocksAreToldApartByTheirFullAddresses)
{
    struct Event {
        bool allocation;
        const char* routine;
        uintptr_t address;
        bool traced;  // whether the event has its trace line(s)
    };
    struct Case {
        const char* name;
        std::vector<Event> events;
        bool released;
    };
    constexpr uintptr_t kSmall = uintptr_t{0x10} << 32 | 0x0003A9B0u;
    constexpr uintptr_t kLarge = uintptr_t{0x20} << 32 | 0x0003A9B0u;
    const Case cases[] = {
        {"two live blocks with the same low bits",
         {{true, "A", kSmall, true}, {true, "B", kLarge, true}, {false, "B", kLarge, true}, {false, "A", kSmall, true}},
         true},
        {"one of them never given back",
         {{true, "A", kSmall, true}, {true, "B", kLarge, true}, {false, "B", kLarge, true}},
         false},
        {"a release line for a block released again",
         {{true, "A", kSmall, true}, {true, "B", kLarge, true}, {false, "B", kLarge, true}, {false, "B", kLarge, true}},
         false},
        {"an allocation line without a block handed out",
         {{true, "A", kSmall, true}, {false, "A", kSmall, true}, {true, "B", kLarge, false}},
         false},
    };
    for (const Case& c : cases) {
        std::string text;
        CapturedBlocks blocks;
        for (const Event& e : c.events) {
            char line[128];
            const auto low = static_cast<uint32_t>(e.address);
            if (e.allocation) {
                if (e.traced) {
                    blocks.allocated.push_back({text.size(), e.address});
                    std::snprintf(line, sizeof line, "+++%s :: Allocated 8 bytes at %08X, 1\n", e.routine, low);
                } else {
                    std::snprintf(line, sizeof line, "+++%s :: Allocated 8 bytes at %08X, 1\n", e.routine, low + 1);
                }
                text += line;
            } else {
                std::snprintf(line, sizeof line, "---%s :: Free %08X at 2\n---RasEapFreeMemory :: Enter with %08X\n",
                              e.routine, low, low);
                text += line;
                blocks.released.push_back({text.size(), e.address});
            }
        }
        EXPECT_EQ(bool(AllocationsReleased(text, blocks)), c.released) << c.name << "\n" << text;
    }
}

// A host may pass the same output record to every call. A repeated EAP-Success rebuilds the
// key attributes and the credentials record and releases the earlier ones: whichever local
// allocation of the rebuild fails, the output record points at this call's blocks or at
// nothing. The host's reads of what it points at are where a released block shows: the
// sanitizers catch them, and released blocks are wiped, so their contents no longer match.
TEST(RepeatedSuccessTest, LeavesNoPointerToAReleasedBlock)
{
    // How many local allocations a second EAP-Success makes.
    uint64_t rebuild = 0;
    {
        Conversation c(FixedConfig(19), Linked(), 0x5EED);
        c.host.KeepOutputRecord();
        ASSERT_TRUE(c.Reach(kStateDone));
        ASSERT_TRUE(c.Succeed());
        const uint64_t before = Platform_LocalAllocCount();
        ASSERT_TRUE(c.Succeed());
        rebuild = Platform_LocalAllocCount() - before;
    }
    ASSERT_GT(rebuild, 0u);
    for (uint64_t position = 0; position < rebuild; ++position) {
        SCOPED_TRACE("allocation " + std::to_string(position + 1) + " of the second EAP-Success fails");
        Conversation c(FixedConfig(19), Linked(), 0x5EED);
        c.host.KeepOutputRecord();
        ASSERT_TRUE(c.Reach(kStateDone));
        Step first;
        ASSERT_TRUE(c.Succeed(&first));
        ASSERT_EQ(first.output.fSaveUserData, TRUE);
        Arm(Allocator::Local, static_cast<int64_t>(position));
        const Step again = c.Deliver(c.auth.Success());
        Arm(Allocator::Local, -1);
        EXPECT_EQ(again.output.Action, EAPACTION_Done);
        if (again.output.pUserAttributes != nullptr) {
            EXPECT_TRUE(MppeAttributesCarry(again.attributes, c.auth.Keys().msk));
        }
        if (again.output.fSaveUserData == TRUE) {
            ASSERT_EQ(again.userData.size(), 792u);
            EXPECT_EQ(std::string(reinterpret_cast<const char*>(again.userData.data())), c.config.peerIdentity);
        } else {
            EXPECT_EQ(again.output.pUserData, nullptr);
        }
    }
}

}  // namespace
}  // namespace session
