// The fault injector's plan and report: one record in a named file mapping
// that the driving program makes for one process before it injects
// fault_injector.dll into it. The injector reads the plan from it and writes
// what it saw back into it, so the report outlives a process that the plan
// ended. Both sides are 32-bit Windows programs built by the same compiler.
//
//   FaultBlockName(pid)  "DizuFaults-<pid>", the mapping, FaultBlock bytes
//
// A plan names calls of one function: the k-th to (k+n-1)-th of its calls in
// the run, counting only those from one call site (the return address in the
// main module) when `caller` is not 0, and only those about one file when
// `name` is not empty. Each named call either fails without the real
// function being called (its own failure value, with the error set as last
// error, or returned as the HRESULT of a COM call), or ends the process just
// before it, or has another program act on a file right before it (an act,
// below) and then goes on. Every call of a watched function is logged,
// whatever the plan: function, caller, its number among the function's calls.
//
// Whenever the block is there, the injector also answers as Windows does
// where Wine differs (read-only files, a running program's image, locked
// ranges, a volume without hard links): see WindowsAnswers in
// fault_injector.cpp. A call so answered is logged as FaultOutcomeAnswered.
#pragma once
#include <stdint.h>
#include <stdio.h>

// The functions the injector replaces in the main module's import table, and
// the COM methods it reaches through the shell-link object's tables.
enum FaultFunction : uint16_t {
  FaultCreateFileA,
  FaultCreateFileW,
  FaultReadFile,
  FaultWriteFile,
  FaultFlushFileBuffers,
  FaultGetFileSize,
  FaultGetFileInformationByHandle,
  FaultGetFileAttributesA,
  FaultSetFileAttributesA,
  FaultMoveFileExA,
  FaultCreateHardLinkA,
  FaultCopyFileA,
  FaultDeleteFileA,
  FaultCreateDirectoryA,
  FaultRemoveDirectoryA,
  FaultWritePrivateProfileStringA,
  FaultCreateMutexA,
  FaultGetModuleFileNameW,
  FaultShellExecuteA,
  FaultSHGetSpecialFolderPathW,
  FaultCoInitialize,
  FaultCoCreateInstance,
  FaultQueryInterface,  // of the object CoCreateInstance gave
  FaultSetPath,         // IShellLinkA
  FaultSetWorkingDirectory,
  FaultSave,            // IPersistFile
  FaultMalloc,
  FaultFunctionCount
};

// How a failure is handed back, which tells how an error is printed.
enum FaultResultKind : uint8_t { FaultLastError, FaultHresult, FaultNullPointer };

struct FaultFunctionInfo {
  const char *name;
  FaultResultKind kind;
};

inline const FaultFunctionInfo &FaultInfo(uint32_t function) {
  static const FaultFunctionInfo Table[FaultFunctionCount] = {
      {"CreateFileA", FaultLastError},
      {"CreateFileW", FaultLastError},
      {"ReadFile", FaultLastError},
      {"WriteFile", FaultLastError},
      {"FlushFileBuffers", FaultLastError},
      {"GetFileSize", FaultLastError},
      {"GetFileInformationByHandle", FaultLastError},
      {"GetFileAttributesA", FaultLastError},
      {"SetFileAttributesA", FaultLastError},
      {"MoveFileExA", FaultLastError},
      {"CreateHardLinkA", FaultLastError},
      {"CopyFileA", FaultLastError},
      {"DeleteFileA", FaultLastError},
      {"CreateDirectoryA", FaultLastError},
      {"RemoveDirectoryA", FaultLastError},
      {"WritePrivateProfileStringA", FaultLastError},
      {"CreateMutexA", FaultLastError},
      {"GetModuleFileNameW", FaultLastError},
      {"ShellExecuteA", FaultLastError},
      {"SHGetSpecialFolderPathW", FaultLastError},
      {"CoInitialize", FaultHresult},
      {"CoCreateInstance", FaultHresult},
      {"QueryInterface", FaultHresult},
      {"SetPath", FaultHresult},
      {"SetWorkingDirectory", FaultHresult},
      {"Save", FaultHresult},
      {"malloc", FaultNullPointer},
  };
  return Table[function < FaultFunctionCount ? function : 0];
}

// The function of that name; FaultFunctionCount when there is none.
inline uint32_t FindFaultFunction(const char *name) {
  for (uint32_t f = 0; f < FaultFunctionCount; f++) {
    const char *a = FaultInfo(f).name;
    const char *b = name;
    while (*a != 0 && *a == *b) a++, b++;
    if (*a == 0 && *b == 0) return f;
  }
  return FaultFunctionCount;
}

