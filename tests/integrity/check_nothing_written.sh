#!/bin/bash
# Host side of the damaged-installer test: the program passed, and no run
# left a program folder, a desktop link or a screen-saver entry behind.
set -u
bad() { echo "integrity: $*" >&2; exit 1; }
[ "${DIZU_EXIT_CODE:-}" = 0 ] || bad "the test program ended with exit code ${DIZU_EXIT_CODE:-unset}"
[ -e "$DIZU_D_DIR/Dizu" ] && bad "a program folder was made: $DIZU_D_DIR/Dizu"
links=("$WINEPREFIX"/drive_c/users/*/Desktop/Dizu.lnk)
[ -e "${links[0]}" ] && bad "a desktop link was made: ${links[0]}"
ini="$WINEPREFIX/drive_c/windows/system.ini"
if [ -f "$ini" ] && grep -qi '^SCRNSAVE\.EXE' "$ini"; then bad "system.ini names a screen saver"; fi
exit 0
