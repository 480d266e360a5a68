// Figures for the installer's window under Wine (a benchmark, not a test):
//   window_bench.exe [RUNS]
// start-up to first paint (median of RUNS, next to the start-to-exit time of a
// trivial program measured in the same run), CPU used while idle in the menu
// loop for 5 s, and CPU used after the window is lost.
#include <windows.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <vector>

#include "tests/e2e/driver.h"

static double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  size_t n = values.size();
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

static double CpuMilliseconds(HANDLE process) {
  FILETIME created, ended, kernel, user;
  if (!GetProcessTimes(process, &created, &ended, &kernel, &user)) return -1;
  ULARGE_INTEGER k, u;
  k.LowPart = kernel.dwLowDateTime, k.HighPart = kernel.dwHighDateTime;
  u.LowPart = user.dwLowDateTime, u.HighPart = user.dwHighDateTime;
  return (double)(k.QuadPart + u.QuadPart) / 10000.0;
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

int main(int argc, char **argv) {
  if (argc > 1 && strcmp(argv[1], "--noop") == 0) return 0;
  int runs = argc > 1 ? atoi(argv[1]) : 7;
  if (runs < 1) runs = 1;

  std::vector<double> trivial, first_paint;
  for (int i = 0; i < runs; i++) trivial.push_back(TrivialProcessMilliseconds());
  for (int i = 0; i < runs; i++) {
    InstallerRun run;
    if (!StartInstaller(&run, NULL)) return 1;
    if (!WaitForMainWindow(&run, 20000)) {
      StopInstaller(&run);
      return 1;
    }
    first_paint.push_back(MillisecondsSinceStart(&run));
    PressKey(run.window, VK_ESCAPE);
    WaitForExit(&run, 5000);
    StopInstaller(&run);
  }
  double trivial_ms = Median(trivial), paint_ms = Median(first_paint);
  printf("start-up to first paint: median %.1f ms over %d runs (min %.1f, max %.1f)\n", paint_ms, runs,
         *std::min_element(first_paint.begin(), first_paint.end()),
         *std::max_element(first_paint.begin(), first_paint.end()));
  printf("trivial program start to exit: median %.1f ms; ratio %.2f\n", trivial_ms,
         paint_ms / trivial_ms);

  InstallerRun run;
  if (!StartInstaller(&run, NULL) || !WaitForMainWindow(&run, 20000)) return 1;
  MoveMouseToClient(run.window, 300, 300);
  Sleep(500);
  double before = CpuMilliseconds(run.process);
  printf("CPU of the installer from start to first paint and 0.5 s after: %.1f ms\n", before);
  Sleep(5000);
  double idle = CpuMilliseconds(run.process) - before;
  printf("CPU while idle in the menu loop: %.1f ms in 5000 ms (%.2f%%)\n", idle, idle / 50.0);

  before = CpuMilliseconds(run.process);
  PostMessageA(run.window, WM_CLOSE, 0, 0);
  DWORD code = WaitForExit(&run, 2000);
  if (code != STILL_ACTIVE) {
    printf("after the window is lost: process ended (exit code %lu), CPU since then %.1f ms, none after\n",
           code, CpuMilliseconds(run.process) - before);
  } else {
    before = CpuMilliseconds(run.process);
    Sleep(5000);
    double lost = CpuMilliseconds(run.process) - before;
    printf("after the window is lost: process STILL RUNS, %.1f ms CPU in 5000 ms (%.2f%%)\n", lost,
           lost / 50.0);
  }
  StopInstaller(&run);
  return 0;
}
