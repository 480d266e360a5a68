// The fault sweep: every call that Installer.exe makes in one action, failed
// once or with the process ended right before it, and after each run the
// files, the boxes and the exit code held against what may happen.
//
//   fault_sweep.exe --state start|install|reinstall|uninstall [--full] [--case "<function> call <k> <fault>"]
//   fault_sweep.exe --acts --state reinstall|uninstall [--full] [--case "<function> call <k> <act> <file>"]
//
// A counting run of the state finds the call sites (function and return
// address) and their calls; then each site's first and last call is failed
// with the errors the system gives there and the process is ended before
// each. Without --full (the ctest entries), each call gets the likeliest
// error only and the process is ended before each site's first call only.
// One line per case:
//
//   <state> <function> call <k> <fault> -> ok
//   <state> <function> call <k> <fault> -> VIOLATION: <what>
//
// k is the call's number among the function's calls in the run, the fault an
// error number, an HRESULT, NULL for an allocation or "end". Any violation
// makes the exit code 1. A run whose process was ended (by the plan, or by
// the installer itself after a failure it may not survive) is followed by a
// normal run of the same action, held against the same rules.
//
// With --acts, another program acts on one of the action's files right
// before a call (fault_plan.h: write it, save over it, recreate it, make it
// read-only, hold it as a scanner or as the application, map it as a running
// program, lock it), and the call goes on. The files: a data file the shop
// changed, one it did not, and (for the mapping) the main program. Without
// --full (the ctest entries) only where that can do harm: from the action's
// last look at the file (after its last open for reading) to its last call
// about it, or, where nothing reads it before it leaves the program folder
// (the uninstall), from its first call to that move or deletion; at each
// call site for an act that writes, at the last call for
// one that lasts; with --full, every act at every call site of the action
// and at each file's calls from its first to its last. Every act case is
// followed by a normal run, and one more rule holds after both: the bytes
// the other program left are never lost (in place, or in a D:\Dizu-backup-*
// folder under their own name). One line per case:
//
//   <state> <function> call <k> <act> <file> -> ok | VIOLATION: <what>
#include <windows.h>

#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "installer/build_config.h"
#include "installer/messages.h"
#include "kit/text.h"
#include "tests/e2e/driver.h"
#include "tests/faults/fault_control.h"
#include "tests/faults/fault_world.h"

