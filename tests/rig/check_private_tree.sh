#!/bin/bash
# The unprivileged rows from a checkout that only its owner may enter, as in
# root's home (mode 700):
#   check_private_tree.sh WINE_RUN TEMPLATE RIG_SMOKE_EXE INSTALLER_EXE
# Copies rig_smoke.exe, Installer.exe and two inputs (a file and a folder) into
# a build tree under a mode-700 folder in /tmp and runs wine-run.sh
# --unprivileged from inside it, twice:
#   1. with --copy-env for both inputs: passes, and the program read all three
#      and wrote through D: as the user dizutest;
#   2. with the file handed over without --copy-env: fails with one line that
#      names the file and the folder the user may not pass.
set -u
wine_run=$1 template=$2 smoke=$3 installer=$4
bad() { echo "check_private_tree: $*" >&2; exit 1; }
for f in "$wine_run" "$smoke" "$installer"; do
  [ -f "$f" ] || bad "$f is missing (not built?)"
done
check_smoke="$(cd "$(dirname "$0")" && pwd)/check_smoke.sh"

home=$(mktemp -d /tmp/dizu-private.XXXXXX) || bad "cannot make a temporary folder"
trap 'rm -rf "$home"' EXIT
chmod 700 "$home"
build="$home/checkout/build"
mkdir -p "$build/win/tests" "$build/win/installer" "$build/inputs/folder" "$build/tests" || bad "cannot fill $home"
cp "$smoke" "$build/win/tests/rig_smoke.exe" && cp "$installer" "$build/win/installer/Installer.exe" \
  || bad "cannot copy the programs into $build"
echo "a file from the private tree" > "$build/inputs/file.txt"
echo "a folder from the private tree" > "$build/inputs/folder/smoke.txt"
cd "$build/tests" || bad "cannot enter $build/tests"

run() {
  "$wine_run" --template "$template" --name rig.private_tree --timeout 60 --unprivileged --drive-d fixed \
    --installer ../win/installer/Installer.exe \
    --env "DIZU_SMOKE_FILE=Z:$build/inputs/file.txt" --env "DIZU_SMOKE_FOLDER=Z:$build/inputs/folder" "$@"
}

echo "-- 1. every input copied"
run --copy-env DIZU_SMOKE_FILE --copy-env DIZU_SMOKE_FOLDER \
  --check "$check_smoke" 0 dizutest 1920x1080 yes "" installer=MZ \
    "file=a file from the private tree" "folder=a folder from the private tree" -- \
  -- ../win/tests/rig_smoke.exe 3 0 write-d
result=$?
[ "$result" = 77 ] && exit 77   # the rig said why: no root, no unprivileged user
[ "$result" = 0 ] || bad "the unprivileged run from $build gave $result, expected 0"

echo "-- 2. the file not copied"
output=$(run --copy-env DIZU_SMOKE_FOLDER -- ../win/tests/rig_smoke.exe 3 0 2>&1)
result=$?
printf '%s\n' "$output"
[ "$result" != 0 ] || bad "the run passed though dizutest cannot read $build/inputs/file.txt"
reason=$(printf '%s\n' "$output" | grep -F "cannot read $build/inputs/file.txt")
[ -n "$reason" ] || bad "no line names $build/inputs/file.txt"
[ "$(printf '%s\n' "$reason" | wc -l)" = 1 ] || bad "more than one line names the file"
[[ "$reason" == *"$home is mode 700, owner root: dizutest may not pass it"* ]] \
  || bad "the line does not name $home and its mode as the reason: $reason"
if printf '%s\n' "$output" | grep -q c0000135; then bad "a Wine status code instead of the reason"; fi
echo "check_private_tree: both runs as expected"
exit 0
