// The least a program can do to install the payload, in the modes that
// install_bench compares the install action with:
//   plain  make the folder, inflate each entry into one buffer, create (or
//          truncate) its file and write it in one call; one shell link on
//          the desktop.
//   safe   first a CRC-32 of the embedded payload block and of the picture
//          stream; then each entry is inflated and checked (status and size)
//          before anything is written, goes to a temporary file in the
//          folder, and replaces its file with one MoveFileExA, so that an
//          existing file is never left half written; then the same link.
//   keep   safe, and besides: an existing file is read and compared with the
//          inflated entry and left alone when it holds those bytes; the
//          temporary file is flushed before it is closed; a file whose
//          bytes differ is first kept by moving it into a backup folder
//          beside the program folder (made when the first such file is
//          met), then the new file is moved in without replacing.
//   floor  what the install action has to do and nothing else, timed from
//          the action's first step (COM, the window class and a main window
//          are set up before, as the installer has them at that point): the
//          top-most wait window, created and drawn; the folder, made, opened
//          and held, refused when it is a reparse point; the shell window on
//          the folder; each entry inflated and checked, compared with an
//          existing file and left alone when it holds the shipped bytes,
//          else written to a new temporary file (a leftover one deleted
//          first) that is flushed, compared again right before it is put in
//          place, and put in place (a new file with a move that replaces
//          nothing; a changed one, its name looked at without following a
//          link, moved into the backup folder, then the new file moved in
//          without replacing); the messages of the thread's
//          windows pumped after each file; the link; the wait window closed.
//
//   install_baseline.exe plain|safe|keep|floor FOLDER RESULT_FILE
//       writes "TOTAL_MS CHECK_MS" (CHECK_MS: the CRC-32 part, 0 without it)
//   install_baseline.exe --changed-data FOLDER
//       writes the shipped files into FOLDER, except that each data file
//       (".CDB", ".PDB") has its last byte changed: a shop's folder before a
//       reinstall; not timed
//   install_baseline.exe --nothing
//       ends at once (Wine's start and exit alone)
#include <windows.h>
#include <shellapi.h>
#include <shlobj.h>
#include <shobjidl.h>
#include <zlib.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "installer/payload.h"
#include "kit/window_kit.h"
#include "screen/screen.h"

extern "C" const uint8_t RlePicture[];
extern "C" const uint8_t RlePictureEnd[];

enum BaselineMode { PlainMode, SafeMode, KeepMode, FloorMode };

static const char FloorClassName[] = "Dizu 2.98.4 installation setup";

// Kept where the compiler cannot drop the sums that fill them.
volatile uLong PayloadChecksum, PictureChecksum;

// The backup folder of this run, empty until the first changed file is met.
static char BackupFolder[MAX_PATH];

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

// CREATE_ALWAYS or CREATE_NEW; flushed before it is closed when asked.
static bool WriteWholeFile(const char *path, const unsigned char *bytes, DWORD nbytes, DWORD creation,
                           bool flush) {
  HANDLE file = CreateFileA(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, NULL, creation,
                            FILE_ATTRIBUTE_NORMAL, NULL);
  if (file == INVALID_HANDLE_VALUE) return false;
  DWORD written = 0;
  bool wrote = nbytes == 0 || (WriteFile(file, bytes, nbytes, &written, NULL) && written == nbytes);
  if (flush && wrote) wrote = FlushFileBuffers(file) != 0;
  return CloseHandle(file) && wrote;
}

static bool IsDataFileName(const char *name) {
  size_t length = strlen(name);
  const char *tail = length >= 4 ? name + length - 4 : "";
  return _stricmp(tail, ".CDB") == 0 || _stricmp(tail, ".PDB") == 0;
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
        !WriteWholeFile(temporary, buffer, PayloadTable[i].unpacked_size, CREATE_ALWAYS, false) ||
        !MoveFileExA(temporary, path, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
      failures++;
  }
  DeleteFileA(temporary);  // only there after a failed move
  return failures;
}

// Reads the file at path, at most one byte more than expected, and says
// whether it is there (*exists) and holds exactly the expected bytes. A file
// that is there but cannot be read counts as changed.
static bool FileMatches(const char *path, const unsigned char *expected, DWORD expected_nbytes,
                        unsigned char *scratch, bool *exists) {
  HANDLE file = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, NULL, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                            NULL);
  if (file == INVALID_HANDLE_VALUE) {
    DWORD error = GetLastError();
    *exists = error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND;
    return false;
  }
  *exists = true;
  DWORD read = 0;
  bool same = ReadFile(file, scratch, expected_nbytes + 1, &read, NULL) && read == expected_nbytes &&
              memcmp(scratch, expected, expected_nbytes) == 0;
  CloseHandle(file);
  return same;
}

