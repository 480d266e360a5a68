/*
 * Sets up and drives one fault-injection run: it creates a named shared block holding one or two
 * plans for a target process, loads the injector into that process, then posts keys and reads the
 * block's counters and logs to tell when an action has finished. Plans are built in layers:
 * CountingPlan zeroes everything, ActPlan adds one act on one call, and HoldPlan, LockPlan and
 * HostLinkPlan fill that act's own fields. The block must hold its plans before the injector
 * loads, because the injector reads them when it attaches. Two background threads share state with
 * the rest through statics: one closes shell folder windows and stamps when it last saw one, the
 * other answers host-act requests that the injector leaves as files on C:.
 */
#include "tests/faults/fault_control.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

// The block is named from the process id, and the injector formats the same name from its own id,
// so each process finds only its own block. The mapping is backed by the paging file. The session
// fields are cleared first, so after a failure CloseFaultBlock finds nothing to release.
bool OpenFaultBlock(FaultSession *session, DWORD process_id, const FaultPlan &plan) {
  session->mapping = NULL;
  session->block = NULL;
  char name[64];
  FormatFaultBlockName(name, sizeof name, process_id);
  HANDLE mapping = CreateFileMappingA(INVALID_HANDLE_VALUE, NULL, PAGE_READWRITE, 0, sizeof(FaultBlock), name);
  if (mapping == NULL) {
    fprintf(stderr, "faults: cannot make the mapping %s (error %lu)\n", name, GetLastError());
    return false;
  }
  FaultBlock *block = (FaultBlock *)MapViewOfFile(mapping, FILE_MAP_ALL_ACCESS, 0, 0, sizeof(FaultBlock));
  if (block == NULL) {
    CloseHandle(mapping);
    return false;
  }
  // Zeroing clears every counter, log and box before the plan goes in. The injector ignores a
  // block whose magic does not match, so the magic is written after the plan.
  memset(block, 0, sizeof *block);
  block->plan = plan;
  block->magic = FaultBlockMagic;
  session->mapping = mapping;
  session->block = block;
  return true;
}

void CloseFaultBlock(FaultSession *session) {
  if (session->block != NULL) UnmapViewOfFile(session->block);
  if (session->mapping != NULL) CloseHandle(session->mapping);
  session->block = NULL;
  session->mapping = NULL;
}

std::string InjectorPath() {
  char path[MAX_PATH];
  // The returned length bounds the copy; a path longer than MAX_PATH comes back truncated.
  DWORD n = GetModuleFileNameA(NULL, path, sizeof path);
  std::string self(path, n);
  // With no separator, find_last_of gives npos, npos + 1 wraps to 0, and the result is the bare
  // DLL name.
  return self.substr(0, self.find_last_of("\\/") + 1) + "fault_injector.dll";
}

// All fields are zero, so caller 0 and an empty name match any caller and any file in the
// injector's MatchesPlan.
FaultPlan CountingPlan() {
  FaultPlan plan;
  memset(&plan, 0, sizeof plan);
  plan.action = FaultActionCount;
  return plan;
}

// An act plan acts once, when the matching call count equals first_call; after that, every
// matching call passes. The target is truncated to fit act_target.
FaultPlan ActPlan(FaultAct act, uint32_t function, uint32_t first_call, const std::string &target, uint32_t caller) {
  FaultPlan plan = CountingPlan();
  plan.action = FaultActionAct;
  plan.act = act;
  plan.function = function;
  plan.first_call = first_call;
  plan.call_count = 1;
  plan.caller = caller;
  snprintf(plan.act_target, sizeof plan.act_target, "%s", target.c_str());
  return plan;
}

FaultPlan HoldPlan(uint32_t function, uint32_t first_call, const std::string &target, DWORD access, DWORD share,
                   uint32_t calls, FaultHoldCount count, uint32_t caller) {
  // Builds the act on a base plan and then adds the holder's open mode and its lifetime, counted
  // in calls.
  FaultPlan plan = ActPlan(FaultActHold, function, first_call, target, caller);
  plan.act_access = access;
  plan.act_share = share;
  plan.act_calls = calls;
  plan.act_count = count;
  return plan;
}

