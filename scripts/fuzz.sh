#!/usr/bin/env bash
# Runs the fuzz targets of the fuzz preset (build it first: cmake --preset fuzz && cmake --build
# --preset fuzz). Each target first runs every input of its seed corpus and of its regression
# inputs once, then fuzzes for SECONDS (default 15) from both, one target after the other, on a
# scratch copy of the corpus; the checked-in corpora are not changed. Any finding fails the run,
# and its input is kept under build/fuzz/findings/ for tests/fuzz/regressions/.
#
#   scripts/fuzz.sh                    the smoke run of CI
#   scripts/fuzz.sh 1800               half an hour per target
#   scripts/fuzz.sh 1800 --parallel    all targets at once, one core each
#   scripts/fuzz.sh 60 radius          only the named targets
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=15
parallel=false
targets=()
for arg in "$@"; do
  case "$arg" in
    --parallel) parallel=true ;;
    [0-9]*) seconds=$arg ;;
    *) targets+=("$arg") ;;
  esac
done
[ ${#targets[@]} -gt 0 ] || targets=(message conversation radius saved_credentials client)

bin=build/fuzz/tests/fuzz
findings=build/fuzz/findings
scratch=$(mktemp -d "${TMPDIR:-/tmp}/eappwd-fuzz-run.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
mkdir -p "$findings"

declare -A max_len=([message]=4096 [conversation]=512 [radius]=4200 [saved_credentials]=2100 [client]=1024)

run_target() {
  local t=$1 exe="$bin/${1}_fuzzer" log="$scratch/$1.log"
  local corpus=tests/fuzz/corpus/$t regressions=tests/fuzz/regressions/$t
  [ -x "$exe" ] || { echo "fuzz: $exe is missing (build the fuzz preset)"; return 1; }
  mkdir -p "$scratch/$t" "$scratch/$t-artifacts"
  cp "$corpus"/* "$scratch/$t/"
  local inputs=("$corpus"/*)
  if [ -d "$regressions" ] && [ -n "$(ls -A "$regressions")" ]; then
    inputs+=("$regressions"/*)
    cp "$regressions"/* "$scratch/$t/"
  fi
  # Every seed and regression input once: a fault there fails at once, with the input's name.
  if ! "$exe" -runs=1 "${inputs[@]}" > "$log" 2>&1; then
    tail -n 40 "$log"
    echo "fuzz: $t fails on a corpus or regression input"
    return 1
  fi
  if ! "$exe" "$scratch/$t" -max_total_time="$seconds" -max_len="${max_len[$t]}" -len_control=0 -timeout=30 \
       -rss_limit_mb=3072 -print_final_stats=1 -artifact_prefix="$scratch/$t-artifacts/" >> "$log" 2>&1; then
    tail -n 60 "$log"
    cp "$scratch/$t-artifacts"/* "$findings/" 2>/dev/null || true
    echo "fuzz: $t found a fault; its input is in $findings/"
    return 1
  fi
  local runs cov ft
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)
  cov=$(grep -o 'cov: [0-9]*' "$log" | tail -n 1)
  ft=$(grep -o 'ft: [0-9]*' "$log" | tail -n 1)
  echo "fuzz: $t: ${runs:-0} executions in ${seconds} s, $cov, $ft, no finding"
}

status=0
if $parallel; then
  pids=()
  for t in "${targets[@]}"; do run_target "$t" & pids+=($!); done
  for pid in "${pids[@]}"; do wait "$pid" || status=1; done
else
  for t in "${targets[@]}"; do run_target "$t" || status=1; done
fi
exit "$status"
