// The extended calls: the conversions and the clean-up with options and a report. Same work as
// the three exports; on top they tell the caller what was done, warn about doubtful decodes and
// may try another list of code pages.
#include "api/Extended.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "codecs/Decoder.hpp"
#include "codecs/Registry.hpp"
#include "convert/TextFile.hpp"
#include "convert/Trial.hpp"
#include "detect/Detector.hpp"
#include "pipeline/A2LPipeline.hpp"
#include "platform/AnsiCodePage.hpp"
#include "platform/Diagnostics.hpp"
#include "platform/Error.hpp"
#include "platform/File.hpp"
#include "platform/Path.hpp"
#include "text/DoubtfulDecode.hpp"
#include "text/Json.hpp"
#include "text/Printable.hpp"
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

// How many includes, diagnostic lines and warnings the JSON report lists at most; the rest are
// counted. A conversion with millions of include lines must not cost a report of gigabytes.
constexpr std::size_t kListed = 1000;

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

// What the call learns while its files are read: the caller's progress callback, if any, for the
// main file, and for every GB18030 reading of the main file and of an include what the detector
// makes of the bytes that reading saw, and where its first non-ASCII text and its first signs of
// Latin-1 text stand, so that the warning about it neither reads the file again nor quotes a file
// that has changed since (one converted in place). The detector keeps a sample of bounded size.
class CallProgress final : public platform::Progress {
 public:
  using Place = text::DoubtfulGb18030Reading::Place;
  // What a whole GB18030 reading showed.
  struct Seen {
    std::optional<Place> latin;  // its first Latin-1-looking place, if the scanner doubts it
    std::optional<Place> first;  // its first non-ASCII byte's place
    // What the content reads best as; 54936 (or 0 if the detector could not run) if GB18030.
    std::int32_t likely = 0;
    std::string_view language;  // the language of that reading, if known
  };

  CallProgress(ravelkin_progress_fn fn, void* user) : fn_(fn), user_(user) {}
  void advance(std::string_view path, std::uint64_t done, std::uint64_t total) noexcept override {
    if (fn_ == nullptr) return;
    try {
      const std::string copy(path);
      fn_(user_, copy.c_str(), done, total);
    } catch (...) {
    }
  }

  // An include's reading runs while the main file's is under way (and its path may be the main
  // file's own): each reading continues the latest one of its path that ended where it goes on.
  void read(std::string_view path, std::int32_t codePage, std::uint64_t offset,
            std::string_view bytes, bool last) noexcept override {
    if (codePage != 54936) return;
    try {
      std::size_t at = open_.size();
      if (offset == 0) {
        open_.push_back(Open{std::string(path), 0, {}, nullptr});
        at = open_.size() - 1;
        try {
          open_[at].detector = std::make_unique<detect::Detector>(detect::registryCandidates());
        } catch (...) {
          // Out of memory for the detector: the reading is judged by the scanner alone.
        }
      } else {
        for (std::size_t k = open_.size(); k-- > 0;) {
          if (open_[k].next == offset && open_[k].path == path) {
            at = k;
            break;
          }
        }
        if (at == open_.size()) return;  // its start was not seen
      }
      Open& reading = open_[at];
      reading.reading.feed(bytes);
      if (reading.detector) reading.detector->feed(bytes);
      reading.next = offset + bytes.size();
      if (last) {
        Seen seen{reading.reading.result(), reading.reading.firstNonAscii(), 0, {}};
        if (reading.detector) {
          try {
            const detect::Detection d = reading.detector->finish();
            seen.likely = d.codePage;
            seen.language = d.language;
          } catch (...) {
            seen.likely = 0;
          }
        }
        done_[reading.path] = std::move(seen);
        open_.erase(open_.begin() + static_cast<std::ptrdiff_t>(at));
      }
    } catch (...) {
      // Out of memory: this reading goes without a warning.
    }
  }

  // What the last whole GB18030 reading of `path` showed; nullopt if none was seen.
  const Seen* seen(const std::string& path) const {
    const auto found = done_.find(path);
    return found == done_.end() ? nullptr : &found->second;
  }

