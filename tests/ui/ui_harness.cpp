#include "tests/ui/ui_harness.h"

#include <cstdio>
#include <cstdlib>
#include <random>

#include "platform/format.h"
#include "support/trace.h"

namespace {

constexpr uint32_t kTestTraceId = 52;

struct HarnessState {
    std::vector<TraceLine> lines;
    DialogScript script;
    std::vector<ShownDialog> shown;
    std::optional<uint32_t> lastErrorAfterLine;
};
HarnessState* g_state = nullptr;

uint32_t Register(const char*) { return kTestTraceId; }

void Print(uint32_t, uint32_t flags, const char* format, va_list args)
{
    char text[4096];
    Format_VPrint(text, sizeof(text), format, args);
    g_state->lines.push_back(TraceLine{flags & 0xFFFF0000u, text});
    if (g_state->lastErrorAfterLine)
        Platform_SetLastError(*g_state->lastErrorAfterLine);
}

void Dump(uint32_t, uint32_t, const uint8_t*, uint32_t, uint32_t, bool, const char*) {}
void Debugger(const char*) {}
void DebuggerWide(const PlatformWChar*) {}

int32_t ScriptedUser(PlatformWindow dialog, uint32_t templateId, uint32_t round)
{
    const DialogScript& script = g_state->script;
    if (round == 0) {
        ShownDialog shown{templateId, WideString(), PlatformRect{}, PlatformRect{}};
        PlatformWChar caption[128];
        Platform_GetWindowText(dialog, caption, 128);
        shown.caption = caption;
        EXPECT_TRUE(Platform_WindowRect(dialog, &shown.rect));
        EXPECT_TRUE(Platform_WindowRect(Platform_DesktopWindow(), &shown.desktop));
        g_state->shown.push_back(shown);
        for (const auto& [id, text] : script.fields) {
            PlatformWindow control = Platform_DialogItem(dialog, id);
            EXPECT_NE(control, nullptr) << "no control " << id;
            EXPECT_TRUE(Platform_SetWindowText(control, text.c_str()));
        }
    }
    return round < script.presses.size() ? script.presses[round] : PLATFORM_IDCANCEL;
}

}  // namespace

WideString Wide(const std::string& ascii) { return WideString(ascii.begin(), ascii.end()); }

WideString Repeat(PlatformWChar c, size_t count) { return WideString(count, c); }

void UiTest::SetUp()
{
    // putenv keeps the string itself, so it lives in static storage.
    static char setting[1024];
    registryRoot_ = std::filesystem::temp_directory_path() / ("eappwd-ui-" + std::to_string(std::random_device{}()));
    std::snprintf(setting, sizeof(setting), "EAPPWD_REGISTRY_DIR=%s", registryRoot_.string().c_str());
    putenv(setting);

    g_state = new HarnessState;
    PlatformHooks& hooks = Platform_Hooks();
    hooks.traceRegister = Register;
    hooks.traceVprintf = Print;
    hooks.traceDump = Dump;
    hooks.debugOutput = Debugger;
    hooks.debugOutputWide = DebuggerWide;
    hooks.dialogUser = ScriptedUser;
    EnsureTraceRegistered("UiTest");
    g_state->lines.clear();
    localLive_ = Platform_LocalLiveCount();
}

void UiTest::TearDown()
{
    EXPECT_EQ(Platform_LocalLiveCount(), localLive_) << "local blocks left unreleased";
    Platform_FailLocalAllocAfter(-1);
    Platform_Hooks() = PlatformHooks{};
    delete g_state;
    g_state = nullptr;
    std::error_code ignored;
    std::filesystem::remove_all(registryRoot_, ignored);
}

const std::vector<TraceLine>& UiTest::Lines() const { return g_state->lines; }

void UiTest::ClearTrace() { g_state->lines.clear(); }

bool UiTest::Traced(const std::string& text) const
{
    for (const TraceLine& line : g_state->lines)
        if (line.text == text)
            return true;
    return false;
}

::testing::AssertionResult UiTest::TracedInOrder(const std::vector<std::string>& expected) const
{
    size_t next = 0;
    for (const TraceLine& line : g_state->lines)
        if (next < expected.size() && line.text == expected[next])
            ++next;
    if (next == expected.size())
        return ::testing::AssertionSuccess();
    auto failure = ::testing::AssertionFailure() << "missing, in order: \"" << expected[next] << "\"; traced:";
    for (const TraceLine& line : g_state->lines)
        failure << "\n  " << line.text;
    return failure;
}

bool UiTest::AnyLineContains(const std::string& text) const
{
    for (const TraceLine& line : g_state->lines)
        if (line.text.find(text) != std::string::npos)
            return true;
    return false;
}

void UiTest::TraceSetsLastError(std::optional<uint32_t> error) { g_state->lastErrorAfterLine = error; }

void UiTest::Script(DialogScript script) { g_state->script = std::move(script); }

const std::vector<ShownDialog>& UiTest::Shown() const { return g_state->shown; }
