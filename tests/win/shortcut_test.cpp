// The desktop shortcut, run under Wine in a throwaway prefix.
//
// ShortcutSave leaves C:\dizu-shortcut\Dizu.EXE and Dizu.lnk on the desktop
// for a host check to read back; ShortcutFailure moves the desktop folder away
// and back; ShortcutComFailure removes the shell-link class from the prefix.
#include <gtest/gtest.h>
#include <windows.h>
#include <shlobj.h>
#include <string.h>
#include <string>

#include "installer/installer.h"
#include "tests/e2e/driver.h"

namespace {

const char TargetFolder[] = "C:\\dizu-shortcut";
const char Target[] = "C:\\dizu-shortcut\\Dizu.EXE";
const char ShellLinkClassKey[] = "Software\\Classes\\CLSID\\{00021401-0000-0000-C000-000000000046}";
const char RaiseChildFlag[] = "--raise-in-child";

std::string DesktopFolder() {
  char path[MAX_PATH + 1] = "";
  if (!SHGetSpecialFolderPathA(NULL, path, CSIDL_DESKTOPDIRECTORY, FALSE)) return "";
  return path;
}

bool Exists(const std::string &path) {
  return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

void MakeTarget() {
  CreateDirectoryA(TargetFolder, NULL);
  HANDLE file = CreateFileA(Target, GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
  ASSERT_NE(file, INVALID_HANDLE_VALUE) << "cannot make the shortcut's target, error " << GetLastError();
  CloseHandle(file);
}

// What a saved link holds, read back through the platform's own object.
struct LinkContents {
  HRESULT load_status;
  std::string path;
  std::string working_directory;
};

LinkContents ReadLink(const std::wstring &link_path) {
  LinkContents contents = {E_FAIL, "", ""};
  IShellLinkA *link = NULL;
  IPersistFile *file = NULL;
  if (FAILED(CoCreateInstance(CLSID_ShellLink, NULL, CLSCTX_INPROC_SERVER, IID_IShellLinkA, (void **)&link)))
    return contents;
  if (SUCCEEDED(link->QueryInterface(IID_IPersistFile, (void **)&file))) {
    contents.load_status = file->Load(link_path.c_str(), STGM_READ);
    char text[MAX_PATH + 1] = "";
    if (SUCCEEDED(contents.load_status)) {
      link->GetPath(text, sizeof text, NULL, SLGP_RAWPATH);
      contents.path = text;
      text[0] = 0;
      link->GetWorkingDirectory(text, sizeof text);
      contents.working_directory = text;
    }
    file->Release();
  }
  link->Release();
  return contents;
}

std::wstring Widen(const std::string &text) {
  wchar_t wide[1024];
  MultiByteToWideChar(CP_ACP, 0, text.c_str(), -1, wide, 1024);
  return wide;
}

TEST(ShortcutSave, LinkOnTheDesktopSavedTwice) {
  MakeTarget();
  std::string desktop = DesktopFolder();
  ASSERT_FALSE(desktop.empty());
  std::string link_path = desktop + "\\Dizu.lnk";
  DeleteFileA(link_path.c_str());

  EXPECT_EQ(CreateDesktopShortcut(Target, "Dizu"), S_OK);
  ASSERT_TRUE(Exists(link_path));
  // Every install saves the same link again.
  EXPECT_EQ(CreateDesktopShortcut(Target, "Dizu"), S_OK);
  EXPECT_TRUE(Exists(link_path));

  LinkContents contents = ReadLink(Widen(link_path));
  ASSERT_EQ(contents.load_status, S_OK);
  EXPECT_STREQ(contents.path.c_str(), Target);
  EXPECT_STREQ(contents.working_directory.c_str(), "C:\\dizu-shortcut\\");
}

TEST(ShortcutSave, TargetWithoutFolderGivesEmptyWorkingDirectory) {
  std::string link_path = DesktopFolder() + "\\Bare.lnk";
  EXPECT_EQ(CreateDesktopShortcut("Dizu.EXE", "Bare"), S_OK);
  LinkContents contents = ReadLink(Widen(link_path));
  ASSERT_EQ(contents.load_status, S_OK);
  EXPECT_STREQ(contents.working_directory.c_str(), "");
  DeleteFileA(link_path.c_str());
}

TEST(ShortcutSave, LinkNameIsReadInTheAnsiCodePage) {
  if (GetACP() != 1252) GTEST_SKIP() << "the case is written for code page 1252, this is " << GetACP();
  MakeTarget();
  // 0x80 is the euro sign in code page 1252; widened byte by byte it would be U+0080.
  EXPECT_EQ(CreateDesktopShortcut(Target, "Euro\x80"), S_OK);
  std::wstring link_path = Widen(DesktopFolder()) + L"\\Euro\x20AC.lnk";
  EXPECT_NE(GetFileAttributesW(link_path.c_str()), INVALID_FILE_ATTRIBUTES);
  DeleteFileW(link_path.c_str());
}

// Moves the desktop folder aside for one case and puts it back afterwards.
class ShortcutFailure : public ::testing::Test {
 protected:
  void SetUp() override {
    MakeTarget();
    desktop_ = DesktopFolder();
    ASSERT_FALSE(desktop_.empty());
    moved_ = desktop_ + ".moved";
    DeleteFileA((desktop_ + "\\Dizu.lnk").c_str());
    ASSERT_TRUE(MoveFileA(desktop_.c_str(), moved_.c_str())) << "error " << GetLastError();
  }
  void TearDown() override {
    if (!moved_.empty()) {
      DeleteFileA(desktop_.c_str());
      RemoveDirectoryA(desktop_.c_str());
      EXPECT_TRUE(MoveFileA(moved_.c_str(), desktop_.c_str())) << "error " << GetLastError();
    }
    SetCurrentDirectoryA("C:\\");
  }
  std::string desktop_, moved_;
};

TEST_F(ShortcutFailure, DesktopThatIsAPlainFileRefusesTheLink) {
  HANDLE file = CreateFileA(desktop_.c_str(), GENERIC_WRITE, 0, NULL, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, NULL);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  CloseHandle(file);

  HRESULT status = CreateDesktopShortcut(Target, "Dizu");
  EXPECT_NE(status, S_OK);
  EXPECT_FALSE(Exists(moved_ + "\\Dizu.lnk"));
  EXPECT_FALSE(Exists("C:\\Dizu.lnk"));
}

TEST_F(ShortcutFailure, MissingDesktopIsAFailureAndWritesNothing) {
  ASSERT_TRUE(DesktopFolder().empty()) << "the lookup still finds a desktop: this case tests nothing";
  // The current drive's root is where a bare "\Dizu.lnk" would land.
  ASSERT_TRUE(SetCurrentDirectoryA(TargetFolder));

  HRESULT status = CreateDesktopShortcut(Target, "Dizu");
  EXPECT_TRUE(FAILED(status)) << std::hex << status;
  EXPECT_FALSE(Exists("C:\\Dizu.lnk"));
  EXPECT_FALSE(Exists(std::string(TargetFolder) + "\\Dizu.lnk"));
  EXPECT_FALSE(Exists(moved_ + "\\Dizu.lnk"));
}

TEST(ShortcutComFailure, MissingShellLinkClassEndsTheProcessWith217) {
  // Removing the class changes the prefix for good: only in a throwaway one.
  if (!getenv("DIZU_TEST_DIR")) GTEST_SKIP() << "needs the Wine rig's throwaway prefix";
  MakeTarget();
  ASSERT_EQ(RegDeleteTreeA(HKEY_LOCAL_MACHINE, ShellLinkClassKey), ERROR_SUCCESS);

  char self[MAX_PATH];
  GetModuleFileNameA(NULL, self, sizeof self);
  std::string command = std::string("\"") + self + "\" " + RaiseChildFlag;
  STARTUPINFOA startup = {};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION child = {};
  ASSERT_TRUE(CreateProcessA(NULL, &command[0], NULL, NULL, FALSE, 0, NULL, NULL, &startup, &child));

  std::wstring box_text;
  DWORD exit_code = AnswerMessageBoxesUntilExit(child.hProcess, child.dwProcessId, 30000, &box_text);
  if (exit_code == STILL_ACTIVE) TerminateProcess(child.hProcess, 1);
  CloseHandle(child.hThread);
  CloseHandle(child.hProcess);

  EXPECT_EQ(exit_code, (DWORD)ExitCodeComFailure);
  // The report names the status the platform gave: class not registered.
  EXPECT_NE(box_text.find(L"80040154"), std::wstring::npos) << "box text: " << box_text.size() << " chars";
}

// The child of the case above: COM as at start-up, then the shortcut.
int RaiseInChild() {
  CoInitialize(NULL);
  CreateDesktopShortcut(Target, "Dizu");
  return 1;   // not reached when the failure is raised
}

}  // namespace

int main(int argc, char **argv) {
  if (argc == 2 && strcmp(argv[1], RaiseChildFlag) == 0) return RaiseInChild();
  ::testing::InitGoogleTest(&argc, argv);
  if (FAILED(CoInitialize(NULL))) return 2;
  int result = RUN_ALL_TESTS();
  CoUninitialize();
  return result;
}
