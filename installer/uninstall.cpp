// The uninstall action: deletes the payload's files and the program folder
// after the user has confirmed, and reports the outcome.
#include <windows.h>
#include "installer/installer.h"
#include "installer/file_path.h"
#include "installer/folder_rule.h"
#include "installer/messages.h"
#include "kit/text.h"

static uint32_t ErrorCount;

static void DeleteInstalledFile(int entry) {
  char path[TextBytes];
  // A cut path would delete another file: such a file counts as failed.
  if (!FormWholeFilePath(path, sizeof path, ProgramFolder, PayloadManifest[entry].name) || !DeleteFileA(path))
    ErrorCount++;
  PumpMessages();
}

// An uninstall ended after its last file but before the folder leaves an
// empty program folder, which the probe no longer finds: it goes now. Only
// an empty plain folder can go so; a link or a folder with anything in it stays.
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
    ShowWideMessage(NotInstalledText, NotInstalledCaption, MB_ICONWARNING);
    return;
  }
  if (ShowWideMessage(UninstallQuestionText, UninstallCaption,
                      MB_OKCANCEL | MB_ICONQUESTION | MB_DEFBUTTON2) != IDOK) {
    PumpMessages();
    return;
  }

  // A folder that is a junction or a symbolic link would have the deletions
  // reach whatever it points to: then nothing is deleted, and to this
  // installer the application is not there.
  uint32_t held_error = 0;
  if (!MayUninstallFrom(HoldProgramFolder(&held_error))) {
    ReleaseProgramFolder();
    ShowWideMessage(NotInstalledText, NotInstalledCaption, MB_ICONWARNING);
    PumpMessages();
    return;
  }

  // The probe's file goes last: an uninstall ended part way leaves the
  // application still found, so that the next Uninstall finishes the job.
  ErrorCount = 0;
  for (int i = 1; i <= PayloadCount; i++)
    if (i != ProbeEntry) DeleteInstalledFile(i);
  // A killed install may have left its temporary file: it is the installer's
  // own, not the user's, and must not keep the folder alive.
  char temporary_path[TextBytes];
  if (FormWholeFilePath(temporary_path, sizeof temporary_path, ProgramFolder, UnpackTemporaryName))
    DeleteFileA(temporary_path);
  DeleteInstalledFile(ProbeEntry);
  SetLastError(0);
  // The folder cannot be removed while it is held.
  ReleaseProgramFolder();
  bool folder_removed = RemoveDirectoryA(ProgramFolder) != 0;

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
