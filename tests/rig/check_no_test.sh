#!/bin/bash
# GoogleTest ends with 0 when its filter selects no case; the rig must not pass
# such a run:
#   check_no_test.sh WINE_RUN TEMPLATE SKIPPING_EXE -- EXE...
# Each EXE (a Win32 test program, an end-to-end scenario program) runs under
# wine-run.sh with a filter that selects nothing and must fail with the rig's
# line saying so. SKIPPING_EXE runs with SkipFilter, whose cases all skip: that
# run still passes, its output ending with GoogleTest's list of skipped cases
# for ctest to report the row as skipped.
#
# Only the verdicts are printed: the programs' own output would end this row's
# output with the very lines ctest reads as a skip or a run without tests.
set -u
SkipFilter='*RunsOutOfRoom*'   # action_test.exe: skips without DIZU_SMALL_DIR
NoneFilter='RigNoSuchSuite.NoSuchCase'
wine_run=$1 template=$2 skipping=$3
shift 3
[ "${1:-}" = -- ] && shift
bad() { echo "check_no_test: $*" >&2; exit 1; }
[ $# -gt 0 ] || bad "no program given"

for exe in "$@"; do
  [ -f "$exe" ] || bad "$exe is missing (not built?)"
  output=$("$wine_run" --template "$template" --name rig.no_test_fails --timeout 60 \
             -- "$exe" "--gtest_filter=$NoneFilter" 2>&1)
  result=$?
  verdict=$(printf '%s\n' "$output" | grep '^wine-run:')
  echo "$(basename "$exe") --gtest_filter=$NoneFilter: exit $result: ${verdict:-no verdict}"
  [ "$result" = 1 ] || bad "$exe with a filter that selects nothing gave $result, expected 1"
  [[ "$verdict" == *"ran no test: its GoogleTest filter selects none"* ]] \
    || bad "$exe: the rig did not say that no test ran"
  printf '%s\n' "$output" | tr -d '\r' | grep -q '^\[==========\] 0 tests from 0 test suites ran\.' \
    || bad "$exe: GoogleTest's summary of 0 tests is not in its output"
done

[ -f "$skipping" ] || bad "$skipping is missing (not built?)"
output=$("$wine_run" --template "$template" --name rig.no_test_fails --timeout 60 \
           -- "$skipping" "--gtest_filter=$SkipFilter" 2>&1)
result=$?
echo "$(basename "$skipping") --gtest_filter=$SkipFilter: exit $result"
[ "$result" = 0 ] || bad "$skipping with cases that all skip gave $result, expected 0: $(printf '%s\n' "$output" | grep '^wine-run:')"
last=$(printf '%s\n' "$output" | tr -d '\r' | grep -v '^$' | tail -n1)
[[ "$last" == "[  SKIPPED ] "* ]] || bad "the output of the skipped run does not end with the skipped list: '$last'"
printf '%s\n' "$output" | tr -d '\r' | grep -Eq '^\[==========\] [1-9][0-9]* tests? from' \
  || bad "the skipped run shows no GoogleTest summary of at least one test"
echo "check_no_test: every run without a test failed, the skipped run passed"
exit 0
