#include "tests/faults/fault_world.h"

#include <objbase.h>
#include <shlobj.h>

#include "buildtools/payload_list.h"
#include "tests/e2e/driver.h"

const char WorldFolder[] = "D:\\Dizu";
const char WorldDriveRoot[] = "D:\\";

// Fills names and bytes as parallel vectors, so names[i] matches bytes[i] in list order. The first
// unreadable file stops the load. The count of 37 is checked only after every file has been read.
bool LoadShippedFiles(ShippedFiles *out, std::string *error) {
  std::vector<PayloadListEntry> entries;
  if (!ReadPayloadList(EnvironmentText("DIZU_PAYLOAD_LIST"), entries, error)) return false;
  std::string sources = EnvironmentText("DIZU_PAYLOAD_SOURCES");
  if (sources.empty()) {
    *error = "DIZU_PAYLOAD_SOURCES is not set";
    return false;
  }
  out->names.clear();
  out->bytes.clear();
  for (const PayloadListEntry &entry : entries) {
    std::string bytes;
    if (!ReadWholeFile(sources + "\\" + entry.name, &bytes)) {
      *error = "cannot read the shipped " + entry.name;
      return false;
    }
    out->names.push_back(entry.name);
    out->bytes.push_back(bytes);
  }
  // Any other count fails, because tests index the list by position, for example names[1] being
  // ITEMS.CDB.
  if (out->names.size() != 37) {
    *error = "the payload list has " + std::to_string(out->names.size()) + " names, not 37";
    return false;
  }
  return true;
}

std::string InstalledPath(const std::string &name) { return std::string(WorldFolder) + "\\" + name; }

std::string TemporaryFilePath() { return InstalledPath("~Dizu.tmp"); }

std::string DesktopLinkPath() {
  char desktop[MAX_PATH] = {0};
  if (!SHGetSpecialFolderPathA(NULL, desktop, CSIDL_DESKTOPDIRECTORY, FALSE)) return "";
  return std::string(desktop) + "\\Dizu.lnk";
}

// folder must end in a backslash, because the pattern is folder + "*" and names are appended
// directly: "D:\" gives "D:\*", then "D:\sub", then a recursion into "D:\sub\". A folder is pushed
// before its contents, so a parent always comes before its children. Either output may be NULL to
// skip that kind.
static void Walk(const std::string &folder, DriveFiles *files, std::vector<std::string> *folders) {
  WIN32_FIND_DATAA data;
  HANDLE search = FindFirstFileA((folder + "*").c_str(), &data);
  if (search == INVALID_HANDLE_VALUE) return;
  do {
    std::string name = data.cFileName;
    if (name == "." || name == "..") continue;
    std::string path = folder + name;
    if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
      if (folders) folders->push_back(path);
      Walk(path + "\\", files, folders);
    } else if (files) {
      std::string bytes;
      // A file that cannot be read is still listed, with empty bytes.
      ReadWholeFile(path, &bytes);
      (*files)[path] = bytes;
    }
  } while (FindNextFileA(search, &data));
  FindClose(search);
}

DriveFiles ReadDrive() {
  DriveFiles files;
  Walk(WorldDriveRoot, &files, NULL);
  return files;
}

std::vector<std::string> DriveFolders() {
  std::vector<std::string> folders;
  Walk(WorldDriveRoot, NULL, &folders);
  return folders;
}

// A file or folder that another process still holds (the shell's folder
// window going away) may refuse for a moment.
static bool RemoveWithRetries(const std::string &path, bool folder) {
  // Makes up to 200 attempts, 10 ms apart, so about 2 s in all. For a file, the read-only
  // attribute is cleared first, because DeleteFileA refuses read-only files.
  for (int attempt = 0; attempt < 200; attempt++) {
    if (folder) {
      if (RemoveDirectoryA(path.c_str())) return true;
    } else {
      SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_NORMAL);
      if (DeleteFileA(path.c_str())) return true;
    }
    // Something already gone counts as removed rather than as a failure.
    if (GetLastError() == ERROR_FILE_NOT_FOUND || GetLastError() == ERROR_PATH_NOT_FOUND) return true;
    Sleep(10);
  }
  return false;
}

