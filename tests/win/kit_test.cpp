// Window class registration and the message pump.
#include "kit/window_kit.h"

#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>
#include <string>

#include "tests/win/kit_helpers.h"

namespace {

std::string SelfPath() {
  char path[MAX_PATH];
  GetModuleFileNameA(NULL, path, sizeof path);
  return path;
}

TEST(RegisterWindowClass, FieldsAsGiven) {
  RegisterWindowClass(DefWindowProcA, "KitTestClass", WHITE_BRUSH, NULL, IDC_ARROW, "SETUP");
  WNDCLASSA found = {};
  ASSERT_TRUE(GetClassInfoA(GetModuleHandleA(NULL), "KitTestClass", &found));
  EXPECT_EQ(0u, found.style);
  EXPECT_EQ(0, found.cbClsExtra);
  EXPECT_EQ(0, found.cbWndExtra);
  EXPECT_TRUE(found.hIcon == NULL);  // this program has no icon named SETUP
  EXPECT_EQ(LoadCursorA(NULL, IDC_ARROW), found.hCursor);
  EXPECT_EQ((HBRUSH)GetStockObject(WHITE_BRUSH), found.hbrBackground);
  EXPECT_TRUE(found.lpszMenuName == NULL);
  // A window of the class is handled by the default procedure.
  HWND window = CreateWindowExA(0, "KitTestClass", "x", WS_POPUP, 0, 0, 10, 10, NULL, NULL,
                                GetModuleHandleA(NULL), NULL);
  ASSERT_TRUE(window != NULL);
  SendMessageA(window, WM_SETTEXT, 0, (LPARAM) "12345");
  char text[16] = "";
  GetWindowTextA(window, text, sizeof text);
  EXPECT_STREQ("12345", text);
  DestroyWindow(window);
}

// A failed registration shows its box and ends the process through the normal
// termination, with a non-zero exit code. The child registers a class twice; this side answers the box.
TEST(RegisterWindowClass, FailureShowsABoxAndEndsNormally) {
  char marker[MAX_PATH];
  char temp[MAX_PATH];
  GetTempPathA(sizeof temp, temp);
  GetTempFileNameA(temp, "kit", 0, marker);
  DeleteFileA(marker);
  std::string command = "\"" + SelfPath() + "\" --register-twice \"" + marker + "\"";
  STARTUPINFOA startup = {};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process = {};
  ASSERT_TRUE(CreateProcessA(NULL, &command[0], NULL, NULL, FALSE, 0, NULL, NULL, &startup, &process));
  HWND box = NULL;
  for (int i = 0; i < 200 && box == NULL; i++) {
    Sleep(25);
    box = FindWindowA("#32770", "Error ");
    // Until it is shown the box may still hold the buttons it does not use.
    if (box != NULL && !IsWindowVisible(box)) box = NULL;
  }
  ASSERT_TRUE(box != NULL) << "no box with the caption \"Error \"";
  char text[64] = "";
  GetWindowTextA(GetDlgItem(box, 0xFFFF), text, sizeof text);
  EXPECT_STREQ("Can not Register Class", text);
  EXPECT_TRUE(GetDlgItem(box, IDOK) != NULL);
  EXPECT_TRUE(GetDlgItem(box, IDCANCEL) == NULL);  // MB_OK: one button
  SendMessageA(GetDlgItem(box, IDOK), BM_CLICK, 0, 0);
  ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(process.hProcess, 10000));
  DWORD code = 99;
  GetExitCodeProcess(process.hProcess, &code);
  EXPECT_EQ(1407u, code);  // README: ERROR_CANNOT_FIND_WND_CLASS; a failure never ends with 0
  CloseHandle(process.hProcess);
  CloseHandle(process.hThread);
  // The exit handler the child registered ran: the normal termination path.
  EXPECT_NE(INVALID_FILE_ATTRIBUTES, GetFileAttributesA(marker));
  DeleteFileA(marker);
}

LRESULT CALLBACK CountingProcedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  static int *count = NULL;
  if (message == WM_USER + 1) count = (int *)lparam;
  if (message == WM_USER + 2 && count != NULL) (*count)++;
  return DefWindowProcA(window, message, wparam, lparam);
}

TEST(PumpMessages, HandlesEverythingWaitingAndNeverWaits) {
  DrainMessages();
  WNDCLASSA window_class = {};
  window_class.lpfnWndProc = CountingProcedure;
  window_class.hInstance = GetModuleHandleA(NULL);
  window_class.lpszClassName = "KitPumpClass";
  RegisterClassA(&window_class);
  HWND first = CreateWindowExA(0, "KitPumpClass", "", WS_POPUP, 0, 0, 5, 5, NULL, NULL, NULL, NULL);
  HWND second = CreateWindowExA(0, "KitPumpClass", "", WS_POPUP, 0, 0, 5, 5, NULL, NULL, NULL, NULL);
  int handled = 0;
  SendMessageA(first, WM_USER + 1, 0, (LPARAM)&handled);
  DrainMessages();

  DWORD start = GetTickCount();
  EXPECT_FALSE(PumpMessages());  // empty queue: false at once
  EXPECT_LT(GetTickCount() - start, 500u);

  MSG before = CurrentMessage;
  for (int i = 0; i < 5; i++) PostMessageA(i % 2 ? first : second, WM_USER + 2, 0, 0);
  PostThreadMessageA(GetCurrentThreadId(), WM_QUIT, 0, 0);  // handled like any other
  PostMessageA(first, WM_USER + 2, 0, 0);
  EXPECT_TRUE(PumpMessages());
  EXPECT_EQ(6, handled);  // both windows' messages, also those after the quit message
  MSG left;
  EXPECT_FALSE(PeekMessageA(&left, NULL, WM_USER, WM_USER + 100, PM_NOREMOVE));
  EXPECT_EQ(0, memcmp(&before, &CurrentMessage, sizeof before));
  EXPECT_FALSE(PumpMessages());
  DestroyWindow(first);
  DestroyWindow(second);
}

}  // namespace

static char MarkerPath[MAX_PATH];
static void WriteMarker(void) {
  FILE *file = fopen(MarkerPath, "w");
  if (file != NULL) fclose(file);
}

int main(int argc, char **argv) {
  if (argc == 3 && strcmp(argv[1], "--register-twice") == 0) {
    snprintf(MarkerPath, sizeof MarkerPath, "%s", argv[2]);
    atexit(WriteMarker);
    RegisterWindowClass(DefWindowProcA, "KitTwice", WHITE_BRUSH, NULL, IDC_ARROW, "SETUP");
    RegisterWindowClass(DefWindowProcA, "KitTwice", WHITE_BRUSH, NULL, IDC_ARROW, "SETUP");
    return 42;  // not reached: the second registration ends the process
  }
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
