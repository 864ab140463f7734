/* Uses the installed library through its public header only: the three exports and the
 * string list, as a host program does. Usage: consumer SCRATCH_DIR (an existing, writable
 * directory). Prints one line per check and exits 0 when all passed. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <ravelkin/ravelkin.h>

static int failures = 0;

static void check(int ok, const char* what) {
  printf("%s: %s\n", ok ? "ok" : "FAILED", what);
  if (!ok) ++failures;
}

static int write_file(const char* path, const char* text) {
  FILE* f = fopen(path, "wb");
  if (f == NULL) return 0;
  fputs(text, f);
  return fclose(f) == 0;
}

/* Reads at most size - 1 bytes and NUL-terminates them; returns the byte count or 0. */
static size_t read_file(const char* path, char* buffer, size_t size) {
  size_t n;
  FILE* f = fopen(path, "rb");
  if (f == NULL) return 0;
  n = fread(buffer, 1, size - 1, f);
  fclose(f);
  buffer[n] = '\0';
  return n;
}

/* On Windows the library takes a file's directory up to the last backslash (a slash does not
 * separate there), so the include next to the A2L file is found only with that separator. */
static void join(char* out, size_t size, const char* dir, const char* name) {
#ifdef _WIN32
  snprintf(out, size, "%s\\%s", dir, name);
#else
  snprintf(out, size, "%s/%s", dir, name);
#endif
}

static void convert_plain(const char* dir) {
  char source[4096], target[4096], text[256];
  size_t n;
  join(source, sizeof source, dir, "plain.txt");
  join(target, sizeof target, dir, "plain.out");
  check(write_file(source, "H\xC3\xB6he\nmm"), "write plain.txt");
  check(ConvertToUtf8(source, target) == 1, "ConvertToUtf8 returns 1");
  n = read_file(target, text, sizeof text);
  check(n == 14 && memcmp(text, "\xEF\xBB\xBFH\xC3\xB6he\r\nmm\r\n", 14) == 0,
        "ConvertToUtf8 writes the byte-order mark and CR LF line ends");
}

static void convert_a2l(const char* dir) {
  char base[4096], include[4096], target[4096], text[1024];
  join(base, sizeof base, dir, "main.a2l");
  join(include, sizeof include, dir, "part.a2l");
  join(target, sizeof target, dir, "main.out");
  check(write_file(include, "/begin MODULE part \"\"\n/end MODULE\n"), "write part.a2l");
  check(write_file(base,
                   "ASAP2_VERSION 1 71\n"
                   "/include \"part.a2l\"\n"
                   "/* a comment\n   over two lines */\n"
                   "/begin IF_DATA XCP 1 /end IF_DATA\n"),
        "write main.a2l");
  check(ConvertToUtf8_A2L(base, base, target) == 1, "ConvertToUtf8_A2L returns 1");
  read_file(target, text, sizeof text);
  check(strncmp(text, "\xEF\xBB\xBF" "ASAP2_VERSION 1 71\r\n", 23) == 0,
        "ConvertToUtf8_A2L keeps the first line");
  check(strstr(text, "/begin MODULE part \"\"\r\n/end MODULE\r\n") != NULL,
        "ConvertToUtf8_A2L merges the include");
  check(strstr(text, "/include") == NULL, "ConvertToUtf8_A2L replaces the include line");
  check(strstr(text, "comment") == NULL, "ConvertToUtf8_A2L removes the block comment");
  check(strstr(text, "IF_DATA") == NULL, "ConvertToUtf8_A2L removes the IF_DATA block");
}

static void clean_list(void) {
  static const char* const lines[] = {"A", "keep /* drop", "drop too */ B", "C"};
  const char* line;
  size_t i, length = 0;
  ravelkin_string_list* list = ravelkin_string_list_create();
  check(list != NULL, "ravelkin_string_list_create");
  if (list == NULL) return;
  for (i = 0; i < sizeof lines / sizeof lines[0]; ++i) {
    check(ravelkin_string_list_add(list, lines[i], strlen(lines[i])) == 1, "add a line");
  }
  check(PreProcessA2LStr(list) == 1, "PreProcessA2LStr returns 1");
  check(ravelkin_string_list_count(list) == 3, "PreProcessA2LStr leaves three lines");
  line = ravelkin_string_list_get(list, 1, &length);
  check(line != NULL && length == 7 && memcmp(line, "keep  B", 7) == 0,
        "PreProcessA2LStr joins the lines around the block comment");
  line = ravelkin_string_list_get_text(list, &length);
  check(line != NULL && length == 15 && strcmp(line, "A\r\nkeep  B\r\nC\r\n") == 0,
        "the text form after PreProcessA2LStr");
  ravelkin_string_list_free(list);
}

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: consumer SCRATCH_DIR\n");
    return 2;
  }
  check(strcmp(ravelkin_version_string(), RAVELKIN_VERSION_STRING) == 0,
        "the library loaded is the header's version " RAVELKIN_VERSION_STRING);
  convert_plain(argv[1]);
  convert_a2l(argv[1]);
  clean_list();
  printf("%s\n", failures == 0 ? "all checks passed" : "some checks failed");
  return failures == 0 ? EXIT_SUCCESS : EXIT_FAILURE;
}
