// The install and uninstall actions run in this process against a small
// payload of the test's own, so that every failure path can be reached:
// corrupt and short streams, a full volume, a file held open, a folder that
// cannot be made. Message boxes are real: a watcher thread reads each one
// and presses a button. Wine's relay trace, which the run must record, adds
// the owner and style of every box call and the arguments of the profile writes.
#include <windows.h>
#include <shlobj.h>
#include <zlib.h>
#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include "installer/installer.h"
#include "tests/e2e/driver.h"
#include "tests/e2e/driver_relay.h"
#include "tests/e2e/install_expect.h"

namespace {

// ---- the box watcher ----

struct SeenBox {
  std::wstring caption;
  std::wstring text;
};

CRITICAL_SECTION SeenLock;
std::vector<SeenBox> SeenBoxes;
volatile LONG BoxAnswer = IDOK;

struct BoxSearch {
  HWND found;
};

BOOL CALLBACK FindOwnBox(HWND window, LPARAM param) {
  DWORD pid = 0;
  GetWindowThreadProcessId(window, &pid);
  char class_name[16] = {0};
  GetClassNameA(window, class_name, sizeof class_name);
  if (pid == GetCurrentProcessId() && strcmp(class_name, "#32770") == 0 && IsWindowVisible(window)) {
    reinterpret_cast<BoxSearch *>(param)->found = window;
    return FALSE;
  }
  return TRUE;
}

std::wstring WindowText(HWND window) {
  wchar_t text[1024] = {0};
  if (window) GetWindowTextW(window, text, 1024);
  return text;
}

DWORD WINAPI WatchBoxes(void *) {
  for (;;) {
    BoxSearch search = {NULL};
    EnumWindows(FindOwnBox, (LPARAM)&search);
    if (!search.found) {
      Sleep(5);
      continue;
    }
    HWND box = search.found;
    SeenBox seen = {WindowText(box), WindowText(GetDlgItem(box, 0xFFFF))};
    EnterCriticalSection(&SeenLock);
    SeenBoxes.push_back(seen);
    LeaveCriticalSection(&SeenLock);
    PostMessageW(box, WM_COMMAND, (WPARAM)BoxAnswer, 0);
    for (int i = 0; i < 2000 && IsWindow(box); i++) Sleep(1);
  }
}

std::vector<SeenBox> TakeBoxes() {
  EnterCriticalSection(&SeenLock);
  std::vector<SeenBox> boxes;
  boxes.swap(SeenBoxes);
  LeaveCriticalSection(&SeenLock);
  return boxes;
}

// ---- the relay trace of this thread's calls, when the run records one ----

size_t RelayTaken;        // how much of the relay log earlier takes have read
std::string TestThread;   // the test thread's id as the trace writes it

// The traced calls this thread made since the last take; false when the run
// records no relay log.
bool TakeRelayCalls(std::vector<RelayCall> *calls) {
  calls->clear();
  std::string log;
  if (!ReadRelayLog(&log)) return false;
  if (RelayTaken > log.size()) RelayTaken = 0;
  for (const RelayCall &call : ParseRelayLog(log.substr(RelayTaken)))
    if (call.thread == TestThread) calls->push_back(call);
  RelayTaken = log.size();
  return true;
}

// The box calls traced since the last take.
std::vector<RelayMessageBox> TakeBoxCalls() {
  std::vector<RelayCall> calls;
  TakeRelayCalls(&calls);
  return RelayMessageBoxes(calls);
}

// ---- a payload of the test's own ----

struct TestFile {
  std::string name;
  std::string content;     // what the stream inflates to
  std::string stream;      // the zlib stream
  uint32_t unpacked_size = 0;
};

std::vector<TestFile> Files;

std::string Pack(const std::string &content) {
  uLongf packed = compressBound(content.size());
  std::string stream(packed, '\0');
  EXPECT_EQ(compress((Bytef *)&stream[0], &packed, (const Bytef *)content.data(), content.size()), Z_OK);
  stream.resize(packed);
  return stream;
}

std::string Noise(size_t nbytes, unsigned seed) {
  std::string bytes(nbytes, '\0');
  for (size_t i = 0; i < nbytes; i++) {
    seed = seed * 1103515245u + 12345u;
    bytes[i] = (char)(seed >> 16);
  }
  return bytes;
}

void MakePayload() {
  Files.clear();
  for (int i = 1; i <= PayloadCount; i++) {
    char name[16];
    snprintf(name, sizeof name, i % 3 ? "T%02d.CDB" : "t%02d.cdb", i);
    TestFile f;
    f.name = i == 1 ? "FIRST.FNT" : i == MainProgramEntry ? "Dizu.EXE" : name;
    f.content = "file " + std::to_string(i) + "\n" + std::string(i * 40, (char)('a' + i % 26));
    Files.push_back(f);
  }
}

void LoadPayload() {
  for (int i = 1; i <= PayloadCount; i++) {
    TestFile &f = Files[i - 1];
    if (f.stream.empty() && !f.content.empty()) f.stream = Pack(f.content);
    if (f.unpacked_size == 0) f.unpacked_size = (uint32_t)f.content.size();
    PayloadManifest[i].name = f.name.c_str();
    PayloadManifest[i].packed_size = (uint32_t)f.stream.size();
    PayloadManifest[i].unpacked_size = f.unpacked_size;
    PayloadManifest[i].packed_data = (const unsigned char *)f.stream.data();
  }
}

// The file's bytes; *exists tells whether it could be read.
std::string ReadFile(const std::string &path, bool *exists) {
  std::string bytes;
  *exists = ReadWholeFile(path, &bytes);
  return bytes;
}

// A path with backslashes and without a trailing one.
std::string WindowsPath(const std::string &path) {
  std::string windows = path;
  for (char &c : windows)
    if (c == '/') c = '\\';
  if (!windows.empty() && windows.back() == '\\') windows.pop_back();
  return windows;
}

// The rig's folder for this run (DIZU_TEST_DIR), else the temporary folder.
std::string TestRoot() {
  std::string root = EnvironmentText("DIZU_TEST_DIR");
  if (root.empty()) {
    char temporary[MAX_PATH];
    GetTempPathA(sizeof temporary, temporary);
    root = temporary;
  }
  return WindowsPath(root);
}

int FolderCounter;

class ActionTest : public ::testing::Test {
 protected:
  std::string folder;

  void SetUp() override {
    MakePayload();
    UseFolder(TestRoot() + "\\case" + std::to_string(++FolderCounter) + "\\Dizu");
    CreateDirectoryA(folder.substr(0, folder.rfind('\\')).c_str(), NULL);
    ProbeResult = 3;
    lstrcpyA(ItemLabel[1], "Install");
    TakeBoxes();
    TakeBoxCalls();
    InterlockedExchange(&BoxAnswer, IDOK);
  }

  void UseFolder(const std::string &path) {
    folder = path;
    lstrcpynA(ProgramFolder, folder.c_str(), sizeof ProgramFolder);
  }

  std::string PathOf(int entry) { return folder + "\\" + Files[entry - 1].name; }

  std::string TemporaryPath() { return folder + "\\" + UnpackTemporaryName; }

  // An earlier installation's version of a file, different from the payload's.
  std::string PlaceOldFile(int entry) {
    CreateDirectoryA(folder.c_str(), NULL);
    std::string old = "old version of " + Files[entry - 1].name + std::string(3000, 'o');
    FILE *file = fopen(PathOf(entry).c_str(), "wb");
    EXPECT_TRUE(file != NULL) << PathOf(entry);
    if (file) {
      fwrite(old.data(), 1, old.size(), file);
      fclose(file);
    }
    return old;
  }

  std::string Contents(int entry, bool *exists) { return ReadFile(PathOf(entry), exists); }

  void ExpectFileHolds(int entry, const std::string &expected) {
    bool exists;
    std::string bytes = Contents(entry, &exists);
    EXPECT_TRUE(exists) << PathOf(entry);
    EXPECT_TRUE(bytes == expected) << PathOf(entry) << ": " << bytes.size() << " bytes, expected "
                                   << expected.size();
  }

  // Every box call of the action has no owner; the install action's boxes are top-most.
  void ExpectBoxCalls(const std::vector<unsigned> &styles) {
    std::vector<RelayCall> traced;
    ASSERT_TRUE(TakeRelayCalls(&traced)) << "no relay log (DIZU_RELAY_LOG): the box calls cannot be checked";
    std::vector<RelayMessageBox> calls = RelayMessageBoxes(traced);
    ASSERT_EQ(calls.size(), styles.size());
    for (size_t i = 0; i < calls.size(); i++) {
      EXPECT_EQ(calls[i].owner, 0u) << "box " << i;
      EXPECT_EQ(calls[i].style, styles[i]) << "box " << i;
    }
  }

