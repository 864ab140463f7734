#include "Run.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <set>
#include <string_view>
#include <thread>
#include <vector>

#include "Files.hpp"
#include "Gather.hpp"
#include "ravelkin/ravelkin.h"
#include "Report.hpp"
#include "text/Printable.hpp"

namespace ravelkin::cli {
namespace {

// The UTF-32 code page whose byte-order mark `head` starts with; 0 for none.
int32_t utf32MarkOf(std::string_view head) {
  if (head.substr(0, 4) == std::string_view("\xFF\xFE\0\0", 4)) return 12000;
  if (head.substr(0, 4) == std::string_view("\0\0\xFE\xFF", 4)) return 12001;
  return 0;
}

// The encoding a byte-order mark at the start of `head` names, as the library's detection reads
// it; nullptr for none.
const char* markOf(std::string_view head) {
  if (head.substr(0, 3) == "\xEF\xBB\xBF") return "UTF-8";
  if (head.substr(0, 2) == "\xFF\xFE") return "UTF-16LE";
  if (head.substr(0, 2) == "\xFE\xFF") return "UTF-16BE";
  return nullptr;
}

// Where the JSON report of a file goes.
FileMessages::To reportTo(const Arguments& a, const std::string& targetArg) {
  if (!a.json) return FileMessages::To::None;
  if (a.reportFile) return *a.reportFile == "-" ? FileMessages::To::Out : FileMessages::To::File;
  return targetArg == "-" ? FileMessages::To::Err : FileMessages::To::Out;
}

// One file converted as the arguments say, step by step in the order run() takes them. A step
// that finds the file cannot be converted before the library is called returns the line that
// says why.
class OneFile {
 public:
  OneFile(const Arguments& a, Console& console, std::size_t index, const std::string& sourceArg,
          const std::string& targetArg, const std::optional<std::string>& baseArg);
  OneFile(const OneFile&) = delete;
  OneFile& operator=(const OneFile&) = delete;

  // Returns the exit status for the file.
  int run();

 private:
  using Failure = std::optional<std::string>;

  Failure openSource();
  Failure findBase();
  Failure stageTarget();
  Failure keepOriginal();
  void setOptions();
  ravelkin_bool convertInto(const std::string& into);
  void convert();
  void check();
  void tellUnmerged();
  void tellFailed();
  void tellConverted();
  bool tellMisread();
  void deliver();
  int finish();
  // The file failed before the library was called: `line` says why.
  int failed(const std::string& line);

  const Arguments& a_;
  Console& console_;
  const std::size_t index_;
  const std::string& sourceArg_;
  const std::string& targetArg_;
  const std::optional<std::string>& baseArg_;
  Gathered g_;
  FileMessages messages_;
  // When the report shares standard error, that stream carries nothing else: the report holds
  // the warnings, the diagnostic lines and the reason a file failed.
  bool linesToo_ = true;
  Lines out_;
  ReportFacts facts_;

  // What the library reads: standard input goes through a private file, since a conversion may
  // read its source twice.
  std::optional<ScratchFile> input_;
  std::string source_;
  std::string head_;
  std::string base_;
  // With --in-place and the built-in list, a file is rewritten only if its reading is not
  // doubtful: it is converted into a private file first, and then, if it may, in place.
  bool guarded_ = false;
  // What the library writes: with --check or standard output, the result goes to a private file
  // first.
  std::optional<ScratchFile> staged_;
  std::string target_;

