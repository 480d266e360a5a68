#include "tests/e2e/driver.h"

#include <stdio.h>
#include <string.h>

#include <algorithm>

const char DriverTitleText[] = "Dizu 2.98.4 installation setup";

static const DWORD PollMs = 10;

// ---- the installer process -------------------------------------------------

std::string InstallerPath(const char *exe_path) {
  if (exe_path != NULL && exe_path[0] != 0) return exe_path;
  char path[MAX_PATH];
  DWORD n = GetEnvironmentVariableA("DIZU_INSTALLER", path, sizeof path);
  if (n == 0 || n >= sizeof path) return "";
  return path;
}

// Starts it with `flags`; keeps the main thread's handle in *main_thread
// when that is not null, else closes it.
static bool StartInstallerProcess(InstallerRun *run, const char *exe_path, DWORD flags, HANDLE *main_thread) {
  memset(run, 0, sizeof *run);
  if (main_thread != NULL) *main_thread = NULL;
  std::string path = InstallerPath(exe_path);
  if (path.empty()) {
    fprintf(stderr, "driver: no installer: give its path or set DIZU_INSTALLER\n");
    return false;
  }
  std::string command = "\"" + path + "\"";
  STARTUPINFOA startup;
  memset(&startup, 0, sizeof startup);
  startup.cb = sizeof startup;
  PROCESS_INFORMATION info;
  QueryPerformanceCounter(&run->started);
  if (!CreateProcessA(path.c_str(), &command[0], NULL, NULL, FALSE, flags, NULL, NULL, &startup, &info)) {
    fprintf(stderr, "driver: cannot start %s%s (error %lu)\n", path.c_str(),
            flags & CREATE_SUSPENDED ? " suspended" : "", GetLastError());
    return false;
  }
  if (main_thread != NULL)
    *main_thread = info.hThread;
  else
    CloseHandle(info.hThread);
  run->process = info.hProcess;
  run->process_id = info.dwProcessId;
  return true;
}

bool StartInstaller(InstallerRun *run, const char *exe_path) { return StartInstallerProcess(run, exe_path, 0, NULL); }

bool StartInstallerSuspended(InstallerRun *run, const char *exe_path, HANDLE *main_thread) {
  return StartInstallerProcess(run, exe_path, CREATE_SUSPENDED, main_thread);
}

