#!/bin/bash
# check_imports.sh EXE: every DLL that EXE imports is one that Windows maps
# from its list of known DLLs, never from the executable's folder, so none can
# be planted there before the program restricts the search. The calls that
# restrict it must not be imports either: they are looked up at run time, and
# a system without them must still start the program.
set -u
exe=${1:?usage: check_imports.sh EXE}
bad() { echo "check_imports: $*" >&2; exit 1; }
objdump=i686-w64-mingw32-objdump
command -v "$objdump" >/dev/null || bad "$objdump is missing (package binutils-mingw-w64-i686)"
[ -f "$exe" ] || bad "$exe does not exist (not built?)"
table=$("$objdump" -p "$exe") || bad "$objdump cannot read $exe"
dlls=$(sed -n 's/^[[:space:]]*DLL Name: //p' <<<"$table" | tr 'A-Z' 'a-z' | sort -u)
[ -n "$dlls" ] || bad "$exe imports nothing: not the table this check knows"
known=" advapi32.dll comdlg32.dll gdi32.dll kernel32.dll msvcrt.dll ole32.dll oleaut32.dll shell32.dll shlwapi.dll user32.dll "
for dll in $dlls; do
  [[ "$known" == *" $dll "* ]] || bad "$exe imports $dll, which Windows may load from the executable's folder"
done
for call in SetDefaultDllDirectories SetDllDirectoryA SetDllDirectoryW; do
  grep -qw "$call" <<<"$table" && bad "$exe imports $call: it would not start where the call is missing"
done
echo "check_imports: $(basename "$exe") imports only" $dlls
exit 0
