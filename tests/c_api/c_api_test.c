/* Compiles the public header as plain C and calls the library as a C host does. */
#include <stddef.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "ravelkin/ravelkin.h"

/* Converts a small two-line text file, written into the directory given as argument, and compares
   the output bytes, report fields and diagnostic count with fixed values. A failed check is
   printed and counted in a shared total while the run goes on, but a file that can't be opened
   ends it at once. The exit status is 0 when nothing failed, 1 on failure and 2 on wrong usage. */
static int failures = 0;
#define CHECK(cond)                                                  \
  do {                                                               \
    if (!(cond)) {                                                   \
      fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #cond); \
      ++failures;                                                    \
    }                                                                \
  } while (0)

static unsigned lines_seen = 0;
/* Lines without a colon are let through uncounted, so the total checked later covers only those
   with one. */
static void count_line(void* user, const char* line) {
  (void)user;
  if (strchr(line, ':') != NULL) ++lines_seen;
}

/* What a write callback collects: the output's first bytes, its length, how many calls it took
 * and the longest piece; with stop_after set, it stops the conversion on the call that would
 * take it past that many bytes. */
typedef struct collected {
  char head[256];
  size_t length;
  unsigned calls;
  size_t longest;
  size_t stop_after;
} collected;

static ravelkin_bool collect(void* user, const char* bytes, size_t length) {
  collected* c = (collected*)user;
  size_t kept;
  if (c->stop_after != 0 && c->length + length > c->stop_after) return 0;
  kept = c->length < sizeof c->head ? sizeof c->head - c->length : 0;
  memcpy(c->head + c->length, bytes, kept < length ? kept : length);
  c->length += length;
  ++c->calls;
  if (length > c->longest) c->longest = length;
  return 1;
}

static void write_file(const char* path, const char* bytes, size_t length) {
  FILE* f = fopen(path, "wb");
  CHECK(f != NULL);
  if (f == NULL) return;
  CHECK(fwrite(bytes, 1, length, f) == length);
  fclose(f);
}

