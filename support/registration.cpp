#include "support/registration.h"

#include "platform/platform.h"
#include "support/trace.h"

namespace {

constexpr PlatformWChar kMethodsKey[] = PLATFORM_WTEXT("System\\CurrentControlSet\\Services\\RasMan\\PPP\\EAP");
constexpr PlatformWChar kMethodKey[] = PLATFORM_WTEXT("System\\CurrentControlSet\\Services\\RasMan\\PPP\\EAP\\52");
constexpr PlatformWChar kMethodSubkey[] = PLATFORM_WTEXT("52");
// GetModuleFileNameW's classic buffer, MAX_PATH characters.
constexpr uint32_t kModulePathCapacity = 260;

// What the host reads under the method's key, in the order it is written. A value without
// text is a REG_DWORD; a value whose text is null holds the library's path.
struct MethodValue {
    const PlatformWChar* name;
    PlatformRegType type;
    const PlatformWChar* text;
    uint32_t number;
};

constexpr MethodValue kMethodValues[] = {
    {PLATFORM_WTEXT("FriendlyName"), PlatformRegType::String, PLATFORM_WTEXT("EAP-pwd"), 0},
    {PLATFORM_WTEXT("InvokeUsernameDialog"), PlatformRegType::Dword, nullptr, 0},
    {PLATFORM_WTEXT("InvokePasswordDialog"), PlatformRegType::Dword, nullptr, 0},
    {PLATFORM_WTEXT("StandaloneSupported"), PlatformRegType::Dword, nullptr, 1},
    {PLATFORM_WTEXT("PerPolicyConfig"), PlatformRegType::Dword, nullptr, 1},
    {PLATFORM_WTEXT("MPPEEncryptionSupported"), PlatformRegType::Dword, nullptr, 1},
    {PLATFORM_WTEXT("Path"), PlatformRegType::String, nullptr, 0},
    {PLATFORM_WTEXT("ConfigUIPath"), PlatformRegType::String, nullptr, 0},
    {PLATFORM_WTEXT("IdentityPath"), PlatformRegType::String, nullptr, 0},
    {PLATFORM_WTEXT("InteractiveUIPath"), PlatformRegType::String, nullptr, 0},
};

int32_t Hresult(uint32_t error)
{
    return error == 0 ? 0 : static_cast<int32_t>(0x80070000u | (error & 0xFFFFu));
}

// Writes the values in order; at the first that fails, traces it and returns its error. A
// library path that cannot be had (or does not fit the buffer) fails the first path value.
uint32_t WriteMethodValues(PlatformRegKey key)
{
    PlatformWChar path[kModulePathCapacity];
    const bool havePath = Platform_ModuleFileName(Platform_OwnModule(), path, kModulePathCapacity) > 0;
    for (const MethodValue& value : kMethodValues) {
        uint32_t error;
        if (value.type == PlatformRegType::Dword)
            error = Platform_RegSetDword(key, value.name, value.number);
        else if (value.text != nullptr)
            error = Platform_RegSetString(key, value.name, value.type, value.text);
        else
            error = havePath ? Platform_RegSetString(key, value.name, value.type, path) : ERROR_INSUFFICIENT_BUFFER;
        if (error != 0) {
            TracePrint(TRACE_VERBOSE, "DllRegisterServer :: could not set %S", value.name);
            return error;
        }
    }
    return 0;
}

// Opens a key that must already exist, for changing it (the registry's "all access").
uint32_t OpenExistingForWrite(const PlatformWChar* path, PlatformRegKey* key)
{
    const uint32_t error = Platform_RegOpenKey(PlatformRegistryRoot::LocalMachine, path, PlatformRegistryAccess::Read, key);
    if (error != 0)
        return error;
    Platform_RegCloseKey(*key);
    return Platform_RegOpenKey(PlatformRegistryRoot::LocalMachine, path, PlatformRegistryAccess::Write, key);
}

}  // namespace

int32_t WINAPI DllRegisterServer()
{
    EnsureTraceRegistered("DllRegisterServer");
    PlatformRegKey methods = nullptr;
    PlatformRegKey method = nullptr;
    uint32_t error = Platform_RegOpenKey(PlatformRegistryRoot::LocalMachine, kMethodsKey, PlatformRegistryAccess::Write,
                                         &methods);
    if (error != 0) {
        TracePrint(TRACE_VERBOSE, "DllRegisterServer :: RasMan not properly installed\n");
    } else if ((error = Platform_RegOpenKey(PlatformRegistryRoot::LocalMachine, kMethodKey,
                                            PlatformRegistryAccess::Write, &method)) != 0) {
        TracePrint(TRACE_VERBOSE, "DllRegisterServer :: subkey %S could not be created", kMethodSubkey);
    } else {
        error = WriteMethodValues(method);
    }
    Platform_RegCloseKey(method);
    Platform_RegCloseKey(methods);
    TracePrint(TRACE_VERBOSE, "DllRegisterServer :: exit(%d)", static_cast<int32_t>(error));
    return Hresult(error);
}

int32_t WINAPI DllUnregisterServer()
{
    EnsureTraceRegistered("DllUnregisterServer");
    PlatformRegKey methods = nullptr;
    uint32_t error = OpenExistingForWrite(kMethodsKey, &methods);
    if (error != 0) {
        TracePrint(TRACE_VERBOSE, "DllUnregisterServer :: RasMan not properly installed\n");
    } else if ((error = Platform_RegDeleteTree(PlatformRegistryRoot::LocalMachine, kMethodKey)) != 0) {
        TracePrint(TRACE_VERBOSE, "DllUnregisterServer :: subkey %S could not be deleted", kMethodSubkey);
    }
    Platform_RegCloseKey(methods);
    TracePrint(TRACE_VERBOSE, "DllUnregisterServer :: exit(%d)", static_cast<int32_t>(error));
    return Hresult(error);
}
