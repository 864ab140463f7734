/* Compiles the public header as plain C and calls the library as a C host does. */
#include <stddef.h>
#include <stdio.h>
#include <string.h>

#include "ravelkin/ravelkin.h"

static int failures = 0;
#define CHECK(cond)                                                  \
  do {                                                               \
    if (!(cond)) {                                                   \
      fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #cond); \
      ++failures;                                                    \
    }                                                                \
  } while (0)

static unsigned lines_seen = 0;
static void count_line(void* user, const char* line) {
  (void)user;
  if (strchr(line, ':') != NULL) ++lines_seen;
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

  if (failures == 0) printf("c_api_test: all checks passed\n");
  return failures == 0 ? 0 : 1;
}
