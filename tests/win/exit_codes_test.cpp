// The exit codes that README's table promises, each compared with the
// documented number itself: a changed constant in the product must fail here.
// Each case runs the installer's own start-up (or failure routine) in a child
// copy of this program, which this side answers and watches end. (0 is
// asserted by the window's end-to-end test, 217 by the shortcut test.)
#include <gtest/gtest.h>

#include <objbase.h>
#include <string.h>

#include <string>

#include "installer/installer.h"
#include "screen/screen.h"
#include "tests/e2e/driver.h"

extern "C" const uint8_t RlePicture[];

namespace {

const char ChildFlag[] = "--exit-child";

// The main window's creation refused, as a system out of window handles would.
LRESULT CALLBACK RefuseMainWindow(int code, WPARAM wparam, LPARAM lparam) {
  if (code == HCBT_CREATEWND) {
    const CBT_CREATEWNDA *create = (const CBT_CREATEWNDA *)lparam;
    if (HIWORD((ULONG_PTR)create->lpcs->lpszClass) != 0 && strcmp(create->lpcs->lpszClass, TitleText) == 0)
      return 1;
  }
  return CallNextHookEx(NULL, code, wparam, lparam);
}

int RunChild(const char *which) {
  CoInitialize(NULL);
  if (strcmp(which, "out-of-memory") == 0) {
    AllocateOrRaise(0xFFFFFFF0u);
  } else if (strcmp(which, "huge-picture") == 0) {
    // The picture's header as a damaged file would hold it: 32768 x 32768.
    DWORD old_protection;
    VirtualProtect((void *)RlePicture, 16, PAGE_READWRITE, &old_protection);
    uint8_t *header = (uint8_t *)RlePicture;
    header[6] = 0x00, header[7] = 0x80, header[8] = 0x00, header[9] = 0x80;
    RunInstaller();
  } else if (strcmp(which, "no-window") == 0) {
    SetWindowsHookExA(WH_CBT, RefuseMainWindow, NULL, GetCurrentThreadId());
    RunInstaller();
  } else if (strcmp(which, "no-class") == 0) {
    WNDCLASSA taken = {};
    taken.lpfnWndProc = DefWindowProcA;
    taken.hInstance = GetModuleHandleA(NULL);
    taken.lpszClassName = TitleText;
    RegisterClassA(&taken);
    RunInstaller();
  }
  return 99;  // not reached when the installer ends the process
}

TEST(ExitCodes, EachFailureEndsWithItsDocumentedNumber) {
  const struct {
    const char *child;
    const wchar_t *box_text;  // the last box's text begins with this
    DWORD exit_code;          // README's number, never the product's constant
  } cases[] = {
      {"out-of-memory", L"Out of memory (4294967280 bytes)", 8},
      {"huge-picture", L" Failed to read the source data.", 23},
      {"no-window", L"Can not create the installer window (", 1400},
      {"no-class", L"Can not Register Class", 1407},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.child);
    std::wstring box_text;
    DWORD exit_code = RunSelfAnsweringBoxes(std::string(ChildFlag) + " " + c.child, 30000, &box_text);
    EXPECT_EQ(exit_code, c.exit_code);
    EXPECT_EQ(box_text.rfind(c.box_text, 0), 0u) << "last box: " << box_text.size() << " characters";
  }
}

}  // namespace

int main(int argc, char **argv) {
  if (argc == 3 && strcmp(argv[1], ChildFlag) == 0) return RunChild(argv[2]);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
