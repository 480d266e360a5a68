#include "installer/menu.h"

#include <gtest/gtest.h>

namespace {

struct KeyCase {
  uint16_t selected;
  uint16_t key;
  uint16_t expected;
};

TEST(MenuKeys, UpAndDownWrapAround) {
  const KeyCase cases[] = {
      {1, MenuKeyUp, 3},    // Up from the first item selects the last
      {2, MenuKeyUp, 1},
      {3, MenuKeyUp, 2},
      {1, MenuKeyDown, 2},
      {2, MenuKeyDown, 3},
      {3, MenuKeyDown, 1},  // Down from the last item selects the first
  };
  for (const KeyCase &c : cases) {
    EXPECT_EQ(c.expected, MoveSelection(c.selected, 3, c.key)) << c.selected << " key " << c.key;
  }
}

TEST(MenuKeys, OtherKeysLeaveTheSelection) {
  const uint16_t keys[] = {MenuKeyReturn, MenuKeyEscape, 37 /* Left */, 39 /* Right */, 9 /* Tab */,
                           8 /* Backspace */, 'A', 0, 0xFFFF};
  for (uint16_t key : keys) {
    for (uint16_t selected = 1; selected <= 3; selected++) {
      EXPECT_EQ(selected, MoveSelection(selected, 3, key)) << "key " << key;
    }
  }
}

TEST(MenuKeys, SixteenBitArithmetic) {
  // The item count is widened to 16 bits; the subtraction wraps like 16 bits.
  EXPECT_EQ(255, MoveSelection(1, 255, MenuKeyUp));
  EXPECT_EQ(1, MoveSelection(255, 255, MenuKeyDown));
  EXPECT_EQ(0xFFFF, MoveSelection(0, 3, MenuKeyUp));  // 0 - 1 wraps, not 0
  EXPECT_EQ(0, MoveSelection(0xFFFF, 3, MenuKeyDown));  // 0xFFFF + 1 wraps to 0, which is not above the count
  EXPECT_EQ(1, MoveSelection(7, 3, MenuKeyDown));
}

TEST(MenuKeys, KeyDecisions) {
  const struct {
    uint16_t key;
    MenuAction action;
  } cases[] = {
      {13, MenuActionRun}, {27, MenuActionExit}, {38, MenuActionMove}, {40, MenuActionMove},
      {37, MenuActionNone}, {39, MenuActionNone}, {9, MenuActionNone}, {'Q', MenuActionNone},
      {0, MenuActionNone}, {13 + 256, MenuActionNone},  // only the low 16 bits are a key
  };
  for (const auto &c : cases) EXPECT_EQ(c.action, DecideMenuKey(c.key)) << c.key;
}

struct PlacementCase {
  int32_t screen;
  uint32_t picture;
  int32_t expected;
};

TEST(MenuPlacement, CentredByTheStatedRounding) {
  const PlacementCase cases[] = {
      {1920, 524, 698}, {1080, 506, 287},  // a 1920 x 1080 screen
      {1366, 524, 421}, {768, 506, 131},   // a 1366 x 768 screen
      {1025, 524, 250},                    // odd screen: 512 - 262
      {1024, 525, 250},                    // odd picture: 512 - 262
      {-3, 0, -1},                         // screen halved toward zero
      {-3, 3, -2},
      {400, 1000, -300},                   // picture larger than the screen
  };
  for (const PlacementCase &c : cases) {
    EXPECT_EQ(c.expected, CentreWindowOrigin(c.screen, c.picture)) << c.screen << " " << c.picture;
  }
}

}  // namespace
