#!/bin/bash
# Start-up's check of the whole file, timed under Wine: image_check_bench.sh BUILD_DIR [ROUNDS]
# Needs the build (Installer.exe and win/tests/image_check_bench.exe); prints numbers only.
set -u
build=$(cd "${1:?usage: image_check_bench.sh BUILD_DIR [ROUNDS]}" && pwd) || exit 2
rounds=${2:-15}
[[ "$rounds" =~ ^[0-9]+$ ]] || { echo "image_check_bench: bad round count '$rounds'" >&2; exit 2; }
rig=$(cd "$(dirname "$0")/../rig" && pwd)
bench="$build/win/tests/image_check_bench.exe"
for f in "$bench" "$build/win/installer/Installer.exe"; do
  [ -f "$f" ] || { echo "image_check_bench: $f is missing (build the tree first)" >&2; exit 2; }
done
"$rig/make-template.sh" "$build/wine-template" >/dev/null || exit 2
load_before=$(cut -d' ' -f1 /proc/loadavg)
"$rig/wine-run.sh" --template "$build/wine-template" --name image_check_bench --timeout 300 \
  --installer "$build/win/installer/Installer.exe" -- "$bench" "$rounds"
result=$?
echo "machine load (1-minute average): $load_before before, $(cut -d' ' -f1 /proc/loadavg) after"
exit $result
