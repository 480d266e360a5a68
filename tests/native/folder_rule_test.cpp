// The program folder rule and the shortcut's working directory, checked
// without the platform.
#include <gtest/gtest.h>
#include <string.h>
#include <string>
#include <vector>
#include "installer/folder_rule.h"

namespace {

// Drive types as the platform numbers them.
enum { NoRootDir = 1, Removable = 2, Fixed = 3, Remote = 4, CdRom = 5, RamDisk = 6 };

// The drive-type query of one case: every root it is asked about is logged,
// and only the drive named by FixedLetter is a fixed disk (0: none).
char FixedLetter;
// Set per case by Resolve. With the default NoRootDir, any drive not named fixed looks absent.
unsigned OtherType;
// Filled by FakeDriveTable and emptied by Resolve, so after one Resolve it holds exactly the roots
// that case asked about.
std::vector<std::string> AskedRoots;

// Stands in for the drive-type query that ResolveFolderTemplate takes as a callback. It logs the
// root, then answers Fixed only when the root's first character equals FixedLetter, so 'd' and 'D'
// are different drives to it.
unsigned FakeDriveTable(const char *root) {
  AskedRoots.push_back(root);
  return root[0] == FixedLetter ? (unsigned)Fixed : OtherType;
}

// Resets all three globals before calling the rule, so no case sees the roots or drive types of
// the case before it.
std::string Resolve(const char *folder_template, const char *windows_directory, char fixed_letter,
                    unsigned other_type = NoRootDir) {
  FixedLetter = fixed_letter;
  OtherType = other_type;
  AskedRoots.clear();
  char folder[256];
  // The 'x' fill keeps any byte the rule leaves unwritten non-zero, so a missing terminator cannot
  // pass as an empty tail.
  memset(folder, 'x', sizeof folder);
  ResolveFolderTemplate(folder_template, windows_directory, FakeDriveTable, folder);
  return folder;
}

// One row of the table: the inputs Resolve passes on, and what the folder and the drive query must
// come out as.
struct FolderCase {
  const char *what;
  const char *folder_template;
  const char *windows_directory;
  char fixed_letter;        // the one drive that is a fixed disk besides none
  unsigned other_type;      // type of every other drive asked about
  const char *folder;       // expected ProgramFolder
  const char *asked_root;   // the one root the rule must ask about, or NULL for none
};

const FolderCase FolderCases[] = {
  {"D: fixed after C:", "#:\\Dizu", "C:\\WINDOWS", 'D', NoRootDir, "D:\\Dizu", "D:\\"},
  {"D: a CD-ROM", "#:\\Dizu", "C:\\WINDOWS", 0, CdRom, "C:\\Dizu", "D:\\"},
  {"D: removable", "#:\\Dizu", "C:\\WINDOWS", 0, Removable, "C:\\Dizu", "D:\\"},
  {"D: a network drive", "#:\\Dizu", "C:\\WINDOWS", 0, Remote, "C:\\Dizu", "D:\\"},
  {"D: a RAM disk", "#:\\Dizu", "C:\\WINDOWS", 0, RamDisk, "C:\\Dizu", "D:\\"},
  {"no D: at all", "#:\\Dizu", "C:\\WINDOWS", 0, NoRootDir, "C:\\Dizu", "D:\\"},
  {"unknown drive type 0", "#:\\Dizu", "C:\\WINDOWS", 0, 0, "C:\\Dizu", "D:\\"},
  {"only C: fixed is not the candidate", "#:\\Dizu", "C:\\WINDOWS", 'C', NoRootDir, "C:\\Dizu", "D:\\"},
  {"Windows on E:, F: fixed", "#:\\Dizu", "E:\\WINNT", 'F', NoRootDir, "F:\\Dizu", "F:\\"},
  {"Windows on Z: names no next drive", "#:\\Dizu", "Z:\\WINDOWS", 0, NoRootDir, "Z:\\Dizu", "[:\\"},
  {"lower-case c: gives d:", "#:\\Dizu", "c:\\windows", 'd', NoRootDir, "d:\\Dizu", "d:\\"},
  {"lower-case c:, no d:", "#:\\Dizu", "c:\\windows", 0, NoRootDir, "c:\\Dizu", "d:\\"},
  {"lower-case z: gives no drive", "#:\\Dizu", "z:\\windows", 0, NoRootDir, "z:\\Dizu", "{:\\"},
  {"template without #", "E:\\Apps\\Dizu", "C:\\WINDOWS", 'D', NoRootDir, "E:\\Apps\\Dizu", NULL},
  {"second # kept", "#:\\Dizu#2\\#", "C:\\WINDOWS", 'D', NoRootDir, "D:\\Dizu#2\\#", "D:\\"},
  {"# not first is literal", "C:\\#Dizu", "C:\\WINDOWS", 'D', NoRootDir, "C:\\#Dizu", NULL},
  {"WINDOWS", "WINDOWS", "C:\\WINDOWS", 'D', NoRootDir, "C:\\WINDOWS", NULL},
  {"windows", "windows", "C:\\Windows", 'D', NoRootDir, "C:\\Windows", NULL},
  {"WiNdOwS", "WiNdOwS", "E:\\WINNT", 'F', NoRootDir, "E:\\WINNT", NULL},
  {"WINDOWS2 is a plain template", "WINDOWS2", "C:\\WINDOWS", 'D', NoRootDir, "WINDOWS2", NULL},
  {"WINDOW is a plain template", "WINDOW", "C:\\WINDOWS", 'D', NoRootDir, "WINDOW", NULL},
  {"#WINDOWS goes through the # rule", "#WINDOWS", "C:\\WINDOWS", 'D', NoRootDir, "DWINDOWS", "D:\\"},
  // The Windows directory could not be read: the rule works from C:\WINDOWS.
  {"Windows directory empty, D: fixed", "#:\\Dizu", "", 'D', NoRootDir, "D:\\Dizu", "D:\\"},
  {"Windows directory empty, no D:", "#:\\Dizu", "", 0, NoRootDir, "C:\\Dizu", "D:\\"},
  {"Windows directory NULL", "#:\\Dizu", NULL, 0, CdRom, "C:\\Dizu", "D:\\"},
  {"Windows directory NULL, WINDOWS", "Windows", NULL, 'D', NoRootDir, "C:\\WINDOWS", NULL},
  // No drive letter in front of the Windows directory: the same fallback.
  {"UNC Windows directory", "#:\\Dizu", "\\\\server\\share\\WINDOWS", 0, NoRootDir, "C:\\Dizu", "D:\\"},
  {"digit drive", "#:\\Dizu", "1:\\WINDOWS", 'D', NoRootDir, "D:\\Dizu", "D:\\"},
  {"letter without colon", "#:\\Dizu", "C\\WINDOWS", 0, NoRootDir, "C:\\Dizu", "D:\\"},
  {"lone letter", "#:\\Dizu", "E", 'F', NoRootDir, "C:\\Dizu", "D:\\"},
  {"UNC Windows directory, WINDOWS", "WINDOWS", "\\\\server\\WINDOWS", 0, NoRootDir, "C:\\WINDOWS", NULL},
  {"template of one #", "#", "C:\\WINDOWS", 'D', NoRootDir, "D", "D:\\"},
};

// SCOPED_TRACE names the row in any failure. An ASSERT_EQ failure returns from the whole test, so
// the rows after it go unchecked.
TEST(FolderRule, Table) {
  for (const FolderCase &c : FolderCases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Resolve(c.folder_template, c.windows_directory, c.fixed_letter, c.other_type), c.folder);
    if (c.asked_root) {
      ASSERT_EQ(AskedRoots.size(), 1u);
      EXPECT_EQ(AskedRoots[0], c.asked_root);
    } else {
      EXPECT_TRUE(AskedRoots.empty());
    }
  }
}

