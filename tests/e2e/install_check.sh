#!/bin/bash
# Host side of the install scenarios: install_check.sh link|no-link
# Passes when the scenario program passed, the desktop link is as the kind
# says, and system.ini names no screen saver.
set -u
want=${1:-}
bad() { echo "install_check: $*" >&2; exit 1; }
[ "$want" = link ] || [ "$want" = no-link ] || bad "usage: install_check.sh link|no-link"
[ "${DIZU_EXIT_CODE:-}" = 0 ] || bad "the scenario program ended with exit code ${DIZU_EXIT_CODE:-unset}"

links=("$WINEPREFIX"/drive_c/users/*/Desktop/Dizu.lnk)
if [ "$want" = no-link ]; then
  [ -e "${links[0]}" ] && bad "a desktop link was made: ${links[0]}"
else
  [ -f "${links[0]}" ] || bad "no desktop link Dizu.lnk under $WINEPREFIX/drive_c/users/*/Desktop"
  info=$(lnkinfo "${links[0]}" 2>&1) || bad "lnkinfo cannot read ${links[0]}: $info"
  grep -qiF 'D:\Dizu\Dizu.EXE' <<<"$info" || bad "the link does not point at D:\\Dizu\\Dizu.EXE: $info"
  grep -i 'working directory' <<<"$info" | grep -qF 'D:\Dizu\' || bad "the link's working directory is not D:\\Dizu\\: $info"
fi

ini="$WINEPREFIX/drive_c/windows/system.ini"
if [ -f "$ini" ] && grep -qi '^SCRNSAVE\.EXE' "$ini"; then
  bad "system.ini names a screen saver: $(grep -i '^SCRNSAVE' "$ini")"
fi
exit 0
