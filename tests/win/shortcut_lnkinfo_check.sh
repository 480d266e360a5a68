#!/bin/bash
# Reads the desktop link that the shortcut test saved with Debian's lnkinfo:
# it must be the only one, open C:\dizu-shortcut\Dizu.EXE and start in
# C:\dizu-shortcut\.
set -u
. "$(dirname "$0")/../rig/host_checks.sh"
check_program_passed || exit 1
links=$(desktop_links)
[ -n "$links" ] || { host_check_failed "no Dizu.lnk in the prefix's desktop folder"; exit 1; }
[ "$(wc -l <<<"$links")" = 1 ] || { host_check_failed "more than one Dizu.lnk:" $links; exit 1; }
check_link "$links" 'C:\dizu-shortcut\Dizu.EXE' 'C:\dizu-shortcut\' || exit 1
