// The C boundary of the extended calls: the conversions and the clean-up with options and a
// report. Same work as the three exports; on top they tell the caller what was done, warn about
// doubtful decodes and may try another list of code pages. Here the arguments are checked, the
// options read (each field only where the caller's struct_size reaches it) and every exception
// caught, so that none crosses the C boundary; the warnings (Warnings.hpp, DoubtfulReading.hpp)
// and the report (ReportWriter.hpp) are made in rooms of their own.
#include "api/Extended.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <chrono>
#include <cstddef>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "api/DoubtfulReading.hpp"
#include "api/ReportWriter.hpp"
#include "api/Warnings.hpp"
#include "codecs/Registry.hpp"
#include "convert/TextFile.hpp"
#include "convert/Trial.hpp"
#include "pipeline/A2LPipeline.hpp"
#include "platform/AnsiCodePage.hpp"
#include "platform/Diagnostics.hpp"
#include "platform/Error.hpp"
#include "platform/Path.hpp"
#include "text/TextSink.hpp"
#include "units/uA2LPreprocessor.hpp"
#include "units/uFileEncoding.hpp"

namespace ravelkin::api {

namespace {

// The registry as the extension API lists it: static, built once at compile time.
constexpr std::size_t kCodePageCount = std::size(codecs::kCodePages);
constexpr std::array<ravelkin_code_page_info, kCodePageCount> kCodePageInfos = [] {
  std::array<ravelkin_code_page_info, kCodePageCount> infos{};
  for (std::size_t i = 0; i < kCodePageCount; ++i) {
    const codecs::CodePage& cp = codecs::kCodePages[i];
    // The registry's names are string literals: their data() ends in a NUL.
    infos[i] = {cp.number, cp.name.data(), cp.aliases.data(), codecs::scriptName(cp.script),
                cp.trialPosition};
  }
  return infos;
}();

// Passes diagnostic lines on (to the caller's function or the channel) and keeps the first
// kListed of them for the JSON report when one is wanted.
class CallDiagnostics final : public platform::Diagnostics {
 public:
  CallDiagnostics(const ravelkin_options* options, bool keep)
      : fn_(options != nullptr ? options->on_diagnostic : nullptr),
        user_(options != nullptr ? options->user : nullptr),
        keep_(keep) {}

  void line(std::string_view text) noexcept override {
    try {
      if (keep_ && lines_.size() < kListed) {
        lines_.emplace_back(text);
      } else if (keep_) {
        ++unlisted_;
      }
      if (fn_ == nullptr) {
        channel_.line(text);
      } else {
        const std::string copy(text);
        fn_(user_, copy.c_str());
      }
    } catch (...) {
      // Out of memory for the copy: the line is lost.
    }
  }
  const std::vector<std::string>& lines() const noexcept { return lines_; }
  std::uint64_t unlisted() const noexcept { return unlisted_; }

 private:
  platform::DebugOutput channel_;
  ravelkin_diagnostic_fn fn_;
  void* user_;
  bool keep_;
  std::vector<std::string> lines_;
  std::uint64_t unlisted_ = 0;
};

// What the call learns while its files are read: how far the reading of the main file has come,
// for the caller's progress function if there is one, and the bytes every GB18030 reading of the
// main file and of an include sees, for the warning about a doubtful one (DoubtfulReading.hpp).
class CallProgress final : public platform::Progress {
 public:
  explicit CallProgress(const ravelkin_options* options)
      : fn_(options != nullptr ? options->on_progress : nullptr),
        user_(options != nullptr ? options->user : nullptr) {}

  void advance(std::string_view path, std::uint64_t done, std::uint64_t total) noexcept override {
    if (fn_ == nullptr) return;
    try {
      const std::string copy(path);
      fn_(user_, copy.c_str(), done, total);
    } catch (...) {
    }
  }
  void read(std::string_view path, std::int32_t codePage, std::uint64_t offset,
            std::string_view bytes, bool last) noexcept override {
    readings_.read(path, codePage, offset, bytes, last);
  }

  const Gb18030Readings& readings() const noexcept { return readings_; }

