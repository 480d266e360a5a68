// Program folder and installed-state probe under Wine, in a throwaway prefix.
//
//   folder_probe check FOLDER STATE installed|absent
//       prepares STATE in FOLDER, then runs ResolveProgramFolder and
//       ProbeInstalled in this process and compares their results
//   folder_probe label FOLDER STATE Install|Reinstall
//       prepares STATE, starts Installer.exe, lets it paint, ends it with Esc
//       and reads from Wine's relay trace (user32.DrawTextA, kernel32.CreateFileA)
//       the first button's label and the file the probe opened
//   folder_probe raise
//       removes the shell-link class, runs Installer.exe's install action
//       and expects the process to end with the COM failure's exit code
//
// label reads Wine's relay trace of user32.DrawTextA and kernel32.CreateFileA;
// label and raise wait for the first full paint before they press a key.
//
// STATE: present (the first manifest file is there), no-file (the folder holds
// another manifest file only), no-folder, read-only, held (another process has
// it open for reading and shares reading only).
//
// Files are prepared with the wide calls so that the relay trace of the ANSI
// file open shows only Installer.exe's probe.
#include <windows.h>
#include <stdio.h>
#include <string.h>
#include <string>
#include <vector>

#include "installer/installer.h"
#include "tests/e2e/driver.h"
#include "tests/e2e/driver_relay.h"

