// Proves the rig: rig_smoke.exe EXPECTED_D_TYPE EXIT_CODE [write-d]
// Checks the kind of D:, the display and the variables the rig hands over, writes
// what it saw into DIZU_TEST_DIR/rig_smoke.txt for the host-side check, and ends
// with EXIT_CODE when everything matched (or 99 naming the mismatch on stderr).
// It also reports the inputs a test reads from the build tree, so that the check
// sees whether this user could read them: the first two bytes of DIZU_INSTALLER,
// the first line of the file DIZU_SMOKE_FILE and of DIZU_SMOKE_FOLDER\smoke.txt.
#include <windows.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static int Fail(const char *what) {
  fprintf(stderr, "rig_smoke: %s\n", what);
  return 99;
}

// Writes "KEY=TEXT" with the first line (at most `limit` bytes) of the file at
// `path`, or "KEY=unreadable".
static void ReportFileStart(FILE *out, const char *key, const char *path, size_t limit) {
  char line[256] = "";
  FILE *in = fopen(path, "rb");
  if (!in) {
    fprintf(out, "%s=unreadable\n", key);
    return;
  }
  size_t n = fread(line, 1, limit < sizeof line - 1 ? limit : sizeof line - 1, in);
  fclose(in);
  line[n] = 0;
  line[strcspn(line, "\r\n")] = 0;
  fprintf(out, "%s=%s\n", key, line);
}

int main(int argc, char **argv) {
  if (argc < 3) return Fail("usage: rig_smoke.exe EXPECTED_D_TYPE EXIT_CODE [write-d]");
  UINT expected_type = (UINT)atoi(argv[1]);
  UINT d_type = GetDriveTypeA("D:\\");
  if (d_type != expected_type) {
    fprintf(stderr, "rig_smoke: D: has type %u, expected %u\n", d_type, expected_type);
    return 99;
  }
  char test_dir[MAX_PATH], relay_log[MAX_PATH], user[64];
  DWORD user_len = sizeof user;
  if (!GetEnvironmentVariableA("DIZU_TEST_DIR", test_dir, MAX_PATH)) return Fail("DIZU_TEST_DIR unset");
  if (!GetEnvironmentVariableA("DIZU_RELAY_LOG", relay_log, MAX_PATH)) return Fail("DIZU_RELAY_LOG unset");
  if (!GetUserNameA(user, &user_len)) return Fail("GetUserNameA failed");
  // The screen is the rig's own Xvfb, of the size asked for.
  int width = GetSystemMetrics(SM_CXSCREEN), height = GetSystemMetrics(SM_CYSCREEN);
  HWND window = CreateWindowExA(0, "STATIC", "rig smoke", WS_POPUP | WS_VISIBLE, 0, 0, 50, 50,
                                NULL, NULL, NULL, NULL);
  if (!window) return Fail("cannot create a window");
  DestroyWindow(window);
  // Goes through the relay trace when the run asks for it.
  GetTickCount();
  char path[MAX_PATH + 32];
  snprintf(path, sizeof path, "%s\\rig_smoke.txt", test_dir);
  FILE *out = fopen(path, "wb");
  if (!out) return Fail("cannot write DIZU_TEST_DIR/rig_smoke.txt");
  fprintf(out, "user=%s\nscreen=%dx%d\nd_type=%u\n", user, width, height, d_type);
  char input[MAX_PATH];
  if (GetEnvironmentVariableA("DIZU_INSTALLER", input, MAX_PATH)) ReportFileStart(out, "installer", input, 2);
  if (GetEnvironmentVariableA("DIZU_SMOKE_FILE", input, MAX_PATH)) ReportFileStart(out, "file", input, 255);
  if (GetEnvironmentVariableA("DIZU_SMOKE_FOLDER", input, MAX_PATH)) {
    char inner[MAX_PATH + 16];
    snprintf(inner, sizeof inner, "%s\\smoke.txt", input);
    ReportFileStart(out, "folder", inner, 255);
  }
  fclose(out);
  // A file on D: lands in the folder the host knows as DIZU_D_DIR.
  if (argc > 3 && strcmp(argv[3], "write-d") == 0) {
    FILE *d_file = fopen("D:\\rig_smoke_d.txt", "w");
    if (!d_file) return Fail("cannot write D:\\rig_smoke_d.txt");
    fputs("on d\n", d_file);
    fclose(d_file);
  }
  return atoi(argv[2]);
}
