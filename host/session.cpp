#include <cstring>

#include "crypto/common.h"
#include "host/eapcb.h"
#include "host/entry_points.h"
#include "host/fragments.h"
#include "host/identity_record.h"
#include "host/input_listing.h"
#include "host/mppe_attributes.h"
#include "host/saved_credentials.h"
#include "platform/platform.h"
#include "pwd/pwd_memory.h"
#include "support/trace.h"

namespace {

constexpr int32_t kSiteBufferAllocate = 501;
constexpr int32_t kSiteSavedCopyAllocate = 502;
constexpr int32_t kSitePlainRelease = 503;
constexpr int32_t kSiteSavedCopyRelease = 504;
constexpr int32_t kSiteBufferReleaseOnFailure = 505;
constexpr int32_t kSiteInteractiveRelease = 601;
constexpr int32_t kSiteUserDataRelease = 602;
constexpr int32_t kSiteCommitRelease = 603;
constexpr int32_t kSiteServerCommitRelease = 604;
constexpr int32_t kSiteBufferRelease = 605;

void TakeIdentity(EAPCB* pwb, const WCHAR* identity)
{
    static_cast<void>(Platform_WideToAnsi(identity, pwb->aszIdentity, sizeof(pwb->aszIdentity)));
}

void TakePassword(EAPCB* pwb, const WCHAR* password)
{
    static_cast<void>(Platform_WideToAnsi(password, pwb->aszPassword, sizeof(pwb->aszPassword)));
}

// Identity and password from an identity record that came as interactive or connection data.
void TakeRecord(EAPCB* pwb, const EAP_IDENTITY_DIALOG* record)
{
    WideCopy identity;
    WideCopy_From(&identity, record->wszIdentity, IDENTITY_UNITS);
    TakeIdentity(pwb, identity.text);
    WideField_ToAnsi(record->wszPassword, PASSWORD_UNITS, pwb->aszPassword, sizeof(pwb->aszPassword));
    TracePrint(TRACE_VERBOSE, "RasEapBegin :: identity : %S", identity.text);
    TracePrint(TRACE_NEVER, "RasEapBegin :: password : %S", record->wszPassword);
}

// Up to `limit` bytes of a field of `width` bytes, stopping at its first zero byte, into a
// field of the zero-filled work buffer (limit < its size, so the result stays terminated).
void TakeAnsi(char* destination, uint32_t limit, const uint8_t* field, uint32_t width)
{
    const void* end = std::memchr(field, 0, width);
    const uint32_t length = end != nullptr ? static_cast<uint32_t>(static_cast<const uint8_t*>(end) - field) : width;
    std::memcpy(destination, field, length < limit ? length : limit);
}

// Identity and password from the record saved after an earlier success, read from an aligned
// private copy: the identity within its field even when it lacks a terminator, the password as
// the protection service gives it back. Returns 0, or the platform's last error when the copy
// cannot be allocated.
uint32_t TakeSavedRecord(EAPCB* pwb, const PPP_EAP_INPUT* input)
{
    TracePrint(TRACE_INFO, "RasEapBegin :: user data received from the registry");
    auto* copy = reinterpret_cast<ENCRYPTED_USER_IDENTITY*>(
        Local_Allocate("RasEapBegin", sizeof(ENCRYPTED_USER_IDENTITY), kSiteSavedCopyAllocate));
    if (copy == nullptr) {
        const uint32_t error = Local_AllocationError();
        TracePrint(TRACE_ERROR, "RasEapBegin :: Out of memory");
        return error;
    }
    std::memcpy(copy, input->pUserData, sizeof(ENCRYPTED_USER_IDENTITY));
    const PlainPassword plain = DecryptData(copy);
    if (plain.bytes != nullptr)
        TakeAnsi(pwb->aszPassword, EAPCB_PASSWORD_SIZE - 1, plain.bytes, plain.size);
    TakeAnsi(pwb->aszIdentity, EAPCB_IDENTITY_SIZE - 1, reinterpret_cast<const uint8_t*>(copy->szIdentity),
             SAVED_IDENTITY_SIZE);
    Local_Release("RasEapBegin", plain.bytes, plain.size, kSitePlainRelease);
    Local_Release("RasEapBEgin", copy, sizeof(ENCRYPTED_USER_IDENTITY), kSiteSavedCopyRelease);
    TracePrint(TRACE_VERBOSE, "RasEapBegin :: identity : %s", pwb->aszIdentity);
    TracePrint(TRACE_NEVER, "RasEapBegin :: password : %s", pwb->aszPassword);
    return NO_ERROR;
}

// The first source that applies gives identity and password. Returns 0, or the platform's last
// error when a saved record cannot be read for want of memory.
uint32_t TakeCredentials(EAPCB* pwb, PPP_EAP_INPUT* input)
{
    const EAP_IDENTITY_DIALOG* record;
    if ((record = IdentityRecord_From(input->pUserData, input->dwSizeOfUserData)) != nullptr) {
        TracePrint(TRACE_INFO, "RasEapBegin :: user data received from RasEapGetIdentity()");
        TakeIdentity(pwb, input->pwszIdentity);
        WideField_ToAnsi(record->wszPassword, PASSWORD_UNITS, pwb->aszPassword, sizeof(pwb->aszPassword));
        TracePrint(TRACE_VERBOSE, "RasEapBegin :: identity in pInput: %S", input->pwszIdentity);
        TracePrint(TRACE_NEVER, "RasEapBegin :: password in pInput: %S", record->wszPassword);
        TracePrint(TRACE_VERBOSE, "RasEapBegin :: identity : %s", pwb->aszIdentity);
        TracePrint(TRACE_NEVER, "RasEapBegin :: password : %s", pwb->aszPassword);
        SecureZero(input->pUserData, input->dwSizeOfUserData);
    } else if (input->pUserData != nullptr && input->dwSizeOfUserData == sizeof(ENCRYPTED_USER_IDENTITY)) {
        return TakeSavedRecord(pwb, input);
    } else if ((record = IdentityRecord_From(input->pDataFromInteractiveUI,
                                          input->dwSizeOfDataFromInteractiveUI)) != nullptr) {
        TracePrint(TRACE_INFO, "RasEapBegin :: user data received from RasEapInvokeInteractiveUI()");
        TakeRecord(pwb, record);
    } else if ((record = IdentityRecord_From(input->pConnectionData, input->dwSizeOfConnectionData)) != nullptr) {
        TracePrint(TRACE_INFO, "RasEapBegin :: user data received from RasEapInvokeConfigUI()");
        TakeRecord(pwb, record);
    } else {
        TracePrint(TRACE_INFO, "RasEapBegin :: user data received from the standard dialog");
        TakeIdentity(pwb, input->pwszIdentity);
        TakePassword(pwb, input->pwszPassword);
        TracePrint(TRACE_VERBOSE, "RasEapBegin :: identity : %S", input->pwszIdentity);
        TracePrint(TRACE_NEVER, "RasEapBegin :: password : %S", input->pwszPassword);
    }
    return NO_ERROR;
}

}  // namespace

