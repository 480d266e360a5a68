// Path rules of the installer, free of the platform.
#include "installer/folder_rule.h"

#include "kit/text.h"

static const char DefaultWindowsDirectory[] = "C:\\WINDOWS";

static bool IsDriveLetter(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// Folds only the text's ASCII lower-case letters, so the pattern must be upper case; true only
// when both end together, so "windows" matches "WINDOWS" but "WINDOWSX" does not.
static bool EqualsIgnoringCase(const char *text, const char *upper) {
  for (; *upper; ++text, ++upper) {
    char c = *text;
    if (c >= 'a' && c <= 'z') c = (char)(c - 'a' + 'A');
    if (c != *upper) return false;
  }
  return *text == 0;
}

void ResolveFolderTemplate(const char *folder_template, const char *windows_directory,
                           DriveTypeQuery drive_type, char *folder) {
  // From here on, windows_directory[0] is always a letter followed by a colon.
  if (!windows_directory || !IsDriveLetter(windows_directory[0]) || windows_directory[1] != ':')
    windows_directory = DefaultWindowsDirectory;

  if (EqualsIgnoringCase(folder_template, "WINDOWS")) {
    CopyText(folder, FolderMaxChars + 1, windows_directory);
    return;
  }

  // A template longer than FolderMaxChars is cut, and the "#" test reads that copy.
  CopyText(folder, FolderMaxChars + 1, folder_template);
  if (folder[0] != '#') return;

  // The letter arithmetic is on the character code: after "Z" comes a
  // character that names no drive, so the query sends us back to Windows'.
  char candidate[4] = {(char)(windows_directory[0] + 1), ':', '\\', 0};
  // Only the first character is replaced. With Windows on "C:", drive_type("D:\") is asked; a
  // fixed disk gives "D", anything else keeps "C".
  folder[0] = drive_type(candidate) == DriveTypeFixed ? candidate[0] : windows_directory[0];
}

void FormWorkingDirectory(const char *target, char *out, size_t out_nbytes) {
  size_t end = 0;  // one past the last separator
  for (size_t i = 0; target[i]; ++i)
    if (target[i] == '\\' || target[i] == '/' || target[i] == ':') end = i + 1;
  // Takes end bytes and the NUL, capped by out_nbytes: for "C:\Dizu\a.exe" end is 8, giving
  // "C:\Dizu\".
  CopyText(out, end + 1 < out_nbytes ? end + 1 : out_nbytes, target);
}

enum {
  DirectoryAttribute = 0x10,      // FILE_ATTRIBUTE_DIRECTORY
  ReparsePointAttribute = 0x400,  // FILE_ATTRIBUTE_REPARSE_POINT
  AlreadyExists = 183,            // ERROR_ALREADY_EXISTS
  NotADirectory = 267,            // ERROR_DIRECTORY
  GeneralFailure = 31             // ERROR_GEN_FAILURE
};

// An existing folder may answer 5 or 19 to its creation instead of 183, so
// what decides is what stands there now.
uint32_t CheckProgramFolder(uint32_t created_error, uint32_t held_error, uint32_t attributes) {
  if (attributes == FolderAttributesUnread) {
    // The folder could not be held: a real creation error wins, then the hold's error, then
    // GeneralFailure.
    if (created_error != 0 && created_error != AlreadyExists) return created_error;
    return held_error != 0 ? held_error : (uint32_t)GeneralFailure;
  }
  // Tested before the link bit, so a link to a file reports the creation error or NotADirectory.
  if (!(attributes & DirectoryAttribute)) return created_error != 0 ? created_error : (uint32_t)NotADirectory;
  if (attributes & ReparsePointAttribute) return FolderIsLinkError;
  return 0;
}

UninstallFolderStep DecideUninstallFolder(uint32_t attributes) {
  if (attributes == FolderAttributesUnread) return UninstallNothingTaken;
  if ((attributes & DirectoryAttribute) && !(attributes & ReparsePointAttribute)) return UninstallFromFolder;
  return UninstallNotThere;
}

NameState DecideName(uint32_t attributes, uint32_t links, FinalPathCheck final_path) {
  if (attributes & ReparsePointAttribute) return NameElsewhere;
  // A file with several names is here whatever the final path says.
  if (links > 1 && !(attributes & DirectoryAttribute)) return NameHere;
  // FinalPathUnknown counts as here, like FinalPathMatches.
  return final_path == FinalPathDiffers ? NameElsewhere : NameHere;
}

static char16_t FoldAscii(char16_t c) { return c >= u'a' && c <= u'z' ? (char16_t)(c - u'a' + u'A') : c; }

bool IsNameInFolder(const char16_t *final_path, const char16_t *folder_final, const char *name) {
  size_t at = 0;
  for (; folder_final[at] != 0; at++)
    if (FoldAscii(final_path[at]) != FoldAscii(folder_final[at])) return false;
  // An empty folder_final never matches, and exactly one backslash must follow it, so "C:\Dizu2\x"
  // is not in "C:\Dizu".
  if (at == 0 || final_path[at] != u'\\') return false;
  at++;
  for (size_t i = 0; name[i] != 0; i++, at++)
    if (FoldAscii(final_path[at]) != FoldAscii((char16_t)(unsigned char)name[i])) return false;
  // An empty name never matches, so the folder's own path is not a name in it.
  return final_path[at] == 0 && name[0] != 0;
}
