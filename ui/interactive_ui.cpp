#include "host/identity_record.h"
#include "pwd/pwd_memory.h"
#include "support/trace.h"
#include "ui/dialogs.h"
#include "ui/ui_entry_points.h"

namespace {

constexpr const char* kRoutine = "RasEapInvokeInteractiveUI";
constexpr int32_t kSiteRecordAllocate = 1201;
constexpr int32_t kSiteRecordRelease = 1202;

}  // namespace

DWORD WINAPI RasEapInvokeInteractiveUI(DWORD dwEapTypeId, HWND hWndParent, BYTE* pUIContextData,
                                       DWORD dwSizeofUIContextData, BYTE** ppDataFromInteractiveUI,
                                       DWORD* pdwSizeOfDataFromInteractiveUI)
{
    EnsureTraceRegistered(kRoutine);
    TracePrint(TRACE_INFO, "RasEapInvokeInteractiveUI :: Enter");
    TracePrint(TRACE_VERBOSE, "RasEapInvokeInteractiveUI :: dwEapTypeId=%d", static_cast<int32_t>(dwEapTypeId));
    TracePrint(TRACE_VERBOSE, "RasEapInvokeInteractiveUI :: pUIContextData: 0x%X", TracePtr(pUIContextData));
    TracePrint(TRACE_VERBOSE, "RasEapInvokeInteractiveUI :: dwSizeofUIContextData: %d",
               static_cast<int32_t>(dwSizeofUIContextData));

    if (ppDataFromInteractiveUI == nullptr || pdwSizeOfDataFromInteractiveUI == nullptr) {
        TracePrint(TRACE_ERROR, "RasEapInvokeInteractiveUI :: missing out parameter");
        TracePrint(TRACE_INFO, "RasEapInvokeInteractiveUI :: exit with status: %d",
                   static_cast<int32_t>(ERROR_INVALID_PARAMETER));
        return ERROR_INVALID_PARAMETER;
    }
    *ppDataFromInteractiveUI = nullptr;
    *pdwSizeOfDataFromInteractiveUI = 0;

    DWORD status = NO_ERROR;
    auto* record = reinterpret_cast<EAP_IDENTITY_DIALOG*>(
        Local_Allocate(kRoutine, sizeof(EAP_IDENTITY_DIALOG), kSiteRecordAllocate));
    intptr_t result = PLATFORM_IDCANCEL;
    uint32_t dialogError = 0;
    if (record == nullptr) {
        status = Local_AllocationError();
        TracePrint(TRACE_ERROR, "RasEapInvokeInteractiveUI :: Out of memory");
    } else if ((result = PromptForIdentityInformation(hWndParent, record, &dialogError)) == PLATFORM_IDOK) {
        TracePrint(TRACE_VERBOSE, "RasEapInvokeInteractiveUI :: set the OUT parameters");
        // The record goes out with both strings terminated in their fields.
        record->wszIdentity[IDENTITY_UNITS - 1] = 0;
        record->wszPassword[PASSWORD_UNITS - 1] = 0;
        *ppDataFromInteractiveUI = reinterpret_cast<BYTE*>(record);
        *pdwSizeOfDataFromInteractiveUI = sizeof(EAP_IDENTITY_DIALOG);
        TracePrint(TRACE_VERBOSE, "RasEapInvokeInteractiveUI :: identity : %S", record->wszIdentity);
        TracePrint(TRACE_NEVER, "RasEapInvokeInteractiveUI :: password : %S", record->wszPassword);
        record = nullptr;
    } else {
        TracePrint(TRACE_VERBOSE, "RasEapInvokeInteractiveUI :: dialog prompt failed, returning without identity/password");
        // Cancel is the user's answer; a dialog that could not be shown is a failure.
        if (result != PLATFORM_IDCANCEL)
            status = dialogError;
    }

    Local_Release(kRoutine, record, sizeof(EAP_IDENTITY_DIALOG), kSiteRecordRelease);
    TracePrint(TRACE_INFO, "RasEapInvokeInteractiveUI :: exit with status: %d", static_cast<int32_t>(status));
    return status;
}
