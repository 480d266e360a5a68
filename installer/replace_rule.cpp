/*
 * Decides, with no system calls, how the actions treat a file: the budget makers set hold or tidy
 * limits, MayRetryAfter weighs each further wait against both totals, ChargeRetryWait books it,
 * and the state and step functions turn a read failure or what stands under a name into a
 * placement step.
 */
#include "installer/replace_rule.h"

enum {
  AccessDenied = 5,        // ERROR_ACCESS_DENIED
  SharingViolation = 32,   // ERROR_SHARING_VIOLATION
  LockViolation = 33,      // ERROR_LOCK_VIOLATION
  FileExists = 80,         // ERROR_FILE_EXISTS
  AlreadyExists = 183      // ERROR_ALREADY_EXISTS
};

RetryBudget NewHoldBudget(void) { return RetryBudget{0, 0, RetryFileMs, RetryActionMs}; }
RetryBudget NewTidyBudget(void) { return RetryBudget{0, 0, TidyFileMs, TidyActionMs}; }

static bool IsPassingHoldError(uint32_t error) {
  return error == AccessDenied || error == SharingViolation || error == LockViolation;
}

bool MayRetryAfter(const RetryBudget &budget, uint32_t error) {
  // A wait is allowed only while it still fits both limits: with a 2000 ms file limit, 1900 ms
  // already waited passes (1900 + 100 = 2000), and 2000 ms fails.
  return IsPassingHoldError(error) && budget.file_waited_ms + RetryStepMs <= budget.file_limit_ms &&
         budget.action_waited_ms + RetryStepMs <= budget.action_limit_ms;
}

void ChargeRetryWait(RetryBudget *budget, uint32_t waited_ms) {
  budget->file_waited_ms += waited_ms;
  budget->action_waited_ms += waited_ms;
}

TargetState StateAfterReadFailure(uint32_t read_error) {
  return read_error == LockViolation ? TargetLocked : TargetChanged;
}

PlacementStep DecidePlacement(TargetState state) {
  switch (state) {
    case TargetMissing:
      return PlaceMoveNew;
    case TargetSame:
      return PlaceLeaveAlone;
    case TargetLocked:
      return PlaceRefuse;
    default:
      return PlaceKeepThenMove;
  }
}

bool AppearedMeanwhile(uint32_t move_error) { return move_error == AlreadyExists || move_error == FileExists; }
