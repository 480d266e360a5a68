// Desktop shortcut through the platform's shell-link object.
#include "installer/installer.h"
#include "installer/folder_rule.h"
#include "installer/link_path.h"
#include <shlobj.h>
#include <string.h>

// The desktop folder and the link path are UTF-16: a user name that the ANSI
// code page cannot hold (a Persian name ending in U+06CC under code page 1256)
// would come back from the ANSI lookup as a folder that does not exist.
enum { DesktopUnits = MAX_PATH + 1, LinkPathUnits = DesktopUnits + 1 + 256 + 4 };
static_assert(sizeof(WCHAR) == sizeof(char16_t), "the platform's wide text is UTF-16");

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
  // A link whose target or folder did not take would point nowhere: it is a
  // failure, and nothing is saved. S_FALSE is no failure: the target does not
  // exist yet (its file failed), and the link still names it.
  HRESULT set_status = link->SetPath(ShortcutTarget);
  if (SUCCEEDED(set_status)) set_status = link->SetWorkingDirectory(working_directory);

  WCHAR desktop[DesktopUnits];
  memset(desktop, 0, sizeof desktop);
  BOOL found = SHGetSpecialFolderPathW(NULL, desktop, CSIDL_DESKTOPDIRECTORY, FALSE);

  // Without a desktop folder the link path would start with a bare "\" and
  // land in the root of the current drive, and a cut path would name another
  // file: both are reported as failures and nothing is saved. A name shorter
  // than the buffer in bytes always fits it in UTF-16 units.
  WCHAR link_name[LinkPathUnits];
  WCHAR link_path[LinkPathUnits];
  if (FAILED(set_status)) {
    status = set_status;
  } else if (!found || desktop[0] == 0) {
    status = HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND);
  } else if (strlen(LinkName) >= LinkPathUnits) {
    status = HRESULT_FROM_WIN32(ERROR_FILENAME_EXCED_RANGE);
  } else if (MultiByteToWideChar(CP_ACP, 0, LinkName, -1, link_name, LinkPathUnits) == 0) {
    // HRESULT_FROM_WIN32(0) is S_OK: a failure that left no error number must stay a failure.
    DWORD error = GetLastError();
    status = error != 0 ? HRESULT_FROM_WIN32(error) : E_FAIL;
  } else if (!JoinLinkPath(reinterpret_cast<char16_t *>(link_path), LinkPathUnits,
                           reinterpret_cast<const char16_t *>(desktop),
                           reinterpret_cast<const char16_t *>(link_name))) {
    status = HRESULT_FROM_WIN32(ERROR_FILENAME_EXCED_RANGE);
  } else {
    status = file->Save(link_path, FALSE);
  }

  file->Release();
  link->Release();
  object->Release();
  return status;
}