// The rule's output is kept to 254 characters. For example, "#:\\" plus 251 'a' is exactly 254 and
// survives whole with D in place of #. Longer templates, and a Windows directory substituted for
// WINDOWS, are cut to their first 254.
TEST(FolderRule, LongestTemplateAndWindowsDirectoryAreCutTo254) {
  std::string longest = "#:\\" + std::string(251, 'a');   // 254 characters
  EXPECT_EQ(Resolve(longest.c_str(), "C:\\WINDOWS", 'D'), "D" + longest.substr(1));

  std::string too_long = "E:\\" + std::string(300, 'b');
  EXPECT_EQ(Resolve(too_long.c_str(), "C:\\WINDOWS", 'D'), too_long.substr(0, 254));

  std::string long_windows = "C:\\" + std::string(400, 'w');
  EXPECT_EQ(Resolve("WINDOWS", long_windows.c_str(), 'D'), long_windows.substr(0, 254));
}

// This test calls the rule directly, skipping Resolve. Only FixedLetter is set, and AskedRoots
// keeps growing from earlier tests. "D:\\Dizu" is 7 characters, so the NUL belongs at index 7 and
// index 8 must still hold the fill.
TEST(FolderRule, NulFollowsTheLastCharacterOnly) {
  char folder[256];
  memset(folder, 'x', sizeof folder);
  FixedLetter = 'D';
  ResolveFolderTemplate("#:\\Dizu", "C:\\WINDOWS", FakeDriveTable, folder);
  EXPECT_EQ(folder[7], '\0');
  EXPECT_EQ(folder[8], 'x');   // nothing written past the NUL
}

