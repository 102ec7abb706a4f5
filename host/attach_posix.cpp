// Natively the shared object's constructor and destructor are its process attach and detach.
// The destructor also runs when the process exits; releasing the resource library then is
// harmless here, unlike under the Windows loader.
#include "host/module.h"

namespace {

__attribute__((constructor)) void ProcessAttach() { Module_Attach(Platform_OwnModule()); }

__attribute__((destructor)) void ProcessDetach() { Module_Detach(false); }

}  // namespace
