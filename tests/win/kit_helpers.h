// Helpers shared by the window kit's Win32 tests: a plain test window at a
// known place, pointer placement and queue draining.
#pragma once
#include <windows.h>

#include <gtest/gtest.h>

// Client origin of the test window on the screen; the window has no frame.
enum { TestWindowX = 200, TestWindowY = 150, TestWindowWidth = 320, TestWindowHeight = 260 };

inline HWND CreateTestWindow(const char *class_name) {
  WNDCLASSA window_class = {};
  window_class.lpfnWndProc = DefWindowProcA;
  window_class.hInstance = GetModuleHandleA(NULL);
  window_class.hbrBackground = (HBRUSH)GetStockObject(WHITE_BRUSH);
  window_class.hCursor = LoadCursorA(NULL, IDC_ARROW);
  window_class.lpszClassName = class_name;
  RegisterClassA(&window_class);  // a second registration of the same class fails harmlessly
  return CreateWindowExA(0, class_name, class_name, WS_POPUP | WS_VISIBLE, TestWindowX, TestWindowY,
                         TestWindowWidth, TestWindowHeight, NULL, NULL, GetModuleHandleA(NULL), NULL);
}

// Hands every waiting message to its window until the queue has stayed empty
// for a while: the real pointer moves that SetCursorPos causes arrive late.
inline void DrainMessages() {
  int quiet_rounds = 0;
  while (quiet_rounds < 4) {
    MSG message;
    bool any = false;
    while (PeekMessageA(&message, NULL, 0, 0, PM_REMOVE)) {
      any = true;
      TranslateMessage(&message);
      DispatchMessageA(&message);
    }
    quiet_rounds = any ? 0 : quiet_rounds + 1;
    Sleep(15);
  }
}

// Puts the pointer on a client point of the test window. Posted messages take
// the pointer position of the moment they are posted as their point.
inline void PlacePointer(int client_x, int client_y) {
  SetCursorPos(TestWindowX + client_x, TestWindowY + client_y);
}
