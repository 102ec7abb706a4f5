#include "tests/fuzz/fuzz_host.h"

#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>

#include "crypto/common.h"
#include "crypto/words.h"
#include "host/entry_points.h"
#include "platform/format.h"
#include "platform/platform.h"

namespace fuzz {
namespace {

constexpr size_t kGuardBytes = 32;
constexpr uint8_t kGuard = 0xA5;
constexpr size_t kMaxAttributes = 16;

std::string g_root;
bool g_allocationFailureArmed = false;

// The library's random source: splitmix64 from the input's seed, so that an input replays.
uint64_t g_randomState = 0;

bool ReplayedRandom(uint8_t* buffer, size_t length)
{
    for (size_t i = 0; i < length; ++i) {
        if (i % 8 == 0) {
            g_randomState += 0x9E3779B97F4A7C15ull;
        }
        uint64_t z = g_randomState;
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        z ^= z >> 31;
        buffer[i] = static_cast<uint8_t>(z >> (8 * (i % 8)));
    }
    return true;
}

void FixedTime(PlatformSystemTime* out)
{
    *out = PlatformSystemTime{2026, 12, 5, 18, 23, 59, 30, 125};
}

// The trace service's lines are formatted as the service would (the formatter reads every
// argument) and dropped; dumps and debugger output are read to their end and dropped.
volatile uint32_t g_sink = 0;

uint32_t RegisterTrace(const char*) { return 1; }

void TraceLine(uint32_t, uint32_t, const char* format, va_list args)
{
    char line[1024];
    Format_VPrint(line, sizeof line, format, args);
    g_sink = g_sink + static_cast<uint8_t>(line[0]);
}

void TraceDump(uint32_t, uint32_t, const uint8_t* bytes, uint32_t length, uint32_t, bool, const char*)
{
    uint32_t sum = 0;
    for (uint32_t i = 0; i < length; ++i) {
        sum += bytes[i];
    }
    g_sink = g_sink + sum;
}

void DebugOutput(const char* text) { g_sink = g_sink + static_cast<uint32_t>(std::strlen(text)); }

void DebugOutputWide(const PlatformWChar* text)
{
    uint32_t count = 0;
    while (text[count] != 0) {
        ++count;
    }
    g_sink = g_sink + count;
}

// With the trace key out of reach every line skips its debugger copy (the fast path).
uint32_t NoRegistry(PlatformRegistryRoot, const PlatformWChar*, PlatformRegistryAccess, PlatformRegKey* key)
{
    *key = nullptr;
    return ERROR_FILE_NOT_FOUND;
}

void RemoveRoot()
{
    std::error_code ignored;
    std::filesystem::remove_all(g_root, ignored);
}

void WriteTraceSwitches()
{
    PlatformRegKey key = nullptr;
    if (Platform_RegOpenKey(PlatformRegistryRoot::LocalMachine,
                            PLATFORM_WTEXT("Software\\Microsoft\\Tracing\\EAP-PWD"),
                            PlatformRegistryAccess::Write, &key) != 0 ||
        Platform_RegSetDword(key, PLATFORM_WTEXT("EnableDebugConsoleLogging"), 1) != 0 ||
        Platform_RegSetDword(key, PLATFORM_WTEXT("FileTracingMask"), 0xFFFF0000u) != 0) {
        Fail("cannot write the trace switches");
    }
    Platform_RegCloseKey(key);
}

}  // namespace

void Fail(const std::string& what)
{
    std::fprintf(stderr, "fuzz finding: %s\n", what.c_str());
    std::fflush(stderr);
    std::abort();
}

std::u16string Utf16(const std::string& ascii)
{
    return std::u16string(ascii.begin(), ascii.end());
}

session::AuthenticatorConfig PeerConfig(uint16_t group, std::array<uint8_t, 4> token)
{
    session::AuthenticatorConfig config;
    config.group = group;
    config.peerIdentity = kPeerIdentity;
    config.password = kPassword;
    config.token = token;
    return config;
}

void PrepareProcess()
{
    if (!g_root.empty()) {
        return;
    }
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/eappwd-fuzz-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) {
        Fail("cannot make a temporary folder");
    }
    g_root = pattern;
    std::atexit(RemoveRoot);
    for (const char* name : {"registry", "trace", "protection"}) {
        std::filesystem::create_directories(g_root + "/" + name);
    }
    setenv("EAPPWD_REGISTRY_DIR", (g_root + "/registry").c_str(), 1);
    setenv("EAPPWD_TRACE_DIR", (g_root + "/trace").c_str(), 1);
    setenv("EAPPWD_PROTECTION_DIR", (g_root + "/protection").c_str(), 1);
    WriteTraceSwitches();

