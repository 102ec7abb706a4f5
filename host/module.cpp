#include "host/module.h"

#include <atomic>
#include <mutex>

#include "support/trace.h"

namespace {

// The resource module once chosen (null until the first ResourceModule call). It is read
// without the lock; the lock only makes the load happen once when first calls meet.
std::atomic<PlatformModule> g_hResources{nullptr};
std::mutex g_resourcesLock;

// The resource library by its full path, in the folder of this library's own file, or null when
// that path cannot be made. Never by its bare name: the system would then search the current
// folder and PATH for it, and load (and run) whatever it found there first.
PlatformModule LoadResourceLibrary()
{
    static constexpr PlatformWChar kName[] = PLATFORM_WTEXT("EAP-PWD-RES.DLL");
    constexpr uint32_t kNameLength = sizeof(kName) / sizeof(kName[0]) - 1;
    constexpr uint32_t kCapacity = 1024;
    PlatformWChar path[kCapacity];
    const uint32_t length = Platform_ModuleFileName(Platform_OwnModule(), path, kCapacity);
    uint32_t folderEnd = 0;  // one past the last separator
    for (uint32_t i = 0; i < length; ++i) {
        if (path[i] == '\\' || path[i] == '/')
            folderEnd = i + 1;
    }
    if (folderEnd == 0 || folderEnd + kNameLength >= kCapacity)
        return nullptr;
    for (uint32_t i = 0; i <= kNameLength; ++i)
        path[folderEnd + i] = kName[i];
    return Platform_LoadLibrary(path);
}

}  // namespace

void Module_Attach(PlatformModule module) { Platform_SetOwnModule(module); }

void Module_Detach(bool processEnding)
{
    const PlatformModule resources = g_hResources.exchange(nullptr, std::memory_order_acq_rel);
    if (processEnding)
        return;  // the system takes back everything; a call into it now could deadlock
    if (resources != nullptr && resources != Platform_OwnModule())
        Platform_FreeLibrary(resources);
    Trace_ReleaseSwitches();
}

PlatformModule ResourceModule()
{
    if (const PlatformModule resources = g_hResources.load(std::memory_order_acquire))
        return resources;
    const std::lock_guard<std::mutex> lock(g_resourcesLock);
    PlatformModule resources = g_hResources.load(std::memory_order_relaxed);
    if (resources == nullptr) {
        resources = LoadResourceLibrary();
        if (resources == nullptr)
            resources = Platform_OwnModule();
        g_hResources.store(resources, std::memory_order_release);
    }
    return resources;
}
