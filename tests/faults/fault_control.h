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

// A plan in which another program acts on `target` (a full path) right
// before the `first_call`-th call of `function` (from `caller` when not 0),
// and the call then goes on. The hold, lock and host-link fields are filled
// by the routines below; name the call's file with SetPlanName.
FaultPlan ActPlan(FaultAct act, uint32_t function, uint32_t first_call, const std::string &target,
                  uint32_t caller = 0);
// A holder: `access` and `share` as CreateFile takes them; held for the
// planned call and `calls` more (FaultEveryCall: until the process ends),
// counted among the plan's calls or among all watched ones.
FaultPlan HoldPlan(uint32_t function, uint32_t first_call, const std::string &target, DWORD access, DWORD share,
                   uint32_t calls, FaultHoldCount count = FaultHoldPlanCalls, uint32_t caller = 0);
// A scanner reads the file and shares nothing; the application reads and
// writes it and shares both.
const DWORD ScannerAccess = GENERIC_READ, ScannerShare = 0;
const DWORD ApplicationAccess = GENERIC_READ | GENERIC_WRITE, ApplicationShare = FILE_SHARE_READ | FILE_SHARE_WRITE;
// A range locked by the application: bytes offset to offset+length-1.
FaultPlan LockPlan(uint32_t function, uint32_t first_call, const std::string &target, uint32_t offset,
                   uint32_t length, uint32_t caller = 0);
// Another user turns the empty folder `folder` into a link to `link_to`
// (both full paths): the host does it, see StartHostActs. A `folder` whose
// last part ends in "*" names the plain folder that matches it when the act
// comes (a backup folder, named after the action's time).
FaultPlan HostLinkPlan(uint32_t function, uint32_t first_call, const std::string &folder, const std::string &link_to,
                       uint32_t caller = 0);
// Only calls about the file `name` (the last part of its path, any case)
// count for the plan.
void SetPlanName(FaultPlan *plan, const char *name);

// Loads the injector with `plan` into the installer that `run` already
// started (its window up, or not yet: any time before the calls that matter).
bool InjectFaults(InstallerRun *run, FaultSession *session, const FaultPlan &plan,
                  const FaultPlan &second = CountingPlan());

// Host acts: a thread of this process answers the injector's requests
// (FaultHostRequestPath) by doing on the host what Wine cannot do itself:
// for a host link, `rmdir` of the empty folder and `ln -s` of a host symbolic
// link to the other folder in its place (Linux ignores Wine's share modes, and
// Wine follows the link as Windows follows a junction). A folder that holds
// anything is refused with 145, as Windows refuses to make it a junction.
// Start it once, before the run whose plan has a host act.
bool StartHostActs(std::string *error);
// Requests answered so far.
uint32_t HostActsAnswered();
// Removes the host's symbolic links directly in `folder` (a drive's root
// after a run with host links), which Wine's own deletions would follow.
bool RemoveLinksOnHost(const std::string &folder);

// Starts Installer.exe with the injector in it. Without `from_start` the
// injector comes in once the main window is painted (start-up has run); with
// it, the process is started suspended and the injector loads before any of
// the program's own code runs, and the main window is not waited for.
// `second` becomes the block's second_plan before any call is watched.
bool StartWithFaults(InstallerRun *run, FaultSession *session, const FaultPlan &plan, bool from_start,
                     const FaultPlan &second = CountingPlan());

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
// One call as text: "MoveFileExA #12 from 0x0040AF48 (ITEMS.CDB) failed", with
// its flags ("flags 0x9") or CreateFile's access, sharing and disposition, and
// the act done before it.
std::string DescribeCall(const FaultCall &call);

// The act record of plan `which` (0: plan, 1: second_plan) as text: "write of
// D:\Dizu\ITEMS.CDB at call 31: done, 7129 bytes" or why it was not done.
std::string DescribeAct(const FaultActRecord &record);

// Whether the bytes of `path` have the size and hash an act recorded.
bool HoldsActBytes(const std::string &path, const FaultActRecord &record);
