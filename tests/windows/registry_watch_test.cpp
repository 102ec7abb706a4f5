// The registry switches' change watch on Windows, with keys the watch may not open: a key (or
// the parent it would watch for the key's creation) that exists but refuses KEY_NOTIFY through
// its ACL. Such a key can change without any notification the watch holds, so every read must
// go to the registry; only a key that is absent may be left to its parent's notification.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#include <sddl.h>

#include <gtest/gtest.h>

#include <string>

#include "platform/platform.h"

namespace {

constexpr uint32_t kNotFound = ERROR_FILE_NOT_FOUND;
constexpr uint32_t kAccessDenied = ERROR_ACCESS_DENIED;
const wchar_t* const kRefused = L"Software\\EapPwdWatchTest\\Refused";
const wchar_t* const kClosed = L"Software\\EapPwdWatchTest\\Closed";
const wchar_t* const kUnderClosed = L"Software\\EapPwdWatchTest\\Closed\\Key";

// Everyone is refused the rights in `denied` and given every other right on the key.
void SetDenied(const std::wstring& path, DWORD denied)
{
    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, path.c_str(), 0, WRITE_DAC, &key), ERROR_SUCCESS) << "WRITE_DAC";
    const std::wstring sddl = denied == 0 ? std::wstring(L"D:(A;;KA;;;WD)")
                                          : L"D:(D;;" + std::to_wstring(denied) + L";;;WD)(A;;KA;;;WD)";
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, &descriptor, nullptr));
    EXPECT_EQ(RegSetKeySecurity(key, DACL_SECURITY_INFORMATION, descriptor), ERROR_SUCCESS);
    LocalFree(descriptor);
    RegCloseKey(key);
}

void CreateWithValues(const std::wstring& path, DWORD enable, DWORD mask)
{
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, path.c_str(), 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    for (const auto& [name, value] : {std::pair{L"First", enable}, std::pair{L"Second", mask}})
        EXPECT_EQ(RegSetValueExW(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value),
                  ERROR_SUCCESS);
    RegCloseKey(key);
}

struct Reading {
    uint32_t status;
    uint32_t values[2];
};

Reading Read(PlatformRegSwitches* switches)
{
    Reading reading{};
    bool present[2];
    reading.status = Platform_RegReadSwitches(switches, reading.values, present);
    return reading;
}

class RegistryWatch : public ::testing::Test {
protected:
    void SetUp() override { TearDown(); }
    void TearDown() override
    {
        // Whatever a case refused, the tree must be deletable again.
        for (const wchar_t* path : {kRefused, kClosed, kUnderClosed}) {
            HKEY key = nullptr;
            if (RegOpenKeyExW(HKEY_CURRENT_USER, path, 0, WRITE_DAC, &key) == ERROR_SUCCESS) {
                RegCloseKey(key);
                SetDenied(path, 0);
            }
        }
        (void)RegDeleteTreeW(HKEY_CURRENT_USER, L"Software\\EapPwdWatchTest");
    }
};

// The key exists with its values, but refuses KEY_NOTIFY and reading: the watch cannot arm on
// it. When the refusal is lifted and the values change (neither of which notifies the key's
// parent), the next read must see them.
TEST_F(RegistryWatch, AKeyThatRefusesTheWatchIsReadAgainAtEveryCall)
{
    const std::wstring path = kRefused;
    static PlatformRegSwitches switches{PlatformRegistryRoot::CurrentUser, kRefused, {L"First", L"Second"}, {}};
    CreateWithValues(path, 1, 2);
    SetDenied(path, KEY_NOTIFY | KEY_QUERY_VALUE);
    EXPECT_EQ(Read(&switches).status, kAccessDenied);
    EXPECT_EQ(Read(&switches).status, kAccessDenied);
    SetDenied(path, 0);
    CreateWithValues(path, 3, 4);
    const Reading reading = Read(&switches);
    EXPECT_EQ(reading.status, 0u) << "the refusal was kept after it was lifted";
    EXPECT_EQ(reading.values[0], 3u);
    EXPECT_EQ(reading.values[1], 4u);
}

// The key is absent and its parent exists but refuses KEY_NOTIFY: the key's creation there
// notifies no watch the library can hold (a grandparent's notification sees only its own
// subkeys), so the creation must be found by reading again.
TEST_F(RegistryWatch, AKeyWhoseParentRefusesTheWatchIsSeenWhenMade)
{
    const std::wstring parent = kClosed;
    const std::wstring path = kUnderClosed;
    static PlatformRegSwitches switches{PlatformRegistryRoot::CurrentUser, kUnderClosed, {L"First", L"Second"}, {}};
    HKEY made = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, parent.c_str(), 0, nullptr, 0, KEY_READ, nullptr, &made, nullptr),
              ERROR_SUCCESS);
    RegCloseKey(made);
    SetDenied(parent, KEY_NOTIFY);
    EXPECT_EQ(Read(&switches).status, kNotFound);
    EXPECT_EQ(Read(&switches).status, kNotFound);
    CreateWithValues(path, 5, 6);
    const Reading reading = Read(&switches);
    EXPECT_EQ(reading.status, 0u) << "the key's creation under a parent that refuses KEY_NOTIFY was not seen";
    EXPECT_EQ(reading.values[0], 5u);
    EXPECT_EQ(reading.values[1], 6u);
    // And each change after it, the watch still unable to arm on the parent.
    CreateWithValues(path, 7, 8);
    EXPECT_EQ(Read(&switches).values[0], 7u);
    ASSERT_EQ(RegDeleteTreeW(HKEY_CURRENT_USER, path.c_str()), ERROR_SUCCESS);
    EXPECT_EQ(Read(&switches).status, kNotFound);
}

}  // namespace