  // Runs the install action where it must stop at the folder step: exactly
  // the folder box with `text`, and none of the later steps' effects.
  void ExpectInstallEndsAtFolderStep(const std::wstring &text);
};

const unsigned ErrorStyle = MB_TOPMOST | MB_ICONWARNING;
const unsigned DoneStyle = MB_TOPMOST | MB_ICONINFORMATION;
const unsigned FailedStyle = MB_TOPMOST | MB_ICONERROR;

void ActionTest::ExpectInstallEndsAtFolderStep(const std::wstring &text) {
  LoadPayload();
  ShortcutCreated = true;
  DoInstall();
  std::vector<SeenBox> boxes = TakeBoxes();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].caption, L" Error");
  EXPECT_EQ(boxes[0].text, text);
  ExpectBoxCalls({ErrorStyle});
  EXPECT_EQ(ProbeResult, 3);
  EXPECT_STREQ(ItemLabel[1], "Install");
  EXPECT_TRUE(ShortcutCreated);
  EXPECT_EQ(WaitWindow, (HWND)NULL);
}

// ---- install ----

TEST_F(ActionTest, FirstInstallWritesEveryFileAndReportsCompletion) {
  LoadPayload();
  DoInstall();

  std::vector<SeenBox> boxes = TakeBoxes();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].caption, Wide(InstalledCaption));
  EXPECT_EQ(boxes[0].text, CompleteSummary());
  ExpectBoxCalls({DoneStyle});
  for (int i = 1; i <= PayloadCount; i++) ExpectFileHolds(i, Files[i - 1].content);
  EXPECT_EQ(ProbeResult, 0);
  EXPECT_STREQ(ItemLabel[1], "Reinstall");
  EXPECT_TRUE(ShortcutCreated);
  EXPECT_EQ(WaitWindow, (HWND)NULL);
}

TEST_F(ActionTest, FolderIsMadeWhateverTheInstalledState) {
  // The folder may be gone although start-up found the application, and
  // may exist although it did not: both runs go through silently.
  const struct {
    uint16_t probe_result;
    bool folder_exists;
  } cases[] = {{0, false}, {0, true}, {2, true}, {3, false}};
  for (const auto &c : cases) {
    SetUp();
    if (c.folder_exists) {
      ASSERT_TRUE(CreateDirectoryA(folder.c_str(), NULL));
    }
    ProbeResult = c.probe_result;
    LoadPayload();
    DoInstall();
    std::vector<SeenBox> boxes = TakeBoxes();
    ASSERT_EQ(boxes.size(), 1u) << "probe " << c.probe_result << ", folder " << c.folder_exists;
    EXPECT_EQ(boxes[0].caption, Wide(InstalledCaption));
    ExpectFileHolds(MainProgramEntry, Files[MainProgramEntry - 1].content);
  }
}

TEST_F(ActionTest, FolderThatCannotBeMadeEndsTheActionAfterOneBox) {
  UseFolder(TestRoot() + "\\missing-parent\\deeper\\Dizu");
  ExpectInstallEndsAtFolderStep(L"Failed to create the program folder (3)");
  EXPECT_EQ(GetFileAttributesA(folder.c_str()), INVALID_FILE_ATTRIBUTES);
}

// A target that cannot be replaced is reported as a file that cannot be
// created, counted once, and keeps its bytes.
TEST_F(ActionTest, FileThatCannotBeReplacedFailsAloneAndKeepsItsBytes) {
  const struct {
    const char *label;
    int entry;             // the file another program holds open
    DWORD access, share;   // and how it holds it
  } cases[] = {
      {"running, sharing reads", MainProgramEntry, GENERIC_READ, FILE_SHARE_READ},
      {"open for writing", MainProgramEntry, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE},
      // Held sharing deletion too, it can be replaced: see HolderSharingDeletionLetsTheReplacementThrough.
      // No later entry reuses the temporary name: only the action's own
      // clean-up after the failed move removes it.
      {"last entry, sharing reads", PayloadCount, GENERIC_READ, FILE_SHARE_READ},
      // A read-only target is refused by Windows' MoveFileExA with 5; Wine's
      // rename replaces it, so that row cannot be shown here.
  };
  for (const auto &c : cases) {
    SetUp();
    std::string old = PlaceOldFile(c.entry);
    HANDLE held = CreateFileA(PathOf(c.entry).c_str(), c.access, c.share, NULL, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, NULL);
    ASSERT_NE(held, INVALID_HANDLE_VALUE) << c.label;
    LoadPayload();
    DoInstall();
    CloseHandle(held);

    std::vector<SeenBox> boxes = TakeBoxes();
    ASSERT_EQ(boxes.size(), 2u) << c.label;
    EXPECT_EQ(boxes[0].caption, L" Error") << c.label;
    EXPECT_EQ(boxes[0].text, L" Failed to create the file :\r" + Widen(PathOf(c.entry))) << c.label;
    EXPECT_EQ(boxes[1].caption, Wide(InstallFailedCaption)) << c.label;
    EXPECT_EQ(boxes[1].text, Wide(InstallFailedText)) << c.label;
    ExpectBoxCalls({ErrorStyle, FailedStyle});
    ExpectFileHolds(c.entry, old);
    for (int i = 1; i <= PayloadCount; i++) {
      if (i != c.entry) ExpectFileHolds(i, Files[i - 1].content);
    }
    EXPECT_TRUE(NoTemporaryLeft(folder)) << c.label;
    EXPECT_EQ(ProbeResult, 0);
    EXPECT_STREQ(ItemLabel[1], "Reinstall");
  }
}

// A stream that fails its checks never touches the file it would replace: a
// reinstall keeps the working file, a first install leaves none.
TEST_F(ActionTest, StreamsThatFailTheirCheckKeepTheOldFile) {
  const struct {
    const char *label;
    void (*spoil)(TestFile &);
    int status;  // 1: the size box instead of the inflate box
  } cases[] = {
      {"wrong check value", [](TestFile &f) { f.stream = Pack(f.content); f.stream.back() ^= 0x55; }, -3},
      {"not deflate data", [](TestFile &f) { f.stream = std::string("\x78\x9c\xff\xff\xff\xff", 6); }, -3},
      // This zlib counts a stream that ends early as corrupt data.
      {"cut short", [](TestFile &f) { f.stream = Pack(f.content); f.stream.resize(f.stream.size() / 2); }, -3},
      // Larger than every declared size, so larger than the one buffer.
      {"larger than the buffer", [](TestFile &f) { f.content = std::string(100000, 'x'); f.unpacked_size = 10; }, -5},
      {"shorter than its size", [](TestFile &f) { f.unpacked_size = (uint32_t)f.content.size() + 1; }, 1},
  };
  for (bool reinstall : {true, false}) {
    for (const auto &c : cases) {
      SetUp();
      const int spoilt = 5;
      c.spoil(Files[spoilt - 1]);
      std::string old = reinstall ? PlaceOldFile(spoilt) : "";
      if (reinstall) ProbeResult = 0;
      LoadPayload();
      DoInstall();

      std::string label = std::string(c.label) + (reinstall ? ", reinstall" : ", first install");
      std::vector<SeenBox> boxes = TakeBoxes();
      ASSERT_EQ(boxes.size(), 2u) << label;
      EXPECT_EQ(boxes[0].caption, L" Error") << label;
      if (c.status == 1) {
        EXPECT_EQ(boxes[0].text, Widen(PathOf(spoilt)) + L" has wrong size .\r") << label;
      } else {
        EXPECT_EQ(boxes[0].text, L" Failed to decompress the file :\r" + Widen(PathOf(spoilt)) + L" (" +
                                     std::to_wstring(c.status) + L")")
            << label;
      }
      EXPECT_EQ(boxes[1].caption, Wide(InstallFailedCaption)) << label;
      ExpectBoxCalls({ErrorStyle, FailedStyle});
      bool exists;
      std::string bytes = Contents(spoilt, &exists);
      EXPECT_EQ(exists, reinstall) << label;
      EXPECT_TRUE(bytes == old) << label << ": " << bytes.size() << " bytes";
      ExpectFileHolds(spoilt + 1, Files[spoilt].content);
      EXPECT_TRUE(NoTemporaryLeft(folder)) << label;
    }
  }
}

TEST_F(ActionTest, EntryWithoutStreamReplacesTheFileWithAnEmptyOne) {
  const int entry = 12;
  Files[entry - 1].content.clear();
  Files[entry - 1].unpacked_size = 500;   // not compared without a stream
  PlaceOldFile(entry);
  LoadPayload();
  ASSERT_EQ(PayloadManifest[entry].packed_size, 0u);
  DoInstall();

  std::vector<SeenBox> boxes = TakeBoxes();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].caption, Wide(InstalledCaption));
  ExpectFileHolds(entry, "");
}

