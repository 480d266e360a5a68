// The fault injector against a subject of known behaviour (fault_target.c):
// a planned call fails with the planned error and no other call changes,
// calls in a row and calls from one site are counted right, an ended process
// ends right before the planned call, and the counting log is exact. Acts do
// what another program would, right before the planned call, and record the
// bytes they left; Windows' answers come where Wine's differ, and only there.
#include <gtest/gtest.h>
#include <windows.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <map>
#include <string>
#include <vector>

#include "tests/e2e/driver.h"
#include "tests/faults/fault_control.h"

namespace {

struct StepResult {
  std::string function;
  bool ok;
  std::string error;
};

struct TargetRun {
  std::vector<StepResult> steps;
  std::map<std::string, std::string> states;  // "before", "after", "end": the subject's "size hash read-only"
  bool done;  // the target printed its last line
  DWORD exit_code;
  std::string output;
  FaultBlock report;
};

std::string OwnFolder() {
  char path[MAX_PATH];
  DWORD n = GetModuleFileNameA(NULL, path, sizeof path);
  std::string self(path, n);
  return self.substr(0, self.find_last_of("\\/"));
}

std::vector<StepResult> ParseSteps(const std::string &output, bool *done,
                                   std::map<std::string, std::string> *states) {
  std::vector<StepResult> steps;
  *done = false;
  size_t at = 0;
  while (at < output.size()) {
    size_t end = output.find('\n', at);
    if (end == std::string::npos) end = output.size();
    std::string line = output.substr(at, end - at);
    at = end + 1;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line == "done") *done = true;
    if (line.compare(0, 6, "state ") == 0) {
      size_t space = line.find(' ', 6);
      if (space != std::string::npos) (*states)[line.substr(6, space - 6)] = line.substr(space + 1);
    }
    char function[64] = {0}, verdict[8] = {0}, error[32] = {0};
    int number = 0;
    if (sscanf(line.c_str(), "step %d %63s %7s %31s", &number, function, verdict, error) >= 3)
      steps.push_back({function, strcmp(verdict, "ok") == 0, error});
  }
  return steps;
}

std::string TargetFolder(const char *folder_name) { return EnvironmentText("DIZU_TEST_DIR") + "\\" + folder_name; }

// What else the block holds besides the plan.
struct BlockExtras {
  FaultPlan second_plan;
  bool no_hard_links;
};

// Runs the target with the injector and `plan` in it (without a mapping
// when `with_block` is false) and collects its lines and the report. With
// `probe`, the target runs that probe (fault_target.c).
void RunTarget(const FaultPlan &plan, bool with_block, const char *folder_name, TargetRun *out,
               const char *probe = NULL, const BlockExtras &extras = BlockExtras{CountingPlan(), false}) {
  out->steps.clear();
  out->states.clear();
  out->done = false;
  out->exit_code = STILL_ACTIVE;
  memset(&out->report, 0, sizeof out->report);
  std::string folder = TargetFolder(folder_name);
  std::string command = "\"" + OwnFolder() + "\\fault_target.exe\" \"" + folder + "\"";
  if (probe != NULL) command += std::string(" probe ") + probe;

  SECURITY_ATTRIBUTES inherit = {sizeof inherit, NULL, TRUE};
  HANDLE read_end = NULL, write_end = NULL;
  ASSERT_TRUE(CreatePipe(&read_end, &write_end, &inherit, 1 << 20));
  SetHandleInformation(read_end, HANDLE_FLAG_INHERIT, 0);
  STARTUPINFOA startup = {};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdOutput = write_end;
  startup.hStdError = write_end;
  startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  PROCESS_INFORMATION info = {};
  ASSERT_TRUE(CreateProcessA(NULL, &command[0], NULL, NULL, TRUE, 0, NULL, NULL, &startup, &info)) << command;
  CloseHandle(write_end);
  CloseHandle(info.hThread);

  InstallerRun run = {};
  run.process = info.hProcess;
  run.process_id = info.dwProcessId;
  FaultSession session = {};
  if (with_block) {
    ASSERT_TRUE(OpenFaultBlock(&session, run.process_id, plan));
    session.block->second_plan = extras.second_plan;
    session.block->no_hard_links = extras.no_hard_links ? 1 : 0;
  }
  EXPECT_TRUE(InjectLibrary(&run, InjectorPath().c_str(), 10000));

  // Read until the target has ended, not until the pipe's end: a process
  // the target started in passing (Wine's desktop) may hold its copy of it.
  std::string output;
  DWORD start = GetTickCount();
  bool ended = false;
  for (;;) {
    ended = WaitForSingleObject(info.hProcess, 5) == WAIT_OBJECT_0;
    DWORD available = 0;
    while (PeekNamedPipe(read_end, NULL, 0, NULL, &available, NULL) && available > 0) {
      char chunk[4096];
      DWORD n = 0;
      if (!ReadFile(read_end, chunk, available < sizeof chunk ? available : sizeof chunk, &n, NULL) || n == 0) break;
      output.append(chunk, n);
    }
    if (ended || GetTickCount() - start > 20000) break;
  }
  CloseHandle(read_end);
  EXPECT_TRUE(ended) << "the target still runs";
  if (!ended) TerminateProcess(info.hProcess, 1);
  GetExitCodeProcess(info.hProcess, &out->exit_code);
  CloseHandle(info.hProcess);
  out->steps = ParseSteps(output, &out->done, &out->states);
  out->output = output;
  if (with_block) {
    out->report = *session.block;
    CloseFaultBlock(&session);
  }
}

