// What the library tells of one file during a call, through the callbacks of its options: the
// diagnostic line of each failed attempt, its warnings and its includes, kept under the names the
// user gave for the tool's scratch files, for the file's messages and report; and the progress
// line of a large file, drawn as it comes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ravelkin/ravelkin.h"

namespace ravelkin::cli {

class Console;

// At most this many diagnostic lines, warnings and includes of one file are kept for its
// messages and its report; the rest are counted (a file with a million missing includes gives a
// million).
constexpr std::size_t kKept = 1000;

// A failed attempt's diagnostic line, and how many attempts in a row gave the same one.
struct Attempt {
  std::string line;
  std::size_t times = 1;
};

// lines[from, to) (cut at the end of `lines`), each run of equal lines as one attempt.
std::vector<Attempt> collapsed(const std::vector<std::string>& lines, std::size_t from,
                               std::size_t to);

// What the content chose for a file whose list reached `auto`.
struct Detected {
  int32_t codePage = RAVELKIN_NO_CODE_PAGE;
  int32_t runnerUp = 0;
  double confidence = 0;
  std::string language;
  int32_t mixedWith = 0;
};

// One include as the library told of it.
struct Include {
  std::string path;
  bool merged = false;
  bool lost = false;
  int32_t codePage = RAVELKIN_NO_CODE_PAGE;
  uint32_t attempts = 0;
  int32_t mark = 0;
  uint64_t replacements = 0;
  std::vector<std::string> lines;
  Detected detected;
};

// What the library tells of one file through the callbacks, kept for its messages and report.
struct Gathered {
  Console* console = nullptr;
  bool progress = false;
  // The tool's scratch files under the names the user gave for them ("-" for standard input
  // and output, TARGET for a check).
  std::vector<std::pair<std::string, std::string>> names;
  // The library's warnings that start with this are not passed on: a doubtful GB18030 reading
  // of a file with a UTF-16 or UTF-32 mark, whose advice the tool's own hint about the mark
  // replaces.
  std::string unsaid;
  // The library's callbacks of a second run over a file, in place after a trial into a scratch
  // file, are not kept: the first run's are the file's.
  bool again = false;
  uint64_t doubtful = 0;  // warnings about a doubtful GB18030 reading
  std::mutex mutex;
  std::vector<std::string> diagnostics;  // the first kKept
  uint64_t diagnosticsUnkept = 0;
  std::string lastDiagnostic;
  std::vector<std::string> warnings;  // the first kKept
  uint64_t warningsUnkept = 0;
  uint64_t warningsUnsaid = 0;
  std::vector<Include> includes;  // the first kKept
  uint64_t includesUnkept = 0;

  // `text` with the scratch files under the user's names. Every `from` is replaced except
  // where a digit follows (so that /proc/self/fd/3 is not found in /proc/self/fd/31).
  std::string shown(std::string_view text) const;
};

// Points the callbacks of `options` (diagnostic lines, warnings, includes, progress) at `g`.
void gatherInto(ravelkin_options& options, Gathered& g);

}  // namespace ravelkin::cli
