#include "crypto/common.h"
#include "host/eapcb.h"
#include "host/entry_points.h"
#include "host/identity_record.h"
#include "host/input_listing.h"
#include "host/mppe_attributes.h"
#include "host/saved_credentials.h"
#include "pwd/pwd_memory.h"
#include "support/trace.h"

namespace {

constexpr int32_t kSiteBufferAllocate = 501;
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

// The first source that applies gives identity and password.
void TakeCredentials(EAPCB* pwb, PPP_EAP_INPUT* input)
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
    TakeCredentials(pwb, pPppEapInput);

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
        Pwd_ReleaseExchangeValues(st);
        Local_Release("RasEapEnd", pwb, sizeof(EAPCB), kSiteBufferRelease);
    }
    TracePrint(TRACE_INFO, "RasEapEnd :: exit with status NO_ERROR");
    return NO_ERROR;
}
