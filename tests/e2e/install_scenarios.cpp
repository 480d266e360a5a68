// Whole runs of Installer.exe worked from outside: install, reinstall and
// uninstall as a user does them, each scenario in a prefix of its own with
// D: a fixed drive, so the program folder is D:\Dizu. Files are compared with
// the application's sources (DIZU_PAYLOAD_SOURCES, a Z: path of the build
// tree); every box call is checked in the relay trace for owner and style.
#include <gtest/gtest.h>

#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include "buildtools/payload_list.h"
#include "tests/e2e/driver.h"
#include "tests/e2e/install_expect.h"
#include "tests/faults/fault_control.h"

namespace {

const char Folder[] = "D:\\Dizu";
const DWORD BoxWaitMs = 30000;

// The manifest's names in order, from the list the build packed.
std::vector<std::string> PayloadNames() {
  std::vector<PayloadListEntry> entries;
  std::string error;
  EXPECT_TRUE(ReadPayloadList(EnvironmentText("DIZU_PAYLOAD_LIST"), entries, &error)) << error;
  std::vector<std::string> names;
  for (const PayloadListEntry &entry : entries) names.push_back(entry.name);
  return names;
}

std::string InstalledPath(const std::string &name) { return std::string(Folder) + "\\" + name; }

std::vector<std::string> BackupFolders() { return FoldersStartingWith(std::string(Folder) + "-backup-"); }

void WriteBytes(const std::string &path, const std::string &bytes) {
  ASSERT_TRUE(WriteWholeFile(path, bytes)) << path;
}


struct ExpectedBox {
  std::wstring caption, text;
  uint32_t style;
  int answer;
};

const uint32_t ErrorStyle = MB_TOPMOST | MB_ICONWARNING;
const uint32_t QuestionStyle = MB_OKCANCEL | MB_ICONQUESTION | MB_DEFBUTTON2;

ExpectedBox Completed() { return {Wide(InstalledCaption), CompleteSummary(), MB_TOPMOST | MB_ICONINFORMATION, IDOK}; }
ExpectedBox Question(int answer) { return {Wide(UninstallCaption), Wide(UninstallQuestionText), QuestionStyle, answer}; }

class InstallScenario : public ::testing::Test {
 protected:
  void SetUp() override {
    names = PayloadNames();
    ASSERT_EQ(names.size(), 37u) << "DIZU_PAYLOAD_LIST";
    sources = EnvironmentText("DIZU_PAYLOAD_SOURCES");
    ASSERT_FALSE(sources.empty()) << "DIZU_PAYLOAD_SOURCES";
  }

  void TearDown() override {
    StopInstaller(&run);
    CloseShellFolderWindow("Dizu", 100);
  }

  void Start(const char *expected_label) {
    ASSERT_TRUE(StartInstaller(&run, NULL));
    ASSERT_TRUE(WaitForMainWindow(&run, 20000));
    ASSERT_TRUE(MoveMouseToClient(run.window, 300, 300));
    EXPECT_EQ(LastLabel(), expected_label);
  }

  // The label drawn last for button 1 by this run of the installer.
  std::string LastLabel() {
    std::string log;
    if (!ReadRelayLog(&log)) return "";
    std::vector<std::string> labels = RelayDrawTextLabels(ParseRelayLog(log.substr(relay_start)));
    std::string last;
    for (const std::string &label : labels)
      if (label == "Install" || label == "Reinstall") last = label;
    return last;
  }

  // Presses a key in the main window, then answers each box as it comes and
  // checks it against the list, in order; then no other box may follow.
  void RunAction(WORD key, const std::vector<ExpectedBox> &boxes) {
    Key(key);
    for (size_t i = 0; i < boxes.size(); i++) {
      MessageBoxInfo box;
      ASSERT_TRUE(WaitForMessageBox(run.process_id, BoxWaitMs, &box)) << "box " << i << " never came";
      EXPECT_EQ(box.caption, boxes[i].caption) << "box " << i;
      EXPECT_EQ(box.text, boxes[i].text) << "box " << i << ": " << Printable(box.text);
      EXPECT_EQ(box.owner, (HWND)NULL) << "box " << i;
      ASSERT_TRUE(PressMessageBoxButton(box.box, boxes[i].answer)) << "box " << i;
      WaitForBoxReturn();
      expected_styles.push_back(boxes[i].style);
      expected_captions.push_back(boxes[i].caption);
    }
    MessageBoxInfo extra;
    if (WaitForMessageBox(run.process_id, 1500, &extra)) {
      ADD_FAILURE() << "unexpected box " << Printable(extra.caption) << ": " << Printable(extra.text);
      PressMessageBoxButton(extra.box, IDOK);
    }
  }

