#include "resources/resource.h"
#include "ui/dialogs.h"

namespace {

using Kind = PlatformControlKind;

constexpr PlatformDialogControl kIdentityControls[] = {
    {PLATFORM_IDOK, Kind::DefaultButton, PLATFORM_WTEXT("OK"), 0, 61, 162, 50, 14, false},
    {PLATFORM_IDCANCEL, Kind::PushButton, PLATFORM_WTEXT("Cancel"), 0, 116, 162, 50, 14, false},
    {IDC_USERNAME, Kind::Edit, nullptr, 0, 66, 94, 149, 13, false},
    {IDC_PASSWORD, Kind::PasswordEdit, nullptr, 0, 66, 111, 149, 14, false},
    {PLATFORM_IDC_STATIC, Kind::Label, PLATFORM_WTEXT("Username:"), 0, 12, 95, 42, 12, false},
    {PLATFORM_IDC_STATIC, Kind::Label, PLATFORM_WTEXT("Password:"), 0, 12, 113, 40, 11, false},
    {PLATFORM_IDC_STATIC, Kind::Label, PLATFORM_WTEXT("Logon domain:"), 0, 12, 132, 50, 14, false},
    {IDC_DOMAIN, Kind::Edit, nullptr, 0, 67, 130, 149, 13, false},
    {PLATFORM_IDC_STATIC, Kind::Picture, nullptr, IDB_IDENTITY_BANNER, 8, 6, 213, 81, false},
    {PLATFORM_IDC_STATIC, Kind::Line, nullptr, 0, 0, 150, 228, 1, false},
};

constexpr PlatformDialogControl kSettingsControls[] = {
    {PLATFORM_IDOK, Kind::DefaultButton, PLATFORM_WTEXT("OK"), 0, 80, 143, 50, 14, false},
    {PLATFORM_IDC_STATIC, Kind::Picture, nullptr, IDB_SETTINGS_BANNER, 56, 7, 149, 57, false},
    {PLATFORM_IDC_STATIC, Kind::Label, PLATFORM_WTEXT("Vellicor EAP-pwd Method for Windows based on RFC 5931."), 0,
     18, 75, 225, 21, false},
    {PLATFORM_IDCANCEL, Kind::PushButton, PLATFORM_WTEXT("Cancel"), 0, 132, 143, 50, 14, false},
    {PLATFORM_IDC_STATIC, Kind::Label, PLATFORM_WTEXT("When connecting:"), 0, 18, 94, 59, 8, false},
    {IDC_USE_LOGON, Kind::CheckBox,
     PLATFORM_WTEXT("Automatically use my Windows logon name and password (and domain if any)."), 0, 44, 107, 174,
     27, true},
};

template <size_t N>
constexpr uint32_t Count(const PlatformDialogControl (&)[N])
{
    return static_cast<uint32_t>(N);
}

}  // namespace

const PlatformDialogTemplate kIdentityDialogTemplate = {
    IDD_IDENTITY, PLATFORM_WTEXT("Enter Identity"), 228, 180, kIdentityControls, Count(kIdentityControls),
};

const PlatformDialogTemplate kSettingsDialogTemplate = {
    IDD_SETTINGS, PLATFORM_WTEXT("Settings"), 261, 164, kSettingsControls, Count(kSettingsControls),
};
