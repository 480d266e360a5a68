// Figures for the install action under Wine (numbers only, no pass or fail):
//   install_bench.exe [ROUNDS] [PEER_SETUP_EXE]
// The programs run interleaved, round by round, so that each comparison is
// between runs a few seconds apart; every figure is the median over the
// rounds with its quartiles and range. In each round, with D:\Dizu removed
// before each program:
//   - Installer.exe is started, Enter pressed, and the time taken until the
//     summary box is up, less the action's fixed 200 ms wait;
//   - install_baseline.exe (next to this program) runs in its safe mode, then
//     twice in its plain mode (the two plain runs show how far this run's
//     noise alone moves a ratio), and times itself;
//   - the peer setup program, if given, runs silently into D:\Dizu, timed
//     from start to exit less the start and exit of a program that does
//     nothing, measured in the same round.
#include <windows.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "installer/messages.h"
#include "tests/bench/round_figures.h"
#include "tests/e2e/driver.h"

namespace {

const char Folder[] = "D:\\Dizu";

// Lets what the last program left running (the folder window closing, files
// being flushed) settle before the next one is timed.
const DWORD SettleMs = 300;

double Now() {
  LARGE_INTEGER now, frequency;
  QueryPerformanceCounter(&now);
  QueryPerformanceFrequency(&frequency);
  return (double)now.QuadPart * 1000.0 / (double)frequency.QuadPart;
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
  double ms = box != NULL ? Now() - start - 200 : -1;
  // A failed file comes with its own box first: such a round gives no figure.
  while (box != NULL) {
    wchar_t caption[64] = {0};
    GetWindowTextW(box, caption, 64);
    if (wcscmp(caption, reinterpret_cast<const wchar_t *>(InstalledCaption)) != 0) ms = -1;
    PressMessageBoxButton(box, IDOK);
    box = ms < 0 ? WaitForBox(run.process_id, 1000) : NULL;
  }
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

// The baseline's own milliseconds in one mode: total and the data check part;
// false when it failed.
bool TimeBaseline(const std::string &baseline, const char *mode, const std::string &result_file,
                  double *total_ms, double *check_ms) {
  DeleteFileA(result_file.c_str());
  DWORD code = 1;
  TimeProcess(baseline + " " + mode + " " + Folder + " \"" + result_file + "\"", &code);
  FILE *result = fopen(result_file.c_str(), "r");
  if (result == NULL) return false;
  bool read = fscanf(result, "%lf %lf", total_ms, check_ms) == 2;
  fclose(result);
  return code == 0 && read;
}

}  // namespace

int main(int argc, char **argv) {
  int rounds = argc > 1 ? atoi(argv[1]) : FewestRounds;
  if (rounds < FewestRounds) {
    fprintf(stderr, "install_bench: %d rounds raised to %d\n", rounds, (int)FewestRounds);
    rounds = FewestRounds;
  }
  std::string peer = argc > 2 ? argv[2] : "";
  std::string baseline = "\"" + HereFile("install_baseline.exe") + "\"";
  char temp[MAX_PATH];
  GetTempPathA(sizeof temp, temp);
  std::string result_file = std::string(temp) + "install_baseline.txt";

  // Per round; a failed measurement stays negative so that the rounds line up.
  std::vector<double> action, safe, safe_writes, check, plain, plain_again, peer_ms, nothing;
  // Round 0 warms Wine's and the file system's caches and is not counted.
  for (int r = 0; r <= rounds; r++) {
    double a = -1, s = -1, s_check = -1, p = -1, p2 = -1, q = -1, n = -1, unused = 0;
    DWORD code = 1;
    RemoveFolder();
    Sleep(SettleMs);
    a = TimeInstaller();

    RemoveFolder();
    Sleep(SettleMs);
    if (!TimeBaseline(baseline, "safe", result_file, &s, &s_check)) s = s_check = -1;

    RemoveFolder();
    Sleep(SettleMs);
    if (!TimeBaseline(baseline, "plain", result_file, &p, &unused)) p = -1;

    RemoveFolder();
    Sleep(SettleMs);
    if (!TimeBaseline(baseline, "plain", result_file, &p2, &unused)) p2 = -1;

    if (!peer.empty()) {
      Sleep(SettleMs);
      n = TimeProcess(baseline + " --nothing", &code);
      if (code != 0) n = -1;
      RemoveFolder();
      Sleep(SettleMs);
      double total = TimeProcess("\"" + peer + "\" /S /D=" + Folder, &code);
      if (total >= 0 && code == 0 && n >= 0) q = total - n;
    }
    if (r == 0) continue;
    action.push_back(a);
    safe.push_back(s);
    check.push_back(s_check);
    safe_writes.push_back(s >= 0 ? s - s_check : -1);
    plain.push_back(p);
    plain_again.push_back(p2);
    peer_ms.push_back(q);
    nothing.push_back(n);
  }
  RemoveFolder();

  size_t n = (size_t)rounds;
  printf("install figures under Wine: %d rounds, each running action, safe baseline, plain baseline twice%s\n",
         rounds, peer.empty() ? "" : ", peer");
  printf("times, median (quartiles, range):\n");
  PrintFigure("install action, Enter to summary less 200 ms", action, n, true);
  PrintFigure("safe baseline, all", safe, n, true);
  PrintFigure("  of which CRC-32 of payload block and picture stream", check, n, true);
  PrintFigure("  of which inflate, temporary file, move, link", safe_writes, n, true);
  PrintFigure("plain baseline, inflate + create/truncate + write + link", plain, n, true);
  if (!peer.empty()) {
    PrintFigure("peer setup, silent, beyond start and exit", peer_ms, n, true);
    PrintFigure("program start and exit under Wine", nothing, n, true);
  }
  printf("ratios within each round, median (quartiles, range):\n");
  // The action's time starts at Enter, after start-up, where its own data
  // check runs; so it is set against the safe baseline's part after the check.
  PrintFigure("action / safe baseline without its check (aim: <= 1.3)", RoundRatios(action, safe_writes), n,
              false);
  PrintFigure("safe baseline / plain baseline (replace-in-place and check)", RoundRatios(safe, plain), n,
              false);
  PrintFigure("action / plain baseline", RoundRatios(action, plain), n, false);
  PrintFigure("plain baseline / plain again (noise of this run; ideal 1)", RoundRatios(plain, plain_again), n,
              false);
  if (!peer.empty()) {
    PrintFigure("peer / plain baseline", RoundRatios(peer_ms, plain), n, false);
    PrintFigure("action / peer", RoundRatios(action, peer_ms), n, false);
  }
  return Measured(action).empty() || Measured(safe).empty() || Measured(plain).empty() ? 1 : 0;
}
