#!/usr/bin/env bash
# Signs the built Installer.exe through the script the build runs, with a
# throw-away certificate, and checks the result:
#   sign_check.sh SIGN_SCRIPT UNSIGNED_EXE WORK_DIR
# WORK_DIR/Installer.exe is the signed file that the install test then runs.
set -u
sign=$1 unsigned=$2 work=$3
here=$(dirname "$0")
failures=0
Bad() { echo "sign_check: $*" >&2; failures=$((failures + 1)); }

[ -f "$unsigned" ] || { echo "sign_check: $unsigned does not exist (not built?)" >&2; exit 1; }
rm -rf "$work"
mkdir -p "$work"
"$here/make-cert.sh" "$work/cert" >"$work/make-cert.log" 2>&1 \
  || { cat "$work/make-cert.log" >&2; exit 1; }
signed="$work/Installer.exe"
before=$(sha256sum < "$unsigned")

# bash -x prints every command the script runs with its arguments expanded:
# the password must not be among them.
if ! bash -x "$sign" "$unsigned" "$signed" "$work/cert/sign.p12" "$work/cert/password.txt" \
     >"$work/sign.log" 2>&1; then
  cat "$work/sign.log" >&2
  Bad "signing failed"
fi
osslsigncode verify -in "$signed" -CAfile "$work/cert/cert.pem" >"$work/verify.log" 2>&1 \
  || Bad "osslsigncode verify rejects $signed: $(tail -n 5 "$work/verify.log")"
grep -q '^Signature verification: ok' "$work/verify.log" || Bad "verify does not report 'Signature verification: ok'"
grep -q 'Text description: Dizu 2.98.4 setup$' "$work/verify.log" || Bad "the signature's description is not 'Dizu 2.98.4 setup'"
grep -q '^Message digest algorithm *: SHA256' "$work/verify.log" || Bad "the signature's digest is not SHA-256"
grep -q 'Timestamp is not available' "$work/verify.log" || Bad "a time stamp was added without a time-stamp address"
cmp -s "$unsigned" "$signed" && Bad "the signed file equals the unsigned one"
ls "$work"/Installer.exe.signing.* >/dev/null 2>&1 && Bad "a temporary was left beside the signed file"

# Failures: each leaves no signed file (a stale one from before is removed
# too) and no temporary. The port-9 address refuses at once.
printf 'wrong %s\n' "$(openssl rand -hex 8)" > "$work/wrong-password.txt"
cases=(
  "wrong password|$unsigned|$work/cert/sign.p12|$work/cert/password.txt|failed"
  "missing input|$work/nothing.exe|$work/cert/sign.p12|$work/cert/password.txt|nothing.exe does not exist"
  "missing certificate|$unsigned|$work/nothing.p12|$work/cert/password.txt|nothing.p12 does not exist"
  "password file missing|$unsigned|$work/cert/sign.p12|$work/nothing.txt|nothing.txt does not exist"
  "unreachable time-stamp server|$unsigned|$work/cert/sign.p12|$work/cert/password.txt|failed|http://127.0.0.1:9/"
)
for c in "${cases[@]}"; do
  IFS='|' read -r what input p12 pass want url <<<"$c"
  [ "$what" = "wrong password" ] && pass="$work/wrong-password.txt"
  out="$work/fail/Installer.exe"
  mkdir -p "$work/fail"
  echo stale > "$out"
  args=("$input" "$out" "$p12" "$pass")
  [ -n "$url" ] && args+=("$url")
  if bash -x "$sign" "${args[@]}" >"$work/fail.log" 2>&1; then
    Bad "$what: signing succeeded"
  fi
  cat "$work/fail.log" >> "$work/sign.log"
  grep -qF "$want" "$work/fail.log" || Bad "$what: no message with '$want': $(tail -n 3 "$work/fail.log")"
  [ -e "$out" ] && Bad "$what: $out is left behind"
  ls "$out".signing.* >/dev/null 2>&1 && Bad "$what: a temporary is left behind"
done
# A signer that dies half-way through its output: the half file must not
# become the signed file.
mkdir -p "$work/dying"
printf '%s\n' '#!/bin/sh' 'while [ $# -gt 1 ]; do [ "$1" = -out ] && head -c 1000 /dev/zero > "$2"; shift; done' \
  'exit 1' > "$work/dying/osslsigncode"
chmod +x "$work/dying/osslsigncode"
PATH="$work/dying:$PATH" bash "$sign" "$unsigned" "$work/fail/Installer.exe" "$work/cert/sign.p12" \
  "$work/cert/password.txt" >>"$work/sign.log" 2>&1 && Bad "a dying signer: signing succeeded"
[ -e "$work/fail/Installer.exe" ] && Bad "a dying signer: its half file became the signed file"
ls "$work/fail"/Installer.exe.signing.* >/dev/null 2>&1 && Bad "a dying signer: its half file is left behind"
bash "$sign" "$unsigned" "$unsigned" "$work/cert/sign.p12" "$work/cert/password.txt" >>"$work/sign.log" 2>&1 \
  && Bad "the script agreed to sign the unsigned file in place"

[ "$(sha256sum < "$unsigned")" = "$before" ] || Bad "the unsigned $unsigned changed"
# The patterns come from the files: the passwords stand on no command line, grep's neither.
for log in "$work"/*.log; do
  grep -qF -f "$work/cert/password.txt" "$log" && Bad "the password appears in $(basename "$log")"
  grep -qF -f "$work/wrong-password.txt" "$log" && Bad "the wrong password appears in $(basename "$log")"
done

if [ "$failures" -gt 0 ]; then
  echo "sign_check: $failures failure(s); logs in $work" >&2
  exit 1
fi
echo "signed and verified: $signed ($(stat -c %s "$signed") bytes, unsigned $(stat -c %s "$unsigned"))"