// The target's steps without faults, run once for all cases.
const TargetRun &Baseline() {
  static TargetRun baseline;
  static bool made = false;
  if (!made) {
    made = true;
    RunTarget(CountingPlan(), true, "baseline", &baseline);
  }
  return baseline;
}

FaultPlan Plan(FaultAction action, uint32_t function, uint32_t first_call, uint32_t call_count, uint32_t error,
               uint32_t caller = 0) {
  FaultPlan plan = CountingPlan();
  plan.action = action;
  plan.function = function;
  plan.first_call = first_call;
  plan.call_count = call_count;
  plan.error = error;
  plan.caller = caller;
  return plan;
}

// The steps of `function`, 1-based among them, as indexes into all steps.
std::vector<size_t> StepsOf(const std::vector<StepResult> &steps, const char *function) {
  std::vector<size_t> indexes;
  for (size_t i = 0; i < steps.size(); i++)
    if (steps[i].function == function) indexes.push_back(i);
  return indexes;
}

TEST(FaultInjector, CountingChangesNothingAndLogsEveryCallInOrder) {
  const TargetRun &run = Baseline();
  ASSERT_TRUE(run.done) << "the target did not finish (exit code " << run.exit_code << "):\n" << run.output;
  EXPECT_EQ(run.exit_code, 0u);
  ASSERT_EQ(run.report.attached, 1u);
  for (const StepResult &step : run.steps) EXPECT_TRUE(step.ok) << step.function << " failed with " << step.error;
  // One log entry per step, same function, numbered among its function's calls.
  ASSERT_EQ(run.report.log_count, run.steps.size());
  std::vector<uint32_t> numbers(FaultFunctionCount, 0);
  for (size_t i = 0; i < run.steps.size(); i++) {
    const FaultCall &call = run.report.log[i];
    EXPECT_EQ(FaultInfo(call.function).name, run.steps[i].function) << "entry " << i;
    EXPECT_EQ(call.number, ++numbers[call.function]) << "entry " << i;
    EXPECT_EQ(call.outcome, FaultOutcomePassed) << "entry " << i;
    EXPECT_GE(call.caller, 0x00400000u) << "entry " << i << " not from the target's image";
    EXPECT_LT(call.caller, 0x00500000u) << "entry " << i << " not from the target's image";
  }
  for (uint32_t f = 0; f < FaultFunctionCount; f++)
    EXPECT_EQ(run.report.call_total[f], numbers[f]) << FaultInfo(f).name;
  EXPECT_EQ(run.report.planned_hits, 0u);
  // The first three CreateFileA calls come from one site, the fourth from another.
  std::vector<FaultCall> creates = LoggedCalls(&run.report, FaultCreateFileA);
  ASSERT_EQ(creates.size(), 4u);
  EXPECT_EQ(creates[0].caller, creates[1].caller);
  EXPECT_EQ(creates[1].caller, creates[2].caller);
  EXPECT_NE(creates[2].caller, creates[3].caller);
  EXPECT_STREQ(creates[3].name, "b.txt");
  // How each file was asked for: CreateFileA's access, sharing and
  // disposition, MoveFileExA's flags.
  EXPECT_EQ(creates[3].flags, (uint32_t)GENERIC_WRITE);
  EXPECT_EQ(creates[3].share, 0u);
  EXPECT_EQ(creates[3].disposition, (uint32_t)CREATE_ALWAYS);
  std::vector<FaultCall> moves = LoggedCalls(&run.report, FaultMoveFileExA);
  ASSERT_EQ(moves.size(), 1u);
  EXPECT_EQ(moves[0].flags, (uint32_t)MOVEFILE_REPLACE_EXISTING);
  EXPECT_EQ(run.report.answered_count, 0u) << "Windows' answers came where Wine's are the same";
  // Every function the injector knows, except ShellExecuteA, is among the target's steps.
  for (uint32_t f = 0; f < FaultFunctionCount; f++) {
    if (f != FaultShellExecuteA) {
      EXPECT_GT(numbers[f], 0u) << FaultInfo(f).name << " never called";
    }
  }
}

