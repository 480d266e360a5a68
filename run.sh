#!/usr/bin/env bash
# The main job: builds Installer.exe with the bundled sample application and
# runs it under Wine. With a display it simply runs; without one it runs under
# its own Xvfb in a throw-away Wine prefix, saves a screenshot and ends it with Esc.
set -euo pipefail
cd "$(dirname "$0")"
scripts/ensure-packages.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release "$@"
cmake --build build -j"$(nproc)"
exe="$PWD/build/win/installer/Installer.exe"
echo "Installer.exe: $exe ($(stat -c %s "$exe") bytes)"
if [ -n "${DISPLAY:-}" ]; then
  exec env WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d" wine "$exe"
fi
shot="$PWD/build/screenshot.png"
tests/rig/screenshot.sh build "$shot"
echo "Screenshot: $shot"
echo "Installer.exe: $exe"
