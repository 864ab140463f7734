/* A host program as a Windows host of ravelkin.dll is written: it does not use the library's header
 * or import library, but loads the DLL with LoadLibrary, finds the exports with GetProcAddress and
 * calls them through its own declarations, the ones the README gives:
 *
 *   typedef unsigned char (__stdcall *ConvertToUtf8_t)(const char* SourceFile,
 *                                                       const char* TargetFile);
 *   typedef unsigned char (__stdcall *ConvertToUtf8_A2L_t)(const char* BaseFile,
 *                                                           const char* SourceFile,
 *                                                           const char* TargetFile);
 *   typedef unsigned char (__stdcall *PreProcessA2LStr_t)(void* Lines);
 *
 * Every call of the three goes through call_with_probe, which on 32-bit x86 checks that the callee
 * removed its arguments from the stack (stdcall) and kept the registers it must keep. Diagnostic
 * lines are caught from the debugger-output channel as a debug-output monitor does (the
 * DBWIN_BUFFER protocol).
 *
 * Usage: ravelkin_win_host PATH\TO\ravelkin.dll */
#include <stdio.h>
#include <string.h>
#include <windows.h>

#include "CallProbe.h"

static int failures = 0;
#define CHECK(cond)                                                              \
  do {                                                                           \
    if (!(cond)) {                                                               \
      fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #cond);   \
      ++failures;                                                                \
    }                                                                            \
  } while (0)

/* ----- the debug-output monitor ------------------------------------------------------------- */

#define MONITOR_MAX_LINES 64
#define MONITOR_LINE_SIZE 512

typedef struct monitor {
  HANDLE buffer_ready, data_ready, mapping, thread, stop;
  const char* view;
  CRITICAL_SECTION lock;
  int count;
  char lines[MONITOR_MAX_LINES][MONITOR_LINE_SIZE];
} monitor;

static DWORD WINAPI monitor_thread(void* arg) {
  monitor* m = (monitor*)arg;
  for (;;) {
    HANDLE wait[2];
    DWORD which;
    SetEvent(m->buffer_ready);
    wait[0] = m->data_ready;
    wait[1] = m->stop;
    which = WaitForMultipleObjects(2, wait, FALSE, INFINITE);
    if (which != WAIT_OBJECT_0) return 0;
    {
      DWORD pid;
      memcpy(&pid, m->view, sizeof pid);
      if (pid != GetCurrentProcessId()) continue;
      EnterCriticalSection(&m->lock);
      if (m->count < MONITOR_MAX_LINES) {
        strncpy(m->lines[m->count], m->view + sizeof pid, MONITOR_LINE_SIZE - 1);
        m->lines[m->count][MONITOR_LINE_SIZE - 1] = '\0';
      }
      ++m->count;
      LeaveCriticalSection(&m->lock);
    }
  }
}

/* Returns 0 if there is a monitor already (another debugger-output listener). */
static int monitor_start(monitor* m) {
  memset(m, 0, sizeof *m);
  InitializeCriticalSection(&m->lock);
  m->buffer_ready = CreateEventA(NULL, FALSE, FALSE, "DBWIN_BUFFER_READY");
  if (m->buffer_ready == NULL || GetLastError() == ERROR_ALREADY_EXISTS) return 0;
  m->data_ready = CreateEventA(NULL, FALSE, FALSE, "DBWIN_DATA_READY");
  m->mapping = CreateFileMappingA(INVALID_HANDLE_VALUE, NULL, PAGE_READWRITE, 0, 4096,
                                  "DBWIN_BUFFER");
  if (m->data_ready == NULL || m->mapping == NULL) return 0;
  m->view = (const char*)MapViewOfFile(m->mapping, FILE_MAP_READ, 0, 0, 0);
  m->stop = CreateEventA(NULL, TRUE, FALSE, NULL);
  if (m->view == NULL || m->stop == NULL) return 0;
  m->thread = CreateThread(NULL, 0, monitor_thread, m, 0, NULL);
  return m->thread != NULL;
}

/* The number of lines seen so far, once `expected` have arrived or half a second has passed with
 * none; a few more milliseconds catch a line too many. */
