#!/usr/bin/env bash
# Prints what decides where an Installer.exe can run, measured from the file
# itself with the cross objdump:
#   release-facts.sh EXE
# the PE subsystem and OS versions, the DLLs and functions it imports, its
# resources (is there an application manifest?), an Authenticode signature,
# and the oldest Windows of the NT line that the subsystem version and the
# newest imported function allow.
set -euo pipefail

Fail() { echo "release-facts: $*" >&2; exit 1; }
[ $# -eq 1 ] || Fail "usage: release-facts.sh EXE"
exe=$1
[ -f "$exe" ] && [ -r "$exe" ] || Fail "$exe does not exist or cannot be read"
objdump=i686-w64-mingw32-objdump
command -v "$objdump" >/dev/null || Fail "$objdump is missing (Debian: binutils-mingw-w64-i686)"
facts=$("$objdump" -p "$exe" 2>&1) || Fail "$exe is not a Windows executable: $facts"

Header() { awk -v k="$1" '$1 == k { print $2; exit }' <<<"$facts"; }

# Windows of the NT line by version, as "rank|name"; the rank orders them.
WindowsName() {
  case "$1" in
    4.0) echo "400|Windows NT 4.0 / 95" ;;
    5.0) echo "500|Windows 2000" ;;
    5.1) echo "510|Windows XP" ;;
    5.2) echo "520|Windows Server 2003" ;;
    6.0) echo "600|Windows Vista" ;;
    6.1) echo "610|Windows 7" ;;
    6.2) echo "620|Windows 8" ;;
    6.3) echo "630|Windows 8.1" ;;
    10.0) echo "1000|Windows 10" ;;
    *) echo "0|an unknown Windows (version $1)" ;;
  esac
}

# Imports that need more than Windows NT 4.0: rank|first Windows that has it.
# Anything not listed here is taken to exist on NT 4.0; add a function here
# when an import newer than that is added to the installer.
LaterImports='
SHGetSpecialFolderPathA|500|Windows 2000 (shell32 4.71, in Windows 98 too; NT 4.0 and 95 only with the Internet Explorer 4 desktop update)
SHGetSpecialFolderPathW|500|Windows 2000 (shell32 4.71; NT 4.0 only with the Internet Explorer 4 desktop update)
SHGetFolderPathA|500|Windows 2000 (shell32 5.0)
SHGetFolderPathW|500|Windows 2000 (shell32 5.0)
ReplaceFileA|500|Windows 2000
ReplaceFileW|500|Windows 2000
CreateHardLinkA|500|Windows 2000
CreateHardLinkW|500|Windows 2000
GetModuleHandleExA|510|Windows XP
GetModuleHandleExW|510|Windows XP
SetDllDirectoryA|511|Windows XP SP1
SetDllDirectoryW|511|Windows XP SP1
SetProcessDEPPolicy|513|Windows XP SP3
GetTickCount64|600|Windows Vista
InitializeCriticalSectionEx|600|Windows Vista
InitOnceExecuteOnce|600|Windows Vista
InitializeSRWLock|600|Windows Vista
AcquireSRWLockExclusive|600|Windows Vista
AcquireSRWLockShared|600|Windows Vista
ReleaseSRWLockExclusive|600|Windows Vista
ReleaseSRWLockShared|600|Windows Vista
InitializeConditionVariable|600|Windows Vista
SleepConditionVariableCS|600|Windows Vista
SleepConditionVariableSRW|600|Windows Vista
WakeConditionVariable|600|Windows Vista
WakeAllConditionVariable|600|Windows Vista
FlsAlloc|600|Windows Vista
FlsFree|600|Windows Vista
FlsGetValue|600|Windows Vista
FlsSetValue|600|Windows Vista
SetProcessDPIAware|600|Windows Vista
SetThreadErrorMode|610|Windows 7
GetThreadErrorMode|610|Windows 7
SetDefaultDllDirectories|620|Windows 8 (Vista and 7 only with update KB2533623)
AddDllDirectory|620|Windows 8 (Vista and 7 only with update KB2533623)
RemoveDllDirectory|620|Windows 8 (Vista and 7 only with update KB2533623)
GetSystemTimePreciseAsFileTime|620|Windows 8
SetProcessDpiAwareness|630|Windows 8.1
SetProcessDpiAwarenessContext|1000|Windows 10 version 1703
'
# Imports that Windows 95, 98 and Me export but do not carry out.
NtOnlyImports=' MoveFileExA MoveFileExW ReplaceFileA ReplaceFileW CreateHardLinkA CreateHardLinkW CreateDirectoryW DeleteFileW RemoveDirectoryW CreateFileW '

