#include <cstdlib>

#include "tests/session/conversation.h"

namespace session {

std::string LibraryUnderTestPath()
{
    const char* env = std::getenv("EAPPWD_LIBRARY");
    return env != nullptr && *env != '\0' ? env : EAPPWD_LIBRARY_PATH;
}

MethodEntryPoints LibraryUnderTest()
{
    PrepareProcessEnvironment();
    static const bool switchesWritten = [] {
        // The key exists before the library's first line, which its loading already writes.
        SetTraceSwitches(0, kEveryLevel);
        return true;
    }();
    static_cast<void>(switchesWritten);
    const std::string path = LibraryUnderTestPath();
    std::string error;
    const std::optional<MethodEntryPoints> entry = LoadMethodLibrary(path, &error);
    if (!entry) {
        ADD_FAILURE() << "cannot load " << path << ": " << error;
        return {};
    }
    return *entry;
}

void LibraryTest::SetUp()
{
    entry = LibraryUnderTest();
    ASSERT_NE(entry.getInfo, nullptr);
    SetTraceSwitches(0, kEveryLevel);
}

std::string GroupTestName(const ::testing::TestParamInfo<uint16_t>& info)
{
    return "Group" + std::to_string(info.param);
}

}  // namespace session