// kernel32 lies at the same address in every process of the session, so
// this process's LoadLibraryW is the target's too.
bool InjectLibrary(const InstallerRun *run, const char *dll_path, DWORD timeout_ms) {
  WCHAR wide[MAX_PATH];
  int units = MultiByteToWideChar(CP_ACP, 0, dll_path, -1, wide, MAX_PATH);
  if (units == 0) {
    fprintf(stderr, "driver: the DLL path %s is too long\n", dll_path);
    return false;
  }
  SIZE_T nbytes = (SIZE_T)units * sizeof(WCHAR);
  void *remote = VirtualAllocEx(run->process, NULL, nbytes, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
  if (remote == NULL || !WriteProcessMemory(run->process, remote, wide, nbytes, NULL)) {
    fprintf(stderr, "driver: cannot write the DLL path into the installer (error %lu)\n", GetLastError());
    return false;
  }
  LPTHREAD_START_ROUTINE load =
      (LPTHREAD_START_ROUTINE)(void (*)(void))GetProcAddress(GetModuleHandleA("kernel32.dll"), "LoadLibraryW");
  HANDLE thread = CreateRemoteThread(run->process, NULL, 0, load, remote, 0, NULL);
  if (thread == NULL) {
    fprintf(stderr, "driver: cannot start a thread in the installer (error %lu)\n", GetLastError());
    VirtualFreeEx(run->process, remote, 0, MEM_RELEASE);
    return false;
  }
  bool ended = WaitForSingleObject(thread, timeout_ms) == WAIT_OBJECT_0;
  DWORD module = 0;
  GetExitCodeThread(thread, &module);
  CloseHandle(thread);
  if (ended) VirtualFreeEx(run->process, remote, 0, MEM_RELEASE);
  if (!ended || module == 0) {
    fprintf(stderr, "driver: %s was not loaded into the installer (%s)\n", dll_path,
            ended ? "LoadLibraryW failed" : "the loading thread did not end");
    return false;
  }
  return true;
}

double MillisecondsSinceStart(const InstallerRun *run) {
  LARGE_INTEGER now, frequency;
  QueryPerformanceCounter(&now);
  QueryPerformanceFrequency(&frequency);
  return (double)(now.QuadPart - run->started.QuadPart) * 1000.0 / (double)frequency.QuadPart;
}

static DWORD WindowProcessId(HWND window) {
  DWORD process_id = 0;
  GetWindowThreadProcessId(window, &process_id);
  return process_id;
}

static bool IsProcessRunning(HANDLE process) {
  return process != NULL && WaitForSingleObject(process, 0) == WAIT_TIMEOUT;
}

// The button bodies are sampled left of their labels, clear of the outline
// and of the rounded corners.
static bool ButtonsPainted(HWND window) {
  ClientPixels pixels;
  if (!ReadClientPixels(window, &pixels)) return false;
  for (int top = 50; top <= 170; top += 60) {
    COLORREF body = PixelAt(pixels, 50, top + 15);
    if (body != 0x752020 && body != 0xF0B0B0) return false;
  }
  return true;
}

bool WaitForMainWindow(InstallerRun *run, DWORD timeout_ms) {
  DWORD start = GetTickCount();
  for (;;) {
    HWND window = FindWindowA(DriverTitleText, DriverTitleText);
    if (window != NULL && WindowProcessId(window) == run->process_id && IsWindowVisible(window) &&
        ButtonsPainted(window)) {
      run->window = window;
      return true;
    }
    if (!IsProcessRunning(run->process)) {
      fprintf(stderr, "driver: the installer ended before its window was painted\n");
      return false;
    }
    if (GetTickCount() - start >= timeout_ms) {
      fprintf(stderr, "driver: no painted installer window after %lu ms (window %p)\n", timeout_ms,
              (void *)window);
      return false;
    }
    Sleep(PollMs);
  }
}

// The installer may send to windows of this thread (activation moves here when
// its window goes), so waits keep this thread's messages flowing.
static bool WaitPumping(HANDLE object, DWORD timeout_ms) {
  DWORD start = GetTickCount();
  for (;;) {
    MSG message;
    while (PeekMessageA(&message, NULL, 0, 0, PM_REMOVE)) DispatchMessageA(&message);
    DWORD spent = GetTickCount() - start;
    DWORD left = spent >= timeout_ms ? 0 : timeout_ms - spent;
    DWORD woke = MsgWaitForMultipleObjects(1, &object, FALSE, left, QS_ALLINPUT);
    if (woke == WAIT_OBJECT_0) return true;
    if (woke != WAIT_OBJECT_0 + 1) return false;
  }
}

DWORD WaitForExit(InstallerRun *run, DWORD timeout_ms) {
  if (run->process == NULL) return STILL_ACTIVE;
  if (!WaitPumping(run->process, timeout_ms)) return STILL_ACTIVE;
  DWORD code = STILL_ACTIVE;
  GetExitCodeProcess(run->process, &code);
  return code;
}

void StopInstaller(InstallerRun *run) {
  if (run->process == NULL) return;
  if (WaitForSingleObject(run->process, 0) == WAIT_TIMEOUT) {
    TerminateProcess(run->process, 1);
    WaitForSingleObject(run->process, 5000);
  }
  CloseHandle(run->process);
  memset(run, 0, sizeof *run);
}

// ---- input -----------------------------------------------------------------

bool MoveMouseToClient(HWND window, int x, int y) {
  POINT point = {x, y};
  if (!ClientToScreen(window, &point)) return false;
  if (!SetCursorPos(point.x, point.y)) return false;
  // Let X deliver the move before anything that depends on it.
  Sleep(50);
  return true;
}

static bool SendInputs(INPUT *inputs, UINT count) {
  return SendInput(count, inputs, sizeof(INPUT)) == count;
}

bool ClickClient(HWND window, int x, int y) {
  if (!MoveMouseToClient(window, x, y)) return false;
  INPUT inputs[2];
  memset(inputs, 0, sizeof inputs);
  inputs[0].type = INPUT_MOUSE;
  inputs[0].mi.dwFlags = MOUSEEVENTF_LEFTDOWN;
  inputs[1].type = INPUT_MOUSE;
  inputs[1].mi.dwFlags = MOUSEEVENTF_LEFTUP;
  return SendInputs(inputs, 2);
}

bool PressKey(HWND window, WORD virtual_key) {
  SetForegroundWindow(window);
  INPUT inputs[2];
  memset(inputs, 0, sizeof inputs);
  inputs[0].type = INPUT_KEYBOARD;
  inputs[0].ki.wVk = virtual_key;
  inputs[0].ki.wScan = (WORD)MapVirtualKeyA(virtual_key, MAPVK_VK_TO_VSC);
  inputs[1] = inputs[0];
  inputs[1].ki.dwFlags = KEYEVENTF_KEYUP;
  return SendInputs(inputs, 2);
}

// ---- pixels ------------------------------------------------------------------

bool ReadClientPixels(HWND window, ClientPixels *out) {
  RECT client;
  if (!GetClientRect(window, &client) || client.right <= 0 || client.bottom <= 0) return false;
  int width = client.right, height = client.bottom;
  HDC window_dc = GetDC(window);
  if (window_dc == NULL) return false;
  BITMAPINFO info;
  memset(&info, 0, sizeof info);
  info.bmiHeader.biSize = sizeof info.bmiHeader;
  info.bmiHeader.biWidth = width;
  info.bmiHeader.biHeight = -height;  // top-down
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  void *bits = NULL;
  HBITMAP bitmap = CreateDIBSection(window_dc, &info, DIB_RGB_COLORS, &bits, NULL, 0);
  HDC memory_dc = CreateCompatibleDC(window_dc);
  bool ok = bitmap != NULL && memory_dc != NULL;
  if (ok) {
    HGDIOBJ old = SelectObject(memory_dc, bitmap);
    ok = BitBlt(memory_dc, 0, 0, width, height, window_dc, 0, 0, SRCCOPY) != 0;
    GdiFlush();
    if (ok) {
      const uint32_t *words = (const uint32_t *)bits;
      out->width = width;
      out->height = height;
      out->bgrx.assign(words, words + (size_t)width * height);
      for (uint32_t &word : out->bgrx) word &= 0xFFFFFF;
    }
    SelectObject(memory_dc, old);
  }
  if (memory_dc != NULL) DeleteDC(memory_dc);
  if (bitmap != NULL) DeleteObject(bitmap);
  ReleaseDC(window, window_dc);
  return ok;
}

COLORREF PixelAt(const ClientPixels &pixels, int x, int y) {
  if (x < 0 || y < 0 || x >= pixels.width || y >= pixels.height) return 0xFFFFFFFF;
  uint32_t word = pixels.bgrx[(size_t)y * pixels.width + x];
  return RGB((word >> 16) & 0xFF, (word >> 8) & 0xFF, word & 0xFF);
}

bool WaitForPixel(HWND window, int x, int y, COLORREF colour, DWORD timeout_ms) {
  DWORD start = GetTickCount();
  for (;;) {
    ClientPixels pixels;
    if (ReadClientPixels(window, &pixels) && PixelAt(pixels, x, y) == colour) return true;
    if (GetTickCount() - start >= timeout_ms) return false;
    Sleep(PollMs);
  }
}

// ---- other windows -----------------------------------------------------------

struct WindowSearch {
  const char *title;    // exact title, or null for any
  const char *class_name;  // exact class, or null for any
  DWORD process_id;     // 0 for any
  HWND found;
};

static BOOL CALLBACK MatchWindow(HWND window, LPARAM data) {
  WindowSearch *search = (WindowSearch *)data;
  if (!IsWindowVisible(window)) return TRUE;
  if (search->process_id != 0 && WindowProcessId(window) != search->process_id) return TRUE;
  char text[512];
  if (search->class_name != NULL) {
    if (!GetClassNameA(window, text, sizeof text) || strcmp(text, search->class_name) != 0) return TRUE;
  }
  if (search->title != NULL) {
    GetWindowTextA(window, text, sizeof text);
    if (strcmp(text, search->title) != 0) return TRUE;
  }
  search->found = window;
  return FALSE;
}

static HWND WaitForTopLevel(const char *title, const char *class_name, DWORD process_id,
                            DWORD timeout_ms) {
  DWORD start = GetTickCount();
  for (;;) {
    WindowSearch search = {title, class_name, process_id, NULL};
    EnumWindows(MatchWindow, (LPARAM)&search);
    if (search.found != NULL) return search.found;
    if (GetTickCount() - start >= timeout_ms) return NULL;
    Sleep(PollMs);
  }
}

HWND WaitForWindowTitle(const char *title, DWORD process_id, DWORD timeout_ms) {
  return WaitForTopLevel(title, NULL, process_id, timeout_ms);
}

static bool WaitUntilGone(HWND window, DWORD timeout_ms) {
  DWORD start = GetTickCount();
  while (IsWindow(window) && IsWindowVisible(window)) {
    if (GetTickCount() - start >= timeout_ms) return false;
    Sleep(PollMs);
  }
  return true;
}

bool CloseShellFolderWindow(const char *folder_title, DWORD timeout_ms) {
  HWND window = WaitForTopLevel(folder_title, NULL, 0, timeout_ms);
  if (window == NULL) return false;
  PostMessageA(window, WM_CLOSE, 0, 0);
  return WaitUntilGone(window, 5000);
}

// ---- message boxes -------------------------------------------------------------

static std::wstring WindowTextW(HWND window) {
  wchar_t text[2048];
  int n = GetWindowTextW(window, text, sizeof text / sizeof text[0]);
  return std::wstring(text, n > 0 ? n : 0);
}

bool WaitForMessageBox(DWORD process_id, DWORD timeout_ms, MessageBoxInfo *out) {
  HWND box = WaitForTopLevel(NULL, "#32770", process_id, timeout_ms);
  if (box == NULL) return false;
  out->box = box;
  out->caption = WindowTextW(box);
  HWND text = GetDlgItem(box, 0xFFFF);
  out->text = text != NULL ? WindowTextW(text) : std::wstring();
  out->style = GetWindowLongW(box, GWL_STYLE);
  out->ex_style = GetWindowLongW(box, GWL_EXSTYLE);
  out->owner = GetWindow(box, GW_OWNER);
  return true;
}

bool PressMessageBoxButton(HWND box, int button_id) {
  HWND button = GetDlgItem(box, button_id);
  if (button == NULL) return false;
  // Posted, so that a box whose owner answers slowly cannot hold the driver.
  PostMessageA(button, BM_CLICK, 0, 0);
  return WaitUntilGone(box, 5000);
}

DWORD AnswerMessageBoxesUntilExit(HANDLE process, DWORD process_id, DWORD timeout_ms,
                                  std::wstring *last_text) {
  DWORD start = GetTickCount();
  while (GetTickCount() - start < timeout_ms) {
    if (WaitPumping(process, 100)) break;
    MessageBoxInfo box;
    if (WaitForMessageBox(process_id, 0, &box)) {
      if (last_text != NULL) *last_text = box.text;
      PressMessageBoxButton(box.box, IDOK);
    }
  }
  DWORD code = STILL_ACTIVE;
  GetExitCodeProcess(process, &code);
  return code;
}

DWORD RunSelfAnsweringBoxes(const std::string &arguments, DWORD timeout_ms, std::wstring *last_text) {
  char self[MAX_PATH];
  GetModuleFileNameA(NULL, self, sizeof self);
  std::string command = std::string("\"") + self + "\" " + arguments;
  STARTUPINFOA startup = {};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION child = {};
  if (!CreateProcessA(NULL, &command[0], NULL, NULL, FALSE, 0, NULL, NULL, &startup, &child)) return 0xFFFFFFFFu;
  DWORD exit_code = AnswerMessageBoxesUntilExit(child.hProcess, child.dwProcessId, timeout_ms, last_text);
  if (exit_code == STILL_ACTIVE) TerminateProcess(child.hProcess, 1);
  CloseHandle(child.hThread);
  CloseHandle(child.hProcess);
  return exit_code;
}

// ---- the relay log -----------------------------------------------------------------

std::string RelayLogPath() {
  char path[MAX_PATH];
  DWORD n = GetEnvironmentVariableA("DIZU_RELAY_LOG", path, sizeof path);
  if (n == 0 || n >= sizeof path) return "";
  return path;
}

bool ReadRelayLog(std::string *text) {
  std::string path = RelayLogPath();
  if (path.empty()) return false;
  // Wine's processes go on appending to it while we read.
  HANDLE file = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, NULL,
                            OPEN_EXISTING, 0, NULL);
  if (file == INVALID_HANDLE_VALUE) return false;
  text->clear();
  char buffer[65536];
  DWORD n = 0;
  while (ReadFile(file, buffer, sizeof buffer, &n, NULL) && n > 0) text->append(buffer, n);
  CloseHandle(file);
  // A line still being written is left for the next read.
  size_t last = text->rfind('\n');
  text->resize(last == std::string::npos ? 0 : last + 1);
  return true;
}