 private:
  struct Open {
    std::string path;
    std::uint64_t next = 0;  // the offset its next bytes come from
    text::DoubtfulGb18030Reading reading;
    std::unique_ptr<detect::Detector> detector;  // null if it could not be made
  };
  ravelkin_progress_fn fn_;
  void* user_;
  std::vector<Open> open_;
  std::map<std::string, Seen> done_;
};

struct Warning {
  std::string file;
  std::uint64_t line = 0;
  std::uint64_t column = 0;
  std::string message;
};

// The bytes around a doubtful place read as `codePage` (Windows-1252 if that cannot be made).
std::string readAs(std::int32_t codePage, const std::string& bytes) {
  std::string out;
  for (const std::int32_t cp : {codePage, platform::kAnsiCodePage}) {
    try {
      out.clear();
      auto decoder = codecs::makeDecoder(cp);
      decoder->decode(bytes, true, out);
      break;
    } catch (...) {
      out.clear();
    }
  }
  for (char& c : out)
    if (c == '\t') c = ' ';
  return out;
}

// The English name of a language as the detector's models name it ("pl": "Polish"); empty if
// unknown.
std::string_view languageName(std::string_view code) noexcept {
  static constexpr std::pair<std::string_view, std::string_view> kNames[] = {
      {"ar", "Arabic"},     {"bg", "Bulgarian"},  {"cs", "Czech"},      {"da", "Danish"},
      {"de", "German"},     {"el", "Greek"},      {"es", "Spanish"},    {"et", "Estonian"},
      {"fi", "Finnish"},    {"fr", "French"},     {"he", "Hebrew"},     {"hr", "Croatian"},
      {"hu", "Hungarian"},  {"it", "Italian"},    {"ja", "Japanese"},   {"ko", "Korean"},
      {"lt", "Lithuanian"}, {"lv", "Latvian"},    {"mk", "Macedonian"}, {"nb", "Norwegian"},
      {"nl", "Dutch"},      {"pl", "Polish"},     {"pt", "Portuguese"}, {"pt_BR", "Portuguese"},
      {"ro", "Romanian"},   {"ru", "Russian"},    {"sk", "Slovak"},     {"sl", "Slovenian"},
      {"sr", "Serbian"},    {"sv", "Swedish"},    {"th", "Thai"},       {"tr", "Turkish"},
      {"uk", "Ukrainian"},  {"vi", "Vietnamese"}, {"zh_CN", "Chinese"}, {"zh_TW", "Chinese"},
  };
  for (const auto& [c, name] : kNames)
    if (c == code) return name;
  return {};
}

// A code page as the warning names it: "Windows-1250" for the registry's "WINDOWS-1250".
std::string shownName(std::int32_t codePage) {
  const codecs::CodePage* cp = codecs::findCodePage(codePage);
  if (cp == nullptr) return std::to_string(codePage);
  std::string name(cp->name);
  if (name.starts_with("WINDOWS-")) name.replace(0, 8, "Windows-");
  return name;
}

// The advice that ends the warning about a doubtful GB18030 reading (the tool names its own
// option instead).
constexpr std::string_view kAutoAdvice = "convert it with the code page list entry auto";