// FOLDER-backup-YYYYMMDD-HHMMSS from the local time, "-2", "-3"... when
// that folder is there already; false when none can be made.
static bool MakeBackupFolder(const char *folder) {
  SYSTEMTIME now;
  GetLocalTime(&now);
  char stem[MAX_PATH];
  snprintf(stem, sizeof stem, "%s-backup-%04u%02u%02u-%02u%02u%02u", folder, now.wYear, now.wMonth, now.wDay,
           now.wHour, now.wMinute, now.wSecond);
  for (int n = 1; n <= 100; n++) {
    if (n == 1)
      snprintf(BackupFolder, sizeof BackupFolder, "%s", stem);
    else
      snprintf(BackupFolder, sizeof BackupFolder, "%s-%d", stem, n);
    if (CreateDirectoryA(BackupFolder, NULL)) return true;
    if (GetLastError() != ERROR_ALREADY_EXISTS) break;
  }
  BackupFolder[0] = 0;
  return false;
}

// Puts the written temporary file in place of path: a new file with a move
// that replaces nothing; a changed one first moved into the backup folder by
// one rename, then the new file moved in without replacing. The floor first
// looks at the name itself (not what a link points to), as the action must.
static bool PutInPlace(const char *folder, const char *name, const char *path, const char *temporary,
                       bool exists, bool floor) {
  if (!exists) return MoveFileExA(temporary, path, MOVEFILE_WRITE_THROUGH) != 0;
  if (floor) {
    HANDLE own = CreateFileA(path, FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, NULL,
                             OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, NULL);
    if (own == INVALID_HANDLE_VALUE) return false;
    BY_HANDLE_FILE_INFORMATION info;
    bool plain = GetFileInformationByHandle(own, &info) && !(info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT);
    CloseHandle(own);
    if (!plain) return false;
  }
  if (BackupFolder[0] == 0 && !MakeBackupFolder(folder)) return false;
  char backup[MAX_PATH];
  snprintf(backup, sizeof backup, "%s\\%s", BackupFolder, name);
  return MoveFileExA(path, backup, MOVEFILE_WRITE_THROUGH) && MoveFileExA(temporary, path, MOVEFILE_WRITE_THROUGH) != 0;
}

