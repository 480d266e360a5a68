// The fault injector: a DLL that the test driver loads into a running
// program (CreateRemoteThread of LoadLibraryW). On load it finds the plan in
// the file mapping named after its process (fault_plan.h), and replaces the
// main module's import entries of every watched function with its own, which
// log each call and fail or end the planned ones, or do another program's
// act right before them. Without a plan it changes nothing. COM methods are
// no imports: the objects that CoCreateInstance and QueryInterface hand to
// the main module get a copy of their method table with SetPath,
// SetWorkingDirectory, Save and QueryInterface replaced.
//
// With a plan it also answers as Windows does where Wine differs
// (WindowsAnswers below): Wine run as root lets a read-only file be written,
// replaced and deleted, has no image sections for our mapping, produces no
// lock conflicts on reads, and its drives all have hard links.
//
// Nothing here may change the last error of a call that goes through: acts
// and the checks for Windows' answers keep it as it was.
#include <windows.h>
#include <objbase.h>
#include <shlobj.h>
#include <errno.h>
#include <stdlib.h>

#include "tests/faults/fault_plan.h"

static FaultBlock *Block;
static void *Real[FaultFunctionCount];
static uint32_t PlanMatches[2];        // calls so far that match plan and second_plan
static DWORD DecidedError;             // the error of the plan that failed the call at hand
static int32_t CurrentEntry = -1;      // the log entry of the call at hand; -1: none
static uintptr_t MainStart, MainEnd;   // the main module's image

// ---- the decision ----------------------------------------------------------

// File handles the main module opened, with the file's name, so that the
// log names the file that a read, write or flush was about.
struct OpenFileName {
  HANDLE handle;
  char name[FaultNameChars];
};
static OpenFileName OpenNames[32];

static void CopyLastPart(char *out, const char *path_a, const wchar_t *path_w) {
  out[0] = 0;
  if (path_a == NULL && path_w == NULL) return;
  size_t start = 0, length = 0;
  for (size_t i = 0; path_a ? path_a[i] != 0 : path_w[i] != 0; i++) {
    unsigned c = path_a ? (unsigned char)path_a[i] : (unsigned)path_w[i];
    if (c == '\\' || c == '/') start = i + 1;
    length = i + 1;
  }
  size_t n = 0;
  for (size_t i = start; i < length && n + 1 < FaultNameChars; i++, n++) {
    unsigned c = path_a ? (unsigned char)path_a[i] : (unsigned)path_w[i];
    out[n] = c < 0x80 ? (char)c : '?';
  }
  out[n] = 0;
}

static void RememberHandle(HANDLE handle, const char *path_a, const wchar_t *path_w) {
  if (handle == INVALID_HANDLE_VALUE || handle == NULL) return;
  OpenFileName *slot = &OpenNames[((uintptr_t)handle >> 2) % 32];
  slot->handle = handle;
  CopyLastPart(slot->name, path_a, path_w);
}

static const char *HandleName(HANDLE handle) {
  const OpenFileName &slot = OpenNames[((uintptr_t)handle >> 2) % 32];
  return slot.handle == handle ? slot.name : "";
}

static bool FromMainModule(void *caller) {
  return (uintptr_t)caller >= MainStart && (uintptr_t)caller < MainEnd;
}

static bool SameTextIgnoringCase(const char *a, const char *b) {
  for (; *a != 0 && *b != 0; a++, b++) {
    char x = *a >= 'a' && *a <= 'z' ? (char)(*a - 32) : *a;
    char y = *b >= 'a' && *b <= 'z' ? (char)(*b - 32) : *b;
    if (x != y) return false;
  }
  return *a == *b;
}

static void CopyText(char *out, size_t out_nbytes, const char *text) {
  size_t i = 0;
  for (; text != NULL && text[i] != 0 && i + 1 < out_nbytes; i++) out[i] = text[i];
  out[i] = 0;
}

static bool MatchesPlan(const FaultPlan &plan, uint32_t function, void *caller, const char *name) {
  return plan.action != FaultActionCount && plan.function == function &&
         (plan.caller == 0 || plan.caller == (uint32_t)(uintptr_t)caller) &&
         (plan.name[0] == 0 || SameTextIgnoringCase(plan.name, name != NULL ? name : ""));
}

// What a plan makes of the k-th call that matches it. An act comes once, at k.
enum PlanStep { StepPass, StepFail, StepEnd, StepAct };
static PlanStep PlannedStep(const FaultPlan &plan, uint32_t k) {
  if (k < plan.first_call) return StepPass;
  if (plan.action == FaultActionAct) return k == plan.first_call ? StepAct : StepPass;
  if (plan.call_count != FaultEveryCall && k - plan.first_call >= plan.call_count) return StepPass;
  return plan.action == FaultActionEnd ? StepEnd : StepFail;
}

// ---- acts: what another program does between two calls -----------------------

// A file as Windows tells files apart: the same file under another name (a
// rename, a hard link) is still the same.
struct FileIdentity {
  DWORD volume, index_high, index_low;
};

static bool SameFile(const FileIdentity &a, const FileIdentity &b) {
  return a.volume == b.volume && a.index_high == b.index_high && a.index_low == b.index_low;
}

static bool IdentityOfHandle(HANDLE file, FileIdentity *id) {
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(file, &info)) return false;
  *id = FileIdentity{info.dwVolumeSerialNumber, info.nFileIndexHigh, info.nFileIndexLow};
  return true;
}

// Opens the name for its attributes only, which no sharing refuses.
static bool IdentityOfPath(const char *path_a, const wchar_t *path_w, FileIdentity *id) {
  const DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
  HANDLE file = path_a != NULL ? CreateFileA(path_a, FILE_READ_ATTRIBUTES, share, NULL, OPEN_EXISTING,
                                             FILE_FLAG_BACKUP_SEMANTICS, NULL)
                               : CreateFileW(path_w, FILE_READ_ATTRIBUTES, share, NULL, OPEN_EXISTING,
                                             FILE_FLAG_BACKUP_SEMANTICS, NULL);
  if (file == INVALID_HANDLE_VALUE) return false;
  bool known = IdentityOfHandle(file, id);
  CloseHandle(file);
  return known;
}

// What the acts left running: holders, mapped images, locked ranges. Each
// lives until it is released or the process ends.
struct ActiveHold {
  HANDLE handle;
  int plan;            // 0: plan, 1: second_plan
  uint32_t remaining;  // counted calls still to find it held; FaultEveryCall: to the end
};
struct MappedImage {
  FileIdentity id;
  HANDLE mapping;
  void *view;
};
struct LockedRange {
  FileIdentity id;
  HANDLE handle;
  uint64_t offset, length;
};
static ActiveHold Holds[2];
static int HoldCount;
static MappedImage MappedImages[2];
static int MappedImageCount;
static LockedRange LockedRanges[2];
static int LockedRangeCount;

