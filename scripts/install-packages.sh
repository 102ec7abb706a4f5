# Sourced by the project's scripts: install_missing PACKAGE... installs, as root, those of the
# Debian packages that are not installed yet. The services some of them bring (FreeRADIUS's)
# are kept from starting: the tests and the demonstration start their own servers, on
# loopback only.
install_missing() {
  local need=() pkg
  for pkg in "$@"; do
    dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed" || need+=("$pkg")
  done
  [ ${#need[@]} -gt 0 ] || return 0
  echo "== installing: ${need[*]}"
  export DEBIAN_FRONTEND=noninteractive
  # invoke-rc.d asks policy-rc.d before it starts a package's service, and 101 forbids it.
  local policy="" status=0
  if [ ! -e /usr/sbin/policy-rc.d ]; then
    policy=/usr/sbin/policy-rc.d
    printf '#!/bin/sh\nexit 101\n' > "$policy"
    chmod 755 "$policy"
  fi
  { apt-get update -q && apt-get install -y -q --no-install-recommends "${need[@]}"; } || status=$?
  [ -n "$policy" ] && rm -f "$policy"
  return "$status"
}
