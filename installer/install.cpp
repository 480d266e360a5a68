// The install action: unpacks the payload into the program folder, places
// the desktop shortcut and reports the outcome.
#include <windows.h>
#include <shellapi.h>
#include <stdlib.h>
#include <string.h>
#include <zlib.h>
#include "installer/installer.h"
#include "installer/file_path.h"
#include "installer/folder_rule.h"
#include "installer/messages.h"
#include "installer/placement.h"
#include "installer/replace_rule.h"
#include "kit/text.h"
#include "installer/build_config.h"
#include "screen/screen.h"

bool ShortcutCreated;
HWND WaitWindow;
static uint32_t ErrorCount;
static unsigned char *UnpackBuffer;      // as large as the largest file, only while unpacking
static TargetPath TemporaryPath;         // the program folder's UnpackTemporaryName

static const UINT ErrorBoxStyle = MB_TOPMOST | MB_ICONWARNING;

static void ShowFileError(const char *text) {
  MessageBoxA(NULL, text, " Error", ErrorBoxStyle);
}

// Returns false, after its box, when the folder can neither be created nor
// held, or when it, or a folder above it, is a junction or a symbolic link
// or is reached through one. The folders above are held first, so that none
// can be swapped while the folder is made in them. The folder is created on
// every run, also when the application counted as installed: it may have
// been removed since start-up. On success every folder stays held until the
// action ends.
static bool CreateProgramFolder(void) {
  uint32_t held_error = 0;
  uint32_t attributes = HoldParentFolders(&held_error);
  DWORD created_error = 0;
  if (attributes == FolderAttributesUnread) {
    // A folder above that is missing: what creating the folder would say.
    created_error = held_error == ERROR_FILE_NOT_FOUND ? ERROR_PATH_NOT_FOUND : held_error;
  } else if ((attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) == FILE_ATTRIBUTE_DIRECTORY) {
    SetLastError(0);
    created_error = CreateDirectoryA(ProgramFolder, NULL) ? 0 : GetLastError();
    SetLastError(0);
    attributes = HoldProgramFolder(&held_error);
  } else {
    created_error = (attributes & FILE_ATTRIBUTE_DIRECTORY) ? ERROR_ALREADY_EXISTS : ERROR_PATH_NOT_FOUND;
  }
  uint32_t error = CheckProgramFolder(created_error, held_error, attributes);
  if (error == 0) return true;
  ReleaseProgramFolder();
  char text[TextBytes];
  FormatFolderFailure(text, sizeof text, error);
  ShowFileError(text);
  return false;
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

// Whether a leftover that may not be deleted is a read-only file of its own,
// whose attribute may be cleared: not a link planted under its name, nor a
// second name of another file, whose attribute would change with it. The
// handle is the name's own, not what a link points to.
static bool IsPlainReadOnlyFile(const char *path) {
  HANDLE file = CreateFileA(path, FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                            NULL, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, NULL);
  if (file == INVALID_HANDLE_VALUE) return false;
  BY_HANDLE_FILE_INFORMATION info;
  bool plain = GetFileInformationByHandle(file, &info) && info.nNumberOfLinks == 1 &&
               (info.dwFileAttributes & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_REPARSE_POINT |
                                         FILE_ATTRIBUTE_DIRECTORY)) == FILE_ATTRIBUTE_READONLY;
  CloseHandle(file);
  return plain;
}

// Deletes whatever stands under the temporary file's name. Returns 0 when
// it is gone (or was never there), else the deletion's error number.
static DWORD DeleteLeftoverTemporary(void) {
  const char *path = TemporaryPath.text;
  // A link planted under the name is never deleted: on some systems that
  // deletes what it points to.
  DWORD look_error = 0;
  switch (LookAtName(HeldFolderFinal, path, UnpackTemporaryName, &look_error)) {
    case NameMissing:
      return 0;
    case NameElsewhere:
      return look_error;
    default:
      break;
  }
  DWORD error = DeleteFileA(path) ? 0 : GetLastError();
  if (error == ERROR_ACCESS_DENIED && IsPlainReadOnlyFile(path) && SetFileAttributesA(path, FILE_ATTRIBUTE_NORMAL))
    error = DeleteFileA(path) ? 0 : GetLastError();
  SetLastError(0);
  return error == ERROR_FILE_NOT_FOUND ? 0 : error;
}

