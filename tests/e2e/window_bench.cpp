// Figures for the installer's window under Wine (a benchmark, not a test):
//   window_bench.exe [ROUNDS]
// Start-up to first paint of Installer.exe next to first_paint_floor.exe (next
// to this program: the same window and picture with nothing else) and next to
// a trivial program's start to exit, interleaved round by round and reported
// as medians of the per-round ratios with their spread, with the floor against
// itself as the measure of the noise; then the installer's CPU while idle in
// the menu loop for 5 s, and after the window is lost.
#include <windows.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "tests/bench/round_figures.h"
#include "tests/e2e/driver.h"

// Wine's GetProcessTimes answers with the caller's own times whatever process
// it is asked about, so the installer's CPU is read from its Linux process:
// the one whose command line names the installer and whose environment names
// this prefix (other prefixes may run an installer at the same time).

// The Z: path of the process's /proc/PID/stat; empty when not found.
static std::string FindLinuxStat(const std::string &exe_path) {
  std::string name = exe_path.substr(exe_path.find_last_of("\\/") + 1);
  std::string prefix = EnvironmentText("WINEPREFIX");
  if (prefix.empty()) return "";
  std::string wanted = std::string(1, '\0') + "WINEPREFIX=" + prefix + std::string(1, '\0');
  std::string stat_path;
  WIN32_FIND_DATAA found;
  HANDLE search = FindFirstFileA("Z:\\proc\\*", &found);
  if (search == INVALID_HANDLE_VALUE) return "";
  do {
    if (strspn(found.cFileName, "0123456789") != strlen(found.cFileName)) continue;
    std::string folder = std::string("Z:\\proc\\") + found.cFileName + "\\";
    std::string command, environment;
    if (!ReadWholeFile(folder + "cmdline", &command)) continue;
    std::string program = command.c_str();  // the first argument
    if (program.size() < name.size() ||
        _stricmp(program.c_str() + program.size() - name.size(), name.c_str()) != 0)
      continue;
    if (!ReadWholeFile(folder + "environ", &environment)) continue;
    if ((std::string(1, '\0') + environment).find(wanted) == std::string::npos) continue;
    stat_path = folder + "stat";
  } while (stat_path.empty() && FindNextFileA(search, &found));
  FindClose(search);
  return stat_path;
}

// User and system time of all its threads; Linux counts them in ticks of
// 10 ms. Negative when the process is gone.
static double LinuxCpuMilliseconds(const std::string &stat_path) {
  std::string text;
  if (stat_path.empty() || !ReadWholeFile(stat_path, &text)) return -1;
  size_t name_end = text.rfind(')');  // the name may hold blanks
  unsigned long long user_ticks = 0, system_ticks = 0;
  if (name_end == std::string::npos ||
      sscanf(text.c_str() + name_end + 1, " %*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %llu %llu",
             &user_ticks, &system_ticks) != 2)
    return -1;
  return (double)(user_ticks + system_ticks) * 10.0;
}

// The baseline: this program started again with --noop, from CreateProcess to its end.
static double TrivialProcessMilliseconds(void) {
  char self[MAX_PATH];
  GetModuleFileNameA(NULL, self, sizeof self);
  char command[MAX_PATH + 16];
  snprintf(command, sizeof command, "\"%s\" --noop", self);
  STARTUPINFOA startup;
  memset(&startup, 0, sizeof startup);
  startup.cb = sizeof startup;
  PROCESS_INFORMATION info;
  LARGE_INTEGER start, end, frequency;
  QueryPerformanceFrequency(&frequency);
  QueryPerformanceCounter(&start);
  if (!CreateProcessA(self, command, NULL, NULL, FALSE, 0, NULL, NULL, &startup, &info)) return -1;
  WaitForSingleObject(info.hProcess, INFINITE);
  QueryPerformanceCounter(&end);
  CloseHandle(info.hThread);
  CloseHandle(info.hProcess);
  return (double)(end.QuadPart - start.QuadPart) * 1000.0 / (double)frequency.QuadPart;
}

// The driver's sign of a painted window (the three button bodies in their
// colours, read from the window's DC), polled every millisecond on those
// three pixels only: the driver's own wait reads the whole client area every
// 10 ms, coarse next to the differences measured here. Sets run->window;
// the milliseconds since the start, or negative when the window did not come.
static double WaitForFirstPaint(InstallerRun *run, DWORD timeout_ms) {
  DWORD start = GetTickCount();
  HWND window = NULL;
  for (;;) {
    if (window == NULL) {
      HWND found = FindWindowA(DriverTitleText, DriverTitleText);
      DWORD process_id = 0;
      if (found != NULL) GetWindowThreadProcessId(found, &process_id);
      if (process_id == run->process_id) window = found;
    }
    if (window != NULL && IsWindowVisible(window)) {
      HDC dc = GetDC(window);
      int bodies = 0;
      for (int top = 50; top <= 170 && dc != NULL; top += 60) {
        COLORREF body = GetPixel(dc, 50, top + 15);
        if (body == 0x752020 || body == 0xF0B0B0) bodies++;
      }
      if (dc != NULL) ReleaseDC(window, dc);
      if (bodies == 3) {
        double ms = MillisecondsSinceStart(run);
        run->window = window;
        return ms;
      }
    }
    if (WaitForSingleObject(run->process, 0) != WAIT_TIMEOUT || GetTickCount() - start >= timeout_ms)
      return -1;
    Sleep(1);
  }
}

