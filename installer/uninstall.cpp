// The uninstall action: takes the payload's files and the program folder
// away after the user has confirmed, and reports the outcome. A file that
// holds the shipped bytes is deleted; one the shop changed is moved into a
// backup folder beside the program folder, never deleted.
#include <windows.h>
#include <stdlib.h>
#include <zlib.h>
#include "installer/installer.h"
#include "installer/file_path.h"
#include "installer/folder_rule.h"
#include "installer/messages.h"
#include "installer/placement.h"
#include "kit/text.h"

static uint32_t ErrorCount;
static unsigned char *ShippedBuffer;  // an entry's shipped bytes, only while files are taken away
static uint32_t ShippedBufferSize;

// Inflates an entry into ShippedBuffer; false when it cannot be, and a file
// then cannot be told unchanged.
static bool InflateShippedBytes(const PayloadEntry *entry, DWORD *nbytes) {
  uLongf unpacked = 0;
  if (entry->packed_size != 0) {
    unpacked = ShippedBufferSize;
    if (uncompress(ShippedBuffer, &unpacked, entry->packed_data, entry->packed_size) != Z_OK) return false;
  }
  *nbytes = (DWORD)unpacked;
  return unpacked == entry->unpacked_size;
}

// What became of one installed file. Anything but FileRemoved counts as a
// file that could not be deleted.
enum RemovalOutcome {
  FileRemoved,  // out of the program folder: deleted, or kept in the backup folder
  FileMissing,  // not there to begin with (or its path does not fit)
  FileStays     // there, and neither moved nor deleted
};

// Takes one installed file out of the program folder. Whatever stands under
// its name is moved into the backup folder in one rename, with every byte
// the shop's programs wrote to it until then; there it is deleted when it
// holds exactly the shipped bytes.
static RemovalOutcome RemoveInstalledFile(int entry) {
  const PayloadEntry *payload = &PayloadManifest[entry];
  char path[TextBytes];
  // A cut path would take another file.
  if (!FormWholeFilePath(path, sizeof path, ProgramFolder, payload->name)) return FileMissing;
  HoldRetries.file_waited_ms = 0;
  // KeepAside looks at the name first: a missing file makes no backup folder.
  char kept[TextBytes];
  DWORD error = KeepAside(payload->name, path, kept, sizeof kept);
  if (error == ERROR_FILE_NOT_FOUND) return FileMissing;
  DWORD nbytes = 0;
  bool shipped = (error == 0 || error == ERROR_FILENAME_EXCED_RANGE) && InflateShippedBytes(payload, &nbytes);
  if (error == ERROR_FILENAME_EXCED_RANGE) {
    // No backup folder's path fits beside a program folder this long: an
    // unchanged file is deleted where it stands, a changed one stays.
    DWORD look_error = 0;
    if (!shipped || LookAtName(HeldFolderFinal, path, payload->name, &look_error) != NameHere ||
        LookAtTarget(path, ShippedBuffer, nbytes) != TargetSame)
      return FileStays;
    return RetryWhileHeld(&HoldRetries, [&]() -> DWORD {
             SetLastError(0);
             return DeleteFileA(path) ? 0 : TakeLastError(ERROR_GEN_FAILURE);
           }) == 0
               ? FileRemoved
               : FileStays;
  }
  if (error != 0) return FileStays;
  PumpMessages();
  if (shipped && LookAtKept(kept, payload->name) == NameHere && LookAtTarget(kept, ShippedBuffer, nbytes) == TargetSame)
    DeleteOwnFile(kept);
  return FileRemoved;
}

// An uninstall ended after its last file but before the folder leaves an
// empty program folder, which the probe no longer finds: it goes now, with
// the empty backup folders such a run may leave. Only an empty plain folder
// can go so; a link or a folder with anything in it stays.
static void RemoveEmptyProgramFolder(void) {
  DWORD attributes = GetFileAttributesA(ProgramFolder);
  if (attributes != INVALID_FILE_ATTRIBUTES &&
      (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) == FILE_ATTRIBUTE_DIRECTORY)
    RemoveDirectoryA(ProgramFolder);
  SetLastError(0);
}

void DoUninstall(void) {
  if (ProbeResult != 0) {
    RemoveEmptyProgramFolder();
    RemoveEmptyBackupFolders();
    ShowWideMessage(NotInstalledText, NotInstalledCaption, MB_ICONWARNING);
    return;
  }
  if (ShowWideMessage(UninstallQuestionText, UninstallCaption,
                      MB_OKCANCEL | MB_ICONQUESTION | MB_DEFBUTTON2) != IDOK) {
    PumpMessages();
    return;
  }

  BeginFileWork();
  ErrorCount = 0;
  uint32_t held_error = 0;
  uint32_t attributes = HoldParentFolders(&held_error);
  if ((attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) == FILE_ATTRIBUTE_DIRECTORY)
    attributes = HoldProgramFolder(&held_error);
  switch (DecideUninstallFolder(attributes)) {
    case UninstallNotThere:
      ReleaseProgramFolder();
      ShowWideMessage(NotInstalledText, NotInstalledCaption, MB_ICONWARNING);
      PumpMessages();
      return;
    case UninstallNothingTaken:
      ReleaseProgramFolder();
      ShowWideMessage(FilesKeptText, FilesKeptCaption, MB_ICONWARNING);
      PumpMessages();
      return;
    default:
      break;
  }

  ShippedBufferSize = 0;
  for (int i = 1; i <= PayloadCount; i++)
    if (PayloadManifest[i].unpacked_size > ShippedBufferSize) ShippedBufferSize = PayloadManifest[i].unpacked_size;
  ShippedBuffer = (unsigned char *)AllocateOrRaise(ShippedBufferSize);

  // The probe's file goes last, and only when no other file stands: an
  // uninstall ended part way, or one that could not take a file another
  // program held, leaves the application still found, so that the next
  // Uninstall finishes the job. Files that were missing keep nothing.
  uint32_t files_standing = 0;
  for (int i = 1; i <= PayloadCount; i++) {
    if (i == ProbeEntry) continue;
    RemovalOutcome outcome = RemoveInstalledFile(i);
    if (outcome != FileRemoved) ErrorCount++;
    if (outcome == FileStays) files_standing++;
    PumpMessages();
  }
  // A killed install may have left its temporary file: it is the installer's
  // own, not the user's, and must not keep the folder alive.
  char temporary_path[TextBytes];
  DWORD look_error = 0;
  if (FormWholeFilePath(temporary_path, sizeof temporary_path, ProgramFolder, UnpackTemporaryName) &&
      LookAtName(HeldFolderFinal, temporary_path, UnpackTemporaryName, &look_error) == NameHere)
    DeleteOwnFile(temporary_path);
  if (files_standing != 0 || RemoveInstalledFile(ProbeEntry) != FileRemoved) ErrorCount++;
  PumpMessages();
  free(ShippedBuffer);
  ShippedBuffer = NULL;
  RemoveEmptyBackupFolders();
  SetLastError(0);
  // The folder cannot be removed while it is held.
  ReleaseProgramFolder();
  bool folder_removed = RemoveDirectoryA(ProgramFolder) != 0;
  SetLastError(0);

  if (ErrorCount == 0 && folder_removed) {
    ShowWideMessage(UninstalledText, UninstalledCaption, MB_ICONINFORMATION);
    ProbeResult = 1;
  } else if (ErrorCount == 0) {
    ShowWideMessage(FolderKeptText, FolderKeptCaption, MB_ICONWARNING);
  } else {
    ShowWideMessage(FilesKeptText, FilesKeptCaption, MB_ICONWARNING);
  }
  PumpMessages();
}