// A few hundred bytes that no act wrote before: the act, the call, the
// process and the time.
static DWORD MakeMarker(char *out, DWORD out_nbytes, uint32_t act, uint32_t sequence) {
  static uint32_t made;
  char head[256];
  int n = wsprintfA(head, "Another program's bytes: %s before watched call %u in process %u, tick %u, act %u. ",
                    FaultActName(act), (unsigned)sequence, (unsigned)GetCurrentProcessId(),
                    (unsigned)GetTickCount(), (unsigned)++made);
  DWORD length = 300 < out_nbytes ? 300 : out_nbytes;
  for (DWORD i = 0; i < length; i++) out[i] = i < (DWORD)n ? head[i] : (char)('a' + i % 26);
  return length;
}

static bool WriteAll(HANDLE file, const char *bytes, DWORD nbytes) {
  DWORD written = 0;
  return WriteFile(file, bytes, nbytes, &written, NULL) && written == nbytes;
}

// Reads the whole of `file` from its start into the record's size and hash,
// and its first bytes when the act wrote none.
static void RecordBytes(FaultActRecord *record, HANDLE file, bool keep_written) {
  LARGE_INTEGER zero = {};
  if (!SetFilePointerEx(file, zero, NULL, FILE_BEGIN)) return;
  static char chunk[64 * 1024];
  uint64_t hash = FaultBytesHash(NULL, 0);
  uint32_t size = 0;
  for (;;) {
    DWORD got = 0;
    if (!ReadFile(file, chunk, sizeof chunk, &got, NULL)) return;
    if (got == 0) break;
    if (!keep_written && size < FaultActBytesCapacity) {
      DWORD take = FaultActBytesCapacity - size < got ? FaultActBytesCapacity - size : got;
      for (DWORD i = 0; i < take; i++) record->bytes[size + i] = chunk[i];
      record->bytes_count = size + take;
    }
    hash = FaultBytesHash(chunk, got, hash);
    size += got;
  }
  record->present = 1;
  record->size = size;
  record->hash = hash;
}

// The target as the act left it. `own` is a handle of the act's that may
// read it (a holder that shares nothing refuses every other open).
static void RecordTarget(FaultActRecord *record, HANDLE own, bool keep_written) {
  record->present = 0;
  if (own != INVALID_HANDLE_VALUE && own != NULL) {
    RecordBytes(record, own, keep_written);
    if (record->present) return;
  }
  HANDLE file = CreateFileA(record->target, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                            NULL, OPEN_EXISTING, 0, NULL);
  if (file == INVALID_HANDLE_VALUE) return;
  RecordBytes(record, file, keep_written);
  CloseHandle(file);
}

// Writes `bytes` as a new file at `path`; false, with the error, when not.
static DWORD CreateWithBytes(const char *path, const char *bytes, DWORD nbytes) {
  HANDLE file = CreateFileA(path, GENERIC_WRITE, 0, NULL, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, NULL);
  if (file == INVALID_HANDLE_VALUE) return GetLastError();
  DWORD error = WriteAll(file, bytes, nbytes) ? 0 : GetLastError();
  if (!CloseHandle(file) && error == 0) error = GetLastError();
  return error;
}

static DWORD ActWrite(FaultActRecord *record, const char *marker, DWORD nbytes) {
  HANDLE file = CreateFileA(record->target, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, NULL, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, NULL);
  if (file == INVALID_HANDLE_VALUE) return GetLastError();
  DWORD error = WriteAll(file, marker, nbytes) ? 0 : GetLastError();
  if (!CloseHandle(file) && error == 0) error = GetLastError();
  return error;
}

static DWORD ActRenameSave(FaultActRecord *record, const char *marker, DWORD nbytes) {
  char saved[FaultPathChars + 8];
  wsprintfA(saved, "%s.sav", record->target);
  DeleteFileA(saved);
  DWORD error = CreateWithBytes(saved, marker, nbytes);
  if (error == 0 && !MoveFileExA(saved, record->target, MOVEFILE_REPLACE_EXISTING)) error = GetLastError();
  if (error != 0) DeleteFileA(saved);
  return error;
}

// Deletes the name as Windows 10 does, where it goes at once even while
// others hold the file with FILE_SHARE_DELETE (under Wine it would stay
// until they let go): the file is moved aside first, then deleted.
static DWORD ActRecreate(FaultActRecord *record, const char *marker, DWORD nbytes) {
  static uint32_t asides;
  char aside[FaultPathChars + 40];
  wsprintfA(aside, "%s.gone-%u-%u", record->target, (unsigned)GetCurrentProcessId(), (unsigned)++asides);
  if (!MoveFileExA(record->target, aside, 0)) return GetLastError();
  DeleteFileA(aside);
  return CreateWithBytes(record->target, marker, nbytes);
}

static DWORD ActReadOnly(FaultActRecord *record) {
  DWORD attributes = GetFileAttributesA(record->target);
  if (attributes == INVALID_FILE_ATTRIBUTES) return GetLastError();
  attributes &= ~(DWORD)FILE_ATTRIBUTE_NORMAL;
  return SetFileAttributesA(record->target, attributes | FILE_ATTRIBUTE_READONLY) ? 0 : GetLastError();
}

static DWORD ActHold(FaultActRecord *record, const FaultPlan &plan, int which, HANDLE *own) {
  if (HoldCount == 2) return ERROR_TOO_MANY_OPEN_FILES;
  HANDLE file = CreateFileA(record->target, plan.act_access, plan.act_share, NULL, OPEN_EXISTING,
                            FILE_FLAG_BACKUP_SEMANTICS, NULL);
  if (file == INVALID_HANDLE_VALUE) return GetLastError();
  Holds[HoldCount++] = ActiveHold{file, which, plan.act_calls};
  if (plan.act_access & (GENERIC_READ | FILE_READ_DATA)) *own = file;
  return 0;
}

// A running program's image: the loader opens the file sharing reads and
// deletion, maps it and closes the file; the view stays.
static DWORD ActMap(FaultActRecord *record) {
  if (MappedImageCount == 2) return ERROR_TOO_MANY_OPEN_FILES;
  HANDLE file = CreateFileA(record->target, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, NULL, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, NULL);
  if (file == INVALID_HANDLE_VALUE) return GetLastError();
  MappedImage image = {};
  DWORD error = IdentityOfHandle(file, &image.id) ? 0 : GetLastError();
  if (error == 0) {
    image.mapping = CreateFileMappingA(file, NULL, PAGE_READONLY, 0, 0, NULL);
    if (image.mapping == NULL) error = GetLastError();
  }
  if (error == 0) {
    image.view = MapViewOfFile(image.mapping, FILE_MAP_READ, 0, 0, 0);
    if (image.view == NULL) {
      error = GetLastError();
      CloseHandle(image.mapping);
    }
  }
  CloseHandle(file);
  if (error == 0) MappedImages[MappedImageCount++] = image;
  return error;
}

static DWORD ActLock(FaultActRecord *record, const FaultPlan &plan, HANDLE *own) {
  if (LockedRangeCount == 2) return ERROR_TOO_MANY_OPEN_FILES;
  HANDLE file = CreateFileA(record->target, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, NULL,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, NULL);
  if (file == INVALID_HANDLE_VALUE) return GetLastError();
  LockedRange range = {};
  range.handle = file;
  range.offset = plan.act_offset;
  range.length = plan.act_length;
  if (!IdentityOfHandle(file, &range.id) || !LockFile(file, plan.act_offset, 0, plan.act_length, 0)) {
    DWORD error = GetLastError();
    CloseHandle(file);
    return error;
  }
  LockedRanges[LockedRangeCount++] = range;
  *own = file;
  return 0;
}

