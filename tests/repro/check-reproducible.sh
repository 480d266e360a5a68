#!/usr/bin/env bash
# Builds Installer.exe again in a fresh folder and compares it byte for byte
# with the one of the main build.
set -euo pipefail
src=$1 reference=$2
work=$(mktemp -d /tmp/dizu-repro.XXXXXX)
trap 'rm -rf "$work"' EXIT
cmake -S "$src" -B "$work/build" -DCMAKE_BUILD_TYPE=Release -DDIZU_TESTS=OFF \
      -DDIZU_WIN_TARGET=Installer > "$work/configure.log" 2>&1 \
  || { cat "$work/configure.log"; exit 1; }
cmake --build "$work/build" > "$work/build.log" 2>&1 || { tail -50 "$work/build.log"; exit 1; }
second="$work/build/win/installer/Installer.exe"
if cmp "$reference" "$second"; then
  echo "reproducible: $(stat -c %s "$reference") bytes, sha256 $(sha256sum < "$reference" | cut -c1-16)"
else
  echo "Installer.exe differs between two clean builds" >&2
  cmp -l "$reference" "$second" | head -20 >&2
  exit 1
fi
