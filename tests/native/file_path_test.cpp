// The install action's paths and its rules for a busy machine: joins that cut
// or refuse, the backup folder's name, which failures are waited for and for
// how long, what a half-done replacement leaves to undo, and which program
// folder may be written into.
#include <gtest/gtest.h>

#include <string.h>

#include <string>

#include "installer/file_path.h"
#include "installer/replace_rule.h"

namespace {

TEST(FilePath, CutJoinIsForBoxes) {
  char out[255];
  EXPECT_EQ(FormCutFilePath(out, sizeof out, "D:\\Dizu", "Dizu.EXE"), 16u);
  EXPECT_STREQ(out, "D:\\Dizu\\Dizu.EXE");
  EXPECT_EQ(FormCutFilePath(out, sizeof out, "D:\\Dizu", ""), 8u);
  EXPECT_STREQ(out, "D:\\Dizu\\");

  const std::string folder(300, 'F');
  memset(out, 'x', sizeof out);
  EXPECT_EQ(FormCutFilePath(out, sizeof out, folder.c_str(), "Dizu.EXE"), 254u);
  EXPECT_EQ(std::string(out), folder.substr(0, 254));
}

// A path that is used, not only shown, is either whole or refused.
TEST(FilePath, WholeJoinFitsOrIsRefused) {
  const struct {
    size_t folder_nchars;
    size_t out_nbytes;
    bool fits;
  } cases[] = {
      {245, 255, true},   // 245 + "\" + "Dizu.EXE" = 254 characters and the NUL
      {246, 255, false},  // one more: the NUL no longer fits
      {300, 255, false},
      {0, 255, true},     // "\Dizu.EXE"
      {0, 10, true},      // 9 characters and the NUL: exactly full
      {0, 9, false},
  };
  for (const auto &c : cases) {
    const std::string folder(c.folder_nchars, 'F');
    char out[512];
    memset(out, 'x', sizeof out);
    bool fits = FormWholeFilePath(out, c.out_nbytes, folder.c_str(), "Dizu.EXE");
    EXPECT_EQ(fits, c.fits) << c.folder_nchars << " in " << c.out_nbytes;
    EXPECT_EQ(std::string(out), c.fits ? folder + "\\Dizu.EXE" : std::string()) << c.folder_nchars;
    EXPECT_EQ(out[c.out_nbytes], 'x') << "wrote past the buffer";
  }
  char none[1] = {'x'};
  EXPECT_FALSE(FormWholeFilePath(none, 0, "D:\\Dizu", "A.FNT"));
  EXPECT_EQ(none[0], 'x');
}

// One record carries both the path that is used and the text a box names.
TEST(FilePath, TargetPathIsWholeOrMarkedAndCut) {
  TargetPath target;
  FormTargetPath(&target, "D:\\Dizu", "ITEMS.CDB");
  EXPECT_TRUE(target.whole);
  EXPECT_STREQ(target.text, "D:\\Dizu\\ITEMS.CDB");

  const std::string folder(250, 'F');
  FormTargetPath(&target, folder.c_str(), "ITEMS.CDB");
  EXPECT_FALSE(target.whole);
  EXPECT_EQ(std::string(target.text), (folder + "\\ITEMS.CDB").substr(0, 254));
}

TEST(FilePath, BackupFolderNameCarriesTheActionsTime) {
  const BackupStamp stamp = {2026, 12, 13, 5, 30, 12};
  const BackupStamp early = {2027, 1, 2, 0, 0, 9};
  const struct {
    const char *folder;
    BackupStamp stamp;
    uint32_t sequence;
    const char *expected;
  } cases[] = {
      {"D:\\Dizu", stamp, 1, "D:\\Dizu-backup-20261213-053012"},
      {"D:\\Dizu", early, 1, "D:\\Dizu-backup-20270102-000009"},
      {"D:\\Dizu", stamp, 0, "D:\\Dizu-backup-20261213-053012"},
      {"D:\\Dizu", stamp, 2, "D:\\Dizu-backup-20261213-053012-2"},
      {"C:\\Dizu", stamp, 1000, "C:\\Dizu-backup-20261213-053012-1000"},
  };
  for (const auto &c : cases) {
    char out[255];
    EXPECT_TRUE(FormBackupFolderPath(out, sizeof out, c.folder, c.stamp, c.sequence)) << c.expected;
    EXPECT_STREQ(out, c.expected);
  }
}

TEST(FilePath, BackupFolderThatDoesNotFitIsRefused) {
  const BackupStamp stamp = {2026, 12, 13, 5, 30, 12};
  // "-backup-YYYYMMDD-HHMMSS" is 23 characters: 231 + 23 = 254 fits with its NUL.
  const std::string fits(231, 'F'), too_long(232, 'F'), far_too_long(400, 'F');
  char out[300];
  EXPECT_TRUE(FormBackupFolderPath(out, 255, fits.c_str(), stamp, 1));
  EXPECT_EQ(strlen(out), 254u);
  memset(out, 'x', sizeof out);
  EXPECT_FALSE(FormBackupFolderPath(out, 255, too_long.c_str(), stamp, 1));
  EXPECT_EQ(out[0], 0);
  EXPECT_FALSE(FormBackupFolderPath(out, 255, far_too_long.c_str(), stamp, 1));
  EXPECT_FALSE(FormBackupFolderPath(out, 255, fits.c_str(), stamp, 2)) << "the suffix must fit too";
  EXPECT_FALSE(FormBackupFolderPath(out, 20, "D:\\Dizu", stamp, 1));
  EXPECT_EQ(out[20], 'x') << "wrote past the buffer";
  char none[1] = {'x'};
  EXPECT_FALSE(FormBackupFolderPath(none, 0, "D:\\Dizu", stamp, 1));
  EXPECT_EQ(none[0], 'x');
}

// The install removes empty backup folders of its own making, and only those.
TEST(FilePath, BackupFolderNamesAreTold) {
  const struct {
    const char *name;
    bool backup;
  } cases[] = {
      {"Dizu-backup-20261213-053012", true},
      {"Dizu-backup-20261213-053012-2", true},
      {"Dizu-backup-20261213-053012-1000", true},
      {"Dizu-backup-20261213-05301", false},     // a digit short
      {"Dizu-backup-20261213-053012-", false},   // a sequence without digits
      {"Dizu-backup-20261213-053012-2x", false},
      {"Dizu-backup-2026121-3053012", false},
      {"Dizu-backup-20261213_053012", false},
      {"Dizu-backup-", false},
      {"Dizu-backup-mine", false},                // a folder of the user's
      {"Dizu2-backup-20261213-053012", false},    // another program folder's
      {"dizu-backup-20261213-053012", false},
      {"Dizu", false},
  };
  for (const auto &c : cases) EXPECT_EQ(IsBackupFolderName(c.name, "Dizu"), c.backup) << c.name;
}

// Only a passing hold is waited for, and only while this file and the whole
// action have time left.
TEST(ReplaceRule, RetriesOnlyPassingHoldsWithinTheirTime) {
  const struct {
    uint32_t error, file_ms, action_ms;
    bool retry;
  } cases[] = {
      {5, 0, 0, true},        // ERROR_ACCESS_DENIED: a scanner opened the file
      {32, 0, 0, true},       // ERROR_SHARING_VIOLATION
      {33, 0, 0, true},       // ERROR_LOCK_VIOLATION
      {2, 0, 0, false},       // the file is gone: waiting cannot help
      {80, 0, 0, false},      // ERROR_FILE_EXISTS
      {112, 0, 0, false},     // the volume is full
      {1177, 0, 0, false},
      {0, 0, 0, false},
      {32, 1900, 1900, true}, // one last step still fits the file's 2 s
      {32, 1901, 1901, false},
      {32, 0, 4900, true},    // and the action's 5 s
      {32, 0, 4901, false},
  };
  for (const auto &c : cases) {
    RetryBudget budget = NewHoldBudget();
    ChargeRetryWait(&budget, c.action_ms);
    budget.file_waited_ms = c.file_ms;
    EXPECT_EQ(MayRetryAfter(budget, c.error), c.retry)
        << "error " << c.error << " after " << c.file_ms << "/" << c.action_ms << " ms";
  }
}

// A folder that denies every file costs the action its 5 s once: then the
// other files fail at once instead of 2 s each.
TEST(ReplaceRule, RealDenialCostsTheActionItsTimeOnce) {
  RetryBudget budget = NewHoldBudget();
  uint32_t waits = 0;
  for (int file = 0; file < 37; file++) {
    budget.file_waited_ms = 0;
    while (MayRetryAfter(budget, 5)) {
      ChargeRetryWait(&budget, 104);  // a step takes a little longer than asked
      waits++;
    }
  }
  EXPECT_LE(budget.action_waited_ms, 5000u);
  EXPECT_GE(budget.action_waited_ms, 4900u);
  EXPECT_EQ(waits, 48u);
  EXPECT_EQ(budget.file_waited_ms, 0u) << "the last files never waited";
}

// Tidying up the installer's own files has a budget of its own: a hold that
// used up the action's wait still leaves the temporary file its chance, and
// tidying never waits as long as a shop's file may.
TEST(ReplaceRule, TidyingWaitsApartAndLess) {
  RetryBudget holds = NewHoldBudget();
  while (MayRetryAfter(holds, 32)) ChargeRetryWait(&holds, 100);
  RetryBudget tidy = NewTidyBudget();
  EXPECT_TRUE(MayRetryAfter(tidy, 32)) << "the spent hold budget is not the tidying one";
  uint32_t steps = 0;
  while (MayRetryAfter(tidy, 32)) ChargeRetryWait(&tidy, 100), steps++;
  EXPECT_EQ(steps, 5u) << "half a second for one file";
  for (int file = 0; file < 10; file++) {
    tidy.file_waited_ms = 0;
    while (MayRetryAfter(tidy, 5)) ChargeRetryWait(&tidy, 100);
  }
  EXPECT_EQ(tidy.action_waited_ms, 2000u) << "two seconds for the action";
}

// What stands under the name right before the file is placed, or taken
// away, decides the step: nothing is overwritten, nothing the shop changed is
// deleted, and a file that its program locked is not taken for a change.
TEST(ReplaceRule, StepFollowsWhatStandsThereNow) {
  const struct {
    const char *label;
    TargetState state;
    PlacementStep place;
  } cases[] = {
      {"missing", TargetMissing, PlaceMoveNew},
      {"the shipped bytes already", TargetSame, PlaceLeaveAlone},
      {"changed by the shop", TargetChanged, PlaceKeepThenMove},
      {"locked in ranges by its program", TargetLocked, PlaceRefuse},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(DecidePlacement(c.state), c.place) << c.label;
  }

  // A read that fails in a locked range tells nothing about the bytes there;
  // any other failed read may hide the shop's bytes, which are then kept.
  const struct {
    uint32_t error;
    TargetState state;
  } reads[] = {{33, TargetLocked}, {5, TargetChanged}, {23, TargetChanged}, {1117, TargetChanged}};
  for (const auto &r : reads) EXPECT_EQ(StateAfterReadFailure(r.error), r.state) << "read error " << r.error;

  // A move that may not replace refused because a file took the name
  // meanwhile: look again (and keep that file); any other refusal is the
  // move's failure.
  const struct {
    uint32_t error;
    bool appeared;
  } moves[] = {{183, true}, {80, true}, {5, false}, {32, false}, {2, false}, {0, false}};
  for (const auto &m : moves) EXPECT_EQ(AppearedMeanwhile(m.error), m.appeared) << "move error " << m.error;
}

}  // namespace
