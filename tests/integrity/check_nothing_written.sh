#!/bin/bash
# Host side of the rows that start damaged or changed copies of the
# installer: the program passed, and no run left a program folder, a
# desktop link or a screen-saver entry behind.
set -u
. "$(dirname "$0")/../rig/host_checks.sh"
bad() { echo "integrity: $*" >&2; exit 1; }
[ "${DIZU_EXIT_CODE:-}" = 0 ] || bad "the test program ended with exit code ${DIZU_EXIT_CODE:-unset}"
[ -e "$DIZU_D_DIR/Dizu" ] && bad "a program folder was made: $DIZU_D_DIR/Dizu"
check_no_link || exit 1
check_no_screen_saver || exit 1
exit 0
