#include "installer/replace_rule.h"

enum {
  AccessDenied = 5,          // ERROR_ACCESS_DENIED
  SharingViolation = 32,     // ERROR_SHARING_VIOLATION
  LockViolation = 33,        // ERROR_LOCK_VIOLATION
  RestoreHalfDone = 1177,    // ERROR_UNABLE_TO_MOVE_REPLACEMENT_2
  AttributesUnread = 0xFFFFFFFFu,
  DirectoryAttribute = 0x10,     // FILE_ATTRIBUTE_DIRECTORY
  ReparsePointAttribute = 0x400  // FILE_ATTRIBUTE_REPARSE_POINT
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

bool MustRestoreKeptCopy(uint32_t replace_error) { return replace_error == RestoreHalfDone; }

uint32_t CheckProgramFolder(uint32_t created_error, uint32_t attributes) {
  if (attributes == AttributesUnread || !(attributes & DirectoryAttribute)) return created_error;
  if (attributes & ReparsePointAttribute) return FolderIsLinkError;
  return 0;
}
