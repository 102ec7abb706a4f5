// The library's two modal dialogs: the identity dialog, which asks for user name, password and
// logon domain and fills an identity record, and the informational settings dialog. Both come
// from the resource module (ResourceModule) and center themselves on the desktop.
#pragma once

#include <cstdint>

#include "host/identity_record.h"
#include "platform/platform.h"

// The two templates as the resource script lays them out (resources/EAP-PWD.rc holds the same
// controls under the same ids); the native dialog manager builds the dialogs from these.
extern const PlatformDialogTemplate kIdentityDialogTemplate;
extern const PlatformDialogTemplate kSettingsDialogTemplate;

// Runs the identity dialog over parent to fill record (zero-filled by the caller). Returns the
// dialog's result: 1 (OK: the record holds identity and password), 2 (Cancel: the record is
// untouched), -1 (the dialog could not be shown: untouched) or whatever else the platform gave
// (0 for a parent that is no window). For any result but 1 and 2, *dialogError (when given)
// is the platform's last error as the dialog left it, read before anything was traced, or
// ERROR_CANCELLED when the platform set none; for 1 and 2 it is 0.
intptr_t PromptForIdentityInformation(PlatformWindow parent, EAP_IDENTITY_DIALOG* record,
                                      uint32_t* dialogError = nullptr);

// The identity dialog's procedure. Its creation parameter is the record to fill, kept in the
// dialog's user slot. OK composes the identity as domain, backslash and user name (the user name
// alone when the domain is empty) within the identity field's 274 code units, the domain first,
// and reads the password within its 257; both end the dialog (1 for OK, 2 for Cancel).
intptr_t PLATFORM_CALLBACK IdentityDialogProc(PlatformWindow window, uint32_t message, uintptr_t wParam,
                                              intptr_t lParam);

// The settings dialog's procedure: it only informs; OK and Cancel end it with 1 and 2.
intptr_t PLATFORM_CALLBACK SettingsDialogProc(PlatformWindow window, uint32_t message, uintptr_t wParam,
                                              intptr_t lParam);

// The control id of a PLATFORM_WM_COMMAND: the low 16 bits of its first parameter.
inline int32_t DialogCommandId(uintptr_t wParam) { return static_cast<uint16_t>(wParam & 0xFFFF); }

// Moves the window so that its center is the desktop's (each half taken by a signed division
// that truncates toward zero), keeping its size and z-order.
void CenterDialog(PlatformWindow window);
