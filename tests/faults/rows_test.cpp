// Rows that only the fault injector can show, each with its one right
// outcome: one step of a file's way into place fails, is held for a moment,
// or has the process ended at a known call of the real Installer.exe. As in
// the holds, a counting run of the same world finds that call's number
// first, so that the plan hits the same call on every run. The rows differ
// only in their world, their plan and what must come of it.
#include <gtest/gtest.h>
#include <windows.h>

#include <ostream>
#include <string>
#include <vector>

#include "installer/installer.h"
#include "tests/e2e/driver.h"
#include "tests/e2e/install_expect.h"
#include "tests/faults/fault_control.h"
#include "tests/faults/fault_world.h"

namespace {

const char ShopItems[] = "the shop's own items";
const char OutsidePath[] = "D:\\outside.txt";
const char OutsideBytes[] = "the shop's own notes, outside the program folder";
const uint32_t NoFunction = FaultFunctionCount;
const DWORD ActionTimeoutMs = 60000;

// What D: holds when the action starts.
enum RowWorld {
  WorldEmpty,        // nothing: a first install
  WorldShopItems,    // installed, and the shop changed ITEMS.CDB: the reinstall keeps it
  WorldLeftoverLink  // a first install, the folder holding only a leftover ~Dizu.tmp that
                     // is a second name (a hard link) of D:\outside.txt
};

// The planned call, found in the counting run: the first call of `function`
// whose logged name begins with `name`, after the first call of `after`
// whose name begins with `after_name` (NoFunction: from the start); with
// `next`, the call logged right after that one, whatever it is.
struct CallMark {
  uint32_t function;
  const char *name;
  uint32_t after;
  const char *after_name;
  bool next;
};

struct RowPlan {
  CallMark mark;
  uint32_t action;  // FaultActionFail or FaultActionEnd
  uint32_t count;   // calls from the marked one on; FaultEveryCall: all
  uint32_t error;
  // A second function that fails on every call with its own error: a step
  // that only the first fault brings about. NoFunction: none.
  uint32_t second_function;
  uint32_t second_error;
};

// The boxes of the action, in order.
enum BoxKind {
  ItemsCreateBox,  // " Failed to create the file :\r" and ITEMS.CDB's path
  ItemsWriteBox,   // the write box of ITEMS.CDB with the plan's error
  EveryCreateBox,  // the create box of each of the 37 files, in manifest order
  ShortcutBox,
  CompleteBox,     // the success summary with the passwords
  PlainBox,        // the summary without the shortcut sentence
  FailedBox,       // "Instalation Failed"
  OutOfMemoryBox   // "Out of memory (N bytes)", N the largest file's size
};

enum RowEnd { EndsOnEscape, EndsOutOfMemory, EndedByPlan };

// What the 37 names (and the rest of D:) hold afterwards.
enum FilesAfter {
  AllShipped,        // every name holds the shipped bytes
  ItemsInPlace,      // ITEMS.CDB holds the shop's bytes, the other 36 the shipped ones
  ItemsAside,        // no ITEMS.CDB in the program folder, the other 36 hold the shipped bytes
  NoProgramFiles,    // D:\Dizu holds no file
  DriveAsBefore      // every file under D: exactly as before the run
};

enum KeptAfter {
  NoBackupFolder,  // no D:\Dizu-backup-* at all
  ShopKept,        // a backup folder holds ITEMS.CDB with the shop's bytes
  KeptNotLooked    // a run ended at its backup folder: the run after tells
};

enum LinkAfter { LinkWhole, LinkAbsent, LinkNotLooked };

struct Row {
  const char *name;
  RowWorld world;
  RowPlan plan;
  std::vector<BoxKind> boxes;
  RowEnd end;
  uint32_t hits;  // planned calls that failed or ended; 0: at least one
  FilesAfter files;
  KeptAfter kept;
  LinkAfter link;
  uint32_t called;      // a function the log must show a call of; NoFunction: none
  uint32_t not_called;  // one it must not; NoFunction: none
  // A normal reinstall follows the ended run: it finishes with the success
  // summary, places every file, keeps the shop's bytes and leaves no temporary.
  bool then_normal_run;
};

void PrintTo(const Row &row, std::ostream *os) { *os << row.name; }

RowPlan Fail(CallMark mark, uint32_t count, uint32_t error) {
  return {mark, FaultActionFail, count, error, NoFunction, 0};
}
RowPlan End(CallMark mark) { return {mark, FaultActionEnd, 1, 0, NoFunction, 0}; }

const CallMark ItemsFlush = {FaultFlushFileBuffers, "~Dizu.tmp", FaultCreateFileA, "ITEMS.CDB", false};
const CallMark BackupFolderMade = {FaultCreateDirectoryA, "Dizu-backup-", NoFunction, "", false};
const CallMark LinkSaved = {FaultSave, "", NoFunction, "", false};
const CallMark LinkPathSet = {FaultSetPath, "", NoFunction, "", false};
const CallMark UnpackBufferTaken = {FaultMalloc, "", FaultShellExecuteA, "", false};
const CallMark LeftoverDeleted = {FaultDeleteFileA, "~Dizu.tmp", NoFunction, "", false};
// The changed ITEMS.CDB is first moved into the backup folder (a move named
// by its new path there, ending in ITEMS.CDB), then the new file takes the
// name. On a first install the first move naming it is the new file's.
const CallMark ItemsMovedAside = {FaultMoveFileExA, "ITEMS.CDB", NoFunction, "", false};
const CallMark ItemsPlaced = {FaultMoveFileExA, "ITEMS.CDB", FaultMoveFileExA, "ITEMS.CDB", false};
const CallMark AfterItemsPlaced = {FaultMoveFileExA, "ITEMS.CDB", FaultMoveFileExA, "ITEMS.CDB", true};
const CallMark ItemsLookedAtPlacement = {FaultCreateFileA, "ITEMS.CDB", FaultFlushFileBuffers, "~Dizu.tmp", false};

const Row Rows[] = {
    // A flush that failed is a file not written: its box, and the old
    // bytes stay, nothing kept, nothing left.
    {"flush_refused", WorldShopItems, Fail(ItemsFlush, 1, ERROR_IO_DEVICE), {ItemsWriteBox, FailedBox},
     EndsOnEscape, 1, ItemsInPlace, NoBackupFolder, LinkWhole, NoFunction, NoFunction, false},
    // No backup folder, no replacement: the changed file keeps its bytes.
    {"backup_folder_refused", WorldShopItems, Fail(BackupFolderMade, FaultEveryCall, ERROR_ACCESS_DENIED),
     {ItemsCreateBox, FailedBox}, EndsOnEscape, 0, ItemsInPlace, NoBackupFolder, LinkWhole, NoFunction, NoFunction,
     false},
    // Held for a moment: waited out, and the old bytes are kept.
    {"backup_folder_held", WorldShopItems, Fail(BackupFolderMade, 3, ERROR_SHARING_VIOLATION), {CompleteBox},
     EndsOnEscape, 3, AllShipped, ShopKept, LinkWhole, NoFunction, NoFunction, false},
    {"link_not_saved", WorldEmpty, Fail(LinkSaved, 1, E_FAIL), {ShortcutBox, PlainBox}, EndsOnEscape, 1, AllShipped,
     NoBackupFolder, LinkAbsent, NoFunction, NoFunction, false},
    // A link whose target did not take is not saved at all.
    {"link_target_refused", WorldEmpty, Fail(LinkPathSet, 1, E_FAIL), {ShortcutBox, PlainBox}, EndsOnEscape, 1,
     AllShipped, NoBackupFolder, LinkAbsent, NoFunction, FaultSave, false},
    {"unpack_buffer_refused", WorldEmpty, Fail(UnpackBufferTaken, 1, 0), {OutOfMemoryBox}, EndsOutOfMemory, 1,
     NoProgramFiles, NoBackupFolder, LinkAbsent, NoFunction, NoFunction, false},
    // The leftover cannot be deleted: no temporary can be made, and the file
    // it is a second name of is never opened for writing.
    {"leftover_link_not_written_through", WorldLeftoverLink,
     Fail(LeftoverDeleted, FaultEveryCall, ERROR_SHARING_VIOLATION), {EveryCreateBox, FailedBox}, EndsOnEscape, 0,
     DriveAsBefore, NoBackupFolder, LinkWhole, NoFunction, NoFunction, false},
    // Ended at each of the two moves: the shop's bytes are in place or kept,
    // and the run after places the file.
    {"ended_before_the_old_file_moves", WorldShopItems, End(ItemsMovedAside), {}, EndedByPlan, 1, ItemsInPlace,
     KeptNotLooked, LinkNotLooked, NoFunction, NoFunction, true},
    {"ended_between_the_two_moves", WorldShopItems, End(ItemsPlaced), {}, EndedByPlan, 1, ItemsAside, ShopKept,
     LinkNotLooked, NoFunction, NoFunction, true},
    {"ended_after_the_new_file_moved", WorldShopItems, End(AfterItemsPlaced), {}, EndedByPlan, 1, AllShipped,
     ShopKept, LinkNotLooked, NoFunction, NoFunction, true},
    // The old file cannot be moved: it stays in place, and nothing else is
    // tried with it.
    {"old_file_move_refused", WorldShopItems, Fail(ItemsMovedAside, FaultEveryCall, ERROR_ACCESS_DENIED),
     {ItemsCreateBox, FailedBox}, EndsOnEscape, 0, ItemsInPlace, NoBackupFolder, LinkWhole, NoFunction, NoFunction,
     false},
    // The new file cannot take the name: the old one goes back in its place,
    // and the backup folder it was alone in goes.
    {"new_file_move_refused", WorldShopItems, Fail(ItemsPlaced, FaultEveryCall, ERROR_ACCESS_DENIED),
     {ItemsCreateBox, FailedBox}, EndsOnEscape, 0, ItemsInPlace, NoBackupFolder, LinkWhole, NoFunction, NoFunction,
     false},
    // Refused because a file seemed to take the name meanwhile: the name is
    // looked at again, found free, and the file placed; no box.
    {"new_file_move_finds_a_file", WorldShopItems, Fail(ItemsPlaced, 1, ERROR_ALREADY_EXISTS), {CompleteBox},
     EndsOnEscape, 1, AllShipped, ShopKept, LinkWhole, NoFunction, NoFunction, false},
    // A new file's move refused because a file seemed to take its name: the
    // name is looked at again, found free, and the file placed.
    {"new_file_on_a_first_install_finds_a_file", WorldEmpty, Fail(ItemsMovedAside, 1, ERROR_ALREADY_EXISTS),
     {CompleteBox}, EndsOnEscape, 1, AllShipped, NoBackupFolder, LinkWhole, NoFunction, NoFunction, false},
    // A file that cannot be read right before its placement (refused three
    // times running) is there all the same: it is kept and replaced, never
    // taken for a missing one.
    {"items_unreadable_at_placement", WorldShopItems, Fail(ItemsLookedAtPlacement, 3, ERROR_ACCESS_DENIED),
     {CompleteBox}, EndsOnEscape, 3, AllShipped, ShopKept, LinkWhole, NoFunction, NoFunction, false},
};

std::string RowName(const ::testing::TestParamInfo<Row> &info) { return info.param.name; }

bool StartsWith(const char *text, const char *start) {
  while (*start != 0 && *start == *text) start++, text++;
  return *start == 0;
}

class RowByInjection : public ::testing::TestWithParam<Row> {
 protected:
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(LoadShippedFiles(&shipped, &error)) << error;
    ASSERT_EQ(shipped.names[1], "ITEMS.CDB");
    items = InstalledPath(shipped.names[1]);
  }