size_t WaitForRelayCount(const char *function, size_t count, DWORD timeout_ms) {
  DWORD start = GetTickCount();
  for (;;) {
    std::string log;
    size_t seen = ReadRelayLog(&log) ? CountRelayCalls(ParseRelayLog(log), function) : 0;
    if (seen >= count || GetTickCount() - start >= timeout_ms) return seen;
    Sleep(50);
  }
}

std::string Printable(const std::wstring &text) {
  std::string out;
  for (wchar_t c : text) {
    if (c >= 0x20 && c < 0x7F) {
      out += (char)c;
    } else {
      char escape[8];
      snprintf(escape, sizeof escape, "\\u%04X", (unsigned)c);
      out += escape;
    }
  }
  return out;
}

std::string EnvironmentText(const char *name) {
  char value[MAX_PATH];
  DWORD n = GetEnvironmentVariableA(name, value, sizeof value);
  return n == 0 || n >= sizeof value ? std::string() : std::string(value);
}

bool ReadWholeFile(const std::string &path, std::string *bytes) {
  bytes->clear();
  FILE *file = fopen(path.c_str(), "rb");
  if (!file) return false;
  char chunk[65536];
  size_t n;
  while ((n = fread(chunk, 1, sizeof chunk, file)) > 0) bytes->append(chunk, n);
  fclose(file);
  return true;
}

