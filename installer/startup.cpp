// The start-up sequence, the main menu loop and the exit action.
#include "installer/installer.h"

#include <stdlib.h>

#include "installer/menu.h"
#include "kit/rle_picture.h"
#include "kit/text.h"
#include "screen/screen.h"

extern "C" const uint8_t RlePicture[];
extern "C" const uint8_t RlePictureEnd[];

static void DecodePicture(void) {
  PictureWidth = RlePictureWidth(RlePicture);
  PictureHeight = RlePictureHeight(RlePicture);
  // The window is made for this one picture, and a header claiming a large
  // one (32768 x 32768) would wrap the buffer's size: any other size is damage.
  if (PictureWidth != InstallerPictureWidth || PictureHeight != InstallerPictureHeight) ReportDamagedData();
  size_t pixel_nwords = (size_t)PictureWidth * PictureHeight;
  PicturePixels = (uint32_t *)AllocateOrRaise(pixel_nwords * 4);
  size_t picture_nbytes = (size_t)(RlePictureEnd - RlePicture);
  size_t stream_nbytes = picture_nbytes > RleHeaderSize ? picture_nbytes - RleHeaderSize : 0;
  DecodeRlePicture(RlePicture + RleHeaderSize, stream_nbytes, PicturePixels, pixel_nwords, NULL);
}

// Two copies at once, of this version or any other, would share the one
// temporary file, each able to move the other's bytes under its own file's
// name: the machine-wide mutex's name carries no version. It lives until the
// process ends; a second copy brings the first one's window to the front and
// leaves without a window or a box of its own. A mutex that may not be opened
// is another user's copy. Any other failure lets the installer run.
static void TakeSingleInstance(void) {
  SetLastError(0);
  HANDLE mutex = CreateMutexA(NULL, FALSE, "Global\\Dizu installation setup");
  DWORD error = GetLastError();
  SetLastError(0);
  if (mutex == NULL ? error != ERROR_ACCESS_DENIED : error != ERROR_ALREADY_EXISTS) return;
  HWND other = FindWindowA(TitleText, TitleText);
  if (other != NULL) {
    // The other copy's thread may be busy in its action: nothing here waits for it.
    if (IsIconic(other)) ShowWindowAsync(other, SW_RESTORE);
    SetForegroundWindow(other);
  }
  EndProcess(ExitCodeAlreadyRunning);
}

static void SetLabels(void) {
  if (ProbeResult != 0) {
    CopyText(ItemLabel[1], sizeof ItemLabel[1], "Install");
  } else {
    CopyText(ItemLabel[1], sizeof ItemLabel[1], "Reinstall");
    CloseHandle(ProbeFile);
    ProbeFile = INVALID_HANDLE_VALUE;
  }
  CopyText(ItemLabel[2], sizeof ItemLabel[2], "Uninstall");
  CopyText(ItemLabel[3], sizeof ItemLabel[3], "Exit");
}

// The buttons are 99 x 30, stacked 30 apart from (40, 50); they match the
// rectangles PaintButtons draws.
static void FillMenuHotAreas(void) {
  static const HotAreaRoutine Clicks[4] = {NULL, DoInstall, DoUninstall, DoExit};
  static const HotAreaRoutine Hovers[4] = {NULL, SelectItem1, SelectItem2, SelectItem3};
  MenuHotAreas.area[0].on_click = PaintWindow;
  uint32_t top = 50;
  for (int i = 1; i <= 3; i++) {
    HotArea &area = MenuHotAreas.area[i];
    area.left = 40;
    area.top = top;
    area.right = 40 + 99;
    area.bottom = top + 30;
    area.cursor = HintCursor;
    area.on_click = Clicks[i];
    area.on_hover = Hovers[i];
    top = area.bottom + 30;
  }
}

static void CreateMainWindow(void) {
  int x = CentreWindowOrigin(GetSystemMetrics(SM_CXSCREEN), PictureWidth);
  int y = CentreWindowOrigin(GetSystemMetrics(SM_CYSCREEN), PictureHeight);
  int height = (int)PictureHeight + GetSystemMetrics(SM_CYCAPTION);
  MainWindow = CreateWindowExA(WS_EX_DLGMODALFRAME, TitleText, TitleText, WS_VISIBLE, x, y,
                               (int)PictureWidth, height, NULL, NULL, GetModuleHandleA(NULL), NULL);
  if (MainWindow == NULL) {
    // Without its window the installer can do nothing: say so and leave.
    char text[TextBytes];
    CopyText(text, sizeof text, "Can not create the installer window (");
    AppendUnsigned(text, sizeof text, GetLastError());
    AppendText(text, sizeof text, ")");
    MessageBoxA(NULL, text, "Error ", MB_ICONWARNING);
    EndProcess(ExitCodeNoWindow);
  }
}

static void RunMenuLoop(void) {
  for (;;) {
    PaintWindow();
    uint16_t key = RunHotAreaLoop(MainWindow, ItemCount, MenuHotAreas);
    // The platform destroys the window on Alt+F4 although it has no close box.
    if (key == HotAreaWindowLost && !IsWindow(MainWindow)) DoExit();
    switch (DecideMenuKey(key)) {
      case MenuActionRun: {
        HotAreaRoutine click = MenuHotAreas.area[SelectedItem].on_click;
        if (click != NULL) click();
        break;
      }
      case MenuActionExit:
        DoExit();
        break;
      case MenuActionMove:
        SelectedItem = MoveSelection(SelectedItem, ItemCount, key);
        break;
      case MenuActionNone:
        break;
    }
  }
}

void RunInstaller(void) {
  ItemCount = 3;
  SelectedItem = 1;
  DecodePicture();
  if (LoadManifest()) ReportDamagedData();
  TakeSingleInstance();
  ResolveProgramFolder();
  ProbeInstalled();
  SetLabels();
  NormalBrush = CreateSolidBrush(0x752020);
  SelectedBrush = CreateSolidBrush(0xF0B0B0);
  HintCursor = LoadCursorA(GetModuleHandleA(NULL), "Hint_Cur");
  FillMenuHotAreas();
  RegisterWindowClass(DefWindowProcA, TitleText, WHITE_BRUSH, NULL, IDC_ARROW, "SETUP");
  CreateMainWindow();
  WindowDC = GetDC(MainWindow);
  if (WindowDC == NULL) MessageBoxA(GetFocus(), "Can not get DC", "Error ", MB_OK);
  SetBkMode(WindowDC, TRANSPARENT);
  PumpMessages();
  FillPictureInfo();
  RunMenuLoop();
}

void ReportDamagedData(void) {
  MessageBoxA(NULL, " Failed to read the source data.", " Error", MB_ICONWARNING);
  EndProcess(ExitCodeDamagedData);
}

void EndProcess(uint32_t exit_code) {
  DestroyWindow(MainWindow);
  free(PicturePixels);
  PicturePixels = NULL;
  exit((int)exit_code);  // normal termination: COM is uninitialised by the entry point's exit handler
}

void DoExit(void) { EndProcess(0); }
