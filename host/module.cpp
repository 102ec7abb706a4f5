#include "host/module.h"

#include "support/trace.h"

PlatformModule g_hResources = nullptr;

void Module_Attach(PlatformModule module)
{
    Platform_SetOwnModule(module);
    EnsureTraceRegistered("DllMain");
    g_hResources = Platform_LoadLibrary(PLATFORM_WTEXT("EAP-PWD-RES.DLL"));
    if (g_hResources == nullptr)
        g_hResources = module;
}

void Module_Detach()
{
    if (g_hResources != Platform_OwnModule())
        Platform_FreeLibrary(g_hResources);
    g_hResources = nullptr;
}
