#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include "platform/platform.h"

PlatformMutex Platform_CreateMutex()
{
    if (auto hook = Platform_Hooks().createMutex)
        return hook();
    return CreateMutexW(nullptr, FALSE, nullptr);
}

bool Platform_CloseMutex(PlatformMutex mutex)
{
    return CloseHandle(mutex) != FALSE;
}
