#include "host/saved_credentials.h"

#include <cstring>

#include "crypto/common.h"
#include "host/eapcb.h"
#include "pwd/pwd_memory.h"
#include "support/trace.h"

namespace {

constexpr int32_t kSiteRecordAllocate = 801;
constexpr int32_t kSiteRecordRelease = 802;

// The protected password, or none (null) when the service refuses or cannot make its copy.
struct Blob {
    uint8_t* bytes;
    uint32_t length;
};

Blob Protect(const EAPCB* pwb)
{
    TracePrint(TRACE_VERBOSE, "EncryptData :: Enter");
    Blob blob{nullptr, 0};
    const auto* password = reinterpret_cast<const uint8_t*>(pwb->aszPassword);
    if (Platform_ProtectData(password, EAPCB_PasswordLength(pwb) + 1, &blob.bytes, &blob.length) != 0) {
        TracePrint(TRACE_VERBOSE, "EncryptData :: encryption failed");
        return Blob{nullptr, 0};
    }
    TracePrint(TRACE_VERBOSE, "EncryptData :: encryption succeeded");
    TracePrint(TRACE_VERBOSE, "EncryptData :: size of the encrypted data : %d", static_cast<int32_t>(blob.length));
    TraceHexDump(TRACE_VERBOSE, blob.bytes, static_cast<int32_t>(blob.length));
    return blob;
}

void ReleaseRecord(EAPCB* pwb)
{
    Local_Release("RasEapMakeMessage", pwb->pUserData, sizeof(ENCRYPTED_USER_IDENTITY), kSiteRecordRelease);
    pwb->pUserData = nullptr;
}

}  // namespace

uint32_t EncryptData(EAPCB* pwb)
{
    if (pwb->pUserData != nullptr)
        ReleaseRecord(pwb);
    auto* record = reinterpret_cast<ENCRYPTED_USER_IDENTITY*>(
        Local_Allocate("RasEapMakeMessage", sizeof(ENCRYPTED_USER_IDENTITY), kSiteRecordAllocate));
    if (record == nullptr) {
        const uint32_t error = Local_AllocationError();
        TracePrint(TRACE_ERROR, "RasEapMakeMessage :: Out of memory");
        return error;
    }
    pwb->pUserData = record;

    // A record without its protected password would replace the good one the host keeps with
    // one that can never authenticate: when there is no blob, there is nothing to save.
    const Blob blob = Protect(pwb);
    uint32_t status = NO_ERROR;
    if (blob.bytes == nullptr) {
        ReleaseRecord(pwb);
    } else if (blob.length > SAVED_PASSWORD_CAPACITY) {
        ReleaseRecord(pwb);
        status = ERROR_NOT_ENOUGH_MEMORY;
    } else {
        static_cast<void>(CopyBytes(record->abEncryptedPassword, blob.bytes, static_cast<int32_t>(blob.length)));
        record->cbEncryptedPassword = blob.length;
        const uint32_t identityLength = EAPCB_IdentityLength(pwb);
        static_cast<void>(CopyBytes(record->szIdentity, pwb->aszIdentity, static_cast<int32_t>(identityLength)));
    }
    // The blob comes from the local allocator through the protection service, untraced.
    if (blob.bytes != nullptr)
        Local_FreeBlock(blob.bytes);
    return status;
}

uint32_t PlainPassword_Length(const PlainPassword& password)
{
    if (password.bytes == nullptr)
        return 0;
    const void* end = std::memchr(password.bytes, 0, password.size);
    return end != nullptr ? static_cast<uint32_t>(static_cast<const uint8_t*>(end) - password.bytes) : password.size;
}

PlainPassword DecryptData(const ENCRYPTED_USER_IDENTITY* record)
{
    TracePrint(TRACE_VERBOSE, "DecryptData :: Enter");
    PlainPassword plain{nullptr, 0};
    // The length comes from outside: one the field cannot hold never reaches the service.
    const uint32_t blobLength = record->cbEncryptedPassword;
    if (blobLength > SAVED_PASSWORD_CAPACITY ||
        Platform_UnprotectData(record->abEncryptedPassword, blobLength, &plain.bytes, &plain.size) != 0) {
        TracePrint(TRACE_VERBOSE, "DecryptData :: decryption failed");
        return PlainPassword{nullptr, 0};
    }
    TracePrint(TRACE_VERBOSE, "DecryptData :: decryption succeeded");
    // Never emitted, so its argument is never read (the block need not hold a terminator).
    TracePrint(TRACE_NEVER, "DecryptData :: decrypted data : %s", plain.bytes);
    TracePrint(TRACE_VERBOSE, "DecryptData :: size of the decrypted data : %d",
               static_cast<int32_t>(PlainPassword_Length(plain)));
    return plain;
}