// The warning about a GB18030 reading of `path` that the content reads better otherwise, quoting
// the bytes around its first doubtful place on their own line.
Warning doubtfulReadingWarning(const std::string& path, const CallProgress::Seen& seen) {
  const CallProgress::Place& place = seen.latin ? *seen.latin : *seen.first;
  const std::string& around = place.around;
  const std::size_t at = std::min(place.before, around.size());
  const std::size_t lineStart = around.find_last_of("\r\n", at == 0 ? 0 : at - 1);
  std::size_t start = lineStart == std::string::npos || at == 0 ? 0 : lineStart + 1;
  if (start > at) start = at;
  const std::size_t end = std::min(around.find_first_of("\r\n", at), around.size());
  const std::string quoted = around.substr(start, end - start);

  // The scanner's doubt alone (no detector) is Latin-1 text's.
  const std::int32_t likely = seen.likely != 0 ? seen.likely : 1252;
  const std::string_view language = seen.likely != 0 ? languageName(seen.language) : "";
  Warning w;
  w.file = path;
  w.line = place.line;
  w.column = place.column;
  // File names and file bytes may hold anything; the message is one line of UTF-8.
  std::string& m = w.message;
  m = text::printableLine(path);
  m.append(":").append(std::to_string(w.line)).append(":").append(std::to_string(w.column));
  m += ": read as GB18030, but it looks like ";
  m += shownName(likely);
  if (!language.empty()) m.append(" ").append(language);
  m += " text (here: \"";
  std::string shown = readAs(likely, quoted);
  // The bytes kept end inside a character: what decodes to U+FFFD at the end is not the file's.
  if (end == around.size())
    while (shown.ends_with("\xEF\xBF\xBD")) shown.resize(shown.size() - 3);
  m += text::printableLine(shown);
  m += "\"); ";
  m += kAutoAdvice;
  return w;
}

// Whether a GB18030 reading is doubtful: the detector would not take it (or, where the detector
// could not run, the scanner finds Latin-1 text in it).
bool doubtful(const CallProgress::Seen& seen) {
  if (!seen.first) return false;
  if (seen.likely != 0) return seen.likely != 54936;
  return seen.latin.has_value();
}

const char* nameOf(std::int32_t codePage) {
  const codecs::CodePage* cp = codecs::findCodePage(codePage);
  return cp != nullptr ? cp->name.data() : nullptr;
}

// Below this confidence a detected code page earns a warning naming the runner-up.
constexpr double kLowConfidence = 0.9;

// The warnings about what the content chose for `path`: a choice of low confidence, a file that
// reads as two encodings. None where the choice did not convert the file.
template <class Warn>
void warnAboutDetection(const std::string& path, const ConversionReport& c, Warn&& warn) {
  const ConversionReport::Detected& d = c.detected;
  if (d.codePage == RAVELKIN_NO_CODE_PAGE || d.codePage != c.codePage) return;
  const auto named = [](std::int32_t codePage) {
    const char* name = nameOf(codePage);
    return std::string(name != nullptr ? name : std::to_string(codePage));
  };
  const std::string chosen =
      named(d.codePage) + (d.language.empty() ? "" : " (" + std::string(d.language) + ")");
  if (d.runnerUp != 0 && d.confidence < kLowConfidence) {
    char confidence[16];
    std::snprintf(confidence, sizeof confidence, "%.2f", d.confidence);
    Warning w;
    w.file = path;
    w.message = text::printableLine(path) + ": read as " + chosen + ", but it may as well be " +
                named(d.runnerUp) + ": its content hardly tells them apart (confidence " +
                confidence + "); if it is, convert it with the code page " +
                std::to_string(d.runnerUp);
    warn(std::move(w));
  }
  if (d.mixedWith != 0) {
    Warning w;
    w.file = path;
    w.message = text::printableLine(path) + ": read as " + chosen + ", but a part of it reads " +
                "better as " + named(d.mixedWith) + ": a file of two encodings, whose " +
                named(d.mixedWith) + " part may be read wrong";
    warn(std::move(w));
  }
}

// The warning about an include line of `source` that the merge reads otherwise than it looks.
Warning includeLineWarning(const std::string& source, const IncludeLineNote& note) {
  Warning w;
  w.file = source;
  w.line = note.line;
  w.column = note.column;
  w.message = text::printableLine(source) + ":" + std::to_string(note.line) + ":" +
              std::to_string(note.column) +
              (note.kind == IncludeLineNote::Kind::unquotedName
                   ? ": /include without a file name in double quotes: the line is kept as text, "
                     "nothing is merged"
                   : ": /include inside a comment: the file it names is merged all the same");
  if (!note.text.empty()) w.message += " (the line: \"" + text::printableLine(note.text) + "\")";
  return w;
}

