/* The injector's own subject: a program that makes a known list of watched
 * calls, one step each, and prints for every step what it got back:
 *
 *   step <n> <function> ok
 *   step <n> <function> fail <error>      (decimal; an HRESULT in hex; NULL)
 *
 * It waits (at most 10 s) until fault_injector.dll is loaded into it, then
 * works in the folder named by its one argument. Each step makes what it
 * needs with calls the injector does not watch (the C library's, which reach
 * the system through the library's own imports), so that a failed step
 * leaves the next ones as they would have been. Written in C, and printing
 * with _write, so that no call of the program's own runtime comes between.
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
  MakeFile("old.txt", "old");
  MakeFile("new.txt", "new");
  Report("ReplaceFileA", ReplaceFileA(PathOf("old.txt"), PathOf("new.txt"), NULL, 0, NULL, NULL));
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
  CreateFromOneSite();
  CreateFromAnotherSite();
  RunFileSteps();
  RunProcessSteps();
  RunComSteps();
  _write(1, "done\n", 5);
  return 0;
}