TEST_F(ActionTest, ReinstallRewritesFilesAndLeavesTheUsersOwn) {
  ASSERT_TRUE(CreateDirectoryA(folder.c_str(), NULL));
  FILE *own = fopen((folder + "\\notes.txt").c_str(), "wb");
  ASSERT_TRUE(own != NULL);
  fputs("mine", own);
  fclose(own);
  PlaceOldFile(3);
  // What a killed run left behind is reused and gone at the end.
  FILE *left = fopen(TemporaryPath().c_str(), "wb");
  ASSERT_TRUE(left != NULL);
  fputs(std::string(9000, 'k').c_str(), left);
  fclose(left);
  ProbeResult = 0;
  LoadPayload();
  DoInstall();

  std::vector<SeenBox> boxes = TakeBoxes();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].caption, Wide(InstalledCaption));
  ExpectFileHolds(3, Files[2].content);
  bool exists;
  EXPECT_EQ(ReadFile(folder + "\\notes.txt", &exists), "mine");
  EXPECT_TRUE(NoTemporaryLeft(folder));
}

// A plain file where the folder should be is no folder: one box with the
// creation's own error number, nothing else, and the file stays.
TEST_F(ActionTest, PlainFileNamedLikeTheFolderEndsTheAction) {
  FILE *plain = fopen(folder.c_str(), "wb");
  ASSERT_TRUE(plain != NULL);
  fputs("not a folder", plain);
  fclose(plain);
  ExpectInstallEndsAtFolderStep(L"Failed to create the program folder (183)");
  bool exists;
  EXPECT_EQ(ReadFile(folder, &exists), "not a folder");
  // Refused, it is not held while the window stays open: its owner may
  // rename it, and the folder above it is free too.
  EXPECT_TRUE(MoveFileExA(folder.c_str(), (folder + "-away").c_str(), 0)) << "still held: " << GetLastError();
  EXPECT_TRUE(MoveFileExA((folder + "-away").c_str(), folder.c_str(), 0)) << GetLastError();
  std::string above = folder.substr(0, folder.rfind('\\'));
  EXPECT_TRUE(MoveFileExA(above.c_str(), (above + "-away").c_str(), 0)) << "the folder above is still held: " << GetLastError();
  EXPECT_TRUE(MoveFileExA((above + "-away").c_str(), above.c_str(), 0)) << GetLastError();
}

// A volume with room for less than the payload: the run sets DIZU_SMALL_DIR
// to a folder on a small file system.
TEST_F(ActionTest, WriteThatRunsOutOfRoomIsReportedAndNeverCompletes) {
  std::string small = EnvironmentText("DIZU_SMALL_DIR");
  if (small.empty()) GTEST_SKIP() << "no small volume in this run (DIZU_SMALL_DIR)";
  UseFolder(WindowsPath(small) + "\\Dizu");
  // The main program alone is larger than the volume; what follows it has no stream.
  Files[MainProgramEntry - 1].content = Noise(4 << 20, 7);
  for (int i = MainProgramEntry + 1; i <= PayloadCount; i++) Files[i - 1].content.clear();
  // The update to a larger main program must not cost the working one.
  std::string old = PlaceOldFile(MainProgramEntry);
  LoadPayload();
  DoInstall();

  std::vector<SeenBox> boxes = TakeBoxes();
  ASSERT_EQ(boxes.size(), 2u);
  EXPECT_EQ(boxes[0].caption, L" Error");
  EXPECT_EQ(boxes[0].text, L" Failed to write the file :\r" + Widen(PathOf(MainProgramEntry)) + L" (112)");
  EXPECT_EQ(boxes[1].caption, Wide(InstallFailedCaption));
  ExpectBoxCalls({ErrorStyle, FailedStyle});
  for (int i = 1; i < MainProgramEntry; i++) ExpectFileHolds(i, Files[i - 1].content);
  ExpectFileHolds(MainProgramEntry, old);
  for (int i = MainProgramEntry + 1; i <= PayloadCount; i++) ExpectFileHolds(i, "");
  EXPECT_TRUE(NoTemporaryLeft(folder));
}

TEST_F(ActionTest, ScreenSaverRuleWritesOnlyAScrName) {
  const struct {
    const char *first_name;
    bool registers;
  } cases[] = {
      {"Saver.sCr", true},
      {"SAVER.SCR", true},
      {"FIRST.FNT", false},
      {"SCR", false},
      {"SAVER.SCRX", false},
  };
  for (const auto &c : cases) {
    SetUp();
    WritePrivateProfileStringA("boot", "SCRNSAVE.EXE", "before.scr", "system.ini");
    std::vector<RelayCall> traced;
    TakeRelayCalls(&traced);   // the write above is the test's own
    Files[0].name = c.first_name;
    LoadPayload();
    DoInstall();
    TakeBoxes();
    char value[64] = {0};
    GetPrivateProfileStringA("boot", "SCRNSAVE.EXE", "", value, sizeof value, "system.ini");
    EXPECT_STREQ(value, c.registers ? c.first_name : "before.scr") << c.first_name;

    // Wine puts the first write on disk at once, so only the trace shows
    // whether the file is flushed: one flush right after the name, and no
    // profile call at all for another name.
    ASSERT_TRUE(TakeRelayCalls(&traced)) << "no relay log (DIZU_RELAY_LOG): the profile calls cannot be checked";
    std::vector<std::string> expected;
    if (c.registers) {
      expected = {"\"boot\",\"SCRNSAVE.EXE\",\"" + std::string(c.first_name) + "\",\"system.ini\"",
                  "NULL,NULL,NULL,\"system.ini\""};
    }
    EXPECT_EQ(RelayProfileWrites(traced), expected) << c.first_name;
  }
}

// Puts a plain file where the desktop folder was, so that no link can be
// saved there, and puts the folder back when it goes out of scope.
struct RefusingDesktop {
  std::string desktop, moved;
  bool ready = false;
  RefusingDesktop() {
    char path[MAX_PATH + 1] = "";
    if (!SHGetSpecialFolderPathA(NULL, path, CSIDL_DESKTOPDIRECTORY, FALSE)) return;
    desktop = path;
    moved = desktop + ".moved";
    if (!MoveFileA(desktop.c_str(), moved.c_str())) return;
    HANDLE file = CreateFileA(desktop.c_str(), GENERIC_WRITE, 0, NULL, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, NULL);
    if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
    ready = file != INVALID_HANDLE_VALUE;
  }
  ~RefusingDesktop() {
    if (moved.empty()) return;
    DeleteFileA(desktop.c_str());
    MoveFileA(moved.c_str(), desktop.c_str());
  }
};

