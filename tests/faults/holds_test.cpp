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

  // The calls logged so far, in order.
  std::vector<FaultCall> Log() {
    uint32_t n = session.block->log_count < (uint32_t)FaultLogCapacity ? session.block->log_count
                                                                        : (uint32_t)FaultLogCapacity;
    return std::vector<FaultCall>(session.block->log, session.block->log + n);
  }

  // The call that puts ITEMS.CDB in place, found in a run without faults:
  // the last move that names it.
  void FindPlacement(uint32_t *function, uint32_t *number) {
    ActionEnd end = Reinstall(CountingPlan());
    ASSERT_TRUE(end.finished) << end.failure;
    *function = FaultFunctionCount;
    for (const FaultCall &call : LoggedCalls(session.block, FaultMoveFileExA))
      if (std::string(call.name) == "ITEMS.CDB") {
        *function = FaultMoveFileExA;
        *number = call.number;
      }
    ASSERT_NE(*function, (uint32_t)FaultFunctionCount) << "no call put ITEMS.CDB in place";
    EXPECT_EQ(EndWithEscape(&run, 10000), 0u);
  }

  FaultPlan Refuse(uint32_t function, uint32_t number, uint32_t count) {
    FaultPlan plan = CountingPlan();
    plan.action = FaultActionFail;
    plan.function = function;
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
  uint32_t function = 0, number = 0;
  FindPlacement(&function, &number);
  ActionEnd end = Reinstall(Refuse(function, number, 3));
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
  uint32_t function = 0, number = 0;
  FindPlacement(&function, &number);
  ActionEnd end = Reinstall(Refuse(function, number, FaultEveryCall));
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