FaultPlan LockPlan(uint32_t function, uint32_t first_call, const std::string &target, uint32_t offset,
                   uint32_t length, uint32_t caller) {
  FaultPlan plan = ActPlan(FaultActLock, function, first_call, target, caller);
  plan.act_offset = offset;
  plan.act_length = length;
  return plan;
}

FaultPlan HostLinkPlan(uint32_t function, uint32_t first_call, const std::string &folder, const std::string &link_to,
                       uint32_t caller) {
  // The folder goes into act_target. The injector sends act_target and act_link_to to the host
  // thread as the second and third request lines.
  FaultPlan plan = ActPlan(FaultActHostLink, function, first_call, folder, caller);
  snprintf(plan.act_link_to, sizeof plan.act_link_to, "%s", link_to.c_str());
  return plan;
}

void SetPlanName(FaultPlan *plan, const char *name) { snprintf(plan->name, sizeof plan->name, "%s", name); }

// second_plan is written before the DLL loads, so both plans are in place when the first hooked
// call runs. `attached` is set by the injector only after it has replaced the imports. On any
// failure the mapping stays open in the session until CloseFaultBlock.
bool InjectFaults(InstallerRun *run, FaultSession *session, const FaultPlan &plan, const FaultPlan &second) {
  if (!OpenFaultBlock(session, run->process_id, plan)) return false;
  session->block->second_plan = second;
  if (!InjectLibrary(run, InjectorPath().c_str(), 10000)) return false;
  return session->block->attached == 1;
}

bool StartWithFaults(InstallerRun *run, FaultSession *session, const FaultPlan &plan, bool from_start,
                     const FaultPlan &second) {
  // The process starts suspended so the imports are replaced before its own code runs.
  if (from_start) {
    HANDLE thread = NULL;
    if (!StartInstallerSuspended(run, NULL, &thread)) return false;
    bool injected = OpenFaultBlock(session, run->process_id, plan);
    if (injected) session->block->second_plan = second;
    injected = injected && InjectLibrary(run, InjectorPath().c_str(), 10000);
    // The thread is resumed even when injection failed, so the process does not stay suspended.
    ResumeThread(thread);
    CloseHandle(thread);
    return injected && session->block->attached == 1;
  }
  if (!StartInstaller(run, NULL)) return false;
  if (!WaitForMainWindow(run, 20000)) return false;
  return InjectFaults(run, session, plan, second);
}

// The thread that closes the folder windows, and when it last saw one.
static HANDLE FolderWindowCloser;
// volatile because the closer thread writes it while WaitForFolderWindowsClosed reads it.
static volatile DWORD FolderWindowSeenAt;

static bool ProcessEnded(const InstallerRun *run) { return WaitForSingleObject(run->process, 0) == WAIT_OBJECT_0; }

