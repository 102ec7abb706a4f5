// What the method's fuzz targets share: a process set up once (its own registry, trace and
// protection folders, a fixed clock and a random source replayed from a seed, so that an input
// always takes the same path), and a host that drives one session through the entry points and
// checks what the library hands back after every call.
//
// The host delivers every received packet in a heap block of exactly its size and gives the
// library a send buffer of the size the input chose followed by guard bytes, so that a read past
// the packet is caught by AddressSanitizer and a write past the buffer's stated size by the guard
// (the guard lies inside the same heap block, where the sanitizer cannot see it).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/raseap.h"
#include "tests/session/authenticator.h"

namespace fuzz {

using Bytes = std::vector<uint8_t>;

// Prepares the process once (idempotent): folders, trace switches, clock and random hooks.
void PrepareProcess();

// How the library's trace is taken for one input: lines are formatted and dropped, and the
// debugger copy of each line and dump is made too (the slower path through the registry) or not.
enum class TraceMode { Lines, LinesAndDebugger };

// Per input: restarts the library's random source from seed, sets the trace mode, picks the
// field products and arms the allocators to fail once (at the n-th local or heap allocation from
// now) or never.
struct InputSettings {
    uint64_t randomSeed = 0;
    TraceMode trace = TraceMode::Lines;
    std::optional<uint32_t> failLocalAllocation;
    std::optional<uint32_t> failHeapAllocation;
    // The portable products of the P-256 and P-521 fields instead of the processor's BMI2/ADX
    // ones (which are used where the processor has them).
    bool portableProducts = false;
};
void BeginInput(const InputSettings& settings);

// What one RasEapMakeMessage call did, after the host checked it.
struct Step {
    DWORD result = 0;
    PPP_EAP_ACTION action = EAPACTION_NoAction;
    DWORD authResult = 0;
    Bytes sent;          // the Response, when Action is EAPACTION_Send
    std::vector<Bytes> attributes;  // the values of the attribute array handed over, if any
    bool savedUserData = false;
    Bytes userData;
};

// One session through the entry points. Every check failure aborts the process with a message,
// which is how a fuzz target reports a finding.
class Session {
public:
    // RasEapGetInfo(52) and RasEapInitialize(TRUE).
    Session();
    ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    // RasEapBegin with the input record as given (the pointers inside must stay valid for the
    // whole session). Returns its status; on failure no work buffer exists.
    DWORD Begin(const PPP_EAP_INPUT& input);
    // RasEapBegin with an identity and a password, as the host's own credentials.
    DWORD Begin(const std::u16string& identity, const std::u16string& password);
    bool Open() const { return workBuffer_ != nullptr; }
    // The work buffer (an EAPCB), for a target that reads what RasEapBegin took.
    const void* WorkBuffer() const { return workBuffer_; }

    // RasEapMakeMessage with the packet (null for none) and a send buffer of sendSize bytes. A
    // packet without its 4-byte header or whose Length runs past its bytes is not delivered
    // (the host drops it): the library can only trust the Length.
    // withInput false passes no input record (the host may leave it out).
    Step Deliver(const std::optional<Bytes>& packet, size_t sendSize, bool withInput = true);

    // RasEapEnd; then every local and heap block the session took must be back.
    void End();

private:
    PPP_EAP_INFO info_{};
    PPP_EAP_INPUT input_{};
    std::u16string identity_;
    std::u16string password_;
    void* workBuffer_ = nullptr;
    int64_t localLiveBefore_ = 0;
    int64_t heapLiveBefore_ = 0;
};

// Stops the process with a finding.
[[noreturn]] void Fail(const std::string& what);

// The identity and password every session of the message targets uses, and their UTF-16 forms.
inline constexpr const char* kPeerIdentity = "fuzz.peer@example.org";
inline constexpr const char* kPassword = "correct horse battery staple";
std::u16string Utf16(const std::string& ascii);

// The test authenticator's settings for a conversation with the identity and password above.
session::AuthenticatorConfig PeerConfig(uint16_t group, std::array<uint8_t, 4> token);

// The random seed of every message-target session; its seeds are recorded with it.
inline constexpr uint64_t kMessageRandomSeed = 0x0123456789ABCDEFull;

}  // namespace fuzz