TEST_F(ActionTest, ShortcutFailureChoosesTheSummary) {
  const struct {
    const char *label;
    bool hold_main_program;                 // makes one file fail as well
    std::vector<std::wstring> captions;
    std::vector<std::wstring> texts;        // empty: not compared
    std::vector<unsigned> styles;
  } cases[] = {
      {"files written, no link", false,
       {L" Error", Wide(InstalledCaption)},
       {Wide(ShortcutFailureText), Wide(InstalledPlainText)},
       {ErrorStyle, DoneStyle}},
      // Both failed: the two messages and no summary at all.
      {"a file failed, no link", true,
       {L" Error", L" Error"},
       {L"", Wide(ShortcutFailureText)},
       {ErrorStyle, ErrorStyle}},
  };
  for (const auto &c : cases) {
    SetUp();
    ASSERT_TRUE(CreateDirectoryA(folder.c_str(), NULL));
    HANDLE held = INVALID_HANDLE_VALUE;
    if (c.hold_main_program) {
      held = CreateFileA(PathOf(MainProgramEntry).c_str(), GENERIC_READ, FILE_SHARE_READ, NULL,
                         CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
      ASSERT_NE(held, INVALID_HANDLE_VALUE) << c.label;
    }
    ShortcutCreated = true;
    LoadPayload();
    {
      RefusingDesktop desktop;
      ASSERT_TRUE(desktop.ready) << c.label << ": cannot put a file in the desktop's place";
      DoInstall();
    }
    if (held != INVALID_HANDLE_VALUE) CloseHandle(held);

    std::vector<SeenBox> boxes = TakeBoxes();
    ASSERT_EQ(boxes.size(), c.captions.size()) << c.label;
    for (size_t i = 0; i < boxes.size(); i++) {
      EXPECT_EQ(boxes[i].caption, c.captions[i]) << c.label << ", box " << i;
      if (!c.texts[i].empty()) {
        EXPECT_EQ(boxes[i].text, c.texts[i]) << c.label << ", box " << i;
      }
    }
    ExpectBoxCalls(c.styles);
    EXPECT_FALSE(ShortcutCreated) << c.label;
    EXPECT_EQ(ProbeResult, 0) << c.label;
    EXPECT_STREQ(ItemLabel[1], "Reinstall") << c.label;
    EXPECT_EQ(WaitWindow, (HWND)NULL) << c.label;
  }
}

// A program folder so long that one file's path does not fit: that file is
// never used under a cut path, by the install or the uninstall.
class LongFolderTest : public ActionTest {
 protected:
  const int long_entry = 5;
  void SetUp() override {
    ActionTest::SetUp();
    // 244 characters: the temporary file's and the short names' paths fit
    // exactly or with room, a 12-character name's path does not.
    std::string path = TestRoot() + "\\long" + std::to_string(FolderCounter);
    CreateDirectoryA(path.c_str(), NULL);
    while (path.size() < 244) {
      path += "\\" + std::string(std::min<size_t>(60, 244 - path.size() - 1), 'L');
      CreateDirectoryA(path.c_str(), NULL);
    }
    UseFolder(path);
    Files[long_entry - 1].name = "LONGNAME.CDB";
  }
};

TEST_F(LongFolderTest, PathThatDoesNotFitIsNeverUsedCut) {
  ASSERT_EQ(folder.size(), 244u);
  ASSERT_EQ(TemporaryPath().size(), 254u);
  LoadPayload();
  DoInstall();
  std::vector<SeenBox> boxes = TakeBoxes();
  ASSERT_EQ(boxes.size(), 2u);
  std::string cut = PathOf(long_entry).substr(0, 254);
  // The box names the file as far as its text has room.
  std::string text = (" Failed to create the file :\r" + PathOf(long_entry)).substr(0, TextBytes - 1);
  EXPECT_EQ(boxes[0].text, Widen(text));
  EXPECT_EQ(boxes[1].caption, Wide(InstallFailedCaption));
  ExpectBoxCalls({ErrorStyle, FailedStyle});
  for (int i = 1; i <= PayloadCount; i++) {
    if (i != long_entry) ExpectFileHolds(i, Files[i - 1].content);
  }
  // Nothing was written under the cut name either.
  EXPECT_EQ(GetFileAttributesA(cut.c_str()), INVALID_FILE_ATTRIBUTES);

  // Planted under the cut name, a file of someone else's stays.
  FILE *other = fopen(cut.c_str(), "wb");
  ASSERT_TRUE(other != NULL);
  fclose(other);
  DoUninstall();
  boxes = TakeBoxes();
  ASSERT_EQ(boxes.size(), 2u);
  EXPECT_EQ(boxes[1].caption, Wide(FilesKeptCaption));
  EXPECT_NE(GetFileAttributesA(cut.c_str()), INVALID_FILE_ATTRIBUTES);
  for (int i = 1; i <= PayloadCount; i++) {
    if (i != long_entry) {
      EXPECT_EQ(GetFileAttributesA(PathOf(i).c_str()), INVALID_FILE_ATTRIBUTES) << i;
    }
  }
}

// ---- the installed-state probe ----

// The probe asks whether the first file is there, not whether it could be
// written: a running application or a read-only installation still counts.
TEST_F(ActionTest, ProbeFindsTheFirstFileHoweverItIsHeld) {
  const struct {
    const char *label;
    bool folder, file;
    DWORD access, share, attributes;
    uint16_t expected;
  } cases[] = {
      {"present", true, true, 0, 0, FILE_ATTRIBUTE_NORMAL, 0},
      {"held, sharing reads", true, true, GENERIC_READ, FILE_SHARE_READ, FILE_ATTRIBUTE_NORMAL, 0},
      {"held for writing", true, true, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
       FILE_ATTRIBUTE_NORMAL, 0},
      // Read-only: the attribute does not bind root under Wine, so that case
      // runs as an unprivileged user in the folder probe's own tests.
      {"held, sharing nothing", true, true, GENERIC_READ, 0, FILE_ATTRIBUTE_NORMAL, ERROR_SHARING_VIOLATION},
      {"file missing", true, false, 0, 0, FILE_ATTRIBUTE_NORMAL, ERROR_FILE_NOT_FOUND},
      {"folder missing", false, false, 0, 0, FILE_ATTRIBUTE_NORMAL, ERROR_PATH_NOT_FOUND},
  };
  for (const auto &c : cases) {
    SetUp();
    LoadPayload();
    if (c.folder) {
      ASSERT_TRUE(CreateDirectoryA(folder.c_str(), NULL)) << c.label;
    }
    if (c.file) PlaceOldFile(1);
    HANDLE held = INVALID_HANDLE_VALUE;
    if (c.access != 0) {
      held = CreateFileA(PathOf(1).c_str(), c.access, c.share, NULL, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, NULL);
      ASSERT_NE(held, INVALID_HANDLE_VALUE) << c.label;
    }
    if (c.file) SetFileAttributesA(PathOf(1).c_str(), c.attributes);
    ProbeInstalled();
    EXPECT_EQ(ProbeResult, c.expected) << c.label;
    EXPECT_EQ(ProbeFile != INVALID_HANDLE_VALUE, c.expected == 0) << c.label;
    if (ProbeFile != INVALID_HANDLE_VALUE) CloseHandle(ProbeFile);
    ProbeFile = INVALID_HANDLE_VALUE;
    if (held != INVALID_HANDLE_VALUE) CloseHandle(held);
    if (c.file) SetFileAttributesA(PathOf(1).c_str(), FILE_ATTRIBUTE_NORMAL);
  }
}

TEST_F(LongFolderTest, ProbeOfAPathThatDoesNotFitFindsNothing) {
  Files[0].name = "LONGNAME.FNT";
  LoadPayload();
  // The file under the cut name exists; the probe must not take it.
  std::string cut = PathOf(1).substr(0, 255);
  FILE *other = fopen(cut.c_str(), "wb");
  ASSERT_TRUE(other != NULL);
  fclose(other);
  ProbeInstalled();
  EXPECT_EQ(ProbeResult, ERROR_FILENAME_EXCED_RANGE);
  EXPECT_EQ(ProbeFile, INVALID_HANDLE_VALUE);
}

// ---- uninstall ----

std::vector<std::string> BackupFolders(const std::string &folder) { return FoldersStartingWith(folder + "-backup-"); }

class UninstallTest : public ActionTest {
 protected:
  void Install() {
    LoadPayload();
    DoInstall();
    ASSERT_EQ(TakeBoxes().size(), 1u);
    TakeBoxCalls();
  }
};

TEST_F(UninstallTest, NotInstalledOnlyWarns) {
  Install();
  ProbeResult = 2;
  DoUninstall();
  std::vector<SeenBox> boxes = TakeBoxes();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].caption, Wide(NotInstalledCaption));
  EXPECT_EQ(boxes[0].text, Wide(NotInstalledText));
  ExpectBoxCalls({MB_ICONWARNING});
  EXPECT_TRUE(Exists(PathOf(1)));

  // An uninstall ended after its last file left the folder empty: the probe
  // no longer finds the application, and the empty folder goes with the
  // warning; a folder with anything in it stays.
  for (int i = 1; i <= PayloadCount; i++) ASSERT_TRUE(DeleteFileA(PathOf(i).c_str())) << i;
  ASSERT_TRUE(WriteWholeFile(folder + "\\notes.txt", "mine"));
  DoUninstall();
  ASSERT_EQ(TakeBoxes().size(), 1u);
  EXPECT_TRUE(Exists(folder)) << "a folder with the user's file went";
  ASSERT_TRUE(DeleteFileA((folder + "\\notes.txt").c_str()));
  DoUninstall();
  boxes = TakeBoxes();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].caption, Wide(NotInstalledCaption));
  EXPECT_FALSE(Exists(folder)) << "the empty program folder stayed";
}

TEST_F(UninstallTest, CancelDeletesNothing) {
  Install();
  InterlockedExchange(&BoxAnswer, IDCANCEL);
  DoUninstall();
  std::vector<SeenBox> boxes = TakeBoxes();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].caption, Wide(UninstallCaption));
  EXPECT_EQ(boxes[0].text, Wide(UninstallQuestionText));
  ExpectBoxCalls({MB_OKCANCEL | MB_ICONQUESTION | MB_DEFBUTTON2});
  for (int i = 1; i <= PayloadCount; i++) EXPECT_TRUE(Exists(PathOf(i))) << PathOf(i);
  EXPECT_EQ(ProbeResult, 0);
}

