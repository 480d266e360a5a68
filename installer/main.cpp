#include <windows.h>
#include <objbase.h>
#include <stdlib.h>

#include "installer/image_check.h"
#include "installer/installer.h"
#include "installer/placement.h"
#include "installer/replace_rule.h"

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

extern "C" const ImageSeal InstallerSeal;  // image_seal.cpp, filled in after linking

static bool ReadFilePiece(void *source, uint8_t *buffer, size_t capacity, size_t *read_nbytes) {
  DWORD got = 0;
  if (!ReadFile((HANDLE)source, buffer, (DWORD)capacity, &got, NULL)) return false;
  *read_nbytes = got;
  return true;
}

// A copy damaged on its way (a cut download, a bad sector) must not run at
// all: its code, its tables and its payload could be anything. So the whole
// file as it was sealed after linking is read and checked before any of it is
// trusted. A running image's file may be read and deleted but not written,
// so sharing reads and deletes always opens it; a file that someone still
// holds open for writing cannot be opened so and counts as damaged.
static void CheckOwnFile(void) {
  enum { PathUnits = 32768, PieceBytes = 65536 };  // PathUnits: the longest path Windows knows
  static WCHAR path[PathUnits];
  static uint8_t piece[PieceBytes];
  ImageCheckResult result = ImageReadFailed;
  DWORD path_units = GetModuleFileNameW(NULL, path, PathUnits);
  if (path_units != 0 && path_units < PathUnits) {
    // A scanner reading the fresh download may hold it for a moment: that is
    // waited out, as the actions wait out passing holds, before it counts.
    HANDLE file = INVALID_HANDLE_VALUE;
    RetryBudget budget = NewHoldBudget();
    RetryWhileHeld(&budget, [&]() -> DWORD {
      SetLastError(0);
      file = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, NULL, OPEN_EXISTING,
                         FILE_FLAG_SEQUENTIAL_SCAN, NULL);
      return file != INVALID_HANDLE_VALUE ? 0 : TakeLastError(ERROR_GEN_FAILURE);
    });
    SetLastError(0);
    if (file != INVALID_HANDLE_VALUE) {
      result = CheckImage(ReadFilePiece, file, piece, sizeof piece, InstallerSeal);
      CloseHandle(file);
    }
  }
  if (result != ImageWhole) ReportDamagedData();
}

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
  RestrictDllSearch();
  CheckOwnFile();
  // Every normal end of the process (exit(0)) runs the exit handlers, so COM
  // is released on each of them.
  if (SUCCEEDED(CoInitialize(NULL))) atexit(UninitializeCom);
  RunInstaller();
  return 0;
}
