// The actions' rules for putting a file in place, and for taking it away, on
// a busy machine: which failures are worth waiting for, how long, and what
// each state of the file under a name asks for. Pure: the actions make the
// calls, these decide; tested natively.
#pragma once
#include <stdint.h>

enum {
  RetryStepMs = 100,        // the wait between two attempts
  RetryFileMs = 2000,       // the most one file waits for a hold in all
  RetryActionMs = 5000,     // the most one action waits for holds in all
  TidyFileMs = 500,         // the most one of the installer's own files waits to go
  TidyActionMs = 2000       // and all of them in one action
};

// Waiting time spent so far, by the file at hand and by the whole action,
// against the limits of its kind: holds on the shop's files, or tidying up
// the installer's own. Tidying has a budget of its own, so that a hold that
// used up the other still leaves the temporary file a chance to go.
struct RetryBudget {
  uint32_t file_waited_ms;
  uint32_t action_waited_ms;
  uint32_t file_limit_ms;
  uint32_t action_limit_ms;
};
RetryBudget NewHoldBudget(void);
RetryBudget NewTidyBudget(void);

// True when a step that failed with `error` may be tried again after one
// more wait of RetryStepMs: a passing hold (5, 32 or 33: virus scanners, the
// search indexer and backup agents open a file for a moment), with time left
// for this file and for the action. A real denial (a read-only folder, no
// rights) so costs the action its limit once, never the file's for every file.
bool MayRetryAfter(const RetryBudget &budget, uint32_t error);
// Books a wait that took `waited_ms`.
void ChargeRetryWait(RetryBudget *budget, uint32_t waited_ms);

// What stands under a file's name, read right before the file is placed or
// taken away.
enum TargetState {
  TargetMissing,  // nothing: the new file may take the name
  TargetSame,     // exactly the shipped bytes
  TargetChanged,  // other bytes, or bytes that could not be read
  TargetLocked    // open in another program that locked ranges of it
};
// The state a comparison ends in when a read fails with `read_error`: a
// range that another program locked (33) can be neither read nor, while that
// program has the file open, moved; any other unread byte may be the shop's.
TargetState StateAfterReadFailure(uint32_t read_error);

// What placing the complete temporary file takes in each state.
enum PlacementStep {
  PlaceLeaveAlone,     // nothing to write: the temporary file goes
  PlaceMoveNew,        // one move that must not replace anything
  PlaceKeepThenMove,   // the old file is moved into the backup folder, then the new one in
  PlaceRefuse          // nothing can be done while the other program has it open
};
PlacementStep DecidePlacement(TargetState state);

// A move that may not replace anything was refused because a file took the
// name meanwhile (183 or 80): the name is read again, and that file kept.
bool AppearedMeanwhile(uint32_t move_error);
