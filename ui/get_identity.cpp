#include "host/identity_record.h"
#include "host/input_listing.h"
#include "host/saved_credentials.h"
#include "pwd/pwd_memory.h"
#include "support/trace.h"
#include "ui/dialogs.h"
#include "ui/ui_entry_points.h"

namespace {

constexpr const char* kRoutine = "RasEapGetIdentity";
// The allocation lines carry the routine's name spelled this way.
constexpr const char* kAllocationName = "RasEapGetIdenity";
constexpr int32_t kSiteRecordAllocate = 1101;
constexpr int32_t kSiteIdentityAllocate = 1102;
constexpr int32_t kSiteRecordRelease = 1103;
constexpr int32_t kSiteIdentityRelease = 1104;
constexpr uint32_t kIdentityBytes = IDENTITY_UNITS * sizeof(WCHAR);

// A block of `size` bytes from the host shown as the ANSI string it starts with: at most `size`
// bytes of it and never more than a saved record's identity field holds.
struct AnsiCopy {
    char text[SAVED_IDENTITY_SIZE];
};

void AnsiCopy_From(AnsiCopy* copy, const BYTE* block, uint32_t size)
{
    const uint32_t limit = size < SAVED_IDENTITY_SIZE - 1 ? size : SAVED_IDENTITY_SIZE - 1;
    uint32_t i = 0;
    for (; block != nullptr && i < limit && block[i] != 0; ++i)
        copy->text[i] = static_cast<char>(block[i]);
    copy->text[i] = '\0';
}

void TraceArguments(DWORD dwEapTypeId, DWORD dwFlags, const WCHAR* pwszPhonebook, const WCHAR* pwszEntry,
                    const BYTE* pConnectionDataIn, DWORD dwSizeOfConnectionDataIn, const BYTE* pUserDataIn,
                    DWORD dwSizeOfUserDataIn, BYTE** ppUserDataOut, const DWORD* pdwSizeOfUserDataOut,
                    WCHAR** ppwszIdentity)
{
    TracePrint(TRACE_VERBOSE, "RasEapGetIdentity :: id=%d", static_cast<int32_t>(dwEapTypeId));
    TracePrint(TRACE_VERBOSE, "RasEapGetIdentity :: flags=0x%X", static_cast<uint32_t>(dwFlags));
    TraceEapFlags(dwFlags);
    TracePrint(TRACE_VERBOSE, "RasEapGetIdentity :: pwszPhonebook: %S", pwszPhonebook);
    TracePrint(TRACE_VERBOSE, "RasEapGetIdentity :: pwszEntry: %S", pwszEntry);
    WideCopy connection;
    WideCopy_From(&connection, pConnectionDataIn, dwSizeOfConnectionDataIn / 2);
    TracePrint(TRACE_VERBOSE, "RasEapGetIdentity :: pConnectionDataIn: %S",
               pConnectionDataIn != nullptr ? connection.text : nullptr);
    WideCopy_Wipe(&connection);
    TracePrint(TRACE_VERBOSE, "RasEapGetIdentity :: dwSizeOfConnectionDataIn: %d",
               static_cast<int32_t>(dwSizeOfConnectionDataIn));
    AnsiCopy user;
    AnsiCopy_From(&user, pUserDataIn, dwSizeOfUserDataIn);
    TracePrint(TRACE_VERBOSE, "RasEapGetIdentity :: pUserDataIn: %s", pUserDataIn != nullptr ? user.text : nullptr);
    TracePrint(TRACE_VERBOSE, "RasEapGetIdentity :: dwSizeOfUserDataIn: %d", static_cast<int32_t>(dwSizeOfUserDataIn));
    TracePrint(TRACE_VERBOSE, "RasEapGetIdentity :: ppUserDataOut: %08X", TracePtr(ppUserDataOut));
    TracePrint(TRACE_VERBOSE, "RasEapGetIdentity :: pdwSizeOfUserDataOut: %d",
               pdwSizeOfUserDataOut != nullptr ? static_cast<int32_t>(*pdwSizeOfUserDataOut) : 0);
    TracePrint(TRACE_VERBOSE, "RasEapGetIdentity :: ppwszIdentity: %08X", TracePtr(ppwszIdentity));
}

// The blocks the routine owns until it hands them to the host.
struct Owned {
    EAP_IDENTITY_DIALOG* record;
    WCHAR* identity;
};

// Asks the dialog and, unless the user cancels, hands both blocks out.
DWORD AskUser(HWND hwndParent, Owned* owned, BYTE** ppUserDataOut, DWORD* pdwSizeOfUserDataOut,
              WCHAR** ppwszIdentity)
{
    owned->record = reinterpret_cast<EAP_IDENTITY_DIALOG*>(
        Local_Allocate(kAllocationName, sizeof(EAP_IDENTITY_DIALOG), kSiteRecordAllocate));
    if (owned->record != nullptr)
        owned->identity = reinterpret_cast<WCHAR*>(Local_Allocate(kAllocationName, kIdentityBytes, kSiteIdentityAllocate));
    if (owned->record == nullptr || owned->identity == nullptr) {
        const uint32_t error = Local_AllocationError();
        TracePrint(TRACE_ERROR, "RasEapGetIdentity :: Out of memory");
        return error;
    }

    EAP_IDENTITY_DIALOG* record = owned->record;
    TracePrint(TRACE_INFO, "RasEapGetIdentity :: prompt for identity and password using dialog at %08X",
               TracePtr(record));
    uint32_t dialogError = 0;
    const intptr_t result = PromptForIdentityInformation(hwndParent, record, &dialogError);
    if (result == PLATFORM_IDCANCEL)
        return ERROR_CANCELLED;
    // A dialog that could not be shown collected nothing: an empty identity handed out as a
    // success would only start an authentication that must fail.
    if (result != PLATFORM_IDOK)
        return dialogError;

    // Whatever the dialog left, the record goes out with both strings terminated in their fields.
    record->wszIdentity[IDENTITY_UNITS - 1] = 0;
    record->wszPassword[PASSWORD_UNITS - 1] = 0;
    TracePrint(TRACE_NEVER, "RasEapGetIdentity :: user: %S, pass: %S", record->wszIdentity, record->wszPassword);
    for (uint32_t i = 0; i < IDENTITY_UNITS; ++i)
        owned->identity[i] = record->wszIdentity[i];
    TracePrint(TRACE_VERBOSE, "RasEapGetIdentity :: setup the OUT parameters, identity is set to %S", owned->identity);
    *ppUserDataOut = reinterpret_cast<BYTE*>(record);
    TracePrint(TRACE_VERBOSE, "RasEapGetIdentity :: done with remembering ppUserDataOut");
    *pdwSizeOfUserDataOut = sizeof(EAP_IDENTITY_DIALOG);
    TracePrint(TRACE_VERBOSE, "RasEapGetIdentity :: done with remembering pdwSizeOfUserDataOut");
    *ppwszIdentity = owned->identity;
    TracePrint(TRACE_VERBOSE, "RasEapGetIdentity :: done with remembering ppwszIdentity");
    *owned = Owned{nullptr, nullptr};

    TracePrint(TRACE_VERBOSE, "RasEapGetIdentity :: output info");
    TracePrint(TRACE_VERBOSE, "RasEapGetIdentity :: ppUserDataOut: %S",
               reinterpret_cast<const EAP_IDENTITY_DIALOG*>(*ppUserDataOut)->wszIdentity);
    TracePrint(TRACE_VERBOSE, "RasEapGetIdentity :: pdwSizeofUserDataOut: %d", static_cast<int32_t>(*pdwSizeOfUserDataOut));
    TracePrint(TRACE_VERBOSE, "RasEapGetIdentity :: ppwszIdentity: %S", *ppwszIdentity);
    return NO_ERROR;
}

}  // namespace

