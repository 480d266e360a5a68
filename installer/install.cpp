// The install action: unpacks the payload into the program folder, places
// the desktop shortcut and reports the outcome.
#include <windows.h>
#include <shellapi.h>
#include <stdlib.h>
#include <string.h>
#include <zlib.h>
#include "installer/installer.h"
#include "installer/file_path.h"
#include "installer/messages.h"
#include "installer/replace_rule.h"
#include "kit/text.h"
#include "installer/build_config.h"
#include "screen/screen.h"

bool ShortcutCreated;
HWND WaitWindow;
static uint32_t ErrorCount;
static unsigned char *UnpackBuffer;      // as large as the largest file, only while unpacking
static TargetPath TemporaryPath;         // the program folder's UnpackTemporaryName
static RetryBudget HoldRetries;          // waits for files that others hold for a moment
static BackupStamp ActionStamp;          // when this action began, local time
static char BackupFolder[TextBytes];     // empty until the first changed file is kept

static const UINT ErrorBoxStyle = MB_TOPMOST | MB_ICONWARNING;

static void ShowFileError(const char *text) {
  MessageBoxA(NULL, text, " Error", ErrorBoxStyle);
}

// Returns false, after its box, when the folder can neither be created nor
// found, or when it is a junction or a symbolic link. The folder is created
// on every run, also when the application counted as installed: it may have
// been removed since start-up. An existing folder may answer 5 or 19 instead
// of 183, so what decides is what stands there now.
static bool CreateProgramFolder(void) {
  SetLastError(0);
  DWORD error = CreateDirectoryA(ProgramFolder, NULL) ? 0 : GetLastError();
  DWORD attributes = GetFileAttributesA(ProgramFolder);
  SetLastError(0);
  error = CheckProgramFolder(error, attributes);
  if (error == 0) return true;
  char text[TextBytes];
  FormatFolderFailure(text, sizeof text, error);
  ShowFileError(text);
  return false;
}

// Waits one retry step while the windows stay serviced, and books it in
// `budget`. False, at once, when `error` is no passing hold or the budget's
// time for waiting is used up.
static bool WaitToRetry(RetryBudget *budget, DWORD error) {
  if (!MayRetryAfter(*budget, error)) return false;
  DWORD start = GetTickCount();
  do {
    PumpMessages();
    Sleep(10);
  } while (GetTickCount() - start < RetryStepMs);
  ChargeRetryWait(budget, GetTickCount() - start);
  return true;
}

// How unpacking one entry ended: which box it gets and the number behind it
// (an error number, zlib's status, or the inflated length).
enum UnpackStep { UnpackDone, UnpackNotCreated, UnpackNotInflated, UnpackWrongSize, UnpackNotWritten };
struct UnpackOutcome {
  UnpackStep step;
  int32_t detail;
};

// The one place that tells the user that a file failed.
static void ReportUnpackFailure(const TargetPath &target, UnpackOutcome outcome) {
  char text[TextBytes];
  switch (outcome.step) {
    case UnpackNotInflated:
      FormatInflateFailure(text, sizeof text, target.text, outcome.detail);
      break;
    case UnpackWrongSize:
      FormatSizeFailure(text, sizeof text, target.text);
      break;
    case UnpackNotWritten:
      FormatWriteFailure(text, sizeof text, target.text, (uint32_t)outcome.detail);
      break;
    default:
      FormatCreateFailure(text, sizeof text, target.text);
      break;
  }
  ShowFileError(text);
}

enum TargetState { TargetMissing, TargetSame, TargetChanged };

// Whether the file at `path` already holds exactly `bytes`. A file that is
// there but cannot be read counts as changed: its copy is kept, not lost.
static TargetState CompareTarget(const char *path, const unsigned char *bytes, DWORD nbytes) {
  HANDLE file = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, NULL,
                            OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, NULL);
  if (file == INVALID_HANDLE_VALUE) {
    DWORD error = GetLastError();
    SetLastError(0);
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? TargetMissing : TargetChanged;
  }
  static unsigned char chunk[64 * 1024];
  DWORD size_high = 0;
  bool same = GetFileSize(file, &size_high) == nbytes && size_high == 0;
  for (DWORD at = 0; same && at < nbytes;) {
    DWORD want = nbytes - at < sizeof chunk ? nbytes - at : (DWORD)sizeof chunk;
    DWORD got = 0;
    same = ReadFile(file, chunk, want, &got, NULL) && got == want && memcmp(chunk, bytes + at, want) == 0;
    at += want;
  }
  CloseHandle(file);
  SetLastError(0);
  return same ? TargetSame : TargetChanged;
}

