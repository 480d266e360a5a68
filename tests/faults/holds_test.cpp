// A scanner's passing hold on a file that the reinstall puts in place, shown
// against the real Installer.exe with injected sharing violations instead of
// a real holder and a clock: the same decision, the same number of refusals
// on every run. The shop changed ITEMS.CDB, so the reinstall keeps its old
// bytes and then moves the new file over it; that placement is refused.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <vector>

#include "tests/e2e/driver.h"
#include "tests/e2e/install_expect.h"
#include "tests/faults/fault_control.h"
#include "tests/faults/fault_world.h"

namespace {

const char ShopItems[] = "the shop's own items";

// Asks the main window for an answer once the placement was refused twice,
// that is while the action waits for the held file.
struct ResponsiveCheck {
  const FaultSession *session;
  const InstallerRun *run;
  bool asked;
  bool answered;
};

DWORD WINAPI AskWhileHeld(void *param) {
  ResponsiveCheck *check = (ResponsiveCheck *)param;
  for (int i = 0; i < 4000 && !check->asked; i++) {
    const FaultBlock *block = check->session->block;
    HWND window = check->run->window;
    if (block != NULL && window != NULL && block->planned_hits >= 2) {
      DWORD_PTR result = 0;
      check->answered = SendMessageTimeoutW(window, WM_NULL, 0, 0, SMTO_ABORTIFHUNG, 300, &result) != 0;
      check->asked = true;
    } else {
      Sleep(5);
    }
  }
  return 0;
}

class HoldByInjection : public ::testing::Test {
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

  // The program folder as an install left it, with the shop's ITEMS.CDB.
  void LayReinstall() {
    std::string error;
    ASSERT_TRUE(ClearWorld(&error)) << error;
    DriveFiles files;
    for (size_t i = 0; i < shipped.names.size(); i++) files[InstalledPath(shipped.names[i])] = shipped.bytes[i];
    files[items] = ShopItems;
    ASSERT_TRUE(LayFiles(files, &error)) << error;
  }

  // The reinstall under `plan`, with the injector loaded once the window is
  // up; leaves the run open for Esc.
  ActionEnd Reinstall(const FaultPlan &plan, const FaultPlan &second = CountingPlan()) {
    StopInstaller(&run);
    CloseFaultBlock(&session);
    LayReinstall();
    EXPECT_TRUE(StartWithFaults(&run, &session, plan, false));
    if (session.block == NULL) return ActionEnd();
    session.block->second_plan = second;
    return RunActionToItsEnd(&run, &session, VK_RETURN, 60000);
  }

  // The uninstall, confirmed, under `plan`, over the same program folder.
  ActionEnd Uninstall(const FaultPlan &plan) {
    StopInstaller(&run);
    CloseFaultBlock(&session);
    LayReinstall();
    EXPECT_TRUE(StartWithFaults(&run, &session, plan, false));
    if (session.block == NULL) return ActionEnd();
    PostMessageA(run.window, WM_KEYDOWN, VK_DOWN, 1);
    return RunActionToItsEnd(&run, &session, VK_RETURN, 60000);
  }

  // The uninstall's move of ITEMS.CDB into the backup folder, found in a run
  // without faults: its call site and its number among that site's calls.
  void FindUninstallMove(uint32_t *caller, uint32_t *site_call) {
    ActionEnd end = Uninstall(CountingPlan());
    ASSERT_TRUE(end.finished) << end.failure;
    *caller = 0;
    *site_call = 0;
    uint32_t number = 0;
    std::vector<FaultCall> moves = LoggedCalls(session.block, FaultMoveFileExA);
    for (const FaultCall &call : moves)
      if (*caller == 0 && std::string(call.name) == "ITEMS.CDB") {
        *caller = call.caller;
        number = call.number;
      }
    ASSERT_NE(*caller, 0u) << "the uninstall never moved ITEMS.CDB";
    for (const FaultCall &call : moves)
      if (call.caller == *caller && call.number <= number) ++*site_call;
    EXPECT_EQ(EndWithEscape(&run, 10000), 0u);
  }

  // The calls logged so far, in order.
  std::vector<FaultCall> Log() {
    uint32_t n = session.block->log_count < (uint32_t)FaultLogCapacity ? session.block->log_count
                                                                        : (uint32_t)FaultLogCapacity;
    return std::vector<FaultCall>(session.block->log, session.block->log + n);
  }

