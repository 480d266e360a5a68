#!/usr/bin/env bash
# Runs every test: native (sanitized), Win32 under Wine and end to end.
# Installs what is missing, builds into ./build, then runs ctest.
set -euo pipefail
cd "$(dirname "$0")"
scripts/ensure-packages.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release
cmake --build build -j"$(nproc)"
ctest --test-dir build --output-on-failure --timeout 600 -j2 "$@"
