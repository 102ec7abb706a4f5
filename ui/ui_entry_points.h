// The user-interface routines the RAS EAP host calls: identity acquisition before or during a
// connection, and the configuration dialog. All three are exported.
#pragma once

#include "platform/raseap.h"

extern "C" {

// Asks the identity dialog for the user's identity and password, unless the host forbids
// interaction (RAS_EAP_FLAG_NON_INTERACTIVE: ERROR_INTERACTIVE_MODE, nothing written). On OK,
// and when the dialog cannot be shown (an empty identity), hands out an EAP_IDENTITY_DIALOG as
// user data (1062 bytes) and the identity as a wide string of 274 code units, both for
// RasEapFreeMemory, and returns NO_ERROR. Cancel: ERROR_CANCELLED, nothing handed out. No memory:
// the platform's last error, nothing handed out. Null out pointers: ERROR_INVALID_PARAMETER.
EAPPWD_EXPORT DWORD WINAPI RasEapGetIdentity(DWORD dwEapTypeId, HWND hwndParent, DWORD dwFlags,
                                             const WCHAR* pwszPhonebook, const WCHAR* pwszEntry,
                                             BYTE* pConnectionDataIn, DWORD dwSizeOfConnectionDataIn,
                                             BYTE* pUserDataIn, DWORD dwSizeOfUserDataIn, BYTE** ppUserDataOut,
                                             DWORD* pdwSizeOfUserDataOut, WCHAR** ppwszIdentity);

// The method's interactive user interface: the identity dialog. On OK hands out an
// EAP_IDENTITY_DIALOG (1062 bytes, for RasEapFreeMemory) as the interactive data; on Cancel or a
// dialog that cannot be shown the data is null and its size 0. NO_ERROR, or the platform's last
// error when the record cannot be allocated; ERROR_INVALID_PARAMETER for null out pointers.
EAPPWD_EXPORT DWORD WINAPI RasEapInvokeInteractiveUI(DWORD dwEapTypeId, HWND hWndParent, BYTE* pUIContextData,
                                                     DWORD dwSizeofUIContextData, BYTE** ppDataFromInteractiveUI,
                                                     DWORD* pdwSizeOfDataFromInteractiveUI);

// Shows the informational settings dialog. The connection data is ignored and none is returned
// (the out arguments are not written). Always NO_ERROR.
EAPPWD_EXPORT DWORD WINAPI RasEapInvokeConfigUI(DWORD dwEapTypeId, HWND hwndParent, DWORD dwFlags,
                                                BYTE* pConnectionDataIn, DWORD dwSizeOfConnectionDataIn,
                                                BYTE** ppConnectionDataOut, DWORD* pdwSizeOfConnectionDataOut);
}
