#!/bin/bash
# Time to build the payload from a clean tree: the two host tools, the sample
# application, packing, and compiling and linking the generated table with
# its embedded block into a Windows program. For scale, the same block as a
# C array literal is compiled in the same run: the baseline the assembler
# embedding is measured against.
#
#   tests/bench/payload_build_time.sh [SOURCE_DIR]
#
# Everything is built in a temporary folder under /tmp and removed at the end.
set -euo pipefail

src=$(cd "${1:-$(dirname "$0")/../..}" && pwd)
scratch=$(mktemp -d /tmp/payload-build-time.XXXXXX)
trap 'rm -rf "$scratch"' EXIT
cross=i686-w64-mingw32-g++-posix
product_flags="-std=c++17 -Os -fno-exceptions -fno-rtti -fno-asynchronous-unwind-tables -ffunction-sections -fdata-sections"

now() { date +%s.%N; }
declare -A took
step() {  # step NAME command...
  local name=$1 start
  shift
  start=$(now)
  "$@"
  took[$name]=$(awk -v a="$start" -v b="$(now)" 'BEGIN { printf "%.3f", b - a }')
}

cd "$scratch"
mkdir -p gen/installer/payload
step tools bash -c "g++ -std=c++17 -O2 -I'$src' -o make_sample_app '$src/buildtools/make_sample_app.cpp' \\
                      '$src/buildtools/payload_list.cpp' -lz &&
                    g++ -std=c++17 -O2 -I'$src' -o pack_payload '$src/buildtools/pack_payload.cpp' \\
                      '$src/buildtools/payload_list.cpp' -ldeflate -lz"
step sample ./make_sample_app --list "$src/installer/payload.list" --out sample-app
step pack ./pack_payload --list "$src/installer/payload.list" --dir sample-app --template '#:\Dizu' \
  --out gen/installer/payload

printf '#define EMBED_FILE "%s"\n#define EMBED_SYMBOL PayloadData\n#include "%s/cmake/embed.S"\n' \
  "$scratch/gen/installer/payload/payload.bin" "$src" > payload_embed.S
cat > probe_main.cpp <<'EOF'
#include "installer/payload.h"
int main() { return LoadManifest() ? 1 : (int)(PayloadManifest[MainProgramEntry].packed_size & 0x7F); }
EOF
step compile_link bash -c "$cross $product_flags -I'$src' -I gen -c gen/installer/payload/payload_table.cpp -o table.o &&
  $cross $product_flags -I'$src' -c '$src/installer/manifest.cpp' -o manifest.o &&
  $cross $product_flags -I'$src' -c '$src/installer/payload_check.cpp' -o payload_check.o &&
  $cross -c payload_embed.S -o embed.o &&
  $cross $product_flags -I'$src' -c probe_main.cpp -o probe_main.o &&
  $cross -static -s -Wl,--gc-sections probe_main.o manifest.o payload_check.o table.o embed.o -o probe.exe"

# Baseline: the same bytes as an array literal, compiled with the same flags.
{
  echo 'extern "C" const unsigned char PayloadArray[] = {'
  od -An -v -tu1 gen/installer/payload/payload.bin | awk '{ for (i = 1; i <= NF; i++) printf "%s,", $i; print "" }'
  echo '};'
} > payload_array.cpp
step array_literal $cross $product_flags -c payload_array.cpp -o array.o
step incbin $cross -c payload_embed.S -o embed_again.o

total=$(awk -v a="${took[tools]}" -v b="${took[sample]}" -v c="${took[pack]}" -v d="${took[compile_link]}" \
  'BEGIN { printf "%.3f", a + b + c + d }')
echo "payload build from a clean tree (seconds)"
echo "  host tools compiled        ${took[tools]}"
echo "  sample application         ${took[sample]}"
echo "  pack (37 files, deflate)      ${took[pack]}"
echo "  compile + link (i686)      ${took[compile_link]}"
echo "  total                      $total"
echo "  payload block              $(stat -c %s gen/installer/payload/payload.bin) bytes"
echo "embedding the block (seconds)"
echo "  .incbin                    ${took[incbin]}"
echo "  C array literal            ${took[array_literal]}"
awk -v a="${took[array_literal]}" -v b="${took[incbin]}" \
  'BEGIN { printf "  array literal / .incbin    %.1f\n", a / (b > 0.001 ? b : 0.001) }'