// The snapshots below mark where this action's log entries and boxes begin. The action counts as
// finished once it has made a watched call or shown a box, and then the main loop's GetMessageA
// sequence number is newer than both the last call and the last box. Calls, boxes and loop entries
// all draw from one shared sequence counter.
ActionEnd RunActionToItsEnd(InstallerRun *run, FaultSession *session, WORD key, DWORD timeout_ms) {
  ActionEnd end;
  end.finished = false;
  end.process_ended = false;
  end.exit_code = STILL_ACTIVE;
  volatile FaultBlock *block = session->block;
  uint32_t calls_before = block->log_count;
  uint32_t boxes_before = block->box_count;
  // Posted, not typed: the hot-area loop takes the key from its queue
  // whichever window has the focus.
  PostMessageA(run->window, WM_KEYDOWN, key, 1);
  // lParam 0xC0000001 is a repeat count of 1 with the previous-state and transition bits set,
  // which is how a key-up is flagged.
  PostMessageA(run->window, WM_KEYUP, key, 0xC0000001u);
  DWORD start = GetTickCount();
  // Example: if box 3 is still shown 1000 ms after its OK was clicked, the click is posted again;
  // a newly shown box is clicked at once.
  uint32_t answered = 0xFFFFFFFFu;  // the record of the box last pressed
  DWORD pressed_at = 0;
  for (;;) {
    if (ProcessEnded(run)) {
      end.process_ended = true;
      GetExitCodeProcess(run->process, &end.exit_code);
      end.finished = true;
      break;
    }
    uint32_t boxes = block->box_count;
    // The injector counts a box before it shows it, so a counted box whose call has not returned
    // is on screen or about to be.
    bool box_open = boxes > boxes_before && !block->boxes[boxes - 1].returned;
    if (box_open) {
      MessageBoxInfo box;
      bool shown = WaitForMessageBox(run->process_id, 0, &box);
      if (shown && (answered != boxes - 1 || GetTickCount() - pressed_at > 1000)) {
        HWND button = GetDlgItem(box.box, IDOK);
        if (button != NULL) PostMessageA(button, BM_CLICK, 0, 0);
        answered = boxes - 1;
        pressed_at = GetTickCount();
      } else if (!shown && answered == boxes - 1) {
        // The box is gone but its call has not come back: without a window
        // manager the thread may wait for some input first.
        PostMessageA(run->window, WM_NULL, 0, 0);
      }
    } else if ((block->log_count > calls_before || boxes > boxes_before) &&
               block->last_loop_sequence > block->last_call_sequence &&
               block->last_loop_sequence > block->last_box_sequence) {
      end.finished = true;
      break;
    }
    // Unsigned tick differences stay correct when the tick count wraps.
    if (GetTickCount() - start > timeout_ms) {
      char text[160];
      snprintf(text, sizeof text, "the action did not end within %lu ms (%u calls, %u boxes, last %s)",
               (unsigned long)timeout_ms, (unsigned)(block->log_count - calls_before),
               (unsigned)(block->box_count - boxes_before), box_open ? "a box is open" : "no box open");
      end.failure = text;
      break;
    }
    Sleep(2);
  }
  // box_count never exceeds the capacity, but log_count keeps counting after the log is full,
  // which is why the loop below checks both bounds.
  for (uint32_t i = boxes_before; i < block->box_count && i < FaultBoxCapacity; i++)
    end.boxes.push_back((const wchar_t *)block->boxes[i].text);
  // The install opens the folder in a window of the shell's own process.
  bool folder_opened = false;
  for (uint32_t i = calls_before; i < block->log_count && i < FaultLogCapacity; i++)
    if (block->log[i].function == FaultShellExecuteA && block->log[i].outcome == FaultOutcomePassed) folder_opened = true;
  // Only when no closer thread runs does this wait for one folder window and close it itself.
  if (folder_opened && FolderWindowCloser == NULL && !CloseShellFolderWindow("Dizu", 10000)) {
    if (end.failure.empty()) end.failure = "the folder window never came up or did not close";
  }
  return end;
}

// ---- the folder windows, closed as they come ----

struct FolderWindowSearch {
  HWND found[16];
  int count;
};

// A shell window of the folder; or of the desktop, where the shell came up
// only after the next run's fresh start had removed the folder.
static BOOL CALLBACK FindFolderWindow(HWND window, LPARAM param) {
  // Takes visible shell windows of other processes only, up to 16 per pass. Returning TRUE keeps
  // the enumeration going past the cap.
  FolderWindowSearch *search = (FolderWindowSearch *)param;
  char class_name[32];
  DWORD owner = 0;
  GetWindowThreadProcessId(window, &owner);
  if (owner != GetCurrentProcessId() && IsWindowVisible(window) &&
      GetClassNameA(window, class_name, sizeof class_name) > 0 && strcmp(class_name, "ExplorerWClass") == 0 &&
      search->count < 16)
    search->found[search->count++] = window;
  return TRUE;
}

static DWORD WINAPI CloseFolderWindows(void *) {
  // The ring holds the last 64 windows already sent WM_CLOSE, so each window gets WM_CLOSE only
  // once; after 64 windows, the oldest entries are overwritten. The time is stamped whenever any
  // window is found, including ones already asked to close, so the quiet period starts only after
  // they are gone. The loop never ends.
  HWND closed[64] = {0};
  int next = 0;
  for (;;) {
    FolderWindowSearch search = {{0}, 0};
    EnumWindows(FindFolderWindow, (LPARAM)&search);
    for (int i = 0; i < search.count; i++) {
      bool seen = false;
      for (HWND window : closed) seen = seen || window == search.found[i];
      if (seen) continue;
      PostMessageA(search.found[i], WM_CLOSE, 0, 0);
      closed[next++ % 64] = search.found[i];
    }
    if (search.count > 0) FolderWindowSeenAt = GetTickCount();
    Sleep(10);
  }
}

