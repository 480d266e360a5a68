// Desktop shortcut through the platform's shell-link object.
#include "installer/installer.h"
#include "installer/folder_rule.h"
#include "kit/text.h"
#include <shlobj.h>
#include <string.h>

enum { DesktopBufferBytes = 261, LinkPathBytes = DesktopBufferBytes + 1 + 256 + 4 };

HRESULT CreateDesktopShortcut(const char *ShortcutTarget, const char *LinkName) {
  IUnknown *object = NULL;
  IShellLinkA *link = NULL;
  IPersistFile *file = NULL;
  HRESULT status = CoCreateInstance(CLSID_ShellLink, NULL, CLSCTX_INPROC_SERVER | CLSCTX_LOCAL_SERVER,
                                    IID_IUnknown, (void **)&object);
  if (FAILED(status)) RaiseComFailure("CoCreateInstance (shell link)", status);
  status = object->QueryInterface(IID_IShellLinkA, (void **)&link);
  if (FAILED(status)) {
    object->Release();
    RaiseComFailure("QueryInterface (IShellLinkA)", status);
  }
  status = object->QueryInterface(IID_IPersistFile, (void **)&file);
  if (FAILED(status)) {
    link->Release();
    object->Release();
    RaiseComFailure("QueryInterface (IPersistFile)", status);
  }

  char working_directory[256];
  FormWorkingDirectory(ShortcutTarget, working_directory, sizeof working_directory);
  link->SetPath(ShortcutTarget);
  link->SetWorkingDirectory(working_directory);

  char desktop[DesktopBufferBytes];
  memset(desktop, 0, sizeof desktop);
  BOOL found = SHGetSpecialFolderPathA(NULL, desktop, CSIDL_DESKTOPDIRECTORY, FALSE);

  // Without a desktop folder the link path would start with a bare "\" and
  // land in the root of the current drive, and a cut path would name another
  // file: both are reported as failures and nothing is saved.
  char link_path[LinkPathBytes];
  WCHAR link_path_w[LinkPathBytes];
  const char *parts[] = {desktop, "\\", LinkName, ".lnk"};
  if (!found || desktop[0] == 0) {
    status = HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND);
  } else if (strlen(desktop) + 1 + strlen(LinkName) + 4 >= sizeof link_path) {
    status = HRESULT_FROM_WIN32(ERROR_FILENAME_EXCED_RANGE);
  } else {
    JoinText(link_path, sizeof link_path, parts, 4);
    if (MultiByteToWideChar(CP_ACP, 0, link_path, -1, link_path_w, LinkPathBytes) == 0)
      status = HRESULT_FROM_WIN32(GetLastError());
    else
      status = file->Save(link_path_w, FALSE);
  }

  file->Release();
  link->Release();
  object->Release();
  return status;
}
