#include "host/entry_points.h"
#include "pwd/pwd_message.h"
#include "support/trace.h"

DWORD WINAPI RasEapGetInfo(DWORD dwEapTypeId, PPP_EAP_INFO* pEapInfo)
{
    EnsureTraceRegistered("RasEapGetInfo");
    TracePrint(TRACE_INFO, "RasEapGetInfo :: typeid = %d", static_cast<int32_t>(dwEapTypeId));
    if (dwEapTypeId != EAP_TYPE_PWD) {
        TracePrint(TRACE_ERROR, "RasEapGetInfo :: error typeid = %d, return ERROR_NOT_SUPPORTED",
                   static_cast<int32_t>(dwEapTypeId));
        return ERROR_NOT_SUPPORTED;
    }
    pEapInfo->dwSizeInBytes = sizeof(PPP_EAP_INFO);
    pEapInfo->dwEapTypeId = EAP_TYPE_PWD;
    pEapInfo->RasEapInitialize = RasEapInitialize;
    pEapInfo->RasEapBegin = RasEapBegin;
    pEapInfo->RasEapEnd = RasEapEnd;
    pEapInfo->RasEapMakeMessage = RasEapMakeMessage;
    TracePrint(TRACE_INFO, "RasEapGetInfo :: return NO_ERROR");
    return NO_ERROR;
}

DWORD WINAPI RasEapInitialize(BOOL fInitialize)
{
    TracePrint(TRACE_INFO, "RasEapInitialize(%d) :: Enter", static_cast<int32_t>(fInitialize));
    if (fInitialize)
        EnsureTraceRegistered("RasEapInitialize");
    TracePrint(TRACE_INFO, "RasEapInitialize(%d) :: return NO_ERROR", static_cast<int32_t>(fInitialize));
    return NO_ERROR;
}