TEST(FaultInjector, WithoutAPlanTheDllChangesNothing) {
  TargetRun run;
  RunTarget(CountingPlan(), false, "no-plan", &run);
  EXPECT_TRUE(run.done);
  EXPECT_EQ(run.steps.size(), Baseline().steps.size());
  for (const StepResult &step : run.steps) EXPECT_TRUE(step.ok) << step.function;
}

struct FailRow {
  const char *function;
  uint32_t first_call;
  uint32_t call_count;
  uint32_t error;
};

void PrintTo(const FailRow &row, std::ostream *os) {
  *os << row.function << " call " << row.first_call << " x" << row.call_count << " error " << row.error;
}

class FailedCalls : public ::testing::TestWithParam<FailRow> {};

// Exactly the planned calls fail, with the planned error; every other step
// gets what it got without faults.
TEST_P(FailedCalls, FailExactlyThePlannedCalls) {
  const FailRow &row = GetParam();
  uint32_t function = FindFaultFunction(row.function);
  ASSERT_LT(function, (uint32_t)FaultFunctionCount);
  const TargetRun &baseline = Baseline();
  std::vector<size_t> own = StepsOf(baseline.steps, row.function);
  ASSERT_GE(own.size(), (size_t)row.first_call);

  TargetRun run;
  std::string folder = std::string("fail-") + row.function + "-" + std::to_string(row.first_call);
  RunTarget(Plan(FaultActionFail, function, row.first_call, row.call_count, row.error), true, folder.c_str(), &run);
  ASSERT_TRUE(run.done);
  ASSERT_EQ(run.steps.size(), baseline.steps.size());
  char error[32];
  FormatFault(error, sizeof error, function, false, row.error);
  uint32_t last = row.call_count == FaultEveryCall ? (uint32_t)own.size() : row.first_call + row.call_count - 1;
  size_t failed = 0;
  for (size_t i = 0; i < run.steps.size(); i++) {
    EXPECT_EQ(run.steps[i].function, baseline.steps[i].function) << "step " << i + 1;
    size_t k = 0;
    while (k < own.size() && own[k] != i) k++;
    bool planned = k < own.size() && k + 1 >= row.first_call && k + 1 <= last;
    if (planned) {
      failed++;
      EXPECT_FALSE(run.steps[i].ok) << "step " << i + 1 << " should have failed";
      EXPECT_EQ(run.steps[i].error, error) << "step " << i + 1;
    } else {
      EXPECT_TRUE(run.steps[i].ok) << "step " << i + 1 << " (" << run.steps[i].function << ") failed with "
                                   << run.steps[i].error;
    }
  }
  EXPECT_EQ(run.report.planned_hits, failed);
  for (uint32_t i = 0; i < run.report.log_count && i < FaultLogCapacity; i++) {
    const FaultCall &call = run.report.log[i];
    bool planned = call.function == function && call.number >= row.first_call && call.number <= last;
    EXPECT_EQ(call.outcome, planned ? FaultOutcomeFailed : FaultOutcomePassed) << DescribeCall(call);
  }
}

