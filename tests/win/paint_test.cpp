// The installer's painting, read back as pixels from a real window.
#include "screen/screen.h"

#include <gtest/gtest.h>

#include <string.h>
#include <vector>

#include "installer/installer.h"
#include "tests/win/kit_helpers.h"

namespace {

// A picture smaller than the test window, so that what lies beyond it shows
// that nothing is drawn there. Green stays within 0x40..0x7F and red within
// 0x00..0x3F: no picture pixel has a colour of the title, the labels or the
// buttons.
enum { PictureW = 300, PictureH = 240 };
std::vector<uint32_t> Picture;

uint32_t PicturePixel(int x, int y) {
  return (uint32_t)(x & 0xFF) | (uint32_t)(0x40 + (y & 0x3F)) << 8 | (uint32_t)((x >> 8) * 16 + (y >> 6)) << 16;
}

// The DIB form (0x00RRGGBB) of a colour value (0x00BBGGRR).
uint32_t Dib(COLORREF colour) {
  return (colour & 0xFF) << 16 | (colour & 0xFF00) | (colour >> 16 & 0xFF);
}

// The client area as top-down 32-bit pixels.
struct Capture {
  std::vector<uint32_t> pixels;
  uint32_t at(int x, int y) const { return pixels[(size_t)y * TestWindowWidth + x] & 0xFFFFFF; }
};

Capture CaptureWindow() {
  Capture capture;
  capture.pixels.resize((size_t)TestWindowWidth * TestWindowHeight);
  BITMAPINFO info = {};
  info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  info.bmiHeader.biWidth = TestWindowWidth;
  info.bmiHeader.biHeight = -TestWindowHeight;
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  void *bits = NULL;
  HDC memory = CreateCompatibleDC(WindowDC);
  HBITMAP bitmap = CreateDIBSection(WindowDC, &info, DIB_RGB_COLORS, &bits, NULL, 0);
  HGDIOBJ old = SelectObject(memory, bitmap);
  BitBlt(memory, 0, 0, TestWindowWidth, TestWindowHeight, WindowDC, 0, 0, SRCCOPY);
  GdiFlush();
  memcpy(capture.pixels.data(), bits, capture.pixels.size() * 4);
  SelectObject(memory, old);
  DeleteObject(bitmap);
  DeleteDC(memory);
  return capture;
}

struct Box {
  int left, top, right, bottom;  // right and bottom exclusive
  bool contains(int x, int y) const { return x >= left && x < right && y >= top && y < bottom; }
};

// RoundRect(40, top, 139, top + 30) covers x 40..138 and y top..top+29.
Box ButtonBox(int item) {
  int top = 50 + 60 * (item - 1);
  return {40, top, 139, top + 30};
}

const Box TitleShadowBox = {PictureW - 165, PictureH - 58, PictureW - 15, PictureH - 8};
const Box TitleBox = {PictureW - 166, PictureH - 59, PictureW - 16, PictureH - 9};

void Fill(Box box, COLORREF colour) {
  RECT rect = {box.left, box.top, box.right, box.bottom};
  HBRUSH brush = CreateSolidBrush(colour);
  FillRect(WindowDC, &rect, brush);
  DeleteObject(brush);
}

class Painting : public ::testing::Test {
 protected:
  void SetUp() override {
    DrainMessages();
    SelectedItem = 1;
    strcpy(ItemLabel[1], "Install");
    strcpy(ItemLabel[2], "Uninstall");
    strcpy(ItemLabel[3], "Exit");
    Fill({0, 0, TestWindowWidth, TestWindowHeight}, 0x123456);
  }
};

TEST_F(Painting, PictureOneToOneAndNothingBeyond) {
  PaintWindow();
  Capture shot = CaptureWindow();
  int checked = 0;
  for (int y = 0; y < TestWindowHeight; y++) {
    for (int x = 0; x < TestWindowWidth; x++) {
      bool covered = TitleShadowBox.contains(x, y) || TitleBox.contains(x, y);
      for (int i = 1; i <= 3; i++) covered = covered || ButtonBox(i).contains(x, y);
      if (covered) continue;
      uint32_t expected = x < PictureW && y < PictureH ? PicturePixel(x, y) : Dib(0x123456);
      ASSERT_EQ(expected, shot.at(x, y)) << "pixel " << x << "," << y;
      checked++;
    }
  }
  EXPECT_GT(checked, PictureW * PictureH / 2);
}

TEST_F(Painting, ButtonBodiesOutlinesAndLabels) {
  for (uint16_t selected = 1; selected <= 3; selected++) {
    SelectedItem = selected;
    PaintWindow();
    Capture shot = CaptureWindow();
    for (int i = 1; i <= 3; i++) {
      Box box = ButtonBox(i);
      bool is_selected = i == selected;
      COLORREF body = is_selected ? 0xF0B0B0 : 0x752020;
      COLORREF label = is_selected ? 0xFFFFFF : 0xEEDDDD;
      COLORREF other_label = is_selected ? 0xEEDDDD : 0xFFFFFF;
      // Left of the label, at mid-height: the body; the outline is the default black pen.
      EXPECT_EQ(Dib(body), shot.at(box.left + 4, box.top + 15)) << "item " << i << " selected " << selected;
      EXPECT_EQ(Dib(body), shot.at(box.right - 5, box.top + 2)) << "item " << i;
      EXPECT_EQ(0u, shot.at(box.left, box.top + 15)) << "item " << i;
      EXPECT_EQ(0u, shot.at(box.right - 1, box.top + 15)) << "item " << i;
      EXPECT_EQ(0u, shot.at(box.left + 50, box.top)) << "item " << i;
      EXPECT_EQ(0u, shot.at(box.left + 50, box.bottom - 1)) << "item " << i;
      // Rounded corners: the picture shows at the rectangle's very corner.
      EXPECT_EQ(PicturePixel(box.left, box.top), shot.at(box.left, box.top)) << "item " << i;
      int label_pixels = 0, wrong_label_pixels = 0;
      for (int y = box.top; y < box.bottom; y++) {
        for (int x = box.left; x < box.right; x++) {
          if (shot.at(x, y) == Dib(label)) label_pixels++;
          if (shot.at(x, y) == Dib(other_label)) wrong_label_pixels++;
        }
      }
      EXPECT_GT(label_pixels, 10) << "item " << i << " selected " << selected;
      EXPECT_EQ(0, wrong_label_pixels) << "item " << i << " selected " << selected;
    }
  }
}

TEST_F(Painting, TitleWithItsShadowInTheirRectangles) {
  PaintWindow();
  Capture shot = CaptureWindow();
  int title = 0, shadow = 0, shadow_under_title = 0;
  for (int y = 0; y < TestWindowHeight; y++) {
    for (int x = 0; x < TestWindowWidth; x++) {
      uint32_t pixel = shot.at(x, y);
      if (pixel == Dib(0xF0FFFF)) {
        title++;
        EXPECT_TRUE(TitleBox.contains(x, y)) << x << "," << y;
        // The shadow lies one pixel right of and below the light text: there
        // the picture is covered (by the shadow, the text or their blend).
        if (shot.at(x + 1, y + 1) != PicturePixel(x + 1, y + 1)) shadow_under_title++;
      }
      if (pixel == Dib(0x000040)) {
        shadow++;
        EXPECT_TRUE(TitleShadowBox.contains(x, y)) << x << "," << y;
      }
    }
  }
  EXPECT_GT(title, 50);
  EXPECT_GT(shadow, 10);
  EXPECT_EQ(title, shadow_under_title);
  // Two lines, the text wrapped in its box: light pixels in the top and in the bottom half.
  int top_half = 0, bottom_half = 0;
  for (int y = TitleBox.top; y < TitleBox.bottom; y++) {
    for (int x = TitleBox.left; x < TitleBox.right; x++) {
      if (shot.at(x, y) != Dib(0xF0FFFF)) continue;
      (y < TitleBox.top + 16 ? top_half : bottom_half)++;
    }
  }
  EXPECT_GT(top_half, 0);
  EXPECT_GT(bottom_half, 0);
}

TEST_F(Painting, TextRectHoldsTheLastLabelsRectangle) {
  PaintWindow();
  EXPECT_EQ(40, TextRect.left);
  EXPECT_EQ(175, TextRect.top);
  EXPECT_EQ(139, TextRect.right);
  EXPECT_EQ(195, TextRect.bottom);
}

TEST_F(Painting, SelectItemDrawsOnlyOnAChange) {
  PaintWindow();
  const Box buttons = {40, 50, 139, 200};
  const Box elsewhere = {200, 20, 220, 40};
  // Mark the buttons and a part of the picture; whatever is drawn again shows.
  Fill(buttons, 0x00FF00);
  Fill(elsewhere, 0x00FF00);
  const struct {
    void (*hover)(void);
    uint16_t selected_after;
    bool draws;
  } steps[] = {
      {SelectItem1, 1, false},  // hovering the selected button draws nothing
      {SelectItem1, 1, false},
      {SelectItem2, 2, true},   // another button: the buttons are drawn again
      {SelectItem2, 2, false},
      {SelectItem3, 3, true},
      {SelectItem1, 1, true},
  };
  for (const auto &step : steps) {
    Fill(buttons, 0x00FF00);
    step.hover();
    EXPECT_EQ(step.selected_after, SelectedItem);
    Capture shot = CaptureWindow();
    uint32_t mark = Dib(0x00FF00);
    EXPECT_EQ(step.draws ? Dib(0xF0B0B0) : mark, shot.at(ButtonBox(step.selected_after).left + 4,
                                                       ButtonBox(step.selected_after).top + 15));
    for (int i = 1; i <= 3; i++) {
      if (i == step.selected_after) continue;
      EXPECT_EQ(step.draws ? Dib(0x752020) : mark, shot.at(ButtonBox(i).left + 4, ButtonBox(i).top + 15))
          << "item " << i;
    }
    // The picture is never drawn again, only the buttons.
    EXPECT_EQ(mark, shot.at(elsewhere.left + 5, elsewhere.top + 5));
    EXPECT_EQ(mark, shot.at(buttons.left + 50, 100));  // between buttons 1 and 2
  }
}

TEST(PictureInfo, DescribesATopDownThirtyTwoBitPicture) {
  uint32_t width = PictureWidth, height = PictureHeight;
  PictureWidth = 524;
  PictureHeight = 506;
  memset(&PictureInfo, 0xCC, sizeof PictureInfo);
  FillPictureInfo();
  EXPECT_EQ(40u, PictureInfo.biSize);
  EXPECT_EQ(524, PictureInfo.biWidth);
  EXPECT_EQ(-506, PictureInfo.biHeight);
  EXPECT_EQ(1, PictureInfo.biPlanes);
  EXPECT_EQ(32, PictureInfo.biBitCount);
  EXPECT_EQ((DWORD)BI_RGB, PictureInfo.biCompression);
  EXPECT_EQ(0u, PictureInfo.biSizeImage);
  EXPECT_EQ(1800, PictureInfo.biXPelsPerMeter);
  EXPECT_EQ(1800, PictureInfo.biYPelsPerMeter);
  EXPECT_EQ(0u, PictureInfo.biClrUsed);
  EXPECT_EQ(0u, PictureInfo.biClrImportant);
  PictureWidth = width;
  PictureHeight = height;
  FillPictureInfo();
}

TEST(TitleText, IsTheProductsTitle) { EXPECT_STREQ("Dizu 2.98.4 installation setup", TitleText); }

TEST(WaitWindow, CreatedTopMostRightOfTheCentre) {
  DrainMessages();
  HWND wait = ShowWaitWindow("PaintTestWindow");
  ASSERT_TRUE(wait != NULL);
  char text[64] = "";
  GetWindowTextA(wait, text, sizeof text);
  EXPECT_STREQ(" Please wait", text);
  EXPECT_TRUE(IsWindowVisible(wait));
  EXPECT_TRUE(GetWindowLongA(wait, GWL_EXSTYLE) & WS_EX_TOPMOST);
  LONG style = GetWindowLongA(wait, GWL_STYLE);
  EXPECT_FALSE(style & WS_SYSMENU);
  EXPECT_EQ(WS_CAPTION, style & WS_CAPTION);
  RECT rect;
  GetWindowRect(wait, &rect);
  EXPECT_EQ(GetSystemMetrics(SM_CXSCREEN) / 2 - 100, rect.left);
  EXPECT_EQ(GetSystemMetrics(SM_CYSCREEN) / 2 - 50, rect.top);
  EXPECT_EQ(260, rect.right - rect.left);
  EXPECT_EQ(100, rect.bottom - rect.top);
  EXPECT_EQ(0, TextRect.left);
  EXPECT_EQ(10, TextRect.top);
  EXPECT_EQ(260, TextRect.right);
  EXPECT_EQ(50, TextRect.bottom);
  DestroyWindow(wait);
}

TEST(WaitWindow, UnknownClassGivesNoWindow) {
  EXPECT_TRUE(ShowWaitWindow("NoSuchClassAnywhere") == NULL);
}

}  // namespace

int main(int argc, char **argv) {
  ::testing::InitGoogleTest(&argc, argv);
  MainWindow = CreateTestWindow("PaintTestWindow");
  if (MainWindow == NULL) {
    fprintf(stderr, "cannot create the test window\n");
    return 1;
  }
  // The state start-up prepares for the painting.
  WindowDC = GetDC(MainWindow);
  SetBkMode(WindowDC, TRANSPARENT);
  NormalBrush = CreateSolidBrush(0x752020);
  SelectedBrush = CreateSolidBrush(0xF0B0B0);
  ItemCount = 3;
  Picture.resize((size_t)PictureW * PictureH);
  for (int y = 0; y < PictureH; y++) {
    for (int x = 0; x < PictureW; x++) Picture[(size_t)y * PictureW + x] = PicturePixel(x, y);
  }
  PicturePixels = Picture.data();
  PictureWidth = PictureW;
  PictureHeight = PictureH;
  FillPictureInfo();
  return RUN_ALL_TESTS();
}
