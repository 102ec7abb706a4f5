// The library's process attach and detach steps, and the module its dialog templates come from.
#pragma once

#include "platform/platform.h"

// The resource library "EAP-PWD-RES.DLL" when it could be loaded at attach, else the library's
// own module.
extern PlatformModule g_hResources;

// Process attach: records the library's own module with the seam, registers with the trace
// service (as "DllMain") and loads the resource library.
void Module_Attach(PlatformModule module);

// Process detach: releases the resource library if one was loaded. The trace registration stays.
void Module_Detach();