// An act that only the host can do: a request file on C:, answered by a
// thread of the test (fault_control.h) with a file holding the error number.
static DWORD ActOnHost(const FaultPlan &plan) {
  char text[3 * FaultPathChars];
  int n = wsprintfA(text, "%s\r\n%s\r\n%s\r\n", FaultActName(plan.act), plan.act_target, plan.act_link_to);
  DeleteFileA(FaultHostAnswerPath);
  HANDLE file = CreateFileA(FaultHostRequestPartPath, GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
  if (file == INVALID_HANDLE_VALUE) return GetLastError();
  bool written = WriteAll(file, text, (DWORD)n);
  CloseHandle(file);
  if (!written || !MoveFileExA(FaultHostRequestPartPath, FaultHostRequestPath, MOVEFILE_REPLACE_EXISTING))
    return GetLastError();
  for (DWORD start = GetTickCount(); GetTickCount() - start < FaultHostActTimeoutMs; Sleep(2)) {
    HANDLE answer = CreateFileA(FaultHostAnswerPath, GENERIC_READ, 0, NULL, OPEN_EXISTING, 0, NULL);
    if (answer == INVALID_HANDLE_VALUE) continue;
    char number[16] = {0};
    DWORD got = 0;
    ReadFile(answer, number, sizeof number - 1, &got, NULL);
    CloseHandle(answer);
    DeleteFileA(FaultHostAnswerPath);
    DWORD error = 0;
    for (DWORD i = 0; i < got && number[i] >= '0' && number[i] <= '9'; i++) error = error * 10 + (number[i] - '0');
    return error;
  }
  DeleteFileA(FaultHostRequestPath);
  return WAIT_TIMEOUT;
}

// Does plan `which`'s act right before the call with sequence number `sequence`.
static void DoAct(int which, uint32_t sequence) {
  const FaultPlan &plan = which == 0 ? Block->plan : Block->second_plan;
  FaultActRecord *record = &Block->act_records[which];
  DWORD saved_error = GetLastError();
  record->reached = 1;
  record->sequence = sequence;
  record->act = plan.act;
  CopyText(record->target, sizeof record->target, plan.act_target);
  char marker[FaultActBytesCapacity];
  DWORD marker_nbytes = 0;
  bool writes = plan.act == FaultActWrite || plan.act == FaultActRenameSave || plan.act == FaultActRecreate;
  if (writes) marker_nbytes = MakeMarker(marker, sizeof marker, plan.act, sequence);
  HANDLE own = INVALID_HANDLE_VALUE;
  DWORD error = ERROR_INVALID_PARAMETER;
  switch (plan.act) {
    case FaultActWrite: error = ActWrite(record, marker, marker_nbytes); break;
    case FaultActRenameSave: error = ActRenameSave(record, marker, marker_nbytes); break;
    case FaultActRecreate: error = ActRecreate(record, marker, marker_nbytes); break;
    case FaultActReadOnly: error = ActReadOnly(record); break;
    case FaultActHold: error = ActHold(record, plan, which, &own); break;
    case FaultActMap: error = ActMap(record); break;
    case FaultActLock: error = ActLock(record, plan, &own); break;
    case FaultActHostLink: error = ActOnHost(plan); break;
    default: break;
  }
  record->happened = error == 0;
  record->error = error;
  if (writes && error == 0) {
    for (DWORD i = 0; i < marker_nbytes; i++) record->bytes[i] = marker[i];
    record->bytes_count = marker_nbytes;
  }
  if (plan.act == FaultActHostLink) {
    // A folder has no bytes: the record names what it now points to.
    CopyText(record->bytes, sizeof record->bytes, plan.act_link_to);
    record->bytes_count = lstrlenA(record->bytes);
    record->present = GetFileAttributesA(record->target) != INVALID_FILE_ATTRIBUTES;
  } else {
    RecordTarget(record, own, writes && error == 0);
  }
  SetLastError(saved_error);
}

// Lets go of the holds whose calls have run out, right before a call;
// `matched` tells which plans the call matches.
static void ReleaseHolds(const bool matched[2]) {
  for (int i = 0; i < HoldCount; i++) {
    ActiveHold &hold = Holds[i];
    if (hold.handle == NULL || hold.remaining == FaultEveryCall) continue;
    const FaultPlan &plan = hold.plan == 0 ? Block->plan : Block->second_plan;
    if (plan.act_count == FaultHoldPlanCalls && !matched[hold.plan]) continue;
    if (hold.remaining > 0) {
      hold.remaining--;
      continue;
    }
    DWORD saved_error = GetLastError();
    CloseHandle(hold.handle);
    SetLastError(saved_error);
    hold.handle = NULL;
    Block->act_records[hold.plan].released = 1;
  }
}

// ---- deciding one call ----------------------------------------------------------

// How the main module asked for a file, as the log keeps it.
struct CallDetail {
  uint32_t flags;
  uint16_t share, disposition;
};

// Logs one call of `function` from `caller` and decides it: true when it is
// to fail, with the plan's error; a call to end the process never returns.
// An act planned for it is done first.
static bool DecideCall(uint32_t function, void *caller, const char *name, CallDetail detail = CallDetail()) {
  CurrentEntry = -1;
  if (Block == NULL) return false;
  uint32_t number = ++Block->call_total[function];
  uint32_t sequence = ++Block->sequence;
  Block->last_call_sequence = sequence;
  const FaultPlan *plans[2] = {&Block->plan, &Block->second_plan};
  bool matched[2];
  PlanStep steps[2] = {StepPass, StepPass};
  for (int i = 0; i < 2; i++) {
    matched[i] = MatchesPlan(*plans[i], function, caller, name);
    // The second plan counts only the calls that the first lets go on.
    if (matched[i] && (i == 0 || steps[0] == StepPass || steps[0] == StepAct))
      steps[i] = PlannedStep(*plans[i], ++PlanMatches[i]);
  }
  ReleaseHolds(matched);
  uint8_t act = FaultActNone;
  for (int i = 0; i < 2; i++)
    if (steps[i] == StepAct) {
      DoAct(i, sequence);
      if (act == FaultActNone) act = (uint8_t)plans[i]->act;
    }
  uint8_t outcome = FaultOutcomePassed;
  for (int i = 1; i >= 0; i--)
    if (steps[i] == StepFail || steps[i] == StepEnd) {
      outcome = steps[i] == StepEnd ? FaultOutcomeEnded : FaultOutcomeFailed;
      DecidedError = plans[i]->error;
    }
  if (Block->log_count < FaultLogCapacity) {
    FaultCall &entry = Block->log[Block->log_count];
    entry.function = (uint16_t)function;
    entry.outcome = outcome;
    entry.act = act;
    entry.caller = (uint32_t)(uintptr_t)caller;
    entry.number = number;
    entry.sequence = sequence;
    entry.flags = detail.flags;
    entry.share = detail.share;
    entry.disposition = detail.disposition;
    CopyText(entry.name, sizeof entry.name, name);
    CurrentEntry = (int32_t)Block->log_count;
  }
  Block->log_count++;
  if (outcome == FaultOutcomePassed) return false;
  Block->planned_hits++;
  if (outcome == FaultOutcomeEnded) {
    TerminateProcess(GetCurrentProcess(), FaultEndedExitCode);
    for (;;) Sleep(1000);
  }
  return true;
}

static bool DecidePathCall(uint32_t function, void *caller, const char *path_a, const wchar_t *path_w,
                           CallDetail detail = CallDetail()) {
  char name[FaultNameChars];
  CopyLastPart(name, path_a, path_w);
  return DecideCall(function, caller, name, detail);
}

static DWORD PlannedError(void) { return DecidedError; }

// ---- Windows' answers where Wine's differ ----------------------------------------

// What a call is about, for the rules.
struct CallFacts {
  const char *path_a;       // the file named (MoveFileExA: the name replaced; CopyFileA: the source)
  const wchar_t *path_w;
  DWORD access, disposition, flags;
  HANDLE file;              // ReadFile, WriteFile
  DWORD nbytes;
};

enum WindowsRule {
  ReplacesReadOnly,   // MoveFileExA with MOVEFILE_REPLACE_EXISTING onto a read-only file
  DeletesReadOnly,    // DeleteFileA of a read-only file
  OpensReadOnlyToWrite,  // CreateFile asking to write data to, or truncate, a read-only file
  ReplacesImage,      // MoveFileExA with MOVEFILE_REPLACE_EXISTING onto a running program's image
  DeletesImage,       // DeleteFileA of a running program's image
  OpensImageToWrite,  // CreateFile asking to write data to, or truncate, a running program's image
  LinksWithoutLinks,  // CreateHardLinkA on a volume without hard links (FAT32)
  CrossesLockedRange,  // ReadFile or WriteFile over a range another handle locked
  CopiesLockedFile    // CopyFileA of a file with a range another handle locked (the copy reads it)
};

// One rule per difference; its source says where Windows' answer is shown
// (the README's table names them too).
struct WindowsAnswer {
  uint32_t function;
  WindowsRule rule;
  DWORD error;
  const char *source;
};
static const WindowsAnswer WindowsAnswers[] = {
    {FaultMoveFileExA, ReplacesReadOnly, ERROR_ACCESS_DENIED,
     "ntdll/tests/file.c test_file_rename_information_ex: replacing a read-only file"},
    {FaultDeleteFileA, DeletesReadOnly, ERROR_ACCESS_DENIED, "kernel32/tests/file.c test_file_readonly_access"},
    {FaultCreateFileA, OpensReadOnlyToWrite, ERROR_ACCESS_DENIED, "kernel32/tests/file.c test_file_readonly_access"},
    {FaultCreateFileW, OpensReadOnlyToWrite, ERROR_ACCESS_DENIED, "kernel32/tests/file.c test_file_readonly_access"},
    {FaultMoveFileExA, ReplacesImage, ERROR_ACCESS_DENIED,
     "kernel32/tests/file.c test_DeleteFileA: an image section keeps its file (a replacing move deletes it)"},
    {FaultDeleteFileA, DeletesImage, ERROR_ACCESS_DENIED, "kernel32/tests/file.c test_DeleteFileA"},
    {FaultCreateFileA, OpensImageToWrite, ERROR_SHARING_VIOLATION,
     "kernel32/tests/file.c test_file_sharing (is_sharing_map_compatible, CREATE_ALWAYS over SEC_IMAGE)"},
    {FaultCreateFileW, OpensImageToWrite, ERROR_SHARING_VIOLATION, "kernel32/tests/file.c test_file_sharing"},
    {FaultCreateHardLinkA, LinksWithoutLinks, ERROR_INVALID_FUNCTION,
     "CreateHardLink documentation (NTFS only); MS-FSCC FileLinkInformation"},
    {FaultReadFile, CrossesLockedRange, ERROR_LOCK_VIOLATION,
     "LockFile and ReadFile documentation; ntdll/tests/error.c STATUS_FILE_LOCK_CONFLICT"},
    {FaultWriteFile, CrossesLockedRange, ERROR_LOCK_VIOLATION,
     "LockFile and WriteFile documentation; ntdll/tests/error.c STATUS_FILE_LOCK_CONFLICT"},
    {FaultCopyFileA, CopiesLockedFile, ERROR_LOCK_VIOLATION, "LockFile documentation (the copy reads the range)"},
};

static bool IsReadOnlyFile(const CallFacts &facts) {
  DWORD attributes = facts.path_a != NULL ? GetFileAttributesA(facts.path_a) : GetFileAttributesW(facts.path_w);
  return attributes != INVALID_FILE_ATTRIBUTES &&
         (attributes & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_DIRECTORY)) == FILE_ATTRIBUTE_READONLY;
}

