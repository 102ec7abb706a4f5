#!/usr/bin/env bash
# Registers and unregisters the built DLL the way an administrator does, with regsvr32 under
# Wine, and reads the method's key back with reg:
#
#   regsvr32.sh WINE_RUN PREFIX EAP-PWD.dll
#
# WINE_RUN is cmake/wine-run.sh, PREFIX the cross build's Wine prefix. Ends with "regsvr32: ok"
# or the reasons it failed (exit code 1).
set -u
[ $# -eq 3 ] || { echo "usage: regsvr32.sh WINE_RUN PREFIX DLL" >&2; exit 2; }
wine_run=$1 prefix=$2 dll=$3
key='HKLM\System\CurrentControlSet\Services\RasMan\PPP\EAP\52'
parent='HKLM\System\CurrentControlSet\Services\RasMan\PPP\EAP'
failed=0

wine() { "$wine_run" --prefix="$prefix" "$@" 2>/dev/null | tr -d '\r'; return "${PIPESTATUS[0]}"; }
fail() { echo "regsvr32: $*"; failed=1; }

# regsvr32 shows its outcome in a message box unless told to be silent (/s); its exit code says
# it: 0 done, 3 not loaded, 4 no such export, 5 the export failed.
wine regsvr32 /s "$dll" >/dev/null
status=$?
[ "$status" -eq 0 ] || fail "registering exited with $status"

listing=$(wine reg query "$key")
[ $? -eq 0 ] || fail "no key $key after registering"
echo "$listing"
# The library's own path as Wine names it: Z: and the Unix path with backslashes.
path="Z:$(realpath "$dll" | tr '/' '\\')"
expect() {
    local name=$1 type=$2 data=$3
    if ! printf '%s\n' "$listing" | grep -qE "^[[:space:]]+$name[[:space:]]+$type[[:space:]]+$(printf '%s' "$data" | sed 's/[][\.*^$()+?{}|]/\\&/g')[[:space:]]*$"; then
        fail "$name is not $type $data"
    fi
}
expect FriendlyName REG_SZ "EAP-pwd"
expect InvokeUsernameDialog REG_DWORD 0x0
expect InvokePasswordDialog REG_DWORD 0x0
expect StandaloneSupported REG_DWORD 0x1
expect PerPolicyConfig REG_DWORD 0x1
expect MPPEEncryptionSupported REG_DWORD 0x1
for name in Path ConfigUIPath IdentityPath InteractiveUIPath; do
    expect "$name" REG_SZ "$path"
done
values=$(printf '%s\n' "$listing" | grep -cE '^[[:space:]]+[A-Za-z]+[[:space:]]+REG_')
[ "$values" -eq 10 ] || fail "$values values instead of 10"

wine regsvr32 /s /u "$dll" >/dev/null
status=$?
[ "$status" -eq 0 ] || fail "unregistering exited with $status"
wine reg query "$key" >/dev/null && fail "the key $key is still there after unregistering"
wine reg query "$parent" >/dev/null || fail "unregistering removed the parent key $parent"

# Unregistering again: DllUnregisterServer fails (ERROR_FILE_NOT_FOUND), regsvr32 says 5.
wine regsvr32 /s /u "$dll" >/dev/null
status=$?
[ "$status" -eq 5 ] || fail "unregistering again exited with $status, not 5"

[ "$failed" -eq 0 ] || exit 1
echo "regsvr32: ok"
