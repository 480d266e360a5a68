#!/bin/bash
# Reads the desktop link that the shortcut test saved with Debian's lnkinfo:
# it must open C:\dizu-shortcut\Dizu.EXE and start in C:\dizu-shortcut\.
set -u
fail() { echo "shortcut check: $*" >&2; exit 1; }
[ "${DIZU_EXIT_CODE:-}" = 0 ] || fail "the shortcut test ended with exit code ${DIZU_EXIT_CODE:-unset}"
command -v lnkinfo >/dev/null || fail "lnkinfo is not installed (package liblnk-utils)"
links=("$WINEPREFIX"/drive_c/users/*/Desktop/Dizu.lnk)
[ -f "${links[0]}" ] || fail "no Dizu.lnk in the prefix's desktop folder"
[ ${#links[@]} = 1 ] || fail "more than one Dizu.lnk: ${links[*]}"
info=$(lnkinfo "${links[0]}") || fail "lnkinfo cannot read ${links[0]}"
field() { printf '%s\n' "$info" | sed -n "s/^[[:space:]]*$1[[:space:]]*: //p" | head -n1; }
path=$(field 'Local path')
working=$(field 'Working directory')
[ "$path" = 'C:\dizu-shortcut\Dizu.EXE' ] || fail "local path is '$path'"
[ "$working" = 'C:\dizu-shortcut\' ] || fail "working directory is '$working'"
echo "shortcut check: $path, working directory $working"
