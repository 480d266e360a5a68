// Rows in which another program or another user acts at a known call of the
// real Installer.exe, each with its one right outcome: the application saves
// its records while a changed file is being replaced, a file is read-only or
// is the running program's image, a database is locked in ranges, and
// another user turns an empty folder into a link. As in the other rows, a
// counting run of the same world finds the call first; the act comes from
// the injector right before it, never from a wait.
#include <gtest/gtest.h>
#include <windows.h>

#include <ostream>
#include <string>
#include <string.h>
#include <vector>

#include "installer/installer.h"
#include "tests/e2e/driver.h"
#include "tests/e2e/install_expect.h"
#include "tests/faults/fault_control.h"
#include "tests/faults/fault_world.h"

namespace {

const char ShopItems[] = "the shop's own items";
const char ShopProgram[] = "the shop's older Dizu.EXE";
const char OutsideFolder[] = "D:\\outside";

enum ActWorld {
  WorldChanged,  // installed; the shop changed ITEMS.CDB and the main program
  WorldEmpty     // a first install
};

enum ActAction { ActReinstall, ActUninstall };

// Where the act comes: the `nth` call (1-based) of `function` about the
// file `name` in the counting run.
struct ActMark {
  uint32_t function;
  const char *name;
  uint32_t nth;
};

enum Outcome {
  AllPlacedAndKept,     // the success summary; the 37 names hold the shipped bytes
  ItemsBoxOnly,         // ITEMS.CDB's create box and the failed summary; ITEMS.CDB as the act left it
  EveryFileBoxed,       // every file's create box and the failed summary
  UninstallFilesKept    // the uninstall's box of files it could not remove
};

struct ActRow {
  const char *name;
  ActWorld world;
  ActAction action;
  FaultAct act;
  const char *target;  // the act's file in the program folder; NULL: the folder of `host_folder`
  ActMark mark;
  Outcome outcome;
  // The other program's last bytes must be in place or kept; for a host
  // link, nothing may be in the outside folder afterwards.
  bool bytes_kept;
  const char *note;
};

void PrintTo(const ActRow &row, std::ostream *os) { *os << row.name; }

const ActRow Rows[] = {
    {"rename_save_while_the_name_is_free", WorldChanged, ActReinstall, FaultActRenameSave, "ITEMS.CDB",
     {FaultMoveFileExA, "ITEMS.CDB", 2}, AllPlacedAndKept, true,
     "saved anew right before the new file's move: that file is looked at and kept too"},
    {"write_in_place_before_it_is_kept", WorldChanged, ActReinstall, FaultActWrite, "ITEMS.CDB",
     {FaultMoveFileExA, "ITEMS.CDB", 1}, AllPlacedAndKept, true, "the kept file holds the newest bytes"},
    {"recreated_before_it_is_kept", WorldChanged, ActReinstall, FaultActRecreate, "ITEMS.CDB",
     {FaultMoveFileExA, "ITEMS.CDB", 1}, AllPlacedAndKept, true, "the recreated file is the one kept"},
    {"read_only_changed_file", WorldChanged, ActReinstall, FaultActReadOnly, "ITEMS.CDB",
     {FaultCreateFileA, "ITEMS.CDB", 1}, AllPlacedAndKept, true,
     "Windows renames a read-only file: kept read-only, the new file placed"},
    {"running_main_program", WorldChanged, ActReinstall, FaultActMap, "Dizu.EXE", {FaultCreateFileA, "Dizu.EXE", 1},
     AllPlacedAndKept, true, "Windows renames a running program's image: kept, the new one placed"},
    {"locked_unchanged_database", WorldChanged, ActReinstall, FaultActLock, "SETTINGS.PDB",
     {FaultCreateFileA, "SETTINGS.PDB", 1}, ItemsBoxOnly, true,
     "a range its program locked can be neither read nor moved: its box at once"},
    {"application_holds_items_through_the_uninstall", WorldChanged, ActUninstall, FaultActHold, "ITEMS.CDB",
     {FaultCreateFileA, "ITEMS.CDB", 1}, UninstallFilesKept, true,
     "held, sharing reads and writes: counted, in place, nothing half moved"},
    {"empty_program_folder_turned_into_a_link", WorldEmpty, ActReinstall, FaultActHostLink, NULL,
     {FaultCreateFileA, "~Dizu.tmp", 1}, EveryFileBoxed, true,
     "the temporary file that landed where the link points goes again; every file gets its box"},
    {"empty_backup_folder_turned_into_a_link", WorldChanged, ActReinstall, FaultActHostLink, NULL,
     {FaultMoveFileExA, "ITEMS.CDB", 1}, ItemsBoxOnly, true,
     "the kept file that landed where the link points goes back in place; its box"},
    {"backup_folder_turned_into_a_link_as_soon_as_it_is_made", WorldChanged, ActReinstall, FaultActHostLink, NULL,
     {FaultCreateFileA, "Dizu-backup-*", 1}, ItemsBoxOnly, true,
     "a backup folder that is a link when it is first held is not used; the file stays, with its box"},
    {"empty_backup_folder_turned_into_a_link_in_the_uninstall", WorldChanged, ActUninstall, FaultActHostLink, NULL,
     {FaultMoveFileExA, "ITEMS.CDB", 1}, UninstallFilesKept, true,
     "the file goes back in place and counts as not removed"},
};

std::string RowName(const ::testing::TestParamInfo<ActRow> &info) { return info.param.name; }

class ActByInjection : public ::testing::TestWithParam<ActRow> {
 protected:
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(LoadShippedFiles(&shipped, &error)) << error;
    ASSERT_EQ(shipped.names[1], "ITEMS.CDB");
    ASSERT_EQ(shipped.names[26], "Dizu.EXE");
    ASSERT_TRUE(StartHostActs(&error)) << error;
  }