// A shortcut target and the working directory expected from it.
struct WorkingDirectoryCase {
  const char *target;
  const char *working_directory;
};

// The expected directory is the target up to and including its last '\\', '/' or ':', whichever
// comes last. For example, "a:b\\c:d" keeps "a:b\\c:". A target with none of these, or an empty
// one, gives "".
const WorkingDirectoryCase WorkingDirectoryCases[] = {
  {"D:\\Dizu\\Dizu.EXE", "D:\\Dizu\\"},
  {"C:\\a\\b\\c.exe", "C:\\a\\b\\"},
  {"C:/a/b/c.exe", "C:/a/b/"},
  {"C:\\a/b\\c.exe", "C:\\a/b\\"},
  {"C:\\a\\b/c.exe", "C:\\a\\b/"},
  {"C:Dizu.EXE", "C:"},
  {"Dizu.EXE", ""},
  {"", ""},
  {"D:\\Dizu\\", "D:\\Dizu\\"},
  {"\\\\server\\share\\x.exe", "\\\\server\\share\\"},
  {"\\x.exe", "\\"},
  {"a:b\\c:d", "a:b\\c:"},
};

// The buffer is refilled with 'x' for each row, so EXPECT_STREQ sees only what
// FormWorkingDirectory wrote before its NUL.
TEST(WorkingDirectory, Table) {
  for (const WorkingDirectoryCase &c : WorkingDirectoryCases) {
    SCOPED_TRACE(c.target);
    char out[256];
    memset(out, 'x', sizeof out);
    FormWorkingDirectory(c.target, out, sizeof out);
    EXPECT_STREQ(out, c.working_directory);
  }
}

// A result longer than the buffer is cut rather than refused. The first 255 characters plus a NUL
// fill the 256 bytes. Four bytes hold "D:\\" and its NUL exactly, and one byte holds only the NUL.
TEST(WorkingDirectory, CutToTheBuffer) {
  std::string target = "C:\\" + std::string(300, 'f') + "\\Dizu.EXE";
  char out[256];
  FormWorkingDirectory(target.c_str(), out, sizeof out);
  EXPECT_EQ(std::string(out), target.substr(0, 255));

  char tiny[4];
  FormWorkingDirectory("D:\\Dizu\\Dizu.EXE", tiny, sizeof tiny);
  EXPECT_STREQ(tiny, "D:\\");
  char one[1];
  FormWorkingDirectory("D:\\Dizu\\Dizu.EXE", one, sizeof one);
  EXPECT_STREQ(one, "");
}

// What the actions make of the folder they hold: the creation's answer, the
// open's, and what the folder and its path read.
TEST(FolderRule, HeldProgramFolderMustBeARealFolder) {
  // Unread has every bit set, Directory and ReparsePoint included. Its rows expecting Nothing show
  // it is recognised before the bits are read as a linked folder.
  const uint32_t Directory = 0x10, ReparsePoint = 0x400, Unread = 0xFFFFFFFFu;
  const UninstallFolderStep Go = UninstallFromFolder, NotThere = UninstallNotThere, Nothing = UninstallNothingTaken;
  // In every row, a directory without ReparsePoint gets 0 and Go whatever the creation returned. A
  // reparse point, or anything that is not a directory, gets NotThere from DecideUninstallFolder.
  const struct {
    const char *label;
    uint32_t created_error, held_error, attributes, install;
    UninstallFolderStep uninstall;
  } cases[] = {
      {"made now", 0, 0, Directory, 0, Go},
      {"already there", 183, 0, Directory, 0, Go},
      {"there, creation denied", 5, 0, Directory | 0x20, 0, Go},
      {"a junction planted beforehand", 183, 0, Directory | ReparsePoint, 4395, NotThere},
      {"a symbolic link to a folder", 5, 0, Directory | ReparsePoint | 0x1, 4395, NotThere},
      {"a link seen by its path only", 183, 5, Directory | ReparsePoint, 4395, NotThere},
      {"a plain file of that name", 183, 0, 0x20, 183, NotThere},
      {"a link to a file", 183, 0, ReparsePoint, 183, NotThere},
      {"denied, nothing there", 5, 2, Unread, 5, Nothing},
      {"no drive", 3, 3, Unread, 3, Nothing},
      {"there but cannot be opened", 183, 5, Unread, 5, Nothing},
      {"made now, held by another", 0, 32, Unread, 32, Nothing},
      {"made now, no reason given", 0, 0, Unread, 31, Nothing},
  };
  // Both decisions are checked against the same attributes, so the install and uninstall paths
  // must agree on what counts as a real folder.
  for (const auto &c : cases) {
    EXPECT_EQ(CheckProgramFolder(c.created_error, c.held_error, c.attributes), c.install) << c.label;
    EXPECT_EQ(DecideUninstallFolder(c.attributes), c.uninstall) << c.label;
  }
}

