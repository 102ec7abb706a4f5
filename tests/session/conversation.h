// What the session tests share: the process's own registry and trace folders, the library,
// one conversation between the test authenticator and the library behind the test host, and
// the checks on what the host received.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

#include "tests/session/authenticator.h"
#include "tests/session/host.h"
#include "tests/session/trace_capture.h"

namespace session {

// Session states as the library numbers them.
inline constexpr uint32_t kStateId = 1;
inline constexpr uint32_t kStateCommit = 3;
inline constexpr uint32_t kStateConfirm = 5;
inline constexpr uint32_t kStateDone = 7;

// Creates (once per process, before the library is loaded) a temporary registry folder and
// trace folder and points EAPPWD_REGISTRY_DIR and EAPPWD_TRACE_DIR at them. Idempotent.
void PrepareProcessEnvironment();
const std::string& TraceFolder();

// Sets the two trace switches under HKLM "Software\Microsoft\Tracing\EAP-PWD"; an absent
// value is deleted. The key is also the native trace service's own for the name EAP-PWD: its
// "EnableFileTracing" is set to 1, and the mask filters its log as well as the debugger copy
// (kEveryLevel: the log gets every line). Uses the seam's own registry, which shares the folder
// with the library.
inline constexpr uint32_t kEveryLevel = 0xFFFFFFFF;
void SetTraceSwitches(std::optional<uint32_t> enableDebugConsole, std::optional<uint32_t> mask);

// The library's trace log (<trace folder>/EAP-PWD.log): Mark() remembers its end, Since()
// returns what was appended after the mark.
class TraceLog {
public:
    TraceLog();
    void Mark();
    std::string Since() const;

private:
    size_t offset_ = 0;
};

// A stream of the test's own random values, from the process seed and the test's name.
uint64_t SeedForThisTest();

// Which fields of PPP_EAP_OUTPUT a call may have written; every other one must still hold the
// host's pattern.
enum OutputField : uint32_t {
    kFieldAction = 1,
    kFieldAuthResult = 2,
    kFieldAttributes = 4,
    kFieldUserData = 8,  // fSaveUserData, pUserData, dwSizeOfUserData
};
::testing::AssertionResult OnlyWritten(const Step& step, uint32_t fields);

// EAPACTION_NoAction with ERROR_PPP_INVALID_PACKET, nothing else written.
::testing::AssertionResult Refused(const Step& step);
// EAPACTION_Send, return 0, nothing else written.
::testing::AssertionResult Sent(const Step& step);

// One conversation: the authenticator on one side, the library behind the test host on the
// other. Each exchange step delivers the authenticator's request, expects a Response and has
// the authenticator check it.
class Conversation {
public:
    Conversation(AuthenticatorConfig config, MethodEntryPoints entry, uint64_t seed);

    // RasEapGetInfo, RasEapInitialize and RasEapBegin with the peer identity and password.
    ::testing::AssertionResult Open(DWORD flags = 0);
    ::testing::AssertionResult Id(uint8_t code = kCodeRequest);
    ::testing::AssertionResult Commit(uint8_t code = kCodeRequest);
    ::testing::AssertionResult Confirm(uint8_t code = kCodeRequest);
    // EAP-Success after the Confirm exchange: Done, 0 and the MPPE attributes.
    ::testing::AssertionResult Succeed(Step* step = nullptr);
    // Opens and runs the exchanges until the library is in `state`.
    ::testing::AssertionResult Reach(uint32_t state);
    // Runs the remaining exchanges from `state` and EAP-Success.
    ::testing::AssertionResult CompleteFrom(uint32_t state, Step* success = nullptr);

    Step Deliver(const Bytes& packet) { return host.Deliver(packet); }

    AuthenticatorConfig config;
    Authenticator auth;
    TestHost host;
    // Bytes of junk delivered after each request, outside its Length.
    size_t trailingJunk = 0;
    // Applied to each request of the exchange steps before it is delivered.
    void (*editRequest)(Bytes& request) = nullptr;

private:
    ::testing::AssertionResult Exchange(const Bytes& request, const char* what,
                                        bool (Authenticator::*take)(std::span<const uint8_t>));
};

// The three attribute entries of a successful authentication, exactly as the host must get
// them from the MSK.
::testing::AssertionResult MppeAttributesCarry(const std::vector<Attribute>& attributes,
                                               const Bytes& msk);

// Checks the allocation trace lines of text: every "+++... Allocated N bytes at ADDR" has a
// later "---... Free ADDR" and every Free of a non-zero address had an allocation before it.
// Unless told otherwise, a text without any allocation line fails too (nothing was traced).
// The address a line shows is its low 32 bits only, so blocks are paired by those bits.
::testing::AssertionResult AllocationsReleased(const std::string& text, bool requireSome = true);
// The same for a trace captured through the hooks, with every line's block told apart by its
// full address, as the local allocator handed it out.
::testing::AssertionResult AllocationsReleased(const std::string& text, const CapturedBlocks& blocks,
                                               bool requireSome = true);

// Where in text the secret appears: plain, and as hex in upper and lower case, contiguous,
// byte-separated by spaces, and in the reversed order of the debugger's dump lines; any run
// of `window` consecutive bytes counts. Empty when it appears nowhere.
std::string FindSecret(const std::string& text, std::span<const uint8_t> secret,
                       size_t window = 8);

// The library under test: EAPPWD_LIBRARY when set, else the path the build gave.
MethodEntryPoints LibraryUnderTest();
// The library's path: $EAPPWD_LIBRARY, else the one built beside the tests.
std::string LibraryUnderTestPath();

// A test of the library under test through its entry points, with tracing switched off.
class LibraryTest : public ::testing::Test {
protected:
    void SetUp() override;

    MethodEntryPoints entry;
};

// The same once per EAP-pwd group.
class GroupLibraryTest : public LibraryTest, public ::testing::WithParamInterface<uint16_t> {};

// The name of a group's instance of a test: "Group19".
std::string GroupTestName(const ::testing::TestParamInfo<uint16_t>& info);

}  // namespace session
