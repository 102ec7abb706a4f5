#!/usr/bin/env bash
# Runs the whole test suite on a fresh Debian 12 machine: installs what is missing, then builds
# and tests natively (release and sanitizers; the ThreadSanitizer build only makes and runs the
# programs that run threads), runs the secret-taint check (scripts/secret-taint.sh) and tests
# cross-compiled with MinGW-w64 under Wine.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)

. scripts/install-packages.sh
install_missing g++ cmake ninja-build googletest libgtest-dev libbenchmark-dev libssl-dev g++-mingw-w64-x86-64-posix wine64 xvfb valgrind python3 freeradius hostapd iproute2 imagemagick clang-14 libclang-rt-14-dev wixl osslsigncode openssl

# clang 14's ThreadSanitizer maps its shadow memory where it expects the program to be, which
# kernels with more than 28 bits of mmap randomisation break ("unexpected memory mapping"):
# bring the randomisation down to what it supports for the run.
rnd_bits=/proc/sys/vm/mmap_rnd_bits
if [ -w "$rnd_bits" ] && [ "$(cat "$rnd_bits")" -gt 28 ]; then
  old_rnd_bits=$(cat "$rnd_bits")
  echo "== vm.mmap_rnd_bits $old_rnd_bits -> 28 for ThreadSanitizer, until the run ends"
  trap 'echo "$old_rnd_bits" > "$rnd_bits"' EXIT
  echo 28 > "$rnd_bits"
fi

for preset in release asan tsan; do
  echo "== native $preset build"
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$jobs"
  echo "== native $preset tests"
  ctest --preset "$preset" -j "$jobs"
done

# Secrets never steer a branch or an address: whole authentications under valgrind's memcheck
# with the secrets marked (about two minutes on two cores, the build included).
bash scripts/secret-taint.sh

echo "== fuzz targets (clang, libFuzzer)"
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j "$jobs"
bash scripts/fuzz.sh

if [ -x scripts/test-mingw.sh ]; then
  scripts/test-mingw.sh
fi
echo "== all tests passed"
