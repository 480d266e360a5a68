#!/bin/bash
# Takes a screenshot of the installer's window as it runs under Wine:
#   screenshot.sh BUILD_DIR OUT.png
# Runs Installer.exe on its own Xvfb in a copy of the template prefix, waits
# until the window is painted, saves its client area as a PNG, then ends the
# installer with Esc. Exit code 0 when the picture was saved and the installer
# ended with exit code 0.
set -u
usage="usage: screenshot.sh BUILD_DIR OUT.png"
build=$(cd "${1:?$usage}" && pwd) || exit 2
out=${2:?$usage}
rig=$(cd "$(dirname "$0")" && pwd)
shot="$build/win/tests/window_shot.exe"
fail() { echo "screenshot: $*" >&2; exit 1; }
[ -f "$shot" ] || fail "$shot is missing (build the tree first)"
[ -f "$build/win/installer/Installer.exe" ] || fail "$build/win/installer/Installer.exe is missing"
command -v xwd >/dev/null || fail "xwd is missing (Debian package x11-apps)"
command -v convert >/dev/null || fail "convert is missing (Debian package imagemagick)"
mkdir -p "$(dirname "$out")" || fail "cannot make the folder of $out"
"$rig/make-template.sh" "$build/wine-template" >/dev/null || fail "no template prefix"

shot_dir=$(mktemp -d /tmp/dizu-shot.XXXXXX) || fail "cannot make a temporary folder"
run_pid=
cleanup() {
  touch "$shot_dir/shot.done"
  [ -n "$run_pid" ] && wait "$run_pid" 2>/dev/null
  rm -rf "$shot_dir"
}
trap cleanup EXIT
"$rig/wine-run.sh" --template "$build/wine-template" --name screenshot --timeout 120 \
  --installer "$build/win/installer/Installer.exe" --env "DIZU_SHOT_DIR=Z:$shot_dir" -- "$shot" &
run_pid=$!

for _ in $(seq 1200); do
  [ -f "$shot_dir/window.txt" ] && break
  kill -0 "$run_pid" 2>/dev/null || break
  sleep 0.1
done
[ -f "$shot_dir/window.txt" ] || fail "the installer's window was never painted"
read -r display left top width height < "$shot_dir/window.txt"
xwd -root -silent -display "$display" | convert xwd:- -crop "${width}x${height}+${left}+${top}" +repage \
  "png:$out.part" || fail "cannot take the screenshot on display $display"
mv "$out.part" "$out" || fail "cannot write $out"
touch "$shot_dir/shot.done"
wait "$run_pid"
result=$?
run_pid=
[ "$result" = 0 ] || fail "the installer did not end cleanly after Esc (see above)"
echo "screenshot: $out (${width} x ${height})"
