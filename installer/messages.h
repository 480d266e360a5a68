// The texts of the install and uninstall actions' message boxes, and the
// screen-saver rule. Pure: no platform calls, tested natively.
//
// Every builder writes a NUL-terminated text into out and returns its length
// in units without the NUL; a result longer than out_units - 1 units is cut.
// out_units must be at least 1.
#pragma once
#include <stddef.h>
#include <stdint.h>


// ---- 8-bit texts, shown with MessageBoxA ----
size_t FormatFolderFailure(char *out, size_t out_units, uint32_t error);
size_t FormatCreateFailure(char *out, size_t out_units, const char *path);
size_t FormatInflateFailure(char *out, size_t out_units, const char *path, int status);
size_t FormatSizeFailure(char *out, size_t out_units, const char *path);
size_t FormatWriteFailure(char *out, size_t out_units, const char *path, uint32_t error);

// ---- UTF-16 texts, shown with MessageBoxW ----
extern const char16_t ErrorCaption[];            // " Error"
extern const char16_t ShortcutFailureText[];
extern const char16_t InstalledCaption[];        // " Installation completed"
extern const char16_t InstalledPlainText[];      // the summary when the shortcut failed
extern const char16_t InstallFailedCaption[];    // "Instalation Failed"
extern const char16_t InstallFailedText[];

extern const char16_t NotInstalledCaption[];     // " Applicatin not found"
extern const char16_t NotInstalledText[];
extern const char16_t UninstallCaption[];        // " Uninstallation"
extern const char16_t UninstallQuestionText[];
extern const char16_t UninstalledCaption[];      // " Completed"
extern const char16_t UninstalledText[];
extern const char16_t FolderKeptCaption[];       // " Failed to remove the folder"
extern const char16_t FolderKeptText[];
extern const char16_t FilesKeptCaption[];        // " Aplication not found"
extern const char16_t FilesKeptText[];

// The summary of a complete install: it names the installed application's
// default supervisor and cashier passwords (ASCII, given at build time).
size_t FormatInstalledSummary(char16_t *out, size_t out_units,
                              const wchar_t *supervisor_password, const wchar_t *cashier_password);

// True when the last four characters of name, letters a-z taken as upper
// case, are ".SCR"; a name shorter than four characters never matches.
bool IsScreenSaverName(const char *name);
