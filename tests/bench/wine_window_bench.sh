#!/bin/bash
# Figures for the installer's window under Wine: wine_window_bench.sh BUILD_DIR [ROUNDS]
# Needs the build (Installer.exe, win/tests/window_bench.exe and
# first_paint_floor.exe). The installer and the floor program run interleaved,
# round by round (at least 15 rounds); prints numbers only.
set -u
build=$(cd "${1:?usage: wine_window_bench.sh BUILD_DIR [ROUNDS]}" && pwd) || exit 2
rounds=${2:-15}
[[ "$rounds" =~ ^[0-9]+$ ]] || { echo "wine_window_bench: bad round count '$rounds'" >&2; exit 2; }
rig=$(cd "$(dirname "$0")/../rig" && pwd)
bench="$build/win/tests/window_bench.exe"
for f in "$bench" "$build/win/tests/first_paint_floor.exe" "$build/win/installer/Installer.exe"; do
  [ -f "$f" ] || { echo "wine_window_bench: $f is missing (build the tree first)" >&2; exit 2; }
done
"$rig/make-template.sh" "$build/wine-template" >/dev/null || exit 2
# Other builds share the cores; the load printed with the figures says how busy they were.
load_before=$(cut -d' ' -f1 /proc/loadavg)
"$rig/wine-run.sh" --template "$build/wine-template" --name window_bench \
  --timeout $((300 + 20 * (rounds < 15 ? 15 : rounds))) \
  --installer "$build/win/installer/Installer.exe" -- "$bench" "$rounds"
result=$?
echo "machine load (1-minute average): $load_before before, $(cut -d' ' -f1 /proc/loadavg) after"
exit $result
