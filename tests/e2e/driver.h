// The end-to-end driver: starts Installer.exe under Wine and works it from
// outside the way a user would, through the real pointer, the real keyboard and
// the screen, then reads back what the installer showed.
//
// Typical use inside a GoogleTest case (the rig sets DIZU_INSTALLER):
//
//   InstallerRun run;
//   ASSERT_TRUE(StartInstaller(&run, NULL));
//   ASSERT_TRUE(WaitForMainWindow(&run, 10000));   // shown and painted
//   PressKey(run.window, VK_RETURN);                // runs item 1, the install
//   MessageBoxInfo box;
//   ASSERT_TRUE(WaitForMessageBox(run.process_id, 20000, &box));
//   EXPECT_EQ(box.caption, L" Completed");
//   PressMessageBoxButton(box.box, IDOK);
//   PressKey(run.window, VK_ESCAPE);
//   EXPECT_EQ(WaitForExit(&run, 5000), 0u);
//   StopInstaller(&run);                            // always; kills it if still running
//
// Every wait polls with a deadline and returns false (or a null handle) when
// the deadline passes; nothing here blocks forever. Times are milliseconds.
// Colours follow the platform's COLORREF form, 0x00BBGGRR, so that they compare
// directly with the values the installer paints with (0x752020, 0xF0B0B0...).
#pragma once
#include <windows.h>

#include <string>
#include <vector>

#include "tests/e2e/driver_relay.h"

// The installer's window class and caption.
extern const char DriverTitleText[];  // "Dizu 2.98.4 installation setup"

// ---- the installer process -------------------------------------------------

struct InstallerRun {
  HANDLE process;          // kept open until StopInstaller, so the exit code stays readable
  DWORD process_id;
  HWND window;             // the main window, once WaitForMainWindow found it
  LARGE_INTEGER started;   // QueryPerformanceCounter just before CreateProcess
};

// The Windows path of Installer.exe: `exe_path` when not null, else the
// environment variable DIZU_INSTALLER. Empty when neither is set.
std::string InstallerPath(const char *exe_path);

// Starts Installer.exe (see InstallerPath) in the folder of the test program.
// On failure prints why to stderr and returns false; *run is then empty.
bool StartInstaller(InstallerRun *run, const char *exe_path);

// Waits until the installer's main window (class and caption DriverTitleText,
// owned by run's process) is visible and painted: the three button bodies
// read back in the button colours. Sets run->window. False on timeout.
bool WaitForMainWindow(InstallerRun *run, DWORD timeout_ms);

// Waits for the process to end and returns its exit code (full 32-bit value,
// GetExitCodeProcess); returns STILL_ACTIVE (259) when it still runs.
DWORD WaitForExit(InstallerRun *run, DWORD timeout_ms);

// Ends the process at once if it still runs (exit code 1) and closes the
// handle. Safe on an empty or stopped run. Wait with WaitForExit first when
// the way the process ends matters.
void StopInstaller(InstallerRun *run);

// Milliseconds since run->started.
double MillisecondsSinceStart(const InstallerRun *run);

// Starts Installer.exe like StartInstaller, but with its main thread
// suspended: nothing of the program has run yet. *main_thread is that
// thread's handle, to be resumed (ResumeThread) and closed by the caller.
bool StartInstallerSuspended(InstallerRun *run, const char *exe_path, HANDLE *main_thread);

// Loads the DLL at `dll_path` (a Windows path) into run's process with a
// thread of its own that calls LoadLibraryW, and waits until the load and
// the DLL's start-up code have run. False, after a line on stderr, when the
// thread could not be made, did not end in time, or the load failed.
bool InjectLibrary(const InstallerRun *run, const char *dll_path, DWORD timeout_ms);

// ---- input -----------------------------------------------------------------

// Moves the real pointer to a point of the window's client area.
bool MoveMouseToClient(HWND window, int x, int y);
// Moves the pointer there, then presses and releases the left button.
bool ClickClient(HWND window, int x, int y);
// Brings the window to the foreground, then presses and releases one key.
bool PressKey(HWND window, WORD virtual_key);

// ---- pixels ------------------------------------------------------------------

