// Natively the shared object's constructor and destructor are its process attach and detach.
#include "host/module.h"

namespace {

__attribute__((constructor)) void ProcessAttach() { Module_Attach(Platform_OwnModule()); }

__attribute__((destructor)) void ProcessDetach() { Module_Detach(); }

}  // namespace
