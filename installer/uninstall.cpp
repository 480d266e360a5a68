// The uninstall action: deletes the payload's files and the program folder
// after the user has confirmed, and reports the outcome.
#include <windows.h>
#include "installer/installer.h"
#include "installer/file_path.h"
#include "installer/messages.h"
#include "kit/text.h"

static uint32_t ErrorCount;

void DoUninstall(void) {
  if (ProbeResult != 0) {
    ShowWideMessage(NotInstalledText, NotInstalledCaption, MB_ICONWARNING);
    return;
  }
  if (ShowWideMessage(UninstallQuestionText, UninstallCaption,
                      MB_OKCANCEL | MB_ICONQUESTION | MB_DEFBUTTON2) != IDOK) {
    PumpMessages();
    return;
  }

  ErrorCount = 0;
  for (int i = 1; i <= PayloadCount; i++) {
    char path[TextBytes];
    // A cut path would delete another file: such a file counts as failed.
    if (!FormWholeFilePath(path, sizeof path, ProgramFolder, PayloadManifest[i].name) ||
        !DeleteFileA(path))
      ErrorCount++;
    PumpMessages();
  }
  // A killed install may have left its temporary file: it is the installer's
  // own, not the user's, and must not keep the folder alive.
  char temporary_path[TextBytes];
  if (FormWholeFilePath(temporary_path, sizeof temporary_path, ProgramFolder, UnpackTemporaryName))
    DeleteFileA(temporary_path);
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