static int monitor_wait(monitor* m, int expected) {
  int waited = 0, count = 0, last = -1;
  for (;;) {
    EnterCriticalSection(&m->lock);
    count = m->count;
    LeaveCriticalSection(&m->lock);
    if (count >= expected || waited >= 5000) break;
    if (count != last) {
      last = count;
      waited = 0;
    }
    Sleep(10);
    waited += 10;
  }
  Sleep(50);
  EnterCriticalSection(&m->lock);
  count = m->count;
  LeaveCriticalSection(&m->lock);
  return count;
}

static void monitor_reset(monitor* m) {
  EnterCriticalSection(&m->lock);
  m->count = 0;
  LeaveCriticalSection(&m->lock);
}

static void monitor_stop(monitor* m) {
  if (m->thread != NULL) {
    SetEvent(m->stop);
    WaitForSingleObject(m->thread, INFINITE);
    CloseHandle(m->thread);
  }
  if (m->view != NULL) UnmapViewOfFile(m->view);
  if (m->mapping != NULL) CloseHandle(m->mapping);
  if (m->data_ready != NULL) CloseHandle(m->data_ready);
  if (m->buffer_ready != NULL) CloseHandle(m->buffer_ready);
  if (m->stop != NULL) CloseHandle(m->stop);
  DeleteCriticalSection(&m->lock);
}

/* ----- files --------------------------------------------------------------------------------- */

static void write_file(const char* path, const char* bytes, size_t size) {
  FILE* f = fopen(path, "wb");
  CHECK(f != NULL);
  if (f == NULL) return;
  CHECK(fwrite(bytes, 1, size, f) == size);
  fclose(f);
}

/* Reads at most size - 1 bytes; returns the count, or -1 if the file cannot be opened. */
static long read_file_w(const wchar_t* path, char* buffer, size_t size) {
  FILE* f = _wfopen(path, L"rb");
  size_t n;
  if (f == NULL) return -1;
  n = fread(buffer, 1, size - 1, f);
  fclose(f);
  buffer[n] = '\0';
  return (long)n;
}

static long read_file(const char* path, char* buffer, size_t size) {
  wchar_t wide[MAX_PATH];
  if (MultiByteToWideChar(CP_ACP, 0, path, -1, wide, MAX_PATH) == 0) return -1;
  return read_file_w(wide, buffer, size);
}

static int same_bytes(const char* got, long n, const char* want) {
  return n == (long)strlen(want) && memcmp(got, want, (size_t)n) == 0;
}

/* The number of files named ~LC*.TMP in the temporary directory. */
static int count_temp_files(void) {
  char pattern[MAX_PATH + 16];
  WIN32_FIND_DATAA found;
  HANDLE h;
  int count = 0;
  DWORD n = GetTempPathA(MAX_PATH, pattern);
  if (n == 0 || n >= MAX_PATH) return -1;
  strcat(pattern, "~LC*.TMP");
  h = FindFirstFileA(pattern, &found);
  if (h == INVALID_HANDLE_VALUE) return 0;
  do ++count;
  while (FindNextFileA(h, &found));
  FindClose(h);
  return count;
}

static void remove_tree(const char* dir) {
  char pattern[MAX_PATH], path[MAX_PATH];
  WIN32_FIND_DATAA found;
  HANDLE h;
  snprintf(pattern, sizeof pattern, "%s\\*", dir);
  h = FindFirstFileA(pattern, &found);
  if (h != INVALID_HANDLE_VALUE) {
    do {
      if (strcmp(found.cFileName, ".") == 0 || strcmp(found.cFileName, "..") == 0) continue;
      snprintf(path, sizeof path, "%s\\%s", dir, found.cFileName);
      if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) remove_tree(path);
      else DeleteFileA(path);
    } while (FindNextFileA(h, &found));
    FindClose(h);
  }
  RemoveDirectoryA(dir);
}

/* ----- the calls ----------------------------------------------------------------------------- */

typedef struct exports {
  FARPROC convert, convert_a2l, preprocess;
  void*(WINAPI* list_create)(void);
  void(WINAPI* list_free)(void*);
  unsigned char(WINAPI* list_set_text)(void*, const char*, size_t);
  const char*(WINAPI* list_get_text)(void*, size_t*);
} exports;

