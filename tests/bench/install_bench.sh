#!/bin/bash
# Figures for the install action under Wine: install_bench.sh BUILD_DIR [ROUNDS]
# Needs the build (Installer.exe, win/tests/install_bench.exe and
# install_baseline.exe). Each round times a first install and a reinstall over
# changed data files: the action, a floor program that does only what the
# action has to, and the baselines (safe, keep, plain). When makensis is
# installed, a peer setup program of the same payload is built in a temporary
# folder and timed as well. The programs run interleaved, round by round (at
# least 15 rounds); prints numbers only.
set -u
build=$(cd "${1:?usage: install_bench.sh BUILD_DIR [ROUNDS]}" && pwd) || exit 2
rounds=${2:-15}
[[ "$rounds" =~ ^[0-9]+$ ]] || { echo "install_bench: bad round count '$rounds'" >&2; exit 2; }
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
# Other builds share the cores; the load printed with the figures says how busy they were.
load_before=$(cut -d' ' -f1 /proc/loadavg)
"$rig/wine-run.sh" --template "$build/wine-template" --name install_bench \
  --timeout $((300 + 60 * (rounds < 15 ? 15 : rounds))) --drive-d fixed \
  --installer "$build/win/installer/Installer.exe" -- "$bench" "$rounds" "${peer_args[@]}"
result=$?
echo "machine load (1-minute average): $load_before before, $(cut -d' ' -f1 /proc/loadavg) after"
exit $result
