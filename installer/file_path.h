// The install and uninstall actions' file paths. Two kinds of join, named for
// what they do with a path that does not fit: one cuts it, for a message box
// that names the file; the other refuses it, for a path that is opened,
// written, moved or deleted, since a cut path would name another file.
// Pure: no platform calls, tested natively.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include "kit/text.h"

// folder, "\" and name, cut to out (an empty name gives the folder with a
// trailing "\"). Returns the length written.
size_t FormCutFilePath(char *out, size_t out_units, const char *folder, const char *name);

// The same join, whole or not at all: when it does not fit, out holds the
// empty text and the result is false.
bool FormWholeFilePath(char *out, size_t out_units, const char *folder, const char *name);

// One file of the program folder as an action uses it: when `whole`, `text`
// is its path, used for the file and named by its boxes; otherwise the path
// does not fit, the file must not be touched, and `text` is the path cut for
// the box that says so.
struct TargetPath {
  bool whole;
  char text[TextBytes];
};
void FormTargetPath(TargetPath *out, const char *folder, const char *name);

// The local time an install action started, to the second.
struct BackupStamp {
  uint16_t year, month, day, hour, minute, second;
};

// The folder that keeps the files a reinstall overwrites: beside the program
// folder, "<folder>-backup-YYYYMMDD-HHMMSS", and from `sequence` 2 on a
// "-2", "-3"... after it, so that two reinstalls in one second each get a
// folder of their own. Whole or refused, as FormWholeFilePath.
bool FormBackupFolderPath(char *out, size_t out_units, const char *folder, const BackupStamp &stamp,
                          uint32_t sequence);

// Whether `name` (a folder's name, without any path) is one that
// FormBackupFolderPath makes for the program folder named `folder_name`:
// "<folder_name>-backup-YYYYMMDD-HHMMSS", perhaps with "-N" after it.
bool IsBackupFolderName(const char *name, const char *folder_name);
