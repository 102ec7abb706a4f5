// The DLL's entry routine: process attach and detach; thread attach and detach do nothing.
// A non-null reserved argument at detach means the process is ending.
#include "host/module.h"
#include "platform/raseap.h"

// The static C++ runtime's emergency exception pool (about 73 KiB, taken from the process heap
// when the DLL loads) is not given back by the runtime when the DLL unloads; this gives it back
// (GCC's libstdc++, which keeps it for the process's end otherwise).
namespace __gnu_cxx {
void __freeres();
}

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved)
{
    if (reason == DLL_PROCESS_ATTACH) {
        Module_Attach(instance);
    } else if (reason == DLL_PROCESS_DETACH) {
        Module_Detach(reserved != nullptr);
        if (reserved == nullptr)
            __gnu_cxx::__freeres();
    }
    return TRUE;
}
