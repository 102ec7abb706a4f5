// The routines the RAS EAP host calls. RasEapGetInfo and RasEapFreeMemory are exported; the
// four session routines reach the host only through the PPP_EAP_INFO that RasEapGetInfo fills.
#pragma once

#include "platform/raseap.h"

extern "C" {

// For type 52: fills the record with its size, the type and the four session routines and
// returns NO_ERROR. Any other type: ERROR_NOT_SUPPORTED, the record untouched.
EAPPWD_EXPORT DWORD WINAPI RasEapGetInfo(DWORD dwEapTypeId, PPP_EAP_INFO* pEapInfo);

// Releases a block the library handed out (null accepted). Returns NO_ERROR.
EAPPWD_EXPORT DWORD WINAPI RasEapFreeMemory(BYTE* pMemory);

// Registers with the trace service when called to initialise; shuts nothing down. NO_ERROR.
DWORD WINAPI RasEapInitialize(BOOL fInitialize);

// Creates the work buffer of one authentication, with identity and password from the first
// source that applies: an identity record from RasEapGetIdentity as user data (which is wiped
// after reading), one from the interactive user interface, one as connection data, or else the
// host's own identity and password. NO_ERROR, or ERROR_NOT_ENOUGH_MEMORY (*ppWorkBuffer
// untouched).
DWORD WINAPI RasEapBegin(VOID** ppWorkBuffer, PPP_EAP_INPUT* pPppEapInput);

// Releases the work buffer (null accepted) with everything it owns, lent blocks included.
// NO_ERROR.
DWORD WINAPI RasEapEnd(VOID* pWorkBuffer);

// Handles one received packet (or none) of the authentication; see host/make_message.cpp.
DWORD WINAPI RasEapMakeMessage(VOID* pWorkBuf, PPP_EAP_PACKET* pReceivePacket, PPP_EAP_PACKET* pSendPacket,
                               DWORD cbSendPacket, PPP_EAP_OUTPUT* pEapOutput, PPP_EAP_INPUT* pEapInput);
}