namespace {

enum SweepState { StateStart, StateInstall, StateReinstall, StateUninstall };
const char *const StateNames[] = {"start", "install", "reinstall", "uninstall"};

const DWORD ActionTimeoutMs = 60000;
const DWORD ExitCodeDamagedData = 23, ExitCodeOutOfMemory = 8, ExitCodeComFailure = 217,
            ExitCodeAlreadyRunning = 183;

// The errors the system gives at each function, the likeliest first.
struct FunctionErrors {
  uint32_t function;
  std::vector<uint32_t> errors;
};
const std::vector<FunctionErrors> &ErrorTable() {
  static const std::vector<FunctionErrors> table = {
      {FaultCreateFileA, {32, 5}},
      {FaultCreateFileW, {5, 32}},
      {FaultReadFile, {23, 1117}},
      {FaultWriteFile, {112, 1117}},
      {FaultFlushFileBuffers, {1117, 112}},
      {FaultGetFileSize, {5}},
      {FaultGetFileInformationByHandle, {1, 5}},
      {FaultGetFileAttributesA, {5}},
      {FaultSetFileAttributesA, {5}},
      {FaultMoveFileExA, {32, 5, 183}},
      {FaultCreateHardLinkA, {1, 5, 1142}},
      {FaultCopyFileA, {112, 5, 32}},
      {FaultDeleteFileA, {5, 32}},
      {FaultCreateDirectoryA, {5, 183}},
      {FaultRemoveDirectoryA, {145, 5, 32}},
      {FaultWritePrivateProfileStringA, {5}},
      {FaultCreateMutexA, {5, 1450}},
      {FaultGetModuleFileNameW, {122}},
      {FaultShellExecuteA, {5, 2}},
      {FaultSHGetSpecialFolderPathW, {3, 5}},
      {FaultCoInitialize, {0x80004005u, 0x8007000Eu}},
      {FaultCoCreateInstance, {0x80004005u, 0x8007000Eu, 0x80040154u}},
      {FaultQueryInterface, {0x80004002u, 0x8007000Eu}},
      {FaultSetPath, {0x80004005u, 0x8007000Eu}},
      {FaultSetWorkingDirectory, {0x80004005u, 0x8007000Eu}},
      {FaultSave, {0x80004005u, 0x80070005u, 0x80070070u}},
      {FaultMalloc, {0}},
  };
  return table;
}

std::vector<uint32_t> ErrorsOf(uint32_t function) {
  for (const FunctionErrors &row : ErrorTable())
    if (row.function == function) return row.errors;
  return {};
}

// One call site of the counting run: its calls' numbers among the
// function's calls, in order.
struct CallSite {
  uint32_t function;
  uint32_t caller;
  std::vector<uint32_t> numbers;   // among all calls of the function
  std::vector<uint32_t> ordinals;  // among all calls from this site
};

struct SweepCase {
  const CallSite *site;
  uint32_t site_call;  // 0-based among the site's calls in the swept part of the run
  bool end;
  uint32_t error;
};

// ---- the state before a run ----------------------------------------------------

struct World {
  SweepState state;
  ShippedFiles shipped;
  DriveFiles layout;                  // what every run starts from
  std::vector<std::string> changed;   // the shop's files (reinstall, uninstall)
};

bool HasDataExtension(const std::string &name) {
  std::string tail = name.size() >= 4 ? name.substr(name.size() - 4) : "";
  for (char &c : tail) c = (char)toupper((unsigned char)c);
  return tail == ".CDB" || tail == ".PDB";
}

// Files that are nobody's business of the installer's: they must outlive every run.
void AddBystanders(DriveFiles *layout) {
  (*layout)[std::string(WorldDriveRoot) + "keep.txt"] = "a file of the shop's own on D:";
  (*layout)[std::string(WorldFolder) + "-backup-20200101-000000\\ITEMS.CDB"] = "a copy kept by an older reinstall";
}

bool MakeWorld(World *world, std::string *error) {
  if (!LoadShippedFiles(&world->shipped, error)) return false;
  const ShippedFiles &shipped = world->shipped;
  world->layout.clear();
  world->changed.clear();
  AddBystanders(&world->layout);
  if (world->state == StateInstall) return true;
  for (size_t i = 0; i < shipped.names.size(); i++)
    world->layout[InstalledPath(shipped.names[i])] = shipped.bytes[i];
  if (world->state != StateReinstall && world->state != StateUninstall) return true;

  // The shop changed several files: one larger than 64 KiB only past its
  // first 64 KiB, one in place (same size), one grown and one shrunk.
  size_t big = 26;  // the main program, when no other file is that large
  for (size_t i = 1; i < shipped.names.size(); i++)
    if (i != 26 && shipped.bytes[i].size() > 65536 + 512) {
      big = i;
      break;
    }
  std::vector<size_t> data;
  for (size_t i = 1; i < shipped.names.size(); i++)
    if (i != big && HasDataExtension(shipped.names[i]) && shipped.bytes[i].size() >= 16) data.push_back(i);
  if (data.size() < 3) {
    *error = "fewer than three data files to change";
    return false;
  }
  std::string bytes = shipped.bytes[big];
  bytes[65536 + 100] ^= 0x5A;
  world->layout[InstalledPath(shipped.names[big])] = bytes;
  bytes = shipped.bytes[data[0]];
  bytes[bytes.size() / 2] ^= 0x5A;
  world->layout[InstalledPath(shipped.names[data[0]])] = bytes;
  world->layout[InstalledPath(shipped.names[data[1]])] = shipped.bytes[data[1]] + "the shop's own rows";
  world->layout[InstalledPath(shipped.names[data[2]])] = shipped.bytes[data[2]].substr(0, shipped.bytes[data[2]].size() / 2);
  world->changed = {shipped.names[big], shipped.names[data[0]], shipped.names[data[1]], shipped.names[data[2]]};
  return true;
}

bool LayWorld(const World &world, std::string *error) {
  return ClearWorld(error) && LayFiles(world.layout, error);
}

// ---- one run --------------------------------------------------------------------

struct RunRecord {
  bool started;
  bool window;               // the main window came up
  bool process_ended;        // before Esc
  DWORD exit_code;           // when it ended before Esc
  DWORD escape_exit_code;    // after Esc, when it had not ended
  uint32_t planned_hits;
  uint32_t first_loop_sequence;  // 0: the main loop was never reached
  std::vector<std::wstring> boxes;
  std::vector<FaultCall> log;
  FaultActRecord act;        // what the plan's act did
  std::string failure;
};

bool IsShown(const std::vector<std::wstring> &boxes, const std::wstring &text) {
  return std::find(boxes.begin(), boxes.end(), text) != boxes.end();
}

bool AnyBoxNames(const std::vector<std::wstring> &boxes, const std::wstring &part) {
  for (const std::wstring &box : boxes)
    if (box.find(part) != std::wstring::npos) return true;
  return false;
}

bool AnyBoxStarts(const std::vector<std::wstring> &boxes, const std::wstring &start) {
  for (const std::wstring &box : boxes)
    if (box.compare(0, start.size(), start) == 0) return true;
  return false;
}

std::wstring Wide(const char16_t *text) { return reinterpret_cast<const wchar_t *>(text); }

std::wstring Widen(const std::string &text) {
  std::wstring wide;
  for (char c : text) wide += (wchar_t)(unsigned char)c;
  return wide;
}

// "Failed to create the program folder (": the folder step's box without its number.
std::wstring FolderFailurePrefix() {
  char text[TextBytes];
  FormatFolderFailure(text, sizeof text, 0);
  std::wstring wide = Widen(text);
  return wide.substr(0, wide.rfind(L'(') + 1);
}

std::wstring CompleteSummary() {
  char16_t text[TextBytes + 1];
  FormatInstalledSummary(text, TextBytes + 1, DIZU_SUPERVISOR_PASSWORD_W, DIZU_CASHIER_PASSWORD_W);
  return Wide(text);
}

// Waits until the main loop waits for input for the first time (start-up is
// over and the window is up), or the process ended; answers the boxes of a
// failure at start-up, which come without a window.
bool WaitForLoopOrEnd(InstallerRun *run, FaultSession *session) {
  volatile FaultBlock *block = session->block;
  DWORD start = GetTickCount();
  while (GetTickCount() - start < 20000) {
    if (WaitForSingleObject(run->process, 0) == WAIT_OBJECT_0) return false;
    HWND window = FindWindowA(DriverTitleText, DriverTitleText);
    DWORD owner = 0;
    if (window != NULL) GetWindowThreadProcessId(window, &owner);
    if (owner == run->process_id && block->first_loop_sequence != 0) {
      run->window = window;
      return true;
    }
    MessageBoxInfo box;
    if (WaitForMessageBox(run->process_id, 0, &box)) PressMessageBoxButton(box.box, IDOK);
    Sleep(2);
  }
  return false;
}

// The second plan of an act case's runs: the shell's folder window is left
// out (its call answered with 5, which the install passes over). It adds
// nothing to the files, and over the hundreds of runs of the full acts sweep
// its windows, closed as they come, once left Wine's desktop process
// deadlocked, so that no program of the prefix started again.
FaultPlan NoFolderWindow() {
  FaultPlan plan = CountingPlan();
  plan.action = FaultActionFail;
  plan.function = FaultShellExecuteA;
  plan.first_call = 1;
  plan.call_count = FaultEveryCall;
  plan.error = SE_ERR_ACCESSDENIED;
  return plan;
}

void RunOnce(SweepState state, const FaultPlan &plan, RunRecord *record, const FaultPlan &second = CountingPlan()) {
  *record = RunRecord();
  record->exit_code = STILL_ACTIVE;
  record->escape_exit_code = STILL_ACTIVE;
  InstallerRun run = {};
  FaultSession session = {};
  // The injector comes in before the program runs: start-up's calls are
  // watched too, and the first wait of the main loop says that the window
  // takes keys, without a look at its pixels.
  record->started = StartWithFaults(&run, &session, plan, true, second);
  if (record->started) record->window = WaitForLoopOrEnd(&run, &session);
  if (!record->started) {
    record->failure = "the installer did not start with the injector in it";
  } else if (!record->window) {
    record->process_ended = WaitForExit(&run, 20000) != STILL_ACTIVE;
    GetExitCodeProcess(run.process, &record->exit_code);
    if (!record->process_ended) record->failure = "no window and no end after 20 s";
  } else if (state != StateStart) {
    // The uninstall is the second button.
    if (state == StateUninstall) PostMessageA(run.window, WM_KEYDOWN, VK_DOWN, 1);
    ActionEnd end = RunActionToItsEnd(&run, &session, VK_RETURN, ActionTimeoutMs);
    record->process_ended = end.process_ended;
    record->exit_code = end.exit_code;
    record->boxes = end.boxes;
    record->failure = end.failure;
  }
  if (record->started && record->window && !record->process_ended && record->failure.empty())
    record->escape_exit_code = EndWithEscape(&run, 10000);
  if (session.block != NULL) {
    record->planned_hits = session.block->planned_hits;
    record->first_loop_sequence = session.block->first_loop_sequence;
    record->act = session.block->act_records[0];
    uint32_t n = std::min<uint32_t>(session.block->log_count, FaultLogCapacity);
    record->log.assign(session.block->log, session.block->log + n);
    // The boxes of start-up, shown before the main loop.
    if (state == StateStart || !record->window)
      for (uint32_t i = 0; i < session.block->box_count && i < FaultBoxCapacity; i++)
        record->boxes.push_back(session.block->boxes[i].text);
  }
  StopInstaller(&run);
  CloseFaultBlock(&session);
}

// ---- what a run may leave ---------------------------------------------------------

struct Verdict {
  std::vector<std::string> violations;
  void Add(const std::string &what) { violations.push_back(what); }
};

std::string SizeText(const DriveFiles &files, const std::string &path) {
  auto found = files.find(path);
  return found == files.end() ? "absent" : std::to_string(found->second.size()) + " bytes";
}

bool IsActionFile(const World &world, const std::string &path) {
  if (path == TemporaryFilePath()) return true;
  for (const std::string &name : world.shipped.names)
    if (lstrcmpiA(path.c_str(), InstalledPath(name).c_str()) == 0) return true;
  return false;
}

// The folders that hold the starting layout's files, but for the program folder.
std::vector<std::string> LayoutFolders(const World &world) {
  std::vector<std::string> folders;
  for (const auto &file : world.layout) {
    std::string folder = file.first.substr(0, file.first.rfind('\\'));
    if (folder.size() > 2 && lstrcmpiA(folder.c_str(), WorldFolder) != 0 &&
        std::find(folders.begin(), folders.end(), folder) == folders.end())
      folders.push_back(folder);
  }
  return folders;
}

// Another program's act in a case (--acts), for the rules: its record, and
// the name of the file it acted on.
struct ActSeen {
  FaultActRecord record;
  std::string name;
  // A writing act was tried: what the target held before is the other
  // program's business from then on.
  bool Wrote() const {
    return record.reached && (record.act == FaultActWrite || record.act == FaultActRenameSave ||
                              record.act == FaultActRecreate) &&
           (record.happened || record.act == FaultActRecreate);
  }
  bool Is(const std::string &file_name) const { return lstrcmpiA(file_name.c_str(), name.c_str()) == 0; }
  // Whether `bytes` are those the other program left.
  bool Left(const std::string &bytes) const {
    return record.happened && record.present && bytes.size() == record.size &&
           FaultBytesHash(bytes.data(), bytes.size()) == record.hash;
  }
};

// Nothing lost: the 37 names hold their earlier or the shipped bytes (the
// uninstall: their earlier bytes or nothing), every other file is as it
// was, and the shop's bytes of every changed file are in place or kept.
// With an act: the file it wrote may hold what the other program left
// instead, and those bytes (of any act) are in place or kept.
void CheckNothingLost(const World &world, const DriveFiles &before, const DriveFiles &after, const ActSeen *act,
                      Verdict *verdict) {
  const ShippedFiles &shipped = world.shipped;
  for (size_t i = 0; i < shipped.names.size(); i++) {
    std::string path = InstalledPath(shipped.names[i]);
    if (act != NULL && act->Wrote() && act->Is(shipped.names[i])) continue;
    auto was = before.find(path);
    auto now = after.find(path);
    if (now == after.end()) {
      // A name may be free while its file is kept: between the two moves of
      // a changed file, or when the new file could not take the name.
      bool kept = false;
      for (const std::string &folder : BackupFolders()) {
        auto copy = after.find(folder + "\\" + shipped.names[i]);
        if (was != before.end() && copy != after.end() && copy->second == was->second) kept = true;
      }
      if (was != before.end() && world.state != StateUninstall && !kept)
        verdict->Add(shipped.names[i] + " was deleted");
      continue;
    }
    bool earlier = was != before.end() && now->second == was->second;
    bool new_bytes = now->second == shipped.bytes[i] && world.state != StateUninstall;
    if (!earlier && !new_bytes)
      verdict->Add(shipped.names[i] + " holds neither its earlier nor the shipped bytes (" + SizeText(after, path) +
                   ", earlier " + SizeText(before, path) + ")");
  }
  for (const auto &file : before) {
    if (IsActionFile(world, file.first)) continue;
    auto now = after.find(file.first);
    if (now == after.end()) {
      verdict->Add(file.first + " was deleted");
    } else if (now->second != file.second) {
      verdict->Add(file.first + " was changed");
    }
  }
  // The folders of the starting layout stay; an empty one of an earlier run
  // may go, since it holds nothing.
  std::vector<std::string> folders_after = DriveFolders();
  for (const std::string &folder : LayoutFolders(world))
    if (std::find(folders_after.begin(), folders_after.end(), folder) == folders_after.end())
      verdict->Add("the folder " + folder + " was removed");
  std::vector<std::string> backups = BackupFolders();
  for (const std::string &name : world.changed) {
    if (act != NULL && act->Wrote() && act->Is(name)) continue;
    const std::string &shop = world.layout.at(InstalledPath(name));
    auto in_place = after.find(InstalledPath(name));
    bool kept = in_place != after.end() && in_place->second == shop;
    for (const std::string &folder : backups) {
      auto copy = after.find(folder + "\\" + name);
      if (copy != after.end() && copy->second == shop) kept = true;
    }
    if (!kept) verdict->Add("the shop's " + name + " is lost: neither in place nor in a backup folder");
  }
  // An act that wrote nothing left the file's own bytes: when those are the
  // shipped ones, the uninstall may delete them like any unchanged file.
  bool shipped_left = false;
  if (act != NULL && !act->Wrote() && world.state == StateUninstall)
    for (size_t i = 0; i < world.shipped.names.size(); i++)
      if (world.shipped.names[i] == act->name) shipped_left = act->Left(world.shipped.bytes[i]);
  if (act != NULL && act->record.happened && act->record.present && !shipped_left) {
    auto in_place = after.find(InstalledPath(act->name));
    bool kept = in_place != after.end() && act->Left(in_place->second);
    for (const std::string &folder : backups) {
      auto copy = after.find(folder + "\\" + act->name);
      if (copy != after.end() && act->Left(copy->second)) kept = true;
    }
    if (!kept)
      verdict->Add(std::string("the bytes another program left in ") + act->name + " (" +
                   FaultActName(act->record.act) + ") are lost: neither in place nor in a backup folder");
  }
}

// Honest: what the boxes said matches what is on the disk. A file that
// holds what another program left is that program's, not the action's.
void CheckHonest(const World &world, const RunRecord &record, const DriveFiles &after, const ActSeen *act,
                 Verdict *verdict) {
  const ShippedFiles &shipped = world.shipped;
  const std::vector<std::wstring> &boxes = record.boxes;
  auto others = [&](size_t i) {
    auto now = after.find(InstalledPath(shipped.names[i]));
    return act != NULL && act->Wrote() && act->Is(shipped.names[i]) && now != after.end() && act->Left(now->second);
  };
  if (world.state == StateInstall || world.state == StateReinstall) {
    std::string not_shipped;
    // The folder step's box speaks for every file: the action stopped there.
    bool folder_box = AnyBoxStarts(boxes, FolderFailurePrefix());
    for (size_t i = 0; i < shipped.names.size(); i++) {
      auto now = after.find(InstalledPath(shipped.names[i]));
      if (now != after.end() && now->second == shipped.bytes[i]) continue;
      if (others(i)) continue;
      if (not_shipped.empty()) not_shipped = shipped.names[i];
      if (!folder_box && !AnyBoxNames(boxes, Widen(InstalledPath(shipped.names[i]))))
        verdict->Add(shipped.names[i] + " does not hold the shipped bytes (" +
                     SizeText(after, InstalledPath(shipped.names[i])) + ") and no box named it");
    }
    std::string why;
    bool link = LinkIsWhole(InstalledPath(shipped.names[26]), &why);
    if (IsShown(boxes, CompleteSummary()) && (!not_shipped.empty() || !link))
      verdict->Add("the success summary was shown although " +
                   (!not_shipped.empty() ? not_shipped + " does not hold the shipped bytes" : why));
    if (IsShown(boxes, Wide(InstalledPlainText)) && !not_shipped.empty())
      verdict->Add("the summary without the shortcut was shown although " + not_shipped +
                   " does not hold the shipped bytes");
    if (!link && !folder_box && !IsShown(boxes, Wide(ShortcutFailureText)))
      verdict->Add("the shortcut is not right (" + why + ") and no box said so");
  } else if (world.state == StateUninstall) {
    size_t remaining = 0;
    std::string first;
    bool foreign = false;  // a file of another program's keeps the folder
    for (size_t i = 0; i < shipped.names.size(); i++) {
      if (!after.count(InstalledPath(shipped.names[i]))) continue;
      if (others(i)) {
        foreign = true;
      } else if (remaining++ == 0) {
        first = shipped.names[i];
      }
    }
    bool folder = Exists(WorldFolder) && !foreign;
    if (IsShown(boxes, Wide(UninstalledText)) && (remaining > 0 || folder))
      verdict->Add("the uninstall said it completed although " +
                   (remaining > 0 ? first + " and " + std::to_string(remaining - 1) + " more remain" : "the folder remains"));
    if (remaining > 0 && IsShown(boxes, Wide(NotInstalledText)))
      verdict->Add("the uninstall said the application is not installed while " + std::to_string(remaining) +
                   " of its files remain (" + first + ")");
    else if (remaining > 0 && !IsShown(boxes, Wide(FilesKeptText)))
      verdict->Add(std::to_string(remaining) + " files remain (" + first + ") and no box said so");
    else if (remaining == 0 && folder && IsShown(boxes, Wide(NotInstalledText)))
      verdict->Add("the uninstall said the application is not installed and left the program folder behind");
    else if (remaining == 0 && folder && !IsShown(boxes, Wide(FolderKeptText)) && !IsShown(boxes, Wide(FilesKeptText)))
      verdict->Add("the folder remains and no box said so");
  }
}

// Clean: no temporary file, no empty backup folder.
void CheckClean(const DriveFiles &after, Verdict *verdict) {
  if (after.count(TemporaryFilePath())) verdict->Add("the temporary file ~Dizu.tmp was left behind");
  for (const std::string &folder : BackupFolders()) {
    bool empty = true;
    for (const auto &file : after)
      if (file.first.compare(0, folder.size() + 1, folder + "\\") == 0) empty = false;
    if (empty) verdict->Add("the backup folder " + folder + " was left empty");
  }
}

// The exit code a failed call must lead to: 0 (the window stays and ends on
// Esc) or the code of a failure that ends the process.
DWORD ExpectedExitCode(SweepState state, uint32_t function, uint32_t error) {
  if (function == FaultMalloc) return ExitCodeOutOfMemory;
  if (function == FaultCoCreateInstance || function == FaultQueryInterface) return ExitCodeComFailure;
  if (state == StateStart) {
    // Opening its own file, a passing hold (a scanner on the fresh
    // download: 5, 32 or 33, as everywhere) is waited out; any other
    // failure, and any failed read, counts as damage.
    bool passing_hold = function == FaultCreateFileW && (error == ERROR_ACCESS_DENIED ||
                                                         error == ERROR_SHARING_VIOLATION ||
                                                         error == ERROR_LOCK_VIOLATION);
    if ((function == FaultCreateFileW || function == FaultReadFile) && !passing_hold) return ExitCodeDamagedData;
    if (function == FaultGetModuleFileNameW) return ExitCodeDamagedData;
    if (function == FaultCreateMutexA && error == ERROR_ACCESS_DENIED) return ExitCodeAlreadyRunning;
  }
  return 0;
}

void CheckExit(const RunRecord &record, DWORD expected, bool planned_end, Verdict *verdict) {
  if (!record.failure.empty()) {
    verdict->Add(record.failure);
    return;
  }
  // A failed allocation ends the process with 8 after its box, or, where
  // the installer can do without the memory (zlib's, for one file), it goes on.
  if (expected == ExitCodeOutOfMemory && !record.process_ended) expected = 0;
  if (expected == ExitCodeOutOfMemory && !AnyBoxStarts(record.boxes, L"Out of memory"))
    verdict->Add("the process ended without the \"Out of memory\" box");
  if (planned_end) {
    if (!record.process_ended || record.exit_code != FaultEndedExitCode)
      verdict->Add("the process did not end at the planned call (exit code " + std::to_string(record.exit_code) + ")");
    return;
  }
  if (record.process_ended) {
    if (record.exit_code != expected)
      verdict->Add("the process ended with " + std::to_string(record.exit_code) + ", expected " +
                   (expected == 0 ? std::string("its window to stay") : std::to_string(expected)));
  } else if (expected != 0) {
    verdict->Add("the process went on; expected it to end with " + std::to_string(expected));
    if (record.escape_exit_code != 0) verdict->Add("Esc then ended it with " + std::to_string(record.escape_exit_code));
  } else if (record.escape_exit_code != 0) {
    verdict->Add(record.escape_exit_code == STILL_ACTIVE ? std::string("the window did not end on Esc")
                                                         : "Esc ended it with " + std::to_string(record.escape_exit_code));
  }
}

// One run held against the rules. `planned` is false for a normal run;
// `act` is the act of the case, in its run and in the normal run after it.
Verdict RunAndCheck(const World &world, const FaultPlan &plan, bool planned, RunRecord *record,
                    const ActSeen *act = NULL, const FaultPlan &second = CountingPlan()) {
  Verdict verdict;
  DriveFiles before = ReadDrive();
  RunOnce(world.state, plan, record, second);
  DriveFiles after = ReadDrive();
  bool planned_end = planned && plan.action == FaultActionEnd;
  DWORD expected = planned && plan.action == FaultActionFail ? ExpectedExitCode(world.state, plan.function, plan.error) : 0;
  if (planned && plan.action == FaultActionAct) {
    if (!record->act.reached) verdict.Add("the act's call never came");
  } else if (planned && record->planned_hits == 0) {
    verdict.Add("the planned call was never reached");
  }
  CheckExit(*record, expected, planned_end, &verdict);
  CheckNothingLost(world, before, after, act, &verdict);
  if (!record->process_ended) {
    CheckHonest(world, *record, after, act, &verdict);
    // A refused removal of an emptied backup folder leaves it for the next
    // action, which the run after shows.
    if (!(planned && plan.action == FaultActionFail && plan.function == FaultRemoveDirectoryA))
      CheckClean(after, &verdict);
  }
  return verdict;
}

// ---- the sweep ---------------------------------------------------------------------

// The call sites of one part of the counting run: start-up (the calls before
// the main loop first waited for input) or the action (those after). A
// site's calls are numbered among all calls from that site in the run, so
// that a plan for one of them also counts the site's calls in start-up.
//
// Start-up is taken from the program's first call that is not an
// allocation: the allocations before it are the C runtime's own, made
// before the program's code runs, and a failure there is the runtime's.
std::vector<CallSite> FindCallSites(const std::vector<FaultCall> &log, uint32_t first_loop_sequence, bool start_up) {
  std::vector<CallSite> sites;
  std::map<std::pair<uint32_t, uint32_t>, uint32_t> site_calls;
  uint32_t program_begins = 0;
  for (const FaultCall &call : log)
    if (call.function != FaultMalloc) {
      program_begins = call.sequence;
      break;
    }
  for (const FaultCall &call : log) {
    uint32_t ordinal = ++site_calls[{call.function, call.caller}];
    if ((call.sequence < first_loop_sequence) != start_up) continue;
    if (start_up && call.sequence < program_begins) continue;
    CallSite *site = NULL;
    for (CallSite &known : sites)
      if (known.function == call.function && known.caller == call.caller) site = &known;
    if (site == NULL) {
      sites.push_back({call.function, call.caller, {}, {}});
      site = &sites.back();
    }
    site->numbers.push_back(call.number);
    site->ordinals.push_back(ordinal);
  }
  return sites;
}

std::string CaseName(const World &world, const SweepCase &c) {
  char fault[32];
  FormatFault(fault, sizeof fault, c.site->function, c.end, c.error);
  char text[160];
  snprintf(text, sizeof text, "%s %s call %u %s", StateNames[world.state], FaultInfo(c.site->function).name,
           (unsigned)c.site->numbers[c.site_call], fault);
  return text;
}

// Runs one case and, when its process ended or a folder's removal was
// refused, one normal run after it.
Verdict RunCase(const World &world, const SweepCase &c) {
  Verdict verdict;
  std::string error;
  if (!LayWorld(world, &error)) {
    verdict.Add(error);
    return verdict;
  }
  FaultPlan plan = CountingPlan();
  plan.action = c.end ? FaultActionEnd : FaultActionFail;
  plan.function = c.site->function;
  plan.caller = c.site->caller;
  plan.first_call = c.site->ordinals[c.site_call];
  plan.call_count = 1;
  plan.error = c.error;
  RunRecord record;
  verdict = RunAndCheck(world, plan, true, &record);
  // The run after starts from what the ended one left; the shop's bytes are
  // still held against the starting layout's.
  if ((record.process_ended || plan.function == FaultRemoveDirectoryA) && record.failure.empty()) {
    RunRecord again;
    Verdict after = RunAndCheck(world, CountingPlan(), false, &again);
    for (const std::string &what : after.violations) verdict.Add("in the run after: " + what);
  }
  return verdict;
}


// ---- the acts sweep ----------------------------------------------------------------

struct SweepAct {
  const char *name;
  FaultAct act;
  DWORD access, share;  // a hold's
};
const SweepAct SweepActs[] = {
    {"write", FaultActWrite, 0, 0},
    {"rename_save", FaultActRenameSave, 0, 0},
    {"recreate", FaultActRecreate, 0, 0},
    {"read_only", FaultActReadOnly, 0, 0},
    {"scanner_hold", FaultActHold, ScannerAccess, ScannerShare},
    {"application_hold", FaultActHold, ApplicationAccess, ApplicationShare},
    {"map", FaultActMap, 0, 0},
    {"lock", FaultActLock, 0, 0},
};

// One act case: the act, the file, and the call it comes before.
struct ActCase {
  const SweepAct *act;
  std::string name;    // the payload file acted on
  uint32_t function;
  uint32_t caller;
  uint32_t ordinal;    // among the site's calls in the run
  uint32_t number;     // among the function's calls in the run
};

std::string ActCaseName(const World &world, const ActCase &c) {
  char text[200];
  snprintf(text, sizeof text, "%s %s call %u %s %s", StateNames[world.state], FaultInfo(c.function).name,
           (unsigned)c.number, c.act->name, c.name.c_str());
  return text;
}

// The calls about a file by its name (COM methods name files too, but
// those are the shortcut's).
bool IsFileCall(const FaultCall &call, const std::string &name) {
  static const uint32_t FileFunctions[] = {FaultCreateFileA, FaultCreateFileW, FaultReadFile, FaultWriteFile,
                                           FaultFlushFileBuffers, FaultGetFileSize, FaultGetFileInformationByHandle,
                                           FaultGetFileAttributesA, FaultSetFileAttributesA, FaultMoveFileExA,
                                           FaultCreateHardLinkA, FaultCopyFileA, FaultDeleteFileA};
  return std::find(std::begin(FileFunctions), std::end(FileFunctions), call.function) != std::end(FileFunctions) &&
         lstrcmpiA(call.name, name.c_str()) == 0;
}

// Which of the action's calls an act on a file is tried before.
enum ActSpan {
  SpanWholeAction,  // every call of the action
  SpanFirstToLast,  // from the first call about the file to the last one
  SpanLastLook      // from the call after the last open of the file for reading
                    // (the action's last look at its bytes has begun) to the last
                    // call about it: where an act can do harm
};

// The calls of `span` for `act` on `name`, and from them each call site's
// first and last call (only the span's last call when `last_only`).
void AddActCases(const std::vector<FaultCall> &log, uint32_t first_loop_sequence, const SweepAct *act,
                 const std::string &name, ActSpan span, bool last_only, std::vector<ActCase> *cases) {
  // A site's calls are counted over the whole run, as the plan counts them.
  std::map<std::pair<uint32_t, uint32_t>, uint32_t> site_calls;
  std::vector<std::pair<const FaultCall *, uint32_t>> action;  // call, its ordinal at its site
  for (const FaultCall &call : log) {
    uint32_t ordinal = ++site_calls[{call.function, call.caller}];
    if (call.sequence > first_loop_sequence) action.push_back({&call, ordinal});
  }
  size_t from = action.size(), to = 0;
  for (size_t i = 0; i < action.size(); i++)
    if (span == SpanWholeAction || IsFileCall(*action[i].first, name)) {
      from = std::min(from, i);
      to = i;
    }
  if (span == SpanLastLook) {
    // The file leaves the program folder at its first move or deletion; a
    // look after that (the uninstall compares the file it moved into the
    // backup folder, under the same name) is no longer at the program's file.
    size_t leaves = to;
    for (size_t i = from; i <= to && i < action.size(); i++) {
      const FaultCall &call = *action[i].first;
      if ((call.function == FaultMoveFileExA || call.function == FaultDeleteFileA) && IsFileCall(call, name)) {
        leaves = i;
        break;
      }
    }
    // Right before that open the look has not begun: an act there is seen by it.
    size_t look = from;
    bool looked = false;
    for (size_t i = to + 1; i-- > from;) {
      const FaultCall &call = *action[i].first;
      if (call.function == FaultCreateFileA && IsFileCall(call, name) &&
          (call.flags & (GENERIC_READ | GENERIC_ALL | FILE_READ_DATA))) {
        look = i < to ? i + 1 : i;
        looked = true;
        break;
      }
    }
    if (looked && look <= leaves) {
      from = look;
    } else {
      // Nothing is read before it leaves: from its first call to its move.
      to = leaves;
    }
  }
  if (last_only) from = to;
  std::map<std::pair<uint32_t, uint32_t>, std::pair<size_t, size_t>> sites;  // first and last in the span
  std::vector<std::pair<uint32_t, uint32_t>> order;
  for (size_t i = from; i <= to && i < action.size(); i++) {
    std::pair<uint32_t, uint32_t> site = {action[i].first->function, action[i].first->caller};
    if (!sites.count(site)) {
      sites[site] = {i, i};
      order.push_back(site);
    }
    sites[site].second = i;
  }
  for (const auto &site : order) {
    for (size_t i : {sites[site].first, sites[site].second}) {
      cases->push_back({act, name, action[i].first->function, action[i].first->caller, action[i].second,
                        action[i].first->number});
      if (sites[site].first == sites[site].second) break;
    }
  }
}

// The files the acts work on: a data file the shop changed, one it did not
// (the uninstall: a data file), and the main program, which only `map` takes.
struct ActTargets {
  std::string changed, unchanged, main_program;
};

ActTargets FindActTargets(const World &world) {
  ActTargets targets;
  const ShippedFiles &shipped = world.shipped;
  targets.main_program = shipped.names[26];
  for (size_t i = 1; i < shipped.names.size(); i++) {
    const std::string &name = shipped.names[i];
    bool changed = std::find(world.changed.begin(), world.changed.end(), name) != world.changed.end();
    if (!HasDataExtension(name)) continue;
    if (changed && targets.changed.empty()) targets.changed = name;
    if (!changed && targets.unchanged.empty()) targets.unchanged = name;
  }
  return targets;
}

bool WritesBytes(FaultAct act) { return act == FaultActWrite || act == FaultActRenameSave || act == FaultActRecreate; }

// Quick (the ctest entries): from each file's last look to its last call,
// every call site for an act that writes, the last call for one that lasts
// until the process ends (earlier, it only stops the action sooner). Full:
// the act's first file at every call site of the action, and every file from
// its first call to its last.
std::vector<ActCase> FindActCases(const World &world, const RunRecord &counting, bool full) {
  ActTargets targets = FindActTargets(world);
  std::vector<ActCase> cases;
  for (const SweepAct &act : SweepActs) {
    std::vector<std::string> names;
    if (act.act == FaultActMap) {
      names = {targets.main_program};
    } else {
      if (!targets.changed.empty()) names.push_back(targets.changed);
      // The uninstall moves every file the same way before it looks at its
      // bytes, and an act that lasts to the end keeps an unchanged file from
      // being placed just as a changed one (faults.act_rows shows the locked
      // one): there the changed file meets each act where it can do harm,
      // and the full sweep takes the unchanged one too.
      bool unchanged_too = world.state != StateUninstall && WritesBytes(act.act);
      if (full || unchanged_too || targets.changed.empty()) names.push_back(targets.unchanged);
    }
    for (size_t i = 0; i < names.size(); i++) {
      if (full) {
        // The file's own calls too: a site's first and last call in the
        // whole action are mostly about other files.
        std::vector<ActCase> more;
        if (i == 0) AddActCases(counting.log, counting.first_loop_sequence, &act, names[i], SpanWholeAction, false, &more);
        AddActCases(counting.log, counting.first_loop_sequence, &act, names[i], SpanFirstToLast, false, &more);
        for (const ActCase &c : more) {
          bool known = false;
          for (const ActCase &had : cases)
            known = known || (had.act == c.act && had.name == c.name && had.function == c.function &&
                              had.caller == c.caller && had.ordinal == c.ordinal);
          if (!known) cases.push_back(c);
        }
      } else {
        AddActCases(counting.log, counting.first_loop_sequence, &act, names[i], SpanLastLook,
                    !WritesBytes(act.act), &cases);
      }
    }
  }
  return cases;
}

FaultPlan ActCasePlan(const ActCase &c) {
  FaultPlan plan = ActPlan(c.act->act, c.function, c.ordinal, InstalledPath(c.name), c.caller);
  plan.act_access = c.act->access;
  plan.act_share = c.act->share;
  plan.act_calls = FaultEveryCall;
  // The application locks the whole of its file.
  plan.act_offset = 0;
  plan.act_length = 0xFFFFFFFFu;
  return plan;
}

// Runs one act case and the normal run after it; `note` says when the act
// could not be done (the system refused it to the other program).
Verdict RunActCase(const World &world, const ActCase &c, std::string *note) {
  Verdict verdict;
  std::string error;
  if (!LayWorld(world, &error)) {
    verdict.Add(error);
    return verdict;
  }
  ActSeen act;
  memset(&act.record, 0, sizeof act.record);
  act.name = c.name;
  RunRecord record;
  // The act record is read back from the run: the checks of the case
  // already use it.
  FaultPlan plan = ActCasePlan(c);
  DriveFiles before = ReadDrive();
  RunOnce(world.state, plan, &record, NoFolderWindow());
  DriveFiles after = ReadDrive();
  act.record = record.act;
  if (!record.act.reached) verdict.Add("the act's call never came");
  if (record.act.reached && !record.act.happened)
    *note = " (the act was refused: error " + std::to_string(record.act.error) + ")";
  CheckExit(record, 0, false, &verdict);
  CheckNothingLost(world, before, after, &act, &verdict);
  if (!record.process_ended) {
    CheckHonest(world, record, after, &act, &verdict);
    CheckClean(after, &verdict);
  }
  RunRecord again;
  Verdict then = RunAndCheck(world, CountingPlan(), false, &again, &act, NoFolderWindow());
  for (const std::string &what : then.violations) verdict.Add("in the run after: " + what);
  return verdict;
}

void PrintLine(const std::string &name, const Verdict &verdict, const std::string &note = "") {
  if (verdict.violations.empty()) {
    printf("%s -> ok%s\n", name.c_str(), note.c_str());
  } else {
    std::string what;
    for (size_t i = 0; i < verdict.violations.size() && i < 3; i++) what += (i ? "; " : "") + verdict.violations[i];
    if (verdict.violations.size() > 3) what += "; and " + std::to_string(verdict.violations.size() - 3) + " more";
    printf("%s -> VIOLATION: %s\n", name.c_str(), what.c_str());
  }
  fflush(stdout);
}

double SecondsSince(DWORD start) { return (GetTickCount() - start) / 1000.0; }

int Usage() {
  fprintf(stderr, "usage: fault_sweep --state start|install|reinstall|uninstall [--full] "
                  "[--case \"<function> call <k> <fault>\"] [--list]\n"
                  "       fault_sweep --acts --state reinstall|uninstall [--full] "
                  "[--case \"<function> call <k> <act> <file>\"]\n");
  return 2;
}

}  // namespace

