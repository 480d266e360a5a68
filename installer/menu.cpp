/*
 * Maps the main loop's key codes to actions, steps the 1-based selection with wrap-around, and
 * computes one centred coordinate of the window's corner.
 */
#include "installer/menu.h"

MenuAction DecideMenuKey(uint16_t key) {
  switch (key) {
    case MenuKeyReturn: return MenuActionRun;
    case MenuKeyEscape: return MenuActionExit;
    case MenuKeyUp:
    case MenuKeyDown: return MenuActionMove;
    default: return MenuActionNone;
  }
}

uint16_t MoveSelection(uint16_t selected, uint8_t item_count, uint16_t key) {
  uint16_t count = item_count;
  if (key == MenuKeyUp) {
    selected = (uint16_t)(selected - 1);
    // Up from item 1 gives 0, which wraps to the last item, e.g. 3.
    if (selected == 0) selected = count;
  } else if (key == MenuKeyDown) {
    selected = (uint16_t)(selected + 1);
    if (selected > count) selected = 1;
  }
  return selected;
}

// Screen 800, picture 1000: 400 - 500 wraps to -100.
int32_t CentreWindowOrigin(int32_t screen_size, uint32_t picture_size) {
  // The window position is a 32-bit value: the difference wraps like one.
  return (int32_t)((uint32_t)(screen_size / 2) - picture_size / 2);
}