DWORD WINAPI RasEapGetIdentity(DWORD dwEapTypeId, HWND hwndParent, DWORD dwFlags, const WCHAR* pwszPhonebook,
                               const WCHAR* pwszEntry, BYTE* pConnectionDataIn, DWORD dwSizeOfConnectionDataIn,
                               BYTE* pUserDataIn, DWORD dwSizeOfUserDataIn, BYTE** ppUserDataOut,
                               DWORD* pdwSizeOfUserDataOut, WCHAR** ppwszIdentity)
{
    EnsureTraceRegistered(kRoutine);
    TracePrint(TRACE_INFO, "RasEapGetIdentity :: Enter");
    TraceArguments(dwEapTypeId, dwFlags, pwszPhonebook, pwszEntry, pConnectionDataIn, dwSizeOfConnectionDataIn,
                   pUserDataIn, dwSizeOfUserDataIn, ppUserDataOut, pdwSizeOfUserDataOut, ppwszIdentity);

    Owned owned{nullptr, nullptr};
    DWORD status;
    if ((dwFlags & RAS_EAP_FLAG_NON_INTERACTIVE) != 0) {
        TracePrint(TRACE_VERBOSE, "RasEapGetIdentity :: Return ERROR_INTERACTIVE_MODE to prompt for username and password");
        if (pUserDataIn == nullptr || dwSizeOfUserDataIn != sizeof(ENCRYPTED_USER_IDENTITY))
            TracePrint(TRACE_INFO, "RasEapGetIdentity :: There are no saved credentials");
        status = ERROR_INTERACTIVE_MODE;
    } else if (ppUserDataOut == nullptr || pdwSizeOfUserDataOut == nullptr || ppwszIdentity == nullptr) {
        TracePrint(TRACE_ERROR, "RasEapGetIdentity :: missing out parameter");
        status = ERROR_INVALID_PARAMETER;
    } else {
        status = AskUser(hwndParent, &owned, ppUserDataOut, pdwSizeOfUserDataOut, ppwszIdentity);
    }

    TracePrint(TRACE_VERBOSE, "RasEapGetIdentity :: free memory, %08X, %08X", TracePtr(owned.record),
               TracePtr(owned.identity));
    Local_Release(kRoutine, owned.record, sizeof(EAP_IDENTITY_DIALOG), kSiteRecordRelease);
    Local_Release(kRoutine, owned.identity, kIdentityBytes, kSiteIdentityRelease);
    TracePrint(TRACE_INFO, "RasEapGetIdentity :: exit with status: %d", static_cast<int32_t>(status));
    return status;
}
