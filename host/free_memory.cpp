#include "host/entry_points.h"
#include "pwd/pwd_memory.h"

DWORD WINAPI RasEapFreeMemory(BYTE* pMemory)
{
    Local_FreeBlock(pMemory);
    return NO_ERROR;
}
