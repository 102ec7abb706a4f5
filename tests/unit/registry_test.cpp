#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace {

namespace fs = std::filesystem;

constexpr uint32_t kNotFound = 2;       // ERROR_FILE_NOT_FOUND
constexpr uint32_t kAccessDenied = 5;   // ERROR_ACCESS_DENIED
constexpr uint32_t kInvalidData = 13;   // ERROR_INVALID_DATA
constexpr uint32_t kMoreData = 234;     // ERROR_MORE_DATA

constexpr PlatformRegistryRoot kUser = PlatformRegistryRoot::CurrentUser;
constexpr PlatformRegistryAccess kRead = PlatformRegistryAccess::Read;
constexpr PlatformRegistryAccess kWrite = PlatformRegistryAccess::Write;

const PlatformWChar* const kTestKey = PLATFORM_WTEXT("Software\\EapPwdUnitTest\\Registry");

// Natively the registry lives in a fresh folder of its own for each test; on Windows (and under
// Wine) the test works in a key of the current user that it deletes again.
class Registry : public ::testing::Test {
protected:
    void SetUp() override
    {
        root_ = fs::temp_directory_path() / ("eappwd-registry-" + std::to_string(std::random_device{}()));
        // putenv keeps the string itself, so it lives in static storage.
        static char setting[1024];
        std::snprintf(setting, sizeof(setting), "EAPPWD_REGISTRY_DIR=%s", root_.string().c_str());
        putenv(setting);
        (void)Platform_RegDeleteTree(kUser, kTestKey);
    }
    void TearDown() override
    {
        for (const fs::path& folder : readOnly_)
            fs::permissions(folder, fs::perms::owner_all, fs::perm_options::add);
        EXPECT_EQ(Platform_RegDeleteTree(kUser, PLATFORM_WTEXT("Software\\EapPwdUnitTest")), 0u);
        std::error_code ignored;
        fs::remove_all(root_, ignored);
    }

    PlatformRegKey OpenForWrite(const PlatformWChar* path)
    {
        PlatformRegKey key = nullptr;
        EXPECT_EQ(Platform_RegOpenKey(kUser, path, kWrite, &key), 0u);
        return key;
    }

    // The native folder of the test key, or empty when the registry is the system's.
    fs::path NativeFolder() const
    {
        const fs::path folder = root_ / "hkey_current_user" / "software" / "eappwdunittest" / "registry";
        return fs::is_directory(folder) ? folder : fs::path();
    }

    void MakeReadOnly(const fs::path& folder)
    {
        fs::permissions(folder, fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                        fs::perm_options::remove);
        readOnly_.push_back(folder);
    }

    fs::path root_;
    std::vector<fs::path> readOnly_;
};

TEST_F(Registry, MissingKeysAndValuesAreNotFound)
{
    PlatformRegKey key = reinterpret_cast<PlatformRegKey>(1);
    EXPECT_EQ(Platform_RegOpenKey(kUser, PLATFORM_WTEXT("Software\\EapPwdUnitTest\\Missing"), kRead, &key), kNotFound);
    EXPECT_EQ(key, nullptr);
    EXPECT_EQ(Platform_RegDeleteTree(kUser, PLATFORM_WTEXT("Software\\EapPwdUnitTest\\Missing")), kNotFound);

    key = OpenForWrite(kTestKey);
    ASSERT_NE(key, nullptr);
    uint32_t value = 77;
    uint32_t size = sizeof(value);
    EXPECT_EQ(Platform_RegQueryValue(key, PLATFORM_WTEXT("Absent"), nullptr, &value, &size), kNotFound);
    EXPECT_EQ(Platform_RegQueryDword(key, PLATFORM_WTEXT("Absent"), &value), kNotFound);
    EXPECT_EQ(value, 77u);
    EXPECT_EQ(Platform_RegDeleteValue(key, PLATFORM_WTEXT("Absent")), kNotFound);
    Platform_RegCloseKey(key);
}

struct ValueCase {
    const PlatformWChar* name;
    PlatformRegType type;
    std::vector<uint8_t> data;
};

std::vector<uint8_t> Bytes(const PlatformWChar* text)
{
    size_t length = 0;
    while (text[length] != 0)
        ++length;
    const auto* p = reinterpret_cast<const uint8_t*>(text);
    return std::vector<uint8_t>(p, p + (length + 1) * sizeof(PlatformWChar));
}