/* Conversion in memory: the output goes to the callback, only the winning code page's. */
static void check_in_memory(const char* dir) {
  ravelkin_options options;
  ravelkin_report report;
  collected c;
  ravelkin_bool ok;
  static const int32_t utf8_then_latin1[2] = {65001, 28591};
  char* big;
  size_t i;
  const size_t big_size = (size_t)3 << 20;

  memset(&options, 0, sizeof options);
  options.struct_size = sizeof options;
  options.on_diagnostic = count_line;
  options.want_json = 1;
  memset(&report, 0, sizeof report);
  report.struct_size = sizeof report;

  /* UTF-8 with a mark and mixed line ends: one mark, CR LF after every line. */
  memset(&c, 0, sizeof c);
  lines_seen = 0;
  ok = ravelkin_convert_buffer("\xEF\xBB\xBF" "a\nb\rc", 8, collect, &c, &options, &report);
  CHECK(ok == 1);
  CHECK(c.length == 12 && memcmp(c.head, "\xEF\xBB\xBF" "a\r\nb\r\nc\r\n", 12) == 0);
  CHECK(lines_seen == 0);
  CHECK(report.code_page == 65001 && report.attempts == 1);
  CHECK(report.lf_line_ends == 1 && report.cr_line_ends == 1 && report.crlf_line_ends == 0);
  CHECK(report.json != NULL && strstr(report.json, "\"source\":\"<memory>\"") != NULL &&
        strstr(report.json, "\"target\":null") != NULL);
  ravelkin_report_release(&report);

  /* An empty buffer (NULL with size 0) is the mark alone. */
  memset(&c, 0, sizeof c);
  ok = ravelkin_convert_buffer(NULL, 0, collect, &c, NULL, &report);
  CHECK(ok == 1 && c.length == 3 && memcmp(c.head, "\xEF\xBB\xBF", 3) == 0);

  /* Three megabytes of ASCII lines and one Latin-1 byte at the very end: strict UTF-8 fails
   * there, having handed out nothing; Latin-1's text is all the callback gets, in pieces of at
   * most a megabyte. */
  big = (char*)malloc(big_size);
  CHECK(big != NULL);
  if (big == NULL) return;
  for (i = 0; i < big_size; ++i) big[i] = (i % 8 == 7) ? '\n' : 'x';
  big[big_size - 1] = '\xE9';
  memset(&c, 0, sizeof c);
  lines_seen = 0;
  options.want_json = 0;
  options.code_pages = utf8_then_latin1;
  options.code_page_count = 2;
  ok = ravelkin_convert_buffer(big, big_size, collect, &c, &options, &report);
  CHECK(ok == 1);
  CHECK(lines_seen == 1);
  CHECK(report.code_page == 28591 && report.attempts == 2);
  /* Every LF became CR LF, the last line (x x x x x x x E9) gained one, E9 is two bytes. */
  CHECK(c.length == 3 + big_size + big_size / 8 + 2);
  CHECK(c.longest <= ((size_t)1 << 20));
  CHECK(memcmp(c.head, "\xEF\xBB\xBFxxxxxxx\r\nxxxxxxx\r\n", 21) == 0);

  /* A callback that stops the conversion fails it, with one line for each code page. */
  memset(&c, 0, sizeof c);
  c.stop_after = (size_t)1 << 20;
  lines_seen = 0;
  options.code_pages = NULL;
  options.code_page_count = 0;
  big[big_size - 1] = '\n';
  ok = ravelkin_convert_buffer(big, big_size, collect, &c, &options, &report);
  CHECK(ok == 0);
  CHECK(lines_seen == 13);
  CHECK(report.code_page == RAVELKIN_NO_CODE_PAGE && report.attempts == 13);
  CHECK(c.length > 0 && c.length <= c.stop_after);
  free(big);

  /* No callback, or no bytes for a non-zero size: refused, the report untouched. */
  report.code_page = 12345;
  CHECK(ravelkin_convert_buffer("a", 1, NULL, NULL, NULL, &report) == 0);
  CHECK(ravelkin_convert_buffer(NULL, 1, collect, &c, NULL, &report) == 0);
  CHECK(report.code_page == 12345);

  /* A2L text in memory: its include is read beside the base file, and the clean-up runs. */
  {
    char base[4096];
    char include[4096];
    static const char text[] = "/begin A2ML x /end A2ML\n/include \"inc.a2l\"\nEND 0x\n";
    /* The base's directory ends at its last separator, which on Windows is a backslash. */
#if defined(_WIN32)
    snprintf(base, sizeof base, "%s\\c_api_memory.a2l", dir);
#else
    snprintf(base, sizeof base, "%s/c_api_memory.a2l", dir);
#endif
    snprintf(include, sizeof include, "%s/inc.a2l", dir);
    write_file(include, "\xC4\xE3\n", 3); /* GB18030 */
    memset(&c, 0, sizeof c);
    lines_seen = 0;
    ok = ravelkin_convert_a2l_buffer(base, text, sizeof text - 1, collect, &c, &options, &report);
    CHECK(ok == 1);
    CHECK(lines_seen == 1); /* the include's strict UTF-8 attempt */
    CHECK(c.length == 18 &&
          memcmp(c.head, "\xEF\xBB\xBF\r\n\xE4\xBD\xA0\r\nEND 0 \r\n", 18) == 0);
    CHECK(report.code_page == 65001 && report.includes_merged == 1 &&
          report.a2ml_blocks_removed == 1 && report.hex_zero_fixes == 1);
    CHECK(report.second_stage_error == NULL);

    /* A callback that stops it: all or nothing, the error in the report. */
    memset(&c, 0, sizeof c);
    c.stop_after = 5;
    ok = ravelkin_convert_a2l_buffer(base, text, sizeof text - 1, collect, &c, &options, &report);
    CHECK(ok == 0);
    CHECK(report.code_page == 65001 && report.attempts == 1);
    CHECK(report.second_stage_error != NULL &&
          strncmp(report.second_stage_error,
                  "FileWriteError: the write callback stopped the conversion", 57) == 0);
    ravelkin_report_release(&report);
  }
}

