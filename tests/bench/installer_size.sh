#!/bin/bash
# Installer overhead: what Installer.exe weighs beyond the two blocks it
# carries (the payload and the picture stream), and what takes that space.
#
#   tests/bench/installer_size.sh BUILD_DIR
#
# BUILD_DIR is a host build tree whose Windows pass has built Installer.exe.
# The executable is linked once more, unchanged, with a linker map into a
# temporary folder, to attribute its sections to their inputs. The figure is
# compared with the target of 45 KB (icon and cursor included).
set -euo pipefail

build=${1:?usage: installer_size.sh BUILD_DIR}
build=$(cd "$build" && pwd)
exe=$build/win/installer/Installer.exe
payload=$build/installer/payload/payload.bin
picture=$build/resources/picture.rle
link_dir=$build/win/installer
target_nbytes=$((45 * 1024))

for f in "$exe" "$payload" "$picture" "$link_dir/CMakeFiles/Installer.dir/link.txt"; do
  [ -f "$f" ] || { echo "installer_size: $f: missing (build the installer first)" >&2; exit 1; }
done

exe_nbytes=$(stat -c %s "$exe")
payload_nbytes=$(stat -c %s "$payload")
picture_nbytes=$(stat -c %s "$picture")
overhead_nbytes=$((exe_nbytes - payload_nbytes - picture_nbytes))

echo "Installer.exe                $exe_nbytes bytes"
echo "  payload block              $payload_nbytes bytes"
echo "  picture stream             $picture_nbytes bytes"
echo "  overhead                   $overhead_nbytes bytes ($((overhead_nbytes / 1024)) KB)"
awk -v o="$overhead_nbytes" -v t="$target_nbytes" \
  'BEGIN { printf "  overhead / 45 KB target    %.3f\n", o / t }'
echo "DLLs imported: $(i686-w64-mingw32-objdump -p "$exe" | awk '/DLL Name:/ { printf "%s ", $3 }')"
echo

# Plain awk has no hex conversion of its own.
hex='function hex(text,   i, value) {
  sub(/^0x/, "", text); value = 0
  for (i = 1; i <= length(text); i++) value = value * 16 + index("0123456789abcdef", tolower(substr(text, i, 1))) - 1
  return value
}'

echo "Sections (bytes in the file, after alignment):"
i686-w64-mingw32-objdump -h "$exe" |
  awk "$hex"' $1 ~ /^[0-9]+$/ && $2 != ".bss" { printf "  %-10s %8d\n", $2, hex($3) }'
echo

# Relink with a map, exactly as the build links, into a temporary folder.
scratch=$(mktemp -d /tmp/installer-size.XXXXXX)
trap 'rm -rf "$scratch"' EXIT
link_command=$(grep -v '^/usr/bin/cmake\|ar qc' "$link_dir/CMakeFiles/Installer.dir/link.txt" | tail -n 1)
link_command=${link_command/ -o Installer.exe / -o $scratch/Installer.exe -Wl,-Map=$scratch/Installer.map }
link_command=${link_command/--out-implib,libInstaller.dll.a/--out-implib,$scratch/libInstaller.dll.a}
(cd "$link_dir" && eval "$link_command")
if ! cmp -s "$exe" "$scratch/Installer.exe"; then
  echo "installer_size: the relinked executable differs from $exe; attribution is approximate" >&2
fi

echo "Where the bytes come from (input sections kept by the linker; bytes before file alignment):"
awk "$hex"'
  /^Linker script and memory map/ { inmap = 1; next }
  !inmap { next }
  # Output section headers start in column 0.
  /^\.[A-Za-z_]/ { out = $1; next }
  # An input section whose name is too long continues on the next line.
  /^ \.[^ ]+$/ { pending = $1; next }
  {
    line = $0
    if (pending != "") { line = " " pending line; pending = "" }
    n = split(line, f, " ")
    if (n < 4 || f[1] !~ /^\./ || f[2] !~ /^0x/ || f[3] !~ /^0x/) next
    size = hex(f[3]); file = f[4]
    if (size == 0 || out == ".bss") next
    if (file ~ /payload_embed/) group = "payload block"
    else if (file ~ /picture_embed/) group = "picture stream"
    else if (file ~ /payload_table/) group = "payload table"
    else if (file ~ /installer\.rc/) group = "resources (icon, cursor, version)"
    else if (file ~ /libinstaller_|Installer\.dir/) group = "installer code"
    else if (file ~ /libscreen_/) group = "screen code"
    else if (file ~ /libkit_/) group = "kit code"
    else if (file ~ /libz\./) group = "zlib"
    else if (file ~ /lib(kernel32|user32|gdi32|shell32|ole32|uuid|oleaut32|advapi32|comdlg32|winspool)\.a/) group = "import tables of system DLLs"
    else if (file ~ /crt2|crtbegin|crtend|libmingw|libmsvcrt|libgcc|libpthread|libwinpthread/) group = "C runtime start-up"
    else if (out == ".reloc") group = "base relocations"
    else group = "other"
    bytes[group] += size; sect[group, out] += size; outs[out] = 1
  }
  END {
    for (g in bytes) {
        detail = ""
        for (o in outs) if ((g, o) in sect) detail = detail sprintf(" %s %d", o, sect[g, o])
        printf "%8d  %-34s%s\n", bytes[g], g, detail
    }
  }' "$scratch/Installer.map" | sort -rn | sed 's/^/  /'

# zlib taken from zlib1.dll leaves its code out of the figure, and the DLL is
# no part of Windows: show what linking it in would weigh.
rsp=$link_dir/CMakeFiles/Installer.dir/linkLibs.rsp
if grep -q 'libz\.dll\.a' "$rsp" 2>/dev/null; then
  sed 's#"\{0,1\}\([^" ]*\)libz\.dll\.a"\{0,1\}#\1libz.a#' "$rsp" > "$scratch/static.rsp"
  static_command=${link_command/@CMakeFiles\/Installer.dir\/linkLibs.rsp/@$scratch/static.rsp}
  static_command=${static_command/-o $scratch\/Installer.exe/-o $scratch/static.exe}
  (cd "$link_dir" && eval "$static_command")
  static_nbytes=$(stat -c %s "$scratch/static.exe")
  echo
  echo "With zlib linked in statically (libz.a) instead of imported from zlib1.dll:"
  echo "  overhead                   $((static_nbytes - payload_nbytes - picture_nbytes)) bytes"
  awk -v o="$((static_nbytes - payload_nbytes - picture_nbytes))" -v t="$target_nbytes" \
    'BEGIN { printf "  overhead / 45 KB target    %.3f\n", o / t }'
fi
