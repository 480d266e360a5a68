#!/bin/bash
# Host side of the rig smoke test:
#   check_smoke.sh EXIT_CODE USER SCREEN [D-FILE yes|no] [RELAY-TEXT] [REPORT-LINE...]
# Checks what rig_smoke.exe wrote, where it wrote it and the exit code the rig
# passed on; each REPORT-LINE (such as installer=MZ) must be a line of its report.
want_exit=$1 want_user=$2 want_screen=$3 want_d=${4:-no} want_relay=${5:-}
shift $(( $# < 5 ? $# : 5 ))
bad() { echo "check_smoke: $*" >&2; exit 1; }
[ "$DIZU_EXIT_CODE" = "$want_exit" ] || bad "exit code $DIZU_EXIT_CODE, expected $want_exit"
report="$DIZU_TEST_DIR/rig_smoke.txt"
[ -f "$report" ] || bad "no $report"
grep -qx "user=$want_user" "$report" || bad "ran as $(grep user= "$report"), expected $want_user"
grep -qx "screen=$want_screen" "$report" || bad "$(grep screen= "$report"), expected $want_screen"
[ -d "$WINEPREFIX/drive_c/windows" ] || bad "WINEPREFIX $WINEPREFIX is not the prefix"
if [ "$want_d" = yes ]; then
  [ -f "$DIZU_D_DIR/rig_smoke_d.txt" ] || bad "nothing written through D: into $DIZU_D_DIR"
fi
if [ -n "$want_relay" ]; then
  grep -qF "$want_relay" "$DIZU_RELAY_LOG" || bad "no '$want_relay' in the relay log $DIZU_RELAY_LOG"
fi
for line in "$@"; do
  grep -qxF "$line" "$report" || bad "no line '$line' in the report: $(tr '\n' ' ' < "$report")"
done
exit 0
