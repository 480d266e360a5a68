// Figures for the install action under Wine (numbers only, no pass or fail):
//   install_bench.exe RUNS [PEER_SETUP_EXE]
// Each round removes D:\Dizu, then
//   - starts Installer.exe, presses Enter and times until the summary box is
//     up, less the action's fixed 200 ms wait;
//   - runs install_baseline.exe (next to this program), which times itself;
//   - runs the peer setup program silently into D:\Dizu, if given, timed from
//     start to exit less the start and exit of a program that does nothing.
// Prints the medians and the ratios to the baseline.
#include <windows.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/e2e/driver.h"

namespace {

const char Folder[] = "D:\\Dizu";

double Now() {
  LARGE_INTEGER now, frequency;
  QueryPerformanceCounter(&now);
  QueryPerformanceFrequency(&frequency);
  return (double)now.QuadPart * 1000.0 / (double)frequency.QuadPart;
}

double Median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  size_t n = values.size();
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

void RemoveFolder() {
  WIN32_FIND_DATAA found;
  HANDLE search = FindFirstFileA((std::string(Folder) + "\\*").c_str(), &found);
  if (search != INVALID_HANDLE_VALUE) {
    do {
      if (!(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
        DeleteFileA((std::string(Folder) + "\\" + found.cFileName).c_str());
    } while (FindNextFileA(search, &found));
    FindClose(search);
  }
  RemoveDirectoryA(Folder);
}

struct BoxSearch {
  DWORD process_id;
  HWND found;
};

BOOL CALLBACK FindBox(HWND window, LPARAM param) {
  BoxSearch *search = reinterpret_cast<BoxSearch *>(param);
  DWORD pid = 0;
  GetWindowThreadProcessId(window, &pid);
  char class_name[16] = {0};
  GetClassNameA(window, class_name, sizeof class_name);
  if (pid == search->process_id && strcmp(class_name, "#32770") == 0 && IsWindowVisible(window)) {
    search->found = window;
    return FALSE;
  }
  return TRUE;
}

// Polls every millisecond, finer than the driver's own wait.
HWND WaitForBox(DWORD process_id, DWORD timeout_ms) {
  DWORD start = GetTickCount();
  for (;;) {
    BoxSearch search = {process_id, NULL};
    EnumWindows(FindBox, (LPARAM)&search);
    if (search.found || GetTickCount() - start >= timeout_ms) return search.found;
    Sleep(1);
  }
}

// Milliseconds from Enter to the summary box, less the 200 ms wait; negative on failure.
double TimeInstaller() {
  InstallerRun run;
  if (!StartInstaller(&run, NULL) || !WaitForMainWindow(&run, 20000)) {
    StopInstaller(&run);
    return -1;
  }
  ClickClient(run.window, 300, 300);
  Sleep(100);
  double start = Now();
  PressKey(run.window, VK_RETURN);
  HWND box = WaitForBox(run.process_id, 30000);
  double ms = Now() - start - 200;
  if (box == NULL) ms = -1;
  else PressMessageBoxButton(box, IDOK);
  for (int i = 0; i < 50; i++) {   // wake the installer's thread, see the scenarios
    MoveMouseToClient(run.window, 300 + i % 2, 300);
    Sleep(10);
  }
  CloseShellFolderWindow("Dizu", 5000);
  ClickClient(run.window, 300, 300);
  PressKey(run.window, VK_ESCAPE);
  WaitForExit(&run, 5000);
  StopInstaller(&run);
  return ms;
}

// Wall milliseconds of a command line from start to exit; negative on failure.
double TimeProcess(const std::string &command, DWORD *exit_code) {
  std::string line = command;
  STARTUPINFOA startup;
  memset(&startup, 0, sizeof startup);
  startup.cb = sizeof startup;
  PROCESS_INFORMATION info;
  double start = Now();
  if (!CreateProcessA(NULL, &line[0], NULL, NULL, FALSE, 0, NULL, NULL, &startup, &info)) return -1;
  WaitForSingleObject(info.hProcess, 120000);
  double ms = Now() - start;
  GetExitCodeProcess(info.hProcess, exit_code);
  CloseHandle(info.hThread);
  CloseHandle(info.hProcess);
  return ms;
}

std::string HereFile(const char *name) {
  char self[MAX_PATH];
  GetModuleFileNameA(NULL, self, sizeof self);
  std::string path = self;
  return path.substr(0, path.find_last_of("\\/") + 1) + name;
}

}  // namespace

int main(int argc, char **argv) {
  int runs = argc > 1 ? atoi(argv[1]) : 7;
  std::string peer = argc > 2 ? argv[2] : "";
  std::string baseline = "\"" + HereFile("install_baseline.exe") + "\"";
  char temp[MAX_PATH];
  GetTempPathA(sizeof temp, temp);
  std::string result_file = std::string(temp) + "install_baseline.txt";

  std::vector<double> action, base, peer_ms, nothing;
  for (int r = 0; r < runs; r++) {
    RemoveFolder();
    double ms = TimeInstaller();
    if (ms >= 0) action.push_back(ms);

    RemoveFolder();
    DWORD code = 1;
    TimeProcess(baseline + " " + Folder + " \"" + result_file + "\"", &code);
    FILE *result = fopen(result_file.c_str(), "r");
    double own = -1;
    if (result) {
      if (fscanf(result, "%lf", &own) != 1) own = -1;
      fclose(result);
    }
    if (code == 0 && own >= 0) base.push_back(own);

    double start_only = TimeProcess(baseline + " --nothing", &code);
    if (start_only >= 0) nothing.push_back(start_only);
    if (!peer.empty()) {
      RemoveFolder();
      double total = TimeProcess("\"" + peer + "\" /S /D=" + Folder, &code);
      if (total >= 0 && code == 0) peer_ms.push_back(total);
    }
  }
  double a = Median(action), b = Median(base), s = Median(nothing), p = Median(peer_ms) - s;
  printf("install action, Enter to summary less 200 ms: median %.1f ms (%zu of %d runs)\n", a, action.size(), runs);
  printf("baseline, inflate + write 37 files + one link: median %.1f ms (%zu runs)\n", b, base.size());
  printf("ratio action / baseline: %.2f\n", b > 0 ? a / b : 0.0);
  printf("program start and exit under Wine: median %.1f ms\n", s);
  if (!peer.empty()) {
    printf("peer setup, silent, beyond start and exit: median %.1f ms (%zu runs)\n", p, peer_ms.size());
    printf("ratio peer / baseline: %.2f, action / peer: %.2f\n", b > 0 ? p / b : 0.0, p > 0 ? a / p : 0.0);
  }
  return action.empty() || base.empty() ? 1 : 0;
}
