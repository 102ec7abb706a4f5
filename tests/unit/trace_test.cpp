#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "platform/format.h"
#include "platform/platform.h"
#include "support/trace.h"

namespace {

namespace fs = std::filesystem;

using WideString = std::basic_string<PlatformWChar>;

const PlatformWChar* const kTraceKey = PLATFORM_WTEXT("Software\\Microsoft\\Tracing\\EAP-PWD");
// Where the tests keep the switches: the facility's opens of its key are sent here.
const PlatformWChar* const kSwitchesKey = PLATFORM_WTEXT("Software\\EapPwdUnitTest\\Tracing");
constexpr uint32_t kTestTraceId = 7;

struct ServiceLine {
    uint32_t traceId;
    uint32_t flags;
    std::string text;
};

struct ServiceDump {
    uint32_t traceId;
    uint32_t flags;
    std::vector<uint8_t> bytes;
    uint32_t groupSize;
    bool addressPrefix;
    bool hasPrefix;
};

// What reached each sink, and what the facility asked of the registry.
struct Sinks {
    std::vector<std::string> debugger;
    std::vector<WideString> debuggerWide;
    std::vector<ServiceLine> lines;
    std::vector<ServiceDump> dumps;
    std::vector<std::string> registered;
    uint32_t registerResult = kTestTraceId;
    bool keyPresent = true;
    int opens = 0;
    bool openedTheTraceKey = true;  // every open named HKLM\<trace key> for reading
};
Sinks* g_sinks = nullptr;

bool SameText(const PlatformWChar* a, const PlatformWChar* b)
{
    return a != nullptr && WideString(a) == WideString(b);
}

uint32_t OpenSwitches(PlatformRegistryRoot root, const PlatformWChar* path, PlatformRegistryAccess access,
                      PlatformRegKey* key)
{
    ++g_sinks->opens;
    if (root != PlatformRegistryRoot::LocalMachine || !SameText(path, kTraceKey) || access != PlatformRegistryAccess::Read)
        g_sinks->openedTheTraceKey = false;
    *key = nullptr;
    if (!g_sinks->keyPresent)
        return 2;
    PlatformHooks& hooks = Platform_Hooks();
    hooks.regOpenKey = nullptr;
    const uint32_t result = Platform_RegOpenKey(PlatformRegistryRoot::CurrentUser, kSwitchesKey, access, key);
    hooks.regOpenKey = OpenSwitches;
    return result;
}

uint32_t Register(const char* name)
{
    g_sinks->registered.push_back(name);
    return g_sinks->registerResult;
}

void ServicePrint(uint32_t traceId, uint32_t flags, const char* format, va_list args)
{
    char text[2048];
    Format_VPrint(text, sizeof(text), format, args);
    g_sinks->lines.push_back(ServiceLine{traceId, flags, text});
}

void ServiceDumpBytes(uint32_t traceId, uint32_t flags, const uint8_t* bytes, uint32_t length,
                      uint32_t groupSize, bool addressPrefix, const char* prefix)
{
    g_sinks->dumps.push_back(ServiceDump{traceId, flags, std::vector<uint8_t>(bytes, bytes + length), groupSize,
                                         addressPrefix, prefix != nullptr});
}

void Debugger(const char* text) { g_sinks->debugger.push_back(text); }
void DebuggerWide(const PlatformWChar* text) { g_sinks->debuggerWide.push_back(text); }

class Trace : public ::testing::Test {
protected:
    void SetUp() override
    {
        static char setting[1024];
        const fs::path root = fs::temp_directory_path() / ("eappwd-trace-" + std::to_string(std::random_device{}()));
        std::snprintf(setting, sizeof(setting), "EAPPWD_REGISTRY_DIR=%s", root.string().c_str());
        putenv(setting);
        registryRoot_ = root;

        g_sinks = &sinks_;
        PlatformHooks& hooks = Platform_Hooks();
        hooks.regOpenKey = OpenSwitches;
        hooks.traceRegister = Register;
        hooks.traceVprintf = ServicePrint;
        hooks.traceDump = ServiceDumpBytes;
        hooks.debugOutput = Debugger;
        hooks.debugOutputWide = DebuggerWide;
    }
    void TearDown() override
    {
        PlatformHooks& hooks = Platform_Hooks();
        hooks.regOpenKey = nullptr;
        hooks.traceRegister = nullptr;
        hooks.traceVprintf = nullptr;
        hooks.traceDump = nullptr;
        hooks.debugOutput = nullptr;
        hooks.debugOutputWide = nullptr;
        g_sinks = nullptr;
        (void)Platform_RegDeleteTree(PlatformRegistryRoot::CurrentUser, PLATFORM_WTEXT("Software\\EapPwdUnitTest"));
        std::error_code ignored;
        fs::remove_all(registryRoot_, ignored);
    }

