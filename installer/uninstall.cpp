// The uninstall action: deletes the payload's files and the program folder
// after the user has confirmed, and reports the outcome.
#include <windows.h>
#include "installer/installer.h"
#include "installer/messages.h"
#include "kit/text.h"

static_assert(sizeof(wchar_t) == sizeof(char16_t), "the wide texts are UTF-16");

static uint32_t ErrorCount;

static int ShowWide(const char16_t *text, const char16_t *caption, UINT style) {
  return MessageBoxW(NULL, reinterpret_cast<const wchar_t *>(text),
                     reinterpret_cast<const wchar_t *>(caption), style);
}

void DoUninstall(void) {
  if (ProbeResult != 0) {
    ShowWide(NotInstalledText, NotInstalledCaption, MB_ICONWARNING);
    return;
  }
  if (ShowWide(UninstallQuestionText, UninstallCaption,
               MB_OKCANCEL | MB_ICONQUESTION | MB_DEFBUTTON2) != IDOK) {
    PumpMessages();
    return;
  }

  ErrorCount = 0;
  for (int i = 1; i <= PayloadCount; i++) {
    char path[TextBytes];
    FormatFilePath(path, sizeof path, ProgramFolder, PayloadManifest[i].name);
    if (!DeleteFileA(path)) ErrorCount++;
    PumpMessages();
  }
  bool folder_removed = RemoveDirectoryA(ProgramFolder) != 0;

  if (ErrorCount == 0 && folder_removed) {
    ShowWide(UninstalledText, UninstalledCaption, MB_ICONINFORMATION);
    ProbeResult = 1;
  } else if (ErrorCount == 0) {
    ShowWide(FolderKeptText, FolderKeptCaption, MB_ICONWARNING);
  } else {
    ShowWide(FilesKeptText, FilesKeptCaption, MB_ICONWARNING);
  }
  PumpMessages();
}