    PlatformHooks& hooks = Platform_Hooks();
    hooks.osRandom = ReplayedRandom;
    hooks.getSystemTime = FixedTime;
    hooks.traceRegister = RegisterTrace;
    hooks.traceVprintf = TraceLine;
    hooks.traceDump = TraceDump;
    hooks.debugOutput = DebugOutput;
    hooks.debugOutputWide = DebugOutputWide;
}

void BeginInput(const InputSettings& settings)
{
    PrepareProcess();
    g_randomState = settings.randomSeed;
    Platform_Hooks().regOpenKey = settings.trace == TraceMode::Lines ? NoRegistry : nullptr;
    (void)Words_SelectProductPath(settings.portableProducts || !Words_ProcessorHasBmi2Adx()
                                      ? Words_ProductPath::Portable
                                      : Words_ProductPath::Bmi2Adx);
    g_allocationFailureArmed = settings.failLocalAllocation || settings.failHeapAllocation;
    Platform_FailLocalAllocAfter(settings.failLocalAllocation ? *settings.failLocalAllocation : -1);
    Heap_FailAfter(settings.failHeapAllocation ? *settings.failHeapAllocation : -1);
}

Session::Session()
{
    localLiveBefore_ = Platform_LocalLiveCount();
    heapLiveBefore_ = Heap_LiveCount();
    if (RasEapGetInfo(52, &info_) != NO_ERROR || info_.RasEapBegin == nullptr ||
        info_.RasEapMakeMessage == nullptr || info_.RasEapEnd == nullptr || info_.RasEapInitialize == nullptr) {
        Fail("RasEapGetInfo(52) did not hand out the session routines");
    }
    if (info_.RasEapInitialize(TRUE) != NO_ERROR) {
        Fail("RasEapInitialize failed");
    }
}

Session::~Session()
{
    End();
}

DWORD Session::Begin(const PPP_EAP_INPUT& input)
{
    input_ = input;
    void* workBuffer = reinterpret_cast<void*>(uintptr_t{0x5A5A5A5A});
    const DWORD status = info_.RasEapBegin(&workBuffer, &input_);
    if (status == NO_ERROR) {
        if (workBuffer == nullptr || workBuffer == reinterpret_cast<void*>(uintptr_t{0x5A5A5A5A})) {
            Fail("RasEapBegin succeeded without a work buffer");
        }
        workBuffer_ = workBuffer;
    }
    return status;
}

DWORD Session::Begin(const std::u16string& identity, const std::u16string& password)
{
    identity_ = identity;
    password_ = password;
    PPP_EAP_INPUT input{};
    input.dwSizeInBytes = sizeof input;
    input.pwszIdentity = identity_.data();
    input.pwszPassword = password_.data();
    return Begin(input);
}

