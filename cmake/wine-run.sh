#!/usr/bin/env bash
# Runs one cross-built Windows program under Wine, for CTest (CMAKE_CROSSCOMPILING_EMULATOR):
#
#   wine-run.sh --prefix=DIR program.exe [arguments...]
#   wine-run.sh --prefix=DIR --init     creates the prefix and starts its server, runs nothing
#   wine-run.sh --prefix=DIR --stop     ends the prefix's server and every Wine process on it
#
# The program's exit code is passed through (Wine reports it modulo 256), except that a crash
# Wine reported with code 0 becomes 1. When it is not 0 a last line "wine-run: NAME exited with
# code N" goes to standard error, so that a test whose output looks right can still be failed on
# a crash after it.
#
# What makes this more than `wine program.exe`:
# - Wine's helper processes (wineserver, services.exe, explorer.exe ...) inherit the standard
#   output and error of the wine process that starts them. If that were CTest's pipe, CTest would
#   wait for them to end. So wine writes into temporary files, replayed when the program is done,
#   and the wineserver is started here with its output on /dev/null; it stays 30 seconds after its
#   last client, so that the next test does not pay for starting it again.
# - The prefix is created on first use (wineboot -i, about 7 s) under a lock, since CTest may
#   start several tests at once on the same prefix. The same step turns off Wine's crash dialog,
#   which under a display would hang a crashing test until its timeout, and makes the X11 driver
#   draw unmanaged windows, which dialogs need when no window manager runs.
#
# Environment: EAPPWD_WINEDEBUG replaces the default WINEDEBUG=-all (for instance
# "-all,err+module" to learn why a DLL does not load, or "-all,+debugstr"); EAPPWD_WINE and
# EAPPWD_WINESERVER name the wine loader and the wineserver to use.
set -u

usage() {
    echo "usage: wine-run.sh --prefix=DIR {program.exe [arguments...] | --init | --stop}" >&2
    exit 2
}

prefix=
case "${1-}" in
    --prefix=?*) prefix=${1#--prefix=}; shift ;;
    *) usage ;;
esac
[ $# -ge 1 ] || usage
case "$prefix" in
    /*) ;;
    *) prefix="$PWD/$prefix" ;;
esac

# The first of the candidates that exists. Debian's wine64 package alone installs only
# /usr/lib/wine/wine64 (the "wine" command comes with the recommended wine package), and its
# wineserver script adds options of its own; the binaries themselves are used where they are.
find_tool() {
    local candidate
    for candidate in "$@"; do
        if [ -n "$candidate" ] && command -v "$candidate" >/dev/null 2>&1; then
            command -v "$candidate"
            return 0
        fi
    done
    return 1
}
wine=$(find_tool "${EAPPWD_WINE-}" wine64 /usr/lib/wine/wine64 wine) \
    || { echo "wine-run: no wine loader found (install wine64)" >&2; exit 127; }
wineserver=$(find_tool "${EAPPWD_WINESERVER-}" /usr/lib/wine/wineserver64 wineserver64 wineserver) \
    || { echo "wine-run: no wineserver found (install wine64)" >&2; exit 127; }

export WINEPREFIX="$prefix"
export WINESERVER="$wineserver"
export WINELOADER="$wine"
export WINEARCH=win64
export WINEDEBUG="${EAPPWD_WINEDEBUG:--all}"
export WINEDLLOVERRIDES="mscoree,mshtml="

if [ "$1" = --stop ]; then
    # The server answers 1 when none runs. Its end takes the prefix's Windows processes with it.
    "$wineserver" -k </dev/null >/dev/null 2>&1
    exit 0
fi

ready="$prefix/.wine-run-ready"

# Creates the prefix, once. Every command started while the lock is held closes its descriptor
# (9>&-): a Wine process that inherited it would hold the lock for as long as it lives.
create_prefix() {
    local log="$prefix.log"
    # A prefix left half made by an interrupted run is made again from nothing; a server may
    # still be serving it.
    "$wineserver" -k </dev/null >/dev/null 2>&1 9>&-
    rm -rf "$prefix"
    mkdir -p "$prefix"
    if ! {
        "$wine" wineboot -i &&
        "$wine" reg add 'HKCU\Software\Wine\WineDbg' /v ShowCrashDialog /t REG_DWORD /d 0 /f &&
        "$wine" reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /t REG_SZ /d N /f &&
        # Wait for this server to end: it writes the registry into the prefix when it does.
        "$wineserver" -w
    } </dev/null >"$log" 2>&1 9>&-; then
        echo "wine-run: could not create the Wine prefix $prefix:" >&2
        cat "$log" >&2
        return 1
    fi
    if ! grep -q '"ShowCrashDialog"=dword:00000000' "$prefix/user.reg" 2>/dev/null; then
        echo "wine-run: the new Wine prefix $prefix lacks its WineDbg setting" >&2
        return 1
    fi
    touch "$ready"
}

if [ ! -e "$ready" ]; then
    mkdir -p "$(dirname "$prefix")" || exit 125
    {
        flock 9 || exit 125
        if [ ! -e "$ready" ]; then
            create_prefix || exit 125
        fi
    } 9>"$prefix.lock"
fi

# Start the server here, detached from our output. When one already serves this prefix this one
# sees it and ends at once.
"$wineserver" -p30 </dev/null >/dev/null 2>&1
[ "$1" = --init ] && exit 0

output=$(mktemp -d "${TMPDIR:-/tmp}/wine-run.XXXXXX") || exit 125
child=
# shellcheck disable=SC2317  # called by the EXIT trap
cleanup() {
    rm -rf "$output"
}
trap cleanup EXIT
trap '[ -n "$child" ] && kill "$child" 2>/dev/null; exit 143' TERM
trap '[ -n "$child" ] && kill "$child" 2>/dev/null; exit 130' INT

"$wine" "$@" </dev/null >"$output/stdout" 2>"$output/stderr" &
child=$!
wait "$child"
status=$?
child=

cat "$output/stdout"
cat "$output/stderr" >&2
# A crash while the process exits (in a static destructor, say) is sometimes reported with the
# exit code the program had meant to return, 0 included; Wine's own line about it is not.
if [ "$status" -eq 0 ] && grep -q '^wine: Unhandled ' "$output/stderr"; then
    echo "wine-run: $(basename "$1") crashed, though Wine reported exit code 0" >&2
    status=1
fi
if [ "$status" -ne 0 ]; then
    echo "wine-run: $(basename "$1") exited with code $status" >&2
fi
exit "$status"