INSTANTIATE_TEST_SUITE_P(
    EachFunction, FailedCalls,
    ::testing::Values(FailRow{"CreateFileA", 1, 1, 32}, FailRow{"CreateFileA", 2, 1, 5},
                      FailRow{"CreateFileA", 4, 1, 5}, FailRow{"CreateFileA", 2, 2, 32},
                      FailRow{"CreateFileA", 3, FaultEveryCall, 32}, FailRow{"CreateFileW", 1, 1, 5},
                      FailRow{"WriteFile", 2, 1, 112}, FailRow{"FlushFileBuffers", 1, 1, 1117},
                      FailRow{"GetFileSize", 1, 1, 6}, FailRow{"GetFileInformationByHandle", 1, 1, 1},
                      FailRow{"ReadFile", 1, 1, 23}, FailRow{"GetFileAttributesA", 1, 1, 5},
                      FailRow{"SetFileAttributesA", 1, 1, 5}, FailRow{"MoveFileExA", 1, 1, 183},
                      FailRow{"CreateHardLinkA", 1, 1, 1142},
                      FailRow{"CopyFileA", 1, 1, 112}, FailRow{"DeleteFileA", 2, 1, 32},
                      FailRow{"CreateDirectoryA", 1, 1, 5}, FailRow{"RemoveDirectoryA", 1, 1, 145},
                      FailRow{"WritePrivateProfileStringA", 1, 1, 5}, FailRow{"CreateMutexA", 1, 1, 5},
                      FailRow{"GetModuleFileNameW", 1, 1, 122}, FailRow{"SHGetSpecialFolderPathW", 1, 1, 3},
                      FailRow{"malloc", 2, 1, 0}, FailRow{"CoInitialize", 1, 1, 0x80004005u},
                      FailRow{"CoCreateInstance", 1, 1, 0x8007000Eu}, FailRow{"QueryInterface", 2, 1, 0x80004002u},
                      FailRow{"SetPath", 1, 1, 0x80004005u}, FailRow{"SetWorkingDirectory", 1, 1, 0x8007000Eu},
                      FailRow{"Save", 1, 1, 0x80070005u}));

// A plan for one call site counts only that site's calls.
TEST(FaultInjector, ACallSiteCountsOnlyItsOwnCalls) {
  std::vector<FaultCall> creates = LoggedCalls(&Baseline().report, FaultCreateFileA);
  ASSERT_EQ(creates.size(), 4u);
  TargetRun run;
  RunTarget(Plan(FaultActionFail, FaultCreateFileA, 1, 1, 5, creates[3].caller), true, "site", &run);
  std::vector<size_t> own = StepsOf(run.steps, "CreateFileA");
  ASSERT_EQ(own.size(), 4u);
  EXPECT_TRUE(run.steps[own[0]].ok && run.steps[own[1]].ok && run.steps[own[2]].ok);
  EXPECT_FALSE(run.steps[own[3]].ok);
  EXPECT_EQ(run.report.planned_hits, 1u);
}

struct EndRow {
  const char *function;
  uint32_t call;
};

class EndedProcess : public ::testing::TestWithParam<EndRow> {};

// The process ends with the injector's own code right before the planned
// call: every step before it printed, that one and none after.
TEST_P(EndedProcess, EndsRightBeforeThePlannedCall) {
  const EndRow &row = GetParam();
  uint32_t function = FindFaultFunction(row.function);
  std::vector<size_t> own = StepsOf(Baseline().steps, row.function);
  ASSERT_GE(own.size(), (size_t)row.call);
  size_t planned_step = own[row.call - 1];
  TargetRun run;
  std::string folder = std::string("end-") + row.function;
  RunTarget(Plan(FaultActionEnd, function, row.call, 1, 0), true, folder.c_str(), &run);
  EXPECT_EQ(run.exit_code, (DWORD)FaultEndedExitCode);
  EXPECT_FALSE(run.done);
  EXPECT_EQ(run.steps.size(), planned_step) << "steps printed before the end";
  EXPECT_EQ(run.report.planned_hits, 1u);
  ASSERT_GT(run.report.log_count, 0u);
  const FaultCall &last = run.report.log[run.report.log_count - 1];
  EXPECT_EQ(last.function, function);
  EXPECT_EQ(last.number, row.call);
  EXPECT_EQ(last.outcome, FaultOutcomeEnded);
}

INSTANTIATE_TEST_SUITE_P(SomeFunctions, EndedProcess,
                         ::testing::Values(EndRow{"CreateFileA", 3}, EndRow{"MoveFileExA", 1},
                                           EndRow{"malloc", 1}, EndRow{"Save", 1}));

// A planned call that never comes is reported as never reached.
TEST(FaultInjector, APlanBeyondTheLastCallIsNotReached) {
  TargetRun run;
  RunTarget(Plan(FaultActionFail, FaultMoveFileExA, 99, 1, 32), true, "unreached", &run);
  EXPECT_TRUE(run.done);
  EXPECT_EQ(run.report.planned_hits, 0u);
  for (const StepResult &step : run.steps) EXPECT_TRUE(step.ok) << step.function;
}

// ---- acts and Windows' answers ----------------------------------------------------

std::string SubjectPath(const char *folder_name) { return TargetFolder(folder_name) + "\\subject.txt"; }

// A plan for the row, on the subject of the row's own folder.
typedef FaultPlan (*PlanFor)(const std::string &subject);

