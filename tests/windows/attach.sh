#!/usr/bin/env bash
# What the DLL calls while the loader runs its entry routine: nothing of the registry, of the
# trace service or the debugger output, and no library loaded or released (the loader lock is
# held there, and any of those can deadlock the host process). The one exception is RegCloseKey
# at detach: the switches' watch closes its key handles there (a handle close, which takes no
# lock), so that an unload leaves none behind.
#
#   attach.sh WINE_RUN PREFIX EAP-PWD.dll
#
# regsvr32 loads the DLL (process attach), calls DllRegisterServer and releases it (detach);
# Wine's relay log, limited to the calls the DLL makes, shows what the DLL called between the
# loader's "Call PE DLL" and "Ret  PE DLL" lines for each. The registration's own registry and
# trace calls must appear outside them, or the log proves nothing. Ends with "attach: ok".
set -u
[ $# -eq 3 ] || { echo "usage: attach.sh WINE_RUN PREFIX DLL" >&2; exit 2; }
wine_run=$1 prefix=$2 dll=$3
debug='HKCU\Software\Wine\Debug'
forbidden='\.(Reg[A-Z][A-Za-z]*|Trace[A-Z][A-Za-z]*|OutputDebugString[AW]|LoadLibrary[A-Za-z]*|FreeLibrary[A-Za-z]*|K32GetModuleBaseName[AW]|GetModuleBaseName[AW])\('
log=$(mktemp)
trap 'rm -f "$log"' EXIT

wine() { "$wine_run" --prefix="$prefix" "$@" </dev/null; }

# Relay only the calls made from the DLL. A "from" exclusion list takes precedence over the
# inclusion list, so the prefix's default one is set aside for the run and put back after.
saved_exclude=$(wine reg query "$debug" /v RelayFromExclude 2>/dev/null | tr -d '\r' \
    | sed -n 's/^[[:space:]]*RelayFromExclude[[:space:]]*REG_SZ[[:space:]]*//p')
wine reg add "$debug" /v RelayFromInclude /t REG_SZ /d EAP-PWD /f >/dev/null 2>&1
wine reg delete "$debug" /v RelayFromExclude /f >/dev/null 2>&1
EAPPWD_WINEDEBUG=-all,+relay wine regsvr32 /s "$dll" >/dev/null 2>"$log"
status=$?
wine reg delete "$debug" /v RelayFromInclude /f >/dev/null 2>&1
[ -z "$saved_exclude" ] || wine reg add "$debug" /v RelayFromExclude /t REG_SZ /d "$saved_exclude" /f >/dev/null 2>&1
wine regsvr32 /s /u "$dll" >/dev/null 2>&1

failed=0
fail() { echo "attach: $*"; failed=1; }
[ "$status" -eq 0 ] || fail "regsvr32 exited with $status"

# The DLL's calls inside each run of its entry routine, by reason, on the loader's thread.
inside() {
    tr -d '\r' <"$log" | awk -v reason="$1" '
        index($0, "Call PE DLL") && index($0, "EAP-PWD.dll") && index($0, "reason=" reason) {
            thread = substr($0, 1, index($0, ":")); runs++; next }
        thread != "" && index($0, thread) == 1 && index($0, "Ret  PE DLL") && index($0, "EAP-PWD.dll") {
            thread = ""; next }
        thread != "" && index($0, thread) == 1 { print }
        END { if (runs == 0) print "no run of the entry routine for " reason }'
}
for reason in PROCESS_ATTACH PROCESS_DETACH; do
    calls=$(inside "$reason")
    if printf '%s\n' "$calls" | grep -q "^no run"; then
        fail "$calls"
    else
        [ "$reason" != PROCESS_DETACH ] || calls=$(printf '%s\n' "$calls" | grep -vE '\.RegCloseKey\(|Ret  advapi32\.RegCloseKey')
        if printf '%s\n' "$calls" | grep -qE "$forbidden"; then
            fail "the DLL called during $reason:"
            printf '%s\n' "$calls" | grep -E "$forbidden" | cut -c1-160
        fi
    fi
done
grep -qE 'Call advapi32\.Reg[A-Za-z]+\(' "$log" || fail "the relay log shows no registry call at all (registration writes some)"
grep -qE 'Call rtutils\.TraceRegisterExA\(' "$log" || fail "the relay log shows no trace registration at all"

[ "$failed" -eq 0 ] || exit 1
echo "attach: ok"