  // The call that puts ITEMS.CDB in place, found in a run without faults:
  // the last move that names it, which takes the new file from the
  // temporary. *number counts all moves, *site_call only those from its call
  // site, which the plans below name: the move that would put the kept file
  // back comes from another.
  void FindPlacement(uint32_t *function, uint32_t *number, uint32_t *caller, uint32_t *site_call) {
    ActionEnd end = Reinstall(CountingPlan());
    ASSERT_TRUE(end.finished) << end.failure;
    *function = FaultFunctionCount;
    std::vector<FaultCall> moves = LoggedCalls(session.block, FaultMoveFileExA);
    for (const FaultCall &call : moves)
      if (std::string(call.name) == "ITEMS.CDB") {
        *function = FaultMoveFileExA;
        *number = call.number;
        *caller = call.caller;
      }
    ASSERT_NE(*function, (uint32_t)FaultFunctionCount) << "no call put ITEMS.CDB in place";
    *site_call = 0;
    for (const FaultCall &call : moves)
      if (call.caller == *caller && call.number <= *number) ++*site_call;
    EXPECT_EQ(EndWithEscape(&run, 10000), 0u);
  }

  FaultPlan Refuse(uint32_t function, uint32_t number, uint32_t count, uint32_t caller = 0) {
    FaultPlan plan = CountingPlan();
    plan.action = FaultActionFail;
    plan.function = function;
    plan.caller = caller;
    plan.first_call = number;
    plan.call_count = count;
    plan.error = ERROR_SHARING_VIOLATION;
    return plan;
  }

  std::string Bytes(const std::string &path) {
    std::string bytes;
    EXPECT_TRUE(ReadWholeFile(path, &bytes)) << path;
    return bytes;
  }

  // The shop's items are kept, and no backup folder was left empty.
  void ExpectShopItemsKept() {
    bool kept = Exists(items) && Bytes(items) == ShopItems;
    for (const std::string &folder : BackupFolders()) {
      std::vector<std::string> names = FileNamesIn(folder);
      EXPECT_FALSE(names.empty()) << folder << " was left empty";
      if (Exists(folder + "\\ITEMS.CDB") && Bytes(folder + "\\ITEMS.CDB") == ShopItems) kept = true;
    }
    EXPECT_TRUE(kept) << "the shop's ITEMS.CDB is lost";
  }