TEST_F(Registry, ValuesOfEveryTypeRoundTrip)
{
    const ValueCase cases[] = {
        {PLATFORM_WTEXT("Path"), PlatformRegType::ExpandString, Bytes(PLATFORM_WTEXT("%SystemRoot%\\System32\\EAP-PWD.dll"))},
        {PLATFORM_WTEXT("FriendlyName"), PlatformRegType::String, Bytes(PLATFORM_WTEXT("EAP-pwd \u00e9 \u4e2d"))},
        {PLATFORM_WTEXT("RolesSupported"), PlatformRegType::Dword, {0x0A, 0x00, 0x00, 0x00}},
        {PLATFORM_WTEXT("ConfigData"), PlatformRegType::Binary, {0x00, 0x0A, 0x20, 0x25, 0x40, 0xFF}},
        {PLATFORM_WTEXT("Empty"), PlatformRegType::Binary, {}},
        {PLATFORM_WTEXT("a name with spaces, %, @ and\ta tab"), PlatformRegType::String, Bytes(PLATFORM_WTEXT("x"))},
        {PLATFORM_WTEXT("@"), PlatformRegType::Dword, {1, 2, 3, 4}},
        {nullptr, PlatformRegType::String, Bytes(PLATFORM_WTEXT("the default value"))},
    };
    PlatformRegKey key = OpenForWrite(kTestKey);
    ASSERT_NE(key, nullptr);
    for (const ValueCase& c : cases)
        ASSERT_EQ(Platform_RegSetValue(key, c.name, c.type, c.data.data(), static_cast<uint32_t>(c.data.size())), 0u);
    Platform_RegCloseKey(key);

    ASSERT_EQ(Platform_RegOpenKey(kUser, kTestKey, kRead, &key), 0u);
    for (size_t i = 0; i < std::size(cases); ++i) {
        const ValueCase& c = cases[i];
        PlatformRegType type = PlatformRegType::None;
        uint32_t size = 0;
        ASSERT_EQ(Platform_RegQueryValue(key, c.name, &type, nullptr, &size), 0u) << "case " << i;
        EXPECT_EQ(size, c.data.size()) << "case " << i;
        EXPECT_EQ(type, c.type) << "case " << i;
        std::vector<uint8_t> read(c.data.size() + 8, 0xCC);
        size = static_cast<uint32_t>(read.size());
        ASSERT_EQ(Platform_RegQueryValue(key, c.name, &type, read.data(), &size), 0u) << "case " << i;
        read.resize(size);
        EXPECT_EQ(read, c.data) << "case " << i;
        if (c.data.size() > 1) {
            size = static_cast<uint32_t>(c.data.size() - 1);
            EXPECT_EQ(Platform_RegQueryValue(key, c.name, nullptr, read.data(), &size), kMoreData) << "case " << i;
            EXPECT_EQ(size, c.data.size()) << "case " << i;
        }
    }
    uint32_t roles = 0;
    EXPECT_EQ(Platform_RegQueryDword(key, PLATFORM_WTEXT("RolesSupported"), &roles), 0u);
    EXPECT_EQ(roles, 10u);
    EXPECT_EQ(Platform_RegQueryDword(key, PLATFORM_WTEXT("FriendlyName"), &roles), kInvalidData);
    EXPECT_EQ(roles, 10u);
    Platform_RegCloseKey(key);
}

TEST_F(Registry, ReplacingAndDeletingValuesAndTrees)
{
    PlatformRegKey key = OpenForWrite(kTestKey);
    ASSERT_NE(key, nullptr);
    ASSERT_EQ(Platform_RegSetDword(key, PLATFORM_WTEXT("Count"), 1), 0u);
    ASSERT_EQ(Platform_RegSetDword(key, PLATFORM_WTEXT("Count"), 2), 0u);
    ASSERT_EQ(Platform_RegSetString(key, PLATFORM_WTEXT("Kept"), PlatformRegType::String, PLATFORM_WTEXT("yes")), 0u);
    uint32_t count = 0;
    EXPECT_EQ(Platform_RegQueryDword(key, PLATFORM_WTEXT("Count"), &count), 0u);
    EXPECT_EQ(count, 2u);
    EXPECT_EQ(Platform_RegDeleteValue(key, PLATFORM_WTEXT("Count")), 0u);
    EXPECT_EQ(Platform_RegQueryDword(key, PLATFORM_WTEXT("Count"), &count), kNotFound);
    uint32_t size = 0;
    EXPECT_EQ(Platform_RegQueryValue(key, PLATFORM_WTEXT("Kept"), nullptr, nullptr, &size), 0u);
    EXPECT_EQ(size, 4 * sizeof(PlatformWChar));
    Platform_RegCloseKey(key);

    // A tree with values and subkeys goes as a whole; its parent stays.
    key = OpenForWrite(PLATFORM_WTEXT("Software\\EapPwdUnitTest\\Registry\\Sub\\Deeper"));
    ASSERT_NE(key, nullptr);
    ASSERT_EQ(Platform_RegSetDword(key, PLATFORM_WTEXT("Leaf"), 3), 0u);
    Platform_RegCloseKey(key);
    EXPECT_EQ(Platform_RegDeleteTree(kUser, kTestKey), 0u);
    EXPECT_EQ(Platform_RegOpenKey(kUser, PLATFORM_WTEXT("Software\\EapPwdUnitTest\\Registry\\Sub"), kRead, &key), kNotFound);
    EXPECT_EQ(Platform_RegOpenKey(kUser, kTestKey, kRead, &key), kNotFound);
    ASSERT_EQ(Platform_RegOpenKey(kUser, PLATFORM_WTEXT("Software\\EapPwdUnitTest"), kRead, &key), 0u);
    Platform_RegCloseKey(key);
}

