#!/bin/bash
# Figures for the install action under Wine: install_bench.sh BUILD_DIR [RUNS]
# Needs the build (Installer.exe, win/tests/install_bench.exe and
# install_baseline.exe). When makensis is installed, a peer setup program of
# the same payload is built in a temporary folder and timed as well.
# Prints numbers only.
set -u
build=$(cd "${1:?usage: install_bench.sh BUILD_DIR [RUNS]}" && pwd) || exit 2
runs=${2:-7}
rig=$(cd "$(dirname "$0")/../rig" && pwd)
bench="$build/win/tests/install_bench.exe"
for f in "$bench" "$build/win/tests/install_baseline.exe" "$build/win/installer/Installer.exe"; do
  [ -f "$f" ] || { echo "install_bench: $f is missing (build the tree first)" >&2; exit 2; }
done
list=$(sed -n 's/^list=//p' "$build/buildtools/payload_settings.txt" 2>/dev/null)
sources=$(sed -n 's/^folder=//p' "$build/buildtools/payload_settings.txt" 2>/dev/null)

peer_args=()
work=$(mktemp -d /tmp/install-bench.XXXXXX) || exit 2
trap 'rm -rf "$work"' EXIT
if command -v makensis >/dev/null && [ -f "$list" ] && [ -d "$sources" ]; then
  {
    echo 'Unicode true'
    echo 'SetCompressor zlib'
    echo "OutFile \"$work/peer_setup.exe\""
    echo 'InstallDir "D:\Dizu"'
    echo 'SilentInstall silent'
    echo 'RequestExecutionLevel user'
    echo 'Section'
    echo '  SetOutPath "$INSTDIR"'
    grep -v '^[[:space:]]*\(#\|$\)' "$list" | while read -r name; do echo "  File \"$sources/$name\""; done
    echo '  CreateShortCut "$DESKTOP\DizuPeer.lnk" "$INSTDIR\Dizu.EXE"'
    echo 'SectionEnd'
  } > "$work/peer.nsi"
  if makensis -V1 "$work/peer.nsi" >&2; then
    peer_args=("Z:$work/peer_setup.exe")
  else
    echo "install_bench: makensis failed; no peer figure" >&2
  fi
else
  echo "install_bench: makensis or the payload sources missing; no peer figure" >&2
fi

"$rig/make-template.sh" "$build/wine-template" >/dev/null || exit 2
"$rig/wine-run.sh" --template "$build/wine-template" --name install_bench --timeout 900 \
  --drive-d fixed --installer "$build/win/installer/Installer.exe" -- "$bench" "$runs" "${peer_args[@]}"
