// The least a program can do to install the payload, in two modes that
// install_bench compares the install action with:
//   plain  make the folder, inflate each entry into one buffer, create (or
//          truncate) its file and write it in one call; one shell link on
//          the desktop.
//   safe   first a CRC-32 of the embedded payload block and of the picture
//          stream; then each entry is inflated and checked (status and size)
//          before anything is written, goes to a temporary file in the
//          folder, and replaces its file with one MoveFileExA, so that an
//          existing file is never left half written; then the same link.
//
//   install_baseline.exe plain|safe FOLDER RESULT_FILE
//       writes "TOTAL_MS CHECK_MS" (CHECK_MS: the CRC-32 part, 0 in plain mode)
//   install_baseline.exe --nothing
//       ends at once (Wine's start and exit alone)
#include <windows.h>
#include <shlobj.h>
#include <shobjidl.h>
#include <zlib.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "installer/payload.h"

extern "C" const uint8_t RlePicture[];
extern "C" const uint8_t RlePictureEnd[];

// Kept where the compiler cannot drop the sums that fill them.
volatile uLong PayloadChecksum, PictureChecksum;

static double Milliseconds(const LARGE_INTEGER &from, const LARGE_INTEGER &to) {
  LARGE_INTEGER frequency;
  QueryPerformanceFrequency(&frequency);
  return (double)(to.QuadPart - from.QuadPart) * 1000.0 / (double)frequency.QuadPart;
}

static void ChecksumEmbeddedData(void) {
  PayloadChecksum = crc32(crc32(0, NULL, 0), PayloadData, (uInt)(PayloadDataEnd - PayloadData));
  PictureChecksum = crc32(crc32(0, NULL, 0), RlePicture, (uInt)(RlePictureEnd - RlePicture));
}

// Inflates one entry into buffer; false unless it gives exactly unpacked_size bytes.
static bool InflateEntry(const PayloadEntry *entry, unsigned char *buffer, uLongf buffer_nbytes) {
  if (entry->packed_size == 0) return entry->unpacked_size == 0;
  uLongf unpacked_nbytes = buffer_nbytes;
  return uncompress(buffer, &unpacked_nbytes, entry->packed_data, entry->packed_size) == Z_OK &&
         unpacked_nbytes == entry->unpacked_size;
}

static bool WriteWholeFile(const char *path, const unsigned char *bytes, DWORD nbytes) {
  HANDLE file = CreateFileA(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, NULL, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, NULL);
  if (file == INVALID_HANDLE_VALUE) return false;
  DWORD written = 0;
  bool wrote = nbytes == 0 || (WriteFile(file, bytes, nbytes, &written, NULL) && written == nbytes);
  return CloseHandle(file) && wrote;
}

// The number of entries that failed.
static int UnpackPlain(const char *folder, unsigned char *buffer, uLongf buffer_nbytes) {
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
    DWORD written = 0;
    DWORD nbytes = PayloadTable[i].unpacked_size;
    if (!InflateEntry(&PayloadTable[i], buffer, buffer_nbytes) ||
        (nbytes != 0 && (!WriteFile(file, buffer, nbytes, &written, NULL) || written != nbytes)))
      failures++;
    CloseHandle(file);
  }
  return failures;
}

static int UnpackSafe(const char *folder, unsigned char *buffer, uLongf buffer_nbytes) {
  char temporary[MAX_PATH];
  snprintf(temporary, sizeof temporary, "%s\\%s", folder, UnpackTemporaryName);
  int failures = 0;
  for (int i = 0; i < PayloadCount; i++) {
    char path[MAX_PATH];
    snprintf(path, sizeof path, "%s\\%s", folder, PayloadTable[i].name);
    if (!InflateEntry(&PayloadTable[i], buffer, buffer_nbytes) ||
        !WriteWholeFile(temporary, buffer, PayloadTable[i].unpacked_size) ||
        !MoveFileExA(temporary, path, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
      failures++;
  }
  DeleteFileA(temporary);  // only there after a failed move
  return failures;
}

static HRESULT SaveDesktopLink(const char *folder) {
  IShellLinkA *link = NULL;
  IPersistFile *persist = NULL;
  HRESULT saved = E_FAIL;
  if (FAILED(CoCreateInstance(CLSID_ShellLink, NULL, CLSCTX_INPROC_SERVER, IID_IShellLinkA, (void **)&link)))
    return saved;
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
  return saved;
}

int main(int argc, char **argv) {
  if (argc == 2 && strcmp(argv[1], "--nothing") == 0) return 0;
  bool safe = argc == 4 && strcmp(argv[1], "safe") == 0;
  if (argc != 4 || (!safe && strcmp(argv[1], "plain") != 0)) {
    fprintf(stderr, "usage: install_baseline plain|safe FOLDER RESULT_FILE | --nothing\n");
    return 2;
  }
  const char *folder = argv[2];
  LARGE_INTEGER start, checked, end;
  QueryPerformanceCounter(&start);
  if (safe) ChecksumEmbeddedData();
  QueryPerformanceCounter(&checked);
  CoInitialize(NULL);

  CreateDirectoryA(folder, NULL);
  uint32_t largest = 0;
  for (int i = 0; i < PayloadCount; i++)
    if (PayloadTable[i].unpacked_size > largest) largest = PayloadTable[i].unpacked_size;
  unsigned char *buffer = (unsigned char *)malloc(largest ? largest : 1);
  int failures = safe ? UnpackSafe(folder, buffer, largest) : UnpackPlain(folder, buffer, largest);
  free(buffer);
  HRESULT saved = SaveDesktopLink(folder);
  QueryPerformanceCounter(&end);

  FILE *result = fopen(argv[3], "w");
  if (result) {
    fprintf(result, "%.3f %.3f\n", Milliseconds(start, end), safe ? Milliseconds(start, checked) : 0.0);
    fclose(result);
  }
  CoUninitialize();
  return failures != 0 || saved != S_OK ? 1 : 0;
}