  void TearDown() override {
    StopInstaller(&run);
    CloseFaultBlock(&session);
  }

  void LayWorld(RowWorld world) {
    std::string error;
    ASSERT_TRUE(ClearWorld(&error)) << error;
    DriveFiles files;
    if (world == WorldShopItems) {
      for (size_t i = 0; i < shipped.names.size(); i++) files[InstalledPath(shipped.names[i])] = shipped.bytes[i];
      files[items] = ShopItems;
    }
    if (world == WorldLeftoverLink) files[OutsidePath] = OutsideBytes;
    ASSERT_TRUE(LayFiles(files, &error)) << error;
    if (world == WorldLeftoverLink) {
      ASSERT_TRUE(CreateDirectoryA(WorldFolder, NULL));
      ASSERT_TRUE(CreateHardLinkA(TemporaryFilePath().c_str(), OutsidePath, NULL)) << GetLastError();
      ASSERT_EQ(Bytes(TemporaryFilePath()), OutsideBytes);
    }
  }

  // The install (or reinstall) in a new process under `plan` and `second`,
  // with the injector loaded once the window is up. The run stays open.
  ActionEnd RunInstall(const FaultPlan &plan, const FaultPlan &second) {
    StopInstaller(&run);
    CloseFaultBlock(&session);
    EXPECT_TRUE(StartWithFaults(&run, &session, plan, false));
    if (session.block == NULL) return ActionEnd();
    // Read at every call: the process waits in its main loop meanwhile.
    session.block->second_plan = second;
    return RunActionToItsEnd(&run, &session, VK_RETURN, ActionTimeoutMs);
  }

