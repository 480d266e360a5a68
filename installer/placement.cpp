#include "installer/placement.h"

#include <string.h>

#include "installer/file_path.h"
#include "installer/installer.h"
#include "kit/text.h"

RetryBudget HoldRetries;
RetryBudget TidyRetries;
static BackupStamp ActionStamp;          // when this action began, local time
static uint32_t BackupSequence;          // of the folder in use, or of the last one tried
static char BackupFolder[TextBytes];     // empty until a file needs it
static HANDLE HeldBackupFolder = INVALID_HANDLE_VALUE;  // BackupFolder, held while in use
static char16_t BackupFolderFinal[FinalPathUnits];

// Lets go of the backup folder in use; the next file that needs one makes
// another.
static void LeaveBackupFolder(void) {
  if (HeldBackupFolder != INVALID_HANDLE_VALUE) CloseHandle(HeldBackupFolder);
  HeldBackupFolder = INVALID_HANDLE_VALUE;
  BackupFolder[0] = 0;
  BackupFolderFinal[0] = 0;
}

void BeginFileWork(void) {
  LeaveBackupFolder();
  HoldRetries = NewHoldBudget();
  TidyRetries = NewTidyBudget();
  BackupSequence = 1;
  SYSTEMTIME now;
  GetLocalTime(&now);
  ActionStamp = BackupStamp{now.wYear, now.wMonth, now.wDay, now.wHour, now.wMinute, now.wSecond};
}

DWORD TakeLastError(DWORD fallback) {
  DWORD error = GetLastError();
  SetLastError(0);
  return error != 0 ? error : fallback;
}

bool WaitToRetry(RetryBudget *budget, DWORD error) {
  if (!MayRetryAfter(*budget, error)) return false;
  DWORD start = GetTickCount();
  do {
    PumpMessages();
    Sleep(10);
  } while (GetTickCount() - start < RetryStepMs);
  ChargeRetryWait(budget, GetTickCount() - start);
  return true;
}

TargetState LookAtTarget(const char *path, const unsigned char *bytes, DWORD nbytes) {
  HANDLE file = INVALID_HANDLE_VALUE;
  DWORD error = RetryWhileHeld(&HoldRetries, [&]() -> DWORD {
    SetLastError(0);
    file = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, NULL,
                       OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, NULL);
    return file != INVALID_HANDLE_VALUE ? 0 : TakeLastError(ERROR_GEN_FAILURE);
  });
  SetLastError(0);
  if (file == INVALID_HANDLE_VALUE)
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? TargetMissing : TargetChanged;
  static unsigned char chunk[64 * 1024];
  DWORD size_high = 0;
  TargetState state = GetFileSize(file, &size_high) == nbytes && size_high == 0 ? TargetSame : TargetChanged;
  for (DWORD at = 0; state == TargetSame && at < nbytes;) {
    DWORD want = nbytes - at < sizeof chunk ? nbytes - at : (DWORD)sizeof chunk;
    DWORD got = 0;
    SetLastError(0);
    if (!ReadFile(file, chunk, want, &got, NULL))
      state = StateAfterReadFailure(TakeLastError(ERROR_READ_FAULT));
    else if (got != want || memcmp(chunk, bytes + at, want) != 0)
      state = TargetChanged;
    at += want;
  }
  CloseHandle(file);
  SetLastError(0);
  return state;
}