    // Sets both switches (written through the real registry, not the hook).
    static void SetSwitches(uint32_t enable, uint32_t mask)
    {
        PlatformRegKey key = nullptr;
        ASSERT_EQ(Platform_RegOpenKey(PlatformRegistryRoot::CurrentUser, kSwitchesKey, PlatformRegistryAccess::Write, &key), 0u);
        EXPECT_EQ(Platform_RegSetDword(key, PLATFORM_WTEXT("EnableDebugConsoleLogging"), enable), 0u);
        EXPECT_EQ(Platform_RegSetDword(key, PLATFORM_WTEXT("FileTracingMask"), mask), 0u);
        Platform_RegCloseKey(key);
    }

    // A valid identifier, so that the trace service is called.
    void Registered()
    {
        EnsureTraceRegistered("TraceTest");
        sinks_ = Sinks{};
    }

    Sinks sinks_;
    fs::path registryRoot_;
};

// First in the file: it needs a process in which nothing has registered yet.
TEST_F(Trace, RegistersUntilTheServiceAcceptsAndThenNoMore)
{
    SetSwitches(1, TRACE_VERBOSE);
    sinks_.registerResult = PLATFORM_INVALID_TRACEID;
    EnsureTraceRegistered("DllMain");
    if (sinks_.registered.empty())
        GTEST_SKIP() << "this process registered before the test";
    ASSERT_EQ(sinks_.registered.size(), 1u);
    EXPECT_EQ(sinks_.registered[0], ModuleTraceName());
    // The announcement is traced even though registration failed, but only to the debugger:
    // the trace service is never called with an invalid identifier.
    ASSERT_EQ(sinks_.debugger.size(), 1u);
    EXPECT_EQ(sinks_.debugger[0], std::string("DllMain :: enabled log(") + ModuleTraceName() +
                                      ") with version: 1.00.0.0031 [RELEASE]\n");
    EXPECT_TRUE(sinks_.lines.empty());
    TracePrint(TRACE_ERROR, "nobody :: listens");
    TraceHexDump(TRACE_VERBOSE, reinterpret_cast<const uint8_t*>("ab"), 2);
    EXPECT_TRUE(sinks_.lines.empty());
    EXPECT_TRUE(sinks_.dumps.empty());

    // The next entry point tries again; once it succeeds, nothing registers any more.
    sinks_.registerResult = kTestTraceId;
    EnsureTraceRegistered("RasEapGetInfo");
    EnsureTraceRegistered("RasEapBegin");
    EXPECT_EQ(sinks_.registered.size(), 2u);
    ASSERT_EQ(sinks_.lines.size(), 1u);
    EXPECT_EQ(sinks_.lines[0].traceId, kTestTraceId);
    EXPECT_EQ(sinks_.lines[0].flags, TRACE_VERBOSE | 0x0Eu);
    EXPECT_EQ(sinks_.lines[0].text, std::string("RasEapGetInfo :: enabled log(") + ModuleTraceName() +
                                        ") with version: 1.00.0.0031 [RELEASE]");
}

TEST_F(Trace, ModuleTraceNameIsTheFileNameUpToItsFirstDot)
{
    EXPECT_STREQ(ModuleTraceName(), "unit_tests");
    EXPECT_EQ(ModuleTraceName(), ModuleTraceName());
}

TEST_F(Trace, NeverLinesReachNoSinkAndNoRegistryKey)
{
    SetSwitches(1, 0xFFFFFFFF);
    Registered();
    const uint64_t opens = Platform_RegOpenCount();
    TracePrint(TRACE_NEVER, "RasEapBegin :: password : %s", "secret");
    EXPECT_EQ(Platform_RegOpenCount(), opens);
    EXPECT_EQ(sinks_.opens, 0);
    EXPECT_TRUE(sinks_.debugger.empty());
    EXPECT_TRUE(sinks_.lines.empty());
}

TEST_F(Trace, SwitchesChooseTheDebuggerCopyWhileTheServiceGetsEveryLine)
{
    SetSwitches(1, TRACE_ERROR);
    Registered();
    TracePrint(TRACE_ERROR, "RasEapGetInfo :: error typeid = %d, return ERROR_NOT_SUPPORTED", 13);
    TracePrint(TRACE_INFO, "RasEapGetInfo :: typeid = %d", 13);
    TracePrint(TRACE_VERBOSE, "%s :: flags=0x%X", "RasEapBegin", 0x80u);
    EXPECT_TRUE(sinks_.openedTheTraceKey);
    EXPECT_EQ(sinks_.opens, 3);
    ASSERT_EQ(sinks_.debugger.size(), 1u);
    EXPECT_EQ(sinks_.debugger[0], "RasEapGetInfo :: error typeid = 13, return ERROR_NOT_SUPPORTED\n");
    ASSERT_EQ(sinks_.lines.size(), 3u);
    const uint32_t flags[] = {0x1000E, 0x4000E, 0x8000E};
    const char* texts[] = {"RasEapGetInfo :: error typeid = 13, return ERROR_NOT_SUPPORTED",
                           "RasEapGetInfo :: typeid = 13", "RasEapBegin :: flags=0x80"};
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(sinks_.lines[i].traceId, kTestTraceId);
        EXPECT_EQ(sinks_.lines[i].flags, flags[i]);
        EXPECT_EQ(sinks_.lines[i].text, texts[i]);
    }

