// RasEapBegin with whatever the host hands back as user data, interactive data or connection
// data, of any size: the saved-credentials record (792 bytes) and the identity record (1062
// bytes) are the sizes that mean something, every other size must be ignored. When a session
// begins, a whole conversation runs with the test authenticator on the identity and password
// the library took, through EAP-Success, so that the record saved at the end is built from
// hostile credentials too; that record must give the password back.
//
// Input: mode (byte 0: bits 0-1 how the protection service answers, bit 2 the trace's
// debugger copy, bits 3-4 the block's size: from bytes 1-2, 792, 1062, from bytes 1-2), the
// size (bytes 1-2, modulo 2048), which fields carry the block (byte 3: user data, interactive
// data, connection data, all three), the host's flags (bytes 4-7), the group and seed of the
// conversation (byte 8), the saved record's stored blob length (byte 9: 0 leaves it as the block
// has it, n sets it to 504 + n, around the 512 bytes its field holds), then the block's bytes
// (zeros past the input's end).
//
// The protection service: the real one (a blob in the record must be one it made, so the record
// is almost always refused); one that hands back the blob as the password (the record's parsing
// and the password's length reach the library); the real one, with the target sealing the blob
// area's bytes first (the real unprotection succeeds on them); one that fails.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "crypto/common.h"
#include "host/eapcb.h"
#include "host/saved_credentials.h"
#include "platform/platform.h"
#include "tests/fuzz/fuzz_host.h"
#include "tests/session/authenticator.h"

