// Putting the shop's files in place and taking them away, for both actions:
// the one way to wait out a passing hold, the look at what stands under a
// name, and the backup folder that a changed file is moved into before its
// name changes hands. The decisions are replace_rule's; these make the calls.
#pragma once
#include <windows.h>
#include "installer/folder_rule.h"
#include "installer/replace_rule.h"

extern RetryBudget HoldRetries;  // waits for files that others hold for a moment
extern RetryBudget TidyRetries;  // waits for the installer's own files to go

// Starts an action's work on files: fresh budgets, and the time that names
// the backup folder if one is needed.
void BeginFileWork(void);

// The calling thread's last error, cleared; `fallback` when a call failed
// without setting one.
DWORD TakeLastError(DWORD fallback);

// Waits one retry step while the windows stay serviced, and books it in
// `budget`. False, at once, when `error` is no passing hold or the budget's
// time for waiting is used up.
bool WaitToRetry(RetryBudget *budget, DWORD error);

// Makes `attempt` (0, or the error number of a failed try) until it succeeds
// or fails for a reason that waiting cannot cure; its last answer.
template <typename Attempt>
DWORD RetryWhileHeld(RetryBudget *budget, Attempt attempt) {
  for (;;) {
    DWORD error = attempt();
    if (error == 0 || !WaitToRetry(budget, error)) return error;
  }
}

// What stands at `path` compared with `bytes`. An open refused for a moment
// is waited out; a file that stays unreadable counts as changed, so that its
// bytes are kept rather than lost, except a range that its program locked.
TargetState LookAtTarget(const char *path, const unsigned char *bytes, DWORD nbytes);

// Moves the file at `path` into this action's backup folder under `name`, in
// one rename that takes whatever stands there at that instant, with every byte
// written to it until then: a running program's image, a read-only file and a
// link are renamed as they are. The folder is made when the first file needs
// it and held while in use; a name already kept there goes into a further
// folder. A link under the name is not moved, nor is a file through a backup
// folder that another user swapped for a link. Returns 0 with `kept` filled,
// ERROR_FILE_NOT_FOUND when nothing stood there any more, or the error
// number (FolderIsLinkError for a link).
DWORD KeepAside(const char *name, const char *path, char *kept, size_t kept_nbytes);

// What the file just kept as `name` at `kept` is now: a name of its own in
// the backup folder, or not (folder_rule.h).
NameState LookAtKept(const char *kept, const char *name);

// Puts the complete, flushed file `temporary` under the name `name` at
// `path`, deciding by what stands there right now. No move ever replaces a
// file: a changed one is first kept aside, whatever another program last
// wrote to it included, and a file that takes the name meanwhile is looked
// at and kept in its turn; a file locked in ranges by its program is refused
// at once (ERROR_LOCK_VIOLATION). Returns 0 or the error number; the
// temporary file is then still there.
DWORD PlaceFile(const char *name, const char *temporary, const char *path, const unsigned char *bytes,
                DWORD nbytes);

// Moves a kept file back to `path` when its replacement could not take the
// name; never over a file that took the name meanwhile, which would then be
// lost. A file that cannot go back stays kept.
void PutBack(const char *kept, const char *path);

// Deletes a file of the installer's own, waiting out passing holds within the
// tidying budget. True when it is gone.
bool DeleteOwnFile(const char *path);

// Removes the backup folders of this program folder that hold nothing: this
// action's own when every file it moved there went again, and one that a
// run ended before its first move left. A folder that holds anything cannot
// be removed so, and links are passed over.
void RemoveEmptyBackupFolders(void);
