// The MPPE key attributes: their byte layout, what happens when an allocation fails, and that
// every key value is zero by the time it goes back to the allocator.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "host/mppe_attributes.h"
#include "platform/platform.h"
#include "support/trace.h"

namespace {

namespace fs = std::filesystem;

// The trace facility reads its switches for every line; the tests send those reads to a key of
// their own that asks for a debugger copy of every line, which is where they watch the lines.
const PlatformWChar* const kSwitchesKey = PLATFORM_WTEXT("Software\\EapPwdMppeTest\\Tracing");

struct Watch {
    std::vector<std::string> lines;
    std::vector<const uint8_t*> values;  // the blocks to check as they are released
    std::vector<size_t> valueLengths;
    std::vector<bool> zeroAtRelease;
};
Watch* g_watch = nullptr;

uint32_t OpenTestSwitches(PlatformRegistryRoot, const PlatformWChar*, PlatformRegistryAccess access, PlatformRegKey* key)
{
    PlatformHooks& hooks = Platform_Hooks();
    hooks.regOpenKey = nullptr;
    const uint32_t result = Platform_RegOpenKey(PlatformRegistryRoot::CurrentUser, kSwitchesKey, access, key);
    hooks.regOpenKey = OpenTestSwitches;
    return result;
}

void Debugger(const char* text)
{
    std::string line(text);
    if (!line.empty() && line.back() == '\n')
        line.pop_back();
    g_watch->lines.push_back(line);
}

// The allocator is told of a release after the wipe and before the block is returned: the
// block must be all zeros then. Blocks are told apart by their full addresses (a trace line's
// %08X shows only the low 32 bits, which blocks of other sizes may share).
void Released(void* block)
{
    for (size_t i = 0; i < g_watch->values.size(); ++i) {
        if (g_watch->values[i] != block)
            continue;
        bool zero = true;
        for (size_t j = 0; j < g_watch->valueLengths[i]; ++j)
            zero = zero && g_watch->values[i][j] == 0;
        g_watch->zeroAtRelease[i] = zero;
    }
}

void DebuggerWide(const PlatformWChar*) {}

class MppeAttributes : public ::testing::Test {
protected:
    void SetUp() override
    {
        static char setting[1024];
        registryRoot_ = fs::temp_directory_path() / ("eappwd-mppe-" + std::to_string(std::random_device{}()));
        std::snprintf(setting, sizeof(setting), "EAPPWD_REGISTRY_DIR=%s", registryRoot_.string().c_str());
        putenv(setting);

        PlatformRegKey key = nullptr;
        ASSERT_EQ(Platform_RegOpenKey(PlatformRegistryRoot::CurrentUser, kSwitchesKey, PlatformRegistryAccess::Write, &key), 0u);
        EXPECT_EQ(Platform_RegSetDword(key, PLATFORM_WTEXT("EnableDebugConsoleLogging"), 1), 0u);
        EXPECT_EQ(Platform_RegSetDword(key, PLATFORM_WTEXT("FileTracingMask"), 0xFFFFFFFF), 0u);
        Platform_RegCloseKey(key);

        g_watch = &watch_;
        PlatformHooks& hooks = Platform_Hooks();
        hooks.regOpenKey = OpenTestSwitches;
        hooks.debugOutput = Debugger;
        hooks.debugOutputWide = DebuggerWide;
        hooks.localReleased = Released;
        for (uint8_t i = 0; i < msk_.size(); ++i)
            msk_[i] = static_cast<uint8_t>(0xA0 + i);
        live_ = Platform_LocalLiveCount();
    }

    void TearDown() override
    {
        Platform_FailLocalAllocAfter(-1);
        PlatformHooks& hooks = Platform_Hooks();
        hooks.regOpenKey = nullptr;
        hooks.debugOutput = nullptr;
        hooks.debugOutputWide = nullptr;
        hooks.localReleased = nullptr;
        g_watch = nullptr;
        (void)Platform_RegDeleteTree(PlatformRegistryRoot::CurrentUser, PLATFORM_WTEXT("Software\\EapPwdMppeTest"));
        std::error_code ignored;
        fs::remove_all(registryRoot_, ignored);
    }

