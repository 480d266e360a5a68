#include "installer/replace_rule.h"

enum {
  InvalidFunction = 1,     // ERROR_INVALID_FUNCTION
  AccessDenied = 5,        // ERROR_ACCESS_DENIED
  NotSameDevice = 17,      // ERROR_NOT_SAME_DEVICE
  SharingViolation = 32,   // ERROR_SHARING_VIOLATION
  LockViolation = 33,      // ERROR_LOCK_VIOLATION
  NotSupported = 50,       // ERROR_NOT_SUPPORTED
  FileExists = 80,         // ERROR_FILE_EXISTS
  AlreadyExists = 183,     // ERROR_ALREADY_EXISTS
  TooManyLinks = 1142      // ERROR_TOO_MANY_LINKS
};

static bool IsPassingHoldError(uint32_t error) {
  return error == AccessDenied || error == SharingViolation || error == LockViolation;
}

bool MayRetryAfter(const RetryBudget &budget, uint32_t error) {
  return IsPassingHoldError(error) && budget.file_waited_ms + RetryStepMs <= RetryFileMs &&
         budget.action_waited_ms + RetryStepMs <= RetryActionMs;
}

void ChargeRetryWait(RetryBudget *budget, uint32_t waited_ms) {
  budget->file_waited_ms += waited_ms;
  budget->action_waited_ms += waited_ms;
}

PlacementStep DecidePlacement(TargetState state) {
  switch (state) {
    case TargetMissing:
      return PlaceMoveNew;
    case TargetSame:
      return PlaceLeaveAlone;
    default:
      return PlaceKeepThenReplace;
  }
}

bool AppearedMeanwhile(uint32_t move_error) { return move_error == AlreadyExists || move_error == FileExists; }

bool MustCopyInsteadOfLink(uint32_t link_error) {
  return link_error == InvalidFunction || link_error == NotSupported || link_error == TooManyLinks ||
         link_error == NotSameDevice;
}
