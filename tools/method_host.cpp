#include "tools/method_host.h"

#include "platform/posix/utf8.h"

#include "tools/system.h"

#include <algorithm>
#include <cstring>
#include <memory>

namespace client {

namespace {

constexpr DWORD kEapTypePwd = 52;

// The value layout of an MPPE key attribute as the library hands it over: Vendor-Id (4),
// Vendor-Type, Vendor-Length, Salt (2), Key-Length, the key, padding.
constexpr uint32_t kMppeValueLength = 56;
constexpr size_t kMppeKeyOffset = 9;
constexpr size_t kMppeKeyLength = 32;
constexpr uint32_t kMicrosoftVendor = 311;
constexpr uint8_t kSendKey = 16;
constexpr uint8_t kRecvKey = 17;
// The longest attribute array the library hands over (two keys); the walk stops there even
// without the raatMinimum entry.
constexpr size_t kMaxAttributes = 16;

template <typename Fn>
Fn Symbol(void* handle, const char* name)
{
    return reinterpret_cast<Fn>(LibrarySymbol(handle, name));
}

// The host's wide strings are UTF-16 on both systems (WCHAR is wchar_t on Windows).
static_assert(sizeof(WCHAR) == sizeof(char16_t));
WCHAR* Host(char16_t* text) { return reinterpret_cast<WCHAR*>(text); }
const char16_t* Text(const WCHAR* text) { return reinterpret_cast<const char16_t*>(text); }

MppeKeys KeysOf(const RAS_AUTH_ATTRIBUTE* attributes)
{
    MppeKeys keys;
    for (size_t i = 0; attributes != nullptr && i < kMaxAttributes && attributes[i].raaType != raatMinimum; ++i) {
        const RAS_AUTH_ATTRIBUTE& a = attributes[i];
        if (a.raaType != raatVendorSpecific || a.dwLength != kMppeValueLength || a.Value == nullptr)
            continue;
        const auto* v = static_cast<const uint8_t*>(a.Value);
        const uint32_t vendor = static_cast<uint32_t>(v[0]) << 24 | static_cast<uint32_t>(v[1]) << 16 |
                                static_cast<uint32_t>(v[2]) << 8 | v[3];
        if (vendor != kMicrosoftVendor)
            continue;
        Bytes key(v + kMppeKeyOffset, v + kMppeKeyOffset + kMppeKeyLength);
        if (v[4] == kSendKey)
            keys.send = std::move(key);
        else if (v[4] == kRecvKey)
            keys.recv = std::move(key);
    }
    return keys;
}

}  // namespace

SecretBytes::SecretBytes(SecretBytes&& other) noexcept : bytes_(std::move(other.bytes_))
{
    other.Wipe();
}

SecretBytes& SecretBytes::operator=(SecretBytes&& other) noexcept
{
    if (this != &other) {
        Wipe();
        bytes_ = std::move(other.bytes_);
        other.Wipe();
    }
    return *this;
}

void SecretBytes::Wipe()
{
    if (!bytes_.empty())
        WipeMemory(bytes_.data(), bytes_.size());
    bytes_.clear();
}

SecretText& SecretText::operator=(SecretText&& other) noexcept
{
    if (this != &other) {
        Wipe();
        text_ = std::move(other.text_);
        other.Wipe();
    }
    return *this;
}

void SecretText::Wipe()
{
    if (!text_.empty())
        WipeMemory(text_.data(), text_.size() * sizeof(char16_t));
    text_.clear();
}

std::optional<Library> LoadMethodLibrary(const std::string& path, std::string* error)
{
    Library library;
    library.handle = OpenLibrary(path, error);
    if (library.handle == nullptr)
        return std::nullopt;
    library.getInfo = Symbol<RasEapGetInfoFn>(library.handle, "RasEapGetInfo");
    library.freeMemory = Symbol<RasEapFreeMemoryFn>(library.handle, "RasEapFreeMemory");
    library.getIdentity = Symbol<RasEapGetIdentityFn>(library.handle, "RasEapGetIdentity");
    if (library.getInfo == nullptr || library.freeMemory == nullptr) {
        *error = path + " does not export RasEapGetInfo and RasEapFreeMemory";
        CloseLibrary(library.handle);
        return std::nullopt;
    }
    return library;
}

DialogAnswer AskIdentity(const Library& library, std::span<const uint8_t> savedRecord)
{
    DialogAnswer answer;
    // The routine takes the saved record as a mutable block; it gets a copy of its own.
    SecretBytes saved(savedRecord);
    BYTE* record = nullptr;
    DWORD recordSize = 0;
    WCHAR* identity = nullptr;
    answer.status = library.getIdentity(kEapTypePwd, nullptr, 0, nullptr, nullptr, nullptr, 0,
                                        saved.empty() ? nullptr : saved.data(), static_cast<DWORD>(saved.size()),
                                        &record, &recordSize, &identity);
    if (answer.status == NO_ERROR && record != nullptr) {
        answer.record = SecretBytes(std::span<const uint8_t>(record, recordSize));
        WipeMemory(record, recordSize);
    }
    if (answer.status == NO_ERROR && identity != nullptr)
        answer.identity = Text(identity);
    if (record != nullptr)
        library.freeMemory(record);
    if (identity != nullptr)
        library.freeMemory(reinterpret_cast<BYTE*>(identity));
    return answer;
}

MethodSession::~MethodSession()
{
    End();
}

template <typename Fn>
auto MethodSession::Timed(Fn fn)
{
    const auto started = std::chrono::steady_clock::now();
    const auto result = fn();
    libraryTime_ += std::chrono::steady_clock::now() - started;
    return result;
}

DWORD MethodSession::Start(std::string* step)
{
    *step = "RasEapGetInfo(52)";
    DWORD status = Timed([&] { return library_.getInfo(kEapTypePwd, &info_); });
    if (status != NO_ERROR)
        return status;
    if (info_.RasEapInitialize == nullptr || info_.RasEapBegin == nullptr || info_.RasEapEnd == nullptr ||
        info_.RasEapMakeMessage == nullptr) {
        *step = "RasEapGetInfo(52) (a session routine is missing)";
        return ERROR_INVALID_PARAMETER;
    }
    *step = "RasEapInitialize(TRUE)";
    status = Timed([&] { return info_.RasEapInitialize(TRUE); });
    initialized_ = status == NO_ERROR;
    return status;
}

DWORD MethodSession::Begin(const Credentials& credentials)
{
    identity_ = credentials.identity;
    if (credentials.password != nullptr)
        password_ = SecretText(*credentials.password);
    userData_ = SecretBytes(credentials.userData);
    input_ = PPP_EAP_INPUT{};
    input_.dwSizeInBytes = sizeof input_;
    input_.fFlags = 0;
    input_.fAuthenticator = FALSE;
    input_.pwszIdentity = Host(identity_.data());
    input_.pwszPassword = credentials.password != nullptr ? Host(password_.data()) : nullptr;
    input_.bInitialId = 0;
    input_.pUserData = userData_.empty() ? nullptr : userData_.data();
    input_.dwSizeOfUserData = static_cast<DWORD>(userData_.size());
    return Timed([&] { return info_.RasEapBegin(&workBuffer_, &input_); });
}

Turn MethodSession::Deliver(std::span<const uint8_t> packet, size_t sendSize)
{
    Turn turn;
    // Exactly the bytes that arrived, in a block of their own.
    std::unique_ptr<uint8_t[]> received(new uint8_t[packet.empty() ? 1 : packet.size()]);
    if (!packet.empty())
        std::memcpy(received.get(), packet.data(), packet.size());
    std::unique_ptr<uint8_t[]> send(new uint8_t[sendSize]());
    PPP_EAP_OUTPUT output{};
    output.dwSizeInBytes = sizeof output;

    turn.result = Timed([&] {
        return info_.RasEapMakeMessage(workBuffer_, reinterpret_cast<PPP_EAP_PACKET*>(received.get()),
                                       reinterpret_cast<PPP_EAP_PACKET*>(send.get()), static_cast<DWORD>(sendSize),
                                       &output, &input_);
    });
    turn.action = output.Action;
    turn.authResult = output.dwAuthResultCode;
    if (output.Action == EAPACTION_Send && sendSize >= 4) {
        const size_t length = std::min<size_t>(static_cast<size_t>(send[2]) << 8 | send[3], sendSize);
        turn.sent.assign(send.get(), send.get() + length);
    }
    turn.keys = KeysOf(output.pUserAttributes);
    if (output.fSaveUserData && output.pUserData != nullptr)
        turn.savedRecord = Bytes(output.pUserData, output.pUserData + output.dwSizeOfUserData);
    return turn;
}

void MethodSession::End()
{
    if (workBuffer_ != nullptr) {
        Timed([&] { return info_.RasEapEnd(workBuffer_); });
        workBuffer_ = nullptr;
    }
    if (initialized_) {
        Timed([&] { return info_.RasEapInitialize(FALSE); });
        initialized_ = false;
    }
    password_.Wipe();
    userData_.Wipe();
}

std::u16string Utf16(std::string_view utf8)
{
    std::u16string out;
    AppendUtf16FromUtf8(out, utf8.data(), utf8.size());
    return out;
}

std::string Utf8(std::u16string_view utf16)
{
    std::string out;
    for (size_t i = 0; i < utf16.size(); ++i) {
        uint32_t c = utf16[i];
        if (c >= 0xD800 && c < 0xDC00 && i + 1 < utf16.size() && utf16[i + 1] >= 0xDC00 && utf16[i + 1] < 0xE000) {
            c = 0x10000 + ((c - 0xD800) << 10) + (static_cast<uint32_t>(utf16[i + 1]) - 0xDC00);
            ++i;
        } else if (c >= 0xD800 && c < 0xE000) {
            c = 0xFFFD;
        }
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (c >> 18));
            out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

}  // namespace client
