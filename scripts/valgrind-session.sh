#!/usr/bin/env bash
# Runs the session tests under valgrind's memcheck: every test program of tests/session/ in one
# process each, failing on any memory error or leak. Needs a build without the sanitizers
# (they do not mix with valgrind); the build folder is the first argument (default
# build/release).
#
#   scripts/valgrind-session.sh [build-folder]
#
# To keep the run short, the bad-input table and the allocation-failure sweeps run in P-256 and
# P-521 (the widest field, the only one with a shifted candidate) only; the ordinary test runs
# cover all four groups. The sweep through the shared library's own failure variable runs its
# sessions in child processes, which valgrind would not watch; it is left out here.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/release}
session="$build/tests/session"
for program in session_tests session_method_tests; do
  if [ ! -x "$session/$program" ]; then
    echo "valgrind-session: $session/$program is missing (build the tests first)" >&2
    exit 2
  fi
done
if grep -q 'EAPPWD_SANITIZE:BOOL=ON' "$build/CMakeCache.txt" 2>/dev/null; then
  echo "valgrind-session: $build is a sanitizer build; valgrind needs a plain one" >&2
  exit 2
fi

log=$(mktemp -d)
trap 'rm -rf "$log"' EXIT
status=0
run() {
  local name=$1
  shift
  echo "== valgrind: $name"
  # Valgrind's report goes to a file of its own: the tests capture standard error.
  if ! valgrind --error-exitcode=1 --leak-check=full --errors-for-leak-kinds=definite,indirect \
        --show-leak-kinds=definite,indirect --log-file="$log/$name.%p" --quiet "$@"; then
    status=1
  fi
  # (grep reads the files itself: with pipefail, cat dying of SIGPIPE behind grep -q would
  # make a non-empty report look empty)
  if grep -qs . "$log/$name".*; then
    cat "$log/$name".*
    status=1
  fi
}
run session_tests "$session/session_tests" --gtest_brief=1 \
  --gtest_filter='-Inputs/BadInputTest.*Group20_*:Inputs/BadInputTest.*Group25_*:*SharedLibraryAllocationFailure*'
run session_method_tests "$session/session_method_tests" --gtest_brief=1 \
  --gtest_filter='*Group19*:*Group21*:Inputs/ElementTableTest.*'
exit $status
