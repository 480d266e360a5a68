#include "kit/window_kit.h"

#include <stddef.h>
#include <stdlib.h>

#include "kit/hit_test.h"

static_assert(offsetof(HotArea, left) == offsetof(AreaEdges, left) &&
              offsetof(HotArea, top) == offsetof(AreaEdges, top) &&
              offsetof(HotArea, right) == offsetof(AreaEdges, right) &&
              offsetof(HotArea, bottom) == offsetof(AreaEdges, bottom),
              "a hot area begins with its four edges");

MSG CurrentMessage;
RECT TextRect;

void RegisterWindowClass(WNDPROC window_procedure, const char *class_name, int background_object,
                         HINSTANCE cursor_module, const char *cursor_name, const char *icon_name) {
  HINSTANCE self = GetModuleHandleA(NULL);
  WNDCLASSA window_class = {};
  window_class.style = 0;
  window_class.lpfnWndProc = window_procedure;
  window_class.hInstance = self;
  window_class.hIcon = LoadIconA(self, icon_name);
  window_class.hCursor = LoadCursorA(cursor_module, cursor_name);
  window_class.hbrBackground = (HBRUSH)GetStockObject(background_object);
  window_class.lpszClassName = class_name;
  if (RegisterClassA(&window_class) == 0) {
    MessageBoxA(GetFocus(), "Can not Register Class", "Error ", MB_OK);
    exit(WindowKitExitCodeNoClass);  // normal termination: the program's exit handlers still run
  }
}

uint16_t RunHotAreaLoop(HWND window, uint32_t count, HotAreaTable table) {
  // `table` is the call's own snapshot: routines that change the caller's
  // table affect the next call only.
  if (count > HotAreaMaxCount) count = HotAreaMaxCount;
  uint32_t remembered = 0;
  // The first pass hit-tests the point of the last message an earlier call saw.
  CurrentMessage.message = WM_MOUSEMOVE;
  for (;;) {
    switch (CurrentMessage.message) {
      case WM_PAINT:
        UpdateWindow(window);
        table.area[0].on_click();  // the paint routine is always set
        break;
      case WM_MOUSEMOVE: {
        remembered = FindArea(table.area, sizeof(HotArea), count, CurrentMessage.pt.x, CurrentMessage.pt.y);
        if (remembered != 0) {
          const HotArea &area = table.area[remembered];
          if (area.cursor != NULL) SetCursor(area.cursor);
          if (area.on_hover != NULL) area.on_hover();
        }
        break;
      }
      case WM_LBUTTONUP:
        // Presses are not tracked: the release acts on the area of the last move.
        if (remembered != 0 && table.area[remembered].on_click != NULL) {
          table.area[remembered].on_click();
          if (CurrentMessage.message != WM_LBUTTONUP) return HotAreaNestedEnd;
        }
        break;
      default:
        break;
    }
    if (CurrentMessage.message == WM_LBUTTONUP) RedrawWindow(window, NULL, NULL, RDW_INVALIDATE);
    // Retrieval fails once the window is gone (the default procedure destroys
    // it on Alt+F4); waiting on would spin without end.
    if (GetMessageA(&CurrentMessage, window, 0, 0) == -1) return HotAreaWindowLost;
    TranslateMessage(&CurrentMessage);
    DispatchMessageA(&CurrentMessage);
    ScreenToClient(window, &CurrentMessage.pt);
    if (CurrentMessage.message == WM_KEYDOWN) return LOWORD(CurrentMessage.wParam);
  }
}

bool PumpMessages(void) {
  MSG message;
  if (!PeekMessageA(&message, NULL, 0, 0, PM_REMOVE)) return false;
  do {
    TranslateMessage(&message);
    DispatchMessageA(&message);
  } while (PeekMessageA(&message, NULL, 0, 0, PM_REMOVE));
  return true;
}
