#!/bin/bash
# Host side of the install scenarios: install_check.sh link|no-link [USER]
# Passes when the scenario program passed, the desktop link is as the kind
# says, and system.ini names no screen saver. With USER the link must be on
# that Windows user's desktop and on no other.
set -u
want=${1:-}
user=${2:-}
. "$(dirname "$0")/../rig/host_checks.sh"
[ "$want" = link ] || [ "$want" = no-link ] \
  || { host_check_failed "usage: install_check.sh link|no-link [USER]"; exit 1; }
check_program_passed || exit 1

if [ "$want" = no-link ]; then
  check_no_link || exit 1
else
  link=
  if [ -n "$user" ]; then
    [ -d "$WINEPREFIX/drive_c/users/$user" ] || { host_check_failed "the prefix has no profile for the user $user"; exit 1; }
    link="$WINEPREFIX/drive_c/users/$user/Desktop/Dizu.lnk"
    while IFS= read -r other; do
      [ -n "$other" ] && [ "$other" != "$link" ] \
        && { host_check_failed "a desktop link outside the user $user's desktop: $other"; exit 1; }
    done <<<"$(desktop_links)"
  else
    link=$(desktop_links | head -n1)
    [ -n "$link" ] || { host_check_failed "no desktop link Dizu.lnk under $WINEPREFIX/drive_c/users/*/Desktop"; exit 1; }
  fi
  check_link "$link" 'D:\Dizu\Dizu.EXE' 'D:\Dizu\' || exit 1
fi
check_no_screen_saver || exit 1
