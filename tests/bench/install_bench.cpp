// Figures for the install action under Wine (numbers only, no pass or fail):
//   install_bench.exe [ROUNDS] [PEER_SETUP_EXE]
// The programs run interleaved, round by round, so that each comparison is
// between runs a few seconds apart; every figure is the median over the
// rounds with its quartiles and range. Each round has two rows.
// First install, with D:\Dizu and its backup folders removed before each program:
//   - Installer.exe is started, Enter pressed, and the time taken until the
//     summary box is up, less the action's fixed 200 ms wait;
//   - install_baseline.exe (next to this program) runs in its floor mode, its
//     safe mode, its keep mode, then twice in its plain mode (the two plain
//     runs show how far this run's noise alone moves a ratio), and times
//     itself;
//   - the peer setup program, if given, runs silently into D:\Dizu, timed
//     from start to exit less the start and exit of a program that does
//     nothing, measured in the same round.
// Reinstall over changed data files: before each program D:\Dizu holds the
// shipped files except that every data file has other bytes (written by
// install_baseline.exe --changed-data), and no backup folder is left; then
// Installer.exe (which now offers Reinstall) as above, the floor, the safe
// and the keep modes. The files each program kept in backup folders are
// counted.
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

// Deletes the files of one folder, then the folder; the count of files it held.
int RemoveFilesAndFolder(const std::string &folder) {
  int count = 0;
  WIN32_FIND_DATAA found;
  HANDLE search = FindFirstFileA((folder + "\\*").c_str(), &found);
  if (search != INVALID_HANDLE_VALUE) {
    do {
      if (!(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
        DeleteFileA((folder + "\\" + found.cFileName).c_str());
        count++;
      }
    } while (FindNextFileA(search, &found));
    FindClose(search);
  }
  RemoveDirectoryA(folder.c_str());
  return count;
}

// Removes the backup folders beside D:\Dizu; the count of files they held.
int RemoveBackupFolders() {
  std::vector<std::string> folders;
  WIN32_FIND_DATAA found;
  HANDLE search = FindFirstFileA((std::string(Folder) + "-backup-*").c_str(), &found);
  if (search != INVALID_HANDLE_VALUE) {
    do {
      if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) folders.push_back(found.cFileName);
    } while (FindNextFileA(search, &found));
    FindClose(search);
  }
  std::string parent = std::string(Folder).substr(0, strrchr(Folder, '\\') - Folder + 1);
  int count = 0;
  for (const std::string &name : folders) count += RemoveFilesAndFolder(parent + name);
  return count;
}

