// The window kit: window class registration, the hot-area input loop and the
// non-blocking message pump. It knows nothing of the installer.
#pragma once
#include <windows.h>
#include <stdint.h>

typedef void (*HotAreaRoutine)(void);

// One rectangle of a window's client area; all four edges are inclusive.
struct HotArea {
  uint32_t left;
  uint32_t top;
  uint32_t right;
  uint32_t bottom;
  HCURSOR cursor;            // set on every mouse move over the area; 0 leaves the cursor alone
  HotAreaRoutine on_click;   // run on a left-button release; in record 0 the paint routine
  HotAreaRoutine on_hover;   // run on every mouse move over the area
};

enum { HotAreaRecords = 41, HotAreaMaxCount = 40 };

// Record 0 holds only the paint routine; records 1..count are the active areas.
struct HotAreaTable {
  HotArea area[HotAreaRecords];
};

// RunHotAreaLoop's results besides a virtual-key code (1..254).
enum : uint16_t {
  HotAreaWindowLost = 0,     // GetMessageA failed: the loop's window is gone
  HotAreaNestedEnd = 0xFFFF  // a click routine ran a nested loop that replaced CurrentMessage
};

extern MSG CurrentMessage;   // the last message the hot-area loop retrieved
extern RECT TextRect;        // the one rectangle every text drawing passes through

// A class that cannot be registered ends the process after a box, with this
// exit code (ERROR_CANNOT_FIND_WND_CLASS).
enum { WindowKitExitCodeNoClass = 1407 };

void RegisterWindowClass(WNDPROC window_procedure, const char *class_name, int background_object,
                         HINSTANCE cursor_module, const char *cursor_name, const char *icon_name);
uint16_t RunHotAreaLoop(HWND window, uint32_t count, HotAreaTable table);
bool PumpMessages(void);
