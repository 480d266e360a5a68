// Path rules of the installer, free of the platform: the program folder
// template, what an action may do with the folder that stands there, and the
// shortcut's working directory.
//
// Every output is a NUL-terminated byte string that the caller sizes; a
// result that does not fit is cut, and the NUL always follows its last byte.
#pragma once
#include <stddef.h>
#include <stdint.h>

enum {
  FolderMaxChars = 254,    // program folder, without its NUL
  DriveTypeFixed = 3,      // the platform's "fixed disk" drive type
  FolderIsLinkError = 4395,  // ERROR_REPARSE_POINT_ENCOUNTERED
  FolderAttributesUnread = 0xFFFFFFFFu
};

// Asked for the drive type of a root such as "D:\"; returns the platform's
// drive-type number (3 for a fixed disk, anything else for the rest).
typedef unsigned (*DriveTypeQuery)(const char *root);

// The program folder for a template.
//
// - A template equal to "WINDOWS" in any letter case selects the Windows
//   directory itself.
// - Otherwise the template is taken literally, except that a "#" as its first
//   character becomes a drive letter: the letter whose character code follows
//   the Windows drive's when drive_type calls that candidate a fixed disk,
//   otherwise the Windows drive's own letter. Only the candidate is asked.
//
// windows_directory may be NULL or empty (it could not be read) or may not
// begin with a letter and a colon (no drive letter); the rule then works as
// if Windows were in "C:\WINDOWS", the platform's default, so that the result
// is always a rooted path on a real drive and never the placeholder itself.
//
// folder receives at most FolderMaxChars characters and a NUL (256 bytes are
// enough). folder_template must not be NULL.
void ResolveFolderTemplate(const char *folder_template, const char *windows_directory,
                           DriveTypeQuery drive_type, char *folder);

// The folder part of a shortcut target: everything up to and including its
// last "\", "/" or ":", or the empty text when it has none. Cut to fit
// out_nbytes (which must be at least 1).
void FormWorkingDirectory(const char *target, char *out, size_t out_nbytes);

// The actions hold the program folder open while they work, so that it can be
// neither renamed nor swapped for a link meanwhile, and look at it through
// that hold. `attributes` are what the held folder reads, together with what
// its path reads (FolderAttributesUnread when it could not be opened, and
// `held_error` then says why).
//
// The install's folder step: 0 when the folder may be written into, else the
// error number its box shows. `created_error` is the creation's error (0 when
// it made the folder). A junction or a symbolic link is refused: one planted
// beforehand at the drive's root would send the files wherever it points.
uint32_t CheckProgramFolder(uint32_t created_error, uint32_t held_error, uint32_t attributes);

// The uninstall's: what it may do with what it holds. A folder that is a
// link, or no folder at all, would have the deletions reach files that are
// not the installer's: to this installer the application is not there. A
// folder that could not be held may be swapped for a link at any moment:
// nothing is taken from it, and every file counts as not deleted.
enum UninstallFolderStep { UninstallFromFolder, UninstallNotThere, UninstallNothingTaken };
UninstallFolderStep DecideUninstallFolder(uint32_t attributes);

// What a name inside a held folder is, read through an open of the name
// itself (not what a link points to) right before the installer writes,
// moves or deletes under it. Whatever another user did meanwhile, the
// installer acts only on names that are what they say: a file or folder of
// that name in the folder it holds.
enum NameState {
  NameHere,       // a name of its own in the held folder: it may be acted on
  NameMissing,    // nothing stands under it
  NameElsewhere   // a link, or the folder it lies in is no longer the held one
};
enum FinalPathCheck { FinalPathMatches, FinalPathDiffers, FinalPathUnknown };
// `attributes` and `links` as the open handle reads them; `final_path` tells
// whether the platform's final path of that handle is the held folder's and
// the name (FinalPathUnknown where the platform cannot say: Windows before
// Vista, which has no file links). A second name of a file (a hard link) is
// a name of its own here: moving or deleting it touches only that name.
NameState DecideName(uint32_t attributes, uint32_t links, FinalPathCheck final_path);

// Whether `final_path`, a handle's final path as the platform gives it
// ("\\?\" and the path, UTF-16), names `name` directly inside the folder
// whose final path is `folder_final` (the same form). Letter case is not
// told apart, as the file system does not.
bool IsNameInFolder(const char16_t *final_path, const char16_t *folder_final, const char *name);
