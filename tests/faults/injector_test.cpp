// The fault injector against a subject of known behaviour (fault_target.c):
// a planned call fails with the planned error and no other call changes,
// calls in a row and calls from one site are counted right, an ended process
// ends right before the planned call, and the counting log is exact.
#include <gtest/gtest.h>
#include <windows.h>

#include <string.h>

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

std::vector<StepResult> ParseSteps(const std::string &output, bool *done) {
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
    char function[64] = {0}, verdict[8] = {0}, error[32] = {0};
    int number = 0;
    if (sscanf(line.c_str(), "step %d %63s %7s %31s", &number, function, verdict, error) >= 3)
      steps.push_back({function, strcmp(verdict, "ok") == 0, error});
  }
  return steps;
}

// Runs the target with the injector and `plan` in it (without a mapping
// when `with_block` is false) and collects its lines and the report.
void RunTarget(const FaultPlan &plan, bool with_block, const char *folder_name, TargetRun *out) {
  out->steps.clear();
  out->done = false;
  out->exit_code = STILL_ACTIVE;
  memset(&out->report, 0, sizeof out->report);
  std::string folder = EnvironmentText("DIZU_TEST_DIR") + "\\" + folder_name;
  std::string command = "\"" + OwnFolder() + "\\fault_target.exe\" \"" + folder + "\"";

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
  out->steps = ParseSteps(output, &out->done);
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
                      FailRow{"ReplaceFileA", 1, 1, 1176}, FailRow{"CreateHardLinkA", 1, 1, 1142},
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

}  // namespace