/* One call through the probe; the calling convention must have held. */
static unsigned char call(FARPROC fn, unsigned argc, const void* a, const void* b, const void* c) {
  uintptr_t args[3];
  call_probe probe;
  unsigned char result;
  args[0] = (uintptr_t)a;
  args[1] = (uintptr_t)b;
  args[2] = (uintptr_t)c;
  result = call_with_probe(fn, argc, args, &probe);
  CHECK(probe.stack_delta == 0);
  CHECK(probe.registers_kept);
  return result;
}

static unsigned char convert(const exports* x, const char* source, const char* target) {
  return call(x->convert, 2, source, target, NULL);
}

static unsigned char convert_a2l(const exports* x, const char* base, const char* source,
                                 const char* target) {
  return call(x->convert_a2l, 3, base, source, target);
}

/* The probe tells a cdecl callee from a stdcall one: msvcrt's strlen is cdecl. */
static void check_probe(void) {
  uintptr_t args[3] = {(uintptr_t) "abc", 0, 0};
  call_probe probe;
  FARPROC strlen_fn = GetProcAddress(GetModuleHandleA("msvcrt.dll"), "strlen");
  CHECK(strlen_fn != NULL);
  if (strlen_fn == NULL) return;
  CHECK(call_with_probe(strlen_fn, 1, args, &probe) == 3);
  CHECK(probe.stack_delta == (probe.measured ? -4 : 0));
  CHECK(probe.registers_kept);
}

static void check_decorated_names_absent(HMODULE dll) {
  static const char* const decorated[] = {
      "_ConvertToUtf8@8",       "ConvertToUtf8@8",   "_ConvertToUtf8_A2L@12",
      "ConvertToUtf8_A2L@12",   "_PreProcessA2LStr@4", "PreProcessA2LStr@4",
  };
  size_t i;
  for (i = 0; i < sizeof decorated / sizeof decorated[0]; ++i) {
    if (GetProcAddress(dll, decorated[i]) != NULL) {
      fprintf(stderr, "decorated name exported: %s\n", decorated[i]);
      ++failures;
    }
  }
}

static void check_plain_conversion(const exports* x, const char* dir) {
  char source[MAX_PATH], target[MAX_PATH], got[256];
  long n;
  snprintf(source, sizeof source, "%s\\plain.txt", dir);
  snprintf(target, sizeof target, "%s\\plain.out", dir);
  write_file(source, "hello\nworld", 11);
  CHECK(convert(x, source, target) == 1);
  n = read_file(target, got, sizeof got);
  CHECK(same_bytes(got, n, "\xEF\xBB\xBFhello\r\nworld\r\n"));
  /* The same call again gives the same file. */
  CHECK(convert(x, source, target) == 1);
  n = read_file(target, got, sizeof got);
  CHECK(same_bytes(got, n, "\xEF\xBB\xBFhello\r\nworld\r\n"));
  /* In place. */
  CHECK(convert(x, source, source) == 1);
  n = read_file(source, got, sizeof got);
  CHECK(same_bytes(got, n, "\xEF\xBB\xBFhello\r\nworld\r\n"));
}

static void check_failures_reach_the_debugger_channel(const exports* x, const char* dir,
                                                      monitor* m, int monitoring) {
  char missing[MAX_PATH], target[MAX_PATH], got[16];
  int i, seen;
  snprintf(missing, sizeof missing, "%s\\missing.txt", dir);
  snprintf(target, sizeof target, "%s\\missing.out", dir);
  if (monitoring) monitor_reset(m);
  CHECK(convert(x, missing, target) == 0);
  CHECK(read_file(target, got, sizeof got) == -1);
  /* Null pointers read as empty paths. */
  CHECK(convert(x, NULL, target) == 0);
  CHECK(convert(x, missing, NULL) == 0);
  CHECK(convert_a2l(x, NULL, NULL, NULL) == 0);
  if (!monitoring) return;
  /* 13 attempts per call, one line each. A code page that this system lacks fails before the
   * file is opened, with its own kind. */
  seen = monitor_wait(m, 4 * 13);
  CHECK(seen == 4 * 13);
  EnterCriticalSection(&m->lock);
  for (i = 0; i < seen && i < MONITOR_MAX_LINES; ++i) {
    const char* line = m->lines[i];
    const int known = strncmp(line, "FileOpenError: ", 15) == 0 ||
                      strncmp(line, "CodePageError: ", 15) == 0;
    if (!known) fprintf(stderr, "unexpected diagnostic line: %s\n", line);
    CHECK(known);
    CHECK(strchr(line, '\n') == NULL && strchr(line, '\r') == NULL);
  }
  /* The first attempt is UTF-8, which every system has: it names the file. */
  CHECK(seen > 0 && strncmp(m->lines[0], "FileOpenError: ", 15) == 0 &&
        strstr(m->lines[0], "missing.txt") != NULL);
  LeaveCriticalSection(&m->lock);
}