TEST_F(UninstallTest, CompleteRemovalThenNotFound) {
  Install();
  // What a killed install left behind is the installer's own and goes too.
  FILE *left = fopen(TemporaryPath().c_str(), "wb");
  ASSERT_TRUE(left != NULL);
  fclose(left);
  DoUninstall();
  std::vector<SeenBox> boxes = TakeBoxes();
  ASSERT_EQ(boxes.size(), 2u);
  EXPECT_EQ(boxes[1].caption, Wide(UninstalledCaption));
  EXPECT_EQ(boxes[1].text, Wide(UninstalledText));
  ExpectBoxCalls({MB_OKCANCEL | MB_ICONQUESTION | MB_DEFBUTTON2, MB_ICONINFORMATION});
  EXPECT_FALSE(Exists(folder));
  EXPECT_EQ(ProbeResult, 1);
  EXPECT_STREQ(ItemLabel[1], "Reinstall");

  DoUninstall();
  boxes = TakeBoxes();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].caption, Wide(NotInstalledCaption));
}

TEST_F(UninstallTest, FileRemovedByHandFailsAndCanBeRepeated) {
  Install();
  ASSERT_TRUE(DeleteFileA(PathOf(20).c_str()));
  for (int run = 1; run <= 2; run++) {
    DoUninstall();
    std::vector<SeenBox> boxes = TakeBoxes();
    ASSERT_EQ(boxes.size(), 2u) << "run " << run;
    EXPECT_EQ(boxes[1].caption, Wide(FilesKeptCaption)) << "run " << run;
    EXPECT_EQ(boxes[1].text, Wide(FilesKeptText)) << "run " << run;
    ExpectBoxCalls({MB_OKCANCEL | MB_ICONQUESTION | MB_DEFBUTTON2, MB_ICONWARNING});
    EXPECT_EQ(ProbeResult, 0);
  }
  EXPECT_FALSE(Exists(folder));
}

// The running application holds a data file the shop changed through the
// whole uninstall, sharing reads and writes but not its deletion: it cannot
// be moved away, so it counts as a file not removed and stays in place with
// its bytes, and no copy of it is made; every other file goes, the changed
// one into the backup folder, but for the probe's, which stays while any
// other file does.
TEST_F(UninstallTest, FileHeldThroughTheUninstallStaysWhole) {
  Install();
  ASSERT_TRUE(WriteWholeFile(PathOf(2), "the shop's own items"));
  ASSERT_TRUE(WriteWholeFile(PathOf(10), "the shop's own settings"));
  HANDLE held = CreateFileA(PathOf(2).c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, NULL,
                            OPEN_EXISTING, 0, NULL);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  DoUninstall();
  CloseHandle(held);
  std::vector<SeenBox> boxes = TakeBoxes();
  ASSERT_EQ(boxes.size(), 2u);
  EXPECT_EQ(boxes[1].caption, Wide(FilesKeptCaption));
  ExpectFileHolds(2, "the shop's own items");
  // The probe's file stays with it, so that the application is still found
  // and the next Uninstall finishes the job.
  ExpectFileHolds(1, Files[0].content);
  for (int i = 3; i <= PayloadCount; i++) EXPECT_FALSE(Exists(PathOf(i))) << PathOf(i);
  std::vector<std::string> backups = BackupFolders(folder);
  ASSERT_EQ(backups.size(), 1u);
  EXPECT_EQ(FileNamesIn(backups[0]), std::vector<std::string>{Files[9].name}) << "only the changed, movable file";
  std::string kept;
  ASSERT_TRUE(ReadWholeFile(backups[0] + "\\" + Files[9].name, &kept));
  EXPECT_EQ(kept, "the shop's own settings");
  EXPECT_EQ(ProbeResult, 0);
}

TEST_F(UninstallTest, UsersOwnFileKeepsTheFolder) {
  Install();
  FILE *own = fopen((folder + "\\notes.txt").c_str(), "wb");
  ASSERT_TRUE(own != NULL);
  fclose(own);
  DoUninstall();
  std::vector<SeenBox> boxes = TakeBoxes();
  ASSERT_EQ(boxes.size(), 2u);
  EXPECT_EQ(boxes[1].caption, Wide(FolderKeptCaption));
  EXPECT_EQ(boxes[1].text, Wide(FolderKeptText));
  ExpectBoxCalls({MB_OKCANCEL | MB_ICONQUESTION | MB_DEFBUTTON2, MB_ICONWARNING});
  for (int i = 1; i <= PayloadCount; i++) EXPECT_FALSE(Exists(PathOf(i))) << PathOf(i);
  EXPECT_TRUE(Exists(folder + "\\notes.txt"));
  EXPECT_EQ(ProbeResult, 0);
}

TEST_F(UninstallTest, ReinstallAfterCompleteRemovalMakesTheFolderAgain) {
  Install();
  DoUninstall();
  TakeBoxes();
  ASSERT_FALSE(Exists(folder));
  LoadPayload();
  DoInstall();
  std::vector<SeenBox> boxes = TakeBoxes();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].caption, Wide(InstalledCaption));
  ExpectFileHolds(1, Files[0].content);
}


// ---- a busy shop machine: kept copies, passing holds, leftovers, links ----

void WriteBytes(const std::string &path, const std::string &bytes) {
  ASSERT_TRUE(WriteWholeFile(path, bytes)) << path;
}


// "<folder>-backup-YYYYMMDD-HHMMSS" for the local time `seconds_ahead` from now.
std::string BackupFolderOfSecond(const std::string &folder, int seconds_ahead) {
  SYSTEMTIME now;
  GetLocalTime(&now);
  FILETIME time;
  SystemTimeToFileTime(&now, &time);
  ULARGE_INTEGER ticks = {{time.dwLowDateTime, time.dwHighDateTime}};
  ticks.QuadPart += (ULONGLONG)seconds_ahead * 10000000u;
  time.dwLowDateTime = ticks.LowPart;
  time.dwHighDateTime = ticks.HighPart;
  SYSTEMTIME then;
  FileTimeToSystemTime(&time, &then);
  char name[64];
  snprintf(name, sizeof name, "-backup-%04u%02u%02u-%02u%02u%02u", then.wYear, then.wMonth, then.wDay, then.wHour,
           then.wMinute, then.wSecond);
  return folder + name;
}

DWORD WINAPI ReleaseAfter800Ms(void *held) {
  Sleep(800);
  CloseHandle((HANDLE)held);
  return 0;
}

// The shop's records in two data files are kept, under their own names, in
// one backup folder beside the program folder, before the shipped bytes
// replace them; files already holding the shipped bytes are not copied.
TEST_F(ActionTest, ReinstallKeepsTheShopsChangedDataOnce) {
  // A data file larger than the comparison's 64 KiB pieces, changed only far
  // into it and keeping its size: every piece must be compared.
  Files[4].content = std::string(200000, 'r');
  // And one changed only in the last byte of its first piece.
  Files[7].content = std::string(131072, 'p');
  LoadPayload();
  DoInstall();
  ASSERT_EQ(TakeBoxes().size(), 1u);
  TakeBoxCalls();
  EXPECT_TRUE(BackupFolders(folder).empty()) << "a first install keeps nothing";

  WriteBytes(PathOf(2), "the shop's own items");
  WriteBytes(PathOf(12), "the shop's own shifts, longer than the shipped file" + std::string(5000, 's'));
  std::string late_change = Files[4].content;
  late_change[150000] = 'R';
  WriteBytes(PathOf(5), late_change);
  // A file smaller than a piece, changed in its last byte only.
  std::string last_byte = Files[6].content;
  last_byte.back() ^= 0x20;
  WriteBytes(PathOf(7), last_byte);
  std::string piece_end = Files[7].content;
  piece_end[65535] = 'P';
  WriteBytes(PathOf(8), piece_end);
  DoInstall();
  std::vector<SeenBox> boxes = TakeBoxes();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].text, CompleteSummary());
  ExpectBoxCalls({DoneStyle});
  for (int i = 1; i <= PayloadCount; i++) ExpectFileHolds(i, Files[i - 1].content);
  std::vector<std::string> backups = BackupFolders(folder);
  ASSERT_EQ(backups.size(), 1u);
  EXPECT_EQ(backups[0].size(), folder.size() + strlen("-backup-YYYYMMDD-HHMMSS")) << backups[0];
  std::vector<std::string> kept = {Files[1].name, Files[4].name, Files[6].name, Files[7].name, Files[11].name};
  std::sort(kept.begin(), kept.end());
  EXPECT_EQ(FileNamesIn(backups[0]), kept);
  bool exists;
  EXPECT_TRUE(ReadFile(backups[0] + "\\" + Files[6].name, &exists) == last_byte);
  EXPECT_TRUE(ReadFile(backups[0] + "\\" + Files[7].name, &exists) == piece_end);
  EXPECT_EQ(ReadFile(backups[0] + "\\" + Files[1].name, &exists), "the shop's own items");
  EXPECT_TRUE(ReadFile(backups[0] + "\\" + Files[4].name, &exists) == late_change);
  EXPECT_EQ(ReadFile(backups[0] + "\\" + Files[11].name, &exists).size(), 5051u);
  EXPECT_TRUE(NoTemporaryLeft(folder));

  // Nothing changed since: the next reinstall keeps nothing and makes no
  // folder; it writes no file, yet a killed run's temporary file goes.
  WriteBytes(TemporaryPath(), "left by a killed run");
  DoInstall();
  ASSERT_EQ(TakeBoxes().size(), 1u);
  EXPECT_EQ(BackupFolders(folder), backups);
  EXPECT_TRUE(NoTemporaryLeft(folder));
  // The uninstall never touches what was kept.
  DoUninstall();
  TakeBoxes();
  EXPECT_EQ(GetFileAttributesA(folder.c_str()), INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(FileNamesIn(backups[0]), kept);
}