struct ProbeRow {
  const char *name;
  PlanFor plan;         // the act (or only the block, CountingPlan)
  const char *probe;    // fault_target.c's RunProbe
  bool no_hard_links;   // the block says the drive is FAT32
  bool act_writes;      // the act changes the subject's bytes
  bool read_only;       // the subject is read-only after the act
  bool end_as_after;    // the probe's calls leave the subject as the act did
  // Every step from the act's call on: "<function> ok", "<function> fail
  // <error>" (the system's answer), "<function> answered <error>" (Windows'
  // answer given by the injector where Wine's differs).
  const char *steps;
};

void PrintTo(const ProbeRow &row, std::ostream *os) { *os << row.name; }

// Before the probe's first watched call, the subject's state is printed.
const uint32_t ActCall = FaultGetFileAttributesA;

FaultPlan NoAct(const std::string &) { return CountingPlan(); }
FaultPlan Write(const std::string &subject) { return ActPlan(FaultActWrite, ActCall, 1, subject); }
FaultPlan RenameSave(const std::string &subject) { return ActPlan(FaultActRenameSave, ActCall, 1, subject); }
FaultPlan Recreate(const std::string &subject) { return ActPlan(FaultActRecreate, ActCall, 1, subject); }
FaultPlan ReadOnly(const std::string &subject) { return ActPlan(FaultActReadOnly, ActCall, 1, subject); }
FaultPlan Map(const std::string &subject) { return ActPlan(FaultActMap, ActCall, 1, subject); }
FaultPlan LockStart(const std::string &subject) { return LockPlan(ActCall, 1, subject, 0, 256); }
FaultPlan Scanner(const std::string &subject) {
  return HoldPlan(ActCall, 1, subject, ScannerAccess, ScannerShare, FaultEveryCall);
}
FaultPlan Application(const std::string &subject) {
  return HoldPlan(ActCall, 1, subject, ApplicationAccess, ApplicationShare, FaultEveryCall);
}
// From the first open on, for that open and one more of the plan's calls.
FaultPlan ScannerForPlanCalls(const std::string &subject) {
  return HoldPlan(FaultCreateFileA, 1, subject, ScannerAccess, ScannerShare, 1, FaultHoldPlanCalls);
}
// ... and for that open and two more watched calls of any function.
FaultPlan ScannerForWatchedCalls(const std::string &subject) {
  return HoldPlan(FaultCreateFileA, 1, subject, ScannerAccess, ScannerShare, 2, FaultHoldWatchedCalls);
}

const char HeldTwice[] =
    "GetFileAttributesA ok; CreateFileA fail 32; GetFileAttributesA ok; CreateFileA fail 32; GetFileAttributesA ok; "
    "CreateFileA ok; GetFileAttributesA ok; CreateFileA ok; GetFileAttributesA ok";

