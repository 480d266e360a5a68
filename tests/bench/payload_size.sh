#!/bin/bash
# The payload's packed size and packing time: the packer's own routine
# (libdeflate at level 12, each stream inflated again and compared) next to
# zlib's compress2 at level 9 (and at its default level), run in the same
# process over the same files by `pack_payload --bench`:
#   (a) the bundled sample application's 37 files, as the build packs them;
#   (b) real Windows code: the first 37 of the 32-bit DLLs that Debian's Wine
#       installs, by name (byte order), a fixed set on Debian 12's Wine 8.
#
#   tests/bench/payload_size.sh [BUILD_DIR]
#
# BUILD_DIR (default: build) is a host build tree that has built pack_payload
# and the sample application. Aim on the real code: packed size at most 0.96
# of zlib level 9's, and the packer done in under 10 s.
set -euo pipefail

src=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "${1:-$src/build}" && pwd)
packer=$build/buildtools/pack_payload
sample=$build/sample-app
wine_dlls=/usr/lib/i386-linux-gnu/wine/i386-windows

[ -x "$packer" ] || { echo "payload_size: $packer: missing (build the tree first)" >&2; exit 1; }
[ -d "$sample" ] || { echo "payload_size: $sample: missing (a build packing the sample makes it)" >&2; exit 1; }
[ -d "$wine_dlls" ] || { echo "payload_size: $wine_dlls: missing (Debian: wine32:i386)" >&2; exit 1; }

sample_files=()
while read -r name; do
  name=${name%$'\r'}
  [[ -z "${name// }" || $name == \#* ]] && continue
  sample_files+=("$sample/$name")
done < "$src/installer/payload.list"

mapfile -t real_files < <(find "$wine_dlls" -maxdepth 1 -type f -name '*.dll' | LC_ALL=C sort | head -37)
[ ${#real_files[@]} -eq 37 ] || { echo "payload_size: only ${#real_files[@]} DLLs in $wine_dlls" >&2; exit 1; }

echo "(a) sample application (${#sample_files[@]} files)"
"$packer" --bench "${sample_files[@]}"
echo
echo "(b) Wine's 32-bit DLLs, the first 37 by name ($(basename "${real_files[0]}") .. $(basename "${real_files[36]}"))"
real=$("$packer" --bench "${real_files[@]}")
echo "$real"
awk '/packed size, packer \/ zlib 9/ { ratio = $NF }
     /packer \(libdeflate/ { seconds = $(NF - 1) }
     END {
       printf "  aim: ratio <= 0.96 %s, packer < 10 s %s\n",
              ratio <= 0.96 ? "(met)" : "(NOT met)", seconds < 10 ? "(met)" : "(NOT met)"
     }' <<<"$real"
