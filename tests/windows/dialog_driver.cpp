// A person at the identity dialog of another process, for the Windows client's test under Wine:
//
//   dialog_driver.exe USERNAME PASSWORD FILLED GO
//
// waits (at most 60 s) for the library's "Enter Identity" dialog to be shown, types the user
// name and password into it, creates the file FILLED (so that the test can take a picture of the
// filled dialog), waits for the file GO and presses OK. Exit status 0 when OK was pressed, 1 when
// no dialog came or GO never appeared, 2 for a usage error.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <cstdio>

#include "resources/resource.h"

namespace {

constexpr int kAttempts = 600;  // of 100 ms each
constexpr DWORD kPause = 100;

HWND ShownDialog()
{
    for (int i = 0; i < kAttempts; ++i) {
        // FindWindow sees the dialog before WM_INITDIALOG is done; it is ready once visible.
        HWND dialog = FindWindowW(L"#32770", L"Enter Identity");
        if (dialog != nullptr && IsWindowVisible(dialog))
            return dialog;
        Sleep(kPause);
    }
    return nullptr;
}

bool WaitForFile(const wchar_t* path)
{
    for (int i = 0; i < kAttempts; ++i) {
        if (GetFileAttributesW(path) != INVALID_FILE_ATTRIBUTES)
            return true;
        Sleep(kPause);
    }
    return false;
}

}  // namespace

int wmain(int argc, wchar_t** argv)
{
    if (argc != 5) {
        std::fputs("usage: dialog_driver.exe USERNAME PASSWORD FILLED GO\n", stderr);
        return 2;
    }
    HWND dialog = ShownDialog();
    if (dialog == nullptr) {
        std::fputs("dialog_driver: no Enter Identity dialog was shown\n", stderr);
        return 1;
    }
    SetDlgItemTextW(dialog, IDC_USERNAME, argv[1]);
    SetDlgItemTextW(dialog, IDC_PASSWORD, argv[2]);
    HANDLE filled = CreateFileW(argv[3], GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (filled != INVALID_HANDLE_VALUE)
        CloseHandle(filled);
    if (!WaitForFile(argv[4])) {
        std::fputs("dialog_driver: the test never said go\n", stderr);
        return 1;
    }
    SendMessageW(dialog, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), reinterpret_cast<LPARAM>(GetDlgItem(dialog, IDOK)));
    return 0;
}
