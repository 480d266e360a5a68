// The Windows half of the rig's screenshot: window_shot.exe
// Starts the installer, waits until its window is painted, writes
// "DISPLAY LEFT TOP WIDTH HEIGHT" (the client area in screen pixels) into
// DIZU_SHOT_DIR/window.txt, waits for the host to drop DIZU_SHOT_DIR/shot.done
// after taking the picture, then ends the installer with Esc. The exit code is
// the installer's (0), or 1 when something on the way failed.
#include <windows.h>

#include <stdio.h>

#include <string>

#include "tests/e2e/driver.h"

static bool FileExists(const std::string &path) {
  return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

int main() {
  char dir[MAX_PATH], display[64];
  if (!GetEnvironmentVariableA("DIZU_SHOT_DIR", dir, sizeof dir)) {
    fprintf(stderr, "window_shot: DIZU_SHOT_DIR is not set\n");
    return 1;
  }
  if (!GetEnvironmentVariableA("DISPLAY", display, sizeof display)) {
    fprintf(stderr, "window_shot: DISPLAY is not set\n");
    return 1;
  }
  InstallerRun run;
  if (!StartInstaller(&run, NULL)) return 1;
  if (!WaitForMainWindow(&run, 30000)) {
    StopInstaller(&run);
    return 1;
  }
  MoveMouseToClient(run.window, 300, 300);
  RECT client;
  GetClientRect(run.window, &client);
  POINT origin = {0, 0};
  ClientToScreen(run.window, &origin);
  std::string report = std::string(dir) + "\\window.txt", part = report + ".part";
  FILE *out = fopen(part.c_str(), "wb");
  if (out == NULL) {
    fprintf(stderr, "window_shot: cannot write %s\n", part.c_str());
    StopInstaller(&run);
    return 1;
  }
  fprintf(out, "%s %ld %ld %ld %ld\n", display, origin.x, origin.y, client.right, client.bottom);
  fclose(out);
  MoveFileA(part.c_str(), report.c_str());

  std::string done = std::string(dir) + "\\shot.done";
  for (int i = 0; i < 6000 && !FileExists(done); i++) Sleep(10);
  PressKey(run.window, VK_ESCAPE);
  DWORD code = WaitForExit(&run, 5000);
  StopInstaller(&run);
  if (code != 0) fprintf(stderr, "window_shot: the installer ended with %lu after Esc\n", code);
  return code == 0 ? 0 : 1;
}