  // Under Wine without a window manager, the installer's thread may sleep
  // after its box is gone until some input arrives; a user would be moving
  // the mouse. Keys pressed before the box call returns would be lost.
  void WaitForBoxReturn() {
    boxes_answered++;
    for (int i = 0; i < 1000; i++) {
      std::string log;
      size_t returned = 0;
      if (ReadRelayLog(&log)) {
        for (size_t at = log.find("Ret  user32.MessageBox"); at != std::string::npos;
             at = log.find("Ret  user32.MessageBox", at + 1))
          returned++;
      }
      if (returned >= boxes_answered) return;
      MoveMouseToClient(run.window, 300 + i % 2, 300);
      Sleep(10);
    }
    ADD_FAILURE() << "box call " << boxes_answered << " never returned";
  }

  // The install action with its boxes; it opens the folder in a shell
  // window, which is closed again so that it covers nothing.
  void RunInstall(const std::vector<ExpectedBox> &boxes) {
    RunAction(VK_RETURN, boxes);
    EXPECT_TRUE(CloseShellFolderWindow("Dizu", 10000)) << "the folder was not opened";
  }

  // Every box call so far, as the relay trace saw it: no owner, and the
  // style asked for (Wine drops the top-most flag from the box itself).
  void ExpectBoxCalls() {
    std::string log;
    ASSERT_TRUE(ReadRelayLog(&log));
    std::vector<RelayMessageBox> calls = RelayMessageBoxes(ParseRelayLog(log));
    ASSERT_EQ(calls.size(), expected_styles.size());
    for (size_t i = 0; i < calls.size(); i++) {
      EXPECT_EQ(calls[i].owner, 0u) << "call " << i;
      EXPECT_EQ(calls[i].style, expected_styles[i]) << "call " << i;
      if (!calls[i].caption_truncated) {
        EXPECT_EQ(calls[i].caption, expected_captions[i]) << "call " << i;
      }
    }
  }

  // Keys go to the window with the focus; after a box or a closed folder
  // window the installer's window may be active without it, so click it
  // first (away from the buttons), as a user would.
  void Key(WORD key) {
    ASSERT_TRUE(ClickClient(run.window, 300, 300));
    Sleep(50);
    ASSERT_TRUE(PressKey(run.window, key));
  }

  // Esc may be pressed again, as a user would when the first one was lost.
  void Exit() {
    DWORD code = STILL_ACTIVE;
    for (int attempt = 0; attempt < 3 && code == STILL_ACTIVE; attempt++) {
      Key(VK_ESCAPE);
      code = WaitForExit(&run, 4000);
    }
    EXPECT_EQ(code, 0u);
    StopInstaller(&run);
    std::string log;
    if (ReadRelayLog(&log)) relay_start = log.size();
  }

  void ExpectInstalledFile(size_t entry) {
    std::string installed, source;
    ASSERT_TRUE(ReadWholeFile(sources + "\\" + names[entry - 1], &source)) << names[entry - 1];
    ASSERT_TRUE(ReadWholeFile(InstalledPath(names[entry - 1]), &installed)) << names[entry - 1] << " not installed";
    EXPECT_TRUE(installed == source) << names[entry - 1] << ": " << installed.size() << " bytes, source "
                                     << source.size();
  }

  void ExpectEveryFileInstalled(size_t except = 0) {
    for (size_t i = 1; i <= names.size(); i++)
      if (i != except) ExpectInstalledFile(i);
  }

  void Install() {
    Start("Install");
    RunInstall({Completed()});
    Exit();
  }

  void WriteOwnFile(const char *content) {
    FILE *own = fopen((std::string(Folder) + "\\notes.txt").c_str(), "wb");
    ASSERT_TRUE(own != NULL);
    fputs(content, own);
    fclose(own);
  }

