// A damaged copy of Installer.exe (one byte of its payload or of its picture
// changed, as a cut download or a bad sector would) refuses to start: one box
// before any window, a non-zero exit code, and nothing written. An intact
// copy in the same run opens its window, so the test can tell the two apart.
#include <gtest/gtest.h>

#include <stdio.h>

#include <algorithm>
#include <string>
#include <vector>

#include "installer/installer.h"
#include "tests/e2e/driver.h"

namespace {

std::string ReadWhole(const std::string &path) {
  std::string bytes;
  ReadWholeFile(path, &bytes);
  return bytes;
}

bool WriteWhole(const std::string &path, const std::string &bytes) {
  FILE *file = fopen(path.c_str(), "wb");
  if (!file) return false;
  bool written = fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
  return fclose(file) == 0 && written;
}

// Where `part` (a build output) lies inside the executable; npos when it is
// not there exactly once.
size_t FindOnce(const std::string &exe, const std::string &part) {
  size_t at = exe.find(part);
  if (at == std::string::npos || exe.find(part, at + 1) != std::string::npos) return std::string::npos;
  return at;
}

TEST(DamagedInstaller, RefusesToStartAndTouchesNothing) {
  std::string exe = ReadWhole(InstallerPath(NULL));
  std::string block = ReadWhole(EnvironmentText("DIZU_PAYLOAD_BIN"));
  std::string picture = ReadWhole(EnvironmentText("DIZU_PICTURE_RLE"));
  ASSERT_FALSE(exe.empty());
  ASSERT_FALSE(block.empty());
  ASSERT_FALSE(picture.empty());
  size_t block_at = FindOnce(exe, block);
  size_t picture_at = FindOnce(exe, picture);
  ASSERT_NE(block_at, std::string::npos) << "the payload block is not in the executable once";
  ASSERT_NE(picture_at, std::string::npos) << "the picture is not in the executable once";

  const struct {
    const char *damage;
    size_t offset;  // of the byte changed; 0 for the intact copy
  } cases[] = {
      {"none", 0},
      {"first payload byte", block_at},
      {"a byte in the middle of the payload", block_at + block.size() / 2},
      {"last payload byte", block_at + block.size() - 1},
      {"a picture pixel", picture_at + picture.size() / 2},
      {"last picture byte", picture_at + picture.size() - 1},
  };
  std::string root = EnvironmentText("DIZU_TEST_DIR");
  ASSERT_FALSE(root.empty());
  int copy = 0;
  for (const auto &c : cases) {
    SCOPED_TRACE(c.damage);
    std::string folder = root + "\\damaged" + std::to_string(++copy);
    ASSERT_TRUE(CreateDirectoryA(folder.c_str(), NULL));
    std::string damaged = exe;
    if (c.offset != 0) damaged[c.offset] ^= 0x20;
    std::string path = folder + "\\Installer.exe";
    ASSERT_TRUE(WriteWhole(path, damaged));

    InstallerRun run;
    ASSERT_TRUE(StartInstaller(&run, path.c_str()));
    if (c.offset == 0) {
      EXPECT_TRUE(WaitForMainWindow(&run, 15000));
      PressKey(run.window, VK_ESCAPE);
      EXPECT_EQ(WaitForExit(&run, 10000), 0u);
      StopInstaller(&run);
      continue;
    }
    MessageBoxInfo box;
    ASSERT_TRUE(WaitForMessageBox(run.process_id, 15000, &box));
    EXPECT_EQ(box.caption, L" Error");
    EXPECT_EQ(box.text, L" Failed to read the source data.");
    EXPECT_EQ(box.owner, (HWND)NULL);
    EXPECT_EQ(FindWindowA(DriverTitleText, DriverTitleText), (HWND)NULL) << "a window exists";
    ASSERT_TRUE(PressMessageBoxButton(box.box, IDOK));
    EXPECT_EQ(WaitForExit(&run, 10000), (DWORD)ExitCodeDamagedData);
    StopInstaller(&run);
  }

  // The box calls as passed: warning style, no owner, one for each damaged copy.
  std::string log;
  ASSERT_TRUE(ReadRelayLog(&log));
  std::vector<RelayMessageBox> boxes = RelayMessageBoxes(ParseRelayLog(log));
  ASSERT_EQ(boxes.size(), std::size(cases) - 1);
  for (const RelayMessageBox &box : boxes) {
    EXPECT_FALSE(box.wide);
    EXPECT_EQ(box.owner, 0u);
    EXPECT_EQ(box.style, (uint32_t)MB_ICONWARNING);
    EXPECT_EQ(box.caption, L" Error");
  }
  // Nothing was written: no program folder on D:, no shortcut.
  EXPECT_FALSE(Exists("D:\\Dizu"));
}

}  // namespace
