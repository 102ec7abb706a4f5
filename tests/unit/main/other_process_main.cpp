// The main of posix_seam_tests. Started as "<program> --other-process ACTION..." it is instead the
// other process those tests need: a process of its own, with none of the test's state, that
// makes one change to the test's registry key through the seam and exits with 0 when the change
// is made. ACTION is "set ENABLE MASK" (both switches, decimal), "delete" (the key) or "create"
// (the key, without values).
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "tests/unit/other_process.h"

namespace {

int OtherProcess(int argc, char** argv)
{
    using namespace other_process;
    if (argc == 3 && std::strcmp(argv[0], "set") == 0) {
        PlatformRegKey key = nullptr;
        if (Platform_RegOpenKey(kRoot, kKey, PlatformRegistryAccess::Write, &key) != 0)
            return 1;
        const bool set = Platform_RegSetDword(key, kNames[0], static_cast<uint32_t>(std::strtoul(argv[1], nullptr, 10))) == 0 &&
                         Platform_RegSetDword(key, kNames[1], static_cast<uint32_t>(std::strtoul(argv[2], nullptr, 10))) == 0;
        Platform_RegCloseKey(key);
        return set ? 0 : 1;
    }
    if (argc == 1 && std::strcmp(argv[0], "delete") == 0)
        return Platform_RegDeleteTree(kRoot, kKey) == 0 ? 0 : 1;
    if (argc == 1 && std::strcmp(argv[0], "create") == 0) {
        PlatformRegKey key = nullptr;
        if (Platform_RegOpenKey(kRoot, kKey, PlatformRegistryAccess::Write, &key) != 0)
            return 1;
        Platform_RegCloseKey(key);
        return 0;
    }
    return 2;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc >= 2 && std::strcmp(argv[1], other_process::kFlag) == 0)
        return OtherProcess(argc - 2, argv + 2);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
