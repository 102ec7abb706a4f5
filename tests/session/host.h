// A test host for the method library: it drives an authentication the way the RAS EAP host
// does, only through RasEapGetInfo and the routines that returns, in the host's calling order
// (RasEapGetInfo(52), RasEapInitialize(TRUE), RasEapBegin, RasEapMakeMessage once per packet,
// RasEapEnd), and keeps what the library hands over.
//
// Every received packet is delivered in a heap block of exactly the bytes that arrived, so a
// read past them is caught by the sanitizers and by valgrind. The output record and the send
// buffer are filled with a pattern before each call, so the test can tell what was written.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/raseap.h"

namespace session {

using Bytes = std::vector<uint8_t>;

using RasEapGetInfoFn = DWORD (*)(DWORD dwEapTypeId, PPP_EAP_INFO* pEapInfo);
using RasEapFreeMemoryFn = DWORD (*)(BYTE* pMemory);

struct MethodEntryPoints {
    RasEapGetInfoFn getInfo = nullptr;
    RasEapFreeMemoryFn freeMemory = nullptr;
};

// Loads the library at path with the dynamic loader (once per process; later calls return the
// same entry points) and looks up its two exports. Empty with a reason in *error on failure.
std::optional<MethodEntryPoints> LoadMethodLibrary(const std::string& path, std::string* error);
// Whether this process has loaded the library yet.
bool MethodLibraryLoaded();

// One value the library handed over in PPP_EAP_OUTPUT.pUserAttributes, copied.
struct Attribute {
    uint32_t type = 0;
    uint32_t length = 0;
    Bytes value;  // empty for a null Value
};

// The pattern byte the output record and the send buffer are filled with before each call.
inline constexpr uint8_t kUntouched = 0xA5;

// What one RasEapMakeMessage call did.
struct Step {
    DWORD result = 0;
    PPP_EAP_OUTPUT output{};
    bool outputUntouched = false;  // every byte of the output record still the pattern
    Bytes sent;                    // the Response (Length bytes) when Action is EAPACTION_Send
    std::vector<Attribute> attributes;  // when pUserAttributes was written
    Bytes userData;                     // when fSaveUserData was set
};

class TestHost {
public:
    explicit TestHost(MethodEntryPoints entry);
    ~TestHost();
    TestHost(const TestHost&) = delete;
    TestHost& operator=(const TestHost&) = delete;

    // RasEapGetInfo(52) and RasEapInitialize(TRUE); returns the first failing status.
    DWORD Start();
    const PPP_EAP_INFO& Info() const { return info_; }

    // RasEapBegin with pwszIdentity and pwszPassword (a null password when absent).
    DWORD Begin(const std::u16string& identity, const std::optional<std::u16string>& password,
                DWORD flags = 0);
    bool HasSession() const { return workBuffer_ != nullptr; }

    // RasEapMakeMessage with the packet (the first `delivered` bytes of it, all by default) or
    // with none, a send buffer of sendSize bytes and the session's input record (or none).
    Step Deliver(std::span<const uint8_t> packet, std::optional<size_t> delivered = {},
                 size_t sendSize = 1500, bool withInput = true);
    Step DeliverNothing(bool withInput = true);

    // RasEapEnd (also run by the destructor while a session is open).
    DWORD End();

    // Passes the same output record to every RasEapMakeMessage call from now on, filled with
    // the pattern only once, as a host that keeps its record between calls does; what a call
    // leaves in it is read as its Step.
    void KeepOutputRecord() { keepOutput_ = true; std::memset(&keptOutput_, kUntouched, sizeof keptOutput_); }

private:
    Step Call(const uint8_t* packet, size_t sendSize, bool withInput);

    MethodEntryPoints entry_;
    PPP_EAP_INFO info_{};
    void* workBuffer_ = nullptr;
    std::u16string identity_;
    std::u16string password_;
    bool hasPassword_ = false;
    PPP_EAP_INPUT input_{};
    bool keepOutput_ = false;
    PPP_EAP_OUTPUT keptOutput_{};
};

// UTF-16 from UTF-8 (the tests' identities and passwords are written in UTF-8, which is also
// the native build's ANSI code page).
std::u16string Utf16(const std::string& utf8);

// Captures what the process writes to standard error (the native debugger output) between
// construction and Stop().
class StderrCapture {
public:
    StderrCapture();
    ~StderrCapture();
    std::string Stop();

private:
    int saved_ = -1;
    std::string path_;
    bool stopped_ = false;
};

}  // namespace session
