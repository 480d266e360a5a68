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
// main module) when `caller` is not 0. Each named call either fails without
// the real function being called (its own failure value, with the error set
// as last error, or returned as the HRESULT of a COM call) or ends the
// process just before it. Every call of a watched function is logged,
// whatever the plan: function, caller, its number among the function's calls.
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
  FaultReplaceFileA,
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
      {"ReplaceFileA", FaultLastError},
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
  FaultActionEnd = 2     // TerminateProcess(self, FaultEndedExitCode) just before the call
};

enum : uint32_t {
  FaultEveryCall = 0xFFFFFFFFu,    // call_count: every call from first_call on
  FaultEndedExitCode = 0x0FA17ED0u,  // an ended process's exit code, seen by no other end
  FaultBlockMagic = 0x464C5444u,
  FaultLogCapacity = 8192,
  FaultBoxCapacity = 96,
  FaultNameChars = 24,
  FaultBoxTextChars = 300
};

struct FaultPlan {
  uint32_t action;      // FaultAction
  uint32_t function;    // FaultFunction
  uint32_t caller;      // the call site's return address; 0: any
  uint32_t first_call;  // k, 1-based, among the calls that match function (and caller)
  uint32_t call_count;  // n: calls k to k+n-1 (FaultEveryCall: all from k on)
  uint32_t error;       // the last error or HRESULT a failed call hands back
};

// One watched call. The name is the last part of the path the call was
// about (the file's name), cut to fit; empty for calls without a path.
struct FaultCall {
  uint16_t function;
  uint8_t outcome;  // FaultOutcome
  uint8_t reserved;
  uint32_t caller;
  uint32_t number;    // among all calls of this function in the run, 1-based
  uint32_t sequence;  // among all watched calls and loop entries
  char name[FaultNameChars];
};
enum FaultOutcome : uint8_t { FaultOutcomePassed, FaultOutcomeFailed, FaultOutcomeEnded };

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
  // link was refused). All zero: nothing.
  FaultPlan second_plan;
};

inline void FormatFaultBlockName(char *out, size_t out_nbytes, uint32_t process_id) {
  snprintf(out, out_nbytes, "DizuFaults-%u", (unsigned)process_id);
}
