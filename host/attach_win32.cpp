// The DLL's entry routine: process attach and detach; thread attach and detach do nothing.
// A non-null reserved argument at detach means the process is ending.
#include "host/module.h"
#include "platform/raseap.h"

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved)
{
    if (reason == DLL_PROCESS_ATTACH)
        Module_Attach(instance);
    else if (reason == DLL_PROCESS_DETACH)
        Module_Detach(reserved != nullptr);
    return TRUE;
}