 private:
  ravelkin_progress_fn fn_;
  void* user_;
  Gb18030Readings readings_;
};

// The options as the first release of the extension API had them: callers built then pass this
// size, and the fields added since read as unset.
constexpr std::size_t kFirstOptionsSize = offsetof(ravelkin_options, target_alias);

static_assert(RAVELKIN_AUTO_CODE_PAGE == convert::kAutoCodePage);

// What the caller is told of one include of an A2L conversion; `lines` holds the pointers to its
// diagnostic lines that info.lines points at.
ravelkin_include_info includeInfo(const IncludeReport& include, std::vector<const char*>& lines) {
  lines.clear();
  for (const std::string& line : include.lines) lines.push_back(line.c_str());
  ravelkin_include_info info{};
  info.struct_size = sizeof info;
  info.merged = include.merged ? 1 : 0;
  info.lost = include.lost ? 1 : 0;
  info.code_page = include.conversion.codePage;
  info.attempts = include.conversion.attempts;
  info.byte_order_mark = include.conversion.markCodePage;
  info.replacement_characters = include.conversion.replacements;
  info.path = include.path.c_str();
  info.lines = lines.data();
  info.line_count = lines.size();
  const ConversionReport::Detected& d = include.conversion.detected;
  info.detected_code_page = d.codePage;
  info.detected_runner_up = d.runnerUp;
  info.detected_confidence = d.codePage == RAVELKIN_NO_CODE_PAGE ? 0.0 : d.confidence;
  info.detected_language = d.language.empty() ? "" : d.language.data();
  info.detected_mixed_with = d.mixedWith;
  return info;
}

// One extended call from start to end.
class ExtendedCall {
 public:
  ExtendedCall(const ravelkin_options* options, ravelkin_report* report)
      : options_(options),
        report_(report),
        valid_((options == nullptr || options->struct_size >= kFirstOptionsSize) &&
               (report == nullptr || report->struct_size >= kFirstReportSize)),
        wantJson_(valid_ && report != nullptr && options != nullptr && options->want_json != 0),
        diagnostics_(valid_ ? options : nullptr, wantJson_),
        progress_(valid_ ? options : nullptr),
        start_(std::chrono::steady_clock::now()) {
    if (valid_ && options != nullptr && options->code_pages != nullptr &&
        options->code_page_count > 0)
      codePages_ = CodePageList(options->code_pages, options->code_page_count, skipOwnMark());
  }

  bool valid() const noexcept { return valid_; }
  platform::Services services() {
    return {diagnostics_, platform::realSysCallsFor(helperThreads(), !noSync()), &progress_,
            form()};
  }
  // Whether the caller's options allow helper threads.
  bool helperThreads() const noexcept {
    return carries(offsetof(ravelkin_options, helper_threads), sizeof(ravelkin_bool)) &&
           options_->helper_threads != 0;
  }
  // Whether the caller's options ask for targets that are not flushed to disk.
  bool noSync() const noexcept {
    return carries(offsetof(ravelkin_options, no_sync), sizeof(ravelkin_bool)) &&
           options_->no_sync != 0;
  }
  // Whether the caller's options have the UTF-16 and UTF-32 entries of its list skip their own
  // byte-order marks.
  bool skipOwnMark() const noexcept {
    return carries(offsetof(ravelkin_options, skip_own_mark), sizeof(ravelkin_bool)) &&
           options_->skip_own_mark != 0;
  }
  CodePageList codePages() const noexcept { return codePages_; }
  // The form the caller's options give the target.
  platform::OutputForm form() const noexcept {
    platform::OutputForm f;
    f.lfLineEnds = carries(offsetof(ravelkin_options, lf_line_ends), sizeof(ravelkin_bool)) &&
                   options_->lf_line_ends != 0;
    f.byteOrderMark =
        !(carries(offsetof(ravelkin_options, no_byte_order_mark), sizeof(ravelkin_bool)) &&
          options_->no_byte_order_mark != 0);
    return f;
  }
  // Whether the caller's options ask an A2L conversion for all or nothing.
  bool allOrNothing() const noexcept {
    return carries(offsetof(ravelkin_options, all_or_nothing), sizeof(ravelkin_bool)) &&
           options_->all_or_nothing != 0;
  }
  // The file the target stands in for, if the caller's options carry one.
  std::optional<std::string> targetAlias() const {
    if (!carries(offsetof(ravelkin_options, target_alias), sizeof(const char*)) ||
        options_->target_alias == nullptr)
      return std::nullopt;
    return platform::pathFromArgument(options_->target_alias);
  }

  // Sends the warnings, tells the caller of the includes and fills the report. `target` is null
  // for a conversion in memory, `base` but for an A2L conversion.
  void finish(Job job, bool ok, const A2LReport& r, const std::string& source,
              const std::string* target, const std::string* base) {
    // Each sent as it is found; the first kListed kept for the JSON report, if one is wanted.
    Warnings warnings(options_ != nullptr ? options_->on_warning : nullptr,
                      options_ != nullptr ? options_->user : nullptr, wantJson_ ? kListed : 0);
    if (ok) {
      warnAboutReadings(r, source, warnings);
      warnAboutIncludeLines(source, r.includeLineNotes, warnings);
      if (job == Job::A2L) tellIncludes(r);
    }
    if (report_ == nullptr) return;
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
    writeReport(*report_,
                CallSummary{job, ok, r, source, target, base, warnings, diagnostics_.lines(),
                            diagnostics_.unlisted(), seconds},
                wantJson_);
  }

