// The least a program can do to install the payload: make the folder,
// inflate each entry straight into one buffer, write it in one call, and
// save one shell link on the desktop. install_bench compares the install
// action with it.
//   install_baseline.exe FOLDER RESULT_FILE   writes its own milliseconds
//   install_baseline.exe --nothing            ends at once (Wine's start alone)
#include <windows.h>
#include <shlobj.h>
#include <shobjidl.h>
#include <zlib.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "installer/payload.h"

int main(int argc, char **argv) {
  if (argc == 2 && strcmp(argv[1], "--nothing") == 0) return 0;
  if (argc != 3) {
    fprintf(stderr, "usage: install_baseline FOLDER RESULT_FILE | --nothing\n");
    return 2;
  }
  LARGE_INTEGER start, end, frequency;
  QueryPerformanceCounter(&start);
  CoInitialize(NULL);

  const char *folder = argv[1];
  CreateDirectoryA(folder, NULL);
  uint32_t largest = 0;
  for (int i = 0; i < PayloadCount; i++)
    if (PayloadTable[i].unpacked_size > largest) largest = PayloadTable[i].unpacked_size;
  unsigned char *buffer = (unsigned char *)malloc(largest);
  int failures = 0;
  for (int i = 0; i < PayloadCount; i++) {
    char path[MAX_PATH];
    snprintf(path, sizeof path, "%s\\%s", folder, PayloadTable[i].name);
    HANDLE file = CreateFileA(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, NULL, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, NULL);
    if (file == INVALID_HANDLE_VALUE) {
      failures++;
      continue;
    }
    uLongf length = largest;
    DWORD written = 0;
    if (uncompress(buffer, &length, PayloadTable[i].packed_data, PayloadTable[i].packed_size) != Z_OK ||
        !WriteFile(file, buffer, (DWORD)length, &written, NULL) || written != length)
      failures++;
    CloseHandle(file);
  }
  free(buffer);

  IShellLinkA *link = NULL;
  IPersistFile *persist = NULL;
  HRESULT saved = E_FAIL;
  if (SUCCEEDED(CoCreateInstance(CLSID_ShellLink, NULL, CLSCTX_INPROC_SERVER, IID_IShellLinkA, (void **)&link))) {
    char target[MAX_PATH], desktop[MAX_PATH] = {0};
    wchar_t link_path[MAX_PATH];
    snprintf(target, sizeof target, "%s\\Dizu.EXE", folder);
    link->SetPath(target);
    link->SetWorkingDirectory(folder);
    SHGetSpecialFolderPathA(NULL, desktop, CSIDL_DESKTOPDIRECTORY, FALSE);
    char ansi[MAX_PATH];
    snprintf(ansi, sizeof ansi, "%s\\DizuBaseline.lnk", desktop);
    MultiByteToWideChar(CP_ACP, 0, ansi, -1, link_path, MAX_PATH);
    if (SUCCEEDED(link->QueryInterface(IID_IPersistFile, (void **)&persist))) {
      saved = persist->Save(link_path, FALSE);
      persist->Release();
    }
    link->Release();
  }
  QueryPerformanceCounter(&end);
  QueryPerformanceFrequency(&frequency);
  double ms = (double)(end.QuadPart - start.QuadPart) * 1000.0 / (double)frequency.QuadPart;

  FILE *result = fopen(argv[2], "w");
  if (result) {
    fprintf(result, "%.3f\n", ms);
    fclose(result);
  }
  CoUninitialize();
  return failures != 0 || saved != S_OK ? 1 : 0;
}