const ProbeRow ProbeRows[] = {
    // Acts that write: the bytes change right before the call, and the record holds them.
    {"write_in_place", Write, "none", false, true, false, true, "GetFileAttributesA ok"},
    {"rename_save", RenameSave, "none", false, true, false, true, "GetFileAttributesA ok"},
    {"recreate", Recreate, "none", false, true, false, true, "GetFileAttributesA ok"},
    // Acts that write nothing: the record holds the bytes as they stand.
    {"scanner_hold", Scanner, "open_read", false, false, false, true, "GetFileAttributesA ok; CreateFileA fail 32"},
    {"application_hold", Application, "delete", false, false, false, true, "GetFileAttributesA ok; DeleteFileA fail 32"},
    {"hold_for_plan_calls", ScannerForPlanCalls, "opens", false, false, false, true, HeldTwice},
    {"hold_for_watched_calls", ScannerForWatchedCalls, "opens", false, false, false, true, HeldTwice},
    // A read-only file (Wine run as root would write, replace and delete it).
    {"read_only_open_to_write", ReadOnly, "open_write", false, false, true, true,
     "GetFileAttributesA ok; CreateFileA answered 5"},
    {"read_only_delete", ReadOnly, "delete", false, false, true, true, "GetFileAttributesA ok; DeleteFileA answered 5"},
    {"read_only_replace", ReadOnly, "replace", false, false, true, true, "GetFileAttributesA ok; MoveFileExA answered 5"},
    {"read_only_rename", ReadOnly, "rename", false, false, true, false, "GetFileAttributesA ok; MoveFileExA ok"},
    {"read_only_open_to_read", ReadOnly, "open_read", false, false, true, true, "GetFileAttributesA ok; CreateFileA ok"},
    {"read_only_hard_link", ReadOnly, "hard_link", false, false, true, true, "GetFileAttributesA ok; CreateHardLinkA ok"},
    // A running program's image, followed by its file's identity.
    {"image_delete", Map, "delete", false, false, false, true, "GetFileAttributesA ok; DeleteFileA answered 5"},
    {"image_replace", Map, "replace", false, false, false, true, "GetFileAttributesA ok; MoveFileExA answered 5"},
    {"image_rename", Map, "rename", false, false, false, false, "GetFileAttributesA ok; MoveFileExA ok"},
    {"image_renamed_then_deleted", Map, "rename_delete", false, false, false, false,
     "GetFileAttributesA ok; MoveFileExA ok; DeleteFileA answered 5"},
    {"image_second_name_deleted", Map, "second_name_delete", false, false, false, true,
     "GetFileAttributesA ok; CreateHardLinkA ok; DeleteFileA answered 5"},
    {"image_open_to_write", Map, "open_write", false, false, false, true,
     "GetFileAttributesA ok; CreateFileA answered 32"},
    {"image_open_to_read", Map, "open_read", false, false, false, true, "GetFileAttributesA ok; CreateFileA ok"},
    // A range locked by another handle: bytes 0 to 255.
    {"locked_range_read", LockStart, "read_start", false, false, false, true,
     "GetFileAttributesA ok; CreateFileA ok; ReadFile answered 33"},
    {"read_past_locked_range", LockStart, "read_past", false, false, false, true,
     "GetFileAttributesA ok; CreateFileA ok; ReadFile ok"},
    {"locked_file_copied", LockStart, "copy", false, false, false, true, "GetFileAttributesA ok; CopyFileA answered 33"},
    // A volume without hard links.
    {"fat32_hard_link", NoAct, "hard_link", true, false, false, true, "GetFileAttributesA ok; CreateHardLinkA answered 1"},
    // Without a reason, no answer of Windows' own.
    {"plain_open_to_write", NoAct, "open_write", false, false, false, true, "GetFileAttributesA ok; CreateFileA ok"},
    {"plain_delete", NoAct, "delete", false, false, false, false, "GetFileAttributesA ok; DeleteFileA ok"},
    {"plain_replace", NoAct, "replace", false, false, false, false, "GetFileAttributesA ok; MoveFileExA ok"},
    {"plain_read", NoAct, "read_start", false, false, false, true, "GetFileAttributesA ok; CreateFileA ok; ReadFile ok"},
    {"plain_hard_link", NoAct, "hard_link", false, false, false, true, "GetFileAttributesA ok; CreateHardLinkA ok"},
    {"plain_copy", NoAct, "copy", false, false, false, true, "GetFileAttributesA ok; CopyFileA ok"},
};

std::string ProbeRowName(const ::testing::TestParamInfo<ProbeRow> &info) { return info.param.name; }

// The steps as the rows spell them, from the target's lines and the log.
std::string StepsText(const TargetRun &run) {
  std::string text;
  uint32_t logged = run.report.log_count < (uint32_t)FaultLogCapacity ? run.report.log_count : (uint32_t)FaultLogCapacity;
  for (size_t i = 0; i < run.steps.size(); i++) {
    bool answered = i < logged && run.report.log[i].outcome == FaultOutcomeAnswered;
    text += (i ? "; " : "") + run.steps[i].function +
            (run.steps[i].ok ? " ok" : (answered ? " answered " : " fail ") + run.steps[i].error);
  }
  return text;
}

// "size hash read-only" of a state line; "unreadable" while a holder shares nothing.
struct SubjectState {
  bool present;
  bool read;
  uint32_t size;
  uint64_t hash;
  bool read_only;
};

SubjectState ParseState(const std::string &text) {
  SubjectState state = {text == "unreadable", false, 0, 0, false};
  unsigned long size = 0;
  char hash[24] = {0};
  int read_only = 0;
  if (sscanf(text.c_str(), "%lu %20s %d", &size, hash, &read_only) == 3) {
    state = {true, true, (uint32_t)size, strtoull(hash, NULL, 16), read_only != 0};
  }
  return state;
}

class ActsAndAnswers : public ::testing::TestWithParam<ProbeRow> {};

