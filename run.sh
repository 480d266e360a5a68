#!/usr/bin/env bash
# The main job: builds Installer.exe with the bundled sample application and
# runs it under Wine. With a display it simply runs; without one it runs under
# its own Xvfb in a throw-away Wine prefix, saves a screenshot and ends it with Esc.
set -euo pipefail
cd "$(dirname "$0")"
scripts/ensure-packages.sh build
cmake -S . -B build-app -DCMAKE_BUILD_TYPE=Release -DDIZU_TESTS=OFF "$@"
cmake --build build-app -j"$(nproc)"
exe="$PWD/build-app/win/installer/Installer.exe"
echo "Installer.exe: $exe ($(stat -c %s "$exe") bytes)"
if [ -n "${DISPLAY:-}" ]; then
  exec env WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d" wine "$exe"
fi
shot="$PWD/build-app/screenshot.png"
tests/rig/screenshot.sh "$exe" "$shot"
echo "Screenshot: $shot"