static bool IsMappedImage(const CallFacts &facts) {
  FileIdentity id;
  if (MappedImageCount == 0 || !IdentityOfPath(facts.path_a, facts.path_w, &id)) return false;
  for (int i = 0; i < MappedImageCount; i++)
    if (SameFile(MappedImages[i].id, id)) return true;
  return false;
}

// Asks to change the file's data: write access, or a disposition that truncates it.
static bool AsksToWrite(const CallFacts &facts) {
  return (facts.access & (GENERIC_WRITE | GENERIC_ALL | FILE_WRITE_DATA | FILE_APPEND_DATA)) != 0 ||
         facts.disposition == CREATE_ALWAYS || facts.disposition == TRUNCATE_EXISTING ||
         (facts.flags & FILE_FLAG_DELETE_ON_CLOSE) != 0;
}

static bool OverlapsLockedRange(const FileIdentity &id, uint64_t offset, uint64_t length) {
  for (int i = 0; i < LockedRangeCount; i++) {
    const LockedRange &range = LockedRanges[i];
    if (SameFile(range.id, id) && length > 0 && offset < range.offset + range.length && range.offset < offset + length)
      return true;
  }
  return false;
}

static bool CrossesLocked(const CallFacts &facts) {
  FileIdentity id;
  if (LockedRangeCount == 0 || !IdentityOfHandle(facts.file, &id)) return false;
  LARGE_INTEGER zero = {}, at = {};
  if (!SetFilePointerEx(facts.file, zero, &at, FILE_CURRENT)) return false;
  return OverlapsLockedRange(id, (uint64_t)at.QuadPart, facts.nbytes);
}

static bool CopiesLocked(const CallFacts &facts) {
  if (LockedRangeCount == 0) return false;
  HANDLE file = CreateFileA(facts.path_a, FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                            NULL, OPEN_EXISTING, 0, NULL);
  if (file == INVALID_HANDLE_VALUE) return false;
  FileIdentity id;
  LARGE_INTEGER size = {};
  bool locked = IdentityOfHandle(file, &id) && GetFileSizeEx(file, &size) &&
                OverlapsLockedRange(id, 0, (uint64_t)size.QuadPart);
  CloseHandle(file);
  return locked;
}