    bool Traced(const std::string& text) const
    {
        for (const std::string& line : watch_.lines)
            if (line == text)
                return true;
        return false;
    }

    std::array<uint8_t, 64> msk_{};
    Watch watch_;
    int64_t live_ = 0;
    fs::path registryRoot_;
};

TEST_F(MppeAttributes, CarryTheTwoHalvesOfTheMskAsMicrosoftVendorAttributes)
{
    RAS_AUTH_ATTRIBUTE* attributes = nullptr;
    ASSERT_EQ(BuildMppeKeyAttributes(msk_.data(), msk_.data() + 32, &attributes), 0u);
    ASSERT_NE(attributes, nullptr);

    struct Expected {
        uint8_t vendorType;
        size_t keyOffset;  // in the MSK
    };
    const Expected expected[] = {{16, 0}, {17, 32}};  // MS-MPPE-Send-Key, MS-MPPE-Recv-Key
    for (size_t e = 0; e < 2; ++e) {
        SCOPED_TRACE("entry " + std::to_string(e));
        const RAS_AUTH_ATTRIBUTE& entry = attributes[e];
        EXPECT_EQ(entry.raaType, raatVendorSpecific);
        ASSERT_EQ(entry.dwLength, 56u);
        ASSERT_NE(entry.Value, nullptr);
        std::vector<uint8_t> want = {0x00, 0x00, 0x01, 0x37, expected[e].vendorType, 52, 0x00, 0x00, 32};
        want.insert(want.end(), msk_.begin() + static_cast<ptrdiff_t>(expected[e].keyOffset),
                    msk_.begin() + static_cast<ptrdiff_t>(expected[e].keyOffset + 32));
        want.resize(56, 0);
        const auto* value = static_cast<const uint8_t*>(entry.Value);
        EXPECT_EQ(std::vector<uint8_t>(value, value + 56), want);
    }
    EXPECT_EQ(attributes[2].raaType, raatMinimum);
    EXPECT_EQ(attributes[2].Value, nullptr);

    for (size_t e = 0; e < 2; ++e) {
        watch_.values.push_back(static_cast<const uint8_t*>(attributes[e].Value));
        watch_.valueLengths.push_back(attributes[e].dwLength);
        watch_.zeroAtRelease.push_back(false);
    }
    EapUtilAuthAttributeArrayFree(attributes);
    EXPECT_TRUE(watch_.zeroAtRelease[0]) << "Send-Key value released unwiped";
    EXPECT_TRUE(watch_.zeroAtRelease[1]) << "Recv-Key value released unwiped";
    EXPECT_EQ(Platform_LocalLiveCount(), live_);
}

// The array, the first value or the second value cannot be allocated: no array comes out and
// nothing stays allocated.
TEST_F(MppeAttributes, AFailedAllocationLeavesNothingBehind)
{
    struct Case {
        int64_t failingAllocation;  // counted from 0: the array, the Send-Key, the Recv-Key value
        bool valueLine;             // the value's own failure line is traced
    };
    for (const Case c : {Case{0, false}, Case{1, true}, Case{2, true}}) {
        SCOPED_TRACE("failing allocation " + std::to_string(c.failingAllocation));
        watch_.lines.clear();
        RAS_AUTH_ATTRIBUTE* attributes = reinterpret_cast<RAS_AUTH_ATTRIBUTE*>(&watch_);
        Platform_FailLocalAllocAfter(c.failingAllocation);
        EXPECT_EQ(BuildMppeKeyAttributes(msk_.data(), msk_.data() + 32, &attributes), 14u);
        Platform_FailLocalAllocAfter(-1);
        EXPECT_EQ(attributes, nullptr);
        EXPECT_EQ(Platform_LocalLiveCount(), live_);
        EXPECT_EQ(Traced("EapUtilAuthAttributeInsertVSA :: failed to allocate 56 bytes"), c.valueLine);
    }
}

TEST_F(MppeAttributes, ReleasingNoArrayTracesOnlyEnterAndExit)
{
    EapUtilAuthAttributeArrayFree(nullptr);
    const std::vector<std::string> want = {"EapUtilAuthAttributeArrayFree :: Enter", "EapUtilAuthAttributeArrayFree :: exit"};
    EXPECT_EQ(watch_.lines, want);
}

}  // namespace
