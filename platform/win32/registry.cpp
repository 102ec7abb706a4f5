#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include "platform/backend.h"

namespace {

HKEY RootKey(PlatformRegistryRoot root)
{
    return root == PlatformRegistryRoot::LocalMachine ? HKEY_LOCAL_MACHINE : HKEY_CURRENT_USER;
}

}  // namespace

uint32_t PlatformBackend_RegOpenKey(PlatformRegistryRoot root, const PlatformWChar* path,
                                    PlatformRegistryAccess access, PlatformRegKey* key)
{
    HKEY opened = nullptr;
    LONG error;
    if (access == PlatformRegistryAccess::Write) {
        error = RegCreateKeyExW(RootKey(root), path, 0, nullptr, REG_OPTION_NON_VOLATILE,
                                KEY_READ | KEY_WRITE, nullptr, &opened, nullptr);
    } else {
        error = RegOpenKeyExW(RootKey(root), path, 0, KEY_READ, &opened);
    }
    *key = error == ERROR_SUCCESS ? opened : nullptr;
    return static_cast<uint32_t>(error);
}

void Platform_RegCloseKey(PlatformRegKey key)
{
    if (key != nullptr)
        RegCloseKey(static_cast<HKEY>(key));
}

uint32_t Platform_RegQueryValue(PlatformRegKey key, const PlatformWChar* name, PlatformRegType* type,
                                void* data, uint32_t* size)
{
    DWORD valueType = REG_NONE;
    DWORD valueSize = size != nullptr ? *size : 0;
    const LONG error = RegQueryValueExW(static_cast<HKEY>(key), name, nullptr, &valueType,
                                        static_cast<BYTE*>(data), size != nullptr ? &valueSize : nullptr);
    if (type != nullptr && (error == ERROR_SUCCESS || error == ERROR_MORE_DATA))
        *type = static_cast<PlatformRegType>(valueType);
    if (size != nullptr && (error == ERROR_SUCCESS || error == ERROR_MORE_DATA))
        *size = valueSize;
    return static_cast<uint32_t>(error);
}

uint32_t Platform_RegQueryDword(PlatformRegKey key, const PlatformWChar* name, uint32_t* value)
{
    DWORD type = REG_NONE;
    DWORD read = 0;
    DWORD size = sizeof(read);
    const LONG error = RegQueryValueExW(static_cast<HKEY>(key), name, nullptr, &type,
                                        reinterpret_cast<BYTE*>(&read), &size);
    if (error == ERROR_MORE_DATA)
        return ERROR_INVALID_DATA;
    if (error != ERROR_SUCCESS)
        return static_cast<uint32_t>(error);
    if (type != REG_DWORD || size != sizeof(read))
        return ERROR_INVALID_DATA;
    *value = read;
    return 0;
}

uint32_t Platform_RegSetValue(PlatformRegKey key, const PlatformWChar* name, PlatformRegType type,
                              const void* data, uint32_t size)
{
    return static_cast<uint32_t>(RegSetValueExW(static_cast<HKEY>(key), name, 0, static_cast<DWORD>(type),
                                                static_cast<const BYTE*>(data), size));
}

uint32_t Platform_RegDeleteValue(PlatformRegKey key, const PlatformWChar* name)
{
    return static_cast<uint32_t>(RegDeleteValueW(static_cast<HKEY>(key), name));
}

uint32_t Platform_RegDeleteTree(PlatformRegistryRoot root, const PlatformWChar* path)
{
    if (path == nullptr || path[0] == 0)
        return ERROR_INVALID_PARAMETER;
    return static_cast<uint32_t>(RegDeleteTreeW(RootKey(root), path));
}