  void TearDown() override {
    StopInstaller(&run);
    CloseFaultBlock(&session);
  }

  void LayWorld(ActWorld world) {
    std::string error;
    ASSERT_TRUE(RemoveLinksOnHost(WorldDriveRoot)) << "cannot remove the links a host act left";
    ASSERT_TRUE(ClearWorld(&error)) << error;
    DriveFiles files;
    if (world == WorldChanged) {
      for (size_t i = 0; i < shipped.names.size(); i++) files[InstalledPath(shipped.names[i])] = shipped.bytes[i];
      files[InstalledPath("ITEMS.CDB")] = ShopItems;
      files[InstalledPath("Dizu.EXE")] = ShopProgram;
    }
    ASSERT_TRUE(LayFiles(files, &error)) << error;
    ASSERT_TRUE(CreateDirectoryA(OutsideFolder, NULL)) << GetLastError();
  }

  ActionEnd Run(ActAction action, const FaultPlan &plan) {
    StopInstaller(&run);
    CloseFaultBlock(&session);
    EXPECT_TRUE(StartWithFaults(&run, &session, plan, false));
    if (session.block == NULL) return ActionEnd();
    if (action == ActUninstall) PostMessageA(run.window, WM_KEYDOWN, VK_DOWN, 1);
    return RunActionToItsEnd(&run, &session, VK_RETURN, 60000);
  }

  // The marked call's number among the calls of its function about its file.
  void FindMark(const ActRow &row) {
    LayWorld(row.world);
    ActionEnd end = Run(row.action, CountingPlan());
    ASSERT_TRUE(end.finished) << end.failure;
    // A name ending in "*" (a backup folder, named after the action's time)
    // matches by its start; its call is then planned by its number among all
    // calls of the function.
    std::string name = row.mark.name;
    bool prefix = !name.empty() && name.back() == '*';
    if (prefix) name.pop_back();
    uint32_t seen = 0;
    mark_number = 0;
    for (const FaultCall &call : LoggedCalls(session.block, row.mark.function)) {
      bool named = prefix ? _strnicmp(call.name, name.c_str(), name.size()) == 0 : lstrcmpiA(call.name, name.c_str()) == 0;
      if (named && ++seen == row.mark.nth) {
        mark_number = call.number;
        break;
      }
    }
    ASSERT_GE(seen, row.mark.nth) << "the counting run made no call " << row.mark.nth << " of "
                                  << FaultInfo(row.mark.function).name << " about " << row.mark.name;
    EXPECT_EQ(EndWithEscape(&run, 10000), 0u);
  }