/* A name with a character of the ANSI code page beyond ASCII reaches the file system unchanged. */
static void check_ansi_path(const exports* x, const wchar_t* wdir) {
  static const wchar_t* const candidates[] = {L"\u00e9", L"\u00fc", L"\u0436", L"\u03b1",
                                              L"\u65e5"};
  wchar_t wsource[MAX_PATH], wtarget[MAX_PATH];
  char source[MAX_PATH], target[MAX_PATH], got[64];
  const wchar_t* letter = NULL;
  size_t i;
  long n;
  for (i = 0; i < sizeof candidates / sizeof candidates[0] && letter == NULL; ++i) {
    char bytes[8];
    BOOL lossy = FALSE;
    if (WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, candidates[i], 1, bytes, sizeof bytes,
                            NULL, &lossy) > 0 &&
        !lossy)
      letter = candidates[i];
  }
  if (letter == NULL) {
    printf("ANSI path check skipped: code page %u has none of the test letters\n", GetACP());
    return;
  }
  swprintf(wsource, MAX_PATH, L"%ls\\caf%ls.txt", wdir, letter);
  swprintf(wtarget, MAX_PATH, L"%ls\\caf%ls.out", wdir, letter);
  CHECK(WideCharToMultiByte(CP_ACP, 0, wsource, -1, source, sizeof source, NULL, NULL) > 0);
  CHECK(WideCharToMultiByte(CP_ACP, 0, wtarget, -1, target, sizeof target, NULL, NULL) > 0);
  {
    FILE* f = _wfopen(wsource, L"wb");
    CHECK(f != NULL);
    if (f == NULL) return;
    fputs("ansi\n", f);
    fclose(f);
  }
  CHECK(convert(x, source, target) == 1);
  n = read_file_w(wtarget, got, sizeof got);
  CHECK(same_bytes(got, n, "\xEF\xBB\xBF" "ansi\r\n"));
}

static void check_a2l(const exports* x, const char* dir) {
  char sub[MAX_PATH], base[MAX_PATH], include[MAX_PATH], source[MAX_PATH], target[MAX_PATH];
  char got[512];
  long n;
  int before;
  static const char kMain[] =
      "/begin PROJECT p \"\"\n"
      "  /include \"parts\\part.a2l\"\n"
      "  /begin IF_DATA XCP drop /end IF_DATA\n"
      "  /* comment */ kept\n"
      "/end PROJECT\n";
  static const char kPart[] = "  /begin MODULE m \"\"\n  /end MODULE\n";
  static const char kWant[] =
      "\xEF\xBB\xBF"
      "/begin PROJECT p \"\"\r\n"
      "  /begin MODULE m \"\"\r\n"
      "  /end MODULE\r\n"
      "  \r\n"
      "   kept\r\n"
      "/end PROJECT\r\n";
  snprintf(sub, sizeof sub, "%s\\a2l", dir);
  CHECK(CreateDirectoryA(sub, NULL));
  snprintf(include, sizeof include, "%s\\a2l\\parts", dir);
  CHECK(CreateDirectoryA(include, NULL));
  snprintf(include, sizeof include, "%s\\a2l\\parts\\part.a2l", dir);
  write_file(include, kPart, sizeof kPart - 1);
  /* The base file need not exist: only its directory counts. The source is a copy elsewhere. */
  snprintf(base, sizeof base, "%s\\a2l\\main.a2l", dir);
  snprintf(source, sizeof source, "%s\\copy.a2l", dir);
  snprintf(target, sizeof target, "%s\\merged.a2l", dir);
  write_file(source, kMain, sizeof kMain - 1);
  before = count_temp_files();
  CHECK(convert_a2l(x, base, source, target) == 1);
  n = read_file(target, got, sizeof got);
  if (!same_bytes(got, n, kWant)) fprintf(stderr, "merged A2L file:\n%s\n", n > 0 ? got : "");
  CHECK(same_bytes(got, n, kWant));
  /* The include's temporary file is gone. */
  CHECK(count_temp_files() == before);
}