bool Exists(const std::string &path) { return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

bool WriteWholeFile(const std::string &path, const std::string &bytes) {
  FILE *file = fopen(path.c_str(), "wb");
  if (!file) return false;
  bool wrote = fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
  return fclose(file) == 0 && wrote;
}

// The entries of a search pattern that are (or are not) folders, sorted;
// "." and ".." are left out.
static std::vector<std::string> FindNames(const std::string &pattern, bool folders) {
  std::vector<std::string> names;
  WIN32_FIND_DATAA data;
  HANDLE search = FindFirstFileA(pattern.c_str(), &data);
  if (search == INVALID_HANDLE_VALUE) return names;
  do {
    bool folder = (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    if (folder == folders && strcmp(data.cFileName, ".") != 0 && strcmp(data.cFileName, "..") != 0)
      names.push_back(data.cFileName);
  } while (FindNextFileA(search, &data));
  FindClose(search);
  std::sort(names.begin(), names.end());
  return names;
}

std::vector<std::string> FileNamesIn(const std::string &folder) { return FindNames(folder + "\\*", false); }

std::vector<std::string> FoldersStartingWith(const std::string &prefix) {
  std::string parent = prefix.substr(0, prefix.rfind('\\') + 1);
  std::vector<std::string> paths;
  for (const std::string &name : FindNames(prefix + "*", true)) paths.push_back(parent + name);
  return paths;
}
