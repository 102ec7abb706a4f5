// EncryptData and DecryptData over the account's own protection service: the data-protection
// API on Windows (and Wine's), natively the seam's key file. A record goes round trip with its
// layout intact and the password nowhere in clear; a changed, cut or oversized record gives no
// password. Blob sizes are the service's business and are not asserted.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <random>
#include <string>

#include "host/eapcb.h"
#include "host/saved_credentials.h"
#include "platform/platform.h"
#include "pwd/pwd_memory.h"

namespace {

int g_unprotectCalls = 0;

// The trace facility finds no switches here and says so on the debugger output, once per line.
void DiscardDebugOutput(const char*) {}
void DiscardDebugOutputWide(const PlatformWChar*) {}

uint32_t CountedUnprotect(const uint8_t* blob, uint32_t blobLength, uint8_t** data, uint32_t* length)
{
    ++g_unprotectCalls;
    PlatformHooks& hooks = Platform_Hooks();
    hooks.unprotectData = nullptr;
    const uint32_t result = Platform_UnprotectData(blob, blobLength, data, length);
    hooks.unprotectData = CountedUnprotect;
    return result;
}

class SavedRecordTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Natively the key lives in a fresh folder; the system's service (and Wine's) ignores it.
        static char setting[1024];
        folder_ = std::filesystem::temp_directory_path() /
                  ("eappwd-saved-" + std::to_string(std::random_device{}()));
        std::snprintf(setting, sizeof(setting), "EAPPWD_PROTECTION_DIR=%s", folder_.string().c_str());
        putenv(setting);
        live_ = Platform_LocalLiveCount();
        PlatformHooks& hooks = Platform_Hooks();
        hooks.unprotectData = CountedUnprotect;
        hooks.debugOutput = DiscardDebugOutput;
        hooks.debugOutputWide = DiscardDebugOutputWide;
        pwb_ = std::make_unique<EAPCB>();
    }
    void TearDown() override
    {
        Local_Release("SavedRecordTest", pwb_->pUserData, sizeof(ENCRYPTED_USER_IDENTITY), 0);
        PlatformHooks& hooks = Platform_Hooks();
        hooks.unprotectData = nullptr;
        hooks.debugOutput = nullptr;
        hooks.debugOutputWide = nullptr;
        EXPECT_EQ(Platform_LocalLiveCount(), live_);
        std::error_code ignored;
        std::filesystem::remove_all(folder_, ignored);
    }

    // EncryptData on a work buffer holding identity and password; the record it made.
    const ENCRYPTED_USER_IDENTITY* Save(const std::string& identity, const std::string& password)
    {
        std::memset(pwb_->aszIdentity, 0, sizeof(pwb_->aszIdentity));
        std::memset(pwb_->aszPassword, 0, sizeof(pwb_->aszPassword));
        std::memcpy(pwb_->aszIdentity, identity.data(), std::min<size_t>(identity.size(), EAPCB_IDENTITY_SIZE - 1));
        std::memcpy(pwb_->aszPassword, password.data(), std::min<size_t>(password.size(), EAPCB_PASSWORD_SIZE - 1));
        EXPECT_EQ(EncryptData(pwb_.get()), 0u);
        return pwb_->pUserData;
    }

    // DecryptData on a copy of the record; the password, or nullopt for none.
    std::optional<std::string> Read(const ENCRYPTED_USER_IDENTITY& record)
    {
        const PlainPassword plain = DecryptData(&record);
        if (plain.bytes == nullptr)
            return std::nullopt;
        std::string text(reinterpret_cast<const char*>(plain.bytes), PlainPassword_Length(plain));
        Local_Release("SavedRecordTest", plain.bytes, plain.size, 0);
        return text;
    }

    std::filesystem::path folder_;
    int64_t live_ = 0;
    std::unique_ptr<EAPCB> pwb_;
};

bool AllZero(const uint8_t* bytes, size_t length)
{
    return std::all_of(bytes, bytes + length, [](uint8_t b) { return b == 0; });
}

TEST_F(SavedRecordTest, RoundTripsWithTheRecordsLayout)
{
    const struct {
        const char* name;
        std::string identity;
        std::string password;
    } cases[] = {
        {"ten characters", "alice@example.org", "0123456789"},
        {"empty password", "bob", ""},
        {"longest fields", std::string(273, 'i'), std::string(256, 'p')},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const ENCRYPTED_USER_IDENTITY* record = Save(c.identity, c.password);
        ASSERT_NE(record, nullptr);
        const auto* bytes = reinterpret_cast<const uint8_t*>(record);
        EXPECT_EQ(std::string(record->szIdentity, strnlen(record->szIdentity, SAVED_IDENTITY_SIZE)), c.identity);
        EXPECT_TRUE(AllZero(bytes + c.identity.size(), 276 - c.identity.size())) << "identity's end and offsets 274, 275";
        ASSERT_GT(record->cbEncryptedPassword, 0u);
        ASSERT_LE(record->cbEncryptedPassword, SAVED_PASSWORD_CAPACITY);
        EXPECT_TRUE(AllZero(record->abEncryptedPassword + record->cbEncryptedPassword,
                            SAVED_PASSWORD_CAPACITY - record->cbEncryptedPassword));
        if (c.password.size() >= 4) {
            EXPECT_EQ(std::search(bytes, bytes + sizeof(*record), c.password.begin(), c.password.end()),
                      bytes + sizeof(*record))
                << "the password shows in the record";
        }
        g_unprotectCalls = 0;
        EXPECT_EQ(Read(*record), c.password);
        EXPECT_EQ(g_unprotectCalls, 1);
    }
}

TEST_F(SavedRecordTest, ChangedCutOrOversizedRecordsGiveNoPassword)
{
    const ENCRYPTED_USER_IDENTITY* saved = Save("carol", "not for others");
    ASSERT_NE(saved, nullptr);
    const uint32_t length = saved->cbEncryptedPassword;
    ASSERT_GE(length, 20u);
    const struct {
        const char* name;
        void (*change)(ENCRYPTED_USER_IDENTITY& record, uint32_t length);
        int unprotectCalls;
    } cases[] = {
        // Near the end: the ciphertext or its check value, which every service authenticates.
        {"last byte", [](ENCRYPTED_USER_IDENTITY& r, uint32_t n) { r.abEncryptedPassword[n - 1] ^= 0x01; }, 1},
        {"twentieth byte from the end",
         [](ENCRYPTED_USER_IDENTITY& r, uint32_t n) { r.abEncryptedPassword[n - 20] ^= 0x80; }, 1},
        {"cut by a byte", [](ENCRYPTED_USER_IDENTITY& r, uint32_t n) { r.cbEncryptedPassword = n - 1; }, 1},
        {"empty", [](ENCRYPTED_USER_IDENTITY& r, uint32_t) { r.cbEncryptedPassword = 0; }, 1},
        {"length above the field", [](ENCRYPTED_USER_IDENTITY& r, uint32_t) { r.cbEncryptedPassword = 513; }, 0},
        {"length far above the field",
         [](ENCRYPTED_USER_IDENTITY& r, uint32_t) { r.cbEncryptedPassword = 0xFFFFFFFF; }, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ENCRYPTED_USER_IDENTITY copy;
        std::memcpy(&copy, saved, sizeof(copy));
        c.change(copy, length);
        g_unprotectCalls = 0;
        EXPECT_EQ(Read(copy), std::nullopt);
        EXPECT_EQ(g_unprotectCalls, c.unprotectCalls);
    }
    // The untouched record still reads.
    EXPECT_EQ(Read(*saved), "not for others");
}

}  // namespace
