#!/bin/bash
# Host side of the install scenarios: install_check.sh link|no-link [USER]
# Passes when the scenario program passed, the desktop link is as the kind
# says, and system.ini names no screen saver. With USER the link must be on
# that Windows user's desktop and on no other.
set -u
want=${1:-}
user=${2:-}
bad() { echo "install_check: $*" >&2; exit 1; }
[ "$want" = link ] || [ "$want" = no-link ] || bad "usage: install_check.sh link|no-link [USER]"
[ "${DIZU_EXIT_CODE:-}" = 0 ] || bad "the scenario program ended with exit code ${DIZU_EXIT_CODE:-unset}"

links=("$WINEPREFIX"/drive_c/users/*/Desktop/Dizu.lnk)
if [ -n "$user" ]; then
  [ -d "$WINEPREFIX/drive_c/users/$user" ] || bad "the prefix has no profile for the user $user"
  for link in "${links[@]}"; do
    [ -e "$link" ] && [ "$link" != "$WINEPREFIX/drive_c/users/$user/Desktop/Dizu.lnk" ] \
      && bad "a desktop link outside the user $user's desktop: $link"
  done
  links=("$WINEPREFIX/drive_c/users/$user/Desktop/Dizu.lnk")
fi
if [ "$want" = no-link ]; then
  [ -e "${links[0]}" ] && bad "a desktop link was made: ${links[0]}"
else
  [ -f "${links[0]}" ] || bad "no desktop link Dizu.lnk under $WINEPREFIX/drive_c/users/${user:-*}/Desktop"
  info=$(lnkinfo "${links[0]}" 2>&1) || bad "lnkinfo cannot read ${links[0]}: $info"
  grep -qiF 'D:\Dizu\Dizu.EXE' <<<"$info" || bad "the link does not point at D:\\Dizu\\Dizu.EXE: $info"
  grep -i 'working directory' <<<"$info" | grep -qF 'D:\Dizu\' || bad "the link's working directory is not D:\\Dizu\\: $info"
fi

ini="$WINEPREFIX/drive_c/windows/system.ini"
if [ -f "$ini" ] && grep -qi '^SCRNSAVE\.EXE' "$ini"; then
  bad "system.ini names a screen saver: $(grep -i '^SCRNSAVE' "$ini")"
fi
exit 0
