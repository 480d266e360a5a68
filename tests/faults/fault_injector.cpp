// The fault injector: a DLL that the test driver loads into a running
// program (CreateRemoteThread of LoadLibraryW). On load it finds the plan in
// the file mapping named after its process (fault_plan.h), and replaces the
// main module's import entries of every watched function with its own, which
// log each call and fail or end the planned ones. Without a plan it changes
// nothing. COM methods are no imports: the objects that CoCreateInstance and
// QueryInterface hand to the main module get a copy of their method table
// with SetPath, SetWorkingDirectory, Save and QueryInterface replaced.
//
// Nothing here may change the last error of a call that goes through: only
// plain memory is touched before the real function runs.
#include <windows.h>
#include <objbase.h>
#include <shlobj.h>
#include <errno.h>
#include <stdlib.h>

#include "tests/faults/fault_plan.h"

static FaultBlock *Block;
static void *Real[FaultFunctionCount];
static uint32_t PlanMatches;           // calls so far that match the plan's function and caller
static uint32_t SecondPlanMatches;     // the same for the second plan
static DWORD DecidedError;             // the error of the plan that failed the call at hand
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

// What `plan` makes of one call of `function` from `caller`; `matches`
// counts the calls that match it.
static uint8_t PlannedOutcome(const FaultPlan &plan, uint32_t *matches, uint32_t function, void *caller) {
  if (plan.action == FaultActionCount || plan.function != function ||
      (plan.caller != 0 && plan.caller != (uint32_t)(uintptr_t)caller))
    return FaultOutcomePassed;
  uint32_t k = ++*matches;
  if (k < plan.first_call || (plan.call_count != FaultEveryCall && k - plan.first_call >= plan.call_count))
    return FaultOutcomePassed;
  return plan.action == FaultActionEnd ? FaultOutcomeEnded : FaultOutcomeFailed;
}

// Logs one call of `function` from `caller` and decides it: true when it is
// to fail, with the plan's error; a call to end the process never returns.
static bool DecideCall(uint32_t function, void *caller, const char *name) {
  if (Block == NULL) return false;
  uint32_t number = ++Block->call_total[function];
  uint32_t sequence = ++Block->sequence;
  Block->last_call_sequence = sequence;
  uint8_t outcome = PlannedOutcome(Block->plan, &PlanMatches, function, caller);
  DecidedError = Block->plan.error;
  if (outcome == FaultOutcomePassed) {
    outcome = PlannedOutcome(Block->second_plan, &SecondPlanMatches, function, caller);
    DecidedError = Block->second_plan.error;
  }
  if (Block->log_count < FaultLogCapacity) {
    FaultCall &entry = Block->log[Block->log_count];
    entry.function = (uint16_t)function;
    entry.outcome = outcome;
    entry.caller = (uint32_t)(uintptr_t)caller;
    entry.number = number;
    entry.sequence = sequence;
    size_t i = 0;
    for (; name != NULL && name[i] != 0 && i + 1 < FaultNameChars; i++) entry.name[i] = name[i];
    entry.name[i] = 0;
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

static bool DecidePathCall(uint32_t function, void *caller, const char *path_a, const wchar_t *path_w) {
  char name[FaultNameChars];
  CopyLastPart(name, path_a, path_w);
  return DecideCall(function, caller, name);
}

static DWORD PlannedError(void) { return DecidedError; }

#define CALLER __builtin_return_address(0)
#define REAL(function, type) ((type)Real[function])

// ---- files and folders -------------------------------------------------------

typedef HANDLE(WINAPI *CreateFileACall)(LPCSTR, DWORD, DWORD, LPSECURITY_ATTRIBUTES, DWORD, DWORD, HANDLE);
static HANDLE WINAPI HookCreateFileA(LPCSTR path, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security,
                                     DWORD disposition, DWORD flags, HANDLE model) {
  if (DecidePathCall(FaultCreateFileA, CALLER, path, NULL)) {
    SetLastError(PlannedError());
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
  if (DecidePathCall(FaultCreateFileW, CALLER, NULL, path)) {
    SetLastError(PlannedError());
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
  if (DecideCall(FaultReadFile, CALLER, HandleName(file))) {
    if (read != NULL) *read = 0;
    SetLastError(PlannedError());
    return FALSE;
  }
  return REAL(FaultReadFile, ReadFileCall)(file, buffer, nbytes, read, overlapped);
}

typedef BOOL(WINAPI *WriteFileCall)(HANDLE, LPCVOID, DWORD, LPDWORD, LPOVERLAPPED);
static BOOL WINAPI HookWriteFile(HANDLE file, LPCVOID buffer, DWORD nbytes, LPDWORD written,
                                 LPOVERLAPPED overlapped) {
  if (DecideCall(FaultWriteFile, CALLER, HandleName(file))) {
    if (written != NULL) *written = 0;
    SetLastError(PlannedError());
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
  if (DecidePathCall(FaultMoveFileExA, CALLER, to, NULL)) {
    SetLastError(PlannedError());
    return FALSE;
  }
  return REAL(FaultMoveFileExA, MoveFileExACall)(from, to, flags);
}

typedef BOOL(WINAPI *ReplaceFileACall)(LPCSTR, LPCSTR, LPCSTR, DWORD, LPVOID, LPVOID);
static BOOL WINAPI HookReplaceFileA(LPCSTR replaced, LPCSTR replacement, LPCSTR backup, DWORD flags, LPVOID exclude,
                                    LPVOID reserved) {
  if (DecidePathCall(FaultReplaceFileA, CALLER, replaced, NULL)) {
    SetLastError(PlannedError());
    return FALSE;
  }
  return REAL(FaultReplaceFileA, ReplaceFileACall)(replaced, replacement, backup, flags, exclude, reserved);
}

typedef BOOL(WINAPI *CreateHardLinkACall)(LPCSTR, LPCSTR, LPSECURITY_ATTRIBUTES);
static BOOL WINAPI HookCreateHardLinkA(LPCSTR link, LPCSTR existing, LPSECURITY_ATTRIBUTES security) {
  if (DecidePathCall(FaultCreateHardLinkA, CALLER, link, NULL)) {
    SetLastError(PlannedError());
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
  return REAL(FaultCopyFileA, CopyFileACall)(from, to, fail_if_exists);
}

typedef BOOL(WINAPI *PathCall)(LPCSTR);
static BOOL WINAPI HookDeleteFileA(LPCSTR path) {
  if (DecidePathCall(FaultDeleteFileA, CALLER, path, NULL)) {
    SetLastError(PlannedError());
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
    {"ReplaceFileA", &Real[FaultReplaceFileA], (void *)HookReplaceFileA},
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
