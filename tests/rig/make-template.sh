#!/bin/bash
# Makes the Wine prefix that every Wine test copies:
#   make-template.sh DIR [--user-name NAME] [--locale LOCALE [--locale-dir LDIR]]
# Without options the Windows user is the Unix one and the locale the caller's.
# --user-name makes the prefix as that Windows user (its profile is
# drive_c/users/NAME); --locale makes it under that Unix locale, which sets
# Wine's code pages. A locale the system lacks is built with localedef into
# LDIR, where wine-run.sh --locale-dir finds it again.
# Reuses DIR when its stamp says a previous run finished it.
set -u
dir=${1:?usage: make-template.sh DIR [--user-name NAME] [--locale LOCALE [--locale-dir LDIR]]}
shift
user_name= locale_name= locale_dir=
while [ $# -gt 0 ]; do
  case "$1" in
    --user-name) user_name=${2:-}; shift 2 ;;
    --locale) locale_name=${2:-}; shift 2 ;;
    --locale-dir) locale_dir=${2:-}; shift 2 ;;
    *) echo "rig: make-template: unknown option '$1'" >&2; exit 2 ;;
  esac
done
stamp="$dir/.dizu-template-v2"
if [ -f "$stamp" ]; then
  echo "rig: template prefix $dir is ready"
  exit 0
fi

fail() { echo "rig: template prefix $dir: $*" >&2; exit 1; }
command -v wine >/dev/null || fail "wine is not installed"
command -v wineserver >/dev/null || fail "wineserver is not installed"
# The Windows user name becomes the profile's folder under drive_c/users.
case "$user_name" in
  */*|*\\*|.|..) fail "bad Windows user name '$user_name'" ;;
esac

# The locale: the system's own when it has it, else built into LDIR.
if [ -n "$locale_name" ]; then
  found=$("$(dirname "$0")/locale-path.sh" --build "$locale_name" "$locale_dir") || exit 1
  export LANG="$locale_name" LC_ALL="$locale_name"
  if [ -n "$found" ]; then export LOCPATH="$found"; else unset LOCPATH; fi
fi
[ -n "$user_name" ] && export USER="$user_name" LOGNAME="$user_name"

# Build beside the final place and rename, so that an interrupted run never
# leaves a half-made prefix that looks finished.
work="$dir.part.$$"
home=$(mktemp -d /tmp/dizu-template-home.XXXXXX) || fail "cannot make a temporary HOME"
sockdir=$(mktemp -d /tmp/wine-dizu.XXXXXX) || fail "cannot make a server folder"
cleanup() {
  WINEPREFIX="$work" wineserver -k >/dev/null 2>&1
  rm -rf "$home" "$sockdir" "$work"
}
trap cleanup EXIT
rm -rf "$work"
mkdir -p "$work" || fail "cannot create $work"

export HOME="$home" XDG_CONFIG_HOME="$home/.config" XDG_DATA_HOME="$home/.local/share"
export XDG_CACHE_HOME="$home/.cache" XDG_RUNTIME_DIR="$home"
export WINEPREFIX="$work" WINEDEBUG=-all WINEARCH=win32
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d;winedbg.exe=d"
unset DISPLAY WAYLAND_DISPLAY
# Debian's Wine keeps the server socket in the /tmp folder named by this file.
printf %s "$(basename "$sockdir")" > "$work/wineserver"
chmod 400 "$work/wineserver"

wineboot -i >"$home/wineboot.log" 2>&1 || { cat "$home/wineboot.log" >&2; fail "wineboot -i failed"; }
# A crash must end the process, not leave a dialog holding it alive.
wine reg add 'HKCU\Software\Wine\WineDbg' /v ShowCrashDialog /t REG_DWORD /d 0 /f >/dev/null 2>&1 \
  || fail "cannot switch off the crash dialog"
# Xvfb runs no window manager: a window that Wine leaves to one waits 2 s on
# every DestroyWindow for a withdrawal that never comes.
wine reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /d N /f >/dev/null 2>&1 \
  || fail "cannot switch off window management"
wineserver -w
wineserver -k >/dev/null 2>&1
wineserver -w

# The user folders point into $HOME; tests need them inside the prefix.
for user_dir in "$work"/drive_c/users/*; do
  [ -d "$user_dir" ] || continue
  for f in Desktop Documents Downloads Music Pictures Videos Templates; do
    if [ -L "$user_dir/$f" ]; then
      rm -f "$user_dir/$f" && mkdir -p "$user_dir/$f" || fail "cannot make $user_dir/$f a folder"
    fi
  done
done
rm -f "$work/wineserver"
if [ -n "$user_name" ] && [ ! -d "$work/drive_c/users/$user_name" ]; then
  fail "wineboot made no profile for the user '$user_name': $(ls "$work/drive_c/users" | tr '\n' ' ')"
fi
[ -f "$work/system.reg" ] && [ -d "$work/drive_c/windows/system32" ] || fail "wineboot made no usable prefix"

rm -rf "$dir"
touch "$work/.dizu-template-v2"
mv "$work" "$dir" || fail "cannot move the prefix into place"
echo "rig: template prefix $dir made"