static bool RuleApplies(WindowsRule rule, const CallFacts &facts) {
  switch (rule) {
    case ReplacesReadOnly: return (facts.flags & MOVEFILE_REPLACE_EXISTING) && IsReadOnlyFile(facts);
    case DeletesReadOnly: return IsReadOnlyFile(facts);
    case OpensReadOnlyToWrite: return AsksToWrite(facts) && IsReadOnlyFile(facts);
    case ReplacesImage: return (facts.flags & MOVEFILE_REPLACE_EXISTING) && IsMappedImage(facts);
    case DeletesImage: return IsMappedImage(facts);
    case OpensImageToWrite: return AsksToWrite(facts) && IsMappedImage(facts);
    case LinksWithoutLinks: return Block->no_hard_links != 0;
    case CrossesLockedRange: return CrossesLocked(facts);
    case CopiesLockedFile: return CopiesLocked(facts);
  }
  return false;
}

// Windows' answer to a call that the plan lets go on, when it differs from
// what Wine would do: the error, with the call logged as answered; 0 when
// the real function is to run.
static DWORD WindowsAnswerTo(uint32_t function, const CallFacts &facts) {
  if (Block == NULL) return 0;
  DWORD saved_error = GetLastError();
  DWORD answer = 0;
  for (const WindowsAnswer &row : WindowsAnswers)
    if (row.function == function && RuleApplies(row.rule, facts)) {
      answer = row.error;
      break;
    }
  SetLastError(saved_error);
  if (answer == 0) return 0;
  Block->answered_count++;
  if (CurrentEntry >= 0) Block->log[CurrentEntry].outcome = FaultOutcomeAnswered;
  return answer;
}

#define CALLER __builtin_return_address(0)
#define REAL(function, type) ((type)Real[function])

// ---- files and folders -------------------------------------------------------

typedef HANDLE(WINAPI *CreateFileACall)(LPCSTR, DWORD, DWORD, LPSECURITY_ATTRIBUTES, DWORD, DWORD, HANDLE);
static HANDLE WINAPI HookCreateFileA(LPCSTR path, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security,
                                     DWORD disposition, DWORD flags, HANDLE model) {
  if (DecidePathCall(FaultCreateFileA, CALLER, path, NULL, CallDetail{access, (uint16_t)share, (uint16_t)disposition})) {
    SetLastError(PlannedError());
    return INVALID_HANDLE_VALUE;
  }
  if (DWORD answer = WindowsAnswerTo(FaultCreateFileA, CallFacts{path, NULL, access, disposition, flags, NULL, 0})) {
    SetLastError(answer);
    return INVALID_HANDLE_VALUE;
  }
  HANDLE file = REAL(FaultCreateFileA, CreateFileACall)(path, access, share, security, disposition, flags, model);
  DWORD error = GetLastError();
  RememberHandle(file, path, NULL);
  SetLastError(error);
  return file;
}

typedef HANDLE(WINAPI *CreateFileWCall)(LPCWSTR, DWORD, DWORD, LPSECURITY_ATTRIBUTES, DWORD, DWORD, HANDLE);
static HANDLE WINAPI HookCreateFileW(LPCWSTR path, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security,
                                     DWORD disposition, DWORD flags, HANDLE model) {
  if (DecidePathCall(FaultCreateFileW, CALLER, NULL, path, CallDetail{access, (uint16_t)share, (uint16_t)disposition})) {
    SetLastError(PlannedError());
    return INVALID_HANDLE_VALUE;
  }
  if (DWORD answer = WindowsAnswerTo(FaultCreateFileW, CallFacts{NULL, path, access, disposition, flags, NULL, 0})) {
    SetLastError(answer);
    return INVALID_HANDLE_VALUE;
  }
  HANDLE file = REAL(FaultCreateFileW, CreateFileWCall)(path, access, share, security, disposition, flags, model);
  DWORD error = GetLastError();
  RememberHandle(file, NULL, path);
  SetLastError(error);
  return file;
}

typedef BOOL(WINAPI *ReadFileCall)(HANDLE, LPVOID, DWORD, LPDWORD, LPOVERLAPPED);
static BOOL WINAPI HookReadFile(HANDLE file, LPVOID buffer, DWORD nbytes, LPDWORD read, LPOVERLAPPED overlapped) {
  DWORD answer = 0;
  if (DecideCall(FaultReadFile, CALLER, HandleName(file))) {
    answer = PlannedError();
  } else {
    answer = WindowsAnswerTo(FaultReadFile, CallFacts{NULL, NULL, 0, 0, 0, file, nbytes});
  }
  if (answer != 0) {
    if (read != NULL) *read = 0;
    SetLastError(answer);
    return FALSE;
  }
  return REAL(FaultReadFile, ReadFileCall)(file, buffer, nbytes, read, overlapped);
}

typedef BOOL(WINAPI *WriteFileCall)(HANDLE, LPCVOID, DWORD, LPDWORD, LPOVERLAPPED);
static BOOL WINAPI HookWriteFile(HANDLE file, LPCVOID buffer, DWORD nbytes, LPDWORD written,
                                 LPOVERLAPPED overlapped) {
  DWORD answer = 0;
  if (DecideCall(FaultWriteFile, CALLER, HandleName(file))) {
    answer = PlannedError();
  } else {
    answer = WindowsAnswerTo(FaultWriteFile, CallFacts{NULL, NULL, 0, 0, 0, file, nbytes});
  }
  if (answer != 0) {
    if (written != NULL) *written = 0;
    SetLastError(answer);
    return FALSE;
  }
  return REAL(FaultWriteFile, WriteFileCall)(file, buffer, nbytes, written, overlapped);
}

typedef BOOL(WINAPI *FlushFileBuffersCall)(HANDLE);
static BOOL WINAPI HookFlushFileBuffers(HANDLE file) {
  if (DecideCall(FaultFlushFileBuffers, CALLER, HandleName(file))) {
    SetLastError(PlannedError());
    return FALSE;
  }
  return REAL(FaultFlushFileBuffers, FlushFileBuffersCall)(file);
}

typedef DWORD(WINAPI *GetFileSizeCall)(HANDLE, LPDWORD);
static DWORD WINAPI HookGetFileSize(HANDLE file, LPDWORD high) {
  if (DecideCall(FaultGetFileSize, CALLER, HandleName(file))) {
    if (high != NULL) *high = 0;
    SetLastError(PlannedError());
    return INVALID_FILE_SIZE;
  }
  return REAL(FaultGetFileSize, GetFileSizeCall)(file, high);
}

typedef BOOL(WINAPI *GetFileInformationByHandleCall)(HANDLE, LPBY_HANDLE_FILE_INFORMATION);
static BOOL WINAPI HookGetFileInformationByHandle(HANDLE file, LPBY_HANDLE_FILE_INFORMATION info) {
  if (DecideCall(FaultGetFileInformationByHandle, CALLER, HandleName(file))) {
    SetLastError(PlannedError());
    return FALSE;
  }
  return REAL(FaultGetFileInformationByHandle, GetFileInformationByHandleCall)(file, info);
}

typedef DWORD(WINAPI *GetFileAttributesACall)(LPCSTR);
static DWORD WINAPI HookGetFileAttributesA(LPCSTR path) {
  if (DecidePathCall(FaultGetFileAttributesA, CALLER, path, NULL)) {
    SetLastError(PlannedError());
    return INVALID_FILE_ATTRIBUTES;
  }
  return REAL(FaultGetFileAttributesA, GetFileAttributesACall)(path);
}

