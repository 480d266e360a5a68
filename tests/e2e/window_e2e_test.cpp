// The installer's window, worked from outside through the driver: placement,
// style, what it shows, and what the keys and the mouse do to it.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>

#include "kit/rle_picture.h"
#include "tests/e2e/driver.h"

extern "C" const uint8_t RlePicture[];
extern "C" const uint8_t RlePictureEnd[];

namespace {

const COLORREF NormalBody = 0x752020;
const COLORREF SelectedBody = 0xF0B0B0;
const int ButtonTop[4] = {0, 50, 110, 170};

// Starts the installer, waits for its painted window and parks the pointer
// away from the buttons, so that a hover does not change the selection.
bool StartPainted(InstallerRun *run) {
  if (!StartInstaller(run, NULL)) return false;
  if (!WaitForMainWindow(run, 20000)) return false;
  return MoveMouseToClient(run->window, 300, 300);
}

// The selected item as the pixels show it: the one button with the light body,
// the two others dark; 0 when the buttons show anything else. Each body is read
// left and right of its label.
int ShownSelection(HWND window) {
  ClientPixels pixels;
  if (!ReadClientPixels(window, &pixels)) return 0;
  int selected = 0;
  for (int item = 1; item <= 3; item++) {
    int y = ButtonTop[item] + 15;
    COLORREF left = PixelAt(pixels, 50, y), right = PixelAt(pixels, 128, y);
    if (left != right) return 0;
    if (left == SelectedBody) {
      if (selected != 0) return 0;
      selected = item;
    } else if (left != NormalBody) {
      return 0;
    }
  }
  return selected;
}

int WaitForSelection(HWND window, int item, DWORD timeout_ms) {
  DWORD start = GetTickCount();
  for (;;) {
    int shown = ShownSelection(window);
    if (shown == item || GetTickCount() - start >= timeout_ms) return shown;
    Sleep(10);
  }
}

// Whether a client pixel lies under a button (with its outline) or the title box.
bool CoveredByDrawing(int x, int y) {
  for (int item = 1; item <= 3; item++) {
    if (x >= 39 && x <= 140 && y >= ButtonTop[item] - 1 && y <= ButtonTop[item] + 31) return true;
  }
  return x >= 357 && x <= 510 && y >= 446 && y <= 499;
}

class WindowE2e : public ::testing::Test {
 protected:
  void TearDown() override { StopInstaller(&run); }
  InstallerRun run;
};

TEST_F(WindowE2e, EscEndsWithExitCodeZero) {
  ASSERT_TRUE(StartPainted(&run));
  ASSERT_TRUE(PressKey(run.window, VK_ESCAPE));
  EXPECT_EQ(WaitForExit(&run, 5000), 0u);
}

// Centred by halving the screen and the picture, the caption height left out.
TEST_F(WindowE2e, PlacementAndStyle) {
  struct Placement {
    int screen_width, screen_height, left, top;
  };
  const Placement Placements[] = {
      {1920, 1080, 698, 287},
      {1366, 768, 421, 131},
  };
  ASSERT_TRUE(StartPainted(&run));
  int screen_width = GetSystemMetrics(SM_CXSCREEN), screen_height = GetSystemMetrics(SM_CYSCREEN);
  const Placement *expected = NULL;
  for (const Placement &placement : Placements) {
    if (placement.screen_width == screen_width && placement.screen_height == screen_height)
      expected = &placement;
  }
  ASSERT_NE(expected, nullptr) << "no expected placement for a " << screen_width << " x "
                               << screen_height << " screen";
  RECT outer;
  ASSERT_TRUE(GetWindowRect(run.window, &outer));
  EXPECT_EQ(outer.left, expected->left);
  EXPECT_EQ(outer.top, expected->top);
  EXPECT_EQ(outer.right - outer.left, 524);
  EXPECT_EQ(outer.bottom - outer.top, 506 + GetSystemMetrics(SM_CYCAPTION));

  char text[256];
  ASSERT_GT(GetWindowTextA(run.window, text, sizeof text), 0);
  EXPECT_STREQ(text, "Dizu 2.98.4 installation setup");
  ASSERT_GT(GetClassNameA(run.window, text, sizeof text), 0);
  EXPECT_STREQ(text, "Dizu 2.98.4 installation setup");

  LONG style = GetWindowLongA(run.window, GWL_STYLE);
  LONG ex_style = GetWindowLongA(run.window, GWL_EXSTYLE);
  EXPECT_EQ(style & WS_CAPTION, WS_CAPTION) << std::hex << style;
  EXPECT_EQ(style & WS_SYSMENU, 0) << std::hex << style;
  EXPECT_EQ(style & WS_THICKFRAME, 0) << std::hex << style;
  EXPECT_EQ(style & (WS_MINIMIZEBOX | WS_MAXIMIZEBOX), 0) << std::hex << style;
  EXPECT_EQ(style & (WS_CHILD | WS_POPUP), 0) << std::hex << style;
  EXPECT_NE(ex_style & WS_EX_DLGMODALFRAME, 0) << std::hex << ex_style;
  EXPECT_EQ(ex_style & WS_EX_TOPMOST, 0) << std::hex << ex_style;
}

// Wherever no button or title is drawn, the client area is the picture one to one.
TEST_F(WindowE2e, PictureShownOneToOne) {
  uint32_t width = RlePictureWidth(RlePicture), height = RlePictureHeight(RlePicture);
  ASSERT_EQ(width, 524u);
  ASSERT_EQ(height, 506u);
  std::vector<uint32_t> picture((size_t)width * height, 0xDEADBEEF);
  RleStop stop;
  DecodeRlePicture(RlePicture + RleHeaderSize, (size_t)(RlePictureEnd - RlePicture) - RleHeaderSize,
                   picture.data(), picture.size(), &stop);
  ASSERT_EQ(stop, RleStopEndMarker);

  ASSERT_TRUE(StartPainted(&run));
  ClientPixels pixels;
  ASSERT_TRUE(ReadClientPixels(run.window, &pixels));
  ASSERT_GT(pixels.width, 400);
  ASSERT_GT(pixels.height, 400);
  ASSERT_LE(pixels.width, (int)width);
  ASSERT_LE(pixels.height, (int)height);
  size_t compared = 0, mismatches = 0;
  int first_x = -1, first_y = -1;
  for (int y = 0; y < pixels.height; y++) {
    for (int x = 0; x < pixels.width; x++) {
      if (CoveredByDrawing(x, y)) continue;
      compared++;
      uint32_t want = picture[(size_t)y * width + x] & 0xFFFFFF;
      if (pixels.bgrx[(size_t)y * pixels.width + x] != want) {
        if (mismatches++ == 0) first_x = x, first_y = y;
      }
    }
  }
  EXPECT_GT(compared, 200000u);
  EXPECT_EQ(mismatches, 0u) << "first at (" << first_x << ", " << first_y << "): shown "
                            << std::hex << pixels.bgrx[(size_t)first_y * pixels.width + first_x]
                            << ", picture " << picture[(size_t)first_y * width + first_x];
}

TEST_F(WindowE2e, FirstButtonSelectedAtStart) {
  ASSERT_TRUE(StartPainted(&run));
  ClientPixels pixels;
  ASSERT_TRUE(ReadClientPixels(run.window, &pixels));
  // A band of each body, between the rounded ends and above and below the label.
  for (int item = 1; item <= 3; item++) {
    COLORREF want = item == 1 ? SelectedBody : NormalBody;
    for (int x = 46; x <= 133; x++) {
      for (int y : {ButtonTop[item] + 2, ButtonTop[item] + 28}) {
        ASSERT_EQ(PixelAt(pixels, x, y), want) << "item " << item << " at (" << x << ", " << y << ")";
      }
    }
  }
}

// The arrows wrap around: Up from the first item selects the last and back.
TEST_F(WindowE2e, ArrowKeysMoveTheSelection) {
  struct Step {
    WORD key;
    int selected_after;
  };
  const Step Steps[] = {
      {VK_DOWN, 2}, {VK_DOWN, 3}, {VK_DOWN, 1}, {VK_UP, 3}, {VK_UP, 2}, {VK_UP, 1},
  };
  ASSERT_TRUE(StartPainted(&run));
  ASSERT_EQ(ShownSelection(run.window), 1);
  for (const Step &step : Steps) {
    ASSERT_TRUE(PressKey(run.window, step.key));
    EXPECT_EQ(WaitForSelection(run.window, step.selected_after, 3000), step.selected_after)
        << "after key " << step.key;
  }
}

TEST_F(WindowE2e, EnterOnTheThirdItemExits) {
  ASSERT_TRUE(StartPainted(&run));
  ASSERT_TRUE(PressKey(run.window, VK_UP));
  ASSERT_EQ(WaitForSelection(run.window, 3, 3000), 3);
  ASSERT_TRUE(PressKey(run.window, VK_RETURN));
  EXPECT_EQ(WaitForExit(&run, 5000), 0u);
}

TEST_F(WindowE2e, ClickOnTheThirdButtonExits) {
  ASSERT_TRUE(StartPainted(&run));
  ASSERT_TRUE(ClickClient(run.window, 89, 185));
  EXPECT_EQ(WaitForExit(&run, 5000), 0u);
}

// The pointer over a button selects it.
TEST_F(WindowE2e, HoverSelectsTheButtonUnderThePointer) {
  ASSERT_TRUE(StartPainted(&run));
  ASSERT_TRUE(MoveMouseToClient(run.window, 100, 125));
  EXPECT_EQ(WaitForSelection(run.window, 2, 3000), 2);
  ASSERT_TRUE(MoveMouseToClient(run.window, 139, 200));  // inclusive corner of the third
  EXPECT_EQ(WaitForSelection(run.window, 3, 3000), 3);
  ASSERT_TRUE(MoveMouseToClient(run.window, 300, 300));  // off every button: no change
  Sleep(200);
  EXPECT_EQ(ShownSelection(run.window), 3);
}

// The cursor on screen, once the pointer has rested at a client point.
bool CursorAt(HWND window, int x, int y, HCURSOR *shown) {
  if (!MoveMouseToClient(window, x, y)) return false;
  Sleep(150);
  CURSORINFO info = {};
  info.cbSize = sizeof info;
  if (!GetCursorInfo(&info)) return false;
  *shown = info.hCursor;
  return true;
}

// Over a button the installer's own cursor, the same for every button;
// elsewhere the class's cursor. (Cursor handles of another process can only
// be compared here, not looked into.)
TEST_F(WindowE2e, HintCursorOverTheButtonsOnly) {
  const struct {
    int x, y;
    bool hint;
  } Points[] = {
      {300, 300, false}, {60, 60, true}, {139, 140, true}, {140, 140, false},
      {40, 170, true},   {20, 20, false}, {100, 109, false}, {100, 110, true},
  };
  ASSERT_TRUE(StartPainted(&run));
  HCURSOR seen[2] = {NULL, NULL};  // off the buttons, over them
  for (const auto &point : Points) {
    HCURSOR shown = NULL;
    ASSERT_TRUE(CursorAt(run.window, point.x, point.y, &shown)) << point.x << "," << point.y;
    EXPECT_NE(shown, (HCURSOR)NULL) << point.x << "," << point.y;
    HCURSOR &expected = seen[point.hint ? 1 : 0];
    if (expected == NULL) expected = shown;
    EXPECT_EQ(shown, expected) << point.x << "," << point.y;
  }
  EXPECT_NE(seen[0], seen[1]);
}

// The window has no close box, but a close message still destroys it; the
// installer must then end rather than wait forever for a window that is gone.
TEST_F(WindowE2e, CloseMessageEndsTheProcessWithinASecond) {
  ASSERT_TRUE(StartPainted(&run));
  ASSERT_TRUE(PostMessageA(run.window, WM_CLOSE, 0, 0));
  EXPECT_EQ(WaitForExit(&run, 1000), 0u);
}

// ---- with the rig's relay trace of the drawing calls ----

class WindowRelay : public WindowE2e {
 protected:
  void SetUp() override {
    if (RelayLogPath().empty()) GTEST_SKIP() << "needs the rig's relay trace of the drawing calls";
  }
  static size_t Count(const char *function) {
    std::string log;
    return ReadRelayLog(&log) ? CountRelayCalls(ParseRelayLog(log), function) : 0;
  }
};

// Keys other than the arrows, Enter and Esc repaint the whole window (one
// more picture blit) and leave the selection where it was.
TEST_F(WindowRelay, OtherKeysRepaintAndChangeNothing) {
  const WORD Keys[] = {VK_LEFT, VK_TAB, 'A', VK_BACK, VK_RIGHT};
  ASSERT_TRUE(StartPainted(&run));
  ASSERT_TRUE(PressKey(run.window, VK_DOWN));
  ASSERT_EQ(WaitForSelection(run.window, 2, 3000), 2);
  for (WORD key : Keys) {
    Sleep(200);  // let any paint of the previous step reach the trace
    size_t blits = Count("gdi32.StretchDIBits");
    ASSERT_TRUE(PressKey(run.window, key));
    EXPECT_GT(WaitForRelayCount("gdi32.StretchDIBits", blits + 1, 5000), blits) << "key " << key;
    EXPECT_EQ(ShownSelection(run.window), 2) << "key " << key;
    EXPECT_EQ(WaitForExit(&run, 0), (DWORD)STILL_ACTIVE) << "key " << key;
  }
}

// Entering another button redraws the three buttons and not the picture;
// moving within the selected one draws nothing.
TEST_F(WindowRelay, HoverRedrawsOnlyTheButtons) {
  ASSERT_TRUE(StartPainted(&run));
  Sleep(300);
  size_t blits = Count("gdi32.StretchDIBits"), rounds = Count("gdi32.RoundRect");
  ASSERT_TRUE(MoveMouseToClient(run.window, 60, 120));
  ASSERT_EQ(WaitForSelection(run.window, 2, 3000), 2);
  EXPECT_EQ(WaitForRelayCount("gdi32.RoundRect", rounds + 3, 3000), rounds + 3);
  ASSERT_TRUE(MoveMouseToClient(run.window, 100, 130));
  ASSERT_TRUE(MoveMouseToClient(run.window, 120, 135));
  Sleep(300);
  EXPECT_EQ(Count("gdi32.RoundRect"), rounds + 3);
  EXPECT_EQ(Count("gdi32.StretchDIBits"), blits);
}

}  // namespace
