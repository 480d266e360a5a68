// Process-wide state and routines of the installer.
#pragma once
#include <windows.h>
#include <stdint.h>
#include "kit/window_kit.h"
#include "installer/payload.h"
#include "installer/folder_rule.h"

// ---- menu model and main window (startup.cpp) ----
extern uint8_t ItemCount;
extern uint16_t SelectedItem;           // 1-based, always 1..ItemCount
extern char ItemLabel[4][256];          // slots 1..3
extern HWND MainWindow;
extern HDC WindowDC;
extern HBRUSH NormalBrush;
extern HBRUSH SelectedBrush;
extern HCURSOR HintCursor;
extern HotAreaTable MenuHotAreas;

void RunInstaller(void);                // start-up sequence, then the main loop; never returns
void DoExit(void);

// ---- program folder and installed-state probe (folder.cpp) ----
extern char WindowsDirectory[256];
extern char ProgramFolder[256];
extern uint16_t ProbeResult;            // 0: installed
extern HANDLE ProbeFile;                // open after a successful probe until start-up closes it

void ResolveProgramFolder(void);
void ProbeInstalled(void);
// The actions hold every folder above the program folder, from the drive's
// root down, then the program folder itself, until ReleaseProgramFolder,
// so that none can be renamed or swapped for a link meanwhile. Each returns
// what it reads as (folder_rule.h): a link reads as a reparse point, and
// HoldParentFolders returns at the first folder that is not a plain one.
// FolderAttributesUnread with *error when one could not be held.
enum { FinalPathUnits = 600 };
extern char16_t HeldFolderFinal[FinalPathUnits];    // the program folder's final path, empty where unknown
uint32_t HoldParentFolders(uint32_t *error);
// Opens a folder to hold it as the actions do, waiting out a passing hold;
// INVALID_HANDLE_VALUE and *error when it cannot be.
HANDLE HoldFolder(const char *path, DWORD *error);
// What a held folder reads as: its handle's attributes, with a reparse point
// added when its path reads as one. FolderAttributesUnread and *error on failure.
uint32_t ReadHeldFolder(HANDLE folder, const char *path, DWORD *error);
uint32_t HoldProgramFolder(uint32_t *error);
void ReleaseProgramFolder(void);
// The platform's final path of an open file or folder ("\\?\" and its
// path), without a closing backslash; false, and empty, where it cannot be read.
bool ReadFinalPath(HANDLE handle, char16_t *out, size_t out_units);
// What stands at `path`, the name `name` in the folder whose final path is
// `folder_final`, looked at without following a link. Anything but NameHere
// or NameMissing comes with *error: FolderIsLinkError, or why it could not
// be looked at.
NameState LookAtName(const char16_t *folder_final, const char *path, const char *name, DWORD *error);
// The same through a handle of the name's own.
NameState LookAtOpenName(HANDLE file, const char16_t *folder_final, const char *name, DWORD *error);

// ---- desktop shortcut (shortcut.cpp) ----
HRESULT CreateDesktopShortcut(const char *ShortcutTarget, const char *LinkName);

// ---- actions (install.cpp, uninstall.cpp) ----
extern bool ShortcutCreated;
extern HWND WaitWindow;
void DoInstall(void);
void DoUninstall(void);
// The actions' Persian messages: a UTF-16 box without owner; returns the button pressed.
int ShowWideMessage(const char16_t *text, const char16_t *caption, UINT style);

// ---- exit codes and failures that are raised, not returned (globals.cpp) ----
// Every end after a failure has a non-zero code, the platform's error number
// that fits where there is one; the kit's class registration ends with its own
// (WindowKitExitCodeNoClass). Exit, Esc and a normal run end with 0.
enum {
  ExitCodeComFailure = 217,
  ExitCodeOutOfMemory = 8,       // ERROR_NOT_ENOUGH_MEMORY
  ExitCodeDamagedData = 23,      // ERROR_CRC: the executable's file or its picture failed their check
  ExitCodeAlreadyRunning = 183,  // ERROR_ALREADY_EXISTS: another copy of the installer runs
  ExitCodeNoWindow = 1400        // ERROR_INVALID_WINDOW_HANDLE: the main window could not be made
};
// The normal end of the process (the exit handlers run, COM is released):
// Exit and Esc through DoExit with 0, and the failures reported at start-up.
[[noreturn]] void EndProcess(uint32_t exit_code);
// " Failed to read the source data." without owner, then EndProcess with ExitCodeDamagedData.
[[noreturn]] void ReportDamagedData(void);
[[noreturn]] void RaiseComFailure(const char *what, HRESULT status);
void *AllocateOrRaise(size_t nbytes);
