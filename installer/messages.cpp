/*
 * Holds the fixed texts of the actions' message boxes and builds the variable ones. Each 8-bit
 * builder starts with CopyText, adds its pieces through the kit's bounded appends and returns the
 * length from the last one. The install summary joins UTF-16 pieces around the two passwords with
 * local appends that stop one unit short of out_units.
 */
#include "installer/messages.h"

#include "kit/text.h"

#include <string.h>

// The Persian texts are stored exactly as the boxes show them: their mix of
// Arabic and Persian YEH and their double blanks are part of the texts.
const char16_t ErrorCaption[] = u" Error";
const char16_t ShortcutFailureText[] = u"مشکل در قرار دادن میانبر نرمافزار روی دسکتاپ ويندوز ";
const char16_t InstalledCaption[] = u" Installation completed";
const char16_t InstalledPlainText[] = u"نرم افزار با موفقیت نصب شد";
const char16_t InstallFailedCaption[] = u"Instalation Failed";
const char16_t InstallFailedText[] = u"خطا در نصب نرمافزار ";

const char16_t NotInstalledCaption[] = u" Applicatin not found";
const char16_t NotInstalledText[] = u"نرم افزار بر روی سيستم نصب نشده و یا پیدا نشد";
const char16_t UninstallCaption[] = u" Uninstallation";
const char16_t UninstallQuestionText[] = u"نرم افزار به طور کامل حذف خواهد شد! ... آیا  مطمئن هستيد ؟";
const char16_t UninstalledCaption[] = u" Completed";
const char16_t UninstalledText[] = u" نرم افزار از سیستم حذف شد.";
const char16_t FolderKeptCaption[] = u" Failed to remove the folder";
const char16_t FolderKeptText[] = u" پرونده های نرم افزار از سيستم حذف شدند. اما حذف پوشه نرم افزار ممکن نشد !";
const char16_t FilesKeptCaption[] = u" Aplication not found";
const char16_t FilesKeptText[] = u"پرونده های نرم افزار از سيستم حذف شدند. اما حذف شماری از پرونده های  نرم افزار ممکن نشد !.. اشايد  نرم افزار دیگری در حال استفاده از آنها است!";

// The complete-install summary around its two passwords.
static const char16_t SummaryHead[] = u" .نرمافزار با موفقیت نصب شد. و میانبر نرمافزار روی دسکتاپ ويندوز قرار گرفت . رمز پیشفرض \"سرپرست\" عدد ";
static const char16_t SummaryMiddle[] = u"  و \"صندوقدار\" ";
static const char16_t SummaryTail[] = u" میباشد";

// ---- bounded joins of UTF-16 texts ----

static void AppendWide(char16_t *out, size_t out_units, size_t *length, const char16_t *text) {
  while (*text && *length + 1 < out_units) out[(*length)++] = *text++;
  // The NUL is written even when nothing fitted, so a cut text stays terminated: with out_units 4
  // and length 2, one unit goes to index 2 and the NUL to index 3.
  out[*length] = 0;
}

// Each wchar_t of a password is narrowed to one char16_t unit, which keeps ASCII passwords whole.
static void AppendPassword(char16_t *out, size_t out_units, size_t *length, const wchar_t *text) {
  while (*text && *length + 1 < out_units) out[(*length)++] = (char16_t)*text++;
  out[*length] = 0;
}

// ---- 8-bit texts ----

size_t FormatFolderFailure(char *out, size_t out_units, uint32_t error) {
  CopyText(out, out_units, "Failed to create the program folder (");
  AppendUnsigned(out, out_units, error);
  return AppendText(out, out_units, ")");
}

size_t FormatCreateFailure(char *out, size_t out_units, const char *path) {
  // The \r puts the path on a line of its own in the box.
  CopyText(out, out_units, " Failed to create the file :\r");
  return AppendText(out, out_units, path);
}

size_t FormatInflateFailure(char *out, size_t out_units, const char *path, int status) {
  CopyText(out, out_units, " Failed to decompress the file :\r");
  AppendText(out, out_units, path);
  AppendText(out, out_units, " (");
  // Signed, since zlib's failure statuses are negative.
  AppendSigned(out, out_units, status);
  return AppendText(out, out_units, ")");
}

size_t FormatSizeFailure(char *out, size_t out_units, const char *path) {
  CopyText(out, out_units, path);
  return AppendText(out, out_units, " has wrong size .\r");
}

size_t FormatWriteFailure(char *out, size_t out_units, const char *path, uint32_t error) {
  CopyText(out, out_units, " Failed to write the file :\r");
  AppendText(out, out_units, path);
  AppendText(out, out_units, " (");
  AppendUnsigned(out, out_units, error);
  return AppendText(out, out_units, ")");
}

// ---- UTF-16 texts ----

size_t FormatInstalledSummary(char16_t *out, size_t out_units,
                              const wchar_t *supervisor_password, const wchar_t *cashier_password) {
  size_t length = 0;
  out[0] = 0;
  // Once out is full, the later appends copy nothing and only rewrite the NUL, so the summary is
  // cut inside the first piece that overflows.
  AppendWide(out, out_units, &length, SummaryHead);
  AppendPassword(out, out_units, &length, supervisor_password);
  AppendWide(out, out_units, &length, SummaryMiddle);
  AppendPassword(out, out_units, &length, cashier_password);
  AppendWide(out, out_units, &length, SummaryTail);
  return length;
}

// ---- the screen-saver rule ----

bool IsScreenSaverName(const char *name) {
  char tail[8];
  // tail's 8 bytes hold the four characters and a NUL; "setup.scr" gives ".scr", which is
  // upper-cased to ".SCR".
  RightStr(tail, sizeof tail, name, 4);
  UpperAscii(tail);
  return strcmp(tail, ".SCR") == 0;
}
