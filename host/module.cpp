#include "host/module.h"

#include <atomic>
#include <mutex>

namespace {

// The resource module once chosen (null until the first ResourceModule call). It is read
// without the lock; the lock only makes the load happen once when first calls meet.
std::atomic<PlatformModule> g_hResources{nullptr};
std::mutex g_resourcesLock;

}  // namespace

void Module_Attach(PlatformModule module) { Platform_SetOwnModule(module); }

void Module_Detach(bool processEnding)
{
    const PlatformModule resources = g_hResources.exchange(nullptr, std::memory_order_acq_rel);
    if (!processEnding && resources != nullptr && resources != Platform_OwnModule())
        Platform_FreeLibrary(resources);
}

PlatformModule ResourceModule()
{
    if (const PlatformModule resources = g_hResources.load(std::memory_order_acquire))
        return resources;
    const std::lock_guard<std::mutex> lock(g_resourcesLock);
    PlatformModule resources = g_hResources.load(std::memory_order_relaxed);
    if (resources == nullptr) {
        resources = Platform_LoadLibrary(PLATFORM_WTEXT("EAP-PWD-RES.DLL"));
        if (resources == nullptr)
            resources = Platform_OwnModule();
        g_hResources.store(resources, std::memory_order_release);
    }
    return resources;
}
