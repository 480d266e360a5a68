#!/usr/bin/env bash
# Signs Installer.exe for shipping (Authenticode, SHA-256):
#   sign-installer.sh IN OUT P12 PASSFILE [TIMESTAMP_URL]
# IN stays untouched; OUT is a new file. The password travels only as the name
# of PASSFILE (whose one line osslsigncode reads itself), so no command line
# and no log ever holds it. OUT is removed first and written through a
# temporary that is renamed only after a successful signing: after a failure
# there is no OUT at all, neither a half-written nor a stale one.
set -euo pipefail

Description="Dizu 2.98.4 setup"

Fail() { echo "sign-installer: $*" >&2; exit 1; }

[ $# -eq 4 ] || [ $# -eq 5 ] || Fail "usage: sign-installer.sh IN OUT P12 PASSFILE [TIMESTAMP_URL]"
in=$1 out=$2 p12=$3 passfile=$4 url=${5:-}
[ "$(realpath -m -- "$in")" != "$(realpath -m -- "$out")" ] || Fail "the signed file must not replace $in"
rm -f -- "$out"
for f in "$in" "$p12" "$passfile"; do
  [ -f "$f" ] || Fail "$f does not exist or is not a file"
  [ -r "$f" ] || Fail "$f cannot be read"
done
command -v osslsigncode >/dev/null || Fail "osslsigncode is not installed (scripts/ensure-packages.sh installs it)"

mkdir -p -- "$(dirname -- "$out")"
# osslsigncode refuses to overwrite a file: the temporary's name must be free.
tmp="$out.signing.$$"
rm -f -- "$tmp"
trap 'rm -f -- "$tmp"' EXIT

timestamp=()
[ -n "$url" ] && timestamp=(-t "$url")
if ! log=$(osslsigncode sign -pkcs12 "$p12" -readpass "$passfile" -h sha256 -n "$Description" \
             "${timestamp[@]}" -in "$in" -out "$tmp" 2>&1); then
  printf '%s\n' "$log" >&2
  Fail "signing $in with $p12 failed; no $out was written"
fi
[ -s "$tmp" ] || Fail "osslsigncode reported success but wrote nothing"
mv -f -- "$tmp" "$out"
echo "signed: $out"
