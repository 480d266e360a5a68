// The installer's process-wide menu and window state, and the two failures
// that end the process instead of being returned.
#include "installer/installer.h"

#include <stdlib.h>

#include "kit/text.h"

uint8_t ItemCount;
uint16_t SelectedItem;
char ItemLabel[4][256];
HWND MainWindow;
HDC WindowDC;
HBRUSH NormalBrush;
HBRUSH SelectedBrush;
HCURSOR HintCursor;
HotAreaTable MenuHotAreas;

static_assert(sizeof(wchar_t) == sizeof(char16_t), "the wide texts are UTF-16");

int ShowWideMessage(const char16_t *text, const char16_t *caption, UINT style) {
  return MessageBoxW(NULL, reinterpret_cast<const wchar_t *>(text),
                     reinterpret_cast<const wchar_t *>(caption), style);
}

void RaiseComFailure(const char *what, HRESULT status) {
  char text[TextBytes];
  CopyText(text, sizeof text, what);
  AppendText(text, sizeof text, " (");
  AppendHex32(text, sizeof text, (uint32_t)status);
  AppendText(text, sizeof text, ")");
  // Top-most: the install action's wait window may be up.
  MessageBoxA(NULL, text, " Error", MB_TOPMOST | MB_ICONERROR);
  ExitProcess(ExitCodeComFailure);
}

// Memory from here is returned with free().
void *AllocateOrRaise(size_t nbytes) {
  void *block = malloc(nbytes != 0 ? nbytes : 1);
  if (block != NULL) return block;
  char text[TextBytes];
  CopyText(text, sizeof text, "Out of memory (");
  AppendUnsigned(text, sizeof text, nbytes);
  AppendText(text, sizeof text, " bytes)");
  MessageBoxA(NULL, text, " Error", MB_TOPMOST | MB_ICONERROR);
  ExitProcess(ExitCodeOutOfMemory);
}