  // Finds the marked call in a counting run of `world`: its function, its
  // call site, and its number among that site's calls. Plans name the site,
  // so that a fault on every call from the marked one on stays at that step
  // and does not reach the steps that undo it.
  void FindMark(RowWorld world, const CallMark &mark, uint32_t *function, uint32_t *caller, uint32_t *number) {
    LayWorld(world);
    ActionEnd end = RunInstall(CountingPlan(), CountingPlan());
    ASSERT_TRUE(end.finished) << end.failure;
    ASSERT_FALSE(end.process_ended) << "the counting run ended with " << end.exit_code;
    const FaultBlock *block = session.block;
    uint32_t logged = block->log_count < (uint32_t)FaultLogCapacity ? block->log_count : (uint32_t)FaultLogCapacity;
    bool after_seen = mark.after == NoFunction;
    *function = NoFunction;
    for (uint32_t i = 0; i < logged && *function == NoFunction; i++) {
      const FaultCall &call = block->log[i];
      if (!after_seen) {
        after_seen = call.function == mark.after && StartsWith(call.name, mark.after_name);
        continue;
      }
      if (call.function != mark.function || !StartsWith(call.name, mark.name)) continue;
      const FaultCall &planned = mark.next && i + 1 < logged ? block->log[i + 1] : call;
      if (mark.next && i + 1 >= logged) break;
      *function = planned.function;
      *caller = planned.caller;
      *number = 0;
      for (uint32_t j = 0; j < logged; j++)
        if (block->log[j].function == planned.function && block->log[j].caller == planned.caller &&
            block->log[j].number <= planned.number)
          ++*number;
      printf("marked in the counting run: %s\n", DescribeCall(planned).c_str());
    }
    ASSERT_NE(*function, NoFunction) << "the counting run made no call of " << FaultInfo(mark.function).name << " ("
                                     << mark.name << ")";
    EXPECT_EQ(EndWithEscape(&run, 10000), 0u);
  }

