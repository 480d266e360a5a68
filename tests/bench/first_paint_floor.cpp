// The floor for the installer's start-up to first paint: the least a program
// does to show the same window with the same picture. Same class name and
// title, size, styles and centring as the installer's window; one decode of
// the embedded picture and one StretchDIBits of it. The three button bodies
// are laid into the pixels before the blit, in the colours the installer
// paints them, so that the driver's test for a painted window (those
// bodies' colours) sees this window painted exactly as it sees the
// installer's. Esc ends it, as it ends the installer.
#include <windows.h>
#include <stdlib.h>

#include "installer/menu.h"
#include "kit/rle_picture.h"

extern "C" const uint8_t RlePicture[];
extern "C" const uint8_t RlePictureEnd[];

static const char FloorTitle[] = "Dizu 2.98.4 installation setup";

static uint32_t FloorWidth, FloorHeight;
static uint32_t *FloorPixels;
static BITMAPINFOHEADER FloorInfo;

// 0x00RRGGBB words of the picture for the COLORREFs 0xF0B0B0 (item 1, selected) and 0x752020.
static void FillButtonBodies(void) {
  for (uint32_t item = 0; item < 3; item++) {
    uint32_t word = item == 0 ? 0xB0B0F0 : 0x202075;
    for (uint32_t y = 50 + 60 * item; y < 80 + 60 * item && y < FloorHeight; y++)
      for (uint32_t x = 40; x < 139 && x < FloorWidth; x++) FloorPixels[y * FloorWidth + x] = word;
  }
}

static void DecodeFloorPicture(void) {
  FloorWidth = RlePictureWidth(RlePicture);
  FloorHeight = RlePictureHeight(RlePicture);
  size_t pixel_nwords = (size_t)FloorWidth * FloorHeight;
  FloorPixels = (uint32_t *)calloc(pixel_nwords ? pixel_nwords : 1, 4);
  if (FloorPixels == NULL) ExitProcess(ERROR_NOT_ENOUGH_MEMORY);
  DecodeRlePicture(RlePicture + RleHeaderSize, (size_t)(RlePictureEnd - RlePicture) - RleHeaderSize,
                   FloorPixels, pixel_nwords, NULL);
  FillButtonBodies();
  FloorInfo.biSize = sizeof FloorInfo;
  FloorInfo.biWidth = (LONG)FloorWidth;
  FloorInfo.biHeight = -(LONG)FloorHeight;  // top-down rows
  FloorInfo.biPlanes = 1;
  FloorInfo.biBitCount = 32;
  FloorInfo.biCompression = BI_RGB;
}

static void BlitPicture(HDC dc) {
  StretchDIBits(dc, 0, 0, (int)FloorWidth, (int)FloorHeight, 0, 0, (int)FloorWidth, (int)FloorHeight,
                FloorPixels, (const BITMAPINFO *)&FloorInfo, DIB_RGB_COLORS, SRCCOPY);
}

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int) {
  DecodeFloorPicture();
  WNDCLASSA window_class = {};
  window_class.lpfnWndProc = DefWindowProcA;
  window_class.hInstance = instance;
  window_class.hCursor = LoadCursorA(NULL, IDC_ARROW);
  window_class.hbrBackground = (HBRUSH)GetStockObject(WHITE_BRUSH);
  window_class.lpszClassName = FloorTitle;
  if (RegisterClassA(&window_class) == 0) return 1;
  int x = CentreWindowOrigin(GetSystemMetrics(SM_CXSCREEN), FloorWidth);
  int y = CentreWindowOrigin(GetSystemMetrics(SM_CYSCREEN), FloorHeight);
  int height = (int)FloorHeight + GetSystemMetrics(SM_CYCAPTION);
  HWND window = CreateWindowExA(WS_EX_DLGMODALFRAME, FloorTitle, FloorTitle, WS_VISIBLE, x, y,
                                (int)FloorWidth, height, NULL, NULL, instance, NULL);
  if (window == NULL) return 1;
  HDC dc = GetDC(window);

  // The window's first messages (its first WM_PAINT erases it to white)
  // are handled before the blit, as the installer does.
  MSG message;
  while (PeekMessageA(&message, NULL, 0, 0, PM_REMOVE)) DispatchMessageA(&message);
  BlitPicture(dc);
  for (;;) {
    if (GetMessageA(&message, window, 0, 0) <= 0) return 0;  // the window is gone
    TranslateMessage(&message);
    DispatchMessageA(&message);
    if (message.message == WM_PAINT) BlitPicture(dc);
    if (message.message == WM_KEYDOWN && message.wParam == VK_ESCAPE) {
      DestroyWindow(window);
      return 0;
    }
  }
}
