#!/usr/bin/env bash
# The facts that README "Shipping a release" states, measured again with the
# script that prints them:
#   facts_check.sh FACTS_SCRIPT UNSIGNED_EXE SIGNED_EXE
# A failure here means the README section (or the script) needs a look.
set -u
facts=$1 unsigned=$2 signed=$3
failures=0
Bad() { echo "facts_check: $*" >&2; failures=$((failures + 1)); }

out=$("$facts" "$unsigned" 2>&1) || { echo "$out" >&2; exit 1; }
# Each line must appear in the unsigned file's facts.
expected=(
  "format:      pei-i386 (PE32), subsystem (Windows GUI)"
  "subsystem version: 4.0 (loads on Windows NT 4.0 / 95 and later)"
  "application manifest: none"
  "signature:   none"
  "oldest Windows (NT line): Windows 2000, set by SHGetSpecialFolderPathW"
)
for line in "${expected[@]}"; do
  grep -qxF "$line" <<<"$out" || Bad "no line '$line' in the facts of $unsigned"
done
# The imports the installer cannot do without, each under its DLL.
for pair in USER32.dll:MessageBoxW USER32.dll:DrawTextA GDI32.dll:StretchDIBits KERNEL32.dll:CreateFileA \
            ole32.dll:CoCreateInstance SHELL32.dll:ShellExecuteA; do
  grep -qE "^  ${pair%%:*} \([0-9]+\):.* ${pair#*:}( |$)" <<<"$out" || Bad "${pair#*:} is not listed under ${pair%%:*}"
done
# Nothing makes it aware of the display's scaling.
grep -qE ' SetProcessDPIAware| SetProcessDpiAwareness' <<<"$out" && Bad "it now declares itself DPI-aware"

signed_out=$("$facts" "$signed" 2>&1) || { echo "$signed_out" >&2; exit 1; }
grep -qE '^signature:   Authenticode, [0-9]+ bytes$' <<<"$signed_out" || Bad "the signed file shows no signature"
# Signing adds the signature and nothing else that these facts cover.
diff <(grep -vE '^(file|size|sha256|signature):' <<<"$out") \
     <(grep -vE '^(file|size|sha256|signature):' <<<"$signed_out") >&2 \
  || Bad "signing changed the facts above"

# Something that is no executable gets an error, not empty facts.
if not_pe=$("$facts" "$0" 2>&1); then
  Bad "a shell script was taken for an executable: $not_pe"
else
  grep -q 'is not a Windows executable' <<<"$not_pe" || Bad "no clear error for a shell script: $not_pe"
fi

if [ "$failures" -gt 0 ]; then
  echo "$out" >&2
  exit 1
fi
echo "$out"
