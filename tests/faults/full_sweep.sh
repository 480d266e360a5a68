#!/bin/bash
# The full fault sweep: every call site's first and last call failed with each
# error the system gives there, and the process ended before each, in the
# four states, two states at a time (start-up, first install, reinstall over
# the shop's changes, uninstall). The ctest entries faults.sweep_* run the
# quick sweep (one error a call).
#
# With --acts, the full cross of another program's acts instead: every act at
# every call site's first and last call of the reinstall and of the uninstall,
# the two side by side (fault_sweep.cpp --acts --full); the ctest entries
# faults.acts_* run them only where they can do harm. --all runs both.
#
#   tests/faults/full_sweep.sh [BUILD_DIR] [--acts|--all]     (default: build, the faults)
#
# Each state's lines go to BUILD_DIR/faults-full-<state>.log (the acts:
# faults-acts-full-<state>.log) and are printed when the state is done; the
# exit code is 1 when any case broke a rule.
set -u
here=$(cd "$(dirname "$0")" && pwd)
build=build
mode=faults
for arg in "$@"; do
  case $arg in
    --acts) mode=acts ;;
    --all) mode=all ;;
    -*) echo "full_sweep: unknown option $arg" >&2; exit 2 ;;
    *) build=$arg ;;
  esac
done
build=$(realpath -m "$build")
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

# run_state <log name> <ctest-like name> <fault_sweep arguments...>
run_state() {
  local log=$1 name=$2
  shift 2
  "$here/../rig/wine-run.sh" --template "$build/wine-template" --name "$name" --timeout 7200 \
    --installer "$snapshot/Installer.exe" --drive-d fixed \
    --env "DIZU_PAYLOAD_LIST=Z:$list" --env "DIZU_PAYLOAD_SOURCES=Z:$folder" \
    -- "$sweep" "$@" --full > "$build/$log" 2>&1
}

start=$(date +%s)
result=0
if [ $mode != acts ]; then
  for pair in "reinstall install" "uninstall start"; do
    set -- $pair
    run_state "faults-full-$1.log" "faults.full_$1" --state "$1" & first=$!
    run_state "faults-full-$2.log" "faults.full_$2" --state "$2" & second=$!
    wait $first || result=1
    wait $second || result=1
    cat "$build/faults-full-$1.log" "$build/faults-full-$2.log"
  done
fi
if [ $mode != faults ]; then
  run_state faults-acts-full-reinstall.log faults.acts_full_reinstall --acts --state reinstall & first=$!
  run_state faults-acts-full-uninstall.log faults.acts_full_uninstall --acts --state uninstall & second=$!
  wait $first || result=1
  wait $second || result=1
  cat "$build/faults-acts-full-reinstall.log" "$build/faults-acts-full-uninstall.log"
fi
echo "full sweep ($mode): $(( $(date +%s) - start )) s in all; $( [ $result = 0 ] && echo 'no violation' || echo 'VIOLATIONS found')"
exit $result