void writeConversion(text::JsonWriter& json, const ConversionReport& c) {
  json.key("code_page");
  if (c.codePage == RAVELKIN_NO_CODE_PAGE) {
    json.null();
  } else {
    json.number(c.codePage);
  }
  json.key("encoding");
  if (const char* name = c.codePage == RAVELKIN_NO_CODE_PAGE ? nullptr : nameOf(c.codePage)) {
    json.string(name);
  } else {
    json.null();
  }
  json.key("attempts");
  json.number(c.attempts);
  json.key("byte_order_mark");
  if (c.markCodePage == 0) {
    json.null();
  } else {
    json.number(c.markCodePage);
  }
  json.key("replacement_characters");
  json.number(c.replacements);
  if (c.detected.codePage == RAVELKIN_NO_CODE_PAGE) return;
  // What the content chose, where the list's `auto` entry was reached.
  const ConversionReport::Detected& d = c.detected;
  json.key("detected");
  json.beginObject();
  json.key("code_page");
  json.number(d.codePage);
  json.key("encoding");
  if (const char* name = nameOf(d.codePage)) {
    json.string(name);
  } else {
    json.null();
  }
  json.key("runner_up");
  if (d.runnerUp == 0) {
    json.null();
  } else {
    json.number(d.runnerUp);
  }
  json.key("confidence");
  json.number(d.confidence);
  json.key("language");
  if (d.language.empty()) {
    json.null();
  } else {
    json.string(d.language);
  }
  json.key("mixed_with");
  if (d.mixedWith == 0) {
    json.null();
  } else {
    json.number(d.mixedWith);
  }
  json.endObject();
}

enum class Job { Convert, A2L, Clean };

// The options as the first release of the extension API had them: callers built then pass this
// size, and the fields added since read as unset.
constexpr std::size_t kFirstOptionsSize = offsetof(ravelkin_options, target_alias);
// The report as the first release had it.
constexpr std::size_t kFirstReportSize = offsetof(ravelkin_report, second_stage_error);

static_assert(RAVELKIN_AUTO_CODE_PAGE == convert::kAutoCodePage);

// Whether `report` reaches its second_stage_error: callers built before it was added do not.
bool carriesSecondStageError(const ravelkin_report& report) noexcept {
  return report.struct_size >= offsetof(ravelkin_report, second_stage_error) + sizeof(char*);
}
// Whether `report` reaches the field at `offset` of `size` bytes.
bool reportCarries(const ravelkin_report& report, std::size_t offset, std::size_t size) noexcept {
  return report.struct_size >= offset + size;
}