  ravelkin_options options_{};
  std::optional<std::string> alias_;
  ravelkin_report report_{};
  ravelkin_bool ok_ = 0;
  bool left_ = false;  // a guarded file whose reading was doubtful, left as it was
  Winner winner_;
  // Includes left out for want of room, not of a file: the merged target lacks them, and the
  // run fails (its result is still checked or copied out).
  bool lostIncludes_ = false;
  bool fresh_ = true;  // with --check, whether the target is the result already
};

OneFile::OneFile(const Arguments& a, Console& console, std::size_t index,
                 const std::string& sourceArg, const std::string& targetArg,
                 const std::optional<std::string>& baseArg)
    : a_(a),
      console_(console),
      index_(index),
      sourceArg_(sourceArg),
      targetArg_(targetArg),
      baseArg_(baseArg),
      facts_{&a, sourceArg, targetArg, {}, false, std::nullopt, {}} {
  g_.console = &console;
  g_.progress = ::isatty(STDERR_FILENO) == 1;
  messages_.jsonTo = reportTo(a, targetArg);
  linesToo_ = messages_.jsonTo != FileMessages::To::Err;
}

int OneFile::run() {
  if (const Failure line = openSource()) return failed(*line);
  if (const Failure line = findBase()) return failed(*line);
  if (const Failure line = stageTarget()) return failed(*line);
  if (const Failure line = keepOriginal()) return failed(*line);
  setOptions();
  convert();
  check();
  if (!ok_ && report_.second_stage_error != nullptr) {
    tellUnmerged();
  } else if (!ok_) {
    tellFailed();
  } else {
    tellConverted();
  }
  deliver();
  return finish();
}

int OneFile::failed(const std::string& line) {
  out_.add(line);
  facts_.error = line.substr(std::strlen("ravelkin: "));
  if (messages_.jsonTo != FileMessages::To::None)
    messages_.json = jsonReport(facts_, nullptr, g_, {});
  if (linesToo_) messages_.lines = std::move(out_.text);
  console_.deliver(index_, std::move(messages_));
  return kExitFailed;
}

// The source, and its head for what it is mistaken for.
OneFile::Failure OneFile::openSource() {
  source_ = sourceArg_;
  if (sourceArg_ == "-") {
    input_.emplace();
    if (!input_->ok())
      return failure("cannot make a temporary file for standard input in " + temporaryDirectory(),
                     input_->error());
    const Copy copy = copyStream(STDIN_FILENO, input_->fd());
    if (copy.result == Copy::ReadFailed) return failure("cannot read standard input", copy.error);
    if (copy.result == Copy::WriteFailed)
      return failure("cannot copy standard input to a temporary file in " + temporaryDirectory(),
                     copy.error);
    source_ = input_->path();
    g_.names.emplace_back(input_->path(), "-");
    head_ = headOf(input_->fd());
    return std::nullopt;
  }
  // A source that cannot be opened is said so once, in plain words (not once per code page).
  const int fd = ::open(sourceArg_.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return failure("cannot open '" + sourceArg_ + "'", errno);
  struct stat st {};
  const bool directory = ::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode);
  if (!directory && S_ISREG(st.st_mode) && a_.command != Command::Clean) head_ = headOf(fd);
  ::close(fd);
  if (directory) return failure("cannot read '" + sourceArg_ + "'", EISDIR);
  return std::nullopt;
}

// Where an A2L file's includes are resolved from: --base, else next to the source.
OneFile::Failure OneFile::findBase() {
  if (a_.command == Command::A2L) {
    if (baseArg_) {
      base_ = *baseArg_;
    } else {
      const auto absolute = absolutePath(sourceArg_ == "-" ? "stdin" : sourceArg_);
      if (!absolute) return failure("cannot tell the working directory", errno);
      base_ = *absolute;
    }
  }
  facts_.base = base_;
  return std::nullopt;
}

// Where the library writes.
OneFile::Failure OneFile::stageTarget() {
  guarded_ =
      a_.inPlace && a_.codePages.empty() && !a_.force && !a_.check && a_.command != Command::Clean;
  target_ = targetArg_;
  if (a_.check || targetArg_ == "-" || guarded_) {
    staged_.emplace();
    if (!staged_->ok())
      return failure(
          "cannot make a temporary file for " +
              (targetArg_ == "-" ? std::string("standard output") : "the check of " + targetArg_) +
              " in " + temporaryDirectory(),
          staged_->error());
    target_ = staged_->path();
    g_.names.emplace_back(staged_->path(), targetArg_);
  }
  return std::nullopt;
}

// The original, kept before it is converted in place.
OneFile::Failure OneFile::keepOriginal() {
  if (a_.backup && a_.inPlace && !a_.check) {
    const std::string copy = sourceArg_ + *a_.backup;
    if (const int error = backUp(sourceArg_, copy, a_.noSync); error != 0)
      return failure("cannot keep the original of '" + sourceArg_ + "' as '" + copy +
                         "', so it was not converted",
                     error);
  }
  return std::nullopt;
}

// What the library is asked for, and what of its callbacks is passed on.
void OneFile::setOptions() {
  const std::vector<int32_t>& codePages = a_.codePages;
  if (a_.command != Command::Clean &&
      (utf32MarkOf(head_) != 0 || (markOf(head_) != nullptr && head_[0] != '\xEF')))
    g_.unsaid = text::printableLine(source_) + ":";

  options_.struct_size = sizeof options_;
  gatherInto(options_, g_);
  options_.code_pages = codePages.empty() ? nullptr : codePages.data();
  options_.code_page_count = codePages.size();
  // The UTF-16 and UTF-32 entries of the user's list skip a file's mark of their own encoding
  // (the library's default keeps it as a character), in an include as in the main file.
  options_.skip_own_mark = codePages.empty() ? 0 : 1;
  // The tool is a process of its own: its reads and writes may overlap its work.
  options_.helper_threads = 1;
  options_.no_sync = a_.noSync ? 1 : 0;
  options_.lf_line_ends = a_.lfLineEnds ? 1 : 0;
  options_.no_byte_order_mark = a_.noBom ? 1 : 0;
  // An A2L target is replaced only with the merged and cleaned text: when that cannot be made or
  // written, the old target stays and the file has failed.
  options_.all_or_nothing = a_.command == Command::A2L ? 1 : 0;
  // A check writes to a scratch file, but an include of the target must still read what the
  // conversion's first stage wrote, as a real run would.
  if ((a_.check || guarded_) && a_.command == Command::A2L && targetArg_ != "-") {
    alias_ = absolutePath(targetArg_);
    if (alias_) options_.target_alias = alias_->c_str();
  }
  report_.struct_size = sizeof report_;
}

ravelkin_bool OneFile::convertInto(const std::string& into) {
  switch (a_.command) {
    case Command::Convert:
      return ravelkin_convert(source_.c_str(), into.c_str(), &options_, &report_);
    case Command::A2L:
      return ravelkin_convert_a2l(base_.c_str(), source_.c_str(), into.c_str(), &options_,
                                  &report_);
    case Command::Clean:
      return ravelkin_clean_file(source_.c_str(), into.c_str(), &options_, &report_);
  }
  return 0;
}

void OneFile::convert() {
  ok_ = convertInto(target_);
  // The trial of a guarded file: left as it was if doubtful, else converted in place (the
  // second run's report is the file's; its callbacks tell what the first one told).
  if (ok_ && guarded_) {
    if (g_.doubtful > 0) {
      left_ = true;
    } else {
      ravelkin_report_release(&report_);
      report_ = ravelkin_report{};
      report_.struct_size = sizeof report_;
      g_.again = true;
      options_.target_alias = nullptr;
      ok_ = convertInto(targetArg_);
    }
  }
  winner_ = ok_ ? Winner(report_.code_page, report_.byte_order_mark) : Winner();
  lostIncludes_ = ok_ && report_.includes_lost > 0;
}

// The check: the result against the target as it is.
void OneFile::check() {
  if (ok_ && a_.check) {
    const auto result = staged_->result();
    const auto current = targetArg_ == "-" ? std::nullopt : readAll(targetArg_);
    fresh_ = result && current && *result == *current;
    facts_.wouldChange = !fresh_;
    if (!fresh_) facts_.error = current ? "would change" : "is missing";
  }
}

// The file was read, but its includes could not be merged or the result not written.
void OneFile::tellUnmerged() {
  const std::string error = g_.shown(report_.second_stage_error);
  if (a_.verbose && !a_.quiet)
    out_.attempts(sourceArg_, collapsed(g_.diagnostics, 0, report_.attempts - 1), error);
  out_.add("ravelkin: " + sourceArg_ + ": the merged text could not be made or written, so " +
           (targetArg_ == "-" ? std::string("nothing was written to standard output")
                              : targetArg_ + " was left as it was") +
           ": " + error);
}

// No attempt read the file. The reason: the line every attempt gave, else the last attempt's.
void OneFile::tellFailed() {
  const std::vector<Attempt> attempts = collapsed(g_.diagnostics, 0, g_.diagnostics.size());
  const std::string reason = attempts.empty() ? std::string() : ": " + g_.lastDiagnostic;
  if (!a_.quiet && (a_.verbose || attempts.size() > 1 || g_.diagnosticsUnkept > 0))
    out_.attempts(sourceArg_, attempts);
  if (g_.diagnosticsUnkept > 0)
    out_.add("ravelkin: " + sourceArg_ + ": " + std::to_string(g_.diagnosticsUnkept) +
             " more diagnostic line(s) not shown, the last: " + g_.lastDiagnostic);
  out_.add("ravelkin: " + sourceArg_ + ": " +
           (a_.command == Command::Clean ? "the file could not be cleaned"
                                         : "no code page could convert the file") +
           reason);
}

void OneFile::tellConverted() {
  // Of a file that converted, the first lines are its own failed attempts, one each.
  if (a_.verbose && !a_.quiet)
    out_.attempts(sourceArg_, collapsed(g_.diagnostics, 0, report_.attempts - 1));
  for (const std::string& warning : g_.warnings) out_.add("ravelkin: warning: " + warning);
  if (const uint64_t seen = g_.warnings.size() + g_.warningsUnsaid; report_.warnings > seen)
    out_.add("ravelkin: warning: " + sourceArg_ + ": " + std::to_string(report_.warnings - seen) +
             " more warning(s) not shown (--report json counts them)");
  const bool misread = tellMisread();
  if (report_.replacement_characters > 0 && !misread)
    out_.add("ravelkin: warning: " + sourceArg_ + ": " +
             std::to_string(report_.replacement_characters) +
             " replacement character(s) (U+FFFD) written for bytes " +
             (a_.command == Command::A2L ? std::string("its code pages")
                                         : ravelkin_code_page_name(winner_.codePage)) +
             " could not map");
  if (a_.command == Command::A2L) tellIncludes(a_, sourceArg_, g_, report_, out_);
  if (lostIncludes_)
    out_.add("ravelkin: " + sourceArg_ + ": " + std::to_string(report_.includes_lost) +
             " include(s) left out for want of room (no temporary file, spill file or memory "
             "could hold their text); the target lacks them");
  if (a_.verbose) out_.add(summary(sourceArg_, a_.command, report_, winner_));
  if (!fresh_) out_.add("ravelkin: " + targetArg_ + ": " + facts_.error);
  if (left_) {
    facts_.error = "left as it was: its reading as GB18030 is doubtful";
    out_.add("ravelkin: " + sourceArg_ + ": left as it was: read as GB18030, its content looks "
             "like another code page (see the warning); pass --code-pages auto to read it as "
             "it looks, or --force to rewrite it as read");
  }
}

// What the head of a file says against the code page that read it (clean reads UTF-8): one
// warning says what the file was mistaken for. Returns whether it was.
bool OneFile::tellMisread() {
  const char* mark = a_.command == Command::Clean ? nullptr : markOf(head_);
  const int32_t utf32 = a_.command == Command::Clean ? 0 : utf32MarkOf(head_);
  if (utf32 != 0 && !winner_.wide()) {
    // Its NUL bytes are most likely UTF-32 text that a code page before its own read.
    std::string name = ravelkin_code_page_name(utf32);
    out_.add("ravelkin: warning: " + sourceArg_ + ": starts with a " + name +
             " byte-order mark but was read as " + ravelkin_code_page_name(winner_.codePage) +
             "; --code-pages " + name + " reads it");
  } else if (mark != nullptr && std::string_view(mark) != "UTF-8" && !winner_.wide()) {
    // Its NUL bytes are most likely UTF-16 text that a code page before the mark's read.
    out_.add("ravelkin: warning: " + sourceArg_ + ": starts with a " + mark +
             " byte-order mark but was read as " + ravelkin_code_page_name(winner_.codePage) +
             "; --code-pages bom reads it by its mark");
  } else if (const std::size_t nul = head_.find('\0');
             nul != std::string::npos && a_.command != Command::Clean && !winner_.wide()) {
    out_.add("ravelkin: warning: " + sourceArg_ + ": looks binary (a NUL byte at offset " +
             std::to_string(nul) + "); converted as " +
             ravelkin_code_page_name(winner_.codePage) + " all the same");
  } else {
    return false;
  }
  return true;
}

// The file's lines and report, to the console in their turn.
void OneFile::deliver() {
  facts_.ok = ok_ && !lostIncludes_ && fresh_ && !left_;
  if (messages_.jsonTo != FileMessages::To::None)
    messages_.json = jsonReport(facts_, &report_, g_, winner_);
  if (linesToo_) messages_.lines = std::move(out_.text);
  console_.deliver(index_, std::move(messages_));
  ravelkin_report_release(&report_);
}

// The exit status, once a result for standard output is copied there.
int OneFile::finish() {
  if (!ok_) return kExitFailed;
  if (a_.check) return fresh_ && !lostIncludes_ ? kExitOk : kExitFailed;
  if (left_) return kExitFailed;
  if (targetArg_ == "-") {
    const Copy copy = staged_->copyResultTo(STDOUT_FILENO);
    if (copy.result == Copy::ReadFailed) {
      tell(failure("cannot read back the result from " + temporaryDirectory(), copy.error));
      return kExitFailed;
    }
    if (copy.result == Copy::WriteFailed) {
      tell(failure("cannot write standard output", copy.error));
      return kExitFailed;
    }
  }
  return lostIncludes_ ? kExitFailed : kExitOk;
}

}  // namespace

int runOne(const Arguments& a, Console& console, std::size_t index, const std::string& sourceArg,
           const std::string& targetArg, const std::optional<std::string>& baseArg) {
  OneFile file(a, console, index, sourceArg, targetArg, baseArg);
  return file.run();
}

int runMany(const Arguments& a, Console& console) {
  if (a.outDir) {
    // Made if it is missing, as mkdir -p would.
    if (const int error = makeDirectories(*a.outDir); error == ENOTDIR) {
      return usageError("--out-dir: '" + *a.outDir + "' is not a directory");
    } else if (error != 0) {
      tell(failure("cannot make the directory '" + *a.outDir + "'", error));
      return kExitFailed;
    }
  }
  const char* option = a.outDir ? "--out-dir" : "--in-place";
  std::set<std::string> names;
  for (const auto& file : a.files) {
    if (file == "-") return usageError(std::string(option) + " takes files, not standard input");
    if (a.outDir && !names.insert(baseName(file)).second)
      return usageError("two files named '" + baseName(file) + "' would share one target");
    if (!a.outDir && !names.insert(file).second)
      return usageError("'" + file + "' is named twice");
  }
  unsigned jobs = a.jobs != 0 ? a.jobs
                              : std::clamp(std::thread::hardware_concurrency(), 1u, kMaxJobs);
  jobs = std::min<unsigned>(jobs, static_cast<unsigned>(a.files.size()));
  std::atomic<std::size_t> next{0};
  std::atomic<int> worst{kExitOk};
  auto work = [&] {
    for (std::size_t i = next++; i < a.files.size(); i = next++) {
      const std::string& file = a.files[i];
      const int status = runOne(a, console, i, file,
                                a.outDir ? *a.outDir + "/" + baseName(file) : file, std::nullopt);
      int seen = worst.load();
      while (status > seen && !worst.compare_exchange_weak(seen, status)) {
      }
    }
  };
  std::vector<std::thread> threads;
  for (unsigned t = 1; t < jobs; ++t) threads.emplace_back(work);
  work();
  for (auto& t : threads) t.join();
  return worst.load();
}

}  // namespace ravelkin::cli
