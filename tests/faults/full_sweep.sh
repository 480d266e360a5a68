#!/bin/bash
# The full fault sweep: every call site's first and last call failed with each
# error the system gives there, and the process ended before each, in the
# four states, two states at a time (start-up, first install, reinstall over
# the shop's changes, uninstall). The ctest entries faults.sweep_* run the
# quick sweep (one error a call).
#
#   tests/faults/full_sweep.sh [BUILD_DIR]     (default: build)
#
# Each state's lines go to BUILD_DIR/faults-full-<state>.log and are printed
# when the state is done; the exit code is 1 when any case broke a rule.
set -u
here=$(cd "$(dirname "$0")" && pwd)
build=$(realpath -m "${1:-build}")
settings=$build/buildtools/payload_settings.txt
sweep=$build/win/tests/fault_sweep.exe
[ -f "$settings" ] && [ -f "$sweep" ] || { echo "full_sweep: build $build first (cmake --build $build)" >&2; exit 2; }
[ -f "$build/wine-template/.dizu-template-v2" ] || { echo "full_sweep: no Wine template; run: ctest --test-dir $build -R rig.template" >&2; exit 2; }
folder=$(sed -n 's/^folder=//p' "$settings")
list=$(sed -n 's/^list=//p' "$settings")
# The sweep takes minutes: it works on a copy, so that a build meanwhile
# cannot change the program under it (its call sites would move).
snapshot=$(mktemp -d /tmp/dizu-faults.XXXXXX) || exit 2
trap 'rm -rf "$snapshot"' EXIT
cp "$build/win/installer/Installer.exe" "$snapshot/" || exit 2

run_state() {
  "$here/../rig/wine-run.sh" --template "$build/wine-template" --name "faults.full_$1" --timeout 3000 \
    --installer "$snapshot/Installer.exe" --drive-d fixed \
    --env "DIZU_PAYLOAD_LIST=Z:$list" --env "DIZU_PAYLOAD_SOURCES=Z:$folder" \
    -- "$sweep" --state "$1" --full > "$build/faults-full-$1.log" 2>&1
}

start=$(date +%s)
result=0
for pair in "reinstall install" "uninstall start"; do
  set -- $pair
  run_state "$1" & first=$!
  run_state "$2" & second=$!
  wait $first || result=1
  wait $second || result=1
  cat "$build/faults-full-$1.log" "$build/faults-full-$2.log"
done
echo "full sweep: $(( $(date +%s) - start )) s in all; $( [ $result = 0 ] && echo 'no violation' || echo 'VIOLATIONS found')"
exit $result