void StartFolderWindowCloser(void) {
  // Started at most once. The stored handle also tells RunActionToItsEnd to stop waiting for
  // folder windows itself.
  if (FolderWindowCloser == NULL) FolderWindowCloser = CreateThread(NULL, 0, CloseFolderWindows, NULL, 0, NULL);
}

// FolderWindowSeenAt starts at 0, so if no window was ever seen the tick count already exceeds
// quiet_ms (except in the first quiet_ms after boot) and this returns true at once.
bool WaitForFolderWindowsClosed(DWORD quiet_ms, DWORD timeout_ms) {
  DWORD start = GetTickCount();
  while (GetTickCount() - FolderWindowSeenAt < quiet_ms) {
    if (GetTickCount() - start > timeout_ms) return false;
    Sleep(10);
  }
  return true;
}

DWORD EndWithEscape(InstallerRun *run, DWORD timeout_ms) {
  // Esc is posted only to a live process; either way the exit is awaited.
  if (!ProcessEnded(run)) {
    PostMessageA(run->window, WM_KEYDOWN, VK_ESCAPE, 1);
    PostMessageA(run->window, WM_KEYUP, VK_ESCAPE, 0xC0000001u);
  }
  return WaitForExit(run, timeout_ms);
}

std::vector<FaultCall> LoggedCalls(const FaultBlock *block, uint32_t function) {
  std::vector<FaultCall> calls;
  // log_count can exceed the log's capacity, so only stored entries are read.
  for (uint32_t i = 0; i < block->log_count && i < FaultLogCapacity; i++)
    if (block->log[i].function == function) calls.push_back(block->log[i]);
  return calls;
}

std::string DescribeCall(const FaultCall &call) {
  // Example: outcome 3 prints "answered as Windows does"; any value of 4 or more prints "passed".
  static const char *const Outcomes[] = {"passed", "failed", "ended the process", "answered as Windows does"};
  char detail[80] = "";
  if (call.function == FaultMoveFileExA) {
    snprintf(detail, sizeof detail, ", flags 0x%X", (unsigned)call.flags);
  } else if (call.function == FaultCreateFileA || call.function == FaultCreateFileW) {
    snprintf(detail, sizeof detail, ", access 0x%X share %u disposition %u", (unsigned)call.flags,
             (unsigned)call.share, (unsigned)call.disposition);
  }
  char act[32] = "";
  if (call.act != FaultActNone) snprintf(act, sizeof act, " after a %s", FaultActName(call.act));
  char text[240];
  snprintf(text, sizeof text, "%s #%u from 0x%08X (%s%s)%s %s", FaultInfo(call.function).name, (unsigned)call.number,
           (unsigned)call.caller, call.name, detail, act, Outcomes[call.outcome < 4 ? call.outcome : 0]);
  return text;
}

std::string DescribeAct(const FaultActRecord &record) {
  char text[FaultPathChars + 120];
  // The checks run from the earliest point the act could have stopped: never reached, reached but
  // failed, done but the target gone, done.
  if (!record.reached) return "the act's call never came";
  if (!record.happened) {
    snprintf(text, sizeof text, "%s of %s at call %u: not done (error %u)", FaultActName(record.act), record.target,
             (unsigned)record.sequence, (unsigned)record.error);
  } else if (!record.present) {
    snprintf(text, sizeof text, "%s of %s at call %u: done, the target absent after it", FaultActName(record.act),
             record.target, (unsigned)record.sequence);
  } else {
    snprintf(text, sizeof text, "%s of %s at call %u: done, %u bytes", FaultActName(record.act), record.target,
             (unsigned)record.sequence, (unsigned)record.size);
  }
  return text;
}

