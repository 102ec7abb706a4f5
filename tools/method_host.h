// The client as the RAS EAP host of the method library: it loads the library with the system's
// loader, reaches it only through its exports (RasEapGetInfo, RasEapFreeMemory and, when there,
// RasEapGetIdentity) and the routines RasEapGetInfo returns, and calls them in the host's order:
// RasEapGetInfo(52), RasEapInitialize(TRUE), RasEapBegin, RasEapMakeMessage once per packet,
// RasEapEnd, RasEapInitialize(FALSE).
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/raseap.h"

namespace client {

using Bytes = std::vector<uint8_t>;

// Bytes that may hold a password: overwritten before their storage is released.
class SecretBytes {
public:
    SecretBytes() = default;
    explicit SecretBytes(std::span<const uint8_t> bytes) : bytes_(bytes.begin(), bytes.end()) {}
    SecretBytes(const SecretBytes&) = delete;
    SecretBytes& operator=(const SecretBytes&) = delete;
    SecretBytes(SecretBytes&& other) noexcept;
    SecretBytes& operator=(SecretBytes&& other) noexcept;
    ~SecretBytes() { Wipe(); }

    void Wipe();
    bool empty() const { return bytes_.empty(); }
    size_t size() const { return bytes_.size(); }
    uint8_t* data() { return bytes_.data(); }
    const uint8_t* data() const { return bytes_.data(); }

private:
    Bytes bytes_;
};

// A UTF-16 string that may be a password, overwritten on release.
class SecretText {
public:
    SecretText() = default;
    explicit SecretText(std::u16string text) : text_(std::move(text)) {}
    SecretText(const SecretText&) = delete;
    SecretText& operator=(const SecretText&) = delete;
    SecretText(SecretText&& other) noexcept : text_(std::move(other.text_)) { other.Wipe(); }
    SecretText& operator=(SecretText&& other) noexcept;
    ~SecretText() { Wipe(); }

    void Wipe();
    char16_t* data() { return text_.data(); }

private:
    std::u16string text_;
};

using RasEapGetInfoFn = DWORD(WINAPI*)(DWORD dwEapTypeId, PPP_EAP_INFO* pEapInfo);
using RasEapFreeMemoryFn = DWORD(WINAPI*)(BYTE* pMemory);
using RasEapGetIdentityFn = DWORD(WINAPI*)(DWORD dwEapTypeId, HWND hwndParent, DWORD dwFlags, const WCHAR* pwszPhonebook,
                                      const WCHAR* pwszEntry, BYTE* pConnectionDataIn,
                                      DWORD dwSizeOfConnectionDataIn, BYTE* pUserDataIn, DWORD dwSizeOfUserDataIn,
                                      BYTE** ppUserDataOut, DWORD* pdwSizeOfUserDataOut, WCHAR** ppwszIdentity);

struct Library {
    void* handle = nullptr;
    RasEapGetInfoFn getInfo = nullptr;
    RasEapFreeMemoryFn freeMemory = nullptr;
    RasEapGetIdentityFn getIdentity = nullptr;  // null when the library does not export it
};

// The library at path (dlopen, LoadLibraryW) and its exports. Empty with the reason in *error.
std::optional<Library> LoadMethodLibrary(const std::string& path, std::string* error);

// What RasEapGetIdentity handed out: the identity record for RasEapBegin's user data and the
// identity.
struct DialogAnswer {
    DWORD status = 0;
    SecretBytes record;
    std::u16string identity;
};

// Shows the identity dialog through RasEapGetIdentity (interactive, no parent window), with the
// saved record as the user data it may look at. The blocks handed out are copied and returned
// to the library with RasEapFreeMemory (the record wiped first).
DialogAnswer AskIdentity(const Library& library, std::span<const uint8_t> savedRecord);

// The 32-byte MPPE keys of the attributes the library handed over on success.
struct MppeKeys {
    std::optional<Bytes> send;  // MS-MPPE-Send-Key: the 32 bytes at offset 9 of its 56-byte value
    std::optional<Bytes> recv;  // MS-MPPE-Recv-Key
};

// What one RasEapMakeMessage call did.
struct Turn {
    DWORD result = 0;
    PPP_EAP_ACTION action = EAPACTION_NoAction;
    DWORD authResult = 0;
    Bytes sent;                      // the Response, when Action is EAPACTION_Send
    MppeKeys keys;                   // when the library handed over attributes
    std::optional<Bytes> savedRecord;  // when it asked for its user data to be saved
};

// Where RasEapBegin takes identity and password from.
struct Credentials {
    std::u16string identity;
    const std::u16string* password = nullptr;  // null: a null pwszPassword
    std::span<const uint8_t> userData;       // pUserData (a saved or a dialog record); may be empty
};

// One authentication through the library's session routines.
class MethodSession {
public:
    explicit MethodSession(const Library& library) : library_(library) {}
    ~MethodSession();
    MethodSession(const MethodSession&) = delete;
    MethodSession& operator=(const MethodSession&) = delete;

    // RasEapGetInfo(52) and RasEapInitialize(TRUE): the first failing status, with the step that
    // failed in *step.
    DWORD Start(std::string* step);
    DWORD Begin(const Credentials& credentials);
    // RasEapMakeMessage with exactly the packet's bytes and a send buffer of sendSize bytes.
    Turn Deliver(std::span<const uint8_t> packet, size_t sendSize);
    // RasEapEnd, then RasEapInitialize(FALSE) (also done by the destructor).
    void End();

    // The time spent inside the library's routines so far: the sum of the durations of the
    // RasEapGetInfo, RasEapInitialize, RasEapBegin, RasEapMakeMessage and RasEapEnd calls of
    // this session, measured around each call on the monotonic clock.
    std::chrono::steady_clock::duration LibraryTime() const { return libraryTime_; }

private:
    // Calls fn() and adds its duration to libraryTime_.
    template <typename Fn>
    auto Timed(Fn fn);

    const Library& library_;
    std::chrono::steady_clock::duration libraryTime_{};
    PPP_EAP_INFO info_{};
    bool initialized_ = false;
    void* workBuffer_ = nullptr;
    std::u16string identity_;
    SecretText password_;
    SecretBytes userData_;
    PPP_EAP_INPUT input_{};
};

// UTF-16 from UTF-8 and back (identities and passwords are UTF-8 on the command line).
std::u16string Utf16(std::string_view utf8);
std::string Utf8(std::u16string_view utf16);

}  // namespace client
