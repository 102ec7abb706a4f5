#include "host/module.h"
#include "resources/resource.h"
#include "support/trace.h"
#include "ui/dialogs.h"

namespace {

// The text of the dialog's control id into field, a field of capacity code units; cut and
// always terminated. Returns the length read.
uint32_t ReadControl(PlatformWindow window, int32_t id, PlatformWChar* field, uint32_t capacity)
{
    return Platform_GetWindowText(Platform_DialogItem(window, id), field, capacity);
}

// The identity is the domain, a backslash and the user name, or the user name alone when the
// domain is empty; all of it within the field's IDENTITY_UNITS code units with the terminator,
// the domain first. A domain that leaves no room for the backslash stands alone, cut to fit.
void FillRecord(PlatformWindow window, EAP_IDENTITY_DIALOG* record)
{
    PlatformWChar* identity = record->wszIdentity;
    uint32_t used = ReadControl(window, IDC_DOMAIN, identity, IDENTITY_UNITS);
    if (used == 0) {
        static_cast<void>(ReadControl(window, IDC_USERNAME, identity, IDENTITY_UNITS));
    } else if (used + 1 < IDENTITY_UNITS) {
        identity[used++] = '\\';
        static_cast<void>(ReadControl(window, IDC_USERNAME, identity + used, IDENTITY_UNITS - used));
    }
    static_cast<void>(ReadControl(window, IDC_PASSWORD, record->wszPassword, PASSWORD_UNITS));
    TracePrint(TRACE_VERBOSE, "IdentityDialogProc :: username : %S", record->wszIdentity);
    TracePrint(TRACE_NEVER, "IdentityDialogProc :: password : %S", record->wszPassword);
}

}  // namespace

intptr_t PromptForIdentityInformation(PlatformWindow parent, EAP_IDENTITY_DIALOG* record, uint32_t* dialogError)
{
    TracePrint(TRACE_VERBOSE, "PromptForIdentityInformation :: called with %08X buffer", TracePtr(record));
    const intptr_t result = Platform_DialogBox(&kIdentityDialogTemplate, ResourceModule(), parent, IdentityDialogProc,
                                               reinterpret_cast<intptr_t>(record));
    const bool ended = result == PLATFORM_IDOK || result == PLATFORM_IDCANCEL;
    const uint32_t lastError = ended ? 0 : Platform_GetLastError();
    if (dialogError != nullptr)
        *dialogError = ended ? 0 : lastError != 0 ? lastError : ERROR_CANCELLED;
    if (result == PLATFORM_IDOK)
        TracePrint(TRACE_VERBOSE, "PromptForIdentityInformation :: user pressed ok");
    else if (result == PLATFORM_IDCANCEL)
        TracePrint(TRACE_VERBOSE, "PromptForIdentityInformation :: user canceled");
    else if (result == PLATFORM_DIALOG_FAILED)
        TracePrint(TRACE_VERBOSE, "PromptForIdentityInformation :: error opening dialog, status: %d",
                   static_cast<int32_t>(lastError));
    else
        TracePrint(TRACE_VERBOSE, "PromptForIdentityInformation :: unknown error opening dialog: %d",
                   static_cast<int32_t>(result));
    TracePrint(TRACE_VERBOSE, "PromptForIdentityInformation :: returning with: %d", static_cast<int32_t>(result));
    return result;
}

intptr_t PLATFORM_CALLBACK IdentityDialogProc(PlatformWindow window, uint32_t message, uintptr_t wParam,
                                              intptr_t lParam)
{
    if (message == PLATFORM_WM_INITDIALOG) {
        TracePrint(TRACE_VERBOSE, "IdentityDialogProc :: %08X - WM_INITDIALOG", static_cast<uint32_t>(lParam));
        Platform_SetDialogUserData(window, lParam);
        CenterDialog(window);
        return FALSE;
    }
    if (message != PLATFORM_WM_COMMAND)
        return FALSE;
    const int32_t id = DialogCommandId(wParam);
    if (id == PLATFORM_IDOK) {
        auto* record = reinterpret_cast<EAP_IDENTITY_DIALOG*>(Platform_DialogUserData(window));
        TracePrint(TRACE_VERBOSE, "IdentityDialogProc :: %08X - IDOK", TracePtr(record));
        if (record != nullptr)
            FillRecord(window, record);
        static_cast<void>(Platform_EndDialog(window, PLATFORM_IDOK));
        TracePrint(TRACE_VERBOSE, "IdentityDialogProc :: returning - %d", 1);
        return TRUE;
    }
    if (id == PLATFORM_IDCANCEL) {
        static_cast<void>(Platform_EndDialog(window, PLATFORM_IDCANCEL));
        TracePrint(TRACE_VERBOSE, "IdentityDialogProc :: returning - %d", 1);
        return TRUE;
    }
    return FALSE;
}
