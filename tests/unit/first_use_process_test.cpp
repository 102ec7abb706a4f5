// What the library does at process attach and detach, and when its first entry-point calls meet
// on many threads. Attach runs under the system's loader lock, where a registry read, a trace
// service call or a library load can deadlock the host: it must make none of them. The first
// calls then register with the trace service and load the resource library exactly once.
//
// A program of its own: both tests look at what happens the first time in a process.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "host/entry_points.h"
#include "host/module.h"
#include "platform/format.h"
#include "platform/platform.h"
#include "support/trace.h"
#include "ui/ui_entry_points.h"

namespace {

constexpr uint32_t kTraceId = 52;
constexpr uint32_t kErrorFileNotFound = 2;
// Stands for a loaded resource library; never dereferenced.
PlatformModule const kResourceLibrary = reinterpret_cast<PlatformModule>(static_cast<uintptr_t>(0x5250));

// Every call the hooked services received. When first calls are held, a registration and a
// library load each wait a while for a second caller to arrive, so that first calls which are
// not serialised overlap there instead of slipping through one after the other.
struct Calls {
    std::mutex lock;
    std::condition_variable arrived;
    int registryOpens = 0;
    std::vector<std::string> registered;
    std::vector<std::string> lines;
    int dumps = 0;
    int debugger = 0;
    int loads = 0;
    std::u16string loaded;  // the name of the last load, as asked
    std::vector<PlatformModule> freed;
    std::vector<PlatformModule> dialogResources;
    PlatformModule loadResult = kResourceLibrary;
    bool holdFirstCalls = false;
};
Calls* g_calls = nullptr;

// While first calls are held: holds the caller until a second call of its kind has come
// (count() reaches two), or a fifth of a second has passed.
template <typename Count>
void WaitForASecond(std::unique_lock<std::mutex>& held, Count count)
{
    g_calls->arrived.notify_all();
    if (!g_calls->holdFirstCalls)
        return;
    g_calls->arrived.wait_for(held, std::chrono::milliseconds(200), [&] { return count() >= 2; });
}

uint32_t OpenKey(PlatformRegistryRoot, const PlatformWChar*, PlatformRegistryAccess, PlatformRegKey* key)
{
    const std::lock_guard<std::mutex> held(g_calls->lock);
    ++g_calls->registryOpens;
    *key = nullptr;
    return kErrorFileNotFound;
}

uint32_t Register(const char* name)
{
    std::unique_lock<std::mutex> held(g_calls->lock);
    g_calls->registered.emplace_back(name);
    WaitForASecond(held, [] { return g_calls->registered.size(); });
    return kTraceId;
}

void Print(uint32_t, uint32_t, const char* format, va_list args)
{
    char text[1024];
    Format_VPrint(text, sizeof(text), format, args);
    const std::lock_guard<std::mutex> held(g_calls->lock);
    g_calls->lines.emplace_back(text);
}

void Dump(uint32_t, uint32_t, const uint8_t*, uint32_t, uint32_t, bool, const char*)
{
    const std::lock_guard<std::mutex> held(g_calls->lock);
    ++g_calls->dumps;
}

void Debugger(const char*)
{
    const std::lock_guard<std::mutex> held(g_calls->lock);
    ++g_calls->debugger;
}

void DebuggerWide(const PlatformWChar*) { Debugger(""); }

PlatformModule Load(const PlatformWChar* name)
{
    std::unique_lock<std::mutex> held(g_calls->lock);
    ++g_calls->loads;
    g_calls->loaded.clear();
    for (const PlatformWChar* p = name; p != nullptr && *p != 0; ++p)
        g_calls->loaded.push_back(static_cast<char16_t>(*p));
    WaitForASecond(held, [] { return static_cast<size_t>(g_calls->loads); });
    return g_calls->loadResult;
}

void Free(PlatformModule module)
{
    const std::lock_guard<std::mutex> held(g_calls->lock);
    g_calls->freed.push_back(module);
}

intptr_t Dialog(const PlatformDialogTemplate*, PlatformModule resources, PlatformWindow, PlatformDialogProc, intptr_t)
{
    const std::lock_guard<std::mutex> held(g_calls->lock);
    g_calls->dialogResources.push_back(resources);
    return PLATFORM_IDOK;
}

class FirstUse : public ::testing::Test {
protected:
    void SetUp() override
    {
        g_calls = new Calls;
        PlatformHooks& hooks = Platform_Hooks();
        hooks.regOpenKey = OpenKey;
        hooks.traceRegister = Register;
        hooks.traceVprintf = Print;
        hooks.traceDump = Dump;
        hooks.debugOutput = Debugger;
        hooks.debugOutputWide = DebuggerWide;
        hooks.loadLibrary = Load;
        hooks.freeLibrary = Free;
        hooks.dialogBox = Dialog;
    }

    void TearDown() override
    {
        Platform_Hooks() = PlatformHooks{};
        delete g_calls;
        g_calls = nullptr;
    }

