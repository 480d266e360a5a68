// The install action's rules for putting a file in place on a busy machine:
// which failures are worth waiting for, how long, and what each state of the
// file under the target's name asks for. Pure: the action makes the calls,
// these decide; tested natively.
#pragma once
#include <stdint.h>

enum {
  RetryStepMs = 100,        // the wait between two attempts
  RetryFileMs = 2000,       // the most one file waits in all
  RetryActionMs = 5000      // the most one install action waits in all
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

// What stands under a file's name, read right before the file is placed.
enum TargetState {
  TargetMissing,  // nothing: the new file may take the name
  TargetSame,     // exactly the shipped bytes
  TargetChanged   // other bytes, or bytes that could not be read
};

// What placing the complete temporary file takes in each state.
enum PlacementStep {
  PlaceLeaveAlone,      // nothing to write: the temporary file goes
  PlaceMoveNew,         // one move that must not replace anything
  PlaceKeepThenReplace  // the old bytes are kept first, then one replacing move
};
PlacementStep DecidePlacement(TargetState state);

// A move of a new file that was refused because a file took the name
// meanwhile (183 or 80): the name is read again and that file kept first.
bool AppearedMeanwhile(uint32_t move_error);

// A hard link to keep the old bytes that the volume cannot make (FAT32
// answers 1 or 50; 1142 when the file has too many links, 17 across
// volumes): the old bytes are copied instead.
bool MustCopyInsteadOfLink(uint32_t link_error);
