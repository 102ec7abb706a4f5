// What posix_seam_tests and the other process they start (main/other_process_main.cpp) agree on:
// the key whose two switches they share, and the flag that makes the program that process.
#pragma once

#include "platform/platform.h"

namespace other_process {

constexpr const char* kFlag = "--other-process";
constexpr PlatformRegistryRoot kRoot = PlatformRegistryRoot::CurrentUser;
inline const PlatformWChar* const kKey = PLATFORM_WTEXT("Software\\EapPwdUnitTest\\Watch");
inline const PlatformWChar* const kNames[2] = {PLATFORM_WTEXT("EnableDebugConsoleLogging"),
                                               PLATFORM_WTEXT("FileTracingMask")};

}  // namespace other_process