bool HoldsActBytes(const std::string &path, const FaultActRecord &record) {
  std::string bytes;
  // A record whose target was absent never matches, even if the file is now empty.
  return record.present && ReadWholeFile(path, &bytes) && bytes.size() == record.size &&
         FaultBytesHash(bytes.data(), bytes.size()) == record.hash;
}

// ---- host acts ----

static volatile LONG HostActCount;

// The host's path of a Windows path, through Wine's own mapping.
static std::string UnixPathOf(const std::string &windows_path) {
  typedef char *(CDECL * UnixNameCall)(LPCWSTR);
  // The Wine export is looked up at run time; where it is absent, or the path cannot be widened,
  // the result is empty.
  UnixNameCall unix_name =
      (UnixNameCall)(void (*)(void))GetProcAddress(GetModuleHandleA("kernel32.dll"), "wine_get_unix_file_name");
  WCHAR wide[MAX_PATH];
  if (unix_name == NULL || MultiByteToWideChar(CP_ACP, 0, windows_path.c_str(), -1, wide, MAX_PATH) == 0) return "";
  char *name = unix_name(wide);
  if (name == NULL) return "";
  std::string path = name;
  // The returned buffer is released with HeapFree on the process heap.
  HeapFree(GetProcessHeap(), 0, name);
  return path;
}

static bool WriteTextAtomically(const char *part_path, const char *path, const std::string &text) {
  // Writing to the part file and then renaming over the target means a reader polling the target
  // never sees half a file.
  return WriteWholeFile(part_path, text) && MoveFileExA(part_path, path, MOVEFILE_REPLACE_EXISTING);
}

// Turns the empty folder into a host symbolic link to `link_to`: 0, or 145
// when the folder holds anything (rmdir refuses it), or another error.
static DWORD LinkFolderOnHost(const std::string &folder, const std::string &link_to) {
  const char script_path[] = "C:\\act-host.sh";
  const char status_path[] = "C:\\act-host-status.txt";
  // An old status file is removed first, so a stale result cannot be read as this one.
  DeleteFileA(status_path);
  std::string unix_folder = UnixPathOf(folder), unix_link_to = UnixPathOf(link_to);
  std::string unix_status = UnixPathOf(status_path);
  if (unix_folder.empty() || unix_link_to.empty() || unix_status.empty()) return ERROR_BAD_PATHNAME;
  // The trailing slash is dropped so rmdir and ln name the folder itself.
  if (unix_folder.back() == '/') unix_folder.pop_back();
  // ln runs only when rmdir succeeded, and $? holds the status of that chain. The status is
  // written to a .part file and then moved into place, so the poll below reads it whole.
  std::string script = "rmdir -- '" + unix_folder + "' && ln -s -- '" + unix_link_to + "' '" + unix_folder +
                       "'\necho $? > '" + unix_status + ".part' && mv -f '" + unix_status + ".part' '" + unix_status +
                       "'\n";
  if (!WriteWholeFile(script_path, script)) return ERROR_WRITE_FAULT;
  std::string command = "start.exe /wait /unix /bin/sh " + UnixPathOf(script_path);
  STARTUPINFOA startup;
  memset(&startup, 0, sizeof startup);
  startup.cb = sizeof startup;
  PROCESS_INFORMATION child;
  if (!CreateProcessA(NULL, &command[0], NULL, NULL, FALSE, 0, NULL, NULL, &startup, &child)) return GetLastError();
  WaitForSingleObject(child.hProcess, 20000);
  CloseHandle(child.hThread);
  CloseHandle(child.hProcess);
  // The shell may still run when start.exe returns: its status file says when it is done.
  std::string status;
  for (DWORD start = GetTickCount(); !ReadWholeFile(status_path, &status); Sleep(2))
    if (GetTickCount() - start > 20000) return WAIT_TIMEOUT;
  DeleteFileA(status_path);
  DeleteFileA(script_path);
  if (atoi(status.c_str()) == 0) return 0;
  // Example: a failed rmdir leaves a plain directory, which gives 145 (ERROR_DIR_NOT_EMPTY); any
  // other failure gives ERROR_GEN_FAILURE.
  DWORD attributes = GetFileAttributesA(folder.c_str());
  bool folder_stays = attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) &&
                      !(attributes & FILE_ATTRIBUTE_REPARSE_POINT);
  return folder_stays ? ERROR_DIR_NOT_EMPTY : ERROR_GEN_FAILURE;
}