subsystem="$(Header MajorSubsystemVersion).$(Header MinorSubsystemVersion)"
os_version="$(Header MajorOSystemVersion).$(Header MinorOSystemVersion)"
IFS='|' read -r subsystem_rank subsystem_windows <<<"$(WindowsName "$subsystem")"

echo "file:        $exe"
echo "size:        $(stat -c %s "$exe") bytes"
echo "sha256:      $(sha256sum < "$exe" | cut -d' ' -f1)"
echo "format:      $(awk '/file format/ { print $NF; exit }' <<<"$facts") $(awk -F'\t' '$1 == "Magic" { print $NF; exit }' <<<"$facts")," \
     "subsystem $(awk -F'\t' '$1 == "Subsystem" { print $NF; exit }' <<<"$facts")"
echo "subsystem version: $subsystem (loads on $subsystem_windows and later)"
echo "OS version:  $os_version"
echo "DLL flags:  $(awk '$1 == "DllCharacteristics" { on = 1; next } on && /^\t\t/ { printf " %s", $1; next } on { exit }' <<<"$facts")"

# The resource types sit at the first level of the resource tree.
types=()
for id in $(awk '/^[0-9a-f]+   Entry: ID: / { sub(/,$/, "", $4); print $4 }' <<<"$facts"); do
  types+=("$((id))")
done
names=()
for t in "${types[@]}"; do
  case "$t" in
    1) names+=(CURSOR) ;; 2) names+=(BITMAP) ;; 3) names+=(ICON) ;; 4) names+=(MENU) ;;
    5) names+=(DIALOG) ;; 6) names+=(STRING) ;; 10) names+=(RCDATA) ;; 12) names+=(GROUP_CURSOR) ;;
    14) names+=(GROUP_ICON) ;; 16) names+=(VERSION) ;; 24) names+=(MANIFEST) ;; *) names+=("type-$t") ;;
  esac
done
echo "resources:   ${names[*]:-none}"
if [[ " ${types[*]} " == *" 24 "* ]]; then
  echo "application manifest: yes (resource type 24)"
else
  echo "application manifest: none"
fi
security=$(awk '$1 == "Entry" && $2 == "4" { print $4; exit }' <<<"$facts")
if [ -n "$security" ] && [ "$((16#$security))" -gt 0 ]; then
  echo "signature:   Authenticode, $((16#$security)) bytes"
else
  echo "signature:   none"
fi

# "DLL Name: X" opens a DLL's list; its rows are "vma hint name".
imports=$(awk '/DLL Name:/ { dll = $3; next }
               dll != "" && /^\t[0-9a-f]+\t +[0-9]+  [A-Za-z_]/ { print dll, $3; next }
               dll != "" && /^ [0-9a-f]+\t/ { dll = "" }' <<<"$facts")
echo
echo "imports:"
awk '{ list[$1] = list[$1] " " $2; n[$1]++ } END { for (d in list) printf "  %s (%d):%s\n", d, n[d], list[d] }' \
  <<<"$imports" | sort -f

best_rank=$subsystem_rank best_windows=$subsystem_windows best_reason="the subsystem version $subsystem"
later=() nt_only=()
while read -r _dll fn; do
  [ -n "$fn" ] || continue
  row=$(grep -m1 "^$fn|" <<<"$LaterImports" || true)
  if [ -n "$row" ]; then
    IFS='|' read -r _ rank windows <<<"$row"
    later+=("$fn: $windows")
    if [ "$rank" -gt "$best_rank" ]; then
      best_rank=$rank best_windows=${windows%% (*} best_reason=$fn
    elif [ "$rank" = "$best_rank" ] && [ "$best_reason" != "the subsystem version $subsystem" ]; then
      best_reason="$best_reason, $fn"
    fi
  fi
  [[ "$NtOnlyImports" == *" $fn "* ]] && nt_only+=("$fn")
done <<<"$imports"

echo
echo "imports newer than Windows NT 4.0: ${#later[@]}"
for l in "${later[@]}"; do echo "  $l"; done
if [ ${#nt_only[@]} -gt 0 ]; then
  echo "imports that Windows 95/98/Me do not carry out: ${nt_only[*]}"
else
  echo "imports that Windows 95/98/Me do not carry out: none known"
fi
echo "oldest Windows (NT line): $best_windows, set by $best_reason"
