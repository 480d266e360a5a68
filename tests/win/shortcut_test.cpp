// The desktop shortcut, run under Wine in a throwaway prefix.
//
// ShortcutSave leaves C:\dizu-shortcut\Dizu.EXE and Dizu.lnk on the desktop
// for a host check to read back; ShortcutPersianDesktop points the user's
// desktop at a folder named in Persian for one case; ShortcutFailure moves the
// desktop folder away and back; ShortcutComFailure removes the shell-link class
// from the prefix. Desktop paths are read in UTF-16, as the shortcut reads them.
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

const char ShellFoldersKey[] = "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User Shell Folders";
// مهدی: its last letter, U+06CC, is in no ANSI code page.
const wchar_t PersianFolder[] = L"C:\\dizu-shortcut\\\x0645\x0647\x062F\x06CC";

std::wstring DesktopFolder() {
  wchar_t path[MAX_PATH + 1] = L"";
  if (!SHGetSpecialFolderPathW(NULL, path, CSIDL_DESKTOPDIRECTORY, FALSE)) return L"";
  return path;
}

bool Exists(const std::wstring &path) {
  return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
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

TEST(ShortcutSave, LinkOnTheDesktopSavedTwice) {
  MakeTarget();
  std::wstring desktop = DesktopFolder();
  ASSERT_FALSE(desktop.empty());
  std::wstring link_path = desktop + L"\\Dizu.lnk";
  DeleteFileW(link_path.c_str());

  EXPECT_EQ(CreateDesktopShortcut(Target, "Dizu"), S_OK);
  ASSERT_TRUE(Exists(link_path));
  // Every install saves the same link again.
  EXPECT_EQ(CreateDesktopShortcut(Target, "Dizu"), S_OK);
  EXPECT_TRUE(Exists(link_path));

  LinkContents contents = ReadLink(link_path);
  ASSERT_EQ(contents.load_status, S_OK);
  EXPECT_STREQ(contents.path.c_str(), Target);
  EXPECT_STREQ(contents.working_directory.c_str(), "C:\\dizu-shortcut\\");
}

TEST(ShortcutSave, TargetWithoutFolderGivesEmptyWorkingDirectory) {
  std::wstring link_path = DesktopFolder() + L"\\Bare.lnk";
  EXPECT_EQ(CreateDesktopShortcut("Dizu.EXE", "Bare"), S_OK);
  LinkContents contents = ReadLink(link_path);
  ASSERT_EQ(contents.load_status, S_OK);
  EXPECT_STREQ(contents.working_directory.c_str(), "");
  DeleteFileW(link_path.c_str());
}

// A link path that does not fit is refused whole, never cut to another name;
// the first length overflows the joined path, the second the name alone.
TEST(ShortcutSave, OverlongLinkNameIsRefusedAndWritesNothing) {
  MakeTarget();
  std::wstring desktop = DesktopFolder();
  ASSERT_FALSE(desktop.empty());
  for (size_t name_bytes : {510u, 600u}) {
    std::string name(name_bytes, 'a');
    EXPECT_EQ(CreateDesktopShortcut(Target, name.c_str()), HRESULT_FROM_WIN32(ERROR_FILENAME_EXCED_RANGE))
        << name_bytes << " bytes";
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW((desktop + L"\\aaaa*").c_str(), &found);
    EXPECT_EQ(search, INVALID_HANDLE_VALUE) << name_bytes << " bytes: a cut link was saved";
    if (search != INVALID_HANDLE_VALUE) FindClose(search);
  }
}

TEST(ShortcutSave, LinkNameIsReadInTheAnsiCodePage) {
  if (GetACP() != 1252) GTEST_SKIP() << "the case is written for code page 1252, this is " << GetACP();
  MakeTarget();
  // 0x80 is the euro sign in code page 1252; widened byte by byte it would be U+0080.
  EXPECT_EQ(CreateDesktopShortcut(Target, "Euro\x80"), S_OK);
  std::wstring link_path = DesktopFolder() + L"\\Euro\x20AC.lnk";
  EXPECT_NE(GetFileAttributesW(link_path.c_str()), INVALID_FILE_ATTRIBUTES);
  DeleteFileW(link_path.c_str());
}

// Points the user's desktop at a folder named مهدی for one case, as a
// profile of that name has it, and back afterwards. The platform reads the
// user's shell folders from the registry at every lookup.
class ShortcutPersianDesktop : public ::testing::Test {
 protected:
  void SetUp() override {
    MakeTarget();
    ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, ShellFoldersKey, 0, KEY_QUERY_VALUE | KEY_SET_VALUE, &key_),
              ERROR_SUCCESS);
    DWORD type = 0, bytes = sizeof saved_;
    ASSERT_EQ(RegQueryValueExW(key_, L"Desktop", NULL, &type, (BYTE *)saved_, &bytes), ERROR_SUCCESS);
    saved_type_ = type;
    saved_bytes_ = bytes;
    ASSERT_TRUE(CreateDirectoryW(PersianFolder, NULL) || GetLastError() == ERROR_ALREADY_EXISTS);
    ASSERT_EQ(RegSetValueExW(key_, L"Desktop", 0, REG_EXPAND_SZ, (const BYTE *)PersianFolder, sizeof PersianFolder),
              ERROR_SUCCESS);
    ASSERT_EQ(DesktopFolder(), PersianFolder) << "the lookup does not follow the registry: this case tests nothing";
  }
  void TearDown() override {
    if (key_ == NULL) return;
    if (saved_bytes_ > 0) RegSetValueExW(key_, L"Desktop", 0, saved_type_, (const BYTE *)saved_, saved_bytes_);
    RegCloseKey(key_);
  }
  HKEY key_ = NULL;
  wchar_t saved_[MAX_PATH + 1] = L"";
  DWORD saved_type_ = 0, saved_bytes_ = 0;
};

