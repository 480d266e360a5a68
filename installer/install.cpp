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
static unsigned char *UnpackBuffer;      // as large as the largest file, only while unpacking

static const UINT ErrorBoxStyle = MB_TOPMOST | MB_ICONWARNING;

static void ShowFileError(const char *text) {
  MessageBoxA(NULL, text, " Error", ErrorBoxStyle);
}

// Returns false, after its box, when the folder can neither be created nor
// found. The folder is created on every run, also when the application
// counted as installed: it may have been removed since start-up. An existing
// folder may answer 5 or 19 instead of 183, so what decides is whether a
// folder stands there now; a plain file of that name is no folder.
static bool CreateProgramFolder(void) {
  SetLastError(0);
  if (CreateDirectoryA(ProgramFolder, NULL)) return true;
  DWORD error = GetLastError();
  DWORD attributes = GetFileAttributesA(ProgramFolder);
  SetLastError(0);
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) return true;
  char text[TextBytes];
  FormatFolderFailure(text, sizeof text, error);
  ShowFileError(text);
  return false;
}

// Writes the inflated bytes to the temporary file and closes it. Returns 0,
// or the error number of the first step that failed; the file is closed
// either way.
static DWORD WriteTemporaryFile(HANDLE file, const unsigned char *bytes, DWORD nbytes) {
  DWORD error = 0;
  if (nbytes != 0) {
    DWORD written = 0;
    SetLastError(0);
    BOOL wrote = WriteFile(file, bytes, nbytes, &written, NULL);
    if (!wrote || written != nbytes) {
      error = GetLastError();
      // A short count without an error number means the volume ran out of room.
      if (error == 0) error = ERROR_DISK_FULL;
    }
  }
  SetLastError(0);
  if (!CloseHandle(file) && error == 0) {
    error = GetLastError();
    if (error == 0) error = ERROR_WRITE_FAULT;
  }
  SetLastError(0);
  return error;
}

// Unpacks one entry without ever truncating the file it replaces: the stream
// is inflated and checked first, written to the temporary file beside it, and
// only a complete file is moved over the old one in one step. On any failure
// the old file stays as it was and the temporary file is gone. Returns false,
// after exactly one box, when any step failed.
static bool UnpackEntry(const PayloadEntry *entry, const char *path, bool path_whole,
                        const char *temporary_path, unsigned char *buffer, uLongf buffer_size) {
  char text[TextBytes];
  if (!path_whole || temporary_path[0] == 0) {
    FormatCreateFailure(text, sizeof text, path);
    ShowFileError(text);
    return false;
  }

  uLongf unpacked = 0;
  if (entry->packed_size != 0) {
    unpacked = buffer_size;
    int status = uncompress(buffer, &unpacked, entry->packed_data, entry->packed_size);
    PumpMessages();
    if (status != Z_OK) {
      FormatInflateFailure(text, sizeof text, path, status);
      ShowFileError(text);
      return false;
    }
    if (unpacked != entry->unpacked_size) {
      FormatSizeFailure(text, sizeof text, path);
      ShowFileError(text);
      return false;
    }
  }

  // A temporary file left by a killed run is simply overwritten.
  SetLastError(0);
  HANDLE file = CreateFileA(temporary_path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, NULL,
                            CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
  SetLastError(0);
  PumpMessages();
  if (file == INVALID_HANDLE_VALUE) {
    FormatCreateFailure(text, sizeof text, path);
    ShowFileError(text);
    return false;
  }
  DWORD error = WriteTemporaryFile(file, buffer, (DWORD)unpacked);
  if (error != 0) {
    DeleteFileA(temporary_path);
    SetLastError(0);
    FormatWriteFailure(text, sizeof text, path, error);
    ShowFileError(text);
    return false;
  }
  // A target held open, read-only or denied cannot be replaced: to the user
  // that is a file that cannot be created.
  BOOL moved = MoveFileExA(temporary_path, path, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH);
  if (!moved) DeleteFileA(temporary_path);
  SetLastError(0);
  if (!moved) {
    FormatCreateFailure(text, sizeof text, path);
    ShowFileError(text);
    return false;
  }
  return true;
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
  // Every path is ProgramFolder, "\" and a name, used only when it fits
  // whole. The temporary path is empty when it does not fit: every file then
  // fails to be created.
  char temporary_path[TextBytes];
  FormWholeFilePath(temporary_path, sizeof temporary_path, ProgramFolder, UnpackTemporaryName);

  for (int i = 1; i <= PayloadCount; i++) {
    char path[TextBytes];
    bool path_whole = FormWholeFilePath(path, sizeof path, ProgramFolder, PayloadManifest[i].name);
    // The box names the file even when its path is too long to be used.
    if (!path_whole) FormatFilePath(path, sizeof path, ProgramFolder, PayloadManifest[i].name);
    if (!UnpackEntry(&PayloadManifest[i], path, path_whole, temporary_path, UnpackBuffer, buffer_size))
      ErrorCount++;
  }

  free(UnpackBuffer);
  UnpackBuffer = NULL;
  PumpMessages();

  // A cut target would point the shortcut at another file.
  char target[TextBytes];
  HRESULT shortcut = HRESULT_FROM_WIN32(ERROR_FILENAME_EXCED_RANGE);
  if (FormWholeFilePath(target, sizeof target, ProgramFolder, PayloadManifest[MainProgramEntry].name))
    shortcut = CreateDesktopShortcut(target, "Dizu");
  if (shortcut != S_OK) {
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
