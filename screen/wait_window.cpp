/*
 * Shows a topmost wait box near the screen's centre, draws its text once through the shared
 * TextRect, then pumps pending messages; the caller keeps the returned window.
 */
#include "screen/screen.h"

#include "kit/window_kit.h"

enum : COLORREF { WaitTextColour = 0x0E0D1D };

HWND ShowWaitWindow(const char *class_name) {
  // The 260-wide box starts 100 left of centre, so its own centre sits 30 pixels right of the
  // screen's.
  int x = GetSystemMetrics(SM_CXSCREEN) / 2 - 100;
  int y = GetSystemMetrics(SM_CYSCREEN) / 2 - 50;
  HWND window = CreateWindowExA(WS_EX_TOPMOST, class_name, " Please wait", WS_VISIBLE, x, y, 260, 100,
                                NULL, NULL, GetModuleHandleA(NULL), NULL);
  // GetDC(NULL) would be the whole screen's context: draw nothing without a window.
  if (window == NULL) return NULL;
  HDC dc = GetDC(window);
  SetTextColor(dc, WaitTextColour);
  TextRect.left = 0;
  TextRect.top = 10;
  TextRect.right = 260;
  TextRect.bottom = 50;
  DrawTextA(dc, "Please Wait ...", -1, &TextRect, DT_CENTER | DT_VCENTER);
  PumpMessages();
  ReleaseDC(window, dc);
  return window;
}
