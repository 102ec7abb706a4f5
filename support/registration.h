// Self-registration as the RAS EAP host's method for EAP type 52, under HKEY_LOCAL_MACHINE
// "System\CurrentControlSet\Services\RasMan\PPP\EAP\52". Both routines are exported and return
// an HRESULT: S_OK (0), or 0x80070000 | (e & 0xFFFF) for the Windows error e that stopped them.
#pragma once

#include <cstdint>

#include "platform/raseap.h"

extern "C" {

// Creates the method's key and writes its ten values in order: "FriendlyName", the dialog and
// capability switches, and the library's own path as "Path", "ConfigUIPath", "IdentityPath"
// and "InteractiveUIPath". Stops at the first value that cannot be written (the ones before it
// stay); registering again writes the same data.
EAPPWD_EXPORT int32_t WINAPI DllRegisterServer();

// Deletes the method's key "52" with its values; the parent key stays. ERROR_FILE_NOT_FOUND's
// HRESULT when there is none.
EAPPWD_EXPORT int32_t WINAPI DllUnregisterServer();
}