// Backup folders of earlier reinstalls in the same second stay as they are:
// the action takes the next free name.
TEST_F(ActionTest, KeptCopiesNeverOverwriteAnEarlierBackup) {
  LoadPayload();
  DoInstall();
  TakeBoxes();
  TakeBoxCalls();
  std::vector<std::string> earlier;
  for (int ahead = 0; ahead <= 3; ahead++) {
    earlier.push_back(BackupFolderOfSecond(folder, ahead));
    CreateDirectoryA(earlier.back().c_str(), NULL);
    WriteBytes(earlier.back() + "\\" + Files[1].name, "an earlier reinstall's copy");
  }
  // An empty one that a run ended before its first copy left goes; an empty
  // folder of the user's named alike stays.
  const std::string ended_run = folder + "-backup-20200101-000000";
  const std::string users_own = folder + "-backup-mine";
  ASSERT_TRUE(CreateDirectoryA(ended_run.c_str(), NULL));
  ASSERT_TRUE(CreateDirectoryA(users_own.c_str(), NULL));
  WriteBytes(PathOf(2), "the shop's own items");
  DoInstall();
  ASSERT_EQ(TakeBoxes().size(), 1u);
  ExpectFileHolds(2, Files[1].content);
  EXPECT_EQ(GetFileAttributesA(ended_run.c_str()), INVALID_FILE_ATTRIBUTES) << "an empty backup folder stayed";
  EXPECT_NE(GetFileAttributesA(users_own.c_str()), INVALID_FILE_ATTRIBUTES) << "the user's folder went";
  ASSERT_TRUE(RemoveDirectoryA(users_own.c_str()));
  bool exists;
  for (const std::string &path : earlier)
    EXPECT_EQ(ReadFile(path + "\\" + Files[1].name, &exists), "an earlier reinstall's copy") << path;
  std::vector<std::string> backups = BackupFolders(folder);
  ASSERT_EQ(backups.size(), earlier.size() + 1);
  std::string made;
  for (const std::string &path : backups)
    if (std::find(earlier.begin(), earlier.end(), path) == earlier.end()) made = path;
  ASSERT_GT(made.size(), 2u);
  EXPECT_EQ(made.substr(made.size() - 2), "-2") << made;
  EXPECT_NE(std::find(earlier.begin(), earlier.end(), made.substr(0, made.size() - 2)), earlier.end()) << made;
  EXPECT_EQ(ReadFile(made + "\\" + Files[1].name, &exists), "the shop's own items");
}

// When a changed file's copy cannot be kept (here its backup folder's name
// does not fit), the file is not replaced: it is a file that cannot be
// created. Files with the shipped bytes and new files still go in.
TEST_F(ActionTest, ChangedFileWhoseCopyCannotBeKeptStaysAsItWas) {
  // 236 characters: every file's path fits, "-backup-YYYYMMDD-HHMMSS" does not.
  std::string parent = TestRoot() + "\\case" + std::to_string(++FolderCounter);
  CreateDirectoryA(parent.c_str(), NULL);
  UseFolder(parent + "\\" + std::string(236 - parent.size() - 1, 'D'));
  ASSERT_EQ(folder.size(), 236u);
  LoadPayload();
  DoInstall();
  ASSERT_EQ(TakeBoxes().size(), 1u);
  TakeBoxCalls();
  WriteBytes(PathOf(2), "the shop's own items");
  WriteBytes(PathOf(5), "the shop's own customers");
  ASSERT_TRUE(DeleteFileA(PathOf(9).c_str()));

  DoInstall();
  std::vector<SeenBox> boxes = TakeBoxes();
  ASSERT_EQ(boxes.size(), 3u);
  char text[TextBytes];
  FormatCreateFailure(text, sizeof text, PathOf(2).c_str());   // cut to the box's length
  EXPECT_EQ(boxes[0].text, Widen(text));
  FormatCreateFailure(text, sizeof text, PathOf(5).c_str());
  EXPECT_EQ(boxes[1].text, Widen(text));
  EXPECT_EQ(boxes[2].caption, Wide(InstallFailedCaption));
  ExpectBoxCalls({ErrorStyle, ErrorStyle, FailedStyle});
  ExpectFileHolds(2, "the shop's own items");
  ExpectFileHolds(5, "the shop's own customers");
  for (int i = 1; i <= PayloadCount; i++)
    if (i != 2 && i != 5) ExpectFileHolds(i, Files[i - 1].content);
  EXPECT_TRUE(BackupFolders(folder).empty());
  EXPECT_TRUE(NoTemporaryLeft(folder));
}

// A scanner holds a changed data file and an unchanged one from the start of
// the action until 0.8 s into it: the action waits, and nobody sees a box.
TEST_F(ActionTest, PassingHoldIsWaitedOut) {
  LoadPayload();
  DoInstall();
  TakeBoxes();
  TakeBoxCalls();
  WriteBytes(PathOf(2), "the shop's own items");
  HANDLE changed = CreateFileA(PathOf(2).c_str(), GENERIC_READ, FILE_SHARE_READ, NULL, OPEN_EXISTING, 0, NULL);
  HANDLE same = CreateFileA(PathOf(3).c_str(), GENERIC_READ, FILE_SHARE_READ, NULL, OPEN_EXISTING, 0, NULL);
  ASSERT_NE(changed, INVALID_HANDLE_VALUE);
  ASSERT_NE(same, INVALID_HANDLE_VALUE);
  CloseHandle(CreateThread(NULL, 0, ReleaseAfter800Ms, changed, 0, NULL));
  CloseHandle(CreateThread(NULL, 0, ReleaseAfter800Ms, same, 0, NULL));
  DWORD start = GetTickCount();
  DoInstall();
  DWORD took = GetTickCount() - start;
  std::vector<SeenBox> boxes = TakeBoxes();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].text, CompleteSummary());
  for (int i = 1; i <= PayloadCount; i++) ExpectFileHolds(i, Files[i - 1].content);
  std::vector<std::string> backups = BackupFolders(folder);
  ASSERT_EQ(backups.size(), 1u);
  EXPECT_EQ(FileNamesIn(backups[0]), std::vector<std::string>{Files[1].name});
  EXPECT_GE(took, 700u) << "the held files were never waited for";
  printf("the action took %lu ms with two files held for 800 ms\n", (unsigned long)took);
}

// A changed file that another program keeps open for the whole action: one
// that shares its deletion (as a running program's image lets itself be
// renamed) is moved into the backup folder with its holder still reading its
// old bytes there, and the new file takes the name; one that does not share
// it cannot be moved, gets its box and stays as it was for its holder, and no
// backup folder is left behind.
TEST_F(ActionTest, FileHeldForTheWholeActionIsMovedOnlyWhereItsHolderLetsIt) {
  const struct {
    const char *label;
    DWORD share;
    bool placed;
  } cases[] = {
      {"sharing its deletion", FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, true},
      {"sharing reads and writes only", FILE_SHARE_READ | FILE_SHARE_WRITE, false},
  };
  for (const auto &c : cases) {
    SetUp();
    std::string old = PlaceOldFile(MainProgramEntry);
    HANDLE held = CreateFileA(PathOf(MainProgramEntry).c_str(), GENERIC_READ, c.share, NULL, OPEN_EXISTING, 0, NULL);
    ASSERT_NE(held, INVALID_HANDLE_VALUE) << c.label;
    LoadPayload();
    DoInstall();
    std::vector<SeenBox> boxes = TakeBoxes();
    std::vector<std::string> backups = BackupFolders(folder);
    if (c.placed) {
      ASSERT_EQ(boxes.size(), 1u) << c.label;
      EXPECT_EQ(boxes[0].text, CompleteSummary()) << c.label;
      ExpectFileHolds(MainProgramEntry, Files[MainProgramEntry - 1].content);
      ASSERT_EQ(backups.size(), 1u) << c.label;
      std::string kept;
      ASSERT_TRUE(ReadWholeFile(backups[0] + "\\" + Files[MainProgramEntry - 1].name, &kept)) << c.label;
      EXPECT_EQ(kept, old) << c.label;
    } else {
      ASSERT_EQ(boxes.size(), 2u) << c.label;
      EXPECT_EQ(boxes[0].text, L" Failed to create the file :\r" + Widen(PathOf(MainProgramEntry))) << c.label;
      EXPECT_EQ(boxes[1].caption, Wide(InstallFailedCaption)) << c.label;
      ExpectFileHolds(MainProgramEntry, old);
      EXPECT_TRUE(backups.empty()) << c.label << ": a backup folder was left without a file it needs";
    }
    for (int i = 1; i <= PayloadCount; i++)
      if (i != MainProgramEntry) ExpectFileHolds(i, Files[i - 1].content);
    char first[16] = {0};
    DWORD got = 0;
    EXPECT_TRUE(::ReadFile(held, first, 15, &got, NULL)) << c.label;
    EXPECT_EQ(std::string(first, got), old.substr(0, 15)) << c.label << ": the holder lost its bytes";
    CloseHandle(held);
    EXPECT_EQ(GetFileAttributesA(TemporaryPath().c_str()), INVALID_FILE_ATTRIBUTES) << c.label;
  }
}