  std::string Bytes(const std::string &path) {
    std::string bytes;
    EXPECT_TRUE(ReadWholeFile(path, &bytes)) << path;
    return bytes;
  }

  std::vector<std::wstring> ExpectedBoxes(const Row &row) {
    std::vector<std::wstring> boxes;
    char text[TextBytes];
    for (BoxKind kind : row.boxes) {
      switch (kind) {
        case ItemsCreateBox:
          FormatCreateFailure(text, sizeof text, items.c_str());
          boxes.push_back(Widen(text));
          break;
        case ItemsWriteBox:
          FormatWriteFailure(text, sizeof text, items.c_str(), row.plan.error);
          boxes.push_back(Widen(text));
          break;
        case EveryCreateBox:
          for (const std::string &name : shipped.names) {
            FormatCreateFailure(text, sizeof text, InstalledPath(name).c_str());
            boxes.push_back(Widen(text));
          }
          break;
        case ShortcutBox:
          boxes.push_back(Wide(ShortcutFailureText));
          break;
        case CompleteBox:
          boxes.push_back(CompleteSummary());
          break;
        case PlainBox:
          boxes.push_back(Wide(InstalledPlainText));
          break;
        case FailedBox:
          boxes.push_back(Wide(InstallFailedText));
          break;
        case OutOfMemoryBox: {
          size_t largest = 0;
          for (const std::string &bytes : shipped.bytes) largest = bytes.size() > largest ? bytes.size() : largest;
          boxes.push_back(Widen("Out of memory (" + std::to_string(largest) + " bytes)"));
          break;
        }
      }
    }
    return boxes;
  }

