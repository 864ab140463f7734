/* A C host that converts a large buffer in memory while its address space is limited to less
 * than the buffer's size plus 32 MB: so little that a copy of the buffer cannot be made (checked),
 * let alone the output held. The callback checks every byte of the output against the pattern it
 * must follow, as it comes. Plain conversions (UTF-8; Latin-1 after UTF-8 failed on the last
 * byte) and an A2L conversion whose text holds blocks the clean-up removes.
 * Usage: in_memory_host DIR. Exit status 77 (skipped) in a sanitizer build, whose shadow memory
 * does not fit a limited address space. */
#define _GNU_SOURCE
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/resource.h>

#include "ravelkin/ravelkin.h"

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define SANITIZED 1
#endif
#endif

static const size_t kBufferSize = (size_t)512 << 20;
static const size_t kRoom = (size_t)32 << 20;

/* The output must be `head`, then `line` over and over, then `tail`. */
typedef struct expectation {
  const char* head;
  const char* line;
  const char* tail;
  size_t head_length, line_length, tail_length;
  uint64_t lines;
  uint64_t at; /* bytes checked */
  int wrong;
} expectation;

static char expected_at(const expectation* e, uint64_t at) {
  if (at < e->head_length) return e->head[at];
  at -= e->head_length;
  if (at < e->lines * e->line_length) return e->line[at % e->line_length];
  at -= e->lines * e->line_length;
  return at < e->tail_length ? e->tail[at] : '\0';
}

static ravelkin_bool check_piece(void* user, const char* bytes, size_t length) {
  expectation* e = (expectation*)user;
  size_t i;
  uint64_t total = e->head_length + e->lines * e->line_length + e->tail_length;
  if (e->wrong) return 0;
  for (i = 0; i < length; ++i, ++e->at) {
    if (e->at >= total || bytes[i] != expected_at(e, e->at)) {
      fprintf(stderr, "output byte %llu is wrong\n", (unsigned long long)e->at);
      e->wrong = 1;
      return 0;
    }
  }
  return 1;
}

static void print_line(void* user, const char* line) {
  (void)user;
  fprintf(stderr, "%s\n", line);
}

static int failures = 0;

/* Converts `size` bytes of `data` (A2L with `base`, else plain) with `code_pages`; the output must
 * be what `e` expects, the winner `code_page` after `attempts` attempts. */
static void run(const char* what, const char* base, const char* data, size_t size,
                const int32_t* code_pages, size_t count, expectation* e, int32_t code_page,
                uint32_t attempts) {
  ravelkin_options options;
  ravelkin_report report;
  ravelkin_bool ok;
  memset(&options, 0, sizeof options);
  options.struct_size = sizeof options;
  options.code_pages = code_pages;
  options.code_page_count = count;
  /* One line per failed attempt is expected; they go to standard error. */
  options.on_diagnostic = print_line;
  memset(&report, 0, sizeof report);
  report.struct_size = sizeof report;
  ok = base != NULL
           ? ravelkin_convert_a2l_buffer(base, data, size, check_piece, e, &options, &report)
           : ravelkin_convert_buffer(data, size, check_piece, e, &options, &report);
  if (ok != 1 || e->wrong ||
      e->at != e->head_length + e->lines * e->line_length + e->tail_length ||
      report.code_page != code_page || report.attempts != attempts) {
    fprintf(stderr, "%s: result %d, %llu bytes out, code page %d after %u attempts\n", what, ok,
            (unsigned long long)e->at, report.code_page, report.attempts);
    ++failures;
  }
  ravelkin_report_release(&report);
}

int main(int argc, char** argv) {
  char* buffer;
  size_t i;
  struct rlimit limit;
  char base[4096];
  static const int32_t utf8[1] = {65001};
  static const int32_t utf8_then_latin1[2] = {65001, 28591};
  /* Text, a block comment and an IF_DATA block the clean-up removes. */
  static const char a2l_line[] =
      "/begin M m \"caf\xC3\xA9\" /* c */ /begin IF_DATA X /end IF_DATA\n";
  static const char a2l_cleaned[] = "/begin M m \"caf\xC3\xA9\"  \r\n";
  static const char text_line[] =
      "0123456789 abcdefghijklmnopqrstuvwxyz ABCDEFGHIJKLMNOPQRSTUVWX\n";
  static const char text_out[] =
      "0123456789 abcdefghijklmnopqrstuvwxyz ABCDEFGHIJKLMNOPQRSTUVWX\r\n";
  const size_t line_length = sizeof text_line - 1;
  const uint64_t lines = kBufferSize / line_length;
  const size_t a2l_length = sizeof a2l_line - 1;
  const uint64_t a2l_lines = kBufferSize / a2l_length;
  expectation e;

  if (argc != 2) {
    fprintf(stderr, "usage: in_memory_host DIR\n");
    return 2;
  }
#ifdef SANITIZED
  printf("skipped: a sanitizer's shadow memory does not fit a limited address space\n");
  return 77;
#endif
  snprintf(base, sizeof base, "%s/in_memory_host.a2l", argv[1]);

  /* The buffer is made before the limit, which is then set below its size plus 32 MB. */
  buffer = mmap(NULL, kBufferSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (buffer == MAP_FAILED) {
    perror("mmap");
    return 2;
  }
  for (i = 0; i + line_length <= kBufferSize; i += line_length)
    memcpy(buffer + i, text_line, line_length);
  limit.rlim_cur = limit.rlim_max = kBufferSize + kRoom - ((size_t)1 << 20);
  if (setrlimit(RLIMIT_AS, &limit) != 0) {
    perror("setrlimit");
    return 2;
  }
  /* The limit bites: no copy of the buffer fits. */
  {
    void* copy = malloc(kBufferSize);
    if (copy != NULL) {
      fprintf(stderr, "a copy of the buffer fits under the limit: it tests nothing\n");
      return 2;
    }
  }

  memset(&e, 0, sizeof e);
  e.head = "\xEF\xBB\xBF";
  e.head_length = 3;
  e.line = text_out;
  e.line_length = sizeof text_out - 1;
  e.lines = lines;
  run("UTF-8", NULL, buffer, lines * line_length, utf8, 1, &e, 65001, 1);

  /* One Latin-1 byte at the very end: UTF-8 reads all but that, and hands nothing out. */
  buffer[lines * line_length - 2] = '\xE9';
  memset(&e, 0, sizeof e);
  e.head = "\xEF\xBB\xBF";
  e.head_length = 3;
  e.line = text_out;
  e.line_length = sizeof text_out - 1;
  e.lines = lines - 1;
  e.tail = "0123456789 abcdefghijklmnopqrstuvwxyz ABCDEFGHIJKLMNOPQRSTUVW\xC3\xA9\r\n";
  e.tail_length = strlen(e.tail);
  run("Latin-1", NULL, buffer, lines * line_length, utf8_then_latin1, 2, &e, 28591, 2);

  for (i = 0; i + a2l_length <= kBufferSize; i += a2l_length)
    memcpy(buffer + i, a2l_line, a2l_length);
  memset(&e, 0, sizeof e);
  e.head = "\xEF\xBB\xBF";
  e.head_length = 3;
  e.line = a2l_cleaned;
  e.line_length = sizeof a2l_cleaned - 1;
  e.lines = a2l_lines;
  run("A2L", base, buffer, a2l_lines * a2l_length, NULL, 0, &e, 65001, 1);

  if (failures == 0) printf("in_memory_host: all conversions passed\n");
  return failures == 0 ? 0 : 1;
}