// Each act is done right before the planned call: the subject's state
// printed before that call is the old one, the one printed after it is what
// the act left, and the record holds exactly that. The probe's calls then
// get the system's answers, and Windows' where Wine's differ.
TEST_P(ActsAndAnswers, ActRightBeforeTheCallAndWindowsAnswers) {
  const ProbeRow &row = GetParam();
  std::string folder = std::string("probe-") + row.name;
  FaultPlan plan = row.plan(SubjectPath(folder.c_str()));
  TargetRun run;
  RunTarget(plan, true, folder.c_str(), &run, row.probe, BlockExtras{CountingPlan(), row.no_hard_links});
  ASSERT_TRUE(run.done) << "the target did not finish (exit code " << run.exit_code << "):\n" << run.output;
  EXPECT_EQ(StepsText(run), row.steps);
  // Every answer of Windows' own is counted; nothing failed by plan.
  size_t answered = 0;
  for (size_t at = 0; (at = std::string(row.steps).find(" answered ", at)) != std::string::npos; at++) answered++;
  EXPECT_EQ(run.report.answered_count, answered);
  EXPECT_EQ(run.report.planned_hits, 0u);

  SubjectState before = ParseState(run.states["before"]), after = ParseState(run.states["after"]);
  SubjectState end = ParseState(run.states["end"]);
  ASSERT_TRUE(before.read) << run.output;
  ASSERT_TRUE(after.present) << run.output;
  // A holder that shares nothing keeps the subject from being read until the end.
  bool held_unread = !after.read;
  EXPECT_EQ(held_unread, plan.act == FaultActHold && plan.act_share == 0 && plan.function == ActCall);
  if (!held_unread) {
    EXPECT_EQ(after.read_only, row.read_only);
    if (row.act_writes) {
      EXPECT_NE(after.hash, before.hash) << "the act changed nothing before the call";
    } else {
      EXPECT_EQ(after.hash, before.hash) << "the bytes changed";
    }
    if (row.end_as_after) {
      EXPECT_TRUE(end.read && end.hash == after.hash) << "the probe's refused calls changed the subject";
    }
  }
  if (plan.action != FaultActionAct) return;

  const FaultActRecord &record = run.report.act_records[0];
  EXPECT_EQ(DescribeAct(record).find("not done"), std::string::npos) << DescribeAct(record);
  EXPECT_EQ(record.reached, 1u);
  EXPECT_EQ(record.happened, 1u);
  EXPECT_EQ(record.act, plan.act);
  EXPECT_STREQ(record.target, plan.act_target);
  // The act's call, in the log, is the planned one.
  const FaultCall *acted = NULL;
  for (uint32_t i = 0; i < run.report.log_count && i < FaultLogCapacity; i++)
    if (run.report.log[i].act != FaultActNone) {
      EXPECT_TRUE(acted == NULL) << "a second act in " << DescribeCall(run.report.log[i]);
      acted = &run.report.log[i];
    }
  ASSERT_TRUE(acted != NULL) << "no call was logged with the act";
  EXPECT_EQ(acted->function, plan.function);
  EXPECT_EQ(acted->number, plan.first_call);
  EXPECT_EQ(acted->act, plan.act);
  EXPECT_EQ(acted->sequence, record.sequence);
  // The record holds the bytes the other program left: those the subject held right after.
  EXPECT_EQ(record.present, 1u);
  std::string written(record.bytes, record.bytes_count);
  if (plan.function == ActCall && !held_unread) {
    EXPECT_EQ(record.size, after.size);
    EXPECT_EQ(record.hash, after.hash);
  }
  if (held_unread) {
    EXPECT_EQ(record.size, before.size);
    EXPECT_EQ(record.hash, before.hash);
  }
  if (row.act_writes) {
    EXPECT_EQ(written.compare(0, 24, "Another program's bytes:"), 0) << written;
    EXPECT_GE(written.size(), 200u);
    std::string now;
    ASSERT_TRUE(ReadWholeFile(SubjectPath(folder.c_str()), &now));
    EXPECT_EQ(now.compare(0, written.size(), written), 0) << "the subject does not hold what the act wrote";
    if (plan.act != FaultActWrite) {
      EXPECT_EQ(now, written) << "a saved or recreated file holds only the new bytes";
    }
    EXPECT_FALSE(Exists(SubjectPath(folder.c_str()) + ".sav")) << "the saved copy was left beside it";
  } else if (row.end_as_after) {
    std::string now;
    ASSERT_TRUE(ReadWholeFile(SubjectPath(folder.c_str()), &now));
    EXPECT_EQ(written, now.substr(0, written.size())) << "the record does not hold the subject's first bytes";
  }
  if (plan.act == FaultActHold) {
    EXPECT_EQ(record.released, plan.act_calls == FaultEveryCall ? 0u : 1u);
  }
}

INSTANTIATE_TEST_SUITE_P(Probes, ActsAndAnswers, ::testing::ValuesIn(ProbeRows), ProbeRowName);

