#!/usr/bin/env bash
# The demonstration on a fresh Debian 12 machine (as root; installs what is missing): builds the
# method library and eap-pwd-client, starts FreeRADIUS on 127.0.0.1 with a generated
# configuration (an EAP-pwd user, one unprivileged port per group), authenticates once in each
# of the EAP-pwd groups 19, 20, 21 and 25, prints a table and stops the server again.
#
# Exit status 0 when every group was accepted with the keys agreeing.
set -euo pipefail
cd "$(dirname "$0")/.."

groups=(19 20 21 25)
# FreeRADIUS 3.2.1 fails some conversations on its own side (about half of them in group 21),
# rejecting right after the ID exchange and logging that it failed to obtain the password
# element; a run so rejected is tried again, up to this often.
server_side_retries=10
server_side_failure="failed to obtain password element"
jobs=$(nproc)
[ "$jobs" -gt 8 ] && jobs=8

. scripts/install-packages.sh
install_missing g++ cmake ninja-build libssl-dev python3 freeradius

build=build/demo
echo "== building in $build"
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DEAPPWD_TESTS=OFF -DEAPPWD_BENCH=OFF >/dev/null
cmake --build "$build" -j "$jobs" --target eap-pwd-client >/dev/null
client="$build/tools/eap-pwd-client"

work=$(mktemp -d /tmp/eappwd-demo-XXXXXX)
server_pid=""
stop_server() {
  if [ -n "$server_pid" ]; then
    kill "$server_pid" 2>/dev/null || true
    wait "$server_pid" 2>/dev/null || true
    server_pid=""
  fi
}
cleanup() {
  stop_server
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM HUP

# The library's registry, trace files and per-user protection key stay in the work folder.
export EAPPWD_REGISTRY_DIR="$work/registry" EAPPWD_TRACE_DIR="$work/trace" EAPPWD_PROTECTION_DIR="$work/protection"
user=alice
od -An -N12 -tx1 /dev/urandom | tr -d ' \n' > "$work/secret"
echo >> "$work/secret"
od -An -N9 -tx1 /dev/urandom | tr -d ' \n' > "$work/password"
echo >> "$work/password"
chmod 600 "$work/secret" "$work/password"

read -r -a ports <<< "$(python3 -B -c 'import sys; sys.path.insert(0, "tests/interop"); import servers
print(" ".join(map(str, servers.free_udp_ports(4))))')"
group_args=()
for i in "${!groups[@]}"; do
  group_args+=(--group "${groups[$i]}:${ports[$i]}")
done
python3 -B tests/interop/servers.py write-freeradius "$work/raddb" --secret-file "$work/secret" \
  --user "$user" --password-file "$work/password" "${group_args[@]}"

echo "== starting FreeRADIUS ($(freeradius -v 2>/dev/null | head -n1 | sed 's/^radiusd: //')) on 127.0.0.1"
log="$work/raddb/log/radius.log"
# The server dies with this script even when the script itself is killed outright.
pdeath=()
command -v setpriv >/dev/null && pdeath=(setpriv --pdeathsig KILL)
# -x: the log tells of each request, its failures included.
"${pdeath[@]}" freeradius -f -x -d "$work/raddb" -l "$log" </dev/null >"$work/console.log" 2>&1 &
server_pid=$!
for _ in $(seq 200); do
  grep -q "Ready to process requests" "$log" 2>/dev/null && break
  kill -0 "$server_pid" 2>/dev/null || break
  sleep 0.1
done
if ! grep -q "Ready to process requests" "$log" 2>/dev/null; then
  echo "FreeRADIUS did not start:" >&2
  tail -n 20 "$log" "$work/console.log" >&2 2>/dev/null || true
  exit 1
fi

rows=()
all_ok=0
for i in "${!groups[@]}"; do
  group=${groups[$i]}
  port=${ports[$i]}
  retried=0
  while :; do
    failures_before=$(grep -c "$server_side_failure" "$log" || true)
    status=0
    "$client" --server "127.0.0.1:$port" --secret-file "$work/secret" --identity "$user" \
      --password-file "$work/password" --timeout 3 --retries 2 >"$work/out" 2>"$work/err" || status=$?
    last=$(tail -n 1 "$work/out")
    if [ "$status" -eq 1 ] && [[ $last == *"(rejected before any Commit)"* ]] && [ "$retried" -lt "$server_side_retries" ]; then
      sleep 0.2  # the log may lag the reply it tells of
      if [ "$(grep -c "$server_side_failure" "$log" || true)" -gt "$failures_before" ]; then
        retried=$((retried + 1))
        continue
      fi
    fi
    break
  done
  echo "   group $group: $last"
  [ "$status" -eq 0 ] || sed 's/^/     /' "$work/err"
  result=$(sed -E 's/^result: ([a-z ]+).*/\1/' <<< "$last")
  keys="no"
  [[ $last == *"(keys agree)"* ]] && keys="yes"
  seconds=$(sed -E 's/.*group [0-9a-z]+, ([0-9.]+ s),.*/\1/' <<< "$last")
  note=""
  [ "$retried" -gt 0 ] && note="after $retried server-side reject(s) before any Commit"
  rows+=("$(printf '%-6s %-10s %-11s %-9s %s' "$group" "$result" "$keys" "$seconds" "$note" | sed 's/ *$//')")
  [ "$status" -eq 0 ] && [ "$keys" = yes ] || all_ok=1
done
stop_server

echo
printf '%-6s %-10s %-11s %s\n' group result "keys agree" time
for row in "${rows[@]}"; do
  echo "$row"
done
exit "$all_ok"