bool ClearWorld(std::string *error) {
  std::vector<std::string> folders;
  DriveFiles files;
  Walk(WorldDriveRoot, &files, &folders);
  // Files go first, so that every folder is empty by the time RemoveDirectoryA reaches it.
  for (const auto &file : files) {
    if (!RemoveWithRetries(file.first, false)) {
      *error = "cannot delete " + file.first + " (error " + std::to_string(GetLastError()) + ")";
      return false;
    }
  }
  // Deepest first: the walk lists a folder before what it holds.
  for (size_t i = folders.size(); i-- > 0;) {
    if (!RemoveWithRetries(folders[i], true)) {
      *error = "cannot remove " + folders[i] + " (error " + std::to_string(GetLastError()) + ")";
      return false;
    }
  }
  // The link is outside D:, so the walk never sees it. An empty path means the desktop folder
  // could not be found, and the link is then skipped.
  std::string link = DesktopLinkPath();
  if (!link.empty() && !RemoveWithRetries(link, false)) {
    *error = "cannot delete the desktop link " + link;
    return false;
  }
  return true;
}

bool LayFiles(const DriveFiles &files, std::string *error) {
  for (const auto &file : files) {
    // The search starts at index 3 to skip the root's backslash. For "D:\Dizu\sub\f.bin" it makes
    // "D:\Dizu" and then "D:\Dizu\sub". Failures for folders that already exist are ignored.
    for (size_t at = file.first.find('\\', 3); at != std::string::npos; at = file.first.find('\\', at + 1))
      CreateDirectoryA(file.first.substr(0, at).c_str(), NULL);
    if (!WriteWholeFile(file.first, file.second)) {
      *error = "cannot write " + file.first;
      return false;
    }
  }
  return true;
}

bool LinkIsWhole(const std::string &main_program, std::string *why) {
  std::string path = DesktopLinkPath();
  if (path.empty() || !Exists(path)) {
    *why = "no Dizu.lnk on the desktop";
    return false;
  }
  CoInitialize(NULL);
  IShellLinkA *link = NULL;
  IPersistFile *file = NULL;
  bool whole = false;
  if (SUCCEEDED(CoCreateInstance(CLSID_ShellLink, NULL, CLSCTX_INPROC_SERVER, IID_IShellLinkA, (void **)&link)) &&
      SUCCEEDED(link->QueryInterface(IID_IPersistFile, (void **)&file))) {
    WCHAR wide[MAX_PATH];
    MultiByteToWideChar(CP_ACP, 0, path.c_str(), -1, wide, MAX_PATH);
    char target[MAX_PATH] = {0}, folder[MAX_PATH] = {0};
    // The checks run in order: load, then target, then working folder. The target is compared
    // without regard to case against main_program. The folder may be "D:\Dizu" or "D:\Dizu\". The
    // first mismatch fills *why.
    if (FAILED(file->Load(wide, STGM_READ))) {
      *why = "Dizu.lnk cannot be read";
    } else if (FAILED(link->GetPath(target, MAX_PATH, NULL, 0)) || lstrcmpiA(target, main_program.c_str()) != 0) {
      *why = std::string("Dizu.lnk points at '") + target + "'";
    } else if (FAILED(link->GetWorkingDirectory(folder, MAX_PATH)) ||
               (lstrcmpiA(folder, WorldFolder) != 0 && lstrcmpiA(folder, (std::string(WorldFolder) + "\\").c_str()) != 0)) {
      *why = std::string("Dizu.lnk starts in '") + folder + "'";
    } else {
      whole = true;
    }
  } else {
    *why = "the shell-link object cannot be made";
  }
  if (file) file->Release();
  if (link) link->Release();
  CoUninitialize();
  return whole;
}

std::vector<std::string> BackupFolders() { return FoldersStartingWith(std::string(WorldFolder) + "-backup-"); }
