#!/usr/bin/env bash
# The cross build and its tests: configures and builds the mingw preset (x86_64-w64-mingw32),
# then runs its tests under Wine through CTest. scripts/test-all.sh calls it after the native
# builds; it can also be run alone.
#
# The Wine prefix lives in the build folder (build/mingw/wineprefix). It is made ready, and its
# server started, while the compiler runs; an X server of our own (Xvfb) gives the dialog tests a
# display. On every way out the prefix's server is ended, and the script fails if any Wine process
# of the prefix outlives it: nothing may stay behind holding CI's output open.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)
wine_run="$PWD/cmake/wine-run.sh"
build=build/mingw
prefix=
xvfb_pid=
init_pid=
init_log=

# Processes whose environment names one of our prefixes (the tests' own, and the one of the
# Windows client's interoperability tests beside it): the server, the Windows processes, and any
# wrapper or wine loader still running.
prefix_processes() {
    local dir pid
    for dir in /proc/[0-9]*; do
        pid=${dir#/proc/}
        [ "$pid" != $$ ] || continue
        if tr '\0' '\n' 2>/dev/null <"$dir/environ" | grep -qxF -e "WINEPREFIX=$prefix" -e "WINEPREFIX=$prefix-interop"; then
            echo "$pid"
        fi
    done
}

finish() {
    local status=$? left="" _
    trap - EXIT INT TERM
    set +e
    if [ -n "$init_pid" ]; then
        kill "$init_pid" 2>/dev/null || true
        wait "$init_pid" 2>/dev/null || true
    fi
    if [ -n "$prefix" ]; then
        "$wine_run" --prefix="$prefix" --stop
        [ ! -d "$prefix-interop" ] || "$wine_run" --prefix="$prefix-interop" --stop
        for _ in $(seq 50); do
            left=$(prefix_processes)
            [ -n "$left" ] || break
            sleep 0.2
        done
        if [ -n "$left" ]; then
            echo "== Wine processes of $prefix still running after wineserver -k:" >&2
            # shellcheck disable=SC2086
            ps -o pid,ppid,stat,args -p "$(echo $left | tr ' ' ',')" >&2 || true
            [ "$status" -ne 0 ] || status=1
        fi
    fi
    if [ -n "$xvfb_pid" ]; then
        kill "$xvfb_pid" 2>/dev/null || true
        wait "$xvfb_pid" 2>/dev/null || true
    fi
    [ -z "$init_log" ] || rm -f "$init_log"
    exit "$status"
}
trap finish EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

# The package's tools (the MSI's wixl, osslsigncode and openssl for the signatures), when this
# script runs alone on a machine that lacks them.
if [ "$(id -u)" -eq 0 ]; then
    . scripts/install-packages.sh
    install_missing wixl osslsigncode openssl
fi
for tool in x86_64-w64-mingw32-g++-posix x86_64-w64-mingw32-windres Xvfb flock wixl osslsigncode openssl; do
    command -v "$tool" >/dev/null || { echo "test-mingw: $tool is missing" >&2; exit 1; }
done
command -v wine64 >/dev/null || [ -x /usr/lib/wine/wine64 ] || command -v wine >/dev/null \
    || { echo "test-mingw: wine64 is missing" >&2; exit 1; }

echo "== MinGW cross build"
# The build signs the DLL, the client and the MSI as a release would, with a throwaway
# certificate made here (kept for later runs while it is valid); the signatures case verifies
# them against it.
signer=$PWD/$build/signer
if [ ! -s "$signer/signer.pfx" ] || ! openssl x509 -checkend 3600 -noout -in "$signer/signer.pem" >/dev/null 2>&1; then
    mkdir -p "$signer"
    head -c 16 /dev/urandom | od -An -tx1 | tr -d ' \n' >"$signer/signer.password"
    openssl req -x509 -newkey rsa:2048 -nodes -days 30 -subj "/CN=EAP-pwd throwaway test signer" \
        -addext extendedKeyUsage=codeSigning -keyout "$signer/signer.key" -out "$signer/signer.pem" 2>/dev/null
    openssl pkcs12 -export -inkey "$signer/signer.key" -in "$signer/signer.pem" -out "$signer/signer.pfx" \
        -passout "file:$signer/signer.password"
fi
cmake --preset mingw -DEAPPWD_SIGN_PKCS12="$signer/signer.pfx" -DEAPPWD_SIGN_PASSWORD_FILE="$signer/signer.password" \
    >/dev/null
prefix=$(sed -n 's/^EAPPWD_WINEPREFIX:PATH=//p' "$build/CMakeCache.txt")
[ -n "$prefix" ] || { echo "test-mingw: $build/CMakeCache.txt names no EAPPWD_WINEPREFIX" >&2; exit 1; }
# A server left from a run by hand would serve this run without our display.
"$wine_run" --prefix="$prefix" --stop
[ ! -d "$prefix-interop" ] || "$wine_run" --prefix="$prefix-interop" --stop

# A display of our own, chosen by the X server among the free ones; its output stays off ours.
display_file=$(mktemp)
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$display_file" </dev/null \
    >"$build/xvfb.log" 2>&1 &
xvfb_pid=$!
for _ in $(seq 100); do
    [ ! -s "$display_file" ] || break
    kill -0 "$xvfb_pid" 2>/dev/null || break
    sleep 0.1
done
display=$(head -n1 "$display_file" | tr -d '[:space:]')
rm -f "$display_file"
if [ -z "$display" ]; then
    echo "test-mingw: Xvfb did not start:" >&2
    cat "$build/xvfb.log" >&2
    exit 1
fi
export DISPLAY=":$display"

# The prefixes (about 10 s each when new) are made ready while the compiler runs.
init_log=$(mktemp)
{ "$wine_run" --prefix="$prefix" --init && "$wine_run" --prefix="$prefix-interop" --init; } </dev/null >"$init_log" 2>&1 &
init_pid=$!

cmake --build --preset mingw -j "$jobs"

if ! wait "$init_pid"; then
    init_pid=
    echo "test-mingw: the Wine prefix could not be made ready:" >&2
    cat "$init_log" >&2
    exit 1
fi
init_pid=

echo "== MinGW tests under Wine"
# A default timeout, so that a program hanging under Wine fails instead of stalling CI.
ctest --preset mingw -j "$jobs" --timeout 600