  // The host link's folder: the program folder on a first install, else
  // the backup folder the action has just made.
  std::string HostFolder(const ActRow &row) {
    return row.world == WorldEmpty ? std::string(WorldFolder) : std::string(WorldFolder) + "-backup-*";
  }

  FaultPlan PlanFor(const ActRow &row) {
    FaultPlan plan;
    if (row.act == FaultActHostLink) {
      bool prefix = row.mark.name[strlen(row.mark.name) - 1] == '*';
      plan = HostLinkPlan(row.mark.function, prefix ? mark_number : row.mark.nth, host_folder, OutsideFolder);
      if (prefix) return plan;
    } else if (row.act == FaultActHold) {
      plan = HoldPlan(row.mark.function, row.mark.nth, InstalledPath(row.target), ApplicationAccess,
                      ApplicationShare, FaultEveryCall);
    } else if (row.act == FaultActLock) {
      plan = LockPlan(row.mark.function, row.mark.nth, InstalledPath(row.target), 0, 0x7FFFFFFF);
    } else {
      plan = ActPlan(row.act, row.mark.function, row.mark.nth, InstalledPath(row.target));
    }
    SetPlanName(&plan, row.mark.name);
    return plan;
  }

  // Whether `bytes` stand in place or in a backup folder under `name`.
  bool InPlaceOrKept(const std::string &name, const FaultActRecord &record) {
    if (HoldsActBytes(InstalledPath(name), record)) return true;
    for (const std::string &folder : BackupFolders())
      if (HoldsActBytes(folder + "\\" + name, record)) return true;
    return false;
  }

  bool KeptWith(const std::string &name, const std::string &bytes) {
    for (const std::string &folder : BackupFolders()) {
      std::string kept;
      if (ReadWholeFile(folder + "\\" + name, &kept) && kept == bytes) return true;
    }
    return false;
  }

  ShippedFiles shipped;
  InstallerRun run = {};
  FaultSession session = {};
  std::string host_folder;
  uint32_t mark_number = 0;  // the marked call's number among all calls of its function
};

