#include <windows.h>
#include <objbase.h>
#include <stdlib.h>

#include "installer/installer.h"

static void UninitializeCom(void) { CoUninitialize(); }

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
  // Every normal end of the process (exit(0)) runs the exit handlers, so COM
  // is released on each of them.
  if (SUCCEEDED(CoInitialize(NULL))) atexit(UninitializeCom);
  RunInstaller();
  return 0;
}