typedef BOOL(WINAPI *SetFileAttributesACall)(LPCSTR, DWORD);
static BOOL WINAPI HookSetFileAttributesA(LPCSTR path, DWORD attributes) {
  if (DecidePathCall(FaultSetFileAttributesA, CALLER, path, NULL)) {
    SetLastError(PlannedError());
    return FALSE;
  }
  return REAL(FaultSetFileAttributesA, SetFileAttributesACall)(path, attributes);
}

typedef BOOL(WINAPI *MoveFileExACall)(LPCSTR, LPCSTR, DWORD);
static BOOL WINAPI HookMoveFileExA(LPCSTR from, LPCSTR to, DWORD flags) {
  if (DecidePathCall(FaultMoveFileExA, CALLER, to, NULL, CallDetail{flags, 0, 0})) {
    SetLastError(PlannedError());
    return FALSE;
  }
  if (DWORD answer = WindowsAnswerTo(FaultMoveFileExA, CallFacts{to, NULL, 0, 0, flags, NULL, 0})) {
    SetLastError(answer);
    return FALSE;
  }
  return REAL(FaultMoveFileExA, MoveFileExACall)(from, to, flags);
}

typedef BOOL(WINAPI *CreateHardLinkACall)(LPCSTR, LPCSTR, LPSECURITY_ATTRIBUTES);
static BOOL WINAPI HookCreateHardLinkA(LPCSTR link, LPCSTR existing, LPSECURITY_ATTRIBUTES security) {
  if (DecidePathCall(FaultCreateHardLinkA, CALLER, link, NULL)) {
    SetLastError(PlannedError());
    return FALSE;
  }
  if (DWORD answer = WindowsAnswerTo(FaultCreateHardLinkA, CallFacts{existing, NULL, 0, 0, 0, NULL, 0})) {
    SetLastError(answer);
    return FALSE;
  }
  return REAL(FaultCreateHardLinkA, CreateHardLinkACall)(link, existing, security);
}

typedef BOOL(WINAPI *CopyFileACall)(LPCSTR, LPCSTR, BOOL);
static BOOL WINAPI HookCopyFileA(LPCSTR from, LPCSTR to, BOOL fail_if_exists) {
  if (DecidePathCall(FaultCopyFileA, CALLER, to, NULL)) {
    SetLastError(PlannedError());
    return FALSE;
  }
  if (DWORD answer = WindowsAnswerTo(FaultCopyFileA, CallFacts{from, NULL, 0, 0, 0, NULL, 0})) {
    SetLastError(answer);
    return FALSE;
  }
  return REAL(FaultCopyFileA, CopyFileACall)(from, to, fail_if_exists);
}

typedef BOOL(WINAPI *PathCall)(LPCSTR);
static BOOL WINAPI HookDeleteFileA(LPCSTR path) {
  if (DecidePathCall(FaultDeleteFileA, CALLER, path, NULL)) {
    SetLastError(PlannedError());
    return FALSE;
  }
  if (DWORD answer = WindowsAnswerTo(FaultDeleteFileA, CallFacts{path, NULL, 0, 0, 0, NULL, 0})) {
    SetLastError(answer);
    return FALSE;
  }
  return REAL(FaultDeleteFileA, PathCall)(path);
}

typedef BOOL(WINAPI *CreateDirectoryACall)(LPCSTR, LPSECURITY_ATTRIBUTES);
static BOOL WINAPI HookCreateDirectoryA(LPCSTR path, LPSECURITY_ATTRIBUTES security) {
  if (DecidePathCall(FaultCreateDirectoryA, CALLER, path, NULL)) {
    SetLastError(PlannedError());
    return FALSE;
  }
  return REAL(FaultCreateDirectoryA, CreateDirectoryACall)(path, security);
}

static BOOL WINAPI HookRemoveDirectoryA(LPCSTR path) {
  if (DecidePathCall(FaultRemoveDirectoryA, CALLER, path, NULL)) {
    SetLastError(PlannedError());
    return FALSE;
  }
  return REAL(FaultRemoveDirectoryA, PathCall)(path);
}

typedef BOOL(WINAPI *WritePrivateProfileStringACall)(LPCSTR, LPCSTR, LPCSTR, LPCSTR);
static BOOL WINAPI HookWritePrivateProfileStringA(LPCSTR section, LPCSTR key, LPCSTR value, LPCSTR file) {
  if (DecidePathCall(FaultWritePrivateProfileStringA, CALLER, file, NULL)) {
    SetLastError(PlannedError());
    return FALSE;
  }
  return REAL(FaultWritePrivateProfileStringA, WritePrivateProfileStringACall)(section, key, value, file);
}

// ---- start-up ----------------------------------------------------------------

typedef HANDLE(WINAPI *CreateMutexACall)(LPSECURITY_ATTRIBUTES, BOOL, LPCSTR);
static HANDLE WINAPI HookCreateMutexA(LPSECURITY_ATTRIBUTES security, BOOL owned, LPCSTR name) {
  if (DecidePathCall(FaultCreateMutexA, CALLER, name, NULL)) {
    SetLastError(PlannedError());
    return NULL;
  }
  return REAL(FaultCreateMutexA, CreateMutexACall)(security, owned, name);
}

typedef DWORD(WINAPI *GetModuleFileNameWCall)(HMODULE, LPWSTR, DWORD);
static DWORD WINAPI HookGetModuleFileNameW(HMODULE module, LPWSTR path, DWORD units) {
  if (DecideCall(FaultGetModuleFileNameW, CALLER, "")) {
    if (path != NULL && units > 0) path[0] = 0;
    SetLastError(PlannedError());
    return 0;
  }
  return REAL(FaultGetModuleFileNameW, GetModuleFileNameWCall)(module, path, units);
}

// ---- shell and COM -------------------------------------------------------------

typedef HINSTANCE(WINAPI *ShellExecuteACall)(HWND, LPCSTR, LPCSTR, LPCSTR, LPCSTR, INT);
static HINSTANCE WINAPI HookShellExecuteA(HWND owner, LPCSTR verb, LPCSTR file, LPCSTR parameters,
                                          LPCSTR folder, INT show) {
  if (DecidePathCall(FaultShellExecuteA, CALLER, file, NULL)) {
    // The result is an error number of 32 or less on failure.
    DWORD error = PlannedError();
    SetLastError(error);
    return (HINSTANCE)(uintptr_t)(error <= 32 ? error : SE_ERR_ACCESSDENIED);
  }
  return REAL(FaultShellExecuteA, ShellExecuteACall)(owner, verb, file, parameters, folder, show);
}

typedef BOOL(WINAPI *SHGetSpecialFolderPathWCall)(HWND, LPWSTR, int, BOOL);
static BOOL WINAPI HookSHGetSpecialFolderPathW(HWND owner, LPWSTR path, int folder, BOOL create) {
  if (DecideCall(FaultSHGetSpecialFolderPathW, CALLER, "")) {
    SetLastError(PlannedError());
    return FALSE;
  }
  return REAL(FaultSHGetSpecialFolderPathW, SHGetSpecialFolderPathWCall)(owner, path, folder, create);
}