DWORD WINAPI RasEapBegin(VOID** ppWorkBuffer, PPP_EAP_INPUT* pPppEapInput)
{
    EnsureTraceRegistered("RasEapBegin");
    TracePrint(TRACE_INFO, "RasEapBegin :: Enter");
    TraceEapInput("RasEapBegin", pPppEapInput);

    auto* pwb = reinterpret_cast<EAPCB*>(Local_Allocate("RasEapBegin", sizeof(EAPCB), kSiteBufferAllocate));
    if (pwb == nullptr) {
        TracePrint(TRACE_ERROR, "RasEapBegin :: Not enough memory");
        return ERROR_NOT_ENOUGH_MEMORY;
    }
    pwb->dwFlags = pPppEapInput->fFlags;
    pwb->dwState = PWDSTATE_IdRequest;
    pwb->dwInitialId = pPppEapInput->bInitialId;
    TracePrint(TRACE_VERBOSE, "RasEapBegin :: Save user identity in the work buffer");
    const uint32_t status = TakeCredentials(pwb, pPppEapInput);
    // The password is the secret everything else is derived from; its length is not (the
    // conversions before this point and the hashing that follows take time by the length).
    Platform_MarkSecret(pwb->aszPassword, EAPCB_PasswordLength(pwb));
    if (status != NO_ERROR) {
        // The host's out pointer stays as it was.
        TracePrint(TRACE_INFO, "RasEapBegin :: exit with status %d with %08X ppWorkBuffer", static_cast<int32_t>(status),
                   TracePtr(*ppWorkBuffer));
        Local_Release("RasEapBegin", pwb, sizeof(EAPCB), kSiteBufferReleaseOnFailure);
        return status;
    }

    *ppWorkBuffer = pwb;
    TracePrint(TRACE_INFO, "RasEapBegin :: exit with status %d with %08X ppWorkBuffer", 0, TracePtr(pwb));
    return NO_ERROR;
}

DWORD WINAPI RasEapEnd(VOID* pWorkBuffer)
{
    TracePrint(TRACE_INFO, "RasEapEnd :: Enter");
    auto* pwb = static_cast<EAPCB*>(pWorkBuffer);
    if (pwb != nullptr) {
        PwdExchangeState* st = &pwb->exchange;
        if (pwb->pDataFromInteractiveUI != nullptr)
            Local_Release("RasEapEnd", pwb->pDataFromInteractiveUI, pwb->dwSizeOfDataFromInteractiveUI,
                          kSiteInteractiveRelease);
        pwb->pDataFromInteractiveUI = nullptr;
        if (pwb->pUserData != nullptr)
            Local_Release("RasEapEnd", pwb->pUserData, sizeof(ENCRYPTED_USER_IDENTITY), kSiteUserDataRelease);
        pwb->pUserData = nullptr;
        if (st->pCommit != nullptr)
            Local_Release("RasEapEnd", st->pCommit, Pwd_CommitLength(st->pCurve), kSiteCommitRelease);
        st->pCommit = nullptr;
        if (st->pServerCommit != nullptr)
            Local_Release("RasEapEnd", st->pServerCommit, Pwd_CommitLength(st->pCurve), kSiteServerCommitRelease);
        st->pServerCommit = nullptr;
        EapUtilAuthAttributeArrayFree(pwb->pUserAttributes);
        pwb->pUserAttributes = nullptr;
        Fragments_Release(pwb);
        Pwd_ReleaseExchangeValues(st);
        Local_Release("RasEapEnd", pwb, sizeof(EAPCB), kSiteBufferRelease);
    }
    TracePrint(TRACE_INFO, "RasEapEnd :: exit with status NO_ERROR");
    return NO_ERROR;
}
