/*
 * Puts installer copies into fresh folders, runs each through the end-to-end driver, and checks
 * what a user would see. RunInstallerCopy takes one of two paths depending on the expected
 * outcome. The refused path ends by counting the entries in the copy's folder, which depends on
 * PlaceInstallerCopy having just created that folder.
 */
#include "tests/integrity/installer_copies.h"

#include <gtest/gtest.h>

#include <vector>

#include "tests/e2e/driver.h"

std::string PlaceInstallerCopy(const std::string &root, int number, const std::string &bytes) {
  std::string folder = root + "\\copy" + std::to_string(number);
  // CreateDirectoryA fails on an existing folder, so a number reused under the same root gives an
  // empty path instead of sharing a folder.
  if (!CreateDirectoryA(folder.c_str(), NULL)) return "";
  std::string path = folder + "\\Installer.exe";
  return WriteWholeFile(path, bytes) ? path : "";
}

// Files and folders alike: only the copy itself may be there afterwards.
static size_t EntriesIn(const std::string &folder) {
  WIN32_FIND_DATAA found;
  HANDLE search = FindFirstFileA((folder + "\\*").c_str(), &found);
  size_t count = 0;
  // A folder that cannot be listed counts as empty, so the check at the end of a refused run then
  // sees 0 rather than 1.
  if (search == INVALID_HANDLE_VALUE) return 0;
  do {
    if (strcmp(found.cFileName, ".") != 0 && strcmp(found.cFileName, "..") != 0) count++;
  } while (FindNextFileA(search, &found));
  FindClose(search);
  return count;
}

void RunInstallerCopy(const std::string &path, CopyOutcome outcome) {
  InstallerRun run;
  ASSERT_TRUE(StartInstaller(&run, path.c_str()));
  if (outcome == CopyOpens) {
    EXPECT_TRUE(WaitForMainWindow(&run, 15000));
    PressKey(run.window, VK_ESCAPE);
    EXPECT_EQ(WaitForExit(&run, 10000), 0u);
    StopInstaller(&run);
    return;
  }
  MessageBoxInfo box;
  if (!WaitForMessageBox(run.process_id, 15000, &box)) {
    // The failure records the exit code seen without waiting and whether the main window exists,
    // to tell a copy that opened from one that ended.
    ADD_FAILURE() << "no box; exit code " << WaitForExit(&run, 0) << ", window "
                  << (FindWindowA(DriverTitleText, DriverTitleText) != NULL ? "open" : "none");
    StopInstaller(&run);
    return;
  }
  EXPECT_EQ(box.caption, L" Error");
  EXPECT_EQ(box.text, L" Failed to read the source data.");
  EXPECT_EQ(box.owner, (HWND)NULL);
  EXPECT_EQ(FindWindowA(DriverTitleText, DriverTitleText), (HWND)NULL) << "a window exists";
  EXPECT_TRUE(PressMessageBoxButton(box.box, IDOK));
  EXPECT_EQ(WaitForExit(&run, 10000), 23u);  // ERROR_CRC, as README's table says
  StopInstaller(&run);
  // Cutting at the last backslash turns root\copy1\Installer.exe into root\copy1, whose one entry
  // must be the copy itself.
  EXPECT_EQ(EntriesIn(path.substr(0, path.rfind('\\'))), 1u) << "something was written beside the copy";
}

void ExpectRelayCalls(size_t refused, size_t opened) {
  std::string log;
  ASSERT_TRUE(ReadRelayLog(&log));
  std::vector<RelayCall> calls = ParseRelayLog(log);
  std::vector<RelayMessageBox> boxes = RelayMessageBoxes(calls);
  EXPECT_EQ(boxes.size(), refused);
  for (const RelayMessageBox &box : boxes) {
    EXPECT_FALSE(box.wide);
    EXPECT_EQ(box.owner, 0u);
    EXPECT_EQ(box.style, 0x30u);
    EXPECT_EQ(box.caption, L" Error");
    EXPECT_EQ(box.text, L" Failed to read the source data.");
  }
  size_t windows = 0;
  for (const RelayCall &call : calls) {
    // Only creations whose third argument is this title count, so other windows are ignored; the
    // size test guards that index.
    if (call.function == "user32.CreateWindowExA" && call.args.size() > 2 &&
        call.args[2].text == L"Dizu 2.98.4 installation setup")
      windows++;
  }
  EXPECT_EQ(windows, opened);
}