typedef HRESULT(WINAPI *CoInitializeCall)(LPVOID);
static HRESULT WINAPI HookCoInitialize(LPVOID reserved) {
  if (DecideCall(FaultCoInitialize, CALLER, "")) return (HRESULT)PlannedError();
  return REAL(FaultCoInitialize, CoInitializeCall)(reserved);
}

// Method tables copied for the objects handed to the main module: each copy
// is made once per original table and kind, and lives until the process ends.
enum { TableEntries = 24, TableCopyCapacity = 16 };
struct TableCopy {
  void **original;
  int entries;
  void *copy[TableEntries];
};
static TableCopy TableCopies[TableCopyCapacity];
static int TableCopyCount;

static void **OriginalTable(void *object) {
  void **current = *(void ***)object;
  for (int i = 0; i < TableCopyCount; i++)
    if (TableCopies[i].copy == current) return TableCopies[i].original;
  return current;
}

typedef HRESULT(STDMETHODCALLTYPE *QueryInterfaceCall)(void *, REFIID, void **);
typedef HRESULT(STDMETHODCALLTYPE *TextMethodCall)(void *, LPCSTR);
typedef HRESULT(STDMETHODCALLTYPE *SaveCall)(void *, LPCOLESTR, BOOL);
enum { QueryInterfaceIndex = 0, SetWorkingDirectoryIndex = 9, SetPathIndex = 20, SaveIndex = 6 };

static HRESULT STDMETHODCALLTYPE HookQueryInterface(void *self, REFIID iid, void **out);

static HRESULT STDMETHODCALLTYPE HookSetPath(void *self, LPCSTR path) {
  void *caller = CALLER;
  if (FromMainModule(caller) && DecidePathCall(FaultSetPath, caller, path, NULL)) return (HRESULT)PlannedError();
  return ((TextMethodCall)OriginalTable(self)[SetPathIndex])(self, path);
}

static HRESULT STDMETHODCALLTYPE HookSetWorkingDirectory(void *self, LPCSTR folder) {
  void *caller = CALLER;
  if (FromMainModule(caller) && DecidePathCall(FaultSetWorkingDirectory, caller, folder, NULL))
    return (HRESULT)PlannedError();
  return ((TextMethodCall)OriginalTable(self)[SetWorkingDirectoryIndex])(self, folder);
}

static HRESULT STDMETHODCALLTYPE HookSave(void *self, LPCOLESTR path, BOOL remember) {
  void *caller = CALLER;
  if (FromMainModule(caller) && DecidePathCall(FaultSave, caller, NULL, path)) return (HRESULT)PlannedError();
  return ((SaveCall)OriginalTable(self)[SaveIndex])(self, path, remember);
}

// Gives `object`, an interface `iid` of the shell-link object, a table copy
// in which the watched methods are replaced.
static void WatchInterface(void *object, REFIID iid) {
  if (object == NULL) return;
  void **original = OriginalTable(object);
  int entries = 3;
  if (IsEqualIID(iid, IID_IShellLinkA)) entries = SetPathIndex + 1;
  if (IsEqualIID(iid, IID_IPersistFile)) entries = 9;
  TableCopy *table = NULL;
  for (int i = 0; i < TableCopyCount && table == NULL; i++)
    if (TableCopies[i].original == original && TableCopies[i].entries == entries) table = &TableCopies[i];
  if (table == NULL) {
    if (TableCopyCount == TableCopyCapacity) return;
    table = &TableCopies[TableCopyCount++];
    table->original = original;
    table->entries = entries;
    for (int i = 0; i < entries; i++) table->copy[i] = original[i];
    table->copy[QueryInterfaceIndex] = (void *)HookQueryInterface;
    if (entries == SetPathIndex + 1) {
      table->copy[SetPathIndex] = (void *)HookSetPath;
      table->copy[SetWorkingDirectoryIndex] = (void *)HookSetWorkingDirectory;
    }
    if (entries == 9) table->copy[SaveIndex] = (void *)HookSave;
  }
  *(void ***)object = table->copy;
}

static HRESULT STDMETHODCALLTYPE HookQueryInterface(void *self, REFIID iid, void **out) {
  void *caller = CALLER;
  if (!FromMainModule(caller)) return ((QueryInterfaceCall)OriginalTable(self)[QueryInterfaceIndex])(self, iid, out);
  if (DecideCall(FaultQueryInterface, caller, "")) {
    if (out != NULL) *out = NULL;
    return (HRESULT)PlannedError();
  }
  HRESULT status = ((QueryInterfaceCall)OriginalTable(self)[QueryInterfaceIndex])(self, iid, out);
  if (SUCCEEDED(status) && out != NULL) WatchInterface(*out, iid);
  return status;
}

typedef HRESULT(WINAPI *CoCreateInstanceCall)(REFCLSID, LPUNKNOWN, DWORD, REFIID, LPVOID *);
static HRESULT WINAPI HookCoCreateInstance(REFCLSID clsid, LPUNKNOWN outer, DWORD context, REFIID iid, LPVOID *out) {
  if (DecideCall(FaultCoCreateInstance, CALLER, "")) {
    if (out != NULL) *out = NULL;
    return (HRESULT)PlannedError();
  }
  HRESULT status = REAL(FaultCoCreateInstance, CoCreateInstanceCall)(clsid, outer, context, iid, out);
  if (SUCCEEDED(status) && out != NULL && IsEqualCLSID(clsid, CLSID_ShellLink)) WatchInterface(*out, iid);
  return status;
}

// ---- memory --------------------------------------------------------------------

typedef void *(__cdecl *MallocCall)(size_t);
static void *__cdecl HookMalloc(size_t nbytes) {
  if (DecideCall(FaultMalloc, CALLER, "")) {
    errno = ENOMEM;
    return NULL;
  }
  return REAL(FaultMalloc, MallocCall)(nbytes);
}

// ---- watched without faults: the main loop's wait and the message boxes ----------

typedef BOOL(WINAPI *GetMessageACall)(LPMSG, HWND, UINT, UINT);
static GetMessageACall RealGetMessageA;
static BOOL WINAPI HookGetMessageA(LPMSG message, HWND window, UINT first, UINT last) {
  if (Block != NULL) {
    Block->last_loop_sequence = ++Block->sequence;
    if (Block->first_loop_sequence == 0) Block->first_loop_sequence = Block->last_loop_sequence;
  }
  return RealGetMessageA(message, window, first, last);
}

static void CopyBoxText(wchar_t *out, size_t out_units, const char *text_a, const wchar_t *text_w) {
  size_t n = 0;
  if (text_a != NULL)
    for (; text_a[n] != 0 && n + 1 < out_units; n++) out[n] = (wchar_t)(unsigned char)text_a[n];
  if (text_w != NULL)
    for (; text_w[n] != 0 && n + 1 < out_units; n++) out[n] = text_w[n];
  out[n] = 0;
}

// Records a box before it is shown; it counts once its texts are in place.
static FaultBox *NewBox(UINT style, const char *text_a, const wchar_t *text_w, const char *caption_a,
                        const wchar_t *caption_w) {
  if (Block == NULL || Block->box_count >= FaultBoxCapacity) return NULL;
  FaultBox *box = &Block->boxes[Block->box_count];
  box->style = style;
  box->returned = 0;
  box->answer = 0;
  CopyBoxText(box->text, FaultBoxTextChars, text_a, text_w);
  CopyBoxText(box->caption, sizeof box->caption / sizeof box->caption[0], caption_a, caption_w);
  Block->box_count++;
  return box;
}