// Makes a fresh temporary file. Whatever stands under its name (a leftover
// of a killed run, read-only, hidden or system; a link planted there) is
// removed first, and CREATE_NEW fails rather than open what appears
// meanwhile. Returns the open file, or INVALID_HANDLE_VALUE and *error.
// A fresh temporary file must lie in the folder the action holds. While
// that folder is still empty, another user may swap it for a link (Windows
// lets an empty folder become a junction while it is held), and the file
// would then have been made wherever the link points: it goes again at once,
// and every later file meets the same. Returns 0, or the error with the
// file closed.
static DWORD CheckNewTemporaryFile(HANDLE *file) {
  DWORD error = 0;
  if (LookAtOpenName(*file, HeldFolderFinal, UnpackTemporaryName, &error) == NameHere) return 0;
  CloseHandle(*file);
  *file = INVALID_HANDLE_VALUE;
  DeleteOwnFile(TemporaryPath.text);
  return error != 0 ? error : (DWORD)FolderIsLinkError;
}

static HANDLE CreateTemporaryFile(DWORD *error) {
  const char *path = TemporaryPath.text;
  HANDLE file = INVALID_HANDLE_VALUE;
  *error = RetryWhileHeld(&HoldRetries, [&]() -> DWORD {
    DWORD delete_error = DeleteLeftoverTemporary();
    SetLastError(0);
    file = CreateFileA(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, NULL, CREATE_NEW,
                       FILE_ATTRIBUTE_NORMAL, NULL);
    if (file != INVALID_HANDLE_VALUE) return CheckNewTemporaryFile(&file);
    DWORD create_error = TakeLastError(ERROR_GEN_FAILURE);
    // Still there after the deletion: either the deletion was refused, and
    // that is the cause, or another program holds the deleted file open and
    // it goes when they let go.
    if (create_error == ERROR_FILE_EXISTS) return delete_error != 0 ? delete_error : ERROR_SHARING_VIOLATION;
    return create_error;
  });
  return file;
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

// Unpacks one entry without ever truncating or losing the file it replaces:
// the stream is inflated and checked first, a file that already holds the
// shipped bytes is left alone, and otherwise the bytes are written and
// flushed to the temporary file beside it, and only a complete file takes
// the target's place, in one step. On any failure the old file stays as it
// was and the temporary file is gone.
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
  switch (LookAtTarget(target.text, buffer, (DWORD)unpacked)) {
    case TargetSame:
      return {UnpackDone, 0};
    case TargetLocked:
      // Its program has it open and locked: it can be neither read nor moved
      // now, and waiting the file's time would not change that.
      return {UnpackNotCreated, ERROR_LOCK_VIOLATION};
    default:
      break;
  }

  DWORD error = 0;
  HANDLE file = CreateTemporaryFile(&error);
  PumpMessages();
  if (file == INVALID_HANDLE_VALUE) return {UnpackNotCreated, (int32_t)error};
  error = WriteTemporaryFile(file, buffer, (DWORD)unpacked);
  UnpackOutcome outcome = {UnpackNotWritten, (int32_t)error};
  if (error == 0) {
    // A target held open, read-only or denied cannot be replaced: to the user
    // that is a file that cannot be created.
    error = PlaceFile(entry->name, TemporaryPath.text, target.text, buffer, (DWORD)unpacked);
    outcome = {error == 0 ? UnpackDone : UnpackNotCreated, (int32_t)error};
  }
  if (error != 0) DeleteOwnFile(TemporaryPath.text);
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
  BeginFileWork();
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

  // A killed run's temporary file goes even when no file needs writing.
  if (TemporaryPath.whole) DeleteLeftoverTemporary();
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
  RemoveEmptyBackupFolders();
  ReleaseProgramFolder();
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
