// The hot-area loop on a real window with real queued messages. Messages are
// posted before the loop runs; the pointer is placed before each post, since a
// message's point is where the pointer was when it was posted. Posted messages
// come before any real input, so the pointer moves that SetCursorPos causes
// reach the loop only after the closing key, and are drained between tests.
#include "kit/window_kit.h"

#include <gtest/gtest.h>

#include <vector>

#include "tests/win/kit_helpers.h"

namespace {

HWND Window;
HWND OtherWindow;

struct Counts {
  int paint, click[4], hover[4];
};
Counts Seen;

void Paint() { Seen.paint++; }
void Click1() { Seen.click[1]++; }
void Click2() { Seen.click[2]++; }
void Click3() { Seen.click[3]++; }
void Hover1() { Seen.hover[1]++; }
void Hover2() { Seen.hover[2]++; }
void Hover3() { Seen.hover[3]++; }

HotAreaTable MakeTable() {
  HotAreaTable table = {};
  table.area[0].on_click = Paint;
  table.area[1] = {10, 10, 59, 39, NULL, Click1, Hover1};
  table.area[2] = {100, 10, 149, 39, NULL, Click2, Hover2};
  table.area[3] = {10, 100, 59, 129, NULL, Click3, Hover3};
  return table;
}

// One scripted input: a message posted with the pointer at (x, y).
struct Step {
  UINT message;
  int x, y;
  WPARAM wparam;
};

const Step Move(int x, int y) { return {WM_MOUSEMOVE, x, y, 0}; }
const Step Up(int x, int y) { return {WM_LBUTTONUP, x, y, 0}; }
const Step Down(int x, int y) { return {WM_LBUTTONDOWN, x, y, MK_LBUTTON}; }
const Step Key(WPARAM code) { return {WM_KEYDOWN, 0, 0, code}; }
const Step KeyAt(WPARAM code, int x, int y) { return {WM_KEYDOWN, x, y, code}; }

void PostSteps(const std::vector<Step> &steps) {
  for (const Step &step : steps) {
    PlacePointer(step.x, step.y);
    PostMessageA(Window, step.message, step.wparam, MAKELPARAM(step.x, step.y));
  }
}

uint16_t RunSteps(const std::vector<Step> &steps, uint32_t count, const HotAreaTable &table) {
  PostSteps(steps);
  return RunHotAreaLoop(Window, count, table);
}

class HotAreaLoop : public ::testing::Test {
 protected:
  void SetUp() override {
    DrainMessages();
    ValidateRect(Window, NULL);
    Seen = {};
    // Start every test from a known last point, outside every area.
    CurrentMessage.pt.x = 300;
    CurrentMessage.pt.y = 250;
  }
  void TearDown() override { DrainMessages(); }
};

TEST_F(HotAreaLoop, CountZeroHitsNothingButKeysStillEnd) {
  HotAreaTable table = MakeTable();
  EXPECT_EQ('Q', RunSteps({Move(20, 20), Up(20, 20), Move(120, 20), Up(120, 20), Key('Q')}, 0, table));
  for (int i = 1; i <= 3; i++) {
    EXPECT_EQ(0, Seen.hover[i]) << i;
    EXPECT_EQ(0, Seen.click[i]) << i;
  }
}

struct EdgeCase {
  int x, y;
  int area;  // 0: none
};

TEST_F(HotAreaLoop, EdgesAreInclusive) {
  const EdgeCase cases[] = {
      {10, 10, 1},   // top-left corner
      {59, 39, 1},   // bottom-right corner: right and bottom are inside
      {59, 10, 1},
      {10, 39, 1},
      {60, 20, 0},   // one past the right edge
      {20, 40, 0},   // one below the bottom edge
      {9, 20, 0},
      {20, 9, 0},
      {149, 39, 2},
      {150, 39, 0},
  };
  HotAreaTable table = MakeTable();
  for (const EdgeCase &c : cases) {
    Seen = {};
    EXPECT_EQ(VK_TAB, RunSteps({Move(c.x, c.y), Up(c.x, c.y), KeyAt(VK_TAB, 300, 250)}, 3, table));
    for (int i = 1; i <= 3; i++) {
      EXPECT_EQ(i == c.area ? 1 : 0, Seen.hover[i]) << "point " << c.x << "," << c.y << " area " << i;
      EXPECT_EQ(i == c.area ? 1 : 0, Seen.click[i]) << "point " << c.x << "," << c.y << " area " << i;
    }
  }
}

TEST_F(HotAreaLoop, NegativeCoordinatesLieInNoArea) {
  HotAreaTable table = MakeTable();
  // Reaching to the largest edges: compared unsigned, -1 would lie inside.
  table.area[1] = {0, 0, 0xFFFFFFFFu, 0xFFFFFFFFu, NULL, Click1, Hover1};
  const EdgeCase cases[] = {{-1, 5, 0}, {5, -1, 0}, {-40, -20, 0}, {0, 0, 1}, {5, 5, 1}};
  // The area covers the whole client area: each call starts and ends outside it.
  CurrentMessage.pt.x = -5;
  CurrentMessage.pt.y = -5;
  for (const EdgeCase &c : cases) {
    Seen = {};
    RunSteps({Move(c.x, c.y), Up(c.x, c.y), KeyAt(VK_TAB, -5, -5)}, 1, table);
    EXPECT_EQ(c.area == 1 ? 1 : 0, Seen.hover[1]) << c.x << "," << c.y;
    EXPECT_EQ(c.area == 1 ? 1 : 0, Seen.click[1]) << c.x << "," << c.y;
  }
  // The point kept for the next call is in client coordinates, negative too.
  RunSteps({Move(-30, -12), KeyAt(VK_TAB, -30, -12)}, 1, table);
  EXPECT_EQ(-30, CurrentMessage.pt.x);
  EXPECT_EQ(-12, CurrentMessage.pt.y);
}

TEST_F(HotAreaLoop, OverlapTheLowerIndexWins) {
  HCURSOR hand = LoadCursorA(NULL, IDC_HAND);
  HCURSOR cross = LoadCursorA(NULL, IDC_CROSS);
  HotAreaTable table = MakeTable();
  table.area[1] = {10, 10, 59, 39, hand, Click1, Hover1};
  table.area[2] = {30, 20, 99, 69, cross, Click2, Hover2};
  RunSteps({Move(40, 30), Up(40, 30), KeyAt(VK_TAB, 300, 250)}, 2, table);
  EXPECT_EQ(1, Seen.hover[1]);
  EXPECT_EQ(0, Seen.hover[2]);
  EXPECT_EQ(1, Seen.click[1]);
  EXPECT_EQ(0, Seen.click[2]);
  EXPECT_EQ(hand, GetCursor());
  // Only in area 2: its cursor and routines.
  Seen = {};
  RunSteps({Move(80, 60), Up(80, 60), KeyAt(VK_TAB, 300, 250)}, 2, table);
  EXPECT_EQ(0, Seen.hover[1]);
  EXPECT_EQ(1, Seen.hover[2]);
  EXPECT_EQ(1, Seen.click[2]);
  EXPECT_EQ(cross, GetCursor());
}

TEST_F(HotAreaLoop, AreaWithoutCursorLeavesTheCursorAlone) {
  HCURSOR hand = LoadCursorA(NULL, IDC_HAND);
  HotAreaTable table = MakeTable();  // no cursors set
  SetCursor(hand);
  RunSteps({Move(20, 20), KeyAt(VK_TAB, 20, 20)}, 3, table);
  EXPECT_EQ(1, Seen.hover[1]);
  EXPECT_EQ(hand, GetCursor());
}

TEST_F(HotAreaLoop, HoverRunsOnEveryMove) {
  HotAreaTable table = MakeTable();
  RunSteps({Move(20, 20), Move(21, 20), Move(22, 21), Move(20, 20), Key(VK_TAB)}, 3, table);
  EXPECT_EQ(4, Seen.hover[1]);
  EXPECT_EQ(0, Seen.click[1]);
}

TEST_F(HotAreaLoop, ReleaseAfterMovingOffRunsNothingButInvalidates) {
  HotAreaTable table = MakeTable();
  RunSteps({Move(20, 20), Move(80, 80), Up(80, 80), Key(VK_TAB)}, 3, table);
  EXPECT_EQ(1, Seen.hover[1]);
  EXPECT_EQ(0, Seen.click[1]);
  RECT dirty;
  ASSERT_TRUE(GetUpdateRect(Window, &dirty, FALSE));
  EXPECT_EQ(0, dirty.left);
  EXPECT_EQ(0, dirty.top);
  EXPECT_EQ(TestWindowWidth, dirty.right);
  EXPECT_EQ(TestWindowHeight, dirty.bottom);
}

TEST_F(HotAreaLoop, NoReleaseNoInvalidation) {
  HotAreaTable table = MakeTable();
  RunSteps({Move(20, 20), Down(20, 20), Move(80, 80), Key(VK_TAB)}, 3, table);
  EXPECT_FALSE(GetUpdateRect(Window, NULL, FALSE));
}

TEST_F(HotAreaLoop, PressOutsideReleaseInsideClicks) {
  HotAreaTable table = MakeTable();
  RunSteps({Move(80, 80), Down(80, 80), Move(120, 20), Up(120, 20), Key(VK_TAB)}, 3, table);
  EXPECT_EQ(1, Seen.click[2]);
  EXPECT_EQ(0, Seen.click[1] + Seen.click[3]);
}

TEST_F(HotAreaLoop, ReleaseUsesTheLastMoveNotItsOwnPoint) {
  HotAreaTable table = MakeTable();
  // Released over area 2 with no move there: the last move was over area 1.
  RunSteps({Move(20, 20), Up(120, 20), Key(VK_TAB)}, 3, table);
  EXPECT_EQ(1, Seen.click[1]);
  EXPECT_EQ(0, Seen.click[2]);
  // Released over area 1 after moving off: nothing.
  Seen = {};
  RunSteps({Move(80, 80), Up(20, 20), Key(VK_TAB)}, 3, table);
  EXPECT_EQ(0, Seen.click[1]);
}

TEST_F(HotAreaLoop, TwoReleasesClickTwice) {
  HotAreaTable table = MakeTable();
  RunSteps({Move(20, 110), Up(20, 110), Up(20, 110), Key(VK_TAB)}, 3, table);
  EXPECT_EQ(2, Seen.click[3]);
  EXPECT_EQ(1, Seen.hover[3]);
}

TEST_F(HotAreaLoop, EntryHitTestsTheLastKnownPoint) {
  HotAreaTable table = MakeTable();
  // The key that ends this call is posted with the pointer over area 2.
  RunSteps({KeyAt(VK_UP, 120, 20)}, 3, table);
  EXPECT_EQ(120, CurrentMessage.pt.x);
  EXPECT_EQ(20, CurrentMessage.pt.y);
  EXPECT_EQ(WM_KEYDOWN, CurrentMessage.message);
  Seen = {};
  // The next call hovers area 2 at once, and a release with no move since
  // entry clicks it.
  RunSteps({Up(300, 250), Key(VK_TAB)}, 3, table);
  EXPECT_EQ(1, Seen.hover[2]);
  EXPECT_EQ(1, Seen.click[2]);
}

TEST_F(HotAreaLoop, EntryHoverHappensBeforeAnyMessage) {
  HotAreaTable table = MakeTable();
  CurrentMessage.pt.x = 20;
  CurrentMessage.pt.y = 20;
  // Only a key is waiting: the hover can only come from the entry pass.
  RunSteps({Key(VK_TAB)}, 3, table);
  EXPECT_EQ(1, Seen.hover[1]);
}

HotAreaTable CallerTable;
void ChangeCallerTable() {
  Seen.click[1]++;
  CallerTable.area[1].on_click = Click2;
  CallerTable.area[1].right = 20;
}

TEST_F(HotAreaLoop, TableChangesTakeEffectOnTheNextCall) {
  CallerTable = MakeTable();
  CallerTable.area[1].on_click = ChangeCallerTable;
  // (40, 20) is inside area 1 as it was at entry, outside it as changed.
  RunSteps({Move(40, 20), Up(40, 20), Move(40, 20), Up(40, 20), Key(VK_TAB)}, 3, CallerTable);
  EXPECT_EQ(2, Seen.click[1]);
  EXPECT_EQ(0, Seen.click[2]);
  Seen = {};
  RunSteps({Move(40, 20), Up(40, 20), Move(15, 20), Up(15, 20), KeyAt(VK_TAB, 300, 250)}, 3, CallerTable);
  EXPECT_EQ(0, Seen.click[1]);
  EXPECT_EQ(1, Seen.click[2]);  // only the second release lies inside the narrowed area
}

void PaintAndEnd() {
  Seen.paint++;
  PostMessageA(Window, WM_KEYDOWN, VK_F5, 0);
}

struct PaintCase {
  uint32_t count;
};

TEST_F(HotAreaLoop, PaintMessagesRunRecordZero) {
  for (uint32_t count : {0u, 3u}) {
    HotAreaTable table = MakeTable();
    table.area[0].on_click = PaintAndEnd;
    Seen = {};
    InvalidateRect(Window, NULL, FALSE);
    EXPECT_EQ(VK_F5, RunHotAreaLoop(Window, count, table)) << count;
    EXPECT_EQ(1, Seen.paint) << count;
    EXPECT_FALSE(GetUpdateRect(Window, NULL, FALSE)) << count;
  }
}

// Ends a loop that waits for nothing else with F12 after three seconds.
HANDLE WatchdogDone;
DWORD WINAPI Watchdog(void *) {
  if (WaitForSingleObject(WatchdogDone, 3000) == WAIT_TIMEOUT) PostMessageA(Window, WM_KEYDOWN, VK_F12, 0);
  return 0;
}

TEST_F(HotAreaLoop, ReleaseLeadsToARepaint) {
  HotAreaTable table = MakeTable();
  table.area[0].on_click = PaintAndEnd;
  WatchdogDone = CreateEventA(NULL, TRUE, FALSE, NULL);
  HANDLE watchdog = CreateThread(NULL, 0, Watchdog, NULL, 0, NULL);
  // Nothing but the release is queued: the loop then waits, and the
  // invalidation brings the paint message that ends it.
  EXPECT_EQ(VK_F5, RunSteps({Up(300, 250)}, 3, table));
  EXPECT_EQ(1, Seen.paint);
  SetEvent(WatchdogDone);
  WaitForSingleObject(watchdog, INFINITE);
  CloseHandle(watchdog);
  CloseHandle(WatchdogDone);
}

TEST_F(HotAreaLoop, AnyKeyDownEndsWithItsCode) {
  const WPARAM keys[] = {VK_RETURN, VK_ESCAPE, VK_UP, VK_DOWN, VK_LEFT, VK_TAB, VK_BACK, 'A', VK_F1,
                         0x20000 | 'Z' /* only the low 16 bits count */};
  HotAreaTable table = MakeTable();
  for (WPARAM key : keys) {
    EXPECT_EQ((uint16_t)(key & 0xFFFF), RunSteps({Key(key)}, 3, table)) << key;
  }
}

TEST_F(HotAreaLoop, OnlyKeyDownEndsTheLoop) {
  HotAreaTable table = MakeTable();
  PostMessageA(Window, WM_SYSKEYDOWN, VK_MENU, 0);
  PostMessageA(Window, WM_CHAR, 'a', 0);
  PostMessageA(Window, WM_KEYUP, 'B', 0);
  PostMessageA(Window, WM_RBUTTONUP, 0, 0);
  EXPECT_EQ('C', RunSteps({Key('C')}, 3, table));
}

TEST_F(HotAreaLoop, OtherWindowsMessagesStayQueued) {
  HotAreaTable table = MakeTable();
  PostMessageA(OtherWindow, WM_USER + 7, 1, 2);
  RunSteps({Key(VK_TAB)}, 3, table);
  MSG message;
  ASSERT_TRUE(PeekMessageA(&message, OtherWindow, WM_USER + 7, WM_USER + 7, PM_REMOVE));
  EXPECT_EQ(1u, message.wParam);
}

uint16_t NestedResult;
void RunNestedLoop() {
  Seen.click[1]++;
  HotAreaTable inner = MakeTable();
  NestedResult = RunHotAreaLoop(Window, 3, inner);
}

TEST_F(HotAreaLoop, ClickThatRanANestedLoopEndsTheOuterOne) {
  HotAreaTable table = MakeTable();
  table.area[1].on_click = RunNestedLoop;
  uint16_t result = RunSteps({Move(20, 20), Up(20, 20), Key('N'), Key('O')}, 3, table);
  EXPECT_EQ(HotAreaNestedEnd, result);
  EXPECT_EQ('N', NestedResult);
  EXPECT_EQ(1, Seen.click[1]);
  EXPECT_EQ(WM_KEYDOWN, CurrentMessage.message);
  EXPECT_EQ((WPARAM)'N', CurrentMessage.wParam);
  // The outer loop took nothing more from the queue.
  MSG message;
  ASSERT_TRUE(PeekMessageA(&message, Window, WM_KEYDOWN, WM_KEYDOWN, PM_REMOVE));
  EXPECT_EQ((WPARAM)'O', message.wParam);
}

HWND Doomed;
void DestroyDoomed() { DestroyWindow(Doomed); }

TEST_F(HotAreaLoop, LostWindowEndsTheLoop) {
  // Closed through the default procedure, as Alt+F4 does, and destroyed by a
  // click routine.
  for (int way = 0; way < 2; way++) {
    Doomed = CreateTestWindow("HotAreaDoomed");
    ASSERT_TRUE(Doomed != NULL);
    HotAreaTable table = MakeTable();
    table.area[1].on_click = DestroyDoomed;
    if (way == 0) {
      PostMessageA(Doomed, WM_CLOSE, 0, 0);
    } else {
      PlacePointer(20, 20);
      PostMessageA(Doomed, WM_MOUSEMOVE, 0, 0);
      PostMessageA(Doomed, WM_LBUTTONUP, 0, 0);
    }
    // Returning at all is the point: a loop that ignored the failed retrieval
    // would spin here until the rig's time limit.
    EXPECT_EQ(HotAreaWindowLost, RunHotAreaLoop(Doomed, 3, table)) << way;
    EXPECT_FALSE(IsWindow(Doomed));
  }
}

TEST_F(HotAreaLoop, RealInputFromThePointerAndKeyboard) {
  HotAreaTable table = MakeTable();
  SetForegroundWindow(Window);
  DrainMessages();
  PlacePointer(120, 20);
  INPUT inputs[4] = {};
  inputs[0].type = INPUT_MOUSE;
  inputs[0].mi.dwFlags = MOUSEEVENTF_LEFTDOWN;
  inputs[1].type = INPUT_MOUSE;
  inputs[1].mi.dwFlags = MOUSEEVENTF_LEFTUP;
  inputs[2].type = INPUT_KEYBOARD;
  inputs[2].ki.wVk = VK_DOWN;
  inputs[3].type = INPUT_KEYBOARD;
  inputs[3].ki.wVk = VK_DOWN;
  inputs[3].ki.dwFlags = KEYEVENTF_KEYUP;
  ASSERT_EQ(4u, SendInput(4, inputs, sizeof(INPUT)));
  EXPECT_EQ(VK_DOWN, RunHotAreaLoop(Window, 3, table));
  EXPECT_GE(Seen.hover[2], 1);
  EXPECT_EQ(1, Seen.click[2]);
  EXPECT_EQ(120, CurrentMessage.pt.x);
  EXPECT_EQ(20, CurrentMessage.pt.y);
}

}  // namespace

int main(int argc, char **argv) {
  ::testing::InitGoogleTest(&argc, argv);
  Window = CreateTestWindow("HotAreaTestWindow");
  OtherWindow = CreateTestWindow("HotAreaOtherWindow");
  if (Window == NULL || OtherWindow == NULL) {
    fprintf(stderr, "cannot create the test windows\n");
    return 1;
  }
  SetWindowPos(OtherWindow, NULL, 600, 150, 50, 50, SWP_NOZORDER);
  return RUN_ALL_TESTS();
}