// A fault as the case lines print it: the error in decimal, an HRESULT in
// hex, a null allocation as NULL, an ended process as "end".
inline void FormatFault(char *out, size_t out_nbytes, uint32_t function, bool end, uint32_t error) {
  if (end) {
    snprintf(out, out_nbytes, "end");
  } else if (FaultInfo(function).kind == FaultHresult) {
    snprintf(out, out_nbytes, "0x%08X", (unsigned)error);
  } else if (FaultInfo(function).kind == FaultNullPointer) {
    snprintf(out, out_nbytes, "NULL");
  } else {
    snprintf(out, out_nbytes, "%u", (unsigned)error);
  }
}

enum FaultAction : uint32_t {
  FaultActionCount = 0,  // change nothing, only log
  FaultActionFail = 1,
  FaultActionEnd = 2,    // TerminateProcess(self, FaultEndedExitCode) just before the call
  FaultActionAct = 3     // another program acts right before the call (once, at call k); the call goes on
};

// What another program does to the plan's act_target right before the
// planned call, with the real functions. The injector's own handles count
// as another program's: Wine's share modes bind them like any other.
enum FaultAct : uint32_t {
  FaultActNone,
  FaultActWrite,       // opens the existing file, writes a marker text over its start, closes it
  FaultActRenameSave,  // writes <target>.sav and moves it over the target (MOVEFILE_REPLACE_EXISTING)
  FaultActRecreate,    // deletes the target and creates it anew with a marker text
  FaultActReadOnly,    // sets the read-only attribute
  FaultActHold,        // opens it with act_access and act_share, for act_calls calls or to the end
  FaultActMap,         // maps it as a running program is: a read-only mapping with a view, no handle
  FaultActLock,        // locks act_offset..+act_length on a handle of its own (read and write,
                       // sharing read and write), kept to the end
  FaultActHostLink,    // another user turns the empty folder act_target into a link to
                       // act_link_to: done by the test on the host (fault_control.h)
  FaultActKindCount
};

inline const char *FaultActName(uint32_t act) {
  static const char *const Names[FaultActKindCount] = {"none", "write", "rename_save", "recreate", "read_only",
                                                        "hold", "map", "lock", "host_link"};
  return act < FaultActKindCount ? Names[act] : "?";
}

// What a hold's act_calls counts.
enum FaultHoldCount : uint32_t {
  FaultHoldPlanCalls = 0,    // the calls that match the plan (function, caller, name)
  FaultHoldWatchedCalls = 1  // every watched call
};

enum : uint32_t {
  FaultEveryCall = 0xFFFFFFFFu,    // call_count: every call from first_call on; act_calls: to the end
  FaultEndedExitCode = 0x0FA17ED0u,  // an ended process's exit code, seen by no other end
  FaultBlockMagic = 0x464C5445u,
  FaultLogCapacity = 8192,
  FaultBoxCapacity = 96,
  FaultNameChars = 24,
  FaultPathChars = 260,
  FaultActBytesCapacity = 512,
  FaultBoxTextChars = 300
};

struct FaultPlan {
  uint32_t action;      // FaultAction
  uint32_t function;    // FaultFunction
  uint32_t caller;      // the call site's return address; 0: any
  uint32_t first_call;  // k, 1-based, among the calls that match function (and caller, and name)
  uint32_t call_count;  // n: calls k to k+n-1 (FaultEveryCall: all from k on); an act comes once, at k
  uint32_t error;       // the last error or HRESULT a failed call hands back
  char name[FaultNameChars];  // only calls logged with this name (any case); empty: any
  // ---- an act (action FaultActionAct) ----
  uint32_t act;         // FaultAct
  uint32_t act_access;  // hold: the holder's access (GENERIC_READ...)
  uint32_t act_share;   // hold: what the holder shares (FILE_SHARE_READ...)
  uint32_t act_calls;   // hold: released right before the (act_calls+1)-th call after
                        // the planned one; FaultEveryCall: held until the process ends
  uint32_t act_count;   // hold: FaultHoldCount, what act_calls counts
  uint32_t act_offset;  // lock: the range
  uint32_t act_length;
  char act_target[FaultPathChars];   // the file (or folder) acted on, a full path
  char act_link_to[FaultPathChars];  // host link: the folder the link points to
};