    // The calls that must never happen under the loader lock, as one line for the failure.
    static std::string ServiceCalls()
    {
        const std::lock_guard<std::mutex> held(g_calls->lock);
        return "registry opens " + std::to_string(g_calls->registryOpens) + ", registrations " +
               std::to_string(g_calls->registered.size()) + ", trace lines " + std::to_string(g_calls->lines.size()) +
               ", dumps " + std::to_string(g_calls->dumps) + ", debugger lines " + std::to_string(g_calls->debugger) +
               ", library loads " + std::to_string(g_calls->loads) + ", library releases " +
               std::to_string(g_calls->freed.size());
    }
};

const std::string kNoCalls =
    "registry opens 0, registrations 0, trace lines 0, dumps 0, debugger lines 0, library loads 0, library releases 0";

// First in the program: nothing may have registered or loaded before it.
TEST_F(FirstUse, AttachAndDetachCallNoServiceAndDetachReleasesOnlyWhatWasLoaded)
{
    const uint64_t opens = Platform_RegOpenCount();
    Module_Attach(Platform_OwnModule());
    Module_Detach(false);
    Module_Attach(Platform_OwnModule());
    Module_Detach(true);
    Module_Attach(Platform_OwnModule());
    EXPECT_EQ(ServiceCalls(), kNoCalls);
    EXPECT_EQ(Platform_RegOpenCount(), opens);

    // The resource library is loaded at its first use, released by a detach that unloads the
    // library, and left to the system by a detach at process end; a failed load leaves the
    // library's own module in its place, which is never released.
    struct Case {
        PlatformModule loadResult;
        bool processEnding;
        PlatformModule expectedResources;
        std::vector<PlatformModule> expectedFreed;
    };
    const Case cases[] = {
        {kResourceLibrary, false, kResourceLibrary, {kResourceLibrary}},
        {kResourceLibrary, true, kResourceLibrary, {}},
        {nullptr, false, Platform_OwnModule(), {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "process ending " << c.processEnding << ", load "
                                        << (c.loadResult != nullptr ? "succeeds" : "fails"));
        g_calls->loadResult = c.loadResult;
        g_calls->loads = 0;
        g_calls->freed.clear();
        Module_Attach(Platform_OwnModule());
        EXPECT_EQ(ResourceModule(), c.expectedResources);
        EXPECT_EQ(ResourceModule(), c.expectedResources);
        EXPECT_EQ(g_calls->loads, 1);
        // By its full path beside the library's own file, never by a bare name that the system
        // would look for in the current folder and on PATH.
        PlatformWChar own[1024];
        const uint32_t length = Platform_ModuleFileName(Platform_OwnModule(), own, 1024);
        std::u16string expected(own, own + length);
        expected = expected.substr(0, expected.find_last_of(u"\\/") + 1) + u"EAP-PWD-RES.DLL";
        EXPECT_GT(length, 0u);
        EXPECT_TRUE(g_calls->loaded == expected) << "the resource library was asked for by another name";
        Module_Detach(c.processEnding);
        Module_Detach(false);
        EXPECT_EQ(g_calls->freed, c.expectedFreed);
    }
}

// First calls of every kind that sets the library up, on many threads released at once: one
// registration under the module's name, one announcement, one resource library load that
// every dialog uses, and the same trace name wherever it is read.
TEST_F(FirstUse, FirstCallsOnManyThreadsRegisterAndLoadOnce)
{
    Module_Attach(Platform_OwnModule());
    g_calls->holdFirstCalls = true;
    constexpr int kThreads = 16;
    std::mutex gateLock;
    std::condition_variable gate;
    int waiting = 0;
    std::vector<std::string> names(kThreads);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
        threads.emplace_back([&, i] {
            {
                std::unique_lock<std::mutex> held(gateLock);
                if (++waiting == kThreads)
                    gate.notify_all();
                gate.wait(held, [&] { return waiting == kThreads; });
            }
            PPP_EAP_INFO info{};
            BYTE* connectionData = nullptr;
            DWORD connectionSize = 0;
            switch (i % 4) {
            case 0:
                EXPECT_EQ(RasEapGetInfo(52, &info), 0u);
                break;
            case 1:
                EXPECT_EQ(RasEapInitialize(TRUE), 0u);
                break;
            case 2:
                EXPECT_EQ(RasEapInvokeConfigUI(52, nullptr, 0, nullptr, 0, &connectionData, &connectionSize), 0u);
                break;
            default:
                break;
            }
            names[static_cast<size_t>(i)] = ModuleTraceName();
        });
    }
    for (std::thread& thread : threads)
        thread.join();

    EXPECT_EQ(g_calls->registered, std::vector<std::string>{"first_use_tests"});
    EXPECT_EQ(std::count_if(g_calls->lines.begin(), g_calls->lines.end(),
                            [](const std::string& line) { return line.find(":: enabled log(first_use_tests)") != std::string::npos; }),
              1);
    EXPECT_EQ(g_calls->loads, 1);
    EXPECT_EQ(g_calls->dialogResources, std::vector<PlatformModule>(kThreads / 4, kResourceLibrary));
    EXPECT_EQ(names, std::vector<std::string>(kThreads, "first_use_tests"));
    Module_Detach(false);
}

}  // namespace