int main(int argc, char **argv) {
  World world;
  int state = -1;
  bool full = false, list = false, acts = false;
  std::string only;
  for (int i = 1; i < argc; i++) {
    std::string arg = argv[i];
    if (arg == "--state" && i + 1 < argc) {
      std::string name = argv[++i];
      for (int s = 0; s < 4; s++)
        if (name == StateNames[s]) state = s;
    } else if (arg == "--full") {
      full = true;
    } else if (arg == "--acts") {
      acts = true;
    } else if (arg == "--list") {
      list = true;
    } else if (arg == "--case" && i + 1 < argc) {
      only = argv[++i];
    } else {
      return Usage();
    }
  }
  if (state < 0 || (acts && state != StateReinstall && state != StateUninstall)) return Usage();
  // The full sweep can also be asked for through the environment (full_sweep.sh).
  if (EnvironmentText("DIZU_FAULTS_FULL") == "1") full = true;
  world.state = (SweepState)state;
  std::string error;
  if (!MakeWorld(&world, &error)) {
    fprintf(stderr, "fault_sweep: %s\n", error.c_str());
    return 2;
  }
  setvbuf(stdout, NULL, _IOLBF, 4096);
  StartFolderWindowCloser();
  const char *name = StateNames[world.state];
  DWORD sweep_start = GetTickCount();

  // The counting run: the call sites, and a first look at the rules.
  if (!LayWorld(world, &error)) {
    fprintf(stderr, "fault_sweep: %s\n", error.c_str());
    return 2;
  }
  RunRecord counting;
  Verdict baseline = RunAndCheck(world, CountingPlan(), false, &counting);
  PrintLine(std::string(name) + " counting run", baseline);
  if (counting.first_loop_sequence == 0) {
    printf("%s: the counting run never reached the main loop\n", name);
    return 1;
  }
  std::vector<CallSite> sites = FindCallSites(counting.log, counting.first_loop_sequence, world.state == StateStart);
  if (sites.empty()) {
    printf("%s: the counting run saw no call\n", name);
    return 1;
  }
  size_t calls = 0;
  for (const CallSite &site : sites) calls += site.numbers.size();
  printf("%s: %zu calls from %zu call sites\n", name, calls, sites.size());
  if (list) {
    for (const FaultCall &call : counting.log)
      if ((call.sequence < counting.first_loop_sequence) == (world.state == StateStart))
        printf("  %s\n", DescribeCall(call).c_str());
    return baseline.violations.empty() ? 0 : 1;
  }

  if (acts) {
    std::vector<ActCase> act_cases = FindActCases(world, counting, full);
    size_t ok = 0, violations = 0, run = 0, refused = 0;
    DWORD cases_start = GetTickCount();
    for (const ActCase &c : act_cases) {
      std::string case_name = ActCaseName(world, c);
      if (!only.empty() && case_name != std::string(name) + " " + only) continue;
      std::string note;
      Verdict verdict = RunActCase(world, c, &note);
      PrintLine(case_name, verdict, note);
      run++;
      if (!note.empty()) refused++;
      if (verdict.violations.empty()) ok++; else violations++;
    }
    double cases_seconds = SecondsSince(cases_start);
    if (!WaitForFolderWindowsClosed(2000, 20000)) printf("%s: shell windows kept coming after the last case\n", name);
    if (!baseline.violations.empty()) violations++;
    printf("%s: %zu act cases (%s), %zu ok (%zu with the act refused), %zu with violations; %.1f s for the cases, "
           "%.2f s a case, %.1f s in all\n",
           name, run, full ? "every call site" : "where they can do harm", ok, refused, violations, cases_seconds,
           run ? cases_seconds / run : 0.0, SecondsSince(sweep_start));
    if (!only.empty() && run == 0) {
      printf("%s: no case is named \"%s\"\n", name, only.c_str());
      return 1;
    }
    return violations == 0 ? 0 : 1;
  }

  std::vector<SweepCase> cases;
  for (const CallSite &site : sites) {
    std::vector<uint32_t> site_calls = {0};
    if (site.numbers.size() > 1) site_calls.push_back((uint32_t)site.numbers.size() - 1);
    std::vector<uint32_t> errors = ErrorsOf(site.function);
    if (!full && errors.size() > 1) errors.resize(1);
    for (uint32_t site_call : site_calls) {
      for (uint32_t e : errors) cases.push_back({&site, site_call, false, e});
      // An ended run costs a second, normal one: the quick sweep ends the
      // process once at each site, before its first call.
      if (full || site_call == 0) cases.push_back({&site, site_call, true, 0});
    }
  }

  size_t ok = 0, violations = 0, run = 0;
  DWORD cases_start = GetTickCount();
  for (const SweepCase &c : cases) {
    std::string case_name = CaseName(world, c);
    if (!only.empty() && case_name != std::string(name) + " " + only) continue;
    Verdict verdict = RunCase(world, c);
    PrintLine(case_name, verdict);
    run++;
    if (verdict.violations.empty()) ok++; else violations++;
  }
  double cases_seconds = SecondsSince(cases_start);
  // The shell windows of the last runs may still come up.
  if (!WaitForFolderWindowsClosed(2000, 20000)) printf("%s: shell windows kept coming after the last case\n", name);
  if (!baseline.violations.empty()) violations++;
  printf("%s: %zu cases (%s sweep), %zu ok, %zu with violations; %.1f s for the cases, %.2f s a case, %.1f s in all\n",
         name, run, full ? "full" : "quick", ok, violations, cases_seconds, run ? cases_seconds / run : 0.0,
         SecondsSince(sweep_start));
  if (!only.empty() && run == 0) {
    printf("%s: no case is named \"%s\"\n", name, only.c_str());
    return 1;
  }
  return violations == 0 ? 0 : 1;
}