// A temporary file that another program keeps open for the whole action is a
// real denial for every file: the action waits its few seconds once, not two
// seconds for each of the 37 files, and every file gets its box.
TEST_F(ActionTest, DenialForEveryFileCostsSecondsOnce) {
  ASSERT_TRUE(CreateDirectoryA(folder.c_str(), NULL));
  HANDLE held = CreateFileA(TemporaryPath().c_str(), GENERIC_READ, 0, NULL, CREATE_NEW, 0, NULL);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  LoadPayload();
  DWORD start = GetTickCount();
  DoInstall();
  DWORD took = GetTickCount() - start;
  CloseHandle(held);
  std::vector<SeenBox> boxes = TakeBoxes();
  ASSERT_EQ(boxes.size(), (size_t)PayloadCount + 1);
  for (int i = 1; i <= PayloadCount; i++) {
    EXPECT_EQ(boxes[i - 1].text, L" Failed to create the file :\r" + Widen(PathOf(i))) << i;
    EXPECT_EQ(GetFileAttributesA(PathOf(i).c_str()), INVALID_FILE_ATTRIBUTES) << PathOf(i);
  }
  EXPECT_EQ(boxes[PayloadCount].caption, Wide(InstallFailedCaption));
  // The waiting alone is 5 s; 37 files at 2 s each would be 74 s.
  EXPECT_GE(took, 4900u);
  EXPECT_LT(took, 40000u);
  printf("the action took %lu ms with every file denied\n", (unsigned long)took);
}

// A temporary file left by a killed run cannot fail the files: with the
// read-only, hidden and system attributes it is cleared and made afresh;
// held by a scanner that shares its deletion until 0.8 s into the action,
// the deleted file stands until the scanner lets go, and the action waits.
TEST_F(ActionTest, LeftoverTemporaryNeverFailsTheFiles) {
  const struct {
    const char *label;
    DWORD attributes;
    bool held;
  } cases[] = {
      {"read-only, hidden, system", FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM, false},
      {"held, sharing deletion", FILE_ATTRIBUTE_NORMAL, true},
  };
  for (const auto &c : cases) {
    SetUp();
    ASSERT_TRUE(CreateDirectoryA(folder.c_str(), NULL)) << c.label;
    WriteBytes(TemporaryPath(), "left by a killed run");
    ASSERT_TRUE(SetFileAttributesA(TemporaryPath().c_str(), c.attributes)) << c.label;
    if (c.held) {
      HANDLE held = CreateFileA(TemporaryPath().c_str(), GENERIC_READ,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, NULL, OPEN_EXISTING, 0, NULL);
      ASSERT_NE(held, INVALID_HANDLE_VALUE) << c.label;
      CloseHandle(CreateThread(NULL, 0, ReleaseAfter800Ms, held, 0, NULL));
    }
    LoadPayload();
    DoInstall();
    std::vector<SeenBox> boxes = TakeBoxes();
    ASSERT_EQ(boxes.size(), 1u) << c.label;
    EXPECT_EQ(boxes[0].caption, Wide(InstalledCaption)) << c.label;
    for (int i = 1; i <= PayloadCount; i++) ExpectFileHolds(i, Files[i - 1].content);
    EXPECT_TRUE(NoTemporaryLeft(folder)) << c.label;
  }
}

// A program folder planted beforehand as a symbolic link (the rig makes one
// on the host, DIZU_LINKED_FOLDER) is never written through: the folder step
// stops with its box and error 4395, nothing lands where it points.
TEST_F(ActionTest, LinkedProgramFolderIsRefused) {
  const char *linked = getenv("DIZU_LINKED_FOLDER");
  ASSERT_TRUE(linked != NULL && linked[0] != 0) << "DIZU_LINKED_FOLDER";
  std::string path = linked;
  for (char &c : path)
    if (c == '/') c = '\\';
  UseFolder(path);
  DWORD attributes = GetFileAttributesA(folder.c_str());
  ASSERT_NE(attributes, INVALID_FILE_ATTRIBUTES) << folder;
  ASSERT_TRUE(attributes & FILE_ATTRIBUTE_REPARSE_POINT) << "the platform does not show the link: " << attributes;
  std::vector<std::string> before = FileNamesIn(folder);
  ExpectInstallEndsAtFolderStep(L"Failed to create the program folder (4395)");
  EXPECT_EQ(FileNamesIn(folder), before);

  // The uninstall deletes nothing behind the link, although the 37 names are
  // there: to this installer the application is not found.
  for (int i = 1; i <= PayloadCount; i++) ASSERT_TRUE(WriteWholeFile(PathOf(i), "not the installer's")) << i;
  ProbeResult = 0;
  DoUninstall();
  std::vector<SeenBox> boxes = TakeBoxes();
  ASSERT_EQ(boxes.size(), 2u);
  EXPECT_EQ(boxes[0].caption, Wide(UninstallCaption));
  EXPECT_EQ(boxes[1].caption, Wide(NotInstalledCaption));
  EXPECT_EQ(boxes[1].text, Wide(NotInstalledText));
  for (int i = 1; i <= PayloadCount; i++) EXPECT_TRUE(Exists(PathOf(i))) << PathOf(i);
  EXPECT_NE(GetFileAttributesA(folder.c_str()), INVALID_FILE_ATTRIBUTES);
}

// The temporary name planted as a second name (a hard link) of a read-only
// file elsewhere: it cannot be deleted, and clearing its attribute would
// clear the other file's. The installer changes nothing through it: the
// other file keeps its bytes and its attribute, and every file fails rather
// than be written through that name.
TEST_F(ActionTest, LeftoverTemporaryThatIsALinkIsNeverFollowed) {
  const char *linked = getenv("DIZU_LINKED_LEFTOVER");
  ASSERT_TRUE(linked != NULL && linked[0] != 0) << "DIZU_LINKED_LEFTOVER";
  UseFolder(WindowsPath(linked));
  const std::string outside = folder.substr(0, folder.rfind('\\')) + "\\outside";
  bool exists;
  const std::string outside_bytes = ReadFile(outside, &exists);
  ASSERT_TRUE(exists) << outside;
  ASSERT_EQ(ReadFile(TemporaryPath(), &exists), outside_bytes) << "not planted";
  ASSERT_TRUE(GetFileAttributesA(outside.c_str()) & FILE_ATTRIBUTE_READONLY);
  LoadPayload();
  DoInstall();
  std::vector<SeenBox> boxes = TakeBoxes();
  ASSERT_EQ(boxes.size(), (size_t)PayloadCount + 1);
  for (int i = 1; i <= PayloadCount; i++)
    EXPECT_EQ(boxes[i - 1].text, L" Failed to create the file :\r" + Widen(PathOf(i))) << i;
  EXPECT_EQ(boxes[PayloadCount].caption, Wide(InstallFailedCaption));
  EXPECT_EQ(ReadFile(outside, &exists), outside_bytes);
  EXPECT_TRUE(GetFileAttributesA(outside.c_str()) & FILE_ATTRIBUTE_READONLY) << "cleared through the link";
}

