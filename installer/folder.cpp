// Program folder and installed-state probe.
#include "installer/installer.h"
#include "installer/folder_rule.h"
#include "installer/build_config.h"
#include "installer/file_path.h"
#include "installer/placement.h"
#include "kit/text.h"

#include <string.h>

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
char16_t HeldFolderFinal[FinalPathUnits];
static HANDLE HeldParents[FolderMaxChars / 2];  // every folder below the drive's root down to the parent
static int HeldParentCount;

typedef DWORD(WINAPI *FinalPathCall)(HANDLE, LPWSTR, DWORD, DWORD);

bool ReadFinalPath(HANDLE handle, char16_t *out, size_t out_units) {
  // Vista and later; the systems before it have no file links, and their
  // junctions read as reparse points.
  static bool looked_up;
  static FinalPathCall final_path;
  if (!looked_up) {
    final_path = (FinalPathCall)(void (*)(void))GetProcAddress(GetModuleHandleA("kernel32.dll"),
                                                               "GetFinalPathNameByHandleW");
    looked_up = true;
  }
  out[0] = 0;
  if (final_path == NULL) return false;
  DWORD units = final_path(handle, (LPWSTR)out, (DWORD)out_units, 0);
  SetLastError(0);
  if (units == 0 || units >= out_units) {
    out[0] = 0;
    return false;
  }
  // A drive's root reads with its backslash; a folder without.
  if (units > 0 && out[units - 1] == u'\\') out[units - 1] = 0;
  return true;
}

// Opens a folder to hold it: sharing reads and writes but not deletion, so
// that while it is held it can be neither renamed nor removed and replaced
// by a link. Listing is the least access that counts against others'
// sharing; an open for attributes only would stop nobody. The link itself is
// opened, not what it points to. A scanner's passing hold is waited out.
HANDLE HoldFolder(const char *path, DWORD *error) {
  HANDLE folder = INVALID_HANDLE_VALUE;
  *error = RetryWhileHeld(&HoldRetries, [&]() -> DWORD {
    SetLastError(0);
    folder = CreateFileA(path, FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE, NULL,
                         OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, NULL);
    return folder != INVALID_HANDLE_VALUE ? 0 : TakeLastError(ERROR_GEN_FAILURE);
  });
  SetLastError(0);
  return folder;
}

// What a held folder reads as: its handle's attributes, with a reparse point
// added when its path reads as one (some systems open what a link points to
// whatever is asked, but show the link at its path). FolderAttributesUnread
// on failure.
uint32_t ReadHeldFolder(HANDLE folder, const char *path, DWORD *error) {
  BY_HANDLE_FILE_INFORMATION held;
  if (!GetFileInformationByHandle(folder, &held)) {
    *error = TakeLastError(ERROR_GEN_FAILURE);
    return FolderAttributesUnread;
  }
  DWORD path_attributes = GetFileAttributesA(path);
  SetLastError(0);
  if (path_attributes == INVALID_FILE_ATTRIBUTES) path_attributes = 0;
  return held.dwFileAttributes | (path_attributes & FILE_ATTRIBUTE_REPARSE_POINT);
}

// The final path of what `path` leads to, links followed.
static bool ReadLeadingPath(const char *path, char16_t *out) {
  HANDLE folder = CreateFileA(path, FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              NULL, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, NULL);
  SetLastError(0);
  if (folder == INVALID_HANDLE_VALUE) {
    out[0] = 0;
    return false;
  }
  bool known = ReadFinalPath(folder, out, FinalPathUnits);
  CloseHandle(folder);
  return known;
}

