/* A host built the way MSVC builds one: compiled for the *-windows-msvc target, linked by an
 * MSVC-compatible linker against ravelkin.lib, without a C runtime. It calls exports of every
 * kind through the import library and exits with 0 when every result is right, else with a bit
 * set for each check that failed. A stdcall/cdecl mismatch on 32-bit x86 would leave the stack
 * wrong after the first call and crash or garble what follows. */
#include <ravelkin/ravelkin.h>

__declspec(dllimport) void __stdcall ExitProcess(unsigned int code);

static int same(const char* a, const char* b, size_t n) {
  size_t i;
  for (i = 0; i < n; ++i) {
    if (a[i] != b[i]) return 0;
  }
  return 1;
}

static size_t length_of(const char* s) {
  size_t n = 0;
  while (s[n] != '\0') ++n;
  return n;
}

void start(void) {
  static const char line[] = "a /* b */ c";
  static const char cleaned[] = "a  c\r\n";
  unsigned int failed = 0;
  size_t length = 0;
  const char* text;
  const char* version = ravelkin_version_string();
  ravelkin_string_list* list;

  if (ravelkin_version_number() != RAVELKIN_VERSION_NUMBER) failed |= 1u;
  if (version == 0 || length_of(version) != sizeof RAVELKIN_VERSION_STRING - 1 ||
      !same(version, RAVELKIN_VERSION_STRING, sizeof RAVELKIN_VERSION_STRING - 1))
    failed |= 2u;
  if (ravelkin_code_page_from_name("utf-8") != 65001) failed |= 4u;
  list = ravelkin_string_list_create();
  if (list == 0) ExitProcess(255u);
  if (ravelkin_string_list_add(list, line, sizeof line - 1) != 1) failed |= 8u;
  if (PreProcessA2LStr(list) != 1) failed |= 16u;
  text = ravelkin_string_list_get_text(list, &length);
  if (text == 0 || length != sizeof cleaned - 1 || !same(text, cleaned, length)) failed |= 32u;
  ravelkin_string_list_free(list);
  /* An empty source cannot be opened: 0 (the diagnostic lines go to the debugger channel). */
  if (ConvertToUtf8("", "") != 0) failed |= 64u;
  ExitProcess(failed);
}
