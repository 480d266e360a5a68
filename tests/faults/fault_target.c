/* The injector's own subject: a program that makes a known list of watched
 * calls, one step each, and prints for every step what it got back:
 *
 *   step <n> <function> ok
 *   step <n> <function> fail <error>      (decimal; an HRESULT in hex; NULL)
 *
 * It waits (at most 10 s) until fault_injector.dll is loaded into it, then
 * works in the folder named by its first argument. Each step makes what it
 * needs with calls the injector does not watch (the C library's, which reach
 * the system through the library's own imports), so that a failed step
 * leaves the next ones as they would have been. Written in C, and printing
 * with _write, so that no call of the program's own runtime comes between.
 *
 *   fault_target <folder>                 every watched function, in turn
 *   fault_target <folder> probe <name>    the acts and Windows' answers: makes
 *       subject.txt, prints its state, calls GetFileAttributesA on it (the
 *       call an act is planned before), prints its state again, then makes
 *       the probe's calls (RunProbe) and prints the state at the end:
 *
 *   state <label> <size> <FNV-1a hash, 16 hex digits> <read-only 0|1>
 *   state <label> absent
 */
#include <windows.h>
#include <objbase.h>
#include <shlobj.h>
#include <direct.h>
#include <fcntl.h>
#include <io.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

static char WorkFolder[MAX_PATH];
static int Step;

static void Print(const char *function, int ok, const char *error) {
  char line[160];
  int n = _snprintf(line, sizeof line, "step %d %s %s%s%s\n", ++Step, function, ok ? "ok" : "fail", ok ? "" : " ",
                    ok ? "" : error);
  if (n > 0) _write(1, line, (unsigned)n);
}

static void Report(const char *function, BOOL ok) {
  char error[16];
  _snprintf(error, sizeof error, "%lu", GetLastError());
  Print(function, ok != 0, error);
}

static void ReportHresult(const char *function, HRESULT status) {
  char error[16];
  _snprintf(error, sizeof error, "0x%08lX", (unsigned long)status);
  Print(function, SUCCEEDED(status), error);
}

static const char *PathOf(const char *name) {
  static char paths[8][MAX_PATH];
  static int next;
  char *path = paths[next++ % 8];
  _snprintf(path, MAX_PATH, "%s\\%s", WorkFolder, name);
  return path;
}

static void MakeFile(const char *name, const char *text) {
  FILE *file = fopen(PathOf(name), "wb");
  if (file == NULL) return;
  fputs(text, file);
  fclose(file);
}

/* A handle from the C library, open for reading and writing. */
static HANDLE OpenWithLibrary(const char *name) {
  int fd = _open(PathOf(name), _O_RDWR | _O_CREAT | _O_BINARY, 0666);
  return fd < 0 ? INVALID_HANDLE_VALUE : (HANDLE)_get_osfhandle(fd);
}

