#include "tools/trace_switches.h"

#include "platform/platform.h"
#include "tools/method_host.h"

namespace client {

namespace {

// The seam takes the platform's wide strings; on both systems they are UTF-16.
const PlatformWChar* Wide(const std::u16string& text)
{
    static_assert(sizeof(PlatformWChar) == sizeof(char16_t));
    return reinterpret_cast<const PlatformWChar*>(text.c_str());
}

const std::u16string kEnable = u"EnableDebugConsoleLogging";
const std::u16string kMask = u"FileTracingMask";
const std::u16string kFile = u"EnableFileTracing";

}  // namespace

std::u16string TraceSwitchKey(const std::string& traceName)
{
    return Utf16("Software\\Microsoft\\Tracing\\" + traceName);
}

TraceSwitchValues ReadTraceSwitches(const std::string& traceName, uint32_t* status)
{
    TraceSwitchValues values;
    PlatformRegKey key = nullptr;
    const uint32_t opened = Platform_RegOpenKey(PlatformRegistryRoot::LocalMachine, Wide(TraceSwitchKey(traceName)),
                                                PlatformRegistryAccess::Read, &key);
    if (status != nullptr)
        *status = opened;
    if (opened != 0)
        return values;
    uint32_t value = 0;
    if (Platform_RegQueryDword(key, Wide(kEnable), &value) == 0)
        values.enableDebugConsoleLogging = value;
    if (Platform_RegQueryDword(key, Wide(kMask), &value) == 0)
        values.fileTracingMask = value;
    if (Platform_RegQueryDword(key, Wide(kFile), &value) == 0)
        values.enableFileTracing = value;
    Platform_RegCloseKey(key);
    return values;
}

uint32_t WriteTraceSwitches(const std::string& traceName, const TraceSwitchValues& values)
{
    PlatformRegKey key = nullptr;
    uint32_t status = Platform_RegOpenKey(PlatformRegistryRoot::LocalMachine, Wide(TraceSwitchKey(traceName)),
                                          PlatformRegistryAccess::Write, &key);
    if (status != 0)
        return status;
    for (const auto& [name, value] : {std::pair{&kEnable, values.enableDebugConsoleLogging},
                                      std::pair{&kMask, values.fileTracingMask},
                                      std::pair{&kFile, values.enableFileTracing}}) {
        if (status != 0)
            break;
        if (value.has_value()) {
            status = Platform_RegSetDword(key, Wide(*name), *value);
        } else if (const uint32_t deleted = Platform_RegDeleteValue(key, Wide(*name)); deleted != 2) {
            status = deleted;  // ERROR_FILE_NOT_FOUND: it was absent already
        }
    }
    Platform_RegCloseKey(key);
    return status;
}

TraceSwitchValues TraceSwitchesFor(bool on)
{
    return TraceSwitchValues{on ? 1u : 0u, on ? 0xFFFFFFFFu : 0u, on ? 1u : 0u};
}

std::string TraceName(const std::string& libraryPath)
{
    const size_t slash = libraryPath.find_last_of("/\\");
    std::string name = slash == std::string::npos ? libraryPath : libraryPath.substr(slash + 1);
    name = name.substr(0, name.find('.'));
    return name.empty() ? "EAP-PWD" : name;
}

}  // namespace client
