# The host checks that several Wine tests' CHECK scripts share, sourced by
# them after the run (wine-run.sh sets WINEPREFIX and DIZU_EXIT_CODE). Each
# check prints why it failed, prefixed with the calling script's name, and
# returns 1; it returns 0 and prints nothing when all is as it should be
# (ctest reads a GoogleTest skip only from the last lines of the output).

host_check_failed() { echo "${0##*/}: $*" >&2; return 1; }

# The Windows program of the run ended with exit code 0.
check_program_passed() {
  [ "${DIZU_EXIT_CODE:-}" = 0 ] \
    || host_check_failed "the test program ended with exit code ${DIZU_EXIT_CODE:-unset}"
}

# The desktop links named Dizu.lnk in any user's profile of the prefix, one a line.
desktop_links() {
  local link
  for link in "$WINEPREFIX"/drive_c/users/*/Desktop/Dizu.lnk; do
    [ -e "$link" ] && printf '%s\n' "$link"
  done
  return 0
}

# No user's desktop holds a link Dizu.lnk.
check_no_link() {
  local links
  links=$(desktop_links)
  [ -z "$links" ] || host_check_failed "a desktop link was made: $links"
}

# check_link LINK PATH WORKING_DIRECTORY: Debian's lnkinfo reads LINK, and
# its local path and working directory are exactly the two given.
check_link() {
  local link=$1 path=$2 working=$3 info
  command -v lnkinfo >/dev/null || { host_check_failed "lnkinfo is not installed (package liblnk-utils)"; return 1; }
  [ -f "$link" ] || { host_check_failed "no desktop link $link"; return 1; }
  info=$(lnkinfo "$link" 2>&1) || { host_check_failed "lnkinfo cannot read $link: $info"; return 1; }
  local seen_path seen_working
  seen_path=$(printf '%s\n' "$info" | sed -n 's/^[[:space:]]*Local path[[:space:]]*: //p' | head -n1)
  seen_working=$(printf '%s\n' "$info" | sed -n 's/^[[:space:]]*Working directory[[:space:]]*: //p' | head -n1)
  [ "$seen_path" = "$path" ] || { host_check_failed "$link: local path is '$seen_path', not '$path'"; return 1; }
  [ "$seen_working" = "$working" ] \
    || host_check_failed "$link: working directory is '$seen_working', not '$working'"
}

# The prefix's system.ini names no screen saver.
check_no_screen_saver() {
  local ini="$WINEPREFIX/drive_c/windows/system.ini"
  if [ -f "$ini" ] && grep -qi '^SCRNSAVE\.EXE' "$ini"; then
    host_check_failed "system.ini names a screen saver: $(grep -i '^SCRNSAVE' "$ini")"
    return 1
  fi
  return 0
}