/* Three calls from one call site, then one from another. */
static void CreateFromOneSite(void) {
  int i;
  for (i = 1; i <= 3; i++) {
    char name[16];
    HANDLE file;
    _snprintf(name, sizeof name, "a%d.txt", i);
    file = CreateFileA(PathOf(name), GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
    Report("CreateFileA", file != INVALID_HANDLE_VALUE);
    if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
  }
}

static void CreateFromAnotherSite(void) {
  HANDLE file = CreateFileA(PathOf("b.txt"), GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
  Report("CreateFileA", file != INVALID_HANDLE_VALUE);
  if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
}

static void RunFileSteps(void) {
  WCHAR wide[MAX_PATH];
  HANDLE file;
  DWORD n = 0, high = 0;
  char buffer[8];
  BY_HANDLE_FILE_INFORMATION info;

  MultiByteToWideChar(CP_ACP, 0, PathOf("w.txt"), -1, wide, MAX_PATH);
  file = CreateFileW(wide, GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
  Report("CreateFileW", file != INVALID_HANDLE_VALUE);
  if (file != INVALID_HANDLE_VALUE) CloseHandle(file);

  file = OpenWithLibrary("data.bin");
  Report("WriteFile", WriteFile(file, "12345678", 8, &n, NULL));
  Report("WriteFile", WriteFile(file, "abcdefgh", 8, &n, NULL));
  Report("FlushFileBuffers", FlushFileBuffers(file));
  Report("GetFileSize", GetFileSize(file, &high) != INVALID_FILE_SIZE);
  Report("GetFileInformationByHandle", GetFileInformationByHandle(file, &info));
  SetFilePointer(file, 0, NULL, FILE_BEGIN);
  Report("ReadFile", ReadFile(file, buffer, sizeof buffer, &n, NULL));

  MakeFile("attr.txt", "attributes");
  Report("GetFileAttributesA", GetFileAttributesA(PathOf("attr.txt")) != INVALID_FILE_ATTRIBUTES);
  Report("SetFileAttributesA", SetFileAttributesA(PathOf("attr.txt"), FILE_ATTRIBUTE_NORMAL));

  MakeFile("from.txt", "moved");
  remove(PathOf("to.txt"));
  Report("MoveFileExA", MoveFileExA(PathOf("from.txt"), PathOf("to.txt"), MOVEFILE_REPLACE_EXISTING));
  MakeFile("linked.txt", "linked");
  remove(PathOf("link.txt"));
  Report("CreateHardLinkA", CreateHardLinkA(PathOf("link.txt"), PathOf("linked.txt"), NULL));
  remove(PathOf("copy.txt"));
  Report("CopyFileA", CopyFileA(PathOf("linked.txt"), PathOf("copy.txt"), TRUE));
  MakeFile("gone1.txt", "1");
  MakeFile("gone2.txt", "2");
  Report("DeleteFileA", DeleteFileA(PathOf("gone1.txt")));
  Report("DeleteFileA", DeleteFileA(PathOf("gone2.txt")));
  _rmdir(PathOf("made"));
  Report("CreateDirectoryA", CreateDirectoryA(PathOf("made"), NULL));
  _mkdir(PathOf("removed"));
  Report("RemoveDirectoryA", RemoveDirectoryA(PathOf("removed")));
  Report("WritePrivateProfileStringA", WritePrivateProfileStringA("boot", "key", "value", PathOf("profile.ini")));
}

static void RunProcessSteps(void) {
  WCHAR path[MAX_PATH];
  HANDLE mutex = CreateMutexA(NULL, FALSE, "DizuFaultTargetMutex");
  Report("CreateMutexA", mutex != NULL);
  Report("GetModuleFileNameW", GetModuleFileNameW(NULL, path, MAX_PATH) != 0);
  Report("SHGetSpecialFolderPathW", SHGetSpecialFolderPathW(NULL, path, CSIDL_DESKTOPDIRECTORY, FALSE));
  void *a = malloc(16);
  Print("malloc", a != NULL, "NULL");
  void *b = malloc(32);
  Print("malloc", b != NULL, "NULL");
  free(a);
  free(b);
}

static void RunComSteps(void) {
  IUnknown *object = NULL;
  IShellLinkA *link = NULL;
  IPersistFile *file = NULL;
  WCHAR link_path[MAX_PATH];
  HRESULT status;
  /* Already initialised by the call the injector does not watch: the
   * watched one only adds a reference, and its failure changes nothing else. */
  ReportHresult("CoInitialize", CoInitialize(NULL));
  status = CoCreateInstance(&CLSID_ShellLink, NULL, CLSCTX_INPROC_SERVER, &IID_IUnknown, (void **)&object);
  ReportHresult("CoCreateInstance", status);
  if (FAILED(status)) {
    /* The next steps need the object: made again without the watched call. */
    CoGetClassObject(&CLSID_ShellLink, CLSCTX_INPROC_SERVER, NULL, &IID_IClassFactory, (void **)&object);
    if (object != NULL) {
      IClassFactory *factory = (IClassFactory *)object;
      object = NULL;
      factory->lpVtbl->CreateInstance(factory, NULL, &IID_IUnknown, (void **)&object);
      factory->lpVtbl->Release(factory);
    }
  }
  if (object == NULL) return;
  status = object->lpVtbl->QueryInterface(object, &IID_IShellLinkA, (void **)&link);
  ReportHresult("QueryInterface", status);
  if (FAILED(status)) status = object->lpVtbl->QueryInterface(object, &IID_IShellLinkA, (void **)&link);
  status = object->lpVtbl->QueryInterface(object, &IID_IPersistFile, (void **)&file);
  ReportHresult("QueryInterface", status);
  if (FAILED(status)) status = object->lpVtbl->QueryInterface(object, &IID_IPersistFile, (void **)&file);
  if (link != NULL) {
    ReportHresult("SetPath", link->lpVtbl->SetPath(link, PathOf("to.txt")));
    ReportHresult("SetWorkingDirectory", link->lpVtbl->SetWorkingDirectory(link, WorkFolder));
  }
  if (file != NULL) {
    MultiByteToWideChar(CP_ACP, 0, PathOf("target.lnk"), -1, link_path, MAX_PATH);
    ReportHresult("Save", file->lpVtbl->Save(file, link_path, FALSE));
    file->lpVtbl->Release(file);
  }
  if (link != NULL) link->lpVtbl->Release(link);
  object->lpVtbl->Release(object);
}

/* ---- probes: what another program's act leaves, and Windows' answers ---- */

/* Over 1 KiB, so that a read past the first KiB stays inside the file. */
static void MakeSubject(void) {
  char text[1300];
  int i;
  for (i = 0; i < (int)sizeof text; i++) text[i] = (char)('A' + i % 23);
  text[sizeof text - 1] = 0;
  MakeFile("subject.txt", text);
}

static void PrintState(const char *label) {
  char line[160];
  unsigned long long hash = 14695981039346656037ull;
  unsigned long size = 0;
  int n, c;
  struct _stat info;
  FILE *file = fopen(PathOf("subject.txt"), "rb");
  if (file == NULL) {
    /* Held by a program that shares nothing, it is there but cannot be read. */
    n = _snprintf(line, sizeof line, "state %s %s\n", label, _access(PathOf("subject.txt"), 0) == 0 ? "unreadable" : "absent");
  } else {
    while ((c = fgetc(file)) != EOF) {
      hash = (hash ^ (unsigned char)c) * 1099511628211ull;
      size++;
    }
    fclose(file);
    _stat(PathOf("subject.txt"), &info);
    n = _snprintf(line, sizeof line, "state %s %lu %08lx%08lx %d\n", label, size, (unsigned long)(hash >> 32),
                  (unsigned long)hash, (info.st_mode & _S_IWRITE) ? 0 : 1);
  }
  if (n > 0) _write(1, line, (unsigned)n);
}

static void OpenAndClose(DWORD access, DWORD share) {
  HANDLE file = CreateFileA(PathOf("subject.txt"), access, share, NULL, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, NULL);
  Report("CreateFileA", file != INVALID_HANDLE_VALUE);
  if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
}

static void ReadAt(LONG offset) {
  char buffer[16];
  DWORD n = 0;
  HANDLE file = CreateFileA(PathOf("subject.txt"), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                            NULL, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, NULL);
  Report("CreateFileA", file != INVALID_HANDLE_VALUE);
  if (file == INVALID_HANDLE_VALUE) return;
  SetFilePointer(file, offset, NULL, FILE_BEGIN);
  Report("ReadFile", ReadFile(file, buffer, sizeof buffer, &n, NULL));
  CloseHandle(file);
}

static void RunProbe(const char *probe) {
  const char *subject = PathOf("subject.txt");
  int i;
  if (strcmp(probe, "open_write") == 0) {
    OpenAndClose(GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE);
  } else if (strcmp(probe, "open_read") == 0) {
    OpenAndClose(GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE);
  } else if (strcmp(probe, "read_start") == 0) {
    ReadAt(0);
  } else if (strcmp(probe, "read_past") == 0) {
    ReadAt(1024);
  } else if (strcmp(probe, "replace") == 0) {
    MakeFile("new.txt", "the replacement");
    Report("MoveFileExA", MoveFileExA(PathOf("new.txt"), subject, MOVEFILE_REPLACE_EXISTING));
  } else if (strcmp(probe, "rename") == 0) {
    Report("MoveFileExA", MoveFileExA(subject, PathOf("renamed.txt"), 0));
  } else if (strcmp(probe, "rename_delete") == 0) {
    Report("MoveFileExA", MoveFileExA(subject, PathOf("renamed.txt"), 0));
    Report("DeleteFileA", DeleteFileA(PathOf("renamed.txt")));
  } else if (strcmp(probe, "delete") == 0) {
    Report("DeleteFileA", DeleteFileA(subject));
  } else if (strcmp(probe, "second_name_delete") == 0) {
    Report("CreateHardLinkA", CreateHardLinkA(PathOf("second.txt"), subject, NULL));
    Report("DeleteFileA", DeleteFileA(PathOf("second.txt")));
  } else if (strcmp(probe, "hard_link") == 0) {
    Report("CreateHardLinkA", CreateHardLinkA(PathOf("link.txt"), subject, NULL));
  } else if (strcmp(probe, "copy") == 0) {
    Report("CopyFileA", CopyFileA(subject, PathOf("copy.txt"), TRUE));
  } else if (strcmp(probe, "opens") == 0) {
    /* Four opens from one site, each followed by another watched call. */
    for (i = 0; i < 4; i++) {
      OpenAndClose(GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE);
      Report("GetFileAttributesA", GetFileAttributesA(subject) != INVALID_FILE_ATTRIBUTES);
    }
  } else if (strcmp(probe, "create_in_folder") == 0) {
    HANDLE file = CreateFileA(PathOf("linkme\\made.txt"), GENERIC_WRITE, 0, NULL, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, NULL);
    Report("CreateFileA", file != INVALID_HANDLE_VALUE);
    if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
  }
}

static void RunProbeSteps(const char *probe) {
  MakeSubject();
  if (strncmp(probe, "create_in_folder", 16) == 0) {
    _mkdir(PathOf("linkme"));
    _mkdir(PathOf("outside"));
    /* The folder that is not empty: Windows makes no junction of it. */
    if (strcmp(probe, "create_in_folder_full") == 0) MakeFile("linkme\\inside.txt", "inside");
    probe = "create_in_folder";
  }
  PrintState("before");
  Report("GetFileAttributesA", GetFileAttributesA(PathOf("subject.txt")) != INVALID_FILE_ATTRIBUTES);
  PrintState("after");
  RunProbe(probe);
  PrintState("end");
}

int main(int argc, char **argv) {
  int waited;
  if (argc < 2 || strlen(argv[1]) >= sizeof WorkFolder - 16) return 2;
  strcpy(WorkFolder, argv[1]);
  _mkdir(WorkFolder);
  CoInitializeEx(NULL, COINIT_APARTMENTTHREADED);
  for (waited = 0; GetModuleHandleA("fault_injector.dll") == NULL; waited++) {
    if (waited == 10000) return 3;
    Sleep(1);
  }
  if (argc >= 4 && strcmp(argv[2], "probe") == 0) {
    RunProbeSteps(argv[3]);
    _write(1, "done\n", 5);
    return 0;
  }
  CreateFromOneSite();
  CreateFromAnotherSite();
  RunFileSteps();
  RunProcessSteps();
  RunComSteps();
  _write(1, "done\n", 5);
  return 0;
}