TEST_F(Registry, NamesCompareWithoutRegardToCase)
{
    PlatformRegKey key = OpenForWrite(kTestKey);
    ASSERT_NE(key, nullptr);
    ASSERT_EQ(Platform_RegSetDword(key, PLATFORM_WTEXT("EnableDebugConsoleLogging"), 1), 0u);
    // The same value under another spelling is replaced, not added.
    ASSERT_EQ(Platform_RegSetDword(key, PLATFORM_WTEXT("FILETRACINGMASK"), 5), 0u);
    ASSERT_EQ(Platform_RegSetDword(key, PLATFORM_WTEXT("FileTracingMask"), 6), 0u);
    Platform_RegCloseKey(key);

    ASSERT_EQ(Platform_RegOpenKey(kUser, PLATFORM_WTEXT("SOFTWARE\\eappwdunittest\\REGISTRY"), kRead, &key), 0u);
    uint32_t value = 0;
    EXPECT_EQ(Platform_RegQueryDword(key, PLATFORM_WTEXT("enabledebugconsolelogging"), &value), 0u);
    EXPECT_EQ(value, 1u);
    EXPECT_EQ(Platform_RegQueryDword(key, PLATFORM_WTEXT("filetracingmask"), &value), 0u);
    EXPECT_EQ(value, 6u);
    Platform_RegCloseKey(key);
    EXPECT_EQ(Platform_RegDeleteTree(kUser, PLATFORM_WTEXT("software\\EAPPWDUNITTEST\\registry")), 0u);
}

TEST_F(Registry, ReadOnlyKeysRefuseWrites)
{
    PlatformRegKey key = OpenForWrite(kTestKey);
    ASSERT_NE(key, nullptr);
    ASSERT_EQ(Platform_RegSetDword(key, PLATFORM_WTEXT("Before"), 1), 0u);
    PlatformRegKey child = OpenForWrite(PLATFORM_WTEXT("Software\\EapPwdUnitTest\\Registry\\Child"));
    Platform_RegCloseKey(child);
    const fs::path folder = NativeFolder();
    if (folder.empty()) {
        Platform_RegCloseKey(key);
        GTEST_SKIP() << "the registry is the system's; read-only key folders are the native registry's";
    }
    MakeReadOnly(folder);

    // Through the key already open for writing, and through every new way to write.
    EXPECT_EQ(Platform_RegSetDword(key, PLATFORM_WTEXT("After"), 2), kAccessDenied);
    EXPECT_EQ(Platform_RegDeleteValue(key, PLATFORM_WTEXT("Before")), kAccessDenied);
    Platform_RegCloseKey(key);
    PlatformRegKey refused = reinterpret_cast<PlatformRegKey>(1);
    EXPECT_EQ(Platform_RegOpenKey(kUser, kTestKey, kWrite, &refused), kAccessDenied);
    EXPECT_EQ(refused, nullptr);
    EXPECT_EQ(Platform_RegOpenKey(kUser, PLATFORM_WTEXT("Software\\EapPwdUnitTest\\Registry\\New"), kWrite, &refused),
              kAccessDenied);

    // Reading still works, and nothing was changed.
    ASSERT_EQ(Platform_RegOpenKey(kUser, kTestKey, kRead, &key), 0u);
    uint32_t value = 0;
    EXPECT_EQ(Platform_RegQueryDword(key, PLATFORM_WTEXT("Before"), &value), 0u);
    EXPECT_EQ(value, 1u);
    EXPECT_EQ(Platform_RegQueryDword(key, PLATFORM_WTEXT("After"), &value), kNotFound);
    Platform_RegCloseKey(key);

    // A tree holding a read-only key, or under one, is not deleted at all.
    EXPECT_EQ(Platform_RegDeleteTree(kUser, PLATFORM_WTEXT("Software\\EapPwdUnitTest\\Registry\\Child")), kAccessDenied);
    EXPECT_EQ(Platform_RegDeleteTree(kUser, PLATFORM_WTEXT("Software\\EapPwdUnitTest")), kAccessDenied);
    EXPECT_TRUE(fs::is_directory(folder / "child"));
    EXPECT_TRUE(fs::is_directory(folder));
}

}  // namespace
