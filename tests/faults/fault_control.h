// The driving side of the fault injector: makes the plan's file mapping for
// a started process, injects fault_injector.dll (which lies beside the
// running test program), works an action of Installer.exe to its end and
// reads back what the injector saw.
#pragma once
#include <windows.h>

#include <string>
#include <vector>

#include "tests/e2e/driver.h"
#include "tests/faults/fault_plan.h"

struct FaultSession {
  HANDLE mapping;
  FaultBlock *block;  // stays readable after the process ended
};

// Makes the mapping for process `process_id` with `plan` in it.
bool OpenFaultBlock(FaultSession *session, DWORD process_id, const FaultPlan &plan);
void CloseFaultBlock(FaultSession *session);

// The injector beside this program, as a Windows path.
std::string InjectorPath();

// A plan that fails nothing and only logs.
FaultPlan CountingPlan();

// Starts Installer.exe with the injector in it. Without `from_start` the
// injector comes in once the main window is painted (start-up has run); with
// it, the process is started suspended and the injector loads before any of
// the program's own code runs, and the main window is not waited for.
bool StartWithFaults(InstallerRun *run, FaultSession *session, const FaultPlan &plan, bool from_start);

// How one action ended.
struct ActionEnd {
  bool finished;      // back in the main loop, or the process ended
  bool process_ended;
  DWORD exit_code;    // when the process ended
  std::vector<std::wstring> boxes;  // the texts of the boxes it showed, in order
  std::string failure;              // why it did not finish, when it did not
};

// Sends `key` to the main window, answers every box with its first button
// (OK) and waits until the main loop waits for input again after the action
// made a watched call or showed a box, or the process ended. The folder window
// that the install opens is closed (see StartFolderWindowCloser).
ActionEnd RunActionToItsEnd(InstallerRun *run, FaultSession *session, WORD key, DWORD timeout_ms);

// The shell takes longer to show the folder window than the whole install
// takes: after StartFolderWindowCloser, a thread of this process closes each
// shell window as it comes, and RunActionToItsEnd no longer waits for it.
// WaitForFolderWindowsClosed waits until none has been seen for quiet_ms;
// false when they kept coming for timeout_ms.
void StartFolderWindowCloser(void);
bool WaitForFolderWindowsClosed(DWORD quiet_ms, DWORD timeout_ms);

// Sends Esc and waits for the end; the exit code, or STILL_ACTIVE.
DWORD EndWithEscape(InstallerRun *run, DWORD timeout_ms);

// The watched calls of function `function` in the log, in order.
std::vector<FaultCall> LoggedCalls(const FaultBlock *block, uint32_t function);
// One call as text: "MoveFileExA #12 from 0x0040AF48 (ITEMS.CDB) failed".
std::string DescribeCall(const FaultCall &call);
