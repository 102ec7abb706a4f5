#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <latch>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "crypto/common.h"
#include "platform/platform.h"

namespace {

TEST(LocalAlloc, ZeroFillsCountsAndFailsTheChosenCall)
{
    const int64_t live = Platform_LocalLiveCount();
    const uint64_t made = Platform_LocalAllocCount();

    auto* block = static_cast<uint8_t*>(Platform_LocalAlloc(64));
    ASSERT_NE(block, nullptr);
    for (size_t i = 0; i < 64; ++i)
        ASSERT_EQ(block[i], 0) << "byte " << i;
    EXPECT_EQ(Platform_LocalLiveCount(), live + 1);

    Platform_FailLocalAllocAfter(1);
    void* first = Platform_LocalAlloc(8);
    Platform_SetLastError(0);
    void* second = Platform_LocalAlloc(8);
    const uint32_t error = Platform_GetLastError();
    void* third = Platform_LocalAlloc(8);
    Platform_FailLocalAllocAfter(-1);
    EXPECT_NE(first, nullptr);
    EXPECT_EQ(second, nullptr);
    EXPECT_EQ(error, 8u);  // ERROR_NOT_ENOUGH_MEMORY
    EXPECT_NE(third, nullptr);
    EXPECT_EQ(Platform_LocalAllocCount(), made + 3);

    Platform_LocalFree(first);
    Platform_LocalFree(third);
    Platform_LocalFree(block);
    Platform_LocalFree(nullptr);
    EXPECT_EQ(Platform_LocalLiveCount(), live);
}

struct ByteCounters {
    const char* name;
    void* (*alloc)(size_t);
    void (*release)(void*);
    void (*failAfter)(int64_t);
    uint64_t (*live)();
    uint64_t (*peak)();
    void (*resetPeak)();
};

const ByteCounters kByteCounters[] = {
    {"local allocator", Platform_LocalAlloc, Platform_LocalFree, [](int64_t n) { Platform_FailLocalAllocAfter(n); },
     Platform_LocalLiveBytes, Platform_LocalPeakBytes, Platform_ResetLocalPeak},
    {"crypto heap", Heap_Alloc, Heap_Free, Heap_FailAfter, Heap_LiveBytes, Heap_PeakBytes, Heap_ResetPeak},
};

// The bytes live and the most of them at once, for the memory report: a release takes back
// exactly what its block was made with (zero-sized blocks included), a failed allocation counts
// nothing, and a reset starts the peak from what is live.
TEST(AllocatorBytes, CountWhatIsLiveAndTheMostAtOnce)
{
    for (const ByteCounters& c : kByteCounters) {
        SCOPED_TRACE(c.name);
        const uint64_t live = c.live();
        c.resetPeak();
        EXPECT_EQ(c.peak(), live);
        void* a = c.alloc(100);
        void* b = c.alloc(28);
        void* empty = c.alloc(0);
        ASSERT_TRUE(a != nullptr && b != nullptr && empty != nullptr);
        c.release(a);
        c.failAfter(0);
        EXPECT_EQ(c.alloc(1000), nullptr);
        c.failAfter(-1);
        void* d = c.alloc(10);
        ASSERT_NE(d, nullptr);
        EXPECT_EQ(c.live(), live + 38);
        EXPECT_EQ(c.peak(), live + 128);
        c.resetPeak();
        EXPECT_EQ(c.peak(), live + 38);
        c.release(b);
        c.release(d);
        c.release(empty);
        EXPECT_EQ(c.live(), live);
        EXPECT_EQ(c.peak(), live + 38);
    }
}

TEST(LastError, IsKeptPerThreadAsSet)
{
    Platform_SetLastError(1223);
    EXPECT_EQ(Platform_GetLastError(), 1223u);
    Platform_SetLastError(0);
    EXPECT_EQ(Platform_GetLastError(), 0u);
}

std::string Narrow(const PlatformWChar* text)
{
    char buffer[1024];
    Platform_WideToAnsi(text, buffer, sizeof(buffer));
    return buffer;
}

TEST(Module, NamesTheObjectHoldingTheLibrary)
{
    // The seam is linked into this test program, so the library's own module is the program.
    PlatformModule own = Platform_OwnModule();
    ASSERT_NE(own, nullptr);
    PlatformWChar base[260];
    PlatformWChar path[1024];
    ASSERT_GT(Platform_ModuleBaseName(own, base, 260), 0u);
    ASSERT_GT(Platform_ModuleFileName(own, path, 1024), 0u);
    const std::string baseName = Narrow(base);
    const std::string fullPath = Narrow(path);
    EXPECT_EQ(baseName.rfind("unit_tests", 0), 0u) << baseName;
    ASSERT_GT(fullPath.size(), baseName.size());
    EXPECT_EQ(fullPath.substr(fullPath.size() - baseName.size()), baseName);
    const char separator = fullPath[fullPath.size() - baseName.size() - 1];
    EXPECT_TRUE(separator == '/' || separator == '\\') << fullPath;

    // The program (null) is the same object here.
    PlatformWChar program[1024];
    ASSERT_GT(Platform_ModuleFileName(nullptr, program, 1024), 0u);
    EXPECT_EQ(Narrow(program), fullPath);

    // A name that does not fit is a failure, not a cut name.
    PlatformWChar tiny[4];
    EXPECT_EQ(Platform_ModuleFileName(own, tiny, 4), 0u);

    // The own module recorded by the entry point wins over the one found from the code.
    Platform_SetOwnModule(own);
    EXPECT_EQ(Platform_OwnModule(), own);
    Platform_SetOwnModule(nullptr);
}

TEST(Module, LoadingAMissingLibraryFails)
{
    Platform_SetLastError(0);
    EXPECT_EQ(Platform_LoadLibrary(PLATFORM_WTEXT("EAP-PWD-NO-SUCH-LIBRARY.DLL")), nullptr);
    EXPECT_NE(Platform_GetLastError(), 0u);
    Platform_FreeLibrary(nullptr);
}

// Natively the protection key lives in a fresh folder for the test; the system's service
// (and Wine's) ignores the setting.
std::filesystem::path UseProtectionFolder(const char* tag)
{
    static char setting[1024];
    const auto folder = std::filesystem::temp_directory_path() /
                        ("eappwd-protect-" + std::string(tag) + std::to_string(std::random_device{}()));
    std::snprintf(setting, sizeof(setting), "EAPPWD_PROTECTION_DIR=%s", folder.string().c_str());
    putenv(setting);
    return folder;
}

std::vector<uint8_t> Unprotected(const std::vector<uint8_t>& blob, uint32_t* error)
{
    uint8_t* data = nullptr;
    uint32_t length = 0;
    *error = Platform_UnprotectData(blob.data(), static_cast<uint32_t>(blob.size()), &data, &length);
    if (*error != 0)
        return {};
    std::vector<uint8_t> out(data, data + length);
    Platform_LocalFree(data);
    return out;
}

TEST(Protection, RoundTripsAndRejectsDamagedOrForeignBlobs)
{
    const std::filesystem::path folder = UseProtectionFolder("a");
    const int64_t live = Platform_LocalLiveCount();
    const char password[] = "0123456789";  // protected with its terminator, as the saved record is
    uint8_t* blob = nullptr;
    uint32_t blobLength = 0;
    ASSERT_EQ(Platform_ProtectData(reinterpret_cast<const uint8_t*>(password), sizeof(password), &blob, &blobLength), 0u);
    ASSERT_NE(blob, nullptr);
    const std::vector<uint8_t> sealed(blob, blob + blobLength);
    Platform_LocalFree(blob);
    EXPECT_EQ(std::search(sealed.begin(), sealed.end(), password, password + 10), sealed.end())
        << "the password shows in the blob";

    uint32_t error = 1;
    const std::vector<uint8_t> plain = Unprotected(sealed, &error);
    EXPECT_EQ(error, 0u);
    EXPECT_EQ(plain, std::vector<uint8_t>(password, password + sizeof(password)));

    // A changed byte near the end (ciphertext or its check value, which every service
    // authenticates; Windows leaves some header bytes unchecked), a cut blob and an empty one.
    for (const size_t at : {sealed.size() - 20, sealed.size() - 1}) {
        std::vector<uint8_t> damaged = sealed;
        damaged[at] ^= 0x01;
        Unprotected(damaged, &error);
        EXPECT_EQ(error, 13u) << "byte " << at;  // ERROR_INVALID_DATA
    }
    Unprotected(std::vector<uint8_t>(sealed.begin(), sealed.end() - 1), &error);
    EXPECT_NE(error, 0u);
    Unprotected({}, &error);
    EXPECT_NE(error, 0u);
    EXPECT_EQ(Platform_LocalLiveCount(), live);

    // Only the native service binds blobs to a key that a test can swap for another account's.
    if (std::filesystem::exists(folder / "user.key")) {
        EXPECT_EQ(std::filesystem::status(folder / "user.key").permissions() & std::filesystem::perms::all,
                  std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
        // Another account's key cannot open it.
        const std::filesystem::path other = UseProtectionFolder("b");
        uint8_t* otherBlob = nullptr;
        ASSERT_EQ(Platform_ProtectData(reinterpret_cast<const uint8_t*>("x"), 1, &otherBlob, &blobLength), 0u);
        Platform_LocalFree(otherBlob);
        Unprotected(sealed, &error);
        EXPECT_EQ(error, 13u);
        std::filesystem::remove_all(other);
    }
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
}

// Many threads protecting at once on a fresh folder, where the first of them make the key:
// every one succeeds, and every blob opens under the one key that ends up in place (natively
// nothing else is left in the folder). A few rounds, each with a fresh folder, so that the
// threads do meet while the key is being made.
TEST(Protection, ManyThreadsAtOnceOnAFreshFolderShareOneKey)
{
    constexpr int kRounds = 8;
    constexpr int kThreads = 32;
    for (int round = 0; round < kRounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        const std::filesystem::path folder = UseProtectionFolder("threads");
        std::vector<std::vector<uint8_t>> blobs(kThreads);
        std::vector<uint32_t> errors(kThreads, 1);
        std::latch start(kThreads);
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t) {
            threads.emplace_back([&, t] {
                const uint8_t data[] = {'p', 'w', static_cast<uint8_t>(t), 0};
                uint8_t* blob = nullptr;
                uint32_t blobLength = 0;
                start.arrive_and_wait();
                errors[static_cast<size_t>(t)] = Platform_ProtectData(data, sizeof(data), &blob, &blobLength);
                if (errors[static_cast<size_t>(t)] == 0) {
                    blobs[static_cast<size_t>(t)].assign(blob, blob + blobLength);
                    Platform_LocalFree(blob);
                }
            });
        }
        for (std::thread& thread : threads)
            thread.join();
        for (int t = 0; t < kThreads; ++t) {
            SCOPED_TRACE("thread " + std::to_string(t));
            ASSERT_EQ(errors[static_cast<size_t>(t)], 0u);
            uint32_t error = 1;
            const std::vector<uint8_t> plain = Unprotected(blobs[static_cast<size_t>(t)], &error);
            EXPECT_EQ(error, 0u);
            EXPECT_EQ(plain, (std::vector<uint8_t>{'p', 'w', static_cast<uint8_t>(t), 0}));
        }
        if (std::filesystem::exists(folder)) {
            std::vector<std::string> names;
            for (const auto& entry : std::filesystem::directory_iterator(folder))
                names.push_back(entry.path().filename().string());
            EXPECT_EQ(names, std::vector<std::string>{"user.key"});
        }
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }
}

}  // namespace
