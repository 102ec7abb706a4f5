// The library's process attach and detach steps, and the module its dialog templates come from.
//
// Attach and detach run under the system's loader lock (DllMain), where loading a library,
// reading the registry or calling into another service can deadlock the host process. So
// attach only records the library's own module; the trace registration (EnsureTraceRegistered,
// called by each entry point) and the load of the resource library (ResourceModule, called by
// the dialogs) happen at first use, once, whichever thread gets there first.
#pragma once

#include "platform/platform.h"

// Process attach: records the library's own module with the seam. Nothing else.
void Module_Attach(PlatformModule module);

// Process detach: releases the resource library if one was loaded, unless the process is
// ending (then the system reclaims it, and no library call may be made). The trace
// registration stays.
void Module_Detach(bool processEnding);

// The module the dialog templates come from: the resource library "EAP-PWD-RES.DLL", loaded at
// the first call, or the library's own module when it cannot be loaded. Thread-safe; the load
// is tried once per attach.
PlatformModule ResourceModule();
