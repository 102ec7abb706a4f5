// DllRegisterServer and DllUnregisterServer against the registry of the test (natively a folder
// of its own; under Wine the prefix's HKEY_LOCAL_MACHINE).
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/registration.h"
#include "tests/ui/ui_harness.h"

namespace {

constexpr PlatformRegistryRoot kMachine = PlatformRegistryRoot::LocalMachine;
const PlatformWChar* const kMethodsKey = PLATFORM_WTEXT("System\\CurrentControlSet\\Services\\RasMan\\PPP\\EAP");
const PlatformWChar* const kMethodKey = PLATFORM_WTEXT("System\\CurrentControlSet\\Services\\RasMan\\PPP\\EAP\\52");

constexpr int32_t kOk = 0;
constexpr int32_t kFileNotFound = static_cast<int32_t>(0x80070002u);
constexpr int32_t kAccessDenied = static_cast<int32_t>(0x80070005u);

std::vector<uint8_t> StringBytes(const WideString& text)
{
    const auto* p = reinterpret_cast<const uint8_t*>(text.c_str());
    return std::vector<uint8_t>(p, p + (text.size() + 1) * sizeof(PlatformWChar));
}

std::vector<uint8_t> DwordBytes(uint32_t value)
{
    std::vector<uint8_t> bytes(4);
    std::memcpy(bytes.data(), &value, 4);
    return bytes;
}

WideString ModulePath()
{
    PlatformWChar path[260];
    EXPECT_GT(Platform_ModuleFileName(Platform_OwnModule(), path, 260), 0u);
    return path;
}

struct ExpectedValue {
    const char* name;
    PlatformRegType type;
    std::vector<uint8_t> data;
};

std::vector<ExpectedValue> ExpectedValues()
{
    const std::vector<uint8_t> path = StringBytes(ModulePath());
    return {
        {"FriendlyName", PlatformRegType::String, StringBytes(Wide("EAP-pwd"))},
        {"InvokeUsernameDialog", PlatformRegType::Dword, DwordBytes(0)},
        {"InvokePasswordDialog", PlatformRegType::Dword, DwordBytes(0)},
        {"StandaloneSupported", PlatformRegType::Dword, DwordBytes(1)},
        {"PerPolicyConfig", PlatformRegType::Dword, DwordBytes(1)},
        {"MPPEEncryptionSupported", PlatformRegType::Dword, DwordBytes(1)},
        {"Path", PlatformRegType::String, path},
        {"ConfigUIPath", PlatformRegType::String, path},
        {"IdentityPath", PlatformRegType::String, path},
        {"InteractiveUIPath", PlatformRegType::String, path},
    };
}

bool KeyExists(const PlatformWChar* path)
{
    PlatformRegKey key = nullptr;
    const uint32_t error = Platform_RegOpenKey(kMachine, path, PlatformRegistryAccess::Read, &key);
    Platform_RegCloseKey(key);
    return error == 0;
}

// The registry's answers to the routines' opens of the method keys, where a test changes them.
enum class OpenFault { None, WriteDenied, MethodKeyDenied, MethodKeyReadOnly, ParentMissing };
OpenFault g_fault = OpenFault::None;

bool Same(const PlatformWChar* a, const PlatformWChar* b) { return a != nullptr && WideString(a) == WideString(b); }

uint32_t FaultyOpen(PlatformRegistryRoot root, const PlatformWChar* path, PlatformRegistryAccess access,
                    PlatformRegKey* key)
{
    const bool write = access == PlatformRegistryAccess::Write;
    const bool methods = Same(path, kMethodsKey);
    const bool method = Same(path, kMethodKey);
    *key = nullptr;
    if (root == kMachine && write && (methods || method) && g_fault == OpenFault::WriteDenied)
        return 5;
    if (root == kMachine && write && method && g_fault == OpenFault::MethodKeyDenied)
        return 5;
    if (root == kMachine && methods && g_fault == OpenFault::ParentMissing)
        return 2;
    if (root == kMachine && write && method && g_fault == OpenFault::MethodKeyReadOnly)
        access = PlatformRegistryAccess::Read;
    PlatformHooks& hooks = Platform_Hooks();
    hooks.regOpenKey = nullptr;
    const uint32_t error = Platform_RegOpenKey(root, path, access, key);
    hooks.regOpenKey = FaultyOpen;
    return error;
}

class Registration : public UiTest {
protected:
    void SetUp() override
    {
        UiTest::SetUp();
        static_cast<void>(Platform_RegDeleteTree(kMachine, kMethodKey));
    }
    void TearDown() override
    {
        g_fault = OpenFault::None;
        Platform_Hooks().regOpenKey = nullptr;
        static_cast<void>(Platform_RegDeleteTree(kMachine, kMethodKey));
        UiTest::TearDown();
    }

    void Fail(OpenFault fault)
    {
        g_fault = fault;
        Platform_Hooks().regOpenKey = FaultyOpen;
    }