 private:
  // Whether the caller's options reach the field at `offset` of `size` bytes: callers built
  // before a field was added pass a struct_size that ends before it.
  bool carries(std::size_t offset, std::size_t size) const noexcept {
    return valid_ && options_ != nullptr && options_->struct_size >= offset + size;
  }

  // The warnings about how the main file and each include merged were read: a doubtful GB18030
  // reading, what the content chose where that is in doubt.
  void warnAboutReadings(const A2LReport& r, const std::string& source, Warnings& warnings) const {
    const auto warnIfDoubtful = [&](const std::string& path) {
      const SeenReading* seen = progress_.readings().seen(path);
      if (seen != nullptr && doubtful(*seen)) warnings.add(doubtfulReadingWarning(path, *seen));
    };
    if (r.main.codePage == kGb18030) warnIfDoubtful(source);
    warnAboutDetection(source, r.main, warnings);
    try {
      for (const auto& include : r.includes) {
        if (include.merged && include.conversion.codePage == kGb18030) warnIfDoubtful(include.path);
        if (include.merged) warnAboutDetection(include.path, include.conversion, warnings);
      }
    } catch (...) {
      // The reports can no longer be read back: no more warnings about includes.
    }
  }

  // Hands every include of an A2L conversion to the caller's include function, if its options
  // carry one.
  void tellIncludes(const A2LReport& r) const {
    if (!carries(offsetof(ravelkin_options, on_include), sizeof(ravelkin_include_fn)) ||
        options_->on_include == nullptr)
      return;
    try {
      std::vector<const char*> lines;
      for (const auto& include : r.includes) {
        const ravelkin_include_info info = includeInfo(include, lines);
        options_->on_include(options_->user, &info);
      }
    } catch (...) {
      // The reports can no longer be read back: the caller hears of no more includes.
    }
  }

  const ravelkin_options* options_;
  ravelkin_report* report_;
  bool valid_;
  bool wantJson_;
  CallDiagnostics diagnostics_;
  CallProgress progress_;
  CodePageList codePages_ = CandidateCodePages;
  std::chrono::steady_clock::time_point start_;
};

// The caller's write callback as the last stage of a conversion in memory.
class CallbackSink final : public text::TextSink {
 public:
  CallbackSink(ravelkin_write_fn fn, void* user) noexcept : fn_(fn), user_(user) {}
  void write(std::string_view piece) override {
    if (piece.empty()) return;
    if (fn_(user_, piece.data(), piece.size()) == 0)
      throw platform::Error(platform::ErrorKind::FileWriteError,
                            "the write callback stopped the conversion after " +
                                std::to_string(written_) + " bytes");
    written_ += piece.size();
  }
  void finish() override {}