// A copy of `text` the caller releases with ravelkin_report_release; NULL without memory.
char* ownedCopy(const std::string& text) noexcept {
  auto* copy = static_cast<char*>(std::malloc(text.size() + 1));
  if (copy != nullptr) std::memcpy(copy, text.c_str(), text.size() + 1);
  return copy;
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
        start_(std::chrono::steady_clock::now()) {
    if (valid_)
      progress_.emplace(options != nullptr ? options->on_progress : nullptr,
                        options != nullptr ? options->user : nullptr);
    if (valid_ && options != nullptr && options->code_pages != nullptr &&
        options->code_page_count > 0)
      codePages_ = CodePageList(options->code_pages, options->code_page_count, skipOwnMark());
  }

  bool valid() const noexcept { return valid_; }
  platform::Services services() {
    return {diagnostics_, platform::realSysCallsFor(helperThreads(), !noSync()),
            progress_ ? &*progress_ : nullptr, form()};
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

  // Fills the report and sends the warnings. `files` are the source and target (and base).
  // `target` is null for a conversion in memory.
  void finish(Job job, bool ok, const A2LReport& r, const std::string& source,
              const std::string* target, const std::string* base) {
    // Sent as they are found; the first kListed kept for the JSON report.
    std::vector<Warning> warnings;
    std::uint64_t warningCount = 0;
    const auto warn = [&](Warning w) {
      ++warningCount;
      if (options_ != nullptr && options_->on_warning != nullptr)
        options_->on_warning(options_->user, w.message.c_str());
      if (wantJson_ && warnings.size() < kListed) warnings.push_back(std::move(w));
    };
    if (ok && progress_) {
      const auto warnAbout = [&](const std::string& path) {
        const CallProgress::Seen* seen = progress_->seen(path);
        if (seen != nullptr && doubtful(*seen)) warn(doubtfulReadingWarning(path, *seen));
      };
      if (r.main.codePage == 54936) warnAbout(source);
      warnAboutDetection(source, r.main, warn);
      try {
        for (const auto& include : r.includes) {
          if (include.merged && include.conversion.codePage == 54936) warnAbout(include.path);
          if (include.merged) warnAboutDetection(include.path, include.conversion, warn);
        }
      } catch (...) {
        // The reports can no longer be read back: no more warnings about includes.
      }
    }
    if (ok) {
      // The include lines the merge read otherwise than they look: the first ones sent, all
      // counted.
      for (const IncludeLineNote& note : r.includeLineNotes.kept())
        warn(includeLineWarning(source, note));
      warningCount += r.includeLineNotes.count() - r.includeLineNotes.kept().size();
    }
    if (ok && job == Job::A2L && carries(offsetof(ravelkin_options, on_include),
                                         sizeof(ravelkin_include_fn)) &&
        options_->on_include != nullptr) {
      try {
        std::vector<const char*> lines;
        for (const auto& include : r.includes) {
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
          options_->on_include(options_->user, &info);
        }
      } catch (...) {
        // The reports can no longer be read back: the caller hears of no more includes.
      }
    }
    if (report_ == nullptr) return;

    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
    ravelkin_report& out = *report_;
    out.code_page = r.main.codePage;
    out.attempts = r.main.attempts;
    out.includes_merged = static_cast<std::uint32_t>(r.includes.merged());
    out.includes_dropped = static_cast<std::uint32_t>(r.includes.dropped());
    out.warnings = static_cast<std::uint32_t>(warningCount);
    out.crlf_line_ends = r.main.crlf;
    out.lf_line_ends = r.main.lf;
    out.cr_line_ends = r.main.cr;
    out.a2ml_blocks_removed = r.cleanup[0];
    out.comments_removed = r.cleanup[1];
    out.if_data_blocks_removed = r.cleanup[2];
    out.hex_zero_fixes = r.cleanup[3];
    out.seconds = seconds;
    out.json = nullptr;
    if (carriesSecondStageError(out))
      out.second_stage_error =
          r.secondStageError.empty() ? nullptr : ownedCopy(r.secondStageError);
    const std::uint64_t replacements = r.main.replacements + r.includes.replacements();
    if (reportCarries(out, offsetof(ravelkin_report, replacement_characters), sizeof(uint64_t)))
      out.replacement_characters = replacements;
    if (reportCarries(out, offsetof(ravelkin_report, byte_order_mark), sizeof(int32_t)))
      out.byte_order_mark = r.main.markCodePage;
    if (reportCarries(out, offsetof(ravelkin_report, includes_lost), sizeof(uint32_t)))
      out.includes_lost = static_cast<std::uint32_t>(r.includes.lost());
    if (reportCarries(out, offsetof(ravelkin_report, detected_mixed_with), sizeof(int32_t))) {
      const ConversionReport::Detected& d = r.main.detected;
      out.detected_code_page = d.codePage;
      out.detected_runner_up = d.runnerUp;
      out.detected_confidence = d.codePage == RAVELKIN_NO_CODE_PAGE ? 0.0 : d.confidence;
      // The models' names are string literals: their data() ends in a NUL.
      out.detected_language = d.language.empty() ? "" : d.language.data();
      out.detected_mixed_with = d.mixedWith;
    }
    if (!wantJson_) return;

    text::JsonWriter json;
    json.beginObject();
    json.key("job");
    json.string(job == Job::Convert ? "convert" : job == Job::A2L ? "a2l" : "clean");
    // An include left out for want of room (not for want of a file) fails the run, though the
    // conversion's result stays what the product's export gives.
    json.key("ok");
    json.boolean(ok && r.includes.lost() == 0);
    json.key("source");
    json.string(source);
    json.key("target");
    if (target != nullptr) {
      json.string(*target);
    } else {
      json.null();
    }
    if (base != nullptr) {
      json.key("base");
      json.string(*base);
    }
    writeConversion(json, r.main);
    if (job == Job::A2L) {
      json.key("replacement_characters_total");
      json.number(replacements);
    }
    json.key("line_ends");
    json.beginObject();
    json.key("crlf");
    json.number(r.main.crlf);
    json.key("lf");
    json.number(r.main.lf);
    json.key("cr");
    json.number(r.main.cr);
    json.endObject();
    if (job == Job::A2L) {
      json.key("includes");
      json.beginArray();
      std::uint64_t listed = 0;
      try {
        for (const auto& include : r.includes) {
          if (listed == kListed) break;
          json.beginObject();
          json.key("path");
          json.string(include.path);
          json.key("merged");
          json.boolean(include.merged);
          if (include.lost) {
            json.key("lost");
            json.boolean(true);
          }
          writeConversion(json, include.conversion);
          json.endObject();
          ++listed;
        }
      } catch (...) {
        // The reports can no longer be read back: those not listed are counted.
      }
      json.endArray();
      json.key("includes_merged");
      json.number(r.includes.merged());
      json.key("includes_dropped");
      json.number(r.includes.dropped());
      if (r.includes.lost() > 0) {
        json.key("includes_lost");
        json.number(r.includes.lost());
      }
      if (const std::uint64_t unlisted = r.includes.merged() + r.includes.dropped() - listed;
          unlisted > 0) {
        json.key("includes_unlisted");
        json.number(unlisted);
      }
    }
    if (job != Job::Convert) {
      json.key("cleanup");
      json.beginObject();
      json.key("a2ml_blocks_removed");
      json.number(r.cleanup[0]);
      json.key("comments_removed");
      json.number(r.cleanup[1]);
      json.key("if_data_blocks_removed");
      json.number(r.cleanup[2]);
      json.key("hex_zero_fixes");
      json.number(r.cleanup[3]);
      json.endObject();
    }
    if (job == Job::A2L) {
      json.key("second_stage_error");
      if (r.secondStageError.empty()) {
        json.null();
      } else {
        json.string(r.secondStageError);
      }
    }
    json.key("warnings");
    json.beginArray();
    for (const auto& w : warnings) {
      json.beginObject();
      json.key("file");
      json.string(w.file);
      json.key("line");
      json.number(w.line);
      json.key("column");
      json.number(w.column);
      json.key("message");
      json.string(w.message);
      json.endObject();
    }
    json.endArray();
    if (warningCount > warnings.size()) {
      json.key("warnings_unlisted");
      json.number(warningCount - warnings.size());
    }
    json.key("diagnostics");
    json.beginArray();
    for (const auto& line : diagnostics_.lines()) json.string(line);
    json.endArray();
    if (diagnostics_.unlisted() > 0) {
      json.key("diagnostics_unlisted");
      json.number(diagnostics_.unlisted());
    }
    json.key("seconds");
    json.number(seconds);
    json.endObject();

    out.json = ownedCopy(json.text());
  }

 private:
  // Whether the caller's options reach the field at `offset` of `size` bytes: callers built
  // before a field was added pass a struct_size that ends before it.
  bool carries(std::size_t offset, std::size_t size) const noexcept {
    return valid_ && options_ != nullptr && options_->struct_size >= offset + size;
  }

  const ravelkin_options* options_;
  ravelkin_report* report_;
  bool valid_;
  bool wantJson_;
  CallDiagnostics diagnostics_;
  std::optional<CallProgress> progress_;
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
  std::free(report->json);
  report->json = nullptr;
  if (carriesSecondStageError(*report)) {
    std::free(report->second_stage_error);
    report->second_stage_error = nullptr;
  }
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
