// What the tool prints: its lines on standard error (each made printable), standard output, and
// the messages and reports of the files converted at once, which go out in the order of the
// files whatever finishes first.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdio>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

namespace ravelkin::cli {

constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;

// `line` made printable by the rule the library's warnings follow (control characters and bytes
// that are not UTF-8 as "\xNN"), so that nothing from a file can steer the terminal, and a line
// break.
std::string printable(std::string_view line);
// Writes printable(line) to standard error in one write.
void tell(std::string_view line);
// "ravelkin: " + what + ": " + the text of `error`.
std::string failure(const std::string& what, int error);
// Tells a usage error with a hint, and returns kExitUsage.
int usageError(const std::string& message);
// Writes `text` to standard output and flushes it; on a write error says so and returns false.
bool writeOut(std::string_view text);

// One file's lines for standard error (each already printable, with its line break) and its
// JSON report line, if any.
struct FileMessages {
  std::string lines;
  std::string json;
  enum class To { None, Out, Err, File } jsonTo = To::None;
};

// Standard output and error shared by the files converted at once: each file's messages go out
// whole, in the order of the files; and the progress line of a large file.
class Console {
 public:
  // `reportFile`: where JSON reports For To::File go.
  explicit Console(std::FILE* reportFile = nullptr) : reportFile_(reportFile) {}
  // Hands over the messages of file `index` (0, 1, ... each once); they go out as soon as those
  // of every file before it have.
  void deliver(std::size_t index, FileMessages messages);
  // Redraws the progress line on standard error.
  void progress(std::string_view line);
  // Whether a report could not be written to standard output (said once, then).
  bool outFailed() const;

 private:
  void write(const FileMessages& m);

  mutable std::mutex mutex_;
  std::FILE* reportFile_;
  std::size_t next_ = 0;
  std::map<std::size_t, FileMessages> waiting_;
  bool outFailed_ = false;
};

}  // namespace ravelkin::cli
