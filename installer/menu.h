// The main menu's key arithmetic and the placement of the main window.
#pragma once
#include <stdint.h>

// Virtual-key codes the main loop acts on.
enum : uint16_t { MenuKeyReturn = 13, MenuKeyEscape = 27, MenuKeyUp = 38, MenuKeyDown = 40 };

enum MenuAction {
  MenuActionNone,    // any other key: only the repaint
  MenuActionRun,     // run the selected item's click routine
  MenuActionExit,
  MenuActionMove     // the selection moved (MoveSelection)
};

MenuAction DecideMenuKey(uint16_t key);

// The selection after `key`: Up and Down step by one with wrap-around in
// unsigned 16-bit arithmetic, item_count widened to 16 bits; every other key
// leaves it as it is.
uint16_t MoveSelection(uint16_t selected, uint8_t item_count, uint16_t key);

// One coordinate of the main window's top-left corner: the screen size halved
// as a signed number toward zero, less the picture size halved unsigned.
int32_t CentreWindowOrigin(int32_t screen_size, uint32_t picture_size);