int main(int argc, char** argv) {
  char target[4096];
  FILE* f;
  char buffer[64];
  size_t n;
  ravelkin_options options;
  ravelkin_report report;
  ravelkin_bool ok;

  if (argc != 2) {
    fprintf(stderr, "usage: c_api_test DIR\n");
    return 2;
  }
  CHECK(sizeof(ravelkin_bool) == 1);
  CHECK(ravelkin_version_number() == RAVELKIN_VERSION_NUMBER);
  CHECK(strcmp(ravelkin_version_string(), RAVELKIN_VERSION_STRING) == 0);

  /* The list of code pages: the trial's thirteen first, in order; every name leads back. */
  {
    size_t i;
    const ravelkin_code_page_info* cp;
    int trial = 0;
    int known_1251 = 0;
    for (i = 0; (cp = ravelkin_code_page_at(i)) != NULL; ++i) {
      char name[64];
      const char* alias = cp->aliases;
      CHECK(cp->name != NULL && cp->aliases != NULL && cp->script != NULL);
      CHECK(ravelkin_code_page_from_name(cp->name) == cp->code_page);
      CHECK(strcmp(ravelkin_code_page_name(cp->code_page), cp->name) == 0 || cp->code_page == 0);
      if (cp->trial_position != 0) CHECK(cp->trial_position == ++trial && (size_t)trial == i + 1);
      while (*alias != '\0') {
        size_t len = strcspn(alias, ",");
        CHECK(len > 0 && len < sizeof name);
        memcpy(name, alias, len);
        name[len] = '\0';
        CHECK(ravelkin_code_page_from_name(name) == cp->code_page);
        alias += len;
        if (*alias == ',') alias += 2;
      }
      if (cp->code_page == 1251) known_1251 = strcmp(cp->script, "Cyrillic") == 0;
    }
    CHECK(trial == 13);
    CHECK(i > 13);
    CHECK(known_1251);
    CHECK(ravelkin_code_page_at(i) == NULL);
    CHECK(ravelkin_code_page_from_name("Windows-31J") == 932);
  }

  snprintf(target, sizeof target, "%s/c_api_source.txt", argv[1]);
  f = fopen(target, "wb");
  CHECK(f != NULL);
  if (f == NULL) return 1;
  fputs("hello\nworld", f);
  fclose(f);

  {
    char out[4096];
    snprintf(out, sizeof out, "%s/c_api_target.txt", argv[1]);
    ok = ConvertToUtf8(target, out);
    CHECK(ok == 1);
    f = fopen(out, "rb");
    CHECK(f != NULL);
    if (f == NULL) return 1;
    n = fread(buffer, 1, sizeof buffer, f);
    fclose(f);
    CHECK(n == 17 && memcmp(buffer, "\xEF\xBB\xBFhello\r\nworld\r\n", 17) == 0);

    /* A null path reads as the empty path: the file can't be opened. */
    memset(&options, 0, sizeof options);
    options.struct_size = sizeof options;
    options.on_diagnostic = count_line;
    memset(&report, 0, sizeof report);
    report.struct_size = sizeof report;
    ok = ravelkin_convert(NULL, out, &options, &report);
    CHECK(ok == 0);
    CHECK(lines_seen == 13);
    CHECK(report.code_page == RAVELKIN_NO_CODE_PAGE);

    ok = ravelkin_convert(target, out, NULL, &report);
    CHECK(ok == 1);
    CHECK(report.code_page == 65001);
    CHECK(report.attempts == 1);
    CHECK(report.second_stage_error == NULL);
  }

  /* An A2L target in a directory that does not exist: the trial fails every code page on it, or,
   * all or nothing, stops at the first, its second stage's error in the report. */
  {
    char out[4096];
    snprintf(out, sizeof out, "%s/c_api_no_such_dir/out.a2l", argv[1]);
    memset(&options, 0, sizeof options);
    options.struct_size = sizeof options;
    options.on_diagnostic = count_line;
    lines_seen = 0;
    memset(&report, 0, sizeof report);
    report.struct_size = sizeof report;
    ok = ravelkin_convert_a2l(target, target, out, &options, &report);
    CHECK(ok == 0);
    CHECK(lines_seen == 13);
    CHECK(report.code_page == RAVELKIN_NO_CODE_PAGE);
    CHECK(report.second_stage_error == NULL);

    options.all_or_nothing = 1;
    options.want_json = 1;
    lines_seen = 0;
    ok = ravelkin_convert_a2l(target, target, out, &options, &report);
    CHECK(ok == 0);
    CHECK(lines_seen == 1);
    CHECK(report.code_page == 65001);
    CHECK(report.attempts == 1);
    CHECK(report.second_stage_error != NULL &&
          strncmp(report.second_stage_error, "FileOpenError: ", 15) == 0);
    CHECK(report.json != NULL && strstr(report.json, "\"ok\":false") != NULL &&
          strstr(report.json, "\"second_stage_error\":\"FileOpenError: ") != NULL);
    ravelkin_report_release(&report);
    CHECK(report.json == NULL && report.second_stage_error == NULL);

    /* A caller built before the field was added is served, the field untouched. */
    memset(&report, 0, sizeof report);
    report.struct_size = (uint32_t)offsetof(ravelkin_report, second_stage_error);
    report.second_stage_error = out;
    ok = ravelkin_convert_a2l(target, target, out, &options, &report);
    CHECK(ok == 0);
    CHECK(report.code_page == 65001);
    CHECK(report.second_stage_error == out);
    ravelkin_report_release(&report);
    CHECK(report.second_stage_error == out);
  }

  check_in_memory(argv[1]);

  if (failures == 0) printf("c_api_test: all checks passed\n");
  return failures == 0 ? 0 : 1;
}