// An act whose call a second plan fails: the act is done, then the call fails.
TEST(FaultInjector, AnActThenTheCallFailsBySecondPlan) {
  FaultPlan second = CountingPlan();
  second.action = FaultActionFail;
  second.function = ActCall;
  second.first_call = 1;
  second.call_count = 1;
  second.error = ERROR_ACCESS_DENIED;
  TargetRun run;
  RunTarget(Write(SubjectPath("act-then-fail")), true, "act-then-fail", &run, "none", BlockExtras{second, false});
  ASSERT_TRUE(run.done) << run.output;
  EXPECT_EQ(StepsText(run), "GetFileAttributesA fail 5");
  EXPECT_EQ(run.report.act_records[0].happened, 1u);
  EXPECT_EQ(run.report.act_records[1].reached, 0u);
  EXPECT_EQ(run.report.planned_hits, 1u);
  EXPECT_NE(ParseState(run.states["after"]).hash, ParseState(run.states["before"]).hash);
}

// A planned act whose call never comes is not reached, and nothing changes.
TEST(FaultInjector, AnActBeyondTheLastCallIsNotReached) {
  TargetRun run;
  RunTarget(ActPlan(FaultActWrite, ActCall, 5, SubjectPath("act-unreached")), true, "act-unreached", &run, "none");
  ASSERT_TRUE(run.done) << run.output;
  EXPECT_EQ(run.report.act_records[0].reached, 0u);
  EXPECT_EQ(DescribeAct(run.report.act_records[0]), "the act's call never came");
  EXPECT_EQ(run.states["after"], run.states["before"]);
}

// The plan's name: only calls about that file count.
TEST(FaultInjector, APlanWithANameCountsOnlyThatFilesCalls) {
  FaultPlan plan = CountingPlan();
  plan.action = FaultActionFail;
  plan.function = FaultCreateFileA;
  plan.first_call = 1;
  plan.call_count = 1;
  plan.error = ERROR_ACCESS_DENIED;
  SetPlanName(&plan, "B.TXT");
  TargetRun run;
  RunTarget(plan, true, "named", &run);
  std::vector<size_t> own = StepsOf(run.steps, "CreateFileA");
  ASSERT_EQ(own.size(), 4u);
  EXPECT_TRUE(run.steps[own[0]].ok && run.steps[own[1]].ok && run.steps[own[2]].ok);
  EXPECT_FALSE(run.steps[own[3]].ok) << "b.txt, the fourth CreateFileA, is the first about that name";
}

// Another user turns an empty folder into a link on the host, between two
// calls: what the next call creates in it lands in the folder linked to. A
// folder that holds a file is refused, as Windows makes no junction of it.
TEST(FaultInjector, HostActTurnsAnEmptyFolderIntoALink) {
  std::string error;
  ASSERT_TRUE(StartHostActs(&error)) << error;
  struct Case {
    const char *probe;
    bool linked;
  };
  for (Case c : {Case{"create_in_folder", true}, Case{"create_in_folder_full", false}}) {
    SCOPED_TRACE(c.probe);
    std::string folder_name = std::string("host-") + c.probe;
    std::string folder = TargetFolder(folder_name.c_str());
    uint32_t answered = HostActsAnswered();
    TargetRun run;
    RunTarget(HostLinkPlan(ActCall, 1, folder + "\\linkme", folder + "\\outside"), true, folder_name.c_str(), &run,
              c.probe);
    ASSERT_TRUE(run.done) << run.output;
    EXPECT_EQ(HostActsAnswered(), answered + 1);
    const FaultActRecord &record = run.report.act_records[0];
    EXPECT_EQ(record.reached, 1u);
    EXPECT_EQ(record.happened, c.linked ? 1u : 0u) << DescribeAct(record);
    EXPECT_EQ(StepsText(run), "GetFileAttributesA ok; CreateFileA ok");
    DWORD attributes = GetFileAttributesA((folder + "\\linkme").c_str());
    if (c.linked) {
      EXPECT_TRUE(attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT))
          << "linkme is no link";
      EXPECT_TRUE(Exists(folder + "\\outside\\made.txt")) << "the file did not land in the folder linked to";
    } else {
      EXPECT_EQ(record.error, (uint32_t)ERROR_DIR_NOT_EMPTY);
      EXPECT_TRUE(attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_REPARSE_POINT));
      EXPECT_TRUE(Exists(folder + "\\linkme\\made.txt"));
      EXPECT_FALSE(Exists(folder + "\\outside\\made.txt"));
    }
  }
}

}  // namespace
