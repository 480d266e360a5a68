#!/usr/bin/env bash
# Configures the source tree in a scratch folder with signing settings and
# checks that every bad one stops the configuration with an error naming it,
# and that good ones configure without the password reaching any file:
#   settings_check.sh SOURCE_DIR WORK_DIR
set -u
src=$1 work=$2
here=$(dirname "$0")
failures=0
Bad() { echo "settings_check: $*" >&2; failures=$((failures + 1)); }

rm -rf "$work"
mkdir -p "$work"
for kind in valid expired; do
  "$here/make-cert.sh" "$work/$kind" $kind >"$work/make-cert.log" 2>&1 \
    || { cat "$work/make-cert.log" >&2; exit 1; }
done
cert=$work/valid
password=$(head -n1 "$cert/password.txt")
openssl pkcs12 -export -out "$work/nokey.p12" -nokeys -in "$cert/cert.pem" -passout "file:$cert/password.txt"
: > "$work/empty.txt"
printf '%s\nsecond line\n' "$password" > "$work/two-lines.txt"
printf 'not the password\n' > "$work/wrong.txt"
# The same password with a Windows line end: osslsigncode drops it, so must the check.
printf '%s\r\n' "$password" > "$work/crlf.txt"

# p12 | password file | time-stamp address | what the error must say (empty: no error)
cases=(
  "$work/nothing.p12|$cert/password.txt||DIZU_SIGN_PKCS12 names $work/nothing.p12, which does not exist"
  "$work|$cert/password.txt||DIZU_SIGN_PKCS12 names $work, which is a folder"
  "$cert/sign.p12|||DIZU_SIGN_PASSWORD_FILE is empty"
  "$cert/sign.p12|$work/nothing.txt||DIZU_SIGN_PASSWORD_FILE names $work/nothing.txt, which does not exist"
  "$cert/sign.p12|$work/empty.txt||$work/empty.txt is empty"
  "$cert/sign.p12|$work/two-lines.txt||$work/two-lines.txt holds more than one line"
  "$cert/sign.p12|$work/wrong.txt||cannot be opened with the password in $work/wrong.txt"
  "$cert/cert.pem|$cert/password.txt||DIZU_SIGN_PKCS12 $cert/cert.pem cannot be opened"
  "$work/nokey.p12|$cert/password.txt||$work/nokey.p12 holds no private key"
  "$work/expired/sign.p12|$work/expired/password.txt||the certificate has expired"
  "$cert/sign.p12|$cert/password.txt|ftp://time.example|is not an http:// or https:// address"
  "$cert/sign.p12|$cert/password.txt|http://time.example/a;b|holds a ';'"
  "$cert/sign.p12|$cert/password.txt|https://stamp:s3cret@time.example/|holds a user name or password before the host"
  "$cert/sign.p12|$cert/password.txt|http://user@time.example|holds a user name or password before the host"
  "|$cert/password.txt||DIZU_SIGN_PASSWORD_FILE is set but DIZU_SIGN_PKCS12 is empty"
  "||http://time.example|DIZU_SIGN_TIMESTAMP_URL is set but DIZU_SIGN_PKCS12 is empty"
  "$cert/sign.p12|$work/crlf.txt|http://time.example/stamp|"
  "$cert/sign.p12|$cert/password.txt||"
)
# One scratch tree for all: the compilers are found once.
build=$work/tree
for c in "${cases[@]}"; do
  IFS='|' read -r p12 pass url want <<<"$c"
  cmake -S "$src" -B "$build" -DCMAKE_BUILD_TYPE=Release -DDIZU_TESTS=OFF -DDIZU_WIN_TARGET=Installer \
    "-DDIZU_SIGN_PKCS12=$p12" "-DDIZU_SIGN_PASSWORD_FILE=$pass" "-DDIZU_SIGN_TIMESTAMP_URL=$url" \
    >"$work/configure.log" 2>&1
  result=$?
  cat "$work/configure.log" >> "$work/all-configures.log"
  # CMake breaks long messages over lines; join them before looking.
  said=$(tr -s ' \n' ' ' < "$work/configure.log")
  label="${p12##*/}, ${pass##*/}${url:+, $url}"
  if [ -n "$want" ]; then
    [ "$result" != 0 ] || Bad "$label: configured, expected an error saying '$want'"
    grep -qF "$want" <<<"$said" || Bad "$label: no error saying '$want': $(grep -A3 'Error' "$work/configure.log" | head -n 6)"
  else
    [ "$result" = 0 ] || Bad "$label: configuration failed: $(grep -A3 'Error' "$work/configure.log" | head -n 6)"
    grep -rqF "sign-installer.sh" "$build/CMakeFiles" || Bad "$label: the build has no signing step"
  fi
done

# Nothing the configuration wrote or printed holds the password. The pattern
# comes from the file: the password stands on no command line, grep's neither.
grep -rlF -f "$cert/password.txt" "$build" "$work/all-configures.log" >"$work/leaks.txt" 2>/dev/null \
  && Bad "the password appears in: $(tr '\n' ' ' < "$work/leaks.txt")"

if [ "$failures" -gt 0 ]; then
  echo "settings_check: $failures failure(s); logs in $work" >&2
  exit 1
fi
echo "signing settings: ${#cases[@]} cases as expected"
