// A DLL planted in the folder a program is started from, under the name of
// one that Windows loads on demand (uxtheme.dll, with the first window), must
// not run inside Installer.exe. The same run of a program that only opens a
// window shows that the plant works where nothing stops it.
//
// Each row copies its program into a folder of its own inside the rig's
// temporary folder, puts the planted DLL beside it as uxtheme.dll, starts it
// from there, waits for its painted window, ends it with Esc and looks for the
// DLL's marker file. The rig runs everything with uxtheme=n,b in
// WINEDLLOVERRIDES, so that Wine prefers a uxtheme.dll it finds over its own
// as Windows would (Wine 8 ignores the overrides a Windows process sets for
// its children).
#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "tests/e2e/driver.h"

namespace {

struct PlantedCase {
  const char *name;
  const char *program;     // a file beside this test program; NULL: Installer.exe from the rig
  bool marker_expected;
};

void PrintTo(const PlantedCase &row, std::ostream *os) { *os << row.name; }

std::string OwnFolder() {
  char path[MAX_PATH];
  DWORD n = GetModuleFileNameA(NULL, path, sizeof path);
  std::string self(path, n);
  return self.substr(0, self.find_last_of("\\/"));
}

std::string FileName(const std::string &path) { return path.substr(path.find_last_of("\\/") + 1); }

class PlantedDll : public ::testing::TestWithParam<PlantedCase> {
 protected:
  void TearDown() override {
    StopInstaller(&run);
    if (!saved_directory.empty()) SetCurrentDirectoryA(saved_directory.c_str());
    SetEnvironmentVariableA("DIZU_PLANTED_MARKER", NULL);
  }
  InstallerRun run = {};
  std::string saved_directory;
};

TEST_P(PlantedDll, RunsOnlyWhereTheSearchOrderAllowsIt) {
  const PlantedCase &row = GetParam();
  std::string test_dir = EnvironmentText("DIZU_TEST_DIR");
  ASSERT_FALSE(test_dir.empty()) << "needs the Wine rig (DIZU_TEST_DIR)";
  std::string program = row.program ? OwnFolder() + "\\" + row.program : InstallerPath(NULL);
  ASSERT_FALSE(program.empty()) << "no Installer.exe (DIZU_INSTALLER)";
  ASSERT_NE(EnvironmentText("WINEDLLOVERRIDES").find("uxtheme=n,b"), std::string::npos)
      << "WINEDLLOVERRIDES lacks uxtheme=n,b: Wine would never load the planted DLL";

  std::string folder = test_dir + "\\planted-" + row.name;
  std::string copy = folder + "\\" + FileName(program);
  std::string marker = test_dir + "\\planted-" + row.name + ".marker";
  ASSERT_TRUE(CreateDirectoryA(folder.c_str(), NULL)) << folder << ": error " << GetLastError();
  ASSERT_TRUE(CopyFileA(program.c_str(), copy.c_str(), TRUE)) << program << ": error " << GetLastError();
  ASSERT_TRUE(CopyFileA((OwnFolder() + "\\planted_uxtheme.dll").c_str(), (folder + "\\uxtheme.dll").c_str(), TRUE))
      << "planted_uxtheme.dll: error " << GetLastError();
  DeleteFileA(marker.c_str());

  ASSERT_TRUE(SetEnvironmentVariableA("DIZU_PLANTED_MARKER", marker.c_str()));
  // Started from its own folder, as a double click in a downloads folder does.
  char current[MAX_PATH];
  GetCurrentDirectoryA(sizeof current, current);
  saved_directory = current;
  ASSERT_TRUE(SetCurrentDirectoryA(folder.c_str()));

  ASSERT_TRUE(StartInstaller(&run, copy.c_str()));
  ASSERT_TRUE(WaitForMainWindow(&run, 20000));
  DWORD code = STILL_ACTIVE;
  // Esc may be pressed again, as a user would when the first one was lost.
  for (int attempt = 0; attempt < 3 && code == STILL_ACTIVE; attempt++) {
    ASSERT_TRUE(PressKey(run.window, VK_ESCAPE));
    code = WaitForExit(&run, 4000);
  }
  EXPECT_EQ(code, 0u);

  bool marked = Exists(marker);
  std::string marked_by;
  if (marked) ReadWholeFile(marker, &marked_by);
  EXPECT_EQ(marked, row.marker_expected)
      << (marked ? "the planted uxtheme.dll ran inside " + marked_by
                 : "the planted uxtheme.dll never ran in " + copy);
}

const PlantedCase Cases[] = {
    {"installer", NULL, false},                   // Installer.exe searches system32 only
    {"window_only", "planted_window.exe", true},  // nothing stops the plant: the test can fail
};

INSTANTIATE_TEST_SUITE_P(Rows, PlantedDll, ::testing::ValuesIn(Cases),
                         [](const ::testing::TestParamInfo<PlantedCase> &info) { return std::string(info.param.name); });

}  // namespace