  void ExpectFiles(FilesAfter files, const DriveFiles &before) {
    if (files == DriveAsBefore) {
      DriveFiles after = ReadDrive();
      for (const auto &file : before) {
        auto now = after.find(file.first);
        EXPECT_TRUE(now != after.end() && now->second == file.second) << file.first << " was changed or deleted";
      }
      for (const auto &file : after) EXPECT_TRUE(before.count(file.first)) << file.first << " was made";
      return;
    }
    if (files == NoProgramFiles) {
      EXPECT_EQ(FileNamesIn(WorldFolder), std::vector<std::string>()) << "files were written in " << WorldFolder;
      return;
    }
    for (size_t i = 0; i < shipped.names.size(); i++) {
      std::string path = InstalledPath(shipped.names[i]);
      if (i == 1 && files == ItemsInPlace) {
        EXPECT_EQ(Bytes(path), ShopItems) << "the shop's ITEMS.CDB is not in place";
      } else if (i == 1 && files == ItemsAside) {
        EXPECT_FALSE(Exists(path)) << path << " is there";
      } else {
        EXPECT_TRUE(Bytes(path) == shipped.bytes[i]) << shipped.names[i] << " does not hold the shipped bytes";
      }
    }
  }

  void ExpectKept(KeptAfter kept) {
    if (kept == KeptNotLooked) return;
    std::vector<std::string> folders = BackupFolders();
    if (kept == NoBackupFolder) {
      for (const std::string &folder : folders) ADD_FAILURE() << folder << " was left";
      return;
    }
    bool found = false;
    for (const std::string &folder : folders) {
      std::string copy = folder + "\\ITEMS.CDB";
      if (Exists(copy) && Bytes(copy) == ShopItems) found = true;
    }
    EXPECT_TRUE(found) << "no backup folder keeps the shop's ITEMS.CDB (" << folders.size() << " backup folders)";
  }

  void ExpectLink(LinkAfter link) {
    std::string why;
    if (link == LinkWhole) {
      EXPECT_TRUE(LinkIsWhole(InstalledPath(shipped.names[26]), &why)) << why;
    } else if (link == LinkAbsent) {
      EXPECT_FALSE(Exists(DesktopLinkPath())) << "Dizu.lnk was saved";
    }
  }

  bool Called(uint32_t function) { return !LoggedCalls(session.block, function).empty(); }

  ShippedFiles shipped;
  std::string items;
  InstallerRun run = {};
  FaultSession session = {};
};