    // The switches are read again for every line.
    SetSwitches(1, TRACE_INFO | TRACE_VERBOSE);
    TracePrint(TRACE_INFO, "RasEapEnd :: Enter");
    SetSwitches(0, 0xFFFFFFFF);
    TracePrint(TRACE_ERROR, "RasEapEnd :: still only the service");
    ASSERT_EQ(sinks_.debugger.size(), 2u);
    EXPECT_EQ(sinks_.debugger[1], "RasEapEnd :: Enter\n");
    EXPECT_EQ(sinks_.lines.size(), 5u);
}

// The switches in the real registry, the facility's own key: no hook stands between, so the
// facility keeps its answer and must notice each change by itself. Every line follows a change
// of the line before it: the switch flipped, the mask moved off and back onto the level, the
// key deleted (each line then reports the missing key) and made again.
TEST_F(Trace, AChangeBetweenTwoConsecutiveLinesAppliesToTheSecond)
{
    Platform_Hooks().regOpenKey = nullptr;
    Registered();
    const auto setReal = [](uint32_t enable, uint32_t mask) {
        PlatformRegKey key = nullptr;
        ASSERT_EQ(Platform_RegOpenKey(PlatformRegistryRoot::LocalMachine, kTraceKey, PlatformRegistryAccess::Write, &key), 0u);
        EXPECT_EQ(Platform_RegSetDword(key, PLATFORM_WTEXT("EnableDebugConsoleLogging"), enable), 0u);
        EXPECT_EQ(Platform_RegSetDword(key, PLATFORM_WTEXT("FileTracingMask"), mask), 0u);
        Platform_RegCloseKey(key);
    };
    std::vector<std::string> expected;
    size_t missing = 0;
    for (int i = 0; i < 120; ++i) {
        const std::string text = "Loop :: line " + std::to_string(i);
        switch (i % 6) {
        case 0: setReal(1, TRACE_INFO); expected.push_back(text + "\n"); break;
        case 1: setReal(0, TRACE_INFO); break;
        case 2: setReal(1, TRACE_ERROR); break;
        case 3: setReal(1, TRACE_ERROR | TRACE_INFO); expected.push_back(text + "\n"); break;
        case 4:
            ASSERT_EQ(Platform_RegDeleteTree(PlatformRegistryRoot::LocalMachine, kTraceKey), 0u);
            expected.push_back("Error open registry for reading, tracing to debug console will not be enabled");
            ++missing;
            break;
        case 5: setReal(1, TRACE_INFO); expected.push_back(text + "\n"); break;
        }
        TracePrint(TRACE_INFO, "Loop :: line %d", i);
    }
    EXPECT_EQ(sinks_.debugger, expected);
    EXPECT_EQ(sinks_.debuggerWide.size(), missing);
    EXPECT_EQ(sinks_.lines.size(), 120u);

    // Unchanged switches are not read again line after line.
    const uint64_t opens = Platform_RegOpenCount();
    for (int i = 0; i < 50; ++i)
        TracePrint(TRACE_INFO, "Loop :: quiet %d", i);
    EXPECT_LE(Platform_RegOpenCount() - opens, 1u);
    EXPECT_EQ(sinks_.debugger.size(), expected.size() + 50);
    (void)Platform_RegDeleteTree(PlatformRegistryRoot::LocalMachine, kTraceKey);
}

