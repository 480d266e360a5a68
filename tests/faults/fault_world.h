// The world the fault tests run Installer.exe in: D: a fixed drive whose
// program folder is D:\Dizu, laid out anew before every run, and what a run
// may and may not leave there.
#pragma once
#include <windows.h>

#include <map>
#include <string>
#include <vector>

extern const char WorldFolder[];      // "D:\\Dizu"
extern const char WorldDriveRoot[];   // "D:\\"

// The 37 names in manifest order and the bytes the build shipped for each,
// from DIZU_PAYLOAD_LIST and DIZU_PAYLOAD_SOURCES.
struct ShippedFiles {
  std::vector<std::string> names;
  std::vector<std::string> bytes;
};
bool LoadShippedFiles(ShippedFiles *out, std::string *error);

std::string InstalledPath(const std::string &name);  // D:\Dizu\<name>
std::string TemporaryFilePath();                     // D:\Dizu\~Dizu.tmp
std::string DesktopLinkPath();                       // Dizu.lnk on this user's desktop

// Every file under D:\ by its full path, with its bytes.
typedef std::map<std::string, std::string> DriveFiles;
DriveFiles ReadDrive();
// Every folder under D:\ by its full path.
std::vector<std::string> DriveFolders();

// Empties D:\ and removes the desktop link. False, with *error, when
// something would not go.
bool ClearWorld(std::string *error);
// Writes `files` (full paths) and the folders they need.
bool LayFiles(const DriveFiles &files, std::string *error);

// Whether the desktop link exists and points at D:\Dizu\Dizu.EXE with the
// program folder as its working folder (read back through the shell-link
// object). *why says what is wrong.
bool LinkIsWhole(const std::string &main_program, std::string *why);

// The D:\Dizu-backup-* folders, full paths.
std::vector<std::string> BackupFolders();