TEST_P(RowByInjection, EndsAsItMust) {
  const Row &row = GetParam();
  uint32_t function = NoFunction, caller = 0, number = 0;
  FindMark(row.world, row.plan.mark, &function, &caller, &number);
  if (HasFatalFailure()) return;

  FaultPlan plan = CountingPlan();
  plan.action = row.plan.action;
  plan.function = function;
  plan.caller = caller;
  plan.first_call = number;
  plan.call_count = row.plan.count;
  plan.error = row.plan.error;
  FaultPlan second = CountingPlan();
  if (row.plan.second_function != NoFunction) {
    second.action = FaultActionFail;
    second.function = row.plan.second_function;
    second.first_call = 1;
    second.call_count = FaultEveryCall;
    second.error = row.plan.second_error;
  }
  LayWorld(row.world);
  DriveFiles before = ReadDrive();
  ActionEnd end = RunInstall(plan, second);
  ASSERT_TRUE(end.finished) << end.failure;

  // The boxes, exactly, and how the process ends: no crash in any row.
  std::vector<std::wstring> expected = ExpectedBoxes(row);
  EXPECT_EQ(end.boxes.size(), expected.size());
  for (size_t i = 0; i < end.boxes.size() || i < expected.size(); i++) {
    std::wstring shown = i < end.boxes.size() ? end.boxes[i] : L"(none)";
    std::wstring due = i < expected.size() ? expected[i] : L"(none)";
    EXPECT_TRUE(shown == due) << "box " << i + 1 << ": " << Printable(shown) << "\n  expected " << Printable(due);
  }
  if (row.end == EndsOnEscape) {
    EXPECT_FALSE(end.process_ended) << "the process ended with " << end.exit_code;
  } else {
    EXPECT_TRUE(end.process_ended) << "the process went on";
    DWORD code = row.end == EndedByPlan ? (DWORD)FaultEndedExitCode : (DWORD)ExitCodeOutOfMemory;
    EXPECT_EQ(end.exit_code, code);
  }
  if (row.hits != 0) {
    EXPECT_EQ(session.block->planned_hits, row.hits);
  } else {
    EXPECT_GE(session.block->planned_hits, 1u) << "the planned call was never reached";
  }
  printf("%s: %u planned calls failed or ended the process\n", row.name, (unsigned)session.block->planned_hits);
  if (row.called != NoFunction) {
    EXPECT_TRUE(Called(row.called)) << FaultInfo(row.called).name << " was never called";
  }
  if (row.not_called != NoFunction) {
    for (const FaultCall &call : LoggedCalls(session.block, row.not_called)) ADD_FAILURE() << DescribeCall(call);
  }

  // What the disk holds afterwards.
  ExpectFiles(row.files, before);
  ExpectKept(row.kept);
  ExpectLink(row.link);
  if (row.world == WorldLeftoverLink) {
    EXPECT_EQ(Bytes(OutsidePath), OutsideBytes) << "written through the leftover";
  }
  // A run that was not ended leaves no temporary; the leftover that could
  // not be deleted is the one exception, and it must be as it was.
  if (row.end != EndedByPlan && row.files != DriveAsBefore) {
    EXPECT_TRUE(NoTemporaryLeft(WorldFolder));
  }
  if (row.end == EndsOnEscape) {
    EXPECT_EQ(EndWithEscape(&run, 10000), 0u);
  }

  if (row.then_normal_run) {
    ActionEnd again = RunInstall(CountingPlan(), CountingPlan());
    ASSERT_TRUE(again.finished) << again.failure;
    ASSERT_FALSE(again.process_ended) << "the run after ended with " << again.exit_code;
    EXPECT_EQ(again.boxes, std::vector<std::wstring>{CompleteSummary()}) << "in the run after";
    ExpectFiles(AllShipped, before);
    ExpectKept(ShopKept);
    ExpectLink(LinkWhole);
    EXPECT_TRUE(NoTemporaryLeft(WorldFolder)) << "in the run after";
    EXPECT_EQ(EndWithEscape(&run, 10000), 0u);
  }
}

INSTANTIATE_TEST_SUITE_P(Rows, RowByInjection, ::testing::ValuesIn(Rows), RowName);

}  // namespace
