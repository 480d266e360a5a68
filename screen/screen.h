// The installer's painting, its wait window and the decoded background picture.
#pragma once
#include <windows.h>
#include <stdint.h>

extern const char TitleText[];         // "Dizu 2.98.4 installation setup"

// The one picture the installer carries and its window is made for.
enum { InstallerPictureWidth = 524, InstallerPictureHeight = 506 };

extern uint32_t PictureWidth;
extern uint32_t PictureHeight;
extern uint32_t *PicturePixels;        // top-down 32-bit pixels: blue, green, red, 0
extern BITMAPINFOHEADER PictureInfo;   // serves alone as the BITMAPINFO of the blit

void FillPictureInfo(void);
void PaintWindow(void);
void PaintButtons(void);
void SelectItem(uint16_t item);
void SelectItem1(void);                // the hover routines of buttons 1, 2 and 3
void SelectItem2(void);
void SelectItem3(void);
HWND ShowWaitWindow(const char *class_name);
