// The RAS EAP host's records, types and status values. On Windows they come from the platform
// headers; natively this header defines the same records with the same member names, order and
// layout (wide strings are UTF-16 char16_t, DWORD is 32-bit, BOOL a 32-bit int), so the code
// that fills and reads them is the same in both builds.
#pragma once

#include <cstdint>

#if defined(_WIN32)

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#include <raseapif.h>
#include <raserror.h>

#define EAPPWD_EXPORT

#else

using BYTE = uint8_t;
using WORD = uint16_t;
using DWORD = uint32_t;
using BOOL = int32_t;
using CHAR = char;
using WCHAR = char16_t;
using PBYTE = BYTE*;
using LPBYTE = BYTE*;
using PVOID = void*;
using LPVOID = void*;
using HANDLE = void*;
using LPWSTR = WCHAR*;
using LPCWSTR = const WCHAR*;
using HWND = struct HWND__*;
#define VOID void

#define TRUE 1
#define FALSE 0
#define WINAPI
#define APIENTRY

// The exported entry points; the library is built with hidden visibility otherwise.
#define EAPPWD_EXPORT __attribute__((visibility("default")))

enum RAS_AUTH_ATTRIBUTE_TYPE : uint32_t {
    raatMinimum = 0,  // ends an attribute array
    raatVendorSpecific = 26,
};

struct RAS_AUTH_ATTRIBUTE {
    RAS_AUTH_ATTRIBUTE_TYPE raaType;
    DWORD dwLength;
    PVOID Value;
};
using PRAS_AUTH_ATTRIBUTE = RAS_AUTH_ATTRIBUTE*;

#define EAPCODE_Request 1
#define EAPCODE_Response 2
#define EAPCODE_Success 3
#define EAPCODE_Failure 4

#define RAS_EAP_FLAG_ROUTER 0x00000001
#define RAS_EAP_FLAG_NON_INTERACTIVE 0x00000002
#define RAS_EAP_FLAG_LOGON 0x00000004
#define RAS_EAP_FLAG_PREVIEW 0x00000008
#define RAS_EAP_FLAG_FIRST_LINK 0x00000010
#define RAS_EAP_FLAG_MACHINE_AUTH 0x00000020
#define RAS_EAP_FLAG_GUEST_ACCESS 0x00000040
#define RAS_EAP_FLAG_8021X_AUTH 0x00000080
#define RAS_EAP_FLAG_HOSTED_IN_PEAP 0x00000100

struct PPP_EAP_PACKET {
    BYTE Code;
    BYTE Id;
    BYTE Length[2];  // most significant byte first
    BYTE Data[1];
};
using PPPP_EAP_PACKET = PPP_EAP_PACKET*;

#define PPP_EAP_PACKET_HDR_LEN (sizeof(PPP_EAP_PACKET) - 1)

struct PPP_EAP_INPUT {
    DWORD dwSizeInBytes;
    DWORD fFlags;
    BOOL fAuthenticator;
    WCHAR* pwszIdentity;
    WCHAR* pwszPassword;
    BYTE bInitialId;
    RAS_AUTH_ATTRIBUTE* pUserAttributes;
    BOOL fAuthenticationComplete;
    DWORD dwAuthResultCode;
    HANDLE hTokenImpersonateUser;
    BOOL fSuccessPacketReceived;
    BOOL fDataReceivedFromInteractiveUI;
    PBYTE pDataFromInteractiveUI;
    DWORD dwSizeOfDataFromInteractiveUI;
    PBYTE pConnectionData;
    DWORD dwSizeOfConnectionData;
    PBYTE pUserData;
    DWORD dwSizeOfUserData;
    HANDLE hReserved;
};
using PPPP_EAP_INPUT = PPP_EAP_INPUT*;

enum PPP_EAP_ACTION : int32_t {
    EAPACTION_NoAction = 0,
    EAPACTION_Authenticate = 1,
    EAPACTION_Done = 2,
    EAPACTION_SendAndDone = 3,
    EAPACTION_Send = 4,
    EAPACTION_SendWithTimeout = 5,
    EAPACTION_SendWithTimeoutInteractive = 6,
    EAPACTION_IndicateTLV = 7,
    EAPACTION_IndicateIdentity = 8,
};

struct PPP_EAP_OUTPUT {
    DWORD dwSizeInBytes;
    PPP_EAP_ACTION Action;
    DWORD dwAuthResultCode;
    RAS_AUTH_ATTRIBUTE* pUserAttributes;
    BOOL fInvokeInteractiveUI;
    PBYTE pUIContextData;
    DWORD dwSizeOfUIContextData;
    BOOL fSaveConnectionData;
    PBYTE pConnectionData;
    DWORD dwSizeOfConnectionData;
    BOOL fSaveUserData;
    PBYTE pUserData;
    DWORD dwSizeOfUserData;
};
using PPPP_EAP_OUTPUT = PPP_EAP_OUTPUT*;

struct PPP_EAP_INFO {
    DWORD dwSizeInBytes;
    DWORD dwEapTypeId;
    DWORD (WINAPI* RasEapInitialize)(BOOL fInitialize);
    DWORD (WINAPI* RasEapBegin)(VOID** ppWorkBuffer, PPP_EAP_INPUT* pPppEapInput);
    DWORD (WINAPI* RasEapEnd)(VOID* pWorkBuffer);
    DWORD (WINAPI* RasEapMakeMessage)(VOID* pWorkBuf, PPP_EAP_PACKET* pReceivePacket,
                                      PPP_EAP_PACKET* pSendPacket, DWORD cbSendPacket,
                                      PPP_EAP_OUTPUT* pEapOutput, PPP_EAP_INPUT* pEapInput);
};
using PPPP_EAP_INFO = PPP_EAP_INFO*;

#define NO_ERROR 0
#define ERROR_FILE_NOT_FOUND 2
#define ERROR_ACCESS_DENIED 5
#define ERROR_INVALID_HANDLE 6
#define ERROR_NOT_ENOUGH_MEMORY 8
#define ERROR_INVALID_DATA 13
#define ERROR_OUTOFMEMORY 14
#define ERROR_NOT_SUPPORTED 50
#define ERROR_INVALID_PARAMETER 87
#define ERROR_INSUFFICIENT_BUFFER 122
#define ERROR_MORE_DATA 234
#define ERROR_AUTHENTICATION_FAILURE 691
#define ERROR_INTERACTIVE_MODE 703
#define ERROR_PPP_INVALID_PACKET 722
#define ERROR_CANCELLED 1223

#endif

// The layout the host expects on x64 (the same in both builds).
static_assert(sizeof(void*) != 8 || sizeof(PPP_EAP_INFO) == 40);
static_assert(sizeof(void*) != 8 || sizeof(PPP_EAP_INPUT) == 128);
static_assert(sizeof(void*) != 8 || sizeof(PPP_EAP_OUTPUT) == 80);
static_assert(sizeof(void*) != 8 || sizeof(RAS_AUTH_ATTRIBUTE) == 16);
static_assert(sizeof(WCHAR) == 2);
