#include "host/module.h"
#include "support/trace.h"
#include "ui/dialogs.h"
#include "ui/ui_entry_points.h"

namespace {

void DisplaySettings(PlatformWindow parent)
{
    TracePrint(TRACE_VERBOSE, "DisplaySettings :: enter");
    const intptr_t result = Platform_DialogBox(&kSettingsDialogTemplate, ResourceModule(), parent, SettingsDialogProc, 0);
    TracePrint(TRACE_VERBOSE, "DisplaySettings :: returning with: %d", static_cast<int32_t>(result));
}

}  // namespace

intptr_t PLATFORM_CALLBACK SettingsDialogProc(PlatformWindow window, uint32_t message, uintptr_t wParam,
                                              intptr_t lParam)
{
    if (message == PLATFORM_WM_INITDIALOG) {
        TracePrint(TRACE_VERBOSE, "SettingsDialogProc :: %08X - WM_INITDIALOG", static_cast<uint32_t>(lParam));
        CenterDialog(window);
        return FALSE;
    }
    if (message != PLATFORM_WM_COMMAND)
        return FALSE;
    const int32_t id = DialogCommandId(wParam);
    if (id == PLATFORM_IDOK) {
        TracePrint(TRACE_VERBOSE, "SettingsDialogProc :: IDOK");
        static_cast<void>(Platform_EndDialog(window, PLATFORM_IDOK));
        TracePrint(TRACE_VERBOSE, "SettingsDialogProc :: returning - %d", 1);
        return TRUE;
    }
    if (id == PLATFORM_IDCANCEL) {
        static_cast<void>(Platform_EndDialog(window, PLATFORM_IDCANCEL));
        TracePrint(TRACE_VERBOSE, "SettingsDialogProc :: returning - %d", 1);
        return TRUE;
    }
    return FALSE;
}

DWORD WINAPI RasEapInvokeConfigUI(DWORD dwEapTypeId, HWND hwndParent, DWORD dwFlags, BYTE* pConnectionDataIn,
                                  DWORD dwSizeOfConnectionDataIn, BYTE** ppConnectionDataOut,
                                  DWORD* pdwSizeOfConnectionDataOut)
{
    EnsureTraceRegistered("RasEapInvokeConfigUI");
    static_cast<void>(dwEapTypeId);
    static_cast<void>(dwFlags);
    static_cast<void>(pConnectionDataIn);
    static_cast<void>(dwSizeOfConnectionDataIn);
    TracePrint(TRACE_INFO, "RasEapInvokeConfigUI :: return NO_ERROR");
    // The settings only inform: there is never connection data to hand back, and a host that
    // releases what it gets must not find its own stale values there.
    if (ppConnectionDataOut != nullptr)
        *ppConnectionDataOut = nullptr;
    if (pdwSizeOfConnectionDataOut != nullptr)
        *pdwSizeOfConnectionDataOut = 0;
    DisplaySettings(hwndParent);
    return NO_ERROR;
}