// What an act did, written by the injector: one per plan.
struct FaultActRecord {
  uint32_t reached;   // the planned call came, and the act was tried
  uint32_t happened;  // the act was done
  uint32_t error;     // why not, when tried and not done
  uint32_t sequence;  // of the planned call
  uint32_t released;  // hold: let go before the process ended
  uint32_t act;       // FaultAct
  // The target as the other program left it: its size and FNV-1a hash
  // (FaultBytesHash) right after the act, absent when it is not there.
  uint32_t present;
  uint32_t size;
  uint64_t hash;
  // The bytes the other program wrote (the marker), or for an act that
  // writes nothing the target's first bytes right after it.
  uint32_t bytes_count;
  char bytes[FaultActBytesCapacity];
  char target[FaultPathChars];
};

// One watched call. The name is the last part of the path the call was
// about (the file's name), cut to fit; empty for calls without a path.
struct FaultCall {
  uint16_t function;
  uint8_t outcome;  // FaultOutcome
  uint8_t act;      // FaultAct done right before the call, FaultActNone when none
  uint32_t caller;
  uint32_t number;    // among all calls of this function in the run, 1-based
  uint32_t sequence;  // among all watched calls and loop entries
  // MoveFileExA: its flags; CreateFileA and CreateFileW: the access asked
  // for, the sharing and the disposition. 0 for other calls.
  uint32_t flags;
  uint16_t share;
  uint16_t disposition;
  char name[FaultNameChars];
};
// Answered: the real function was not called; the injector gave Windows'
// answer where Wine's differs.
enum FaultOutcome : uint8_t { FaultOutcomePassed, FaultOutcomeFailed, FaultOutcomeEnded, FaultOutcomeAnswered };

// The hash that acts record and the tests compare files by.
inline uint64_t FaultBytesHash(const void *bytes, size_t nbytes, uint64_t hash = 14695981039346656037ull) {
  const unsigned char *p = (const unsigned char *)bytes;
  for (size_t i = 0; i < nbytes; i++) hash = (hash ^ p[i]) * 1099511628211ull;
  return hash;
}

// One message box the main module asked for, with its text as shown (an
// ANSI text widened byte by byte).
struct FaultBox {
  uint32_t style;
  uint32_t returned;  // 1 once the box call came back
  uint32_t answer;
  wchar_t caption[64];
  wchar_t text[FaultBoxTextChars];
};

struct FaultBlock {
  uint32_t magic;
  FaultPlan plan;
  // ---- written by the injector ----
  uint32_t attached;        // 1 once the imports are replaced
  uint32_t replaced_count;  // import entries replaced
  uint32_t planned_hits;    // planned calls that failed or ended the process
  uint32_t sequence;        // last sequence number handed out
  uint32_t last_call_sequence;  // of the last watched call
  uint32_t first_loop_sequence; // of the first GetMessageA: start-up is over
  uint32_t last_loop_sequence;  // of the last GetMessageA: the main loop waits for input
  uint32_t last_box_sequence;   // of the last message box call that came back
  uint32_t call_total[FaultFunctionCount];
  uint32_t box_count;
  FaultBox boxes[FaultBoxCapacity];
  uint32_t log_count;  // may pass FaultLogCapacity; the log keeps the first ones
  FaultCall log[FaultLogCapacity];
  // ---- read by the injector at every call, like plan ----
  // A second function's calls, counted and decided apart from plan's: for a
  // fault that the first one brings about (the copy made because the hard
  // link was refused), or to fail the call that an act came before. All
  // zero: nothing.
  FaultPlan second_plan;
  // The drive has no hard links, as FAT32: every CreateHardLinkA answers 1.
  uint32_t no_hard_links;
  // ---- written by the injector ----
  FaultActRecord act_records[2];  // of plan and second_plan
  uint32_t answered_count;        // calls answered as Windows does
};

// The host act's request and answer files. The injector writes the request
// (the act's name, its target and act_link_to, a line each) and waits for the
// answer: the error number, 0 when done.
static const char FaultHostRequestPath[] = "C:\\act-request.txt";
static const char FaultHostRequestPartPath[] = "C:\\act-request.part";
static const char FaultHostAnswerPath[] = "C:\\act-answer.txt";
static const char FaultHostAnswerPartPath[] = "C:\\act-answer.part";
enum : uint32_t { FaultHostActTimeoutMs = 60000 };

inline void FormatFaultBlockName(char *out, size_t out_nbytes, uint32_t process_id) {
  snprintf(out, out_nbytes, "DizuFaults-%u", (unsigned)process_id);
}
