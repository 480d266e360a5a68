#!/bin/bash
# Where a Unix locale for a Wine run comes from:
#   locale-path.sh [--build] LOCALE [LDIR]
# Prints nothing when the system has LOCALE, and LDIR when LDIR holds it (as
# localedef builds it: LDIR/LOCALE/LC_*). With --build a locale that is in
# neither place is built into LDIR first (its definition comes with Debian's
# locales package). Fails with a message naming the locale otherwise.
set -u
build=0
[ "${1:-}" = --build ] && { build=1; shift; }
name=${1:-}
dir=${2:-}
fail() { echo "rig: locale '$name': $*" >&2; exit 1; }
[[ "$name" =~ ^[A-Za-z]+(_[A-Z]+)?\.[A-Za-z0-9-]+$ ]] || fail "not a locale name of the form ll_CC.CHARSET"

# Usable means glibc can switch every category to it without a complaint.
usable() {
  local complaint
  complaint=$(env "$@" LC_ALL="$name" locale 2>&1 >/dev/null)
  [ -z "$complaint" ]
}

if usable -u LOCPATH; then
  exit 0
fi
[ -n "$dir" ] || fail "the system lacks it and no folder for a built one was given"
if [ ! -d "$dir/$name" ] && [ "$build" = 1 ]; then
  command -v localedef >/dev/null || fail "the system lacks it and localedef is missing"
  source=${name%%.*}
  charmap=${name#*.}
  [ -f "/usr/share/i18n/locales/$source" ] || fail "no definition $source (package locales)"
  mkdir -p "$dir" || fail "cannot create $dir"
  # Built aside and renamed, so that two templates made at once never read a
  # half-built one. localedef ends with 1 after mere warnings; whether it
  # built the locale is what counts.
  part="$dir/.$name.$$"
  localedef -i "$source" -f "$charmap" "$part" >"$dir/$name.log" 2>&1
  [ -f "$part/LC_CTYPE" ] && mv -T "$part" "$dir/$name" 2>/dev/null
  rm -rf "$part"
fi
[ -d "$dir/$name" ] || fail "the system lacks it and $dir holds no built copy (make-template.sh builds it)"
usable LOCPATH="$dir" || fail "not usable from $dir$( [ -f "$dir/$name.log" ] && printf ': %s' "$(tail -n 3 "$dir/$name.log")")"
echo "$dir"