// Makes a fresh temporary file. Whatever stands under its name (a leftover
// of a killed run, read-only, hidden or system; a link planted there) is
// removed first, and CREATE_NEW fails rather than open what appears
// meanwhile. Returns the open file, or INVALID_HANDLE_VALUE and *error.
static HANDLE CreateTemporaryFile(DWORD *error) {
  const char *path = TemporaryPath.text;
  for (;;) {
    DWORD attributes = GetFileAttributesA(path);
    if (attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_REPARSE_POINT) &&
        (attributes & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM)))
      SetFileAttributesA(path, FILE_ATTRIBUTE_NORMAL);
    DWORD delete_error = DeleteFileA(path) ? 0 : GetLastError();
    SetLastError(0);
    HANDLE file = CreateFileA(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, NULL, CREATE_NEW,
                              FILE_ATTRIBUTE_NORMAL, NULL);
    *error = file == INVALID_HANDLE_VALUE ? GetLastError() : 0;
    SetLastError(0);
    if (file != INVALID_HANDLE_VALUE) return file;
    // Still there after the deletion: either the deletion was refused, and
    // that is the cause, or another program holds the deleted file open and
    // it goes when they let go.
    if (*error == ERROR_FILE_EXISTS) *error = delete_error != 0 ? delete_error : ERROR_SHARING_VIOLATION;
    if (*error == 0) *error = ERROR_GEN_FAILURE;
    if (!WaitToRetry(&HoldRetries, *error)) return INVALID_HANDLE_VALUE;
  }
}

// Writes the inflated bytes to the temporary file, flushes them to the disk
// and closes it. The flush comes before the file takes its target's name: a
// rename may reach the disk before the data, and after a power cut the file
// would have the right size and zeros inside. Returns 0, or the error number
// of the first step that failed; the file is closed either way.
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
  if (error == 0 && !FlushFileBuffers(file)) {
    error = GetLastError();
    if (error == 0) error = ERROR_WRITE_FAULT;
  }
  SetLastError(0);
  if (!CloseHandle(file) && error == 0) {
    error = GetLastError();
    if (error == 0) error = ERROR_WRITE_FAULT;
  }
  SetLastError(0);
  return error;
}

// The path under which a changed file's old bytes are kept: its own name in
// this action's backup folder, made when the first changed file is met. A
// folder of that name that already stands (a reinstall in the same second)
// is never reused. Returns 0, or the error number that kept it from being made.
static DWORD FormKeptCopyPath(char *out, size_t out_nbytes, const char *name) {
  for (uint32_t sequence = 1; BackupFolder[0] == 0;) {
    char folder[TextBytes];
    if (sequence > 1000 || !FormBackupFolderPath(folder, sizeof folder, ProgramFolder, ActionStamp, sequence))
      return ERROR_FILENAME_EXCED_RANGE;
    SetLastError(0);
    if (CreateDirectoryA(folder, NULL)) {
      CopyText(BackupFolder, sizeof BackupFolder, folder);
      break;
    }
    DWORD error = GetLastError();
    SetLastError(0);
    if (error == ERROR_ALREADY_EXISTS) {
      sequence++;
    } else if (!WaitToRetry(&HoldRetries, error)) {
      return error != 0 ? error : ERROR_GEN_FAILURE;
    }
  }
  if (!FormWholeFilePath(out, out_nbytes, BackupFolder, name)) return ERROR_FILENAME_EXCED_RANGE;
  return 0;
}

// Undoes a replacement that stopped half way: the old file went to its kept
// copy's name and the new one never came in, so the old one moves back.
// Passing holds are waited for here with a budget of its own, whatever the
// action has spent: the program folder must not lose a file it had.
static void RestoreKeptCopy(const char *kept, const char *path) {
  RetryBudget budget = {0, 0};
  while (!MoveFileExA(kept, path, MOVEFILE_WRITE_THROUGH) && WaitToRetry(&budget, GetLastError())) {
  }
  SetLastError(0);
}