// The keep mode and the floor: compare, flushed temporary file, kept copies.
// The floor creates the temporary file as the action must (a leftover
// deleted first, its attribute cleared when that stops it, then CREATE_NEW),
// compares again right before the placement and pumps the thread's messages
// after each file; the keep mode creates it as the safe mode does.
static int UnpackKeeping(const char *folder, unsigned char *buffer, uLongf buffer_nbytes,
                         unsigned char *scratch, bool floor) {
  char temporary[MAX_PATH];
  snprintf(temporary, sizeof temporary, "%s\\%s", folder, UnpackTemporaryName);
  int failures = 0;
  for (int i = 0; i < PayloadCount; i++) {
    const PayloadEntry *entry = &PayloadTable[i];
    char path[MAX_PATH];
    snprintf(path, sizeof path, "%s\\%s", folder, entry->name);
    bool exists = false, same = false, done = InflateEntry(entry, buffer, buffer_nbytes);
    if (done) same = FileMatches(path, buffer, entry->unpacked_size, scratch, &exists);
    if (done && !same) {
      if (floor && !DeleteFileA(temporary) && GetLastError() == ERROR_ACCESS_DENIED) {
        SetFileAttributesA(temporary, FILE_ATTRIBUTE_NORMAL);
        DeleteFileA(temporary);
      }
      done = WriteWholeFile(temporary, buffer, entry->unpacked_size, floor ? CREATE_NEW : CREATE_ALWAYS, true);
      if (done && floor) same = FileMatches(path, buffer, entry->unpacked_size, scratch, &exists);
      done = done && (same ? DeleteFileA(temporary) != 0 : PutInPlace(folder, entry->name, path, temporary, exists, floor));
      if (!done) DeleteFileA(temporary);
    }
    if (!done) failures++;
    if (floor) PumpMessages();
  }
  if (BackupFolder[0] != 0) RemoveDirectoryA(BackupFolder);  // only when it kept nothing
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

static uint32_t LargestEntry(void) {
  uint32_t largest = 0;
  for (int i = 0; i < PayloadCount; i++)
    if (PayloadTable[i].unpacked_size > largest) largest = PayloadTable[i].unpacked_size;
  return largest;
}

// A shop's folder before a reinstall: the shipped files, each data file with
// its last byte changed (an empty one given one byte), so that only reading
// it to its end tells it from the shipped one.
static int WriteChangedDataFolder(const char *folder) {
  CreateDirectoryA(folder, NULL);
  uint32_t largest = LargestEntry();
  unsigned char *buffer = (unsigned char *)malloc(largest + 1);
  if (buffer == NULL) return 1;
  int failures = 0;
  for (int i = 0; i < PayloadCount; i++) {
    const PayloadEntry *entry = &PayloadTable[i];
    char path[MAX_PATH];
    snprintf(path, sizeof path, "%s\\%s", folder, entry->name);
    DWORD nbytes = entry->unpacked_size;
    if (!InflateEntry(entry, buffer, largest)) {
      failures++;
      continue;
    }
    if (IsDataFileName(entry->name)) {
      if (nbytes == 0) buffer[nbytes++] = 0;
      buffer[nbytes - 1] ^= 0xFF;
    }
    if (!WriteWholeFile(path, buffer, nbytes, CREATE_ALWAYS, false)) failures++;
  }
  free(buffer);
  return failures != 0 ? 1 : 0;
}

// The floor's work from the action's first step to its last; false when a
// step failed.
static bool RunFloor(const char *folder) {
  HWND wait_window = ShowWaitWindow(FloorClassName);
  // A folder planted as a junction or a symbolic link would be written
  // through; held, it can be swapped for none.
  CreateDirectoryA(folder, NULL);
  HANDLE held = CreateFileA(folder, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, NULL, OPEN_EXISTING,
                            FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, NULL);
  BY_HANDLE_FILE_INFORMATION info;
  if (held == INVALID_HANDLE_VALUE || !GetFileInformationByHandle(held, &info) ||
      (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT))
    return false;
  ShellExecuteA(NULL, "open", folder, NULL, NULL, SW_SHOWNORMAL);
  uint32_t largest = LargestEntry();
  unsigned char *buffer = (unsigned char *)malloc(largest + 1);
  unsigned char *scratch = (unsigned char *)malloc(largest + 1);
  int failures = buffer && scratch ? UnpackKeeping(folder, buffer, largest, scratch, true) : 1;
  free(scratch);
  free(buffer);
  CloseHandle(held);
  HRESULT saved = SaveDesktopLink(folder);
  DestroyWindow(wait_window);
  return wait_window != NULL && failures == 0 && saved == S_OK;
}

int main(int argc, char **argv) {
  if (argc == 2 && strcmp(argv[1], "--nothing") == 0) return 0;
  if (argc == 3 && strcmp(argv[1], "--changed-data") == 0) return WriteChangedDataFolder(argv[2]);
  static const char *const ModeNames[] = {"plain", "safe", "keep", "floor"};
  int mode = -1;
  for (int m = 0; argc == 4 && m < 4; m++)
    if (strcmp(argv[1], ModeNames[m]) == 0) mode = m;
  if (mode < 0) {
    fprintf(stderr,
            "usage: install_baseline plain|safe|keep|floor FOLDER RESULT_FILE | --changed-data FOLDER | "
            "--nothing\n");
    return 2;
  }
  const char *folder = argv[2];
  bool checked_data = mode == SafeMode || mode == KeepMode;
  // The action runs inside a program that has initialised COM, registered
  // its window class and shown its main window at start-up: the floor does
  // the same before its clock starts, since a process's first window costs
  // Wine 15-25 ms more than the next one.
  HWND main_window = NULL;
  if (mode == FloorMode) {
    CoInitialize(NULL);
    WNDCLASSA window_class = {};
    window_class.lpfnWndProc = DefWindowProcA;
    window_class.hInstance = GetModuleHandleA(NULL);
    window_class.hCursor = LoadCursorA(NULL, IDC_ARROW);
    window_class.hbrBackground = (HBRUSH)GetStockObject(WHITE_BRUSH);
    window_class.lpszClassName = FloorClassName;
    if (!RegisterClassA(&window_class)) return 1;
    main_window = CreateWindowExA(WS_EX_DLGMODALFRAME, FloorClassName, FloorClassName, WS_VISIBLE, 0, 0, 524,
                                  525, NULL, NULL, GetModuleHandleA(NULL), NULL);
    if (main_window == NULL) return 1;
    PumpMessages();
  }
  LARGE_INTEGER start, checked, end;
  QueryPerformanceCounter(&start);
  if (checked_data) ChecksumEmbeddedData();
  QueryPerformanceCounter(&checked);

  bool done;
  if (mode == FloorMode) {
    done = RunFloor(folder);
  } else {
    CoInitialize(NULL);
    CreateDirectoryA(folder, NULL);
    uint32_t largest = LargestEntry();
    unsigned char *buffer = (unsigned char *)malloc(largest + 1);
    unsigned char *scratch = mode == KeepMode ? (unsigned char *)malloc(largest + 1) : NULL;
    int failures = mode == PlainMode  ? UnpackPlain(folder, buffer, largest)
                   : mode == SafeMode ? UnpackSafe(folder, buffer, largest)
                                      : UnpackKeeping(folder, buffer, largest, scratch, false);
    free(scratch);
    free(buffer);
    done = failures == 0 && SaveDesktopLink(folder) == S_OK;
  }
  QueryPerformanceCounter(&end);
  if (main_window != NULL) DestroyWindow(main_window);

  FILE *result = fopen(argv[3], "w");
  if (result) {
    fprintf(result, "%.3f %.3f\n", Milliseconds(start, end),
            checked_data ? Milliseconds(start, checked) : 0.0);
    fclose(result);
  }
  CoUninitialize();
  return done ? 0 : 1;
}
