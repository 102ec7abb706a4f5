# Cross build for 64-bit Windows with MinGW-w64 (Debian's -posix compilers: std::thread and
# std::mutex come from winpthreads, which -static links into every program).
#
#   cmake --preset mingw        or
#   cmake -S . -B build/x -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake
#
# Test programs run under Wine through cmake/wine-run.sh, with a Wine prefix of their own inside
# the build folder.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(EAPPWD_MINGW_TRIPLET x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${EAPPWD_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${EAPPWD_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${EAPPWD_MINGW_TRIPLET}-windres)

# Headers and libraries come from the MinGW sysroot only; build tools from the host.
set(CMAKE_FIND_ROOT_PATH /usr/${EAPPWD_MINGW_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# add_test(NAME x COMMAND target) runs the program under Wine. The prefix is fixed at the first
# configure of the build folder and handed on to try_compile projects, which read this file again
# from a scratch folder of their own.
set(EAPPWD_WINEPREFIX "${CMAKE_BINARY_DIR}/wineprefix" CACHE PATH
    "Wine prefix in which the cross-built test programs run")
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES EAPPWD_WINEPREFIX)
set(CMAKE_CROSSCOMPILING_EMULATOR
    "${CMAKE_CURRENT_LIST_DIR}/wine-run.sh;--prefix=${EAPPWD_WINEPREFIX}")