    void ExpectValues()
    {
        PlatformRegKey key = nullptr;
        ASSERT_EQ(Platform_RegOpenKey(kMachine, kMethodKey, PlatformRegistryAccess::Read, &key), 0u);
        for (const ExpectedValue& value : ExpectedValues()) {
            SCOPED_TRACE(value.name);
            PlatformRegType type = PlatformRegType::None;
            std::vector<uint8_t> data(1024);
            uint32_t size = static_cast<uint32_t>(data.size());
            ASSERT_EQ(Platform_RegQueryValue(key, Wide(value.name).c_str(), &type, data.data(), &size), 0u);
            data.resize(size);
            EXPECT_EQ(type, value.type);
            EXPECT_EQ(data, value.data);
        }
        Platform_RegCloseKey(key);
    }

    // Natively the values file lists the values in the order they were first written.
    std::vector<std::string> NativeValueOrder() const
    {
        const std::filesystem::path file = registryRoot_ / "hkey_local_machine" / "system" / "currentcontrolset" /
                                           "services" / "rasman" / "ppp" / "eap" / "52" / ".values";
        std::vector<std::string> names;
        std::ifstream in(file);
        for (std::string type, name, data; in >> type >> name >> data;)
            names.push_back(name);
        return names;
    }
};

TEST_F(Registration, WritesTheTenValuesInOrder)
{
    for (int pass = 0; pass < 2; ++pass) {
        SCOPED_TRACE(pass == 0 ? "first registration" : "registering again");
        ClearTrace();
        EXPECT_EQ(DllRegisterServer(), kOk);
        ExpectValues();
        EXPECT_TRUE(Traced("DllRegisterServer :: exit(0)"));
        EXPECT_FALSE(AnyLineContains("could not"));
        if (std::filesystem::exists(registryRoot_)) {
            std::vector<std::string> names;
            for (const ExpectedValue& value : ExpectedValues())
                names.push_back(value.name);
            EXPECT_EQ(NativeValueOrder(), names);
        }
    }
}

TEST_F(Registration, UnregisteringRemovesTheMethodKeyOnly)
{
    ASSERT_EQ(DllRegisterServer(), kOk);
    ClearTrace();
    EXPECT_EQ(DllUnregisterServer(), kOk);
    EXPECT_TRUE(Traced("DllUnregisterServer :: exit(0)"));
    EXPECT_FALSE(KeyExists(kMethodKey));
    EXPECT_TRUE(KeyExists(kMethodsKey));

    ClearTrace();
    EXPECT_EQ(DllUnregisterServer(), kFileNotFound);
    EXPECT_TRUE(TracedInOrder({"DllUnregisterServer :: subkey 52 could not be deleted", "DllUnregisterServer :: exit(2)"}));
    EXPECT_TRUE(KeyExists(kMethodsKey));
}

TEST_F(Registration, ReportsTheFirstRegistryFailure)
{
    struct Case {
        const char* name;
        OpenFault fault;
        bool registerFirst;
        int32_t (*routine)();
        int32_t result;
        std::vector<std::string> lines;
    };
    const std::vector<Case> cases = {
        {"registry not writable", OpenFault::WriteDenied, false, DllRegisterServer, kAccessDenied,
         {"DllRegisterServer :: RasMan not properly installed\n", "DllRegisterServer :: exit(5)"}},
        {"method key not creatable", OpenFault::MethodKeyDenied, false, DllRegisterServer, kAccessDenied,
         {"DllRegisterServer :: subkey 52 could not be created", "DllRegisterServer :: exit(5)"}},
        {"values not writable", OpenFault::MethodKeyReadOnly, true, DllRegisterServer, kAccessDenied,
         {"DllRegisterServer :: could not set FriendlyName", "DllRegisterServer :: exit(5)"}},
        {"unregistering without the host's key", OpenFault::ParentMissing, false, DllUnregisterServer, kFileNotFound,
         {"DllUnregisterServer :: RasMan not properly installed\n", "DllUnregisterServer :: exit(2)"}},
        {"unregistering from a registry not writable", OpenFault::WriteDenied, true, DllUnregisterServer, kAccessDenied,
         {"DllUnregisterServer :: RasMan not properly installed\n", "DllUnregisterServer :: exit(5)"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.registerFirst) {
            ASSERT_EQ(DllRegisterServer(), kOk);
        }
        ClearTrace();
        Fail(c.fault);
        EXPECT_EQ(c.routine(), c.result);
        EXPECT_TRUE(TracedInOrder(c.lines));
        Fail(OpenFault::None);
        EXPECT_EQ(KeyExists(kMethodKey), c.registerFirst);
        static_cast<void>(Platform_RegDeleteTree(kMachine, kMethodKey));
    }
}

#if !defined(_WIN32)
// Natively a registry folder without write permission is read-only, as HKEY_LOCAL_MACHINE is
// to an account without the right to change it.
TEST_F(Registration, AReadOnlyRegistryIsAccessDenied)
{
    const std::filesystem::path machine = registryRoot_ / "hkey_local_machine";
    std::filesystem::create_directories(machine);
    std::filesystem::permissions(machine, std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
    EXPECT_EQ(DllRegisterServer(), kAccessDenied);
    EXPECT_TRUE(TracedInOrder({"DllRegisterServer :: RasMan not properly installed\n", "DllRegisterServer :: exit(5)"}));
    std::filesystem::permissions(machine, std::filesystem::perms::owner_all);
    EXPECT_FALSE(KeyExists(kMethodKey));
}
#endif

}  // namespace