  InstallerRun run = {};
  std::vector<std::string> names;
  std::string sources;
  std::vector<uint32_t> expected_styles;
  std::vector<std::wstring> expected_captions;
  size_t relay_start = 0;
  size_t boxes_answered = 0;
};

TEST_F(InstallScenario, FirstInstallThenUninstall) {
  ASSERT_FALSE(Exists(Folder));
  Start("Install");
  RunInstall({Completed()});
  ExpectEveryFileInstalled();
  EXPECT_EQ(LastLabel(), "Reinstall");

  std::string log;
  ASSERT_TRUE(ReadRelayLog(&log));
  bool wait_window = false;
  for (const RelayCall &call : ParseRelayLog(log))
    if (call.function == "user32.CreateWindowExA" && call.args.size() > 2 && call.args[0].value == WS_EX_TOPMOST &&
        call.args[2].text == L" Please wait")
      wait_window = true;
  EXPECT_TRUE(wait_window) << "no top-most wait window";

  Key(VK_DOWN);
  RunAction(VK_RETURN, {Question(IDOK), {Wide(UninstalledCaption), Wide(UninstalledText), MB_ICONINFORMATION, IDOK}});
  EXPECT_FALSE(Exists(Folder));
  RunAction(VK_RETURN, {{Wide(NotInstalledCaption), Wide(NotInstalledText), MB_ICONWARNING, IDOK}});
  ExpectBoxCalls();
  Exit();
}

TEST_F(InstallScenario, ReinstallLeavesTheUsersFile) {
  Install();
  WriteOwnFile("mine");
  FILE *spoilt = fopen(InstalledPath(names[9]).c_str(), "wb");
  ASSERT_TRUE(spoilt != NULL);
  fputs("changed by hand", spoilt);
  fclose(spoilt);

  Start("Reinstall");
  RunInstall({Completed()});
  ExpectEveryFileInstalled();
  std::string own;
  ASSERT_TRUE(ReadWholeFile(std::string(Folder) + "\\notes.txt", &own));
  EXPECT_EQ(own, "mine");
  ExpectBoxCalls();
  Exit();
}

TEST_F(InstallScenario, MainProgramHeldOpenFailsAlone) {
  Install();
  std::string main_program = InstalledPath(names[26]);
  ASSERT_EQ(names[26], "Dizu.EXE");
  // The running application holds its unchanged program file, sharing it only
  // for reading, for the whole reinstall: nothing needs writing there.
  HANDLE held = CreateFileA(main_program.c_str(), GENERIC_READ, FILE_SHARE_READ, NULL, OPEN_EXISTING, 0, NULL);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  DeleteFileA(InstalledPath(names[0]).c_str());   // the rest must be rewritten
  Start("Install");
  RunInstall({Completed()});
  ExpectEveryFileInstalled();
  EXPECT_TRUE(BackupFolders().empty());
  Exit();

  // A changed data file held so for the whole reinstall cannot be replaced:
  // its box, the shop's bytes in place, and no backup folder left empty.
  std::string data_file = InstalledPath(names[1]);
  WriteBytes(data_file, "the shop's own items");
  HANDLE data_held = CreateFileA(data_file.c_str(), GENERIC_READ, FILE_SHARE_READ, NULL, OPEN_EXISTING, 0, NULL);
  ASSERT_NE(data_held, INVALID_HANDLE_VALUE);
  Start("Reinstall");
  DWORD start = GetTickCount();
  RunInstall({{L" Error", L" Failed to create the file :\r" + Widen(data_file), ErrorStyle, IDOK},
              {Wide(InstallFailedCaption), Wide(InstallFailedText), MB_TOPMOST | MB_ICONERROR, IDOK}});
  DWORD took = GetTickCount() - start;
  CloseHandle(data_held);
  CloseHandle(held);
  // The held file is waited for about 2 s, not for ever; the boxes' own waits count here too.
  EXPECT_LT(took, 20000u);
  printf("the reinstall with a data file held took %lu ms, boxes included\n", (unsigned long)took);
  std::string bytes;
  ASSERT_TRUE(ReadWholeFile(data_file, &bytes));
  EXPECT_EQ(bytes, "the shop's own items");
  ExpectEveryFileInstalled(2);
  EXPECT_TRUE(BackupFolders().empty()) << "an empty backup folder was left";
  EXPECT_EQ(LastLabel(), "Reinstall");
  ExpectBoxCalls();
  Exit();
}

// The run's user may not write in D:'s root, so the folder cannot be made.
TEST_F(InstallScenario, FolderThatCannotBeMade) {
  Start("Install");
  RunAction(VK_RETURN, {{L" Error", L"Failed to create the program folder (5)", ErrorStyle, IDOK}});
  EXPECT_FALSE(Exists(Folder));
  Key(VK_DOWN);
  Key(VK_UP);   // a repaint of the buttons
  EXPECT_EQ(LastLabel(), "Install");
  EXPECT_EQ(WaitForWindowTitle("Dizu", 0, 1000), (HWND)NULL) << "a folder window was opened";
  ExpectBoxCalls();
  Exit();
}

TEST_F(InstallScenario, UninstallCancelThenPartialThenUsersFile) {
  Install();
  Start("Reinstall");
  Key(VK_DOWN);
  RunAction(VK_RETURN, {Question(IDCANCEL)});
  ExpectEveryFileInstalled();

  // A file removed by hand: the others go, and the uninstall can be repeated.
  ASSERT_TRUE(DeleteFileA(InstalledPath(names[19]).c_str()));
  const ExpectedBox files_kept = {Wide(FilesKeptCaption), Wide(FilesKeptText), MB_ICONWARNING, IDOK};
  RunAction(VK_RETURN, {Question(IDOK), files_kept});
  for (const std::string &name : names) EXPECT_FALSE(Exists(InstalledPath(name))) << name;
  EXPECT_FALSE(Exists(Folder));
  RunAction(VK_RETURN, {Question(IDOK), files_kept});

  // The install makes the folder again; a file of the user's keeps it.
  Key(VK_UP);
  RunInstall({Completed()});
  WriteOwnFile("mine");
  Key(VK_DOWN);
  RunAction(VK_RETURN, {Question(IDOK), {Wide(FolderKeptCaption), Wide(FolderKeptText), MB_ICONWARNING, IDOK}});
  EXPECT_TRUE(Exists(std::string(Folder) + "\\notes.txt"));
  for (const std::string &name : names) EXPECT_FALSE(Exists(InstalledPath(name))) << name;
  ExpectBoxCalls();
  Exit();
}

// A reinstall killed half-way (power cut, task manager) leaves every file
// whole: the earlier version or the new one in place (or the earlier one in
// the backup folder), never an empty or partial file.
// The next run finishes the job and leaves no temporary file behind.
TEST_F(InstallScenario, KilledReinstallLeavesEveryFileWhole) {
  ASSERT_TRUE(CreateDirectoryA(Folder, NULL));
  std::vector<std::string> earlier(names.size()), current(names.size());
  for (size_t i = 0; i < names.size(); i++) {
    ASSERT_TRUE(ReadWholeFile(sources + "\\" + names[i], &current[i])) << names[i];
    // Always another length than the new version, so a glance at the size tells them apart.
    earlier[i] = "earlier version of " + names[i] + std::string(current[i].size() % 4096 + 1, 'e');
    FILE *file = fopen(InstalledPath(names[i]).c_str(), "wb");
    ASSERT_TRUE(file != NULL) << names[i];
    fwrite(earlier[i].data(), 1, earlier[i].size(), file);
    fclose(file);
  }
  Start("Reinstall");
  Key(VK_RETURN);
  // Kill it once the unpacking has reached the middle of the manifest: the
  // watched file was moved into the backup folder or replaced.
  const size_t watched = names.size() / 3;
  bool reached = false;
  for (DWORD start = GetTickCount(); !reached && GetTickCount() - start < 30000;) {
    WIN32_FILE_ATTRIBUTE_DATA data;
    reached = !GetFileAttributesExA(InstalledPath(names[watched]).c_str(), GetFileExInfoStandard, &data) ||
              data.nFileSizeLow != earlier[watched].size();
  }
  ASSERT_TRUE(reached) << "the reinstall never reached " << names[watched];
  ASSERT_TRUE(TerminateProcess(run.process, 1));
  EXPECT_EQ(WaitForExit(&run, 10000), 1u);
  StopInstaller(&run);
  CloseShellFolderWindow("Dizu", 5000);

  // Each name holds either version, or, killed between a file's two moves,
  // is free while its earlier bytes are in the backup folder.
  size_t replaced = 0;
  for (size_t i = 0; i < names.size(); i++) {
    std::string installed;
    if (!ReadWholeFile(InstalledPath(names[i]), &installed)) {
      bool kept = false;
      for (const std::string &backup : BackupFolders())
        kept = kept || (ReadWholeFile(backup + "\\" + names[i], &installed) && installed == earlier[i]);
      EXPECT_TRUE(kept) << names[i] << " is gone and not kept";
      continue;
    }
    EXPECT_TRUE(installed == earlier[i] || installed == current[i])
        << names[i] << " is neither version: " << installed.size() << " bytes";
    if (installed == current[i]) replaced++;
  }
  printf("killed after %zu of %zu files were replaced\n", replaced, names.size());

  std::string log;
  if (ReadRelayLog(&log)) relay_start = log.size();
  Start("Reinstall");
  RunInstall({Completed()});
  ExpectEveryFileInstalled();
  EXPECT_TRUE(NoTemporaryLeft(Folder));
  Exit();
}


// ---- a shop's machine: kept copies, scanners, a second copy, leftovers ----

bool EndsWith(const std::string &text, const char *tail) {
  size_t n = strlen(tail);
  return text.size() >= n && text.compare(text.size() - n, n, tail) == 0;
}

bool EndsWith(const std::wstring &text, const std::wstring &tail) {
  return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// The calls of the installer's file steps, as the relay trace saw them.
std::vector<RelayCall> FileCalls() {
  std::string log;
  EXPECT_TRUE(ReadRelayLog(&log)) << "no relay trace";
  return ParseRelayLog(log);
}

// Every time a temporary file is put in place (moved in, new or replacing
// its target), that thread flushed it after creating it. Returns how many
// placements the trace shows; `placed_names` collects their targets.
size_t ExpectFlushedBeforePlaced(std::vector<std::string> *placed_names) {
  const std::wstring temporary = L"\\" + Widen(UnpackTemporaryName);
  std::string created_on;   // the thread that last created the temporary
  bool flushed = false;
  size_t placed = 0;
  for (const RelayCall &call : FileCalls()) {
    if (EndsWith(call.function, ".CreateFileA") && !call.args.empty() && EndsWith(call.args[0].text, temporary)) {
      created_on = call.thread;
      flushed = false;
    } else if (EndsWith(call.function, ".FlushFileBuffers") && call.thread == created_on) {
      flushed = true;
    } else if (EndsWith(call.function, ".MoveFileExA") && call.args.size() >= 2 && call.thread == created_on &&
               EndsWith(call.args[0].text, temporary)) {
      const std::wstring &target = call.args[1].text;
      EXPECT_TRUE(flushed) << "put in place unflushed: " << Printable(target);
      placed++;
      if (placed_names) {
        std::string name;
        for (size_t at = target.rfind(L'\\') + 1; at < target.size(); at++) name += (char)target[at];
        placed_names->push_back(name);
      }
    }
  }
  return placed;
}

// A shop's records in two data files are kept in one backup folder beside
// the program folder before the shipped bytes replace them; a reinstall over
// unchanged files keeps nothing more. Every temporary is flushed before it
// takes its target's name.
TEST_F(InstallScenario, ReinstallKeepsTheShopsChangedData) {
  Install();
  EXPECT_TRUE(BackupFolders().empty()) << "a first install keeps nothing";
  ASSERT_EQ(names[9], "SETTINGS.PDB");
  WriteBytes(InstalledPath(names[1]), "the shop's own items");
  WriteBytes(InstalledPath(names[9]), "the shop's own settings");

  Start("Reinstall");
  RunInstall({Completed()});
  ExpectEveryFileInstalled();
  std::vector<std::string> backups = BackupFolders();
  ASSERT_EQ(backups.size(), 1u);
  std::vector<std::string> kept = {names[1], names[9]};
  std::sort(kept.begin(), kept.end());
  EXPECT_EQ(FileNamesIn(backups[0]), kept);
  std::string bytes;
  ASSERT_TRUE(ReadWholeFile(backups[0] + "\\" + names[1], &bytes));
  EXPECT_EQ(bytes, "the shop's own items");
  ASSERT_TRUE(ReadWholeFile(backups[0] + "\\" + names[9], &bytes));
  EXPECT_EQ(bytes, "the shop's own settings");
  Exit();

  Start("Reinstall");
  RunInstall({Completed()});
  ExpectEveryFileInstalled();
  EXPECT_EQ(BackupFolders(), backups) << "nothing changed, nothing more kept";
  ExpectBoxCalls();
  Exit();
  // The first install places all 37 files, the reinstall only the two changed
  // ones, the last reinstall none: a file that holds the shipped bytes is left alone.
  std::vector<std::string> placed;
  EXPECT_EQ(ExpectFlushedBeforePlaced(&placed), names.size() + 2);
  std::vector<std::string> replaced(placed.begin() + std::min(placed.size(), names.size()), placed.end());
  std::sort(replaced.begin(), replaced.end());
  EXPECT_EQ(replaced, kept);
}

// "Uninstall, then install again" keeps the shop's records: the two data
// files the shop changed (one in place, one grown) go into one backup folder
// with the shop's bytes, every unchanged file is deleted, the program folder
// goes, and the report is the usual " Completed".
TEST_F(InstallScenario, UninstallKeepsTheShopsChangedData) {
  Install();
  ASSERT_EQ(names[9], "SETTINGS.PDB");
  std::string items;
  ASSERT_TRUE(ReadWholeFile(InstalledPath(names[1]), &items));
  ASSERT_GE(items.size(), 16u);
  items[items.size() / 2] ^= 0x5A;
  WriteBytes(InstalledPath(names[1]), items);
  std::string settings;
  ASSERT_TRUE(ReadWholeFile(InstalledPath(names[9]), &settings));
  settings += "the shop's own settings";
  WriteBytes(InstalledPath(names[9]), settings);

  Start("Reinstall");
  Key(VK_DOWN);
  RunAction(VK_RETURN, {Question(IDOK), {Wide(UninstalledCaption), Wide(UninstalledText), MB_ICONINFORMATION, IDOK}});
  EXPECT_FALSE(Exists(Folder));
  std::vector<std::string> backups = BackupFolders();
  ASSERT_EQ(backups.size(), 1u);
  std::vector<std::string> kept = {names[1], names[9]};
  std::sort(kept.begin(), kept.end());
  EXPECT_EQ(FileNamesIn(backups[0]), kept) << "only the changed files are kept";
  std::string bytes;
  ASSERT_TRUE(ReadWholeFile(backups[0] + "\\" + names[1], &bytes));
  EXPECT_TRUE(bytes == items) << "the shop's ITEMS.CDB changed in place";
  ASSERT_TRUE(ReadWholeFile(backups[0] + "\\" + names[9], &bytes));
  EXPECT_TRUE(bytes == settings) << "the shop's grown SETTINGS.PDB";
  ExpectBoxCalls();
  Exit();
}

// A scanner holds a data file that the shop changed from the action's first
// look at it until the action has asked for it to itself three times: nobody
// sees a box, and the action waited. The hold is another program's act of the
// fault injector (tests/faults), taken right before the first call about the
// file and let go after a set number of calls about it, not after a time.
TEST_F(InstallScenario, ScannerHoldIsWaitedOut) {
  Install();
  const std::string held_file = InstalledPath(names[1]);
  WriteBytes(held_file, "the shop's own items");
  Start("Reinstall");
  // Held for the action's first open of the file and the next four: the
  // look at its bytes is refused and tried again, a step at a time, until
  // the scanner lets go.
  FaultPlan plan = HoldPlan(FaultCreateFileA, 1, held_file, GENERIC_READ, 0, 4);
  SetPlanName(&plan, names[1].c_str());
  FaultSession session = {};
  ASSERT_TRUE(InjectFaults(&run, &session, plan));
  RunInstall({Completed()});
  const FaultActRecord &hold = session.block->act_records[0];
  EXPECT_EQ(hold.happened, 1u) << DescribeAct(hold);
  EXPECT_EQ(hold.released, 1u) << "the scanner never let go during the action";
  std::vector<FaultCall> opens;
  for (const FaultCall &call : LoggedCalls(session.block, FaultCreateFileA))
    if (call.name == names[1]) opens.push_back(call);
  ASSERT_GE(opens.size(), 6u);
  EXPECT_EQ(opens[0].act, (uint8_t)FaultActHold) << "the hold did not come right before the first open";
  ExpectEveryFileInstalled();
  std::vector<std::string> backups = BackupFolders();
  ASSERT_EQ(backups.size(), 1u);
  EXPECT_EQ(FileNamesIn(backups[0]), std::vector<std::string>{names[1]});
  std::vector<std::string> placed;
  ExpectFlushedBeforePlaced(&placed);
  EXPECT_EQ(std::count(placed.begin(), placed.end(), names[1]), 2) << "once by each run, and only once it was free";
  // The installer looked at the file again until the scanner, which shares
  // nothing, let go; then it was moved in one try.
  const std::wstring held_path = Widen(held_file);
  size_t looked = 0, moved = 0;
  for (const RelayCall &call : FileCalls()) {
    if (call.args.empty() || call.args[0].text != held_path) continue;
    if (EndsWith(call.function, ".CreateFileA")) looked++;
    if (EndsWith(call.function, ".MoveFileExA")) moved++;
  }
  EXPECT_GE(looked, 5u) << "the held file was not tried again";
  EXPECT_EQ(moved, 1u) << "moved while the scanner still held it";
  ExpectBoxCalls();
  Exit();
  CloseFaultBlock(&session);
}

// Started while the first copy shows its window (minimised here), a second
// copy restores that window, brings it to the front and ends by itself with
// 183, showing nothing of its own; the first then installs with only its own
// summary.
TEST_F(InstallScenario, SecondCopyLeavesTheFirstAlone) {
  Start("Install");
  HWND other = CreateWindowExA(0, "STATIC", "another program", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 200, 100,
                               NULL, NULL, NULL, NULL);
  ASSERT_TRUE(other != NULL);
  SetForegroundWindow(other);
  ShowWindow(run.window, SW_MINIMIZE);
  ASSERT_TRUE(IsIconic(run.window));
  InstallerRun second = {};
  ASSERT_TRUE(StartInstaller(&second, NULL));
  EXPECT_EQ(WaitForExit(&second, 20000), 183u);
  StopInstaller(&second);
  // The restore is asked for without waiting on the first copy's thread.
  for (int i = 0; i < 100 && (IsIconic(run.window) || GetForegroundWindow() != run.window); i++) Sleep(50);
  EXPECT_FALSE(IsIconic(run.window)) << "the first copy was left minimised";
  EXPECT_EQ(GetForegroundWindow(), run.window) << "the first copy was not brought to the front";
  DestroyWindow(other);

  RunInstall({Completed()});
  ExpectEveryFileInstalled();
  ExpectBoxCalls();
  size_t main_windows = 0;
  for (const RelayCall &call : FileCalls())
    if (call.function == "user32.CreateWindowExA" && call.args.size() > 2 && call.args[2].text == Widen(DriverTitleText))
      main_windows++;
  EXPECT_EQ(main_windows, 1u) << "the second copy made a window";
  Exit();
}

// A temporary file left by a killed run with the read-only attribute, which
// binds this unprivileged user: it is cleared, and all 37 files go in.
TEST_F(InstallScenario, LeftoverReadOnlyTemporaryIsCleared) {
  ASSERT_TRUE(CreateDirectoryA(Folder, NULL));
  const std::string temporary = InstalledPath(UnpackTemporaryName);
  WriteBytes(temporary, "left by a killed run");
  ASSERT_TRUE(SetFileAttributesA(temporary.c_str(), FILE_ATTRIBUTE_READONLY));
  HANDLE refused = CreateFileA(temporary.c_str(), GENERIC_WRITE, 0, NULL, OPEN_EXISTING, 0, NULL);
  ASSERT_EQ(refused, INVALID_HANDLE_VALUE) << "the read-only attribute does not bind this user";
  ASSERT_FALSE(DeleteFileA(temporary.c_str())) << "the read-only attribute does not bind this user";

  Start("Install");
  RunInstall({Completed()});
  ExpectEveryFileInstalled();
  EXPECT_FALSE(Exists(temporary));
  ExpectBoxCalls();
  Exit();
}


// Another user's copy may hold the machine-wide mutex with rights this user
// lacks: a denied open counts as taken, and the installer leaves with 183
// without a box or a window. Once it is gone, the installer runs.
TEST_F(InstallScenario, DeniedMutexCountsAsTaken) {
  const char name[] = "Global\\Dizu installation setup";
  SECURITY_DESCRIPTOR descriptor;
  ASSERT_TRUE(InitializeSecurityDescriptor(&descriptor, SECURITY_DESCRIPTOR_REVISION));
  alignas(4) char acl_bytes[64];
  ACL *nobody = (ACL *)acl_bytes;
  ASSERT_TRUE(InitializeAcl(nobody, sizeof acl_bytes, ACL_REVISION));
  ASSERT_TRUE(SetSecurityDescriptorDacl(&descriptor, TRUE, nobody, FALSE));
  SECURITY_ATTRIBUTES attributes = {sizeof attributes, &descriptor, FALSE};
  HANDLE mutex = CreateMutexA(&attributes, FALSE, name);
  ASSERT_TRUE(mutex != NULL);
  ASSERT_TRUE(CreateMutexA(NULL, FALSE, name) == NULL) << "the empty access list does not bind here";
  ASSERT_EQ(GetLastError(), (DWORD)ERROR_ACCESS_DENIED);

  ASSERT_TRUE(StartInstaller(&run, NULL));
  EXPECT_EQ(WaitForExit(&run, 20000), 183u);
  StopInstaller(&run);
  ExpectBoxCalls();
  CloseHandle(mutex);

  Start("Install");
  Exit();
  EXPECT_FALSE(Exists(Folder));
}

// ---- links: a program folder that is, or is made, a link elsewhere ----

// The Unix path behind a Windows path on D: (the rig maps D: to DIZU_D_DIR,
// given as "Z:/unix/path").
std::string UnixPathOnD(const std::string &windows_path) {
  std::string unix_path = EnvironmentText("DIZU_D_DIR").substr(2) + windows_path.substr(2);
  for (char &c : unix_path)
    if (c == '\\') c = '/';
  return unix_path;
}

// A symbolic link made on the host, as a planted one would be; Wine shows it
// as a reparse point. Windows programs cannot make one under Wine.
bool PlantFolderLink(const std::string &link, const std::string &target) {
  std::string command = "start.exe /wait /unix /bin/ln -s " + UnixPathOnD(target) + " " + UnixPathOnD(link);
  STARTUPINFOA startup = {sizeof startup};
  PROCESS_INFORMATION child;
  if (!CreateProcessA(NULL, &command[0], NULL, NULL, FALSE, 0, NULL, NULL, &startup, &child)) return false;
  WaitForSingleObject(child.hProcess, 20000);
  CloseHandle(child.hThread);
  CloseHandle(child.hProcess);
  // The Unix program may still run when start.exe returns.
  for (int i = 0; i < 200; i++) {
    DWORD attributes = GetFileAttributesA(link.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT)) return true;
    Sleep(25);
  }
  fprintf(stderr, "no link at %s after: %s\n", link.c_str(), command.c_str());
  return false;
}

// D:\Dizu planted as a link to another folder that holds the 37 names: the
// probe may read through it (it writes nothing), but the install writes
// nothing there and the uninstall deletes nothing there.
TEST_F(InstallScenario, LinkedFolderIsNeitherWrittenNorEmptied) {
  const std::string elsewhere = "D:\\elsewhere";
  ASSERT_TRUE(CreateDirectoryA(elsewhere.c_str(), NULL));
  for (const std::string &name : names) WriteBytes(elsewhere + "\\" + name, "not the installer's " + name);
  ASSERT_TRUE(PlantFolderLink(Folder, elsewhere)) << "no link that the platform shows as one";

  Start("Reinstall");
  RunAction(VK_RETURN, {{L" Error", L"Failed to create the program folder (4395)", ErrorStyle, IDOK}});
  Key(VK_DOWN);
  RunAction(VK_RETURN, {Question(IDOK), {Wide(NotInstalledCaption), Wide(NotInstalledText), MB_ICONWARNING, IDOK}});
  ExpectBoxCalls();
  Exit();
  std::vector<std::string> sorted = names;
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(FileNamesIn(elsewhere), sorted);
  for (const std::string &name : names) {
    std::string bytes;
    ASSERT_TRUE(ReadWholeFile(elsewhere + "\\" + name, &bytes)) << name;
    EXPECT_EQ(bytes, "not the installer's " + name);
  }
  EXPECT_TRUE(BackupFolders().empty());
}

struct FolderSwapTry {
  std::string first_file;  // the action's first file to place
  bool saw_action;
  DWORD rename_error;  // what moving D:\Dizu away answered
  bool linked;         // the link was planted in its place
};

// Once the action has placed its first file (its folder step is done), moves
// the program folder away and plants a link to an empty folder in its place,
// as an attacker would.
DWORD WINAPI SwapFolderForLink(void *param) {
  FolderSwapTry *swap = (FolderSwapTry *)param;
  for (int i = 0; i < 2000 && !swap->saw_action; i++) {
    swap->saw_action = Exists(swap->first_file);
    if (!swap->saw_action) Sleep(10);
  }
  swap->rename_error = MoveFileExA(Folder, "D:\\Dizu-away", 0) ? 0 : GetLastError();
  if (swap->rename_error == 0) swap->linked = PlantFolderLink(Folder, "D:\\elsewhere");
  return 0;
}

// The install holds its folder from its folder step on: a swap for a link
// tried after the action has begun fails, and nothing is written through one.
TEST_F(InstallScenario, FolderSwappedForALinkMeanwhileIsNotWrittenThrough) {
  Install();
  ASSERT_TRUE(CreateDirectoryA("D:\\elsewhere", NULL));
  std::string data_file = InstalledPath(names[1]);
  WriteBytes(data_file, "the shop's own items");
  HANDLE held = CreateFileA(data_file.c_str(), GENERIC_READ, FILE_SHARE_READ, NULL, OPEN_EXISTING, 0, NULL);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  // The first file is written first; the held data file, next, then keeps
  // the action waiting 2 s while the swap is tried.
  ASSERT_TRUE(DeleteFileA(InstalledPath(names[0]).c_str()));
  Start("Install");
  FolderSwapTry swap = {InstalledPath(names[0]), false, 0, false};
  HANDLE swapper = CreateThread(NULL, 0, SwapFolderForLink, &swap, 0, NULL);
  RunInstall({{L" Error", L" Failed to create the file :\r" + Widen(data_file), ErrorStyle, IDOK},
              {Wide(InstallFailedCaption), Wide(InstallFailedText), MB_TOPMOST | MB_ICONERROR, IDOK}});
  WaitForSingleObject(swapper, 30000);
  CloseHandle(swapper);
  CloseHandle(held);
  EXPECT_TRUE(swap.saw_action) << "the first file never came";
  EXPECT_NE(swap.rename_error, 0u) << "the program folder was moved away during the action";
  EXPECT_TRUE(FileNamesIn("D:\\elsewhere").empty()) << "written through the link";
  ExpectEveryFileInstalled(2);
  ExpectBoxCalls();
  Exit();
}

}  // namespace