Step Session::Deliver(const std::optional<Bytes>& packet, size_t sendSize, bool withInput)
{
    // The host's side of the interface: a packet's Length never runs past the bytes that
    // arrived, which always hold the 4-byte header; the host drops anything else.
    if (packet && (packet->size() < 4 || (static_cast<size_t>((*packet)[2]) << 8 | (*packet)[3]) > packet->size())) {
        Step dropped;
        dropped.result = ERROR_PPP_INVALID_PACKET;
        return dropped;
    }
    // Exactly the bytes that arrived, in a block of their own.
    std::unique_ptr<uint8_t, decltype(&std::free)> received(nullptr, &std::free);
    if (packet) {
        received.reset(static_cast<uint8_t*>(std::malloc(packet->size())));
        if (received == nullptr) {
            Fail("out of memory in the host");
        }
        std::memcpy(received.get(), packet->data(), packet->size());
    }
    std::unique_ptr<uint8_t[]> send(new uint8_t[sendSize + kGuardBytes]);
    std::memset(send.get(), kGuard, sendSize + kGuardBytes);
    PPP_EAP_OUTPUT output{};
    output.dwSizeInBytes = sizeof output;

    Step step;
    step.result = info_.RasEapMakeMessage(workBuffer_, reinterpret_cast<PPP_EAP_PACKET*>(received.get()),
                                          reinterpret_cast<PPP_EAP_PACKET*>(send.get()),
                                          static_cast<DWORD>(sendSize), &output, withInput ? &input_ : nullptr);
    for (size_t i = 0; i < kGuardBytes; ++i) {
        if (send[sendSize + i] != kGuard) {
            Fail("the Response was written past the send buffer's " + std::to_string(sendSize) + " bytes");
        }
    }
    step.action = output.Action;
    step.authResult = output.dwAuthResultCode;
    if (step.result == NO_ERROR && output.Action == EAPACTION_Send) {
        if (sendSize < 4) {
            Fail("a Response was sent in a send buffer of " + std::to_string(sendSize) + " bytes");
        }
        const size_t length = static_cast<size_t>(send[2]) << 8 | send[3];
        if (length < 4 || length > sendSize || send[0] != 2) {
            Fail("a Response of Length " + std::to_string(length) + " (code " + std::to_string(send[0]) +
                 ") in a send buffer of " + std::to_string(sendSize) + " bytes");
        }
        step.sent.assign(send.get(), send.get() + length);
    }
    if (output.pUserAttributes != nullptr) {
        size_t i = 0;
        for (; i < kMaxAttributes && output.pUserAttributes[i].raaType != raatMinimum; ++i) {
            const RAS_AUTH_ATTRIBUTE& a = output.pUserAttributes[i];
            const uint8_t* value = static_cast<const uint8_t*>(a.Value);
            if (value == nullptr && a.dwLength != 0) {
                Fail("an attribute of " + std::to_string(a.dwLength) + " bytes without a value");
            }
            step.attributes.emplace_back(value, value + (value != nullptr ? a.dwLength : 0));
        }
        if (i == kMaxAttributes) {
            Fail("an attribute array without its end");
        }
    }
    if (output.fSaveUserData) {
        step.savedUserData = true;
        if (output.pUserData == nullptr || output.dwSizeOfUserData == 0) {
            Fail("user data to save that is not there");
        }
        step.userData.assign(output.pUserData, output.pUserData + output.dwSizeOfUserData);
    }
    // EAPPWD_FUZZ_VERBOSE=1 shows each call's outcome, to see how far an input gets.
    static const bool verbose = std::getenv("EAPPWD_FUZZ_VERBOSE") != nullptr;
    if (verbose) {
        std::fprintf(stderr, "packet %zu bytes: result %u, action %d, auth result %u, %zu sent, %zu attributes%s\n",
                     packet ? packet->size() : 0, step.result, static_cast<int>(step.action), step.authResult,
                     step.sent.size(), step.attributes.size(), step.savedUserData ? ", user data saved" : "");
    }
    // The method's one degraded outcome: when the attributes cannot be allocated the
    // authentication still succeeds, without keys. Anywhere else keys must come with success.
    if (step.result == NO_ERROR && output.Action == EAPACTION_Done && output.dwAuthResultCode == NO_ERROR &&
        step.attributes.empty() && !g_allocationFailureArmed) {
        Fail("a success without the MPPE key attributes");
    }
    return step;
}

void Session::End()
{
    if (workBuffer_ != nullptr) {
        if (info_.RasEapEnd(workBuffer_) != NO_ERROR) {
            Fail("RasEapEnd failed");
        }
        workBuffer_ = nullptr;
    }
    // A failure armed but not reached must not fire in the next session's bookkeeping.
    Platform_FailLocalAllocAfter(-1);
    Heap_FailAfter(-1);
    if (Platform_LocalLiveCount() != localLiveBefore_) {
        Fail("the session left " + std::to_string(Platform_LocalLiveCount() - localLiveBefore_) +
             " local blocks allocated");
    }
    if (Heap_LiveCount() != heapLiveBefore_) {
        Fail("the session left " + std::to_string(Heap_LiveCount() - heapLiveBefore_) + " heap blocks allocated");
    }
}

}  // namespace fuzz
