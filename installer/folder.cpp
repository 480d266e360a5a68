// Program folder and installed-state probe.
#include "installer/installer.h"
#include "installer/folder_rule.h"
#include "installer/build_config.h"
#include "installer/file_path.h"
#include "installer/placement.h"

char WindowsDirectory[256];
char ProgramFolder[256];
uint16_t ProbeResult = 1;
HANDLE ProbeFile = INVALID_HANDLE_VALUE;

static unsigned QueryDriveType(const char *root) {
  return GetDriveTypeA(root);
}

void ResolveProgramFolder(void) {
  // A result of 0 is a failure and one of 255 or more means the buffer was
  // too small and holds nothing usable: the rule then assumes C:\WINDOWS.
  UINT nchars = GetWindowsDirectoryA(WindowsDirectory, 255);
  if (nchars == 0 || nchars >= 255) WindowsDirectory[0] = 0;
  ResolveFolderTemplate(DIZU_FOLDER_TEMPLATE, WindowsDirectory, QueryDriveType, ProgramFolder);
}

void ProbeInstalled(void) {
  char path[256];   // 255 characters and the NUL
  if (!FormWholeFilePath(path, sizeof path, ProgramFolder, PayloadManifest[ProbeEntry].name)) {
    // A cut path would probe another file.
    ProbeResult = ERROR_FILENAME_EXCED_RANGE;
    return;
  }
  // Presence is what counts: the running application may hold the file open,
  // and an installed file may be read-only.
  ProbeFile = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                          NULL, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, NULL);
  if (ProbeFile != INVALID_HANDLE_VALUE) {
    ProbeResult = 0;
  } else {
    // 0 would read as "installed": a failed open must never look like success.
    ProbeResult = (uint16_t)GetLastError();
    if (ProbeResult == 0) ProbeResult = 0xFFFF;
  }
  SetLastError(0);
}

HANDLE HeldFolder = INVALID_HANDLE_VALUE;

uint32_t HoldProgramFolder(uint32_t *error) {
  // Sharing reads and writes but not deletion: while it is held, the folder
  // can be neither renamed nor removed and replaced by a link. Listing is the
  // least access that counts against others' sharing; an open for attributes
  // only would stop nobody. The link itself is opened, not what it points
  // to. A scanner's passing hold is waited out.
  *error = RetryWhileHeld(&HoldRetries, [&]() -> DWORD {
    SetLastError(0);
    HeldFolder = CreateFileA(ProgramFolder, FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES,
                             FILE_SHARE_READ | FILE_SHARE_WRITE, NULL, OPEN_EXISTING,
                             FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, NULL);
    return HeldFolder != INVALID_HANDLE_VALUE ? 0 : TakeLastError(ERROR_GEN_FAILURE);
  });
  if (HeldFolder == INVALID_HANDLE_VALUE) {
    // Nothing is held; a link standing there must still be seen.
    DWORD attributes = GetFileAttributesA(ProgramFolder);
    SetLastError(0);
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT)
               ? attributes
               : (uint32_t)FolderAttributesUnread;
  }
  BY_HANDLE_FILE_INFORMATION held;
  if (!GetFileInformationByHandle(HeldFolder, &held)) {
    *error = GetLastError();
    if (*error == 0) *error = ERROR_GEN_FAILURE;
    SetLastError(0);
    ReleaseProgramFolder();
    return FolderAttributesUnread;
  }
  // Some systems open what a link points to whatever is asked; its path
  // still reads as the link.
  DWORD path_attributes = GetFileAttributesA(ProgramFolder);
  SetLastError(0);
  if (path_attributes == INVALID_FILE_ATTRIBUTES) path_attributes = 0;
  return held.dwFileAttributes | path_attributes;
}

void ReleaseProgramFolder(void) {
  if (HeldFolder != INVALID_HANDLE_VALUE) CloseHandle(HeldFolder);
  HeldFolder = INVALID_HANDLE_VALUE;
}