TEST_F(Trace, TheDebuggerCopyOfALongLineIsCut)
{
    SetSwitches(1, TRACE_VERBOSE);
    Registered();
    const std::string identity(600, 'x');
    TracePrint(TRACE_VERBOSE, "%s :: identity : %s", "RasEapBegin", identity.c_str());
    ASSERT_EQ(sinks_.debugger.size(), 1u);
    const std::string full = "RasEapBegin :: identity : " + identity;
    EXPECT_EQ(sinks_.debugger[0], full.substr(0, 518) + "\n");
    ASSERT_EQ(sinks_.lines.size(), 1u);
    EXPECT_EQ(sinks_.lines[0].text, full);
}

TEST_F(Trace, AnAbsentKeyIsReportedOnEveryCall)
{
    sinks_.keyPresent = false;
    Registered();
    sinks_.keyPresent = false;
    TracePrint(TRACE_ERROR, "RasEapBegin :: Not enough memory");
    TracePrint(TRACE_INFO, "RasEapEnd :: Enter");
    const uint8_t bytes[3] = {1, 2, 3};
    TraceHexDump(TRACE_VERBOSE, bytes, 3);
    const std::string printError = "Error open registry for reading, tracing to debug console will not be enabled";
    const std::vector<std::string> expected = {
        printError, printError, "Error open registry for reading, dump tracing to debug console will not be enabled"};
    EXPECT_EQ(sinks_.debugger, expected);
    ASSERT_EQ(sinks_.debuggerWide.size(), 2u);
    for (const WideString& path : sinks_.debuggerWide)
        EXPECT_TRUE(path == WideString(kTraceKey));
    // The trace service is still called.
    EXPECT_EQ(sinks_.lines.size(), 2u);
    EXPECT_EQ(sinks_.dumps.size(), 1u);
}

struct DumpCase {
    std::vector<uint8_t> bytes;
    std::vector<std::string> lines;
};