  ShippedFiles shipped;
  std::string items;
  InstallerRun run = {};
  FaultSession session = {};
};

// Refused three times, then let through: the action waits, nobody sees a
// box, and the file is placed.
TEST_F(HoldByInjection, PassingHoldOnThePlacementIsWaitedOut) {
  uint32_t function = 0, number = 0, caller = 0, site_call = 0;
  FindPlacement(&function, &number, &caller, &site_call);
  ActionEnd end = Reinstall(Refuse(function, site_call, 3, caller));
  ASSERT_TRUE(end.finished) << end.failure;
  ASSERT_FALSE(end.process_ended) << "exit code " << end.exit_code;
  EXPECT_EQ(end.boxes, std::vector<std::wstring>{CompleteSummary()});
  EXPECT_EQ(session.block->planned_hits, 3u);
  std::vector<FaultCall> calls = LoggedCalls(session.block, function);
  bool placed_after = false;
  for (const FaultCall &call : calls)
    if (call.number == number + 3) placed_after = call.outcome == FaultOutcomePassed && std::string(call.name) == "ITEMS.CDB";
  EXPECT_TRUE(placed_after) << "the fourth attempt was not the same placement";
  for (size_t i = 0; i < shipped.names.size(); i++)
    EXPECT_TRUE(Bytes(InstalledPath(shipped.names[i])) == shipped.bytes[i]) << shipped.names[i];
  ExpectShopItemsKept();
  EXPECT_TRUE(NoTemporaryLeft(WorldFolder));
  EXPECT_EQ(EndWithEscape(&run, 10000), 0u);
}

// Refused on every attempt: after the file's waiting budget the placement
// gives up with its box, the old bytes stay in place, the rest is installed.
TEST_F(HoldByInjection, HoldPastTheBudgetGetsItsBoxAndKeepsTheOldBytes) {
  uint32_t function = 0, number = 0, caller = 0, site_call = 0;
  FindPlacement(&function, &number, &caller, &site_call);
  StopInstaller(&run);
  CloseFaultBlock(&session);
  ResponsiveCheck check = {&session, &run, false, false};
  HANDLE asker = CreateThread(NULL, 0, AskWhileHeld, &check, 0, NULL);
  // The hold spends the file's whole wait; the first deletion of the
  // temporary file that follows is refused once too, and it still goes.
  FaultPlan tidy = Refuse(FaultDeleteFileA, 1, 1);
  tidy.error = ERROR_ACCESS_DENIED;
  ActionEnd end = Reinstall(Refuse(function, site_call, FaultEveryCall, caller), tidy);
  WaitForSingleObject(asker, 30000);
  CloseHandle(asker);
  EXPECT_TRUE(check.asked) << "the wait was never seen";
  std::vector<FaultCall> deletions = LoggedCalls(session.block, FaultDeleteFileA);
  ASSERT_FALSE(deletions.empty()) << "the temporary file was never deleted";
  EXPECT_EQ(std::string(deletions[0].name), "~Dizu.tmp");
  EXPECT_EQ(deletions[0].outcome, FaultOutcomeFailed);
  EXPECT_TRUE(check.answered) << "the window did not answer while the action waited for the held file";
  ASSERT_TRUE(end.finished) << end.failure;
  ASSERT_FALSE(end.process_ended) << "exit code " << end.exit_code;
  char text[TextBytes];
  FormatCreateFailure(text, sizeof text, items.c_str());
  EXPECT_EQ(end.boxes, (std::vector<std::wstring>{Widen(text), Wide(InstallFailedText)}));
  uint32_t refusals = session.block->planned_hits;
  // One first attempt and one more for each 100 ms step of the 2 s budget, at most.
  EXPECT_GE(refusals, 2u) << "the refused placement was never tried again";
  EXPECT_LE(refusals, 21u) << "the placement was tried past its budget";
  printf("the placement of ITEMS.CDB was refused %u times before its box\n", (unsigned)refusals);
  EXPECT_EQ(Bytes(items), ShopItems);
  for (size_t i = 0; i < shipped.names.size(); i++) {
    if (i != 1) {
      EXPECT_TRUE(Bytes(InstalledPath(shipped.names[i])) == shipped.bytes[i]) << shipped.names[i];
    }
  }
  ExpectShopItemsKept();
  EXPECT_TRUE(NoTemporaryLeft(WorldFolder));
  EXPECT_EQ(EndWithEscape(&run, 10000), 0u);
}

// The temporary file of a file that failed goes, also when a scanner holds
// it for a moment: its deletion is tried again, not left to the next run.
TEST_F(HoldByInjection, HeldTemporaryFileOfAFailedFileStillGoes) {
  FaultPlan flush = Refuse(FaultFlushFileBuffers, 1, 1);
  flush.error = ERROR_IO_DEVICE;
  ActionEnd end = Reinstall(flush);
  ASSERT_TRUE(end.finished) << end.failure;
  // Its deletion after the refused flush, in this run without a hold.
  uint32_t number = 0;
  bool flushed = false;
  for (const FaultCall &call : Log()) {
    if (call.function == FaultFlushFileBuffers) flushed = true;
    if (flushed && number == 0 && call.function == FaultDeleteFileA && std::string(call.name) == "~Dizu.tmp")
      number = call.number;
  }
  ASSERT_NE(number, 0u) << "the temporary file was not deleted after the refused flush";
  EXPECT_EQ(EndWithEscape(&run, 10000), 0u);

  end = Reinstall(flush, Refuse(FaultDeleteFileA, number, 3));
  ASSERT_TRUE(end.finished) << end.failure;
  char text[TextBytes];
  FormatWriteFailure(text, sizeof text, items.c_str(), ERROR_IO_DEVICE);
  EXPECT_EQ(end.boxes, (std::vector<std::wstring>{Widen(text), Wide(InstallFailedText)}));
  size_t refused = 0;
  for (const FaultCall &call : Log())
    if (call.function == FaultDeleteFileA && call.outcome == FaultOutcomeFailed) refused++;
  EXPECT_EQ(refused, 3u);
  EXPECT_TRUE(NoTemporaryLeft(WorldFolder)) << "the held temporary file was left";
  EXPECT_EQ(Bytes(items), ShopItems);
  ExpectShopItemsKept();
  EXPECT_EQ(EndWithEscape(&run, 10000), 0u);
}

// A scanner reading the fresh download when it is started: start-up waits
// for its own file; held past the wait, the file counts as unreadable.
TEST_F(HoldByInjection, OwnFileHeldAtStartUp) {
  LayReinstall();
  ASSERT_TRUE(StartWithFaults(&run, &session, Refuse(FaultCreateFileW, 1, 3), true));
  EXPECT_TRUE(WaitForMainWindow(&run, 20000)) << "a hold of a moment was taken for damage";
  EXPECT_EQ(session.block->planned_hits, 3u);
  EXPECT_EQ(EndWithEscape(&run, 10000), 0u);
  StopInstaller(&run);
  CloseFaultBlock(&session);

  ASSERT_TRUE(StartWithFaults(&run, &session, Refuse(FaultCreateFileW, 1, FaultEveryCall), true));
  MessageBoxInfo box;
  ASSERT_TRUE(WaitForMessageBox(run.process_id, 20000, &box));
  EXPECT_EQ(box.text, L" Failed to read the source data.");
  EXPECT_TRUE(PressMessageBoxButton(box.box, IDOK));
  EXPECT_EQ(WaitForExit(&run, 10000), 23u);
  uint32_t refusals = session.block->planned_hits;
  EXPECT_GE(refusals, 2u) << "the held file was never tried again";
  EXPECT_LE(refusals, 21u) << "waited past the 2 s";
}

}  // namespace

