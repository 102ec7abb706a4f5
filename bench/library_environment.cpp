#include "bench/library_environment.h"

#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/platform.h"

namespace bench {

void PrepareLibraryEnvironment()
{
    static const bool prepared = [] {
        std::string pattern = (std::filesystem::temp_directory_path() / "eappwd-bench-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr)
            std::abort();
        static const std::string root = pattern;
        setenv("EAPPWD_REGISTRY_DIR", (root + "/registry").c_str(), 1);
        setenv("EAPPWD_TRACE_DIR", (root + "/trace").c_str(), 1);
        setenv("EAPPWD_PROTECTION_DIR", (root + "/protection").c_str(), 1);
        std::atexit([] {
            std::error_code ignored;
            std::filesystem::remove_all(root, ignored);
        });
        PlatformRegKey key = nullptr;
        if (Platform_RegOpenKey(PlatformRegistryRoot::LocalMachine, u"Software\\Microsoft\\Tracing\\EAP-PWD",
                                PlatformRegistryAccess::Write, &key) != 0 ||
            Platform_RegSetDword(key, u"EnableDebugConsoleLogging", 0) != 0 ||
            Platform_RegSetDword(key, u"FileTracingMask", 0) != 0 ||
            Platform_RegSetDword(key, u"EnableFileTracing", 0) != 0)
            std::abort();
        Platform_RegCloseKey(key);
        return true;
    }();
    static_cast<void>(prepared);
}

}  // namespace bench