TEST_P(ActByInjection, EndsAsItMust) {
  const ActRow &row = GetParam();
  FindMark(row);
  if (HasFatalFailure()) return;
  if (row.act == FaultActHostLink) host_folder = HostFolder(row);
  FaultPlan plan = PlanFor(row);
  LayWorld(row.world);
  ActionEnd end = Run(row.action, plan);
  ASSERT_TRUE(end.finished) << end.failure;
  ASSERT_FALSE(end.process_ended) << "exit code " << end.exit_code;
  const FaultActRecord &act = session.block->act_records[0];
  ASSERT_EQ(act.happened, 1u) << DescribeAct(act);
  printf("%s: %s\n", row.name, DescribeAct(act).c_str());

  char text[TextBytes];
  std::vector<std::wstring> expected;
  switch (row.outcome) {
    case AllPlacedAndKept:
      expected = {CompleteSummary()};
      break;
    case ItemsBoxOnly:
      FormatCreateFailure(text, sizeof text, InstalledPath(row.act == FaultActLock ? row.target : "ITEMS.CDB").c_str());
      expected = {Widen(text), Wide(InstallFailedText)};
      break;
    case EveryFileBoxed:
      for (const std::string &name : shipped.names) {
        FormatCreateFailure(text, sizeof text, InstalledPath(name).c_str());
        expected.push_back(Widen(text));
      }
      expected.push_back(Wide(InstallFailedText));
      break;
    case UninstallFilesKept:
      expected = {Wide(UninstallQuestionText), Wide(FilesKeptText)};
      break;
  }
  EXPECT_EQ(end.boxes.size(), expected.size()) << row.note;
  for (size_t i = 0; i < end.boxes.size() && i < expected.size(); i++)
    EXPECT_TRUE(end.boxes[i] == expected[i]) << "box " << i + 1 << ": " << Printable(end.boxes[i]) << "\n  expected "
                                             << Printable(expected[i]);

  // The other program's last bytes, and the shop's, are never lost.
  if (row.bytes_kept && row.act != FaultActHostLink) {
    EXPECT_TRUE(InPlaceOrKept(row.target, act)) << "the bytes " << DescribeAct(act) << " left are lost";
  }
  if (row.world == WorldChanged && row.act != FaultActWrite && row.act != FaultActRenameSave &&
      row.act != FaultActRecreate) {
    std::string now;
    bool items_in_place = ReadWholeFile(InstalledPath("ITEMS.CDB"), &now) && now == ShopItems;
    EXPECT_TRUE(items_in_place || KeptWith("ITEMS.CDB", ShopItems)) << "the shop's ITEMS.CDB is lost";
  }
  if (row.act == FaultActRenameSave) {
    EXPECT_TRUE(KeptWith("ITEMS.CDB", ShopItems)) << "the shop's ITEMS.CDB from before the save is lost";
  }
  if (row.outcome == AllPlacedAndKept) {
    for (size_t i = 0; i < shipped.names.size(); i++) {
      std::string now;
      EXPECT_TRUE(ReadWholeFile(InstalledPath(shipped.names[i]), &now) && now == shipped.bytes[i])
          << shipped.names[i] << " does not hold the shipped bytes";
    }
  }
  if (row.act == FaultActReadOnly) {
    for (const std::string &folder : BackupFolders()) {
      DWORD attributes = GetFileAttributesA((folder + "\\ITEMS.CDB").c_str());
      if (attributes != INVALID_FILE_ATTRIBUTES) {
        EXPECT_TRUE(attributes & FILE_ATTRIBUTE_READONLY) << folder;
      }
    }
    SetFileAttributesA(InstalledPath("ITEMS.CDB").c_str(), FILE_ATTRIBUTE_NORMAL);
  }
  if (row.act == FaultActMap) {
    EXPECT_TRUE(KeptWith("Dizu.EXE", ShopProgram)) << "the running program's file";
  }
  if (row.act == FaultActLock) {
    // Refused at once: one look at it, no wait for it to be free.
    uint32_t opens = 0;
    for (const FaultCall &call : LoggedCalls(session.block, FaultCreateFileA))
      if (lstrcmpiA(call.name, row.target) == 0) opens++;
    EXPECT_LE(opens, 2u) << "the locked file was tried again";
  }
  if (row.outcome == UninstallFilesKept) {
    std::string now;
    EXPECT_TRUE(ReadWholeFile(InstalledPath("ITEMS.CDB"), &now) && now == ShopItems)
        << "the shop's ITEMS.CDB is not in place";
  }
  if (row.act == FaultActHostLink) {
    EXPECT_EQ(HostActsAnswered() > 0, true) << "the host never acted";
    EXPECT_EQ(FileNamesIn(OutsideFolder), std::vector<std::string>()) << "something was left where the link points";
    if (row.world == WorldChanged && row.action == ActReinstall) {
      std::string now;
      EXPECT_TRUE(ReadWholeFile(InstalledPath("ITEMS.CDB"), &now) && now == ShopItems)
          << "the shop's ITEMS.CDB did not come back in place";
    }
  }
  // No move ever replaces a file, and every move asks to reach the disk
  // before it returns.
  for (const FaultCall &call : LoggedCalls(session.block, FaultMoveFileExA)) {
    EXPECT_FALSE(call.flags & MOVEFILE_REPLACE_EXISTING) << DescribeCall(call);
    EXPECT_TRUE(call.flags & MOVEFILE_WRITE_THROUGH) << DescribeCall(call);
  }
  EXPECT_TRUE(NoTemporaryLeft(WorldFolder));
  EXPECT_EQ(EndWithEscape(&run, 10000), 0u);
}

INSTANTIATE_TEST_SUITE_P(Acts, ActByInjection, ::testing::ValuesIn(Rows), RowName);

}  // namespace