TEST_F(Trace, DumpLinesShowTheBytesReversedThenAsTextThenTheOffset)
{
    std::vector<uint8_t> digits;  // "0123456789:;<=>?"
    for (uint8_t b = 0x30; b < 0x40; ++b)
        digits.push_back(b);
    std::vector<uint8_t> letters;  // "ABCDEFGHIJKLMNOPQ"
    for (uint8_t b = 0x41; b < 0x52; ++b)
        letters.push_back(b);
    std::vector<uint8_t> printable;  // 0x20 to 0x3F
    for (uint8_t b = 0x20; b < 0x40; ++b)
        printable.push_back(b);
    const std::string allSix = " 3F 3E 3D 3C 3B 3A 39 38 37 36 35 34 33 32 31 30 0123456789:;<=>? ";
    const DumpCase cases[] = {
        {{0x01, 0x41, 0x42}, {std::string(39, ' ') + " 42 41 01 .AB............. 000000"}},
        {digits, {allSix + "000000"}},
        {letters,
         {" 50 4F 4E 4D 4C 4B 4A 49 48 47 46 45 44 43 42 41 ABCDEFGHIJKLMNOP 000000",
          std::string(45, ' ') + " 51 Q............... 000010"}},
        {printable,
         {" 2F 2E 2D 2C 2B 2A 29 28 27 26 25 24 23 22 21 20  !\"#$%&'()*+,-./ 000000", allSix + "000010"}},
        {{0x7F, 0x20, 0x7E, 0x1F}, {std::string(36, ' ') + " 1F 7E 20 7F . ~............. 000000"}},
        {{}, {}},
    };
    SetSwitches(1, TRACE_VERBOSE);
    Registered();
    for (const DumpCase& c : cases) {
        sinks_.debugger.clear();
        sinks_.dumps.clear();
        TraceHexDump(TRACE_VERBOSE, c.bytes.data(), static_cast<int32_t>(c.bytes.size()));
        EXPECT_EQ(sinks_.debugger, c.lines) << c.bytes.size() << " bytes";
        ASSERT_EQ(sinks_.dumps.size(), 1u);
        const ServiceDump& dump = sinks_.dumps[0];
        EXPECT_EQ(dump.traceId, kTestTraceId);
        EXPECT_EQ(dump.flags, TRACE_VERBOSE | 0x07u);
        EXPECT_EQ(dump.bytes, c.bytes);
        EXPECT_EQ(dump.groupSize, 1u);
        EXPECT_TRUE(dump.addressPrefix);
        EXPECT_FALSE(dump.hasPrefix);
    }

    // A level outside the mask: the service alone.
    SetSwitches(1, TRACE_ERROR);
    sinks_.debugger.clear();
    TraceHexDump(TRACE_VERBOSE, digits.data(), 16);
    EXPECT_TRUE(sinks_.debugger.empty());
    EXPECT_EQ(sinks_.dumps.size(), 2u);
}