static void check_preprocess(const exports* x) {
  static const char kText[] = "a /* x */ b\r\n/begin A2ML q /end A2ML\r\nc 0x\r\n";
  void* list;
  size_t length = 0;
  const char* text;
  CHECK(x->list_create != NULL && x->list_free != NULL && x->list_set_text != NULL &&
        x->list_get_text != NULL);
  if (x->list_create == NULL || x->list_free == NULL || x->list_set_text == NULL ||
      x->list_get_text == NULL)
    return;
  list = x->list_create();
  CHECK(list != NULL);
  CHECK(x->list_set_text(list, kText, sizeof kText - 1) == 1);
  CHECK(call(x->preprocess, 1, list, NULL, NULL) == 1);
  text = x->list_get_text(list, &length);
  CHECK(text != NULL && length == strlen("a  b\r\n\r\nc 0 \r\n") &&
        memcmp(text, "a  b\r\n\r\nc 0 \r\n", length) == 0);
  x->list_free(list);
  /* No list: 0, and the convention still holds. */
  CHECK(call(x->preprocess, 1, NULL, NULL, NULL) == 0);
}

int main(int argc, char** argv) {
  HMODULE dll;
  exports x;
  char temp[MAX_PATH], dir[MAX_PATH];
  wchar_t wdir[MAX_PATH];
  monitor m;
  int monitoring;

  if (argc != 2) {
    fprintf(stderr, "usage: %s PATH\\TO\\ravelkin.dll\n", argv[0]);
    return 2;
  }
  check_probe();

  dll = LoadLibraryA(argv[1]);
  if (dll == NULL) {
    fprintf(stderr, "cannot load %s: error %lu\n", argv[1], GetLastError());
    return 1;
  }
  memset(&x, 0, sizeof x);
  x.convert = GetProcAddress(dll, "ConvertToUtf8");
  x.convert_a2l = GetProcAddress(dll, "ConvertToUtf8_A2L");
  x.preprocess = GetProcAddress(dll, "PreProcessA2LStr");
  CHECK(x.convert != NULL && x.convert_a2l != NULL && x.preprocess != NULL);
  if (x.convert == NULL || x.convert_a2l == NULL || x.preprocess == NULL) return 1;
  x.list_create = (void*(WINAPI*)(void))(void (*)(void))GetProcAddress(
      dll, "ravelkin_string_list_create");
  x.list_free =
      (void(WINAPI*)(void*))(void (*)(void))GetProcAddress(dll, "ravelkin_string_list_free");
  x.list_set_text = (unsigned char(WINAPI*)(void*, const char*, size_t))(void (*)(void))
      GetProcAddress(dll, "ravelkin_string_list_set_text");
  x.list_get_text = (const char*(WINAPI*)(void*, size_t*))(void (*)(void))GetProcAddress(
      dll, "ravelkin_string_list_get_text");
  check_decorated_names_absent(dll);

  /* A private working directory under the temporary directory. */
  CHECK(GetTempPathA(MAX_PATH, temp) > 0);
  snprintf(dir, sizeof dir, "%sravelkin-host-%lu", temp, GetCurrentProcessId());
  CHECK(CreateDirectoryA(dir, NULL));
  CHECK(MultiByteToWideChar(CP_ACP, 0, dir, -1, wdir, MAX_PATH) > 0);

  monitoring = monitor_start(&m);
  if (!monitoring) printf("no debug-output monitor: diagnostic lines are not checked\n");

  check_plain_conversion(&x, dir);
  check_failures_reach_the_debugger_channel(&x, dir, &m, monitoring);
  check_ansi_path(&x, wdir);
  check_a2l(&x, dir);
  check_preprocess(&x);

  monitor_stop(&m);
  CHECK(FreeLibrary(dll));
  remove_tree(dir);
  if (failures == 0) printf("host test: all checks passed\n");
  return failures == 0 ? 0 : 1;
}
