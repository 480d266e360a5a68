/*
 * Paints the installer's window: the decoded picture is blitted as a top-down 32-bit bitmap
 * described by PictureInfo, the title is drawn twice to give it a shadow, then the buttons.
 * FillPictureInfo needs PictureWidth and PictureHeight set and must run before PaintWindow.
 * SelectItem, reached through the three no-argument wrappers, repaints only the buttons when the
 * selection changes.
 */
#include "screen/screen.h"

#include "installer/installer.h"

const char TitleText[] = "Dizu 2.98.4 installation setup";

uint32_t PictureWidth;
uint32_t PictureHeight;
uint32_t *PicturePixels;
BITMAPINFOHEADER PictureInfo;

enum : COLORREF {
  TitleShadowColour = 0x000040,
  TitleColour = 0xF0FFFF,
  LabelColour = 0xEEDDDD,
  SelectedLabelColour = 0xFFFFFF
};

void FillPictureInfo(void) {
  PictureInfo.biSize = sizeof(BITMAPINFOHEADER);
  PictureInfo.biWidth = (LONG)PictureWidth;
  // StretchDIBits then takes the first row of PicturePixels as the top line of the window.
  PictureInfo.biHeight = -(LONG)PictureHeight;  // top-down rows
  PictureInfo.biPlanes = 1;
  PictureInfo.biBitCount = 32;
  PictureInfo.biCompression = BI_RGB;
  PictureInfo.biSizeImage = 0;
  PictureInfo.biXPelsPerMeter = 1800;
  PictureInfo.biYPelsPerMeter = 1800;
  PictureInfo.biClrUsed = 0;
  PictureInfo.biClrImportant = 0;
}

static void DrawTextAt(HDC dc, const char *text, LONG left, LONG top, LONG right, LONG bottom, UINT flags) {
  TextRect.left = left;
  TextRect.top = top;
  TextRect.right = right;
  TextRect.bottom = bottom;
  DrawTextA(dc, text, -1, &TextRect, flags);
}

void PaintWindow(void) {
  LONG w = (LONG)PictureWidth;
  LONG h = (LONG)PictureHeight;
  StretchDIBits(WindowDC, 0, 0, w, h, 0, 0, w, h, PicturePixels, (const BITMAPINFO *)&PictureInfo,
                DIB_RGB_COLORS, SRCCOPY);
  SetTextColor(WindowDC, TitleShadowColour);
  // The shadow sits one pixel right of and below the title drawn next; the later text covers the
  // earlier, so this order matters.
  DrawTextAt(WindowDC, TitleText, w - 165, h - 58, w - 15, h - 8, DT_CENTER | DT_VCENTER | DT_WORDBREAK);
  SetTextColor(WindowDC, TitleColour);
  DrawTextAt(WindowDC, TitleText, w - 166, h - 59, w - 16, h - 9, DT_CENTER | DT_VCENTER | DT_WORDBREAK);
  PaintButtons();
}

void PaintButtons(void) {
  for (uint16_t i = 1; i <= ItemCount; i++) {
    // Each button body is 30 pixels high, 60 apart: item 1 spans 50 to 80, item 2 spans 110 to
    // 140.
    LONG top = 50 + 60 * (i - 1);
    bool selected = i == SelectedItem;
    SelectObject(WindowDC, selected ? SelectedBrush : NormalBrush);
    RoundRect(WindowDC, 40, top, 139, top + 30, 8, 20);
    SetTextColor(WindowDC, selected ? SelectedLabelColour : LabelColour);
    DrawTextAt(WindowDC, ItemLabel[i], 40, top + 5, 139, top + 25, DT_CENTER | DT_VCENTER);
  }
}

void SelectItem(uint16_t item) {
  // The hot-area loop calls hover routines on every mouse move over an area, so this early return
  // avoids repainting when nothing changed.
  if (SelectedItem == item) return;
  SelectedItem = item;
  PaintButtons();
}

void SelectItem1(void) { SelectItem(1); }
void SelectItem2(void) { SelectItem(2); }
void SelectItem3(void) { SelectItem(3); }