static void EndBox(FaultBox *box, int answer) {
  if (box == NULL) return;
  box->answer = (uint32_t)answer;
  box->returned = 1;
  Block->last_box_sequence = ++Block->sequence;
}

typedef int(WINAPI *MessageBoxACall)(HWND, LPCSTR, LPCSTR, UINT);
static MessageBoxACall RealMessageBoxA;
static int WINAPI HookMessageBoxA(HWND owner, LPCSTR text, LPCSTR caption, UINT style) {
  FaultBox *box = NewBox(style, text, NULL, caption, NULL);
  int answer = RealMessageBoxA(owner, text, caption, style);
  EndBox(box, answer);
  return answer;
}

typedef int(WINAPI *MessageBoxWCall)(HWND, LPCWSTR, LPCWSTR, UINT);
static MessageBoxWCall RealMessageBoxW;
static int WINAPI HookMessageBoxW(HWND owner, LPCWSTR text, LPCWSTR caption, UINT style) {
  FaultBox *box = NewBox(style, NULL, text, NULL, caption);
  int answer = RealMessageBoxW(owner, text, caption, style);
  EndBox(box, answer);
  return answer;
}

// ---- replacing the import entries ------------------------------------------------

struct ImportHook {
  const char *name;
  void **real;
  void *hook;
};

static const ImportHook ImportHooks[] = {
    {"CreateFileA", &Real[FaultCreateFileA], (void *)HookCreateFileA},
    {"CreateFileW", &Real[FaultCreateFileW], (void *)HookCreateFileW},
    {"ReadFile", &Real[FaultReadFile], (void *)HookReadFile},
    {"WriteFile", &Real[FaultWriteFile], (void *)HookWriteFile},
    {"FlushFileBuffers", &Real[FaultFlushFileBuffers], (void *)HookFlushFileBuffers},
    {"GetFileSize", &Real[FaultGetFileSize], (void *)HookGetFileSize},
    {"GetFileInformationByHandle", &Real[FaultGetFileInformationByHandle], (void *)HookGetFileInformationByHandle},
    {"GetFileAttributesA", &Real[FaultGetFileAttributesA], (void *)HookGetFileAttributesA},
    {"SetFileAttributesA", &Real[FaultSetFileAttributesA], (void *)HookSetFileAttributesA},
    {"MoveFileExA", &Real[FaultMoveFileExA], (void *)HookMoveFileExA},
    {"CreateHardLinkA", &Real[FaultCreateHardLinkA], (void *)HookCreateHardLinkA},
    {"CopyFileA", &Real[FaultCopyFileA], (void *)HookCopyFileA},
    {"DeleteFileA", &Real[FaultDeleteFileA], (void *)HookDeleteFileA},
    {"CreateDirectoryA", &Real[FaultCreateDirectoryA], (void *)HookCreateDirectoryA},
    {"RemoveDirectoryA", &Real[FaultRemoveDirectoryA], (void *)HookRemoveDirectoryA},
    {"WritePrivateProfileStringA", &Real[FaultWritePrivateProfileStringA], (void *)HookWritePrivateProfileStringA},
    {"CreateMutexA", &Real[FaultCreateMutexA], (void *)HookCreateMutexA},
    {"GetModuleFileNameW", &Real[FaultGetModuleFileNameW], (void *)HookGetModuleFileNameW},
    {"ShellExecuteA", &Real[FaultShellExecuteA], (void *)HookShellExecuteA},
    {"SHGetSpecialFolderPathW", &Real[FaultSHGetSpecialFolderPathW], (void *)HookSHGetSpecialFolderPathW},
    {"CoInitialize", &Real[FaultCoInitialize], (void *)HookCoInitialize},
    {"CoCreateInstance", &Real[FaultCoCreateInstance], (void *)HookCoCreateInstance},
    {"malloc", &Real[FaultMalloc], (void *)HookMalloc},
    {"GetMessageA", (void **)&RealGetMessageA, (void *)HookGetMessageA},
    {"MessageBoxA", (void **)&RealMessageBoxA, (void *)HookMessageBoxA},
    {"MessageBoxW", (void **)&RealMessageBoxW, (void *)HookMessageBoxW},
};

static bool SameName(const char *a, const char *b) {
  while (*a != 0 && *a == *b) a++, b++;
  return *a == *b;
}

static void ReplaceImports(void) {
  BYTE *base = (BYTE *)GetModuleHandleA(NULL);
  IMAGE_NT_HEADERS *headers = (IMAGE_NT_HEADERS *)(base + ((IMAGE_DOS_HEADER *)base)->e_lfanew);
  MainStart = (uintptr_t)base;
  MainEnd = MainStart + headers->OptionalHeader.SizeOfImage;
  const IMAGE_DATA_DIRECTORY &directory = headers->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
  if (directory.VirtualAddress == 0) return;
  for (IMAGE_IMPORT_DESCRIPTOR *module = (IMAGE_IMPORT_DESCRIPTOR *)(base + directory.VirtualAddress);
       module->Name != 0; module++) {
    // The names come from the lookup table; the address table already holds addresses.
    if (module->OriginalFirstThunk == 0) continue;
    IMAGE_THUNK_DATA *names = (IMAGE_THUNK_DATA *)(base + module->OriginalFirstThunk);
    IMAGE_THUNK_DATA *slots = (IMAGE_THUNK_DATA *)(base + module->FirstThunk);
    for (; names->u1.AddressOfData != 0; names++, slots++) {
      if (IMAGE_SNAP_BY_ORDINAL(names->u1.Ordinal)) continue;
      const char *name = (const char *)((IMAGE_IMPORT_BY_NAME *)(base + names->u1.AddressOfData))->Name;
      for (const ImportHook &hook : ImportHooks) {
        if (!SameName(hook.name, name)) continue;
        DWORD protection = 0;
        if (!VirtualProtect(&slots->u1.Function, sizeof slots->u1.Function, PAGE_READWRITE, &protection)) break;
        *hook.real = (void *)slots->u1.Function;
        slots->u1.Function = (uintptr_t)hook.hook;
        VirtualProtect(&slots->u1.Function, sizeof slots->u1.Function, protection, &protection);
        Block->replaced_count++;
        break;
      }
    }
  }
}

BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID) {
  if (reason != DLL_PROCESS_ATTACH || Block != NULL) return TRUE;
  char name[64];
  FormatFaultBlockName(name, sizeof name, GetCurrentProcessId());
  HANDLE mapping = OpenFileMappingA(FILE_MAP_ALL_ACCESS, FALSE, name);
  if (mapping == NULL) return TRUE;
  FaultBlock *block = (FaultBlock *)MapViewOfFile(mapping, FILE_MAP_ALL_ACCESS, 0, 0, sizeof(FaultBlock));
  if (block == NULL || block->magic != FaultBlockMagic) return TRUE;
  Block = block;
  ReplaceImports();
  Block->attached = 1;
  return TRUE;
}