// A name is acted on only when it is a name of its own in the folder the
// action holds: not a link, and not reached through a folder that another
// user swapped for a link meanwhile.
TEST(FolderRule, NamesAreActedOnOnlyWhereTheyAre) {
  const uint32_t File = 0x20, Directory = 0x10, ReparsePoint = 0x400;
  // The reparse bit alone gives Elsewhere, whatever the final path says. A differing final path
  // also gives Elsewhere, except for a non-directory with more than one link. FinalPathUnknown on
  // a plain single-link file is still Here.
  const struct {
    const char *label;
    uint32_t attributes, links;
    FinalPathCheck final_path;
    NameState state;
  } cases[] = {
      {"a plain file", File, 1, FinalPathMatches, NameHere},
      {"a plain file, no final path on this system", File, 1, FinalPathUnknown, NameHere},
      {"a symbolic link to a file", File | ReparsePoint, 1, FinalPathMatches, NameElsewhere},
      {"a junction under a file's name", Directory | ReparsePoint, 1, FinalPathDiffers, NameElsewhere},
      {"a link the system shows as its target", File, 1, FinalPathDiffers, NameElsewhere},
      {"the held folder swapped for a link", File, 1, FinalPathDiffers, NameElsewhere},
      {"a second name of a file elsewhere", File, 2, FinalPathDiffers, NameHere},
      {"a second name of a file here", File, 2, FinalPathMatches, NameHere},
      {"a folder of that name", Directory, 1, FinalPathMatches, NameHere},
      {"a folder reached through a link", Directory, 3, FinalPathDiffers, NameElsewhere},
  };
  for (const auto &c : cases) EXPECT_EQ(DecideName(c.attributes, c.links, c.final_path), c.state) << c.label;

  // IsNameInFolder accepts only a final path equal to the folder's final path, one backslash and
  // the name, compared without regard to case. So DIZU\items.cdb matches, but Dizu2, a subfolder,
  // a longer or shorter name, an empty name or an empty folder path do not.
  const struct {
    const char16_t *final_path, *folder_final;
    const char *name;
    bool in;
  } paths[] = {
      {u"\\\\?\\D:\\Dizu\\ITEMS.CDB", u"\\\\?\\D:\\Dizu", "ITEMS.CDB", true},
      {u"\\\\?\\D:\\DIZU\\items.cdb", u"\\\\?\\D:\\Dizu", "ITEMS.CDB", true},
      {u"\\\\?\\D:\\outside\\ITEMS.CDB", u"\\\\?\\D:\\Dizu", "ITEMS.CDB", false},
      {u"\\\\?\\Z:\\tmp\\ITEMS.CDB", u"\\\\?\\D:\\Dizu", "ITEMS.CDB", false},
      {u"\\\\?\\D:\\Dizu2\\ITEMS.CDB", u"\\\\?\\D:\\Dizu", "ITEMS.CDB", false},
      {u"\\\\?\\D:\\Dizu\\sub\\ITEMS.CDB", u"\\\\?\\D:\\Dizu", "ITEMS.CDB", false},
      {u"\\\\?\\D:\\Dizu\\ITEMS.CDBX", u"\\\\?\\D:\\Dizu", "ITEMS.CDB", false},
      {u"\\\\?\\D:\\Dizu\\ITEMS.CD", u"\\\\?\\D:\\Dizu", "ITEMS.CDB", false},
      {u"\\\\?\\D:\\Dizu\\", u"\\\\?\\D:\\Dizu", "", false},
      {u"\\\\?\\D:\\Dizu\\X", u"", "X", false},
  };
  // The failure message names the row by its name field, which is empty in one row.
  for (const auto &p : paths) EXPECT_EQ(IsNameInFolder(p.final_path, p.folder_final, p.name), p.in) << p.name;
}

}  // namespace
