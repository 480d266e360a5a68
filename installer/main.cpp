#include <windows.h>
#include <objbase.h>
#include <stdlib.h>

#include "installer/installer.h"

static void UninitializeCom(void) { CoUninitialize(); }

typedef BOOL(WINAPI *SetDefaultDllDirectoriesCall)(DWORD flags);
typedef BOOL(WINAPI *SetDllDirectoryACall)(LPCSTR folder);

// Started from a downloads folder, the installer would otherwise take a DLL
// that Windows loads on demand (uxtheme.dll with the first window) from that
// folder first, and run it elevated. Both calls are looked up: systems without
// SetDefaultDllDirectories must still start, and where it is missing (or
// refuses) SetDllDirectoryA("") at least drops the current folder from the search.
static void RestrictDllSearch(void) {
  HMODULE kernel = GetModuleHandleA("kernel32.dll");
  if (kernel == NULL) return;
  SetDefaultDllDirectoriesCall set_default =
      (SetDefaultDllDirectoriesCall)(void (*)(void))GetProcAddress(kernel, "SetDefaultDllDirectories");
  if (set_default != NULL && set_default(LOAD_LIBRARY_SEARCH_SYSTEM32)) return;
  SetDllDirectoryACall set_directory =
      (SetDllDirectoryACall)(void (*)(void))GetProcAddress(kernel, "SetDllDirectoryA");
  if (set_directory != NULL) set_directory("");
}

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
  RestrictDllSearch();
  // Every normal end of the process (exit(0)) runs the exit handlers, so COM
  // is released on each of them.
  if (SUCCEEDED(CoInitialize(NULL))) atexit(UninitializeCom);
  RunInstaller();
  return 0;
}