void RemoveFolder() {
  RemoveFilesAndFolder(Folder);
  RemoveBackupFolders();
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

// The baseline's own milliseconds in one mode: total and the data check
// part; false when it failed.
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

// The baseline's total milliseconds in one mode; negative when it failed.
double TimeBaselineTotal(const std::string &baseline, const char *mode, const std::string &result_file) {
  double total = -1, check = 0;
  return TimeBaseline(baseline, mode, result_file, &total, &check) ? total : -1;
}

// The floor's milliseconds, then the shell window it opened closed.
double TimeFloor(const std::string &baseline, const std::string &result_file) {
  double ms = TimeBaselineTotal(baseline, "floor", result_file);
  if (!CloseShellFolderWindow("Dizu", 5000)) ms = -1;
  return ms;
}

// D:\Dizu as a shop's machine has it before a reinstall, with no backup
// folder beside it; false when it could not be written.
bool PrepareChangedData(const std::string &baseline) {
  RemoveFolder();
  DWORD code = 1;
  bool written = TimeProcess(baseline + " --changed-data " + Folder, &code) >= 0 && code == 0;
  Sleep(SettleMs);
  return written;
}

// The range of the counts seen, "none" when there are none.
std::string CountRange(const std::vector<int> &counts) {
  if (counts.empty()) return "none";
  int low = counts[0], high = counts[0];
  for (int count : counts) {
    if (count < low) low = count;
    if (count > high) high = count;
  }
  char text[32];
  if (low == high)
    snprintf(text, sizeof text, "%d", low);
  else
    snprintf(text, sizeof text, "%d-%d", low, high);
  return text;
}

// The data files (".CDB", ".PDB" in any letter case) now in D:\Dizu.
int CountDataFiles() {
  int count = 0;
  WIN32_FIND_DATAA found;
  HANDLE search = FindFirstFileA((std::string(Folder) + "\\*").c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return 0;
  do {
    size_t length = strlen(found.cFileName);
    const char *tail = length >= 4 ? found.cFileName + length - 4 : "";
    if (_stricmp(tail, ".CDB") == 0 || _stricmp(tail, ".PDB") == 0) count++;
  } while (FindNextFileA(search, &found));
  FindClose(search);
  return count;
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
  std::vector<double> action, floor_ms, safe, safe_writes, check, keep, plain, plain_again, peer_ms, nothing;
  std::vector<double> re_action, re_floor, re_safe, re_keep;
  // Files found in backup folders after each reinstall of a counted round.
  std::vector<int> kept_action, kept_floor, kept_safe, kept_keep;
  int data_files = -1;
  // Round 0 warms Wine's and the file system's caches and is not counted.
  for (int r = 0; r <= rounds; r++) {
    double a = -1, f = -1, s = -1, s_check = -1, k = -1, p = -1, p2 = -1, q = -1, n = -1, unused = 0;
    DWORD code = 1;
    // First install: nothing in D:\Dizu, no backup folder.
    RemoveFolder();
    Sleep(SettleMs);
    a = TimeInstaller();

    RemoveFolder();
    Sleep(SettleMs);
    f = TimeFloor(baseline, result_file);

    RemoveFolder();
    Sleep(SettleMs);
    if (!TimeBaseline(baseline, "safe", result_file, &s, &s_check)) s = s_check = -1;

    RemoveFolder();
    Sleep(SettleMs);
    k = TimeBaselineTotal(baseline, "keep", result_file);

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

    // Reinstall over changed data files.
    double ra = -1, rf = -1, rs = -1, rk = -1;
    int ka = -1, kf = -1, ks = -1, kk = -1;
    if (PrepareChangedData(baseline)) {
      data_files = CountDataFiles();
      ra = TimeInstaller();
      ka = RemoveBackupFolders();
    }
    if (PrepareChangedData(baseline)) {
      rf = TimeFloor(baseline, result_file);
      kf = RemoveBackupFolders();
    }
    if (PrepareChangedData(baseline)) {
      rs = TimeBaselineTotal(baseline, "safe", result_file);
      ks = RemoveBackupFolders();
    }
    if (PrepareChangedData(baseline)) {
      rk = TimeBaselineTotal(baseline, "keep", result_file);
      kk = RemoveBackupFolders();
    }

    if (r == 0) continue;
    action.push_back(a);
    floor_ms.push_back(f);
    safe.push_back(s);
    check.push_back(s_check);
    safe_writes.push_back(s >= 0 ? s - s_check : -1);
    keep.push_back(k);
    plain.push_back(p);
    plain_again.push_back(p2);
    peer_ms.push_back(q);
    nothing.push_back(n);
    re_action.push_back(ra);
    re_floor.push_back(rf);
    re_safe.push_back(rs);
    re_keep.push_back(rk);
    if (ra >= 0) kept_action.push_back(ka);
    if (rf >= 0) kept_floor.push_back(kf);
    if (rs >= 0) kept_safe.push_back(ks);
    if (rk >= 0) kept_keep.push_back(kk);
  }
  RemoveFolder();

  size_t n = (size_t)rounds;
  printf("install figures under Wine: %d rounds, each running\n", rounds);
  printf("  first install: action, floor, safe, keep, plain baseline twice%s\n",
         peer.empty() ? "" : ", peer");
  printf("  reinstall over %d changed data files: action, floor, safe, keep\n", data_files);
  printf("times, median (quartiles, range), first install:\n");
  PrintFigure("install action, Enter to summary less 200 ms", action, n, true);
  PrintFigure("floor (wait window, held folder, shell, inflate, compare, flush, keep, move, link)", floor_ms, n, true);
  PrintFigure("safe baseline, all", safe, n, true);
  PrintFigure("  of which CRC-32 of payload block and picture stream", check, n, true);
  PrintFigure("  of which inflate, temporary file, move, link", safe_writes, n, true);
  PrintFigure("keep baseline: safe + compare + flush + kept copies", keep, n, true);
  PrintFigure("plain baseline, inflate + create/truncate + write + link", plain, n, true);
  if (!peer.empty()) {
    PrintFigure("peer setup, silent, beyond start and exit", peer_ms, n, true);
    PrintFigure("program start and exit under Wine", nothing, n, true);
  }
  printf("times, median (quartiles, range), reinstall over changed data files:\n");
  PrintFigure("install action, Enter to summary less 200 ms", re_action, n, true);
  PrintFigure("floor", re_floor, n, true);
  PrintFigure("safe baseline, all", re_safe, n, true);
  PrintFigure("keep baseline", re_keep, n, true);
  printf("files in backup folders after each reinstall (range over rounds; %d data files changed):\n",
         data_files);
  printf("  action %s, floor %s, safe baseline %s, keep baseline %s\n", CountRange(kept_action).c_str(),
         CountRange(kept_floor).c_str(), CountRange(kept_safe).c_str(), CountRange(kept_keep).c_str());
  printf("ratios within each round, median (quartiles, range):\n");
  PrintFigure("action / floor, first install (aim: <= 1.1)", RoundRatios(action, floor_ms), n, false);
  PrintFigure("action / floor, reinstall over changed data (aim: <= 1.1)", RoundRatios(re_action, re_floor),
              n, false);
  PrintFigure("keep / safe baseline, first install (flush, comparison)", RoundRatios(keep, safe), n, false);
  PrintFigure("keep / safe baseline, reinstall (flush, comparison, copies)", RoundRatios(re_keep, re_safe), n,
              false);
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
  return Measured(action).empty() || Measured(floor_ms).empty() || Measured(safe).empty() ||
                 Measured(plain).empty() || Measured(re_action).empty() || Measured(re_floor).empty()
             ? 1
             : 0;
}