uint32_t HoldParentFolders(uint32_t *error) {
  *error = 0;
  ReleaseProgramFolder();
  // "D:\Shop\Shop2\Dizu": "D:\Shop", then "D:\Shop\Shop2"; each must be a
  // plain folder. A drive's root can be neither replaced nor made a link (and
  // some systems show a drive that is a link as one there).
  char16_t above[FinalPathUnits];
  char root[4] = {ProgramFolder[0], ':', '\\', 0};
  bool above_known = ProgramFolder[1] == ':' && ProgramFolder[2] == '\\' && ReadLeadingPath(root, above);
  size_t length = strlen(ProgramFolder);
  for (size_t end = 3; end < length; end++) {
    if (ProgramFolder[end] != '\\') continue;
    char path[TextBytes];
    memcpy(path, ProgramFolder, end);
    path[end] = 0;
    DWORD hold_error = 0;
    HANDLE folder = HoldFolder(path, &hold_error);
    if (folder == INVALID_HANDLE_VALUE) {
      *error = hold_error;
      return FolderAttributesUnread;
    }
    HeldParents[HeldParentCount++] = folder;
    uint32_t attributes = ReadHeldFolder(folder, path, &hold_error);
    if (attributes == FolderAttributesUnread) {
      *error = hold_error;
      return attributes;
    }
    // Another volume mounted on a folder reads as a reparse point too, but
    // it leads where its path says; a junction leads elsewhere.
    char16_t leads_to[FinalPathUnits];
    bool known = ReadLeadingPath(path, leads_to);
    const char *name = strrchr(path, '\\') + 1;  // "X:\" comes first, so there is one
    if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) && known && above_known && IsNameInFolder(leads_to, above, name))
      attributes &= ~(uint32_t)FILE_ATTRIBUTE_REPARSE_POINT;
    if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) || !(attributes & FILE_ATTRIBUTE_DIRECTORY)) return attributes;
    memcpy(above, leads_to, sizeof above);
    above_known = known;
    if ((size_t)HeldParentCount == sizeof HeldParents / sizeof HeldParents[0]) break;
  }
  return FILE_ATTRIBUTE_DIRECTORY;
}

uint32_t HoldProgramFolder(uint32_t *error) {
  *error = 0;
  HeldFolderFinal[0] = 0;
  DWORD hold_error = 0;
  HeldFolder = HoldFolder(ProgramFolder, &hold_error);
  if (HeldFolder == INVALID_HANDLE_VALUE) {
    *error = hold_error;
    // Nothing is held; a link standing there must still be seen.
    DWORD attributes = GetFileAttributesA(ProgramFolder);
    SetLastError(0);
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT)
               ? attributes
               : (uint32_t)FolderAttributesUnread;
  }
  uint32_t attributes = ReadHeldFolder(HeldFolder, ProgramFolder, &hold_error);
  if (!ReadFinalPath(HeldFolder, HeldFolderFinal, FinalPathUnits)) HeldFolderFinal[0] = 0;
  if (attributes == FolderAttributesUnread) {
    *error = hold_error;
    CloseHandle(HeldFolder);
    HeldFolder = INVALID_HANDLE_VALUE;
  }
  return attributes;
}

NameState LookAtName(const char16_t *folder_final, const char *path, const char *name, DWORD *error) {
  *error = 0;
  HANDLE file = INVALID_HANDLE_VALUE;
  DWORD open_error = RetryWhileHeld(&HoldRetries, [&]() -> DWORD {
    SetLastError(0);
    file = CreateFileA(path, FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, NULL,
                       OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, NULL);
    return file != INVALID_HANDLE_VALUE ? 0 : TakeLastError(ERROR_GEN_FAILURE);
  });
  if (file == INVALID_HANDLE_VALUE) {
    if (open_error == ERROR_FILE_NOT_FOUND || open_error == ERROR_PATH_NOT_FOUND) return NameMissing;
    // What cannot be looked at is not acted on.
    *error = open_error;
    return NameElsewhere;
  }
  NameState state = LookAtOpenName(file, folder_final, name, error);
  CloseHandle(file);
  SetLastError(0);
  return state;
}

NameState LookAtOpenName(HANDLE file, const char16_t *folder_final, const char *name, DWORD *error) {
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(file, &info)) {
    *error = TakeLastError(ERROR_GEN_FAILURE);
    return NameElsewhere;
  }
  char16_t final_path[FinalPathUnits];
  FinalPathCheck check = FinalPathUnknown;
  if (folder_final[0] != 0 && ReadFinalPath(file, final_path, FinalPathUnits))
    check = IsNameInFolder(final_path, folder_final, name) ? FinalPathMatches : FinalPathDiffers;
  NameState state = DecideName(info.dwFileAttributes, info.nNumberOfLinks, check);
  if (state == NameElsewhere) *error = FolderIsLinkError;
  return state;
}

void ReleaseProgramFolder(void) {
  if (HeldFolder != INVALID_HANDLE_VALUE) CloseHandle(HeldFolder);
  HeldFolder = INVALID_HANDLE_VALUE;
  while (HeldParentCount > 0) CloseHandle(HeldParents[--HeldParentCount]);
}
