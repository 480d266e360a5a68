#!/bin/bash
# Figures for the installer's window under Wine: wine_window_bench.sh BUILD_DIR [RUNS]
# Needs the build (Installer.exe and win/tests/window_bench.exe). Prints numbers only.
set -u
build=$(cd "${1:?usage: wine_window_bench.sh BUILD_DIR [RUNS]}" && pwd) || exit 2
runs=${2:-7}
rig=$(cd "$(dirname "$0")/../rig" && pwd)
bench="$build/win/tests/window_bench.exe"
[ -f "$bench" ] || { echo "wine_window_bench: $bench is missing (build the tree first)" >&2; exit 2; }
"$rig/make-template.sh" "$build/wine-template" >/dev/null || exit 2
exec "$rig/wine-run.sh" --template "$build/wine-template" --name window_bench --timeout 600 \
  --installer "$build/win/installer/Installer.exe" -- "$bench" "$runs"