 private:
  ravelkin_write_fn fn_;
  void* user_;
  std::uint64_t written_ = 0;
};

// What messages, warnings and reports call the bytes of a conversion in memory.
const char* const kMemoryName = "<memory>";

}  // namespace

ravelkin_bool convert(const char* sourceFile, const char* targetFile,
                      const ravelkin_options* options, ravelkin_report* report) noexcept {
  try {
    ExtendedCall call(options, report);
    if (!call.valid()) return 0;
    const std::string source = platform::pathFromArgument(sourceFile);
    const std::string target = platform::pathFromArgument(targetFile);
    A2LReport r;
    const bool ok = ConvertToUtf8(source, target, call.services(), &r.main, call.codePages());
    call.finish(Job::Convert, ok, r, source, &target, nullptr);
    return ok ? 1 : 0;
  } catch (...) {
    return 0;
  }
}

ravelkin_bool convertA2L(const char* baseFile, const char* sourceFile, const char* targetFile,
                         const ravelkin_options* options, ravelkin_report* report) noexcept {
  try {
    ExtendedCall call(options, report);
    if (!call.valid()) return 0;
    const std::string source = platform::pathFromArgument(sourceFile);
    const std::string target = platform::pathFromArgument(targetFile);
    const std::string base = platform::pathFromArgument(baseFile);
    A2LReport r;
    const std::optional<std::string> alias = call.targetAlias();
    const bool ok = ConvertToUtf8_A2L(base, source, target, call.services(), &r, call.codePages(),
                                      alias ? &*alias : nullptr, call.allOrNothing());
    call.finish(Job::A2L, ok, r, source, &target, &base);
    return ok ? 1 : 0;
  } catch (...) {
    return 0;
  }
}

ravelkin_bool cleanFile(const char* sourceFile, const char* targetFile,
                        const ravelkin_options* options, ravelkin_report* report) noexcept {
  try {
    ExtendedCall call(options, report);
    if (!call.valid()) return 0;
    const std::string source = platform::pathFromArgument(sourceFile);
    const std::string target = platform::pathFromArgument(targetFile);
    A2LReport r;
    r.main.attempts = 1;
    bool ok = false;
    const platform::Services services = call.services();
    try {
      pipeline::cleanFile(source, target, services.sys, &r.cleanup, platform::kPieceSize,
                          services.form);
      r.main.codePage = codecs::kUtf8CodePage;
      ok = true;
    } catch (...) {
      platform::reportCurrentException(services.diagnostics);
    }
    call.finish(Job::Clean, ok, r, source, &target, nullptr);
    return ok ? 1 : 0;
  } catch (...) {
    return 0;
  }
}

ravelkin_bool convertBuffer(const void* data, std::size_t size, ravelkin_write_fn write,
                            void* writeUser, const ravelkin_options* options,
                            ravelkin_report* report) noexcept {
  try {
    if (write == nullptr || (data == nullptr && size > 0)) return 0;
    ExtendedCall call(options, report);
    if (!call.valid()) return 0;
    const std::string name = kMemoryName;
    CallbackSink out(write, writeUser);
    A2LReport r;
    const std::string_view bytes(static_cast<const char*>(data), size);
    const bool ok = convert::runTrialInMemory(bytes, name, out, call.services(), &r.main,
                                              call.codePages());
    call.finish(Job::Convert, ok, r, name, nullptr, nullptr);
    return ok ? 1 : 0;
  } catch (...) {
    return 0;
  }
}

ravelkin_bool convertA2LBuffer(const char* baseFile, const void* data, std::size_t size,
                               ravelkin_write_fn write, void* writeUser,
                               const ravelkin_options* options, ravelkin_report* report) noexcept {
  try {
    if (write == nullptr || (data == nullptr && size > 0)) return 0;
    ExtendedCall call(options, report);
    if (!call.valid()) return 0;
    const std::string name = kMemoryName;
    const std::string base = platform::pathFromArgument(baseFile);
    CallbackSink out(write, writeUser);
    A2LReport r;
    const bool ok = pipeline::convertA2LInMemory(
        base, std::string_view(static_cast<const char*>(data), size), name, out, call.services(),
        r, call.codePages());
    call.finish(Job::A2L, ok, r, name, nullptr, &base);
    return ok ? 1 : 0;
  } catch (...) {
    return 0;
  }
}

void reportRelease(ravelkin_report* report) noexcept {
  if (report == nullptr || report->struct_size < kFirstReportSize) return;
  releaseReportStrings(*report);
}

std::int32_t codePageFromName(const char* name) noexcept {
  if (name == nullptr || *name == '\0') return RAVELKIN_NO_CODE_PAGE;
  // A number is taken as it is.
  char* end = nullptr;
  const long number = std::strtol(name, &end, 10);
  if (end != nullptr && *end == '\0' && number >= 0 && number <= 65535)
    return static_cast<std::int32_t>(number);
  // "auto", in any case: the code page the content chooses.
  constexpr std::string_view kAuto = "auto";
  const std::string_view given(name);
  if (std::equal(given.begin(), given.end(), kAuto.begin(), kAuto.end(), [](char a, char b) {
        return std::tolower(static_cast<unsigned char>(a)) == b;
      }))
    return RAVELKIN_AUTO_CODE_PAGE;
  const codecs::CodePage* cp = codecs::findCodePageByName(name);
  return cp != nullptr ? cp->number : RAVELKIN_NO_CODE_PAGE;
}

const ravelkin_code_page_info* codePageAt(std::size_t index) noexcept {
  return index < kCodePageInfos.size() ? &kCodePageInfos[index] : nullptr;
}

const char* codePageName(std::int32_t codePage) noexcept {
  if (codePage == 0)
    return platform::kSystemHasAnsiCodePage ? "byte-order mark, else the ANSI code page"
                                            : "byte-order mark, else Windows-1252";
  const char* name = nameOf(codePage);
  return name != nullptr ? name : "";
}

}  // namespace ravelkin::api
