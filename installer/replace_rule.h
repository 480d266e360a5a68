// The install action's rules for putting a file in place on a busy machine:
// which failures are worth waiting for, how long, what a failed replacement
// leaves to undo, and which program folder may be written into. Pure: the
// action makes the calls, these decide; tested natively.
#pragma once
#include <stdint.h>

enum {
  RetryStepMs = 100,        // the wait between two attempts
  RetryFileMs = 2000,       // the most one file waits in all
  RetryActionMs = 5000,     // the most one install action waits in all
  FolderIsLinkError = 4395  // ERROR_REPARSE_POINT_ENCOUNTERED
};

// Waiting time spent so far: by the file at hand and by the whole action.
struct RetryBudget {
  uint32_t file_waited_ms;
  uint32_t action_waited_ms;
};

// True when a step that failed with `error` may be tried again after one
// more wait of RetryStepMs: a passing hold (5, 32 or 33: virus scanners, the
// search indexer and backup agents open a file for a moment), with time left
// for this file and for the action. A real denial (a read-only folder, no
// rights) so costs the action RetryActionMs once, never RetryFileMs for
// every file.
bool MayRetryAfter(const RetryBudget &budget, uint32_t error);
// Books a wait that took `waited_ms`.
void ChargeRetryWait(RetryBudget *budget, uint32_t waited_ms);

// A replacement that keeps the old file under a backup name may fail half
// way: the old file has moved to the backup name and the new one has not
// come in (ERROR_UNABLE_TO_MOVE_REPLACEMENT_2, 1177). Then the old file must
// be moved back. Every other failure leaves both files where they were.
bool MustRestoreKeptCopy(uint32_t replace_error);

// What the folder step makes of the program folder: 0 when it may be
// written into, else the error number its box shows. `created_error` is the
// creation's error (0 when it created the folder), `attributes` what the
// folder's attributes read afterwards (0xFFFFFFFF when they cannot be read).
// A folder that is a junction or a symbolic link is refused: one planted
// beforehand at the drive's root would send the files wherever it points.
uint32_t CheckProgramFolder(uint32_t created_error, uint32_t attributes);