// A scanner holds the shop's ITEMS.CDB for a moment while the uninstall
// would move it away (its move refused with 32 three times): waited out, the
// file is kept in the backup folder, and the report is " Completed".
// Refused on every attempt (the running application holds it through the
// whole uninstall), it counts as a file not removed and stays in place with
// its bytes, nothing of it half moved.
TEST_F(HoldByInjection, UninstallWaitsOutAPassingHold) {
  uint32_t caller = 0, site_call = 0;
  FindUninstallMove(&caller, &site_call);
  if (HasFatalFailure()) return;
  const struct {
    uint32_t count;
    const char16_t *report;
    bool removed;
  } cases[] = {
      {3, UninstalledText, true},
      {FaultEveryCall, FilesKeptText, false},
  };
  for (const auto &c : cases) {
    ActionEnd end = Uninstall(Refuse(FaultMoveFileExA, site_call, c.count, caller));
    ASSERT_TRUE(end.finished) << end.failure;
    ASSERT_FALSE(end.process_ended) << "exit code " << end.exit_code;
    ASSERT_EQ(end.boxes.size(), 2u) << "the question and one report";
    EXPECT_TRUE(end.boxes[1] == Wide(c.report)) << "count " << c.count << ": " << Printable(end.boxes[1]);
    if (c.count != FaultEveryCall) {
      EXPECT_EQ(session.block->planned_hits, c.count);
    } else {
      // Every later file's move from that site is refused too; ITEMS.CDB's
      // own attempts stay within its budget.
      uint32_t refused = 0;
      for (const FaultCall &call : LoggedCalls(session.block, FaultMoveFileExA))
        if (call.outcome == FaultOutcomeFailed && std::string(call.name) == "ITEMS.CDB") refused++;
      EXPECT_GE(refused, 2u) << "the held file was never tried again";
      EXPECT_LE(refused, 21u) << "tried past its budget";
    }
    EXPECT_EQ(Exists(items), !c.removed);
    if (!c.removed) {
      EXPECT_EQ(Bytes(items), ShopItems);
      for (const std::string &folder : BackupFolders())
        EXPECT_FALSE(Exists(folder + "\\ITEMS.CDB")) << "a copy of the held file was made in " << folder;
    }
    ExpectShopItemsKept();
    EXPECT_EQ(EndWithEscape(&run, 10000), 0u);
  }
}

// The probe's file goes last: an uninstall ended right before its second
// move leaves the first file of the manifest in place, so that the next
// start still finds the application and its Uninstall finishes the job.
TEST_F(HoldByInjection, UninstallEndedPartWayLeavesTheProbesFile) {
  uint32_t caller = 0, site_call = 0;
  FindUninstallMove(&caller, &site_call);
  if (HasFatalFailure()) return;
  FaultPlan plan = CountingPlan();
  plan.action = FaultActionEnd;
  plan.function = FaultMoveFileExA;
  plan.caller = caller;
  plan.first_call = site_call + 1;
  plan.call_count = 1;
  ActionEnd end = Uninstall(plan);
  ASSERT_TRUE(end.finished) << end.failure;
  ASSERT_TRUE(end.process_ended) << "the planned end never came";
  EXPECT_EQ(end.exit_code, (DWORD)FaultEndedExitCode);
  EXPECT_TRUE(Exists(InstalledPath(shipped.names[0]))) << shipped.names[0] << " went first";
}
