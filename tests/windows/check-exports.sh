#!/usr/bin/env bash
# Checks what the method library offers the host and what it needs from the system:
#
#   check-exports.sh pe OBJDUMP EAP-PWD.dll   exactly the seven exports, and imports only from
#                                             system DLLs of the allow-list below
#   check-exports.sh elf NM EAP-PWD.so        exactly the seven exports in the dynamic symbol table
#   check-exports.sh client OBJDUMP eap-pwd-client.exe
#                                             imports only from the allow-list and Winsock (the
#                                             client exports nothing of interest)
#
# Prints what it found and ends with "exports: ok" or the reasons it failed (exit code 1).
set -u

expected="DllRegisterServer
DllUnregisterServer
RasEapFreeMemory
RasEapGetIdentity
RasEapGetInfo
RasEapInvokeConfigUI
RasEapInvokeInteractiveUI"

# The system DLLs the library may import from, in lower case: the services behind the platform
# seam and the C runtime. Anything else (libstdc++-6.dll, libgcc_s_seh-1.dll, libwinpthread-1.dll
# ...) would not be there on a clean Windows.
allowed="advapi32.dll
bcrypt.dll
crypt32.dll
kernel32.dll
msvcrt.dll
psapi.dll
rtutils.dll
user32.dll"

[ $# -eq 3 ] || { echo "usage: check-exports.sh {pe OBJDUMP | elf NM | client OBJDUMP} FILE" >&2; exit 2; }
kind=$1 tool=$2 library=$3
if [ "$kind" = client ]; then
    allowed="$allowed
ws2_32.dll"
fi
[ -f "$library" ] || { echo "check-exports: $library does not exist" >&2; exit 1; }

failed=0
case "$kind" in
    pe | client)
        dump=$("$tool" -p "$library") || { echo "check-exports: $tool -p failed" >&2; exit 1; }
        # The names of the export table: lines "[   n] Name" after "[Ordinal/Name Pointer] Table".
        exports=$(printf '%s\n' "$dump" | sed -n '/\[Ordinal\/Name Pointer\] Table/,/^$/p' |
            sed -n 's/^[[:space:]]*\[[[:space:]]*[0-9]*\][[:space:]]*\([A-Za-z_][A-Za-z0-9_@]*\)$/\1/p' | sort)
        imports=$(printf '%s\n' "$dump" | sed -n 's/^[[:space:]]*DLL Name:[[:space:]]*//p' | tr 'A-Z' 'a-z' | sort -u)
        echo "imports:"
        printf '  %s\n' $imports
        [ -n "$imports" ] || { echo "check-exports: no imports found"; failed=1; }
        for dll in $imports; do
            if ! printf '%s\n' "$allowed" | grep -qxF "$dll"; then
                echo "check-exports: imports from $dll, which is not a system DLL of the allow-list"
                failed=1
            fi
        done
        ;;
    elf)
        exports=$("$tool" -D --defined-only "$library" | awk 'NF >= 3 { print $3 }' | sort) ||
            { echo "check-exports: $tool -D failed" >&2; exit 1; }
        ;;
    *)
        echo "check-exports: unknown kind $kind" >&2
        exit 2
        ;;
esac

if [ "$kind" = client ]; then
    [ "$failed" -eq 0 ] || exit 1
    echo "imports: ok"
    exit 0
fi
echo "exports:"
printf '  %s\n' $exports
if [ "$exports" != "$expected" ]; then
    echo "check-exports: the exports differ from the seven expected:"
    diff <(printf '%s\n' "$expected") <(printf '%s\n' "$exports")
    failed=1
fi
if [ "$failed" -ne 0 ]; then
    exit 1
fi
echo "exports: ok"
