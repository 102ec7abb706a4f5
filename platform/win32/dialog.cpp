// Dialogs and window geometry: thin calls into the window manager (user32).
//
// With the dialogUser hook set, a procedure of our own stands in front of the dialog's: it
// forwards every message, and once the dialog is on the screen it lets the hook type and press
// as a person would, on a timer (WM_TIMER comes only when the queue is empty, so the dialog
// manager has shown the dialog by then).
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include "platform/backend.h"

namespace {

constexpr UINT_PTR kUserTimer = 0xEA50;
constexpr UINT kUserTimerMilliseconds = 10;
constexpr DWORD kErrorTimeout = 1460;
constexpr wchar_t kScriptedProperty[] = L"EapPwdScriptedDialog";

struct ScriptedDialog {
    PlatformDialogProc proc;
    intptr_t param;
    uint32_t templateId;
    int32_t (*user)(PlatformWindow dialog, uint32_t templateId, uint32_t round);
    uint32_t round;
};

// The user's turn: one press, or the end of a dialog that stays open too long.
void UserTurn(HWND window, ScriptedDialog* scripted)
{
    if (!IsWindowVisible(window))
        return;
    if (scripted->round == PLATFORM_DIALOG_ROUNDS) {
        KillTimer(window, kUserTimer);
        EndDialog(window, PLATFORM_DIALOG_FAILED);
        return;
    }
    const int32_t id = scripted->user(window, scripted->templateId, scripted->round++);
    SendMessageW(window, WM_COMMAND, MAKEWPARAM(static_cast<WORD>(id), BN_CLICKED),
                 reinterpret_cast<LPARAM>(GetDlgItem(window, id)));
}

INT_PTR CALLBACK ScriptedProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_INITDIALOG) {
        auto* scripted = reinterpret_cast<ScriptedDialog*>(lParam);
        SetPropW(window, kScriptedProperty, scripted);
        SetTimer(window, kUserTimer, kUserTimerMilliseconds, nullptr);
        return scripted->proc(window, message, wParam, scripted->param);
    }
    // Messages before WM_INITDIALOG (WM_SETFONT) find no record and go unhandled, as the
    // dialog's own procedure would leave them.
    auto* scripted = static_cast<ScriptedDialog*>(GetPropW(window, kScriptedProperty));
    if (scripted == nullptr)
        return FALSE;
    if (message == WM_TIMER && wParam == kUserTimer) {
        UserTurn(window, scripted);
        return TRUE;
    }
    if (message == WM_DESTROY) {
        KillTimer(window, kUserTimer);
        RemovePropW(window, kScriptedProperty);
    }
    return scripted->proc(window, message, wParam, lParam);
}

}  // namespace

intptr_t PlatformBackend_DialogBox(const PlatformDialogTemplate* dialog, PlatformModule resources,
                                   PlatformWindow parent, PlatformDialogProc proc, intptr_t param)
{
    const auto instance = static_cast<HINSTANCE>(resources);
    const auto user = Platform_Hooks().dialogUser;
    if (user == nullptr)
        return DialogBoxParamW(instance, MAKEINTRESOURCEW(dialog->id), parent, proc, param);
    ScriptedDialog scripted{proc, param, dialog->id, user, 0};
    const INT_PTR result = DialogBoxParamW(instance, MAKEINTRESOURCEW(dialog->id), parent, ScriptedProc,
                                           reinterpret_cast<LPARAM>(&scripted));
    if (result == PLATFORM_DIALOG_FAILED && scripted.round == PLATFORM_DIALOG_ROUNDS)
        SetLastError(kErrorTimeout);
    return result;
}

bool Platform_EndDialog(PlatformWindow dialog, intptr_t result) { return EndDialog(dialog, result) != FALSE; }

PlatformWindow Platform_DialogItem(PlatformWindow dialog, int32_t id) { return GetDlgItem(dialog, id); }

uint32_t Platform_GetWindowText(PlatformWindow window, PlatformWChar* buffer, uint32_t capacity)
{
    if (capacity == 0)
        return 0;
    buffer[0] = 0;
    const int room = capacity > 0x7FFFFFFFu ? 0x7FFFFFFF : static_cast<int>(capacity);
    const int length = GetWindowTextW(window, buffer, room);
    return length > 0 ? static_cast<uint32_t>(length) : 0;
}

bool Platform_SetWindowText(PlatformWindow window, const PlatformWChar* text)
{
    return SetWindowTextW(window, text) != FALSE;
}

void Platform_SetDialogUserData(PlatformWindow dialog, intptr_t value) { SetWindowLongPtrW(dialog, DWLP_USER, value); }

intptr_t Platform_DialogUserData(PlatformWindow dialog) { return GetWindowLongPtrW(dialog, DWLP_USER); }

PlatformWindow Platform_DesktopWindow() { return GetDesktopWindow(); }

bool PlatformBackend_WindowRect(PlatformWindow window, PlatformRect* rect)
{
    RECT r;
    if (!GetWindowRect(window, &r))
        return false;
    *rect = PlatformRect{r.left, r.top, r.right, r.bottom};
    return true;
}

bool PlatformBackend_MoveWindow(PlatformWindow window, int32_t x, int32_t y)
{
    return SetWindowPos(window, nullptr, x, y, -1, -1, SWP_NOSIZE | SWP_NOZORDER) != FALSE;
}