// Links another user planted beforehand (made on the host, where Wine
// follows them as Windows follows a junction, under DIZU_PLANTED): under a
// payload name, under the temporary name, and as the folder above a
// two-level program folder. Neither action writes, moves or deletes
// anything where they point, and neither reports success for a file it did
// not place.
TEST_F(ActionTest, PlantedLinksAreNeverFollowed) {
  const char *planted = getenv("DIZU_PLANTED");
  ASSERT_TRUE(planted != NULL && planted[0] != 0) << "DIZU_PLANTED";
  const std::string root = WindowsPath(planted);
  bool exists;

  // A payload name: the file gets its box, the 36 others are placed; the
  // uninstall takes the 36 and counts the link as a file it could not remove.
  UseFolder(root + "\\planted\\Dizu");
  const std::string items_outside = root + "\\planted\\items-outside";
  const std::string items_bytes = ReadFile(items_outside, &exists);
  ASSERT_TRUE(exists) << items_outside;
  ASSERT_EQ(Files[1].name, "T02.CDB");
  ASSERT_EQ(ReadFile(PathOf(2), &exists), items_bytes) << "not planted";
  LoadPayload();
  DoInstall();
  std::vector<SeenBox> boxes = TakeBoxes();
  ASSERT_EQ(boxes.size(), 2u);
  EXPECT_EQ(boxes[0].text, L" Failed to create the file :\r" + Widen(PathOf(2)));
  EXPECT_EQ(boxes[1].caption, Wide(InstallFailedCaption));
  for (int i = 1; i <= PayloadCount; i++) {
    if (i != 2) ExpectFileHolds(i, Files[i - 1].content);
  }
  EXPECT_EQ(ReadFile(items_outside, &exists), items_bytes) << "written or moved through the link";
  EXPECT_EQ(ReadFile(PathOf(2), &exists), items_bytes) << "the link was moved";
  EXPECT_TRUE(BackupFolders(folder).empty());
  DoUninstall();
  boxes = TakeBoxes();
  ASSERT_EQ(boxes.size(), 2u);
  EXPECT_EQ(boxes[1].caption, Wide(FilesKeptCaption));
  EXPECT_EQ(ReadFile(items_outside, &exists), items_bytes) << "deleted or moved through the link";
  // The probe's file stays while the link does: something of the
  // application's names is still there.
  EXPECT_TRUE(Exists(PathOf(1)));
  for (int i = 3; i <= PayloadCount; i++) EXPECT_FALSE(Exists(PathOf(i))) << PathOf(i);

  // The temporary name: no file can be made, every file gets its box; the
  // uninstall of 37 files of the test's own leaves it and what it points to.
  UseFolder(root + "\\planted-temporary\\Dizu");
  const std::string tmp_outside = root + "\\planted-temporary\\tmp-outside";
  const std::string tmp_bytes = ReadFile(tmp_outside, &exists);
  ASSERT_TRUE(exists) << tmp_outside;
  LoadPayload();
  DoInstall();
  boxes = TakeBoxes();
  ASSERT_EQ(boxes.size(), (size_t)PayloadCount + 1);
  EXPECT_EQ(boxes[PayloadCount].caption, Wide(InstallFailedCaption));
  EXPECT_EQ(ReadFile(tmp_outside, &exists), tmp_bytes) << "written or deleted through the link";
  for (int i = 1; i <= PayloadCount; i++) ASSERT_TRUE(WriteWholeFile(PathOf(i), Files[i - 1].content)) << i;
  ProbeResult = 0;
  DoUninstall();
  boxes = TakeBoxes();
  ASSERT_EQ(boxes.size(), 2u);
  EXPECT_EQ(boxes[1].caption, Wide(FolderKeptCaption)) << "every file went, the folder keeps the link";
  EXPECT_EQ(ReadFile(tmp_outside, &exists), tmp_bytes) << "deleted through the link";

  // The folder above: the install stops at the folder step and makes
  // nothing where it points; the uninstall takes nothing from there.
  UseFolder(root + "\\two-level\\Shop\\Dizu");
  const std::string elsewhere = root + "\\two-level\\elsewhere\\Dizu";
  TakeBoxCalls();
  ProbeResult = 3;
  lstrcpynA(ItemLabel[1], "Install", sizeof ItemLabel[1]);
  ExpectInstallEndsAtFolderStep(L"Failed to create the program folder (4395)");
  EXPECT_EQ(FileNamesIn(elsewhere), std::vector<std::string>()) << "written through the folder above";
  for (int i = 1; i <= PayloadCount; i++) ASSERT_TRUE(WriteWholeFile(elsewhere + "\\" + Files[i - 1].name, "mine"));
  ProbeResult = 0;
  DoUninstall();
  boxes = TakeBoxes();
  ASSERT_EQ(boxes.size(), 2u);
  EXPECT_EQ(boxes[1].caption, Wide(NotInstalledCaption));
  EXPECT_EQ(FileNamesIn(elsewhere).size(), (size_t)PayloadCount) << "deleted through the folder above";
}

struct FolderSwap {
  std::string folder, first_file;
  bool saw_action;
  DWORD rename_error;   // what renaming the folder answered while the action worked
  bool first_file_goes; // the action is seen when first_file goes, not when it comes
};

// Tries, once the action has placed (or taken away) its first file, to move
// the program folder away so that a link could take its name.
DWORD WINAPI SwapFolderDuringAction(void *param) {
  FolderSwap *swap = (FolderSwap *)param;
  for (int i = 0; i < 2000 && !swap->saw_action; i++) {
    bool there = GetFileAttributesA(swap->first_file.c_str()) != INVALID_FILE_ATTRIBUTES;
    swap->saw_action = there != swap->first_file_goes;
    Sleep(swap->saw_action ? 0 : 10);
  }
  swap->rename_error = MoveFileExA(swap->folder.c_str(), (swap->folder + "-away").c_str(), 0) ? 0 : GetLastError();
  return 0;
}

// The action holds the program folder from its folder step on: it can be
// neither renamed nor swapped for a link while files go into it; afterwards
// it can.
TEST_F(ActionTest, ProgramFolderCannotBeSwappedDuringTheAction) {
  std::string old = PlaceOldFile(MainProgramEntry);
  // Held for the whole action, the changed main program keeps the action
  // waiting for it 2 s while the swap is tried.
  HANDLE held = CreateFileA(PathOf(MainProgramEntry).c_str(), GENERIC_READ, FILE_SHARE_READ, NULL, OPEN_EXISTING,
                            0, NULL);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  LoadPayload();
  FolderSwap swap = {folder, PathOf(1), false, 0, false};
  HANDLE swapper = CreateThread(NULL, 0, SwapFolderDuringAction, &swap, 0, NULL);
  DoInstall();
  WaitForSingleObject(swapper, 30000);
  CloseHandle(swapper);
  CloseHandle(held);
  ASSERT_TRUE(swap.saw_action) << "the first file never came";
  EXPECT_NE(swap.rename_error, 0u) << "the folder was moved away while the action wrote into it";
  EXPECT_EQ(TakeBoxes().size(), 2u) << "the held file's box and the summary";
  for (int i = 1; i <= PayloadCount; i++)
    if (i != MainProgramEntry) ExpectFileHolds(i, Files[i - 1].content);
  ExpectFileHolds(MainProgramEntry, old);
  EXPECT_TRUE(MoveFileExA(folder.c_str(), (folder + "-away").c_str(), 0)) << "still held after the action";
}

// The uninstall holds it until its last file is taken away: the main
// program, changed and held by its reader for the whole uninstall, keeps the
// action waiting while the swap is tried.
TEST_F(UninstallTest, ProgramFolderCannotBeSwappedDuringTheUninstall) {
  Install();
  ASSERT_TRUE(WriteWholeFile(PathOf(MainProgramEntry), "the running program"));
  HANDLE held = CreateFileA(PathOf(MainProgramEntry).c_str(), GENERIC_READ, FILE_SHARE_READ, NULL, OPEN_EXISTING,
                            0, NULL);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  FolderSwap swap = {folder, PathOf(2), false, 0, true};
  HANDLE swapper = CreateThread(NULL, 0, SwapFolderDuringAction, &swap, 0, NULL);
  DoUninstall();
  WaitForSingleObject(swapper, 30000);
  CloseHandle(swapper);
  CloseHandle(held);
  ASSERT_TRUE(swap.saw_action) << "the first file never went";
  EXPECT_NE(swap.rename_error, 0u) << "the folder was moved away while the uninstall took files from it";
  std::vector<SeenBox> boxes = TakeBoxes();
  ASSERT_EQ(boxes.size(), 2u);
  EXPECT_EQ(boxes[1].caption, Wide(FilesKeptCaption));
  ExpectFileHolds(MainProgramEntry, "the running program");
}

}  // namespace

int main(int argc, char **argv) {
  ::testing::InitGoogleTest(&argc, argv);
  CoInitialize(NULL);
  InitializeCriticalSection(&SeenLock);
  char thread[16];
  snprintf(thread, sizeof thread, "%04lx", GetCurrentThreadId());
  TestThread = thread;
  CreateThread(NULL, 0, WatchBoxes, NULL, 0, NULL);
  int result = RUN_ALL_TESTS();
  // Ends the process without unwinding: the watcher thread never returns.
  ExitProcess((UINT)result);
}
