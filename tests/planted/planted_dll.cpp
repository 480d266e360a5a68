// A DLL planted beside a program under a name that Windows loads on demand
// (uxtheme.dll). Loaded into a process, it leaves a marker file at the path
// in DIZU_PLANTED_MARKER that names the process's executable.
#include <windows.h>

BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID) {
  if (reason != DLL_PROCESS_ATTACH) return TRUE;
  WCHAR marker[MAX_PATH];
  DWORD marker_units = GetEnvironmentVariableW(L"DIZU_PLANTED_MARKER", marker, MAX_PATH);
  if (marker_units == 0 || marker_units >= MAX_PATH) return TRUE;
  HANDLE file = CreateFileW(marker, GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
  if (file == INVALID_HANDLE_VALUE) return TRUE;
  char program[MAX_PATH];
  DWORD program_bytes = GetModuleFileNameA(NULL, program, sizeof program);
  DWORD written = 0;
  WriteFile(file, program, program_bytes, &written, NULL);
  CloseHandle(file);
  return TRUE;
}
