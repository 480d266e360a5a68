// The planted DLL test's control: a program that only opens a window, as the
// installer does, but leaves the DLL search order as Windows sets it. Its
// window has the installer's class, caption and button colour so that the
// driver waits for it and ends it with Esc the same way.
#include <windows.h>

#include "tests/e2e/driver.h"

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int) {
  WNDCLASSA window_class;
  ZeroMemory(&window_class, sizeof window_class);
  window_class.lpfnWndProc = DefWindowProcA;
  window_class.hInstance = instance;
  window_class.hbrBackground = CreateSolidBrush(0x752020);
  window_class.lpszClassName = DriverTitleText;
  if (!RegisterClassA(&window_class)) return 2;
  HWND window = CreateWindowExA(0, DriverTitleText, DriverTitleText, WS_OVERLAPPED | WS_VISIBLE,
                                100, 100, 524, 525, NULL, NULL, instance, NULL);
  if (window == NULL) return 3;
  MSG message;
  while (GetMessageA(&message, NULL, 0, 0) > 0) {
    if (message.message == WM_KEYDOWN && message.wParam == VK_ESCAPE) return 0;
    DispatchMessageA(&message);
  }
  return 4;
}
