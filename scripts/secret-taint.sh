#!/usr/bin/env bash
# The secret-taint check: builds the ct preset (the library with its secrets marked for
# valgrind's memcheck by Platform_MarkSecret and Platform_MarkPublic, platform/taint.cpp) and
# runs whole authentications in every group (19, 20, 21, 25) under memcheck on both product
# paths of the P-256 and P-521 fields. The
# password, the system generator's output (the random generator's seed) and the generator's
# output are undefined to memcheck; the Commit and the Confirm as sent and the verdict on the
# server's Confirm are declared defined where they become public. Any "Conditional jump or
# move depends on uninitialised value(s)" or "Use of uninitialised value" report is a decision
# or an address that depends on a secret, and fails the check, as does any other memcheck error.
#
#   scripts/secret-taint.sh [sessions per group and path]   (default 2)
#
# valgrind hides ADX from CPUID (it runs the instructions all the same), so the program forces
# the BMI2/ADX path when /proc/cpuinfo lists the two extensions, and skips that path otherwise.
set -euo pipefail
cd "$(dirname "$0")/.."
sessions=${1:-2}
jobs=$(nproc)
if [ "$jobs" -gt 8 ]; then jobs=8; fi

echo "== secret-taint build (ct preset)"
cmake --preset ct >/dev/null
cmake --build --preset ct -j "$jobs"
program=build/ct/tests/ct/secret_taint_sessions

log=$(mktemp -d)
trap 'rm -rf "$log"' EXIT
status=0
for path in portable bmi2adx; do
  echo "== secret-taint sessions, $path products, $sessions per group"
  start=$(date +%s)
  code=0
  EAPPWD_PRODUCT_PATH=$path valgrind --error-exitcode=1 --error-limit=no --quiet --num-callers=12 \
    --log-file="$log/$path.log" "$program" "$sessions" || code=$?
  if [ $code -eq 77 ]; then
    echo "   skipped: the processor lacks BMI2/ADX"
    continue
  fi
  [ $code -eq 0 ] || status=1
  reports=$(grep -cE 'Conditional jump or move depends on uninitialised value|Use of uninitialised value' \
              "$log/$path.log" || true)
  echo "   $reports reports of a secret steering the code ($(( $(date +%s) - start )) s)"
  if grep -qs . "$log/$path.log"; then
    status=1
    # Where: each reporting site once, the most frequent first, then the first full report.
    python3 - "$log/$path.log" <<'PY'
import collections, re, sys
text = open(sys.argv[1]).read()
sites = collections.Counter()
for block in re.split(r'==\d+== \n', text):
    lines = [l.split('== ', 1)[1] for l in block.strip().split('\n') if '== ' in l]
    frames = [l.strip() for l in lines[1:] if l.strip().startswith(('at ', 'by '))]
    if lines and frames:
        sites[lines[0] + ' at ' + re.sub(r'^(at|by) 0x[0-9A-Fa-f]+: ', '', frames[0])] += 1
for site, count in sites.most_common():
    print(f'   {count:5d}  {site}')
PY
    echo "   first report:"
    sed -n '1,20p' "$log/$path.log" | sed 's/^/   /'
  fi
done
if [ $status -ne 0 ]; then
  echo "== secret-taint check FAILED"
  exit 1
fi
echo "== secret-taint check passed: no decision depends on a secret"
