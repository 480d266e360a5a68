// The install action: unpacks the payload into the program folder, places
// the desktop shortcut and reports the outcome.
#include <windows.h>
#include <shellapi.h>
#include <stdlib.h>
#include <zlib.h>
#include "installer/installer.h"
#include "installer/messages.h"
#include "kit/text.h"
#include "installer/build_config.h"
#include "screen/screen.h"

bool ShortcutCreated;
HWND WaitWindow;
static uint32_t ErrorCount;
static char FolderPrefix[TextBytes];     // ProgramFolder and one "\"
static unsigned char *UnpackBuffer;      // as large as the largest file, only while unpacking

static const UINT ErrorBoxStyle = MB_TOPMOST | MB_ICONWARNING;

static void ShowFileError(const char *text) {
  MessageBoxA(NULL, text, " Error", ErrorBoxStyle);
}

// Returns false, after its box, when the folder can neither be created nor
// found; an existing folder is no failure. The folder is created on every
// run, also when the application counted as installed: it may have been
// removed since start-up.
static bool CreateProgramFolder(void) {
  SetLastError(0);
  if (CreateDirectoryA(ProgramFolder, NULL)) return true;
  DWORD error = GetLastError();
  SetLastError(0);
  if (error == ERROR_ALREADY_EXISTS) return true;
  char text[TextBytes];
  FormatFolderFailure(text, sizeof text, error);
  ShowFileError(text);
  return false;
}

// Creates, fills and closes one file. Returns false, after exactly one box,
// when any step failed.
static bool UnpackEntry(const PayloadEntry *entry, const char *path, unsigned char *buffer,
                        uLongf buffer_size) {
  char text[TextBytes];
  SetLastError(0);
  HANDLE file = CreateFileA(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, NULL,
                            CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
  SetLastError(0);
  PumpMessages();
  if (file == INVALID_HANDLE_VALUE) {
    FormatCreateFailure(text, sizeof text, path);
    ShowFileError(text);
    return false;
  }

  bool failed = false;
  if (entry->packed_size != 0) {
    uLongf unpacked = buffer_size;
    int status = uncompress(buffer, &unpacked, entry->packed_data, entry->packed_size);
    PumpMessages();
    if (status != Z_OK) {
      FormatInflateFailure(text, sizeof text, path, status);
      ShowFileError(text);
      failed = true;
    } else {
      DWORD written = 0;
      SetLastError(0);
      BOOL wrote = WriteFile(file, buffer, (DWORD)unpacked, &written, NULL);
      DWORD error = GetLastError();
      SetLastError(0);
      if (!wrote || written != unpacked) {
        // A short count without an error number means the volume ran out of room.
        if (error == 0) error = ERROR_DISK_FULL;
        FormatWriteFailure(text, sizeof text, path, error);
        ShowFileError(text);
        failed = true;
      } else if (unpacked != entry->unpacked_size) {
        FormatSizeFailure(text, sizeof text, path);
        ShowFileError(text);
        failed = true;
      }
    }
  }

  SetLastError(0);
  BOOL closed = CloseHandle(file);
  DWORD error = GetLastError();
  SetLastError(0);
  if (!closed && !failed) {
    FormatWriteFailure(text, sizeof text, path, error);
    ShowFileError(text);
    failed = true;
  }
  return !failed;
}

static void RegisterScreenSaver(void) {
  const char *name = PayloadManifest[ProbeEntry].name;
  if (!IsScreenSaverName(name)) return;
  WritePrivateProfileStringA("boot", "SCRNSAVE.EXE", name, "system.ini");
  WritePrivateProfileStringA(NULL, NULL, NULL, "system.ini");
}

static void ShowSummary(void) {
  if (ErrorCount == 0 && ShortcutCreated) {
    char16_t text[TextBytes + 1];
    FormatInstalledSummary(text, sizeof text / sizeof text[0], DIZU_SUPERVISOR_PASSWORD_W,
                           DIZU_CASHIER_PASSWORD_W);
    ShowWideMessage(text, InstalledCaption, MB_TOPMOST | MB_ICONINFORMATION);
    PumpMessages();
  } else if (ErrorCount == 0) {
    ShowWideMessage(InstalledPlainText, InstalledCaption, MB_TOPMOST | MB_ICONINFORMATION);
    PumpMessages();
  } else if (ShortcutCreated) {
    ShowWideMessage(InstallFailedText, InstallFailedCaption, MB_TOPMOST | MB_ICONERROR);
  }
}

void DoInstall(void) {
  ErrorCount = 0;
  WaitWindow = ShowWaitWindow(TitleText);
  PumpMessages();

  if (!CreateProgramFolder()) {
    DestroyWindow(WaitWindow);
    WaitWindow = NULL;
    return;
  }
  ShellExecuteA(NULL, "open", ProgramFolder, NULL, NULL, SW_SHOWNORMAL);

  uint32_t buffer_size = 0;
  for (int i = 1; i <= PayloadCount; i++)
    if (PayloadManifest[i].unpacked_size > buffer_size) buffer_size = PayloadManifest[i].unpacked_size;
  UnpackBuffer = (unsigned char *)AllocateOrRaise(buffer_size);
  FormatFilePath(FolderPrefix, sizeof FolderPrefix, ProgramFolder, "");

  for (int i = 1; i <= PayloadCount; i++) {
    char path[TextBytes];
    CopyText(path, sizeof path, FolderPrefix);
    AppendText(path, sizeof path, PayloadManifest[i].name);
    if (!UnpackEntry(&PayloadManifest[i], path, UnpackBuffer, buffer_size)) ErrorCount++;
  }

  free(UnpackBuffer);
  UnpackBuffer = NULL;
  PumpMessages();

  char target[TextBytes];
  CopyText(target, sizeof target, FolderPrefix);
  AppendText(target, sizeof target, PayloadManifest[MainProgramEntry].name);
  if (CreateDesktopShortcut(target, "Dizu") != S_OK) {
    ShowWideMessage(ShortcutFailureText, ErrorCaption, MB_TOPMOST | MB_ICONWARNING);
    ShortcutCreated = false;
  } else {
    ShortcutCreated = true;
  }

  BringWindowToTop(MainWindow);
  PumpMessages();
  PaintWindow();
  PumpMessages();

  RegisterScreenSaver();

  DestroyWindow(WaitWindow);
  WaitWindow = NULL;
  PumpMessages();
  Sleep(200);

  ShowSummary();

  ProbeResult = 0;
  CopyText(ItemLabel[1], sizeof ItemLabel[1], "Reinstall");
}
