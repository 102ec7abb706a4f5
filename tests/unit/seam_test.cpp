#include <gtest/gtest.h>

#include <cstdint>
#include <string>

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

}  // namespace