namespace {

const char HoldFlag[] = "hold";
const wchar_t HeldEventName[] = L"DizuFolderProbeHeld";
const char ShellLinkClassKey[] = "Software\\Classes\\CLSID\\{00021401-0000-0000-C000-000000000046}";

// Wine's stderr is the relay log: failures go to stdout, which the test shows.
int Fail(const char *what) {
  printf("folder_probe: FAILED: %s\n", what);
  fflush(stdout);
  return 1;
}

std::wstring Widen(const std::string &text) {
  wchar_t wide[1024];
  MultiByteToWideChar(CP_ACP, 0, text.c_str(), -1, wide, 1024);
  return wide;
}

bool MakeFile(const std::string &path) {
  HANDLE file = CreateFileW(Widen(path).c_str(), GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
  if (file == INVALID_HANDLE_VALUE) return false;
  DWORD written = 0;
  WriteFile(file, "font", 4, &written, NULL);
  CloseHandle(file);
  return true;
}

// Started as a second Wine process: opens the file for reading, sharing
// reading only, signals, and keeps it open until it is ended.
int HoldFile(const char *path) {
  HANDLE file = CreateFileW(Widen(path).c_str(), GENERIC_READ, FILE_SHARE_READ, NULL, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, NULL);
  if (file == INVALID_HANDLE_VALUE) return Fail("the holder cannot open the file");
  HANDLE held = OpenEventW(EVENT_MODIFY_STATE, FALSE, HeldEventName);
  if (!held) return Fail("the holder cannot open the event");
  SetEvent(held);
  Sleep(INFINITE);
  return 0;
}

PROCESS_INFORMATION Holder;

bool StartHolder(const std::string &path) {
  HANDLE held = CreateEventW(NULL, TRUE, FALSE, HeldEventName);
  char self[MAX_PATH];
  GetModuleFileNameA(NULL, self, sizeof self);
  std::string command = std::string("\"") + self + "\" " + HoldFlag + " \"" + path + "\"";
  STARTUPINFOA startup = {};
  startup.cb = sizeof startup;
  if (!CreateProcessA(NULL, &command[0], NULL, NULL, FALSE, 0, NULL, NULL, &startup, &Holder)) return false;
  HANDLE waits[2] = {held, Holder.hProcess};
  return WaitForMultipleObjects(2, waits, FALSE, 20000) == WAIT_OBJECT_0;
}

void StopHolder() {
  if (!Holder.hProcess) return;
  TerminateProcess(Holder.hProcess, 0);
  WaitForSingleObject(Holder.hProcess, 5000);
  CloseHandle(Holder.hProcess);
  CloseHandle(Holder.hThread);
  Holder.hProcess = NULL;
}

bool PrepareState(const std::string &folder, const std::string &state) {
  std::string probe_file = folder + "\\" + PayloadManifest[ProbeEntry].name;
  if (state == "no-folder") return GetFileAttributesW(Widen(folder).c_str()) == INVALID_FILE_ATTRIBUTES;
  CreateDirectoryW(Widen(folder).c_str(), NULL);
  if (state == "no-file") return MakeFile(folder + "\\" + PayloadManifest[MainProgramEntry].name);
  if (!MakeFile(probe_file)) return false;
  if (state == "present") return true;
  if (state == "read-only") {
    if (!SetFileAttributesW(Widen(probe_file).c_str(), FILE_ATTRIBUTE_READONLY)) return false;
    // Wine's read-only attribute does not bind root: there a probe that asks
    // for write access would pass too, and the case would prove nothing.
    HANDLE writer = CreateFileW(Widen(probe_file).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, NULL,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, NULL);
    if (writer == INVALID_HANDLE_VALUE && GetLastError() == ERROR_ACCESS_DENIED) return true;
    if (writer != INVALID_HANDLE_VALUE) CloseHandle(writer);
    printf("folder_probe: the read-only file opens for writing here: run this case unprivileged\n");
    return false;
  }
  if (state == "held") return StartHolder(probe_file);
  return false;
}

int CheckInProcess(const std::string &folder, bool installed) {
  ResolveProgramFolder();
  ProbeInstalled();
  printf("ProgramFolder=%s ProbeResult=%u\n", ProgramFolder, ProbeResult);
  int result = 0;
  if (folder != ProgramFolder) result = Fail("ProgramFolder is not the expected folder");
  if (installed != (ProbeResult == 0)) result = Fail("the probe's result is not the expected one");
  if (installed != (ProbeFile != INVALID_HANDLE_VALUE)) result = Fail("ProbeFile does not match ProbeResult");
  if (ProbeFile != INVALID_HANDLE_VALUE) CloseHandle(ProbeFile);
  return result;
}

// Installer.exe, through the driver.
InstallerRun Run;

BOOL CALLBACK PrintWindow(HWND window, LPARAM process_id) {
  DWORD owner = 0;
  GetWindowThreadProcessId(window, &owner);
  if (owner != (DWORD)process_id) return TRUE;
  char class_name[64] = "", title[128] = "";
  GetClassNameA(window, class_name, sizeof class_name);
  GetWindowTextA(window, title, sizeof title);
  printf("folder_probe: still open: class \"%s\" title \"%s\" visible %d\n", class_name, title,
          IsWindowVisible(window) ? 1 : 0);
  return TRUE;
}

// A key sent before the main loop runs is eaten by the start-up's message
// pump; the driver waits until the main loop has painted the buttons.
bool StartAndWaitForPaint() { return StartInstaller(&Run, NULL) && WaitForMainWindow(&Run, 30000); }

// Waits for Installer.exe to end, answering every message box it shows with
// OK; the text of the last box is kept. Returns its exit code.
DWORD WaitForInstaller(std::wstring *last_box_text) {
  DWORD exit_code = AnswerMessageBoxesUntilExit(Run.process, Run.process_id, 60000, last_box_text);
  if (exit_code == STILL_ACTIVE) EnumWindows(PrintWindow, (LPARAM)Run.process_id);
  StopInstaller(&Run);
  return exit_code;
}

// The first byte-string argument of every call of `function`.
std::vector<std::string> TextArguments(const std::vector<RelayCall> &calls, const char *function) {
  std::vector<std::string> texts;
  for (const RelayCall &call : calls) {
    if (call.function != function) continue;
    for (const RelayArg &arg : call.args) {
      if (arg.text_kind != 1) continue;
      texts.push_back(std::string(arg.text.begin(), arg.text.end()));
      break;
    }
  }
  return texts;
}

int CheckLabel(const std::string &folder, const std::string &label) {
  if (!StartAndWaitForPaint()) return Fail("Installer.exe did not start or never painted its buttons");
  PressKey(Run.window, VK_ESCAPE);
  DWORD exit_code = WaitForInstaller(NULL);
  StopHolder();

  std::string log;
  ReadRelayLog(&log);
  std::vector<RelayCall> calls = ParseRelayLog(log);
  // Other modules open pipes and the like through the same call: pick the
  // opens of a file named like the first manifest file, wherever it is.
  std::string probe_name = std::string("\\") + PayloadManifest[ProbeEntry].name;
  std::vector<std::string> opens;
  for (const std::string &path : TextArguments(calls, "KERNEL32.CreateFileA"))
    if (path.size() >= probe_name.size() && path.compare(path.size() - probe_name.size(), std::string::npos, probe_name) == 0)
      opens.push_back(path);
  std::string opened = opens.empty() ? "<nothing>" : opens[0];
  // The title is drawn first; the first button's label is the first of the two.
  std::string drawn = "<none>";
  for (const std::string &text : RelayDrawTextLabels(calls)) {
    if (text == "Install" || text == "Reinstall") {
      drawn = text;
      break;
    }
  }
  printf("probe opened %s; first button reads %s; exit code %lu\n", opened.c_str(), drawn.c_str(), exit_code);

  int result = 0;
  if (exit_code != 0) result = Fail("Installer.exe did not end with exit code 0 on Esc");
  std::string expected_file = folder + "\\" + PayloadManifest[ProbeEntry].name;
  if (opens.size() != 1 || opened != expected_file) result = Fail("the probe did not open the first manifest file in the expected folder");
  if (drawn != label) result = Fail("the first button's label is not the expected one");
  return result;
}

int CheckRaise() {
  if (RegDeleteTreeA(HKEY_LOCAL_MACHINE, ShellLinkClassKey) != ERROR_SUCCESS)
    return Fail("cannot remove the shell-link class");
  if (!StartAndWaitForPaint()) return Fail("Installer.exe did not start or never painted its buttons");
  PressKey(Run.window, VK_RETURN);   // the first button is selected at start-up: install
  std::wstring last_box;
  DWORD exit_code = WaitForInstaller(&last_box);
  printf("exit code %lu, last box %u characters\n", exit_code, (unsigned)last_box.size());
  int result = 0;
  if (exit_code != 217) result = Fail("Installer.exe did not end with 217, the COM failure's code");
  if (last_box.find(L"80040154") == std::wstring::npos) result = Fail("the last box does not name the status");
  // The report is top-most like every box of the install action: the wait
  // window is up when it comes.
  std::string log;
  std::vector<RelayMessageBox> boxes;
  if (ReadRelayLog(&log)) boxes = RelayMessageBoxes(ParseRelayLog(log));
  if (boxes.size() != 1 || boxes[0].owner != 0 || boxes[0].style != (MB_TOPMOST | MB_ICONERROR))
    result = Fail("the COM failure's box was not the one top-most error box without owner");
  return result;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc == 3 && strcmp(argv[1], HoldFlag) == 0) return HoldFile(argv[2]);
  LoadManifest();
  std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "raise" && argc == 2) return CheckRaise();
  if (argc != 5 || (mode != "check" && mode != "label")) {
    fprintf(stderr, "usage: folder_probe check|label FOLDER STATE EXPECTED | raise\n");
    return 2;
  }
  std::string folder = argv[2];
  if (!PrepareState(folder, argv[3])) return Fail("cannot prepare the folder's state");
  int result;
  if (mode == "check") {
    result = CheckInProcess(folder, strcmp(argv[4], "installed") == 0);
    StopHolder();
  } else {
    result = CheckLabel(folder, argv[4]);
  }
  fflush(stdout);
  return result;
}