// What the window's client area shows, read back with BitBlt from its DC.
struct ClientPixels {
  int width, height;
  std::vector<uint32_t> bgrx;  // top-down rows, each word 0x00RRGGBB (bytes B, G, R, 0)
};
bool ReadClientPixels(HWND window, ClientPixels *out);
// The pixel at (x, y) as COLORREF (0x00BBGGRR); 0xFFFFFFFF outside the area.
COLORREF PixelAt(const ClientPixels &pixels, int x, int y);
// Polls until the client pixel at (x, y) has `colour`; false on timeout.
bool WaitForPixel(HWND window, int x, int y, COLORREF colour, DWORD timeout_ms);

// ---- other windows -----------------------------------------------------------

// A visible top-level window with this exact title; of process `process_id`
// unless it is 0. Null on timeout.
HWND WaitForWindowTitle(const char *title, DWORD process_id, DWORD timeout_ms);

// The window the shell opens on a folder is titled with the folder's last
// name (for "C:\\Dizu": "Dizu"), and belongs to another process. Waits for it,
// closes it with WM_CLOSE and waits until it is gone. False when no such
// window came up within the time (or it would not close).
bool CloseShellFolderWindow(const char *folder_title, DWORD timeout_ms);

// ---- message boxes -------------------------------------------------------------

struct MessageBoxInfo {
  HWND box;
  std::wstring caption;  // GetWindowTextW of the box
  std::wstring text;     // GetWindowTextW of its static with id 0xFFFF
  LONG style, ex_style;  // GetWindowLongW GWL_STYLE / GWL_EXSTYLE of the box
  HWND owner;            // GetWindow(box, GW_OWNER)
};

// Waits for a message box (a visible top-level "#32770" window) of process
// `process_id` and reads it. False on timeout.
bool WaitForMessageBox(DWORD process_id, DWORD timeout_ms, MessageBoxInfo *out);
// Presses a button of the box (IDOK, IDCANCEL, IDYES...) with BM_CLICK and
// waits until the box is gone. False when the box has no such button or stays.
bool PressMessageBoxButton(HWND box, int button_id);
// Answers every message box of the process with OK until the process ends;
// *last_text (may be null) keeps the text of the last box answered. Returns
// the exit code, or STILL_ACTIVE when the process still runs after timeout_ms.
DWORD AnswerMessageBoxesUntilExit(HANDLE process, DWORD process_id, DWORD timeout_ms,
                                  std::wstring *last_text);
// Starts this test program again with `arguments` (a child mode of its own),
// answers its boxes as AnswerMessageBoxesUntilExit does and returns its exit
// code; a child still running after timeout_ms is ended with 1 and gives
// STILL_ACTIVE. A child that cannot be started gives 0xFFFFFFFF.
DWORD RunSelfAnsweringBoxes(const std::string &arguments, DWORD timeout_ms, std::wstring *last_text);

// ---- the relay log -----------------------------------------------------------------

// The Windows path of the rig's relay log (DIZU_RELAY_LOG); empty when unset.
std::string RelayLogPath();
// Reads the relay log as it stands now; false when it cannot be opened.
bool ReadRelayLog(std::string *text);
// Polls the relay log until `function` (for example "gdi32.StretchDIBits") was
// called at least `count` times; returns the last count seen.
size_t WaitForRelayCount(const char *function, size_t count, DWORD timeout_ms);

// ---- files and settings of the test run ----------------------------------------

// The value of an environment variable (DIZU_TEST_DIR...); empty when unset.
std::string EnvironmentText(const char *name);
// Reads a whole file; false (and *bytes empty) when it cannot be opened.
bool ReadWholeFile(const std::string &path, std::string *bytes);
// Whether a file or folder of that name is there (GetFileAttributesA answers).
bool Exists(const std::string &path);
// Creates or truncates a file and writes `bytes`; false when any step failed.
bool WriteWholeFile(const std::string &path, const std::string &bytes);
// The names of the files (not folders) in a folder, sorted.
std::vector<std::string> FileNamesIn(const std::string &folder);
// The folders whose paths begin with `prefix` ("D:\\Dizu-backup-"), sorted, as full paths.
std::vector<std::string> FoldersStartingWith(const std::string &prefix);

// Wide text for messages of failed checks: non-ASCII characters as \uXXXX.
std::string Printable(const std::wstring &text);