// Lets the last program's exit (its window going, the server's cleanup)
// settle before the next one is timed.
static const DWORD SettleMs = 200;

// Starts the program, times its first paint, ends it with Esc.
static double TimeFirstPaint(const char *exe_path) {
  InstallerRun run;
  if (!StartInstaller(&run, exe_path)) return -1;
  double ms = WaitForFirstPaint(&run, 20000);
  if (ms >= 0) {
    PressKey(run.window, VK_ESCAPE);
    WaitForExit(&run, 5000);
  }
  StopInstaller(&run);
  return ms;
}

int main(int argc, char **argv) {
  if (argc > 1 && strcmp(argv[1], "--noop") == 0) return 0;
  int rounds = argc > 1 ? atoi(argv[1]) : FewestRounds;
  if (rounds < FewestRounds) {
    fprintf(stderr, "window_bench: %d rounds raised to %d\n", rounds, (int)FewestRounds);
    rounds = FewestRounds;
  }
  std::string installer = InstallerPath(NULL);
  char self[MAX_PATH];
  GetModuleFileNameA(NULL, self, sizeof self);
  std::string floor_path = self;
  floor_path = floor_path.substr(0, floor_path.find_last_of("\\/") + 1) + "first_paint_floor.exe";
  if (installer.empty() || GetFileAttributesA(floor_path.c_str()) == INVALID_FILE_ATTRIBUTES) {
    fprintf(stderr, "window_bench: needs DIZU_INSTALLER and %s\n", floor_path.c_str());
    return 1;
  }

  // Round 0 warms Wine's caches and is not counted. The floor runs twice in
  // each round: the ratio of its two runs shows how far this run's noise
  // alone moves a ratio.
  std::vector<double> first_paint, floor_paint, floor_again, trivial;
  for (int r = 0; r <= rounds; r++) {
    Sleep(SettleMs);
    double a = TimeFirstPaint(installer.c_str());
    Sleep(SettleMs);
    double f = TimeFirstPaint(floor_path.c_str());
    Sleep(SettleMs);
    double g = TimeFirstPaint(floor_path.c_str());
    Sleep(SettleMs);
    double t = TrivialProcessMilliseconds();
    if (r == 0) continue;
    first_paint.push_back(a);
    floor_paint.push_back(f);
    floor_again.push_back(g);
    trivial.push_back(t);
  }
  size_t n = (size_t)rounds;
  printf("first paint under Wine: %d rounds, each running installer, floor, floor again, trivial program\n",
         rounds);
  printf("times, median (quartiles, range):\n");
  PrintFigure("installer, start-up to first paint", first_paint, n, true);
  PrintFigure("floor (same window, one blit), start-up to first paint", floor_paint, n, true);
  PrintFigure("trivial program, start to exit", trivial, n, true);
  printf("ratios within each round, median (quartiles, range):\n");
  PrintFigure("installer / floor (aim: <= 1.1)", RoundRatios(first_paint, floor_paint), n, false);
  PrintFigure("floor / floor again (noise of this run; ideal 1)", RoundRatios(floor_paint, floor_again), n,
              false);
  PrintFigure("installer / trivial program", RoundRatios(first_paint, trivial), n, false);
  if (Measured(first_paint).empty()) return 1;

  InstallerRun run;
  if (!StartInstaller(&run, NULL) || !WaitForMainWindow(&run, 20000)) return 1;
  std::string stat_path = FindLinuxStat(installer);
  if (stat_path.empty()) fprintf(stderr, "window_bench: the installer's Linux process was not found\n");
  MoveMouseToClient(run.window, 300, 300);
  Sleep(500);
  double before = LinuxCpuMilliseconds(stat_path);
  printf("CPU of the installer from start to first paint and 0.5 s after: %.0f ms\n", before);
  Sleep(5000);
  double idle = LinuxCpuMilliseconds(stat_path) - before;
  printf("CPU while idle in the menu loop: %.0f ms in 5000 ms (%.2f%%)\n", idle, idle / 50.0);

  PostMessageA(run.window, WM_CLOSE, 0, 0);
  DWORD code = WaitForExit(&run, 2000);
  if (code != STILL_ACTIVE) {
    printf("after the window is lost: process ended (exit code %lu)\n", code);
  } else {
    before = LinuxCpuMilliseconds(stat_path);
    Sleep(5000);
    double lost = LinuxCpuMilliseconds(stat_path) - before;
    printf("after the window is lost: process STILL RUNS, %.0f ms CPU in 5000 ms (%.2f%%)\n", lost,
           lost / 50.0);
  }
  StopInstaller(&run);
  return 0;
}