TEST_F(ShortcutPersianDesktop, LinkLandsInTheFolderOfThatName) {
  std::wstring link_path = std::wstring(PersianFolder) + L"\\Dizu.lnk";
  DeleteFileW(link_path.c_str());
  EXPECT_EQ(CreateDesktopShortcut(Target, "Dizu"), S_OK);
  LinkContents contents = ReadLink(link_path);
  ASSERT_EQ(contents.load_status, S_OK) << "no link in the Persian desktop folder";
  EXPECT_STREQ(contents.path.c_str(), Target);
  EXPECT_STREQ(contents.working_directory.c_str(), "C:\\dizu-shortcut\\");
  DeleteFileW(link_path.c_str());
}

// Moves the desktop folder aside for one case and puts it back afterwards.
class ShortcutFailure : public ::testing::Test {
 protected:
  void SetUp() override {
    MakeTarget();
    desktop_ = DesktopFolder();
    ASSERT_FALSE(desktop_.empty());
    moved_ = desktop_ + L".moved";
    DeleteFileW((desktop_ + L"\\Dizu.lnk").c_str());
    ASSERT_TRUE(MoveFileW(desktop_.c_str(), moved_.c_str())) << "error " << GetLastError();
  }
  void TearDown() override {
    if (!moved_.empty()) {
      DeleteFileW(desktop_.c_str());
      RemoveDirectoryW(desktop_.c_str());
      EXPECT_TRUE(MoveFileW(moved_.c_str(), desktop_.c_str())) << "error " << GetLastError();
    }
    SetCurrentDirectoryA("C:\\");
  }
  std::wstring desktop_, moved_;
};

TEST_F(ShortcutFailure, DesktopThatIsAPlainFileRefusesTheLink) {
  HANDLE file = CreateFileW(desktop_.c_str(), GENERIC_WRITE, 0, NULL, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, NULL);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  CloseHandle(file);

  HRESULT status = CreateDesktopShortcut(Target, "Dizu");
  EXPECT_NE(status, S_OK);
  EXPECT_FALSE(Exists(moved_ + L"\\Dizu.lnk"));
  EXPECT_FALSE(Exists(L"C:\\Dizu.lnk"));
}

TEST_F(ShortcutFailure, MissingDesktopIsAFailureAndWritesNothing) {
  ASSERT_TRUE(DesktopFolder().empty()) << "the lookup still finds a desktop: this case tests nothing";
  // The current drive's root is where a bare "\Dizu.lnk" would land.
  ASSERT_TRUE(SetCurrentDirectoryA(TargetFolder));

  HRESULT status = CreateDesktopShortcut(Target, "Dizu");
  EXPECT_EQ(status, HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND)) << std::hex << status;
  EXPECT_FALSE(Exists(L"C:\\Dizu.lnk"));
  EXPECT_FALSE(Exists(L"C:\\dizu-shortcut\\Dizu.lnk"));
  EXPECT_FALSE(Exists(moved_ + L"\\Dizu.lnk"));
}

TEST(ShortcutComFailure, MissingShellLinkClassEndsTheProcessWith217) {
  // Removing the class changes the prefix for good: only in a throwaway one.
  if (!getenv("DIZU_TEST_DIR")) GTEST_SKIP() << "needs the Wine rig's throwaway prefix";
  MakeTarget();
  ASSERT_EQ(RegDeleteTreeA(HKEY_LOCAL_MACHINE, ShellLinkClassKey), ERROR_SUCCESS);

  std::wstring box_text;
  DWORD exit_code = RunSelfAnsweringBoxes(RaiseChildFlag, 30000, &box_text);

  EXPECT_EQ(exit_code, 217u);  // README's number for the COM failure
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