namespace {

using fuzz::Bytes;

enum class Protection { Real, Plain, Sealed, Failing };

constexpr size_t kRecordSize = sizeof(ENCRYPTED_USER_IDENTITY);
constexpr size_t kBlobOffset = offsetof(ENCRYPTED_USER_IDENTITY, abEncryptedPassword);
constexpr size_t kLengthOffset = offsetof(ENCRYPTED_USER_IDENTITY, cbEncryptedPassword);

uint32_t PlainUnprotect(const uint8_t* blob, uint32_t blobLength, uint8_t** data, uint32_t* length)
{
    *data = static_cast<uint8_t*>(Platform_LocalAlloc(blobLength));
    if (*data == nullptr) {
        return ERROR_NOT_ENOUGH_MEMORY;
    }
    std::memcpy(*data, blob, blobLength);
    *length = blobLength;
    return 0;
}

uint32_t FailingProtect(const uint8_t*, uint32_t, uint8_t**, uint32_t*) { return ERROR_INVALID_DATA; }

// Replaces the record's blob area by the real seal of its bytes (as many as the stored length
// says, at most what leaves room for the seal's overhead).
void Seal(Bytes& block)
{
    uint32_t length = 0;
    std::memcpy(&length, block.data() + kLengthOffset, sizeof length);
    length = std::min<uint32_t>(length, 400);
    uint8_t* blob = nullptr;
    uint32_t blobLength = 0;
    if (Platform_ProtectData(block.data() + kBlobOffset, length, &blob, &blobLength) != 0) {
        return;
    }
    if (blobLength <= kRecordSize - kBlobOffset) {
        std::fill(block.begin() + kBlobOffset, block.end(), 0);
        std::memcpy(block.data() + kBlobOffset, blob, blobLength);
        std::memcpy(block.data() + kLengthOffset, &blobLength, sizeof blobLength);
    }
    Platform_LocalFree(blob);
}

// The protected password of a record the library asked to save must be the session's password
// with its terminator.
void CheckSavedRecord(const Bytes& record, const std::string& password)
{
    if (record.size() != kRecordSize) {
        fuzz::Fail("a saved record of " + std::to_string(record.size()) + " bytes");
    }
    uint32_t blobLength = 0;
    std::memcpy(&blobLength, record.data() + kLengthOffset, sizeof blobLength);
    if (blobLength > kRecordSize - kBlobOffset) {
        fuzz::Fail("a saved record whose blob length is " + std::to_string(blobLength));
    }
    uint8_t* plain = nullptr;
    uint32_t plainLength = 0;
    if (Platform_UnprotectData(record.data() + kBlobOffset, blobLength, &plain, &plainLength) != 0) {
        fuzz::Fail("a saved record whose password does not unprotect");
    }
    const bool same = plainLength == password.size() + 1 && std::memcmp(plain, password.c_str(), plainLength) == 0;
    SecureZero(plain, plainLength);
    Platform_LocalFree(plain);
    if (!same) {
        fuzz::Fail("a saved record that does not carry the session's password");
    }
}

// A whole conversation on the credentials the library took.
void Converse(fuzz::Session& session, uint8_t seed, bool checkRecord)
{
    const auto* pwb = static_cast<const EAPCB*>(session.WorkBuffer());
    session::AuthenticatorConfig config;
    config.group = session::kGroups[seed % session::kGroups.size()];
    config.peerIdentity.assign(pwb->aszIdentity, EAPCB_IdentityLength(pwb));
    config.password.assign(pwb->aszPassword, EAPCB_PasswordLength(pwb));
    config.token = std::array<uint8_t, 4>{0x5A, 0x7E, 0xD0, seed};
    session::Authenticator auth(config, seed);

    const Bytes id = auth.IdRequest();
    if (!auth.TakeIdResponse(session.Deliver(id, 1500).sent)) {
        return;
    }
    const Bytes commit = auth.CommitRequest();
    if (!auth.TakeCommitResponse(session.Deliver(commit, 1500).sent)) {
        return;
    }
    const Bytes confirm = auth.ConfirmRequest();
    if (!auth.TakeConfirmResponse(session.Deliver(confirm, 1500).sent)) {
        return;
    }
    const fuzz::Step success = session.Deliver(auth.Success(), 1500);
    if (checkRecord && success.savedUserData) {
        CheckSavedRecord(success.userData, config.password);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    constexpr size_t kHead = 10;
    if (size < kHead) {
        return 0;
    }
    const auto protection = static_cast<Protection>(data[0] & 3);
    size_t blockSize = (static_cast<size_t>(data[1]) << 8 | data[2]) % 2048;
    switch ((data[0] >> 3) & 3) {
    case 1: blockSize = kRecordSize; break;
    case 2: blockSize = 1062; break;
    default: break;
    }
    const uint8_t fields = data[3] % 4;
    DWORD hostFlags = 0;
    std::memcpy(&hostFlags, data + 4, sizeof hostFlags);
    Bytes block(data + kHead, data + std::min(size, kHead + blockSize));
    block.resize(blockSize, 0);
    if (data[9] != 0 && block.size() == kRecordSize) {
        const uint32_t stored = 504u + data[9];
        std::memcpy(block.data() + kLengthOffset, &stored, sizeof stored);
    }

    fuzz::InputSettings settings;
    settings.randomSeed = 0xC0FFEE;
    settings.trace = (data[0] & 4) != 0 ? fuzz::TraceMode::LinesAndDebugger : fuzz::TraceMode::Lines;
    fuzz::BeginInput(settings);
    PlatformHooks& hooks = Platform_Hooks();
    hooks.unprotectData = protection == Protection::Plain ? PlainUnprotect
                          : protection == Protection::Failing ? FailingProtect : nullptr;
    hooks.protectData = protection == Protection::Failing ? FailingProtect : nullptr;
    if (protection == Protection::Sealed && block.size() == kRecordSize) {
        Seal(block);
    }

    // Each field gets its own copy: the library wipes an identity record it took.
    Bytes userData = block;
    Bytes interactive = block;
    Bytes connection = block;
    std::u16string identity = fuzz::Utf16(fuzz::kPeerIdentity);
    std::u16string password = fuzz::Utf16(fuzz::kPassword);
    PPP_EAP_INPUT input{};
    input.dwSizeInBytes = sizeof input;
    input.fFlags = hostFlags;
    input.pwszIdentity = identity.data();
    input.pwszPassword = password.data();
    if (fields == 0 || fields == 3) {
        input.pUserData = userData.data();
        input.dwSizeOfUserData = static_cast<DWORD>(userData.size());
    }
    if (fields == 1 || fields == 3) {
        input.fDataReceivedFromInteractiveUI = TRUE;
        input.pDataFromInteractiveUI = interactive.data();
        input.dwSizeOfDataFromInteractiveUI = static_cast<DWORD>(interactive.size());
    }
    if (fields == 2 || fields == 3) {
        input.pConnectionData = connection.data();
        input.dwSizeOfConnectionData = static_cast<DWORD>(connection.size());
    }

    {
        fuzz::Session session;
        if (session.Begin(input) == NO_ERROR) {
            // The saved record's password is checked with the real service.
            hooks.unprotectData = nullptr;
            Converse(session, data[8], protection != Protection::Failing);
        }
        session.End();
    }
    hooks.unprotectData = nullptr;
    hooks.protectData = nullptr;
    return 0;
}
