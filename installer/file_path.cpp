/*
 * Joins folder and file names into fixed buffers, either cut to fit for messages or
 * whole-or-nothing for paths that are acted on, and builds and recognises dated backup folder
 * names. FormTargetPath tries the whole join first and falls back to the cut one only for display.
 * FormBackupFolderPath builds in an over-long scratch buffer so that truncation shows as length,
 * and IsBackupFolderName accepts the same shape it produces.
 */
#include "installer/file_path.h"

#include <string.h>

size_t FormCutFilePath(char *out, size_t out_units, const char *folder, const char *name) {
  CopyText(out, out_units, folder);
  AppendText(out, out_units, "\\");
  return AppendText(out, out_units, name);
}

bool FormWholeFilePath(char *out, size_t out_units, const char *folder, const char *name) {
  if (out_units == 0) return false;
  // Folder "C:\A" (4) plus "\" plus "b.exe" (5) is 10 characters and needs 11 units with the NUL,
  // so out_units must exceed 10.
  if (strlen(folder) + 1 + strlen(name) < out_units) {
    FormCutFilePath(out, out_units, folder, name);
    return true;
  }
  out[0] = 0;
  return false;
}

void FormTargetPath(TargetPath *out, const char *folder, const char *name) {
  out->whole = FormWholeFilePath(out->text, sizeof out->text, folder, name);
  // A refused join left the text empty; the cut form then names the file in the box.
  if (!out->whole) FormCutFilePath(out->text, sizeof out->text, folder, name);
}

static void AppendTwoDigits(char *out, size_t out_units, uint32_t value) {
  // Pads 7 to "07"; values of 100 or more print all their digits.
  if (value < 10) AppendText(out, out_units, "0");
  AppendUnsigned(out, out_units, value);
}

bool FormBackupFolderPath(char *out, size_t out_units, const char *folder, const BackupStamp &stamp,
                          uint32_t sequence) {
  if (out_units == 0) return false;
  // Built in a buffer one byte longer than any result that fits, so that a
  // cut result is seen by its length.
  char path[TextBytes + 1];
  CopyText(path, sizeof path, folder);
  AppendText(path, sizeof path, "-backup-");
  AppendUnsigned(path, sizeof path, stamp.year);
  AppendTwoDigits(path, sizeof path, stamp.month);
  AppendTwoDigits(path, sizeof path, stamp.day);
  AppendText(path, sizeof path, "-");
  AppendTwoDigits(path, sizeof path, stamp.hour);
  AppendTwoDigits(path, sizeof path, stamp.minute);
  AppendTwoDigits(path, sizeof path, stamp.second);
  // Sequences 0 and 1 add no suffix, so the first folder of a second has none.
  if (sequence >= 2) {
    AppendText(path, sizeof path, "-");
    AppendUnsigned(path, sizeof path, sequence);
  }
  size_t length = strlen(path);
  // A length filling the scratch buffer means the text was cut there.
  if (length + 1 > out_units || length + 1 >= sizeof path) {
    out[0] = 0;
    return false;
  }
  memcpy(out, path, length + 1);
  return true;
}

static bool SkipDigits(const char **text, size_t count) {
  // The NUL is not a digit, so a short name stops the loop.
  for (size_t i = 0; i < count; i++, (*text)++)
    if (**text < '0' || **text > '9') return false;
  return true;
}

bool IsBackupFolderName(const char *name, const char *folder_name) {
  size_t folder_length = strlen(folder_name);
  if (strncmp(name, folder_name, folder_length) != 0) return false;
  const char *rest = name + folder_length;
  if (strncmp(rest, "-backup-", 8) != 0) return false;
  rest += 8;
  // Only the digit count is checked: eight for the date, six for the time, not whether they form a
  // real date.
  if (!SkipDigits(&rest, 8) || *rest++ != '-' || !SkipDigits(&rest, 6)) return false;
  if (*rest == 0) return true;
  // A "-" must be followed by at least one character, and the loop below then requires all of them
  // to be digits.
  if (*rest++ != '-' || *rest == 0) return false;
  while (*rest >= '0' && *rest <= '9') rest++;
  return *rest == 0;
}