// The native trace service writes one log file per registered name; the system's service
// (and Wine's stub, which refuses every registration) is not inspected here.
TEST(TraceService, AppendsLinesAndDumpsWithTheirFlagsToTheNamedLog)
{
    const std::string run = std::to_string(std::random_device{}());
    const fs::path folder = fs::temp_directory_path() / ("eappwd-tracelog-" + run);
    static char setting[1024];
    static char registrySetting[1024];
    std::snprintf(setting, sizeof(setting), "EAPPWD_TRACE_DIR=%s", folder.string().c_str());
    putenv(setting);
    const fs::path registry = fs::temp_directory_path() / ("eappwd-tracelog-registry-" + run);
    std::snprintf(registrySetting, sizeof(registrySetting), "EAPPWD_REGISTRY_DIR=%s", registry.string().c_str());
    putenv(registrySetting);
    const uint32_t traceId = Platform_TraceRegister("TraceServiceTest");
    if (traceId == PLATFORM_INVALID_TRACEID)
        GTEST_SKIP() << "the trace service refuses registrations here";
    EXPECT_EQ(Platform_TraceRegister("TraceServiceTest"), traceId);
    const auto print = [traceId](uint32_t flags, const char* format, ...) {
        va_list args;
        va_start(args, format);
        Platform_TraceVprintf(traceId, flags, format, args);
        va_end(args);
    };
    const auto readLog = [&folder] {
        std::ifstream log(folder / "TraceServiceTest.log");
        std::stringstream text;
        text << log.rdbuf();
        return text.str();
    };
    // The service's own switches, per name, as the system's trace service keeps them.
    const auto setSwitch = [](const PlatformWChar* name, std::optional<uint32_t> value) {
        PlatformRegKey key = nullptr;
        ASSERT_EQ(Platform_RegOpenKey(PlatformRegistryRoot::LocalMachine,
                                      PLATFORM_WTEXT("Software\\Microsoft\\Tracing\\TraceServiceTest"),
                                      PlatformRegistryAccess::Write, &key), 0u);
        if (value)
            EXPECT_EQ(Platform_RegSetDword(key, name, *value), 0u);
        else
            (void)Platform_RegDeleteValue(key, name);
        Platform_RegCloseKey(key);
    };
    const uint8_t bytes[18] = {0x00, 0x01, 0xAB, 0xFF, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17};

    // Off by default: no log at all, not even an empty one.
    print(0x4000E, "%s :: Enter", "RasEapBegin");
    Platform_TraceDump(traceId, 0x80007, bytes, sizeof(bytes), 1, true, nullptr);
    setSwitch(PLATFORM_WTEXT("EnableFileTracing"), 0);
    print(0x4000E, "%s :: Enter", "RasEapBegin");
    EXPECT_FALSE(fs::exists(folder / "TraceServiceTest.log"));

    // On, with no mask of its own: every level.
    setSwitch(PLATFORM_WTEXT("EnableFileTracing"), 1);
    print(0x4000E, "%s :: Enter", "RasEapEnd");
    print(0x8000E, "%s :: %S %d", "x", PLATFORM_WTEXT("wide"), -1);
    Platform_TraceDump(traceId, 0x80007, bytes, sizeof(bytes), 1, true, nullptr);
    Platform_TraceDump(traceId, 0x80007, bytes, 4, 2, false, "pfx ");
    // A mask: only the levels it shares pass, unless the flags do not ask for the mask (0x2).
    setSwitch(PLATFORM_WTEXT("FileTracingMask"), 0x00040000);
    print(0x4000E, "%s :: passes", "info");
    print(0x8000E, "%s :: held back", "verbose");
    Platform_TraceDump(traceId, 0x80007, bytes, 2, 1, true, nullptr);
    print(0x80000, "%s :: without the mask bit", "verbose");
    setSwitch(PLATFORM_WTEXT("EnableFileTracing"), std::nullopt);
    print(0x4000E, "%s :: off again", "info");
    EXPECT_EQ(readLog(),
              "[0004000E] RasEapEnd :: Enter\n"
              "[0008000E] x :: wide -1\n"
              "[00080007] 00000000: 00 01 AB FF 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F\n"
              "[00080007] 00000010: 10 11\n"
              "[00080007] pfx 0001 ABFF\n"
              "[0004000E] info :: passes\n"
              "[00080000] verbose :: without the mask bit\n");
    std::error_code ignored;
    fs::remove_all(folder, ignored);
    fs::remove_all(registry, ignored);

    // A folder that cannot be made refuses the registration.
    const fs::path blocker = fs::temp_directory_path() / ("eappwd-traceblock-" + std::to_string(std::random_device{}()));
    std::ofstream(blocker) << "a file, not a folder";
    std::snprintf(setting, sizeof(setting), "EAPPWD_TRACE_DIR=%s", (blocker / "trace").string().c_str());
    putenv(setting);
    EXPECT_EQ(Platform_TraceRegister("AnotherName"), PLATFORM_INVALID_TRACEID);
    fs::remove(blocker, ignored);
}

// Under Wine a call that reaches the real service aborts the whole program, so this test
// fails there by crashing if an identifier that the service never issued gets through.
TEST(TraceService, IdentifiersItNeverIssuedDoNotReachIt)
{
    const auto print = [](uint32_t traceId, const char* format, ...) {
        va_list args;
        va_start(args, format);
        Platform_TraceVprintf(traceId, 0x4000E, format, args);
        va_end(args);
    };
    const uint8_t bytes[2] = {1, 2};
    for (const uint32_t madeUp : {kTestTraceId, PLATFORM_INVALID_TRACEID, 0x1234u}) {
        print(madeUp, "%s", "dropped");
        Platform_TraceDump(madeUp, 0x80007, bytes, sizeof(bytes), 1, true, nullptr);
    }
    SUCCEED();
}

}  // namespace