bool RemoveLinksOnHost(const std::string &folder) {
  std::string unix_folder = UnixPathOf(folder);
  if (unix_folder.empty()) return false;
  // -maxdepth 1 and -type l delete only the links directly in the folder, without descending
  // through them.
  std::string command = "start.exe /wait /unix /usr/bin/find " + unix_folder + " -maxdepth 1 -type l -delete";
  STARTUPINFOA startup;
  memset(&startup, 0, sizeof startup);
  startup.cb = sizeof startup;
  PROCESS_INFORMATION child;
  if (!CreateProcessA(NULL, &command[0], NULL, NULL, FALSE, 0, NULL, NULL, &startup, &child)) return false;
  WaitForSingleObject(child.hProcess, 20000);
  CloseHandle(child.hThread);
  CloseHandle(child.hProcess);
  // True as soon as the child was started; find's own result is not checked.
  return true;
}

// A target whose last part ends in "*" (a backup folder, whose name the
// action's time makes) names the plain folder that matches it.
static std::string ResolveFolderPattern(const std::string &target) {
  if (target.empty() || target.back() != '*') return target;
  WIN32_FIND_DATAA found;
  HANDLE search = FindFirstFileA(target.c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return target;
  // The last plain directory in enumeration order wins, and reparse points are skipped. Example:
  // "D:\X\bak*" matching only the folder bak7 gives "D:\X\bak7"; with no directory match, the
  // pattern comes back unchanged.
  std::string folder = target.substr(0, target.rfind('\\') + 1), match = target;
  do {
    if ((found.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) == FILE_ATTRIBUTE_DIRECTORY)
      match = folder + found.cFileName;
  } while (FindNextFileA(search, &found));
  FindClose(search);
  return match;
}

static DWORD WINAPI AnswerHostActs(void *) {
  for (;; Sleep(2)) {
    std::string request;
    if (!ReadWholeFile(FaultHostRequestPath, &request)) continue;
    // The request is deleted once it is read, so each request is answered once.
    DeleteFileA(FaultHostRequestPath);
    std::vector<std::string> lines;
    // The injector ends each of its three lines with CRLF; after the last one, `at` equals the
    // size and the loop stops, giving exactly three lines.
    for (size_t at = 0; at < request.size();) {
      size_t end = request.find("\r\n", at);
      if (end == std::string::npos) end = request.size();
      lines.push_back(request.substr(at, end - at));
      at = end + 2;
    }
    // An unknown act or a short request is answered with ERROR_INVALID_PARAMETER, so the
    // injector's wait still ends.
    DWORD error = ERROR_INVALID_PARAMETER;
    if (lines.size() >= 3 && lines[0] == FaultActName(FaultActHostLink))
      error = LinkFolderOnHost(ResolveFolderPattern(lines[1]), lines[2]);
    WriteTextAtomically(FaultHostAnswerPartPath, FaultHostAnswerPath, std::to_string(error));
    // Counted after the answer file is in place, so the count covers only finished answers.
    InterlockedIncrement(&HostActCount);
  }
}

bool StartHostActs(std::string *error) {
  static HANDLE thread;
  // The thread is started once per process; later calls return true.
  if (thread != NULL) return true;
  // Without a host path for C:, no host act can be done, so the thread is not started.
  if (UnixPathOf("C:\\").empty()) {
    *error = "no host path for C:\\ (wine_get_unix_file_name)";
    return false;
  }
  // Stale request and answer files are removed before the thread starts polling.
  DeleteFileA(FaultHostRequestPath);
  DeleteFileA(FaultHostAnswerPath);
  thread = CreateThread(NULL, 0, AnswerHostActs, NULL, 0, NULL);
  if (thread == NULL) *error = "cannot start the thread that answers host acts";
  return thread != NULL;
}

// Reads the count that the answering thread increments after each answer.
uint32_t HostActsAnswered() { return (uint32_t)HostActCount; }