// Puts the complete temporary file in its target's place in one step. A new
// file, and one whose bytes are already the shipped ones, is moved in; a
// changed file is replaced with its old bytes kept in the backup folder,
// and keeps its attributes and access rights. Returns 0 or the error number.
static DWORD PlaceTemporaryFile(const PayloadEntry *entry, const TargetPath &target, TargetState state) {
  char kept[TextBytes];
  if (state == TargetChanged) {
    DWORD error = FormKeptCopyPath(kept, sizeof kept, entry->name);
    if (error != 0) return error;
  }
  for (;;) {
    SetLastError(0);
    BOOL placed = state == TargetChanged
                      ? ReplaceFileA(target.text, TemporaryPath.text, kept, REPLACEFILE_IGNORE_MERGE_ERRORS, NULL, NULL)
                      : MoveFileExA(TemporaryPath.text, target.text, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH);
    DWORD error = placed ? 0 : GetLastError();
    SetLastError(0);
    if (placed) return 0;
    if (error == 0) error = ERROR_GEN_FAILURE;
    if (state == TargetChanged && MustRestoreKeptCopy(error)) {
      RestoreKeptCopy(kept, target.text);
      return error;
    }
    if (!WaitToRetry(&HoldRetries, error)) return error;
  }
}

// Unpacks one entry without ever truncating or losing the file it replaces:
// the stream is inflated and checked first, written and flushed to the
// temporary file beside it, and only a complete file takes the target's
// place, in one step. On any failure the old file stays as it was and the
// temporary file is gone.
static UnpackOutcome UnpackEntry(const PayloadEntry *entry, const TargetPath &target, unsigned char *buffer,
                                 uLongf buffer_size) {
  if (!target.whole || !TemporaryPath.whole) return {UnpackNotCreated, ERROR_FILENAME_EXCED_RANGE};

  uLongf unpacked = 0;
  if (entry->packed_size != 0) {
    unpacked = buffer_size;
    int status = uncompress(buffer, &unpacked, entry->packed_data, entry->packed_size);
    PumpMessages();
    if (status != Z_OK) return {UnpackNotInflated, status};
    if (unpacked != entry->unpacked_size) return {UnpackWrongSize, (int32_t)unpacked};
  }

  TargetState state = CompareTarget(target.text, buffer, (DWORD)unpacked);
  DWORD error = 0;
  HANDLE file = CreateTemporaryFile(&error);
  PumpMessages();
  if (file == INVALID_HANDLE_VALUE) return {UnpackNotCreated, (int32_t)error};
  error = WriteTemporaryFile(file, buffer, (DWORD)unpacked);
  UnpackOutcome outcome = {UnpackNotWritten, (int32_t)error};
  if (error == 0) {
    // A target held open, read-only or denied cannot be replaced: to the user
    // that is a file that cannot be created.
    error = PlaceTemporaryFile(entry, target, state);
    outcome = {error == 0 ? UnpackDone : UnpackNotCreated, (int32_t)error};
  }
  if (error != 0) DeleteFileA(TemporaryPath.text);
  SetLastError(0);
  return outcome;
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
  HoldRetries = RetryBudget{0, 0};
  BackupFolder[0] = 0;
  SYSTEMTIME now;
  GetLocalTime(&now);
  ActionStamp = BackupStamp{now.wYear, now.wMonth, now.wDay, now.wHour, now.wMinute, now.wSecond};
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
  // Every path is ProgramFolder, "\" and a name, used only when it fits whole.
  FormTargetPath(&TemporaryPath, ProgramFolder, UnpackTemporaryName);

  for (int i = 1; i <= PayloadCount; i++) {
    TargetPath target;
    FormTargetPath(&target, ProgramFolder, PayloadManifest[i].name);
    HoldRetries.file_waited_ms = 0;
    UnpackOutcome outcome = UnpackEntry(&PayloadManifest[i], target, UnpackBuffer, buffer_size);
    if (outcome.step != UnpackDone) {
      ErrorCount++;
      ReportUnpackFailure(target, outcome);
    }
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
