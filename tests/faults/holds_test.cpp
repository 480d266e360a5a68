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
  ActionEnd Reinstall(const FaultPlan &plan) {
    StopInstaller(&run);
    CloseFaultBlock(&session);
    LayReinstall();
    EXPECT_TRUE(StartWithFaults(&run, &session, plan, false));
    if (session.block == NULL) return ActionEnd();
    return RunActionToItsEnd(&run, &session, VK_RETURN, 60000);
  }

  // The call that puts ITEMS.CDB in place, found in a run without faults:
  // the last move (or replacement) that names it.
  void FindPlacement(uint32_t *function, uint32_t *number) {
    ActionEnd end = Reinstall(CountingPlan());
    ASSERT_TRUE(end.finished) << end.failure;
    *function = FaultFunctionCount;
    for (uint32_t f : {FaultMoveFileExA, FaultReplaceFileA})
      for (const FaultCall &call : LoggedCalls(session.block, f))
        if (std::string(call.name) == "ITEMS.CDB") {
          *function = f;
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

}  // namespace