// Holds a backup folder just made, as the program folder is held, and
// takes it only when it is a plain folder beside the program folder. One
// that another user swapped for a link at once is left alone: the files go
// elsewhere or not at all. Returns 0 or the error number.
static DWORD HoldBackupFolder(const char *folder) {
  DWORD error = 0;
  HANDLE held = HoldFolder(folder, &error);
  if (held == INVALID_HANDLE_VALUE) return error;
  uint32_t attributes = ReadHeldFolder(held, folder, &error);
  if (attributes == FolderAttributesUnread ||
      (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != FILE_ATTRIBUTE_DIRECTORY) {
    CloseHandle(held);
    return attributes == FolderAttributesUnread ? error : (DWORD)FolderIsLinkError;
  }
  HeldBackupFolder = held;
  CopyText(BackupFolder, sizeof BackupFolder, folder);
  if (!ReadFinalPath(held, BackupFolderFinal, FinalPathUnits)) BackupFolderFinal[0] = 0;
  return 0;
}

// Makes a backup folder of this action's stamp that did not stand before:
// one that stands (a reinstall in the same second, or a name already kept
// in the one in use) is never reused. Returns 0 or the error number.
static DWORD CreateBackupFolder(void) {
  while (BackupFolder[0] == 0) {
    char folder[TextBytes];
    if (BackupSequence > 1000 ||
        !FormBackupFolderPath(folder, sizeof folder, ProgramFolder, ActionStamp, BackupSequence))
      return ERROR_FILENAME_EXCED_RANGE;
    DWORD error = RetryWhileHeld(&HoldRetries, [&]() -> DWORD {
      SetLastError(0);
      return CreateDirectoryA(folder, NULL) ? 0 : TakeLastError(ERROR_GEN_FAILURE);
    });
    if (error == 0) {
      error = HoldBackupFolder(folder);
      if (error != 0) return error;
    } else if (error == ERROR_ALREADY_EXISTS) {
      BackupSequence++;
    } else {
      return error;
    }
  }
  return 0;
}

DWORD KeepAside(const char *name, const char *path, char *kept, size_t kept_nbytes) {
  // Only a name of its own is moved: a link planted under it is left where
  // it is, since some systems would move what it points to.
  DWORD error = 0;
  switch (LookAtName(HeldFolderFinal, path, name, &error)) {
    case NameMissing:
      return ERROR_FILE_NOT_FOUND;
    case NameElsewhere:
      return error;
    default:
      break;
  }
  error = ERROR_ALREADY_EXISTS;
  for (int folder = 0; folder < 3; folder++) {
    error = CreateBackupFolder();
    if (error != 0) return error;
    if (!FormWholeFilePath(kept, kept_nbytes, BackupFolder, name)) return ERROR_FILENAME_EXCED_RANGE;
    error = RetryWhileHeld(&HoldRetries, [&]() -> DWORD {
      SetLastError(0);
      return MoveFileExA(path, kept, MOVEFILE_WRITE_THROUGH) ? 0 : TakeLastError(ERROR_GEN_FAILURE);
    });
    SetLastError(0);
    if (error == 0) {
      // The backup folder was held and plain, but while it was empty another
      // user could still turn it into a link: the file must have landed in it.
      DWORD look_error = 0;
      if (LookAtName(BackupFolderFinal, kept, name, &look_error) == NameHere) return 0;
      PutBack(kept, path);
      LeaveBackupFolder();
      return FolderIsLinkError;
    }
    if (!AppearedMeanwhile(error) &&
        !(error == ERROR_PATH_NOT_FOUND && GetFileAttributesA(BackupFolder) == INVALID_FILE_ATTRIBUTES))
      break;
    // The name is kept there already, or the folder went since it was made:
    // another one is made.
    SetLastError(0);
    LeaveBackupFolder();
    BackupSequence++;
  }
  SetLastError(0);
  if (error == ERROR_PATH_NOT_FOUND) error = ERROR_FILE_NOT_FOUND;
  return error;
}

NameState LookAtKept(const char *kept, const char *name) {
  DWORD error = 0;
  return LookAtName(BackupFolderFinal, kept, name, &error);
}

// One move of the new file to the target's name that replaces nothing,
// waiting out passing holds. Returns 0 or the error number.
static DWORD MoveNewFile(const char *temporary, const char *path) {
  DWORD error = RetryWhileHeld(&HoldRetries, [&]() -> DWORD {
    SetLastError(0);
    return MoveFileExA(temporary, path, MOVEFILE_WRITE_THROUGH) ? 0 : TakeLastError(ERROR_GEN_FAILURE);
  });
  SetLastError(0);
  return error;
}

DWORD PlaceFile(const char *name, const char *temporary, const char *path, const unsigned char *bytes,
                DWORD nbytes) {
  for (int look = 0; look < 3; look++) {
    switch (DecidePlacement(LookAtTarget(path, bytes, nbytes))) {
      case PlaceLeaveAlone:
        DeleteOwnFile(temporary);
        return 0;
      case PlaceRefuse:
        return ERROR_LOCK_VIOLATION;
      case PlaceMoveNew: {
        DWORD error = MoveNewFile(temporary, path);
        if (!AppearedMeanwhile(error)) return error;
        break;  // a file took the name meanwhile: look again and keep it
      }
      case PlaceKeepThenMove: {
        char kept[TextBytes];
        DWORD error = KeepAside(name, path, kept, sizeof kept);
        if (error == ERROR_FILE_NOT_FOUND) break;  // gone meanwhile: look again
        if (error != 0) return error;
        error = MoveNewFile(temporary, path);
        if (AppearedMeanwhile(error)) break;  // a file took the name meanwhile: look again and keep it
        if (error != 0) PutBack(kept, path);
        return error;
      }
    }
  }
  return ERROR_ALREADY_EXISTS;
}

void PutBack(const char *kept, const char *path) {
  RetryWhileHeld(&TidyRetries, [&]() -> DWORD {
    SetLastError(0);
    return MoveFileExA(kept, path, MOVEFILE_WRITE_THROUGH) ? 0 : TakeLastError(ERROR_GEN_FAILURE);
  });
  SetLastError(0);
}

bool DeleteOwnFile(const char *path) {
  TidyRetries.file_waited_ms = 0;
  DWORD error = RetryWhileHeld(&TidyRetries, [&]() -> DWORD {
    SetLastError(0);
    return DeleteFileA(path) ? 0 : TakeLastError(ERROR_GEN_FAILURE);
  });
  SetLastError(0);
  return error == 0 || error == ERROR_FILE_NOT_FOUND;
}

void RemoveEmptyBackupFolders(void) {
  LeaveBackupFolder();
  char pattern[TextBytes];
  CopyText(pattern, sizeof pattern, ProgramFolder);
  AppendText(pattern, sizeof pattern, "-backup-*");
  const char *folder_name = strrchr(ProgramFolder, '\\');
  folder_name = folder_name != NULL ? folder_name + 1 : ProgramFolder;
  size_t parent_length = (size_t)(folder_name - ProgramFolder);
  WIN32_FIND_DATAA found;
  HANDLE search = FindFirstFileA(pattern, &found);
  if (search == INVALID_HANDLE_VALUE) {
    SetLastError(0);
    return;
  }
  do {
    char path[TextBytes];
    if ((found.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) !=
            FILE_ATTRIBUTE_DIRECTORY ||
        !IsBackupFolderName(found.cFileName, folder_name) || parent_length >= sizeof path)
      continue;
    memcpy(path, ProgramFolder, parent_length);
    path[parent_length] = 0;
    AppendText(path, sizeof path, found.cFileName);
    if (strlen(path) == parent_length + strlen(found.cFileName)) RemoveDirectoryA(path);
  } while (FindNextFileA(search, &found));
  FindClose(search);
  SetLastError(0);
}
