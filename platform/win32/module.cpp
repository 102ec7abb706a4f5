#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#include <psapi.h>

#include <atomic>

#include "platform/backend.h"

namespace {

std::atomic<PlatformModule> g_ownModule{nullptr};

// GetModuleFileNameW returns the capacity when the name did not fit (and leaves it cut, on
// older systems unterminated); such a name is a failure here.
uint32_t Checked(DWORD length, PlatformWChar* buffer, uint32_t capacity)
{
    if (length == 0 || length >= capacity) {
        if (capacity > 0)
            buffer[0] = 0;
        return 0;
    }
    buffer[length] = 0;
    return length;
}

}  // namespace

void Platform_SetOwnModule(PlatformModule module) { g_ownModule.store(module, std::memory_order_relaxed); }

PlatformModule Platform_OwnModule()
{
    if (PlatformModule module = g_ownModule.load(std::memory_order_relaxed))
        return module;
    HMODULE module = nullptr;
    if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                            reinterpret_cast<LPCWSTR>(&Platform_OwnModule), &module))
        return nullptr;
    return module;
}

uint32_t Platform_ModuleBaseName(PlatformModule module, PlatformWChar* buffer, uint32_t capacity)
{
    return Checked(GetModuleBaseNameW(GetCurrentProcess(), static_cast<HMODULE>(module), buffer, capacity),
                   buffer, capacity);
}

uint32_t Platform_ModuleFileName(PlatformModule module, PlatformWChar* buffer, uint32_t capacity)
{
    return Checked(GetModuleFileNameW(static_cast<HMODULE>(module), buffer, capacity), buffer, capacity);
}

// A fully qualified path ("C:\\..." or "\\\\server\\...") is loaded with its own dependencies
// looked for in its folder and the system folder only; a bare name is searched as usual.
PlatformModule PlatformBackend_LoadLibrary(const PlatformWChar* name)
{
    const bool qualified = name != nullptr && ((name[0] != 0 && name[1] == L':' && name[2] == L'\\') ||
                                               (name[0] == L'\\' && name[1] == L'\\'));
    if (!qualified)
        return LoadLibraryW(name);
    return LoadLibraryExW(name, nullptr, LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32);
}

void PlatformBackend_FreeLibrary(PlatformModule module)
{
    if (module != nullptr)
        FreeLibrary(static_cast<HMODULE>(module));
}
