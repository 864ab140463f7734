// ravelkin: the command-line tool. A thin user of the public header (and of the library's rules
// for a printable message line and for JSON strings): Args holds its command line, Files its
// files, scratch files and signals, Output what it prints; here is what it does with one file and
// with many. The only POSIX it uses is for standard input and output, temporary files and
// terminals.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "Args.hpp"
#include "Files.hpp"
#include "Output.hpp"
#include "ravelkin/ravelkin.h"
#include "text/Json.hpp"
#include "text/Printable.hpp"

namespace ravelkin::cli {
namespace {

// Files at least this large show progress on a terminal.
constexpr std::uint64_t kProgressThreshold = std::uint64_t{64} << 20;

// Without -v, at most this many dropped includes of one file are named, one line each.
constexpr std::size_t kDroppedNamed = 10;
// At most this many diagnostic lines, warnings and includes of one file are kept for its
// messages and its report; the rest are counted (a file with a million missing includes gives a
// million).
constexpr std::size_t kKept = 1000;

// The convert command's paragraph: the built-in trial's order as the library lists it.
std::string convertText() {
  std::string text =
      "Rewrite SOURCE as UTF-8 (with byte-order mark and CR LF line ends) into TARGET. The code "
      "pages are tried in a fixed order:";
  for (std::size_t i = 0; const ravelkin_code_page_info* cp = ravelkin_code_page_at(i); ++i)
    if (cp->trial_position != 0 && cp->code_page != 0) text += std::string(" ") + cp->name + ",";
  text +=
      " then the byte-order mark (else Windows-1252). The first that reads the whole file wins. "
      "SOURCE and TARGET may be the same file.";
  // Wrapped as the other paragraphs are: after "  convert   ", at most 88 columns.
  std::string out = "  convert  ";
  std::size_t column = out.size();
  std::size_t from = 0;
  while (from < text.size()) {
    const std::size_t end = std::min(text.find(' ', from), text.size());
    const std::string word = text.substr(from, end - from);
    if (column + 1 + word.size() > 88) {
      out += "\n           ";
      column = 11;
    }
    out += " " + word;
    column += 1 + word.size();
    from = end + 1;
  }
  return out + "\n";
}

// The code pages the library knows, as --list-code-pages prints them.
std::string codePageList() {
  constexpr const char* kFormat = "%2s  %9s  %-13s  %-20s  %s\n";
  char line[240];
  std::snprintf(line, sizeof line, kFormat, "#", "Code page", "Name", "Script", "Also accepted");
  std::string out = line;
  for (std::size_t i = 0; const ravelkin_code_page_info* cp = ravelkin_code_page_at(i); ++i) {
    const std::string position = cp->trial_position != 0 ? std::to_string(cp->trial_position) : "";
    std::snprintf(line, sizeof line, kFormat, position.c_str(),
                  std::to_string(cp->code_page).c_str(), cp->name, cp->script, cp->aliases);
    out += line;
  }
  out +=
      "The built-in trial tries the numbered ones in this order, up to BOM: the byte-order mark\n"
      "(UTF-8, UTF-16LE, UTF-16BE), else Windows-1252.\n";
  return out;
}

// The names of the code pages the library knows that are closest to `unknown` (at the fewest
// edits, compared without case), for the message that refuses it.
std::string closestCodePageNames(const std::string& unknown) {
  std::vector<std::pair<std::size_t, std::string>> names;
  for (std::size_t i = 0; const ravelkin_code_page_info* cp = ravelkin_code_page_at(i); ++i) {
    std::string_view rest = cp->aliases;
    while (!rest.empty()) {
      const std::size_t comma = rest.find(", ");
      const std::string name(rest.substr(0, comma));
      names.emplace_back(distance(unknown, name), name);
      rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 2);
    }
  }
  std::stable_sort(names.begin(), names.end(),
                   [](const auto& x, const auto& y) { return x.first < y.first; });
  std::string out;
  for (std::size_t i = 0; i < names.size() && i < 3; ++i)
    out += (i == 0 ? "" : ", ") + names[i].second;
  return out;
}

// Turns the list of --code-pages into code pages.
std::optional<std::string> parseCodePages(const std::string& list, std::vector<int32_t>& out) {
  std::size_t start = 0;
  while (start <= list.size()) {
    const std::size_t comma = std::min(list.find(',', start), list.size());
    const std::string item = list.substr(start, comma - start);
    const int32_t codePage = ravelkin_code_page_from_name(item.c_str());
    if (codePage == RAVELKIN_NO_CODE_PAGE)
      return "unknown code page '" + item + "' (closest: " + closestCodePageNames(item) +
             "; see --list-code-pages)";
    out.push_back(codePage);
    start = comma + 1;
  }
  return std::nullopt;
}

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

// A failed attempt's diagnostic line, and how many attempts in a row gave the same one.
struct Attempt {
  std::string line;
  std::size_t times = 1;
};

std::vector<Attempt> collapsed(const std::vector<std::string>& lines, std::size_t from,
                               std::size_t to) {
  std::vector<Attempt> out;
  for (std::size_t k = from; k < std::min(to, lines.size()); ++k) {
    if (!out.empty() && out.back().line == lines[k]) {
      ++out.back().times;
    } else {
      out.push_back({lines[k]});
    }
  }
  return out;
}

// One include as the library told of it.
// What the content chose for a file whose list reached `auto`.
struct Detected {
  int32_t codePage = RAVELKIN_NO_CODE_PAGE;
  int32_t runnerUp = 0;
  double confidence = 0;
  std::string language;
  int32_t mixedWith = 0;
};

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
  std::string shown(std::string_view text) const {
    std::string out(text);
    for (const auto& [from, to] : names) {
      std::string next;
      std::size_t done = 0;
      for (std::size_t at = out.find(from); at != std::string::npos; at = out.find(from, at + 1)) {
        const std::size_t end = at + from.size();
        if (at < done || (end < out.size() && out[end] >= '0' && out[end] <= '9')) continue;
        next.append(out, done, at - done);
        next.append(to);
        done = end;
      }
      next.append(out, done);
      out = std::move(next);
    }
    return out;
  }
};

void keepDiagnostic(void* user, const char* line) {
  auto* g = static_cast<Gathered*>(user);
  if (g->again) return;
  std::string text = g->shown(line);
  const std::lock_guard<std::mutex> lock(g->mutex);
  if (g->diagnostics.size() < kKept) {
    g->diagnostics.push_back(text);
  } else {
    ++g->diagnosticsUnkept;
  }
  g->lastDiagnostic = std::move(text);
}

// How the library ends its warning about a doubtful GB18030 reading, and the tool's own advice.
constexpr std::string_view kLibraryAutoAdvice = "; convert it with the code page list entry auto";
constexpr std::string_view kToolAutoAdvice = "; convert it with --code-pages auto";

void keepWarning(void* user, const char* message) {
  auto* g = static_cast<Gathered*>(user);
  if (g->again) return;
  const std::lock_guard<std::mutex> lock(g->mutex);
  if (!g->unsaid.empty() && std::string_view(message).starts_with(g->unsaid)) {
    ++g->warningsUnsaid;
    return;
  }
  std::string text = g->shown(message);
  if (text.ends_with(kLibraryAutoAdvice) && text.find(": read as GB18030, ") != std::string::npos) {
    ++g->doubtful;
    text.replace(text.size() - kLibraryAutoAdvice.size(), kLibraryAutoAdvice.size(),
                 kToolAutoAdvice);
  }
  if (g->warnings.size() < kKept) {
    g->warnings.push_back(std::move(text));
  } else {
    ++g->warningsUnkept;
  }
}

void keepInclude(void* user, const ravelkin_include_info* info) {
  auto* g = static_cast<Gathered*>(user);
  if (g->again) return;
  const std::lock_guard<std::mutex> lock(g->mutex);
  if (g->includes.size() >= kKept) {
    ++g->includesUnkept;
    return;
  }
  Include i;
  i.path = g->shown(info->path);
  i.merged = info->merged != 0;
  i.lost = info->lost != 0;
  i.codePage = info->code_page;
  i.attempts = info->attempts;
  i.mark = info->byte_order_mark;
  i.replacements = info->replacement_characters;
  i.detected = {info->detected_code_page, info->detected_runner_up, info->detected_confidence,
                info->detected_language, info->detected_mixed_with};
  for (std::size_t k = 0; k < info->line_count; ++k) i.lines.push_back(g->shown(info->lines[k]));
  g->includes.push_back(std::move(i));
}

void printProgress(void* user, const char* path, uint64_t done, uint64_t total) {
  const auto* g = static_cast<const Gathered*>(user);
  if (!g->progress || total < kProgressThreshold) return;
  char percent[16];
  std::snprintf(percent, sizeof percent, "%3u%%",
                static_cast<unsigned>(done * 100 / std::max<uint64_t>(total, 1)));
  // The line is redrawn in place: its own carriage returns and erase-line stay as they are.
  std::string line(1, '\r');
  line += text::printableLine("ravelkin: " + g->shown(path) + ": ");
  line += percent;
  if (done >= total) line += "\r\033[K";
  g->console->progress(line);
}

// How the winning code page is to be named: whether a UTF-16 or UTF-32 entry of the user's list
// skipped the file's own mark, and for mark detection the encoding the mark chose.
struct Winner {
  int32_t codePage = RAVELKIN_NO_CODE_PAGE;
  bool markSkipped = false;    // a UTF-16 or UTF-32 entry that skipped the file's mark
  const char* mark = nullptr;  // code page 0: the encoding its mark named
  Winner() = default;
  Winner(int32_t page, int32_t markCodePage) : codePage(page) {
    if (page == 0 && markCodePage != 0) {
      mark = ravelkin_code_page_name(markCodePage);
    } else if (page != 65001 && markCodePage != 0 && markCodePage == page) {
      markSkipped = true;
    }
  }
  bool wide() const {
    return codePage == 1200 || codePage == 1201 || codePage == 12000 || codePage == 12001 ||
           (mark != nullptr && std::string_view(mark) != "UTF-8");
  }
};

// What the content chose, as the report and on_include tell it.
Detected detectedOf(const ravelkin_report& r) {
  return {r.detected_code_page, r.detected_runner_up, r.detected_confidence,
          r.detected_language != nullptr ? r.detected_language : "", r.detected_mixed_with};
}

// The name of a code page as lines print it, its number where it has none.
std::string codePageLabel(int32_t codePage) {
  const char* name = ravelkin_code_page_name(codePage);
  return *name != '\0' ? std::string(name) : std::to_string(codePage);
}

// "; detected WINDOWS-1250 (pl), runner-up WINDOWS-1252, confidence 0.97" for -v; empty where
// the list had no `auto` entry or did not reach it.
std::string describeDetected(const Detected& d) {
  if (d.codePage == RAVELKIN_NO_CODE_PAGE) return {};
  std::string s = "; detected " + codePageLabel(d.codePage);
  if (!d.language.empty()) s += " (" + d.language + ")";
  if (d.runnerUp != 0) s += ", runner-up " + codePageLabel(d.runnerUp);
  char confidence[32];
  std::snprintf(confidence, sizeof confidence, ", confidence %.2f", d.confidence);
  s += confidence;
  if (d.mixedWith != 0) s += ", mixed with " + codePageLabel(d.mixedWith);
  return s;
}

// The "detected" member of a JSON report, where there is something to tell.
void writeDetected(text::JsonWriter& json, const Detected& d) {
  if (d.codePage == RAVELKIN_NO_CODE_PAGE) return;
  json.key("detected");
  json.beginObject();
  json.key("code_page");
  json.number(d.codePage);
  json.key("encoding");
  json.string(codePageLabel(d.codePage));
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

std::string describe(const Winner& w, uint32_t attempts) {
  std::string s;
  if (w.codePage == 0) {
    s = w.mark != nullptr
            ? std::string(w.mark) + " by its byte-order mark ("
            : std::string(ravelkin_code_page_name(1252)) + ", without a byte-order mark (";
  } else {
    s = std::string(ravelkin_code_page_name(w.codePage)) + " (";
  }
  s += "code page " + std::to_string(w.codePage) + ", attempt " + std::to_string(attempts);
  if (w.markSkipped) s += ", its byte-order mark skipped";
  return s + ")";
}

std::string summary(const std::string& source, Command command, const ravelkin_report& r,
                    const Winner& w) {
  std::string s = "ravelkin: " + source + ": ";
  if (command == Command::Clean) {
    s += "cleaned";
  } else {
    s += "converted as " + describe(w, r.attempts);
    s += "; line ends: " + std::to_string(r.crlf_line_ends) + " CR LF, " +
         std::to_string(r.lf_line_ends) + " LF, " + std::to_string(r.cr_line_ends) + " CR";
    s += "; replacement characters: " + std::to_string(r.replacement_characters);
    s += describeDetected(detectedOf(r));
  }
  if (command == Command::A2L)
    s += "; includes merged: " + std::to_string(r.includes_merged) +
         ", dropped: " + std::to_string(r.includes_dropped);
  if (command != Command::Convert)
    s += "; removed: " + std::to_string(r.a2ml_blocks_removed) + " A2ML, " +
         std::to_string(r.comments_removed) + " comments, " +
         std::to_string(r.if_data_blocks_removed) + " IF_DATA; 0x fixes: " +
         std::to_string(r.hex_zero_fixes);
  char seconds[32];
  std::snprintf(seconds, sizeof seconds, "; %.3f s", r.seconds);
  return s + seconds;
}

void writeCodePage(text::JsonWriter& json, int32_t codePage) {
  json.key("code_page");
  if (codePage == RAVELKIN_NO_CODE_PAGE) {
    json.null();
  } else {
    json.number(codePage);
  }
  json.key("encoding");
  const char* name = codePage == RAVELKIN_NO_CODE_PAGE ? "" : ravelkin_code_page_name(codePage);
  if (codePage == 0) name = "BOM";
  if (*name != '\0') {
    json.string(name);
  } else {
    json.null();
  }
}

// What the JSON report says of one file beyond the C report: the tool's own names, its check.
struct ReportFacts {
  const Arguments* a;
  std::string source, target, base;
  bool ok = false;
  std::optional<bool> wouldChange;  // with --check, once the result could be compared
  std::string error;                // the tool's own reason the file failed, if any
};

// The JSON report line of one file, from the C report and what the callbacks told.
std::string jsonReport(const ReportFacts& f, const ravelkin_report* r, const Gathered& g,
                       const Winner& w) {
  const Arguments& a = *f.a;
  text::JsonWriter json;
  json.beginObject();
  json.key("job");
  json.string(commandName(a.command));
  json.key("ok");
  json.boolean(f.ok);
  json.key("source");
  json.string(f.source);
  json.key("target");
  json.string(f.target);
  if (a.command == Command::A2L) {
    json.key("base");
    json.string(f.base);
  }
  if (!f.error.empty()) {
    json.key("error");
    json.string(f.error);
  }
  if (a.check) {
    json.key("would_change");
    if (f.wouldChange) {
      json.boolean(*f.wouldChange);
    } else {
      json.null();
    }
  }
  if (r != nullptr) {
    writeCodePage(json, r->code_page);
    if (w.markSkipped) {
      json.key("byte_order_mark");
      json.boolean(true);
    } else if (w.codePage == 0) {
      json.key("byte_order_mark");
      if (w.mark != nullptr) {
        json.string(w.mark);
      } else {
        json.null();
      }
    }
    json.key("attempts");
    json.number(r->attempts);
    json.key("replacement_characters");
    json.number(r->replacement_characters);
    writeDetected(json, detectedOf(*r));
    json.key("line_ends");
    json.beginObject();
    json.key("crlf");
    json.number(r->crlf_line_ends);
    json.key("lf");
    json.number(r->lf_line_ends);
    json.key("cr");
    json.number(r->cr_line_ends);
    json.endObject();
    if (a.command == Command::A2L) {
      json.key("includes");
      json.beginArray();
      for (const Include& i : g.includes) {
        json.beginObject();
        json.key("path");
        json.string(i.path);
        json.key("merged");
        json.boolean(i.merged);
        if (i.lost) {
          json.key("lost");
          json.boolean(true);
        }
        writeCodePage(json, i.codePage);
        json.key("attempts");
        json.number(i.attempts);
        json.key("replacement_characters");
        json.number(i.replacements);
        writeDetected(json, i.detected);
        json.endObject();
      }
      json.endArray();
      json.key("includes_merged");
      json.number(r->includes_merged);
      json.key("includes_dropped");
      json.number(r->includes_dropped);
      if (r->includes_lost > 0) {
        json.key("includes_lost");
        json.number(r->includes_lost);
      }
      if (g.includesUnkept > 0) {
        json.key("includes_unlisted");
        json.number(g.includesUnkept);
      }
    }
    if (a.command != Command::Convert) {
      json.key("cleanup");
      json.beginObject();
      json.key("a2ml_blocks_removed");
      json.number(r->a2ml_blocks_removed);
      json.key("comments_removed");
      json.number(r->comments_removed);
      json.key("if_data_blocks_removed");
      json.number(r->if_data_blocks_removed);
      json.key("hex_zero_fixes");
      json.number(r->hex_zero_fixes);
      json.endObject();
    }
    if (a.command == Command::A2L) {
      json.key("second_stage_error");
      if (r->second_stage_error != nullptr) {
        json.string(g.shown(r->second_stage_error));
      } else {
        json.null();
      }
    }
  }
  json.key("warnings");
  json.beginArray();
  for (const std::string& warning : g.warnings) json.string(warning);
  json.endArray();
  // Of the warnings the library counts, those it sent are here; the tool's own are here too.
  if (const uint64_t unlisted =
          std::max<uint64_t>(g.warningsUnkept, r != nullptr && r->warnings > g.warnings.size()
                                                   ? r->warnings - g.warnings.size()
                                                   : 0);
      unlisted > 0) {
    json.key("warnings_unlisted");
    json.number(unlisted);
  }
  json.key("diagnostics");
  json.beginArray();
  for (const std::string& line : g.diagnostics) json.string(line);
  json.endArray();
  if (g.diagnosticsUnkept > 0) {
    json.key("diagnostics_unlisted");
    json.number(g.diagnosticsUnkept);
  }
  json.key("seconds");
  json.number(r != nullptr ? r->seconds : 0.0);
  json.endObject();
  return json.text() + "\n";
}

// Lines for standard error, each made printable.
struct Lines {
  std::string text;
  void add(std::string_view line) { text += printable(line); }
  // The failed attempts of a file, labelled as such: of a file that converted they are no
  // error. A line equal to `besides` is not one.
  void attempts(const std::string& file, const std::vector<Attempt>& list,
                std::string_view besides = {}) {
    for (const auto& attempt : list) {
      if (!besides.empty() && attempt.line == besides) continue;
      add("ravelkin: " + file + ": failed attempt: " + attempt.line +
          (attempt.times == 1 ? std::string()
                              : " (" + std::to_string(attempt.times) + " attempts)"));
    }
  }
};

// Names the includes a file dropped, each with the last reason given for it (and with -v its
// failed attempts, under its own name); without -v at most kDroppedNamed of them, and how many
// more. With -v, each include merged is named with the code page that read it.
void tellIncludes(const Arguments& a, const std::string& source, const Gathered& g,
                  const ravelkin_report& report, Lines& out) {
  const std::string count = std::to_string(report.includes_dropped) +
                            " include(s) could not be read and were dropped";
  if (a.quiet) {
    if (report.includes_dropped > 0) out.add("ravelkin: " + source + ": " + count);
    return;
  }
  std::size_t named = 0;
  for (const Include& i : g.includes) {
    if (i.merged) {
      if (!a.verbose) continue;
      out.add("ravelkin: " + source + ": include " + i.path + ": converted as " +
              describe(Winner(i.codePage, i.mark), i.attempts) + describeDetected(i.detected));
      out.attempts(i.path, collapsed(i.lines, 0, i.lines.size()));
      continue;
    }
    if (i.lost) continue;
    if (!a.verbose && named == kDroppedNamed) continue;
    out.add("ravelkin: " + source + ": dropped include " + i.path +
            (i.lines.empty() ? std::string() : ": " + i.lines.back()));
    if (a.verbose) out.attempts(i.path, collapsed(i.lines, 0, i.lines.size()));
    ++named;
  }
  if (named < report.includes_dropped)
    out.add("ravelkin: " + source + ": " + count + " (" +
            std::to_string(report.includes_dropped - named) + " more not named here" +
            (a.verbose ? ")" : "; -v or --report json names the first 1000)"));
}

// Where the JSON report of a file goes.
FileMessages::To reportTo(const Arguments& a, const std::string& targetArg) {
  if (!a.json) return FileMessages::To::None;
  if (a.reportFile) return *a.reportFile == "-" ? FileMessages::To::Out : FileMessages::To::File;
  return targetArg == "-" ? FileMessages::To::Err : FileMessages::To::Out;
}

// Converts one file, the `index`th of the run, as the arguments say. Returns the exit status for
// it; its messages go to `console` in their turn.
int runOne(const Arguments& a, Console& console, std::size_t index, const std::string& sourceArg,
           const std::string& targetArg, const std::optional<std::string>& baseArg) {
  Gathered g;
  g.console = &console;
  g.progress = ::isatty(STDERR_FILENO) == 1;
  FileMessages messages;
  messages.jsonTo = reportTo(a, targetArg);
  // When the report shares standard error, that stream carries nothing else: the report holds
  // the warnings, the diagnostic lines and the reason a file failed.
  const bool linesToo = messages.jsonTo != FileMessages::To::Err;
  Lines out;
  ReportFacts facts{&a, sourceArg, targetArg, {}, false, std::nullopt, {}};
  // The file failed before the library was called: `line` says why.
  auto failed = [&](const std::string& line) {
    out.add(line);
    facts.error = line.substr(std::strlen("ravelkin: "));
    if (messages.jsonTo != FileMessages::To::None)
      messages.json = jsonReport(facts, nullptr, g, {});
    if (linesToo) messages.lines = std::move(out.text);
    console.deliver(index, std::move(messages));
    return kExitFailed;
  };

  // Standard input goes through a private file, since a conversion may read its source twice.
  std::optional<ScratchFile> input;
  std::string source = sourceArg;
  std::string head;
  if (sourceArg == "-") {
    input.emplace();
    if (!input->ok())
      return failed(failure("cannot make a temporary file for standard input in " +
                                temporaryDirectory(),
                            input->error()));
    const Copy copy = copyStream(STDIN_FILENO, input->fd());
    if (copy.result == Copy::ReadFailed)
      return failed(failure("cannot read standard input", copy.error));
    if (copy.result == Copy::WriteFailed)
      return failed(failure("cannot copy standard input to a temporary file in " +
                                temporaryDirectory(),
                            copy.error));
    source = input->path();
    g.names.emplace_back(input->path(), "-");
    head = headOf(input->fd());
  } else {
    // A source that cannot be opened is said so once, in plain words (not once per code page).
    const int fd = ::open(sourceArg.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return failed(failure("cannot open '" + sourceArg + "'", errno));
    struct stat st {};
    const bool directory = ::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode);
    if (!directory && S_ISREG(st.st_mode) && a.command != Command::Clean) head = headOf(fd);
    ::close(fd);
    if (directory) return failed(failure("cannot read '" + sourceArg + "'", EISDIR));
  }
  std::string base;
  if (a.command == Command::A2L) {
    if (baseArg) {
      base = *baseArg;
    } else {
      const auto absolute = absolutePath(sourceArg == "-" ? "stdin" : sourceArg);
      if (!absolute) return failed(failure("cannot tell the working directory", errno));
      base = *absolute;
    }
  }
  facts.base = base;

  // With --in-place and the built-in list, a file is rewritten only if its reading is not
  // doubtful: it is converted into a private file first, and then, if it may, in place.
  const bool guarded =
      a.inPlace && a.codePages.empty() && !a.force && !a.check && a.command != Command::Clean;
  // With --check or standard output, the result goes to a private file first.
  std::optional<ScratchFile> staged;
  std::string target = targetArg;
  if (a.check || targetArg == "-" || guarded) {
    staged.emplace();
    if (!staged->ok())
      return failed(failure("cannot make a temporary file for " +
                                (targetArg == "-" ? std::string("standard output")
                                                  : "the check of " + targetArg) +
                                " in " + temporaryDirectory(),
                            staged->error()));
    target = staged->path();
    g.names.emplace_back(staged->path(), targetArg);
  }
  // The original, kept before it is converted in place.
  if (a.backup && a.inPlace && !a.check) {
    const std::string copy = sourceArg + *a.backup;
    if (const int error = backUp(sourceArg, copy, a.noSync); error != 0)
      return failed(failure("cannot keep the original of '" + sourceArg + "' as '" + copy +
                                "', so it was not converted",
                            error));
  }

  const std::vector<int32_t>& codePages = a.codePages;
  if (a.command != Command::Clean && (utf32MarkOf(head) != 0 || (markOf(head) != nullptr &&
                                                                 head[0] != '\xEF')))
    g.unsaid = text::printableLine(source) + ":";

  ravelkin_options options{};
  options.struct_size = sizeof options;
  options.on_diagnostic = keepDiagnostic;
  options.on_warning = keepWarning;
  options.on_progress = printProgress;
  options.on_include = keepInclude;
  options.user = &g;
  options.code_pages = codePages.empty() ? nullptr : codePages.data();
  options.code_page_count = codePages.size();
  // The UTF-16 and UTF-32 entries of the user's list skip a file's mark of their own encoding
  // (the library's default keeps it as a character), in an include as in the main file.
  options.skip_own_mark = codePages.empty() ? 0 : 1;
  // The tool is a process of its own: its reads and writes may overlap its work.
  options.helper_threads = 1;
  options.no_sync = a.noSync ? 1 : 0;
  options.lf_line_ends = a.lfLineEnds ? 1 : 0;
  options.no_byte_order_mark = a.noBom ? 1 : 0;
  // An A2L target is replaced only with the merged and cleaned text: when that cannot be made or
  // written, the old target stays and the file has failed.
  options.all_or_nothing = a.command == Command::A2L ? 1 : 0;
  // A check writes to a scratch file, but an include of the target must still read what the
  // conversion's first stage wrote, as a real run would.
  std::optional<std::string> alias;
  if ((a.check || guarded) && a.command == Command::A2L && targetArg != "-") {
    alias = absolutePath(targetArg);
    if (alias) options.target_alias = alias->c_str();
  }
  ravelkin_report report{};
  report.struct_size = sizeof report;

  const auto convert = [&](const std::string& into) -> ravelkin_bool {
    switch (a.command) {
      case Command::Convert:
        return ravelkin_convert(source.c_str(), into.c_str(), &options, &report);
      case Command::A2L:
        return ravelkin_convert_a2l(base.c_str(), source.c_str(), into.c_str(), &options,
                                    &report);
      case Command::Clean:
        return ravelkin_clean_file(source.c_str(), into.c_str(), &options, &report);
    }
    return 0;
  };
  ravelkin_bool ok = convert(target);
  // The trial of a guarded file: left as it was if doubtful, else converted in place (the
  // second run's report is the file's; its callbacks tell what the first one told).
  bool left = false;
  if (ok && guarded) {
    if (g.doubtful > 0) {
      left = true;
    } else {
      ravelkin_report_release(&report);
      report = ravelkin_report{};
      report.struct_size = sizeof report;
      g.again = true;
      options.target_alias = nullptr;
      ok = convert(targetArg);
    }
  }
  const Winner winner = ok ? Winner(report.code_page, report.byte_order_mark) : Winner();
  // Left out for want of room, not of a file: the merged target lacks them, and the run fails
  // (its result is still checked or copied out).
  const bool lostIncludes = ok && report.includes_lost > 0;

  // The check: the result against the target as it is.
  bool fresh = true;
  if (ok && a.check) {
    const auto result = staged->result();
    const auto current = targetArg == "-" ? std::nullopt : readAll(targetArg);
    fresh = result && current && *result == *current;
    facts.wouldChange = !fresh;
    if (!fresh) facts.error = current ? "would change" : "is missing";
  }

  int status = kExitOk;
  if (!ok && report.second_stage_error != nullptr) {
    // The file was read, but its includes could not be merged or the result not written.
    const std::string error = g.shown(report.second_stage_error);
    if (a.verbose && !a.quiet)
      out.attempts(sourceArg, collapsed(g.diagnostics, 0, report.attempts - 1), error);
    out.add("ravelkin: " + sourceArg + ": the merged text could not be made or written, so " +
            (targetArg == "-" ? std::string("nothing was written to standard output")
                              : targetArg + " was left as it was") +
            ": " + error);
    status = kExitFailed;
  } else if (!ok) {
    // The reason: the line every attempt gave, else the last attempt's.
    const std::vector<Attempt> attempts = collapsed(g.diagnostics, 0, g.diagnostics.size());
    const std::string reason = attempts.empty() ? std::string() : ": " + g.lastDiagnostic;
    if (!a.quiet && (a.verbose || attempts.size() > 1 || g.diagnosticsUnkept > 0))
      out.attempts(sourceArg, attempts);
    if (g.diagnosticsUnkept > 0)
      out.add("ravelkin: " + sourceArg + ": " + std::to_string(g.diagnosticsUnkept) +
              " more diagnostic line(s) not shown, the last: " + g.lastDiagnostic);
    out.add("ravelkin: " + sourceArg + ": " +
            (a.command == Command::Clean ? "the file could not be cleaned"
                                         : "no code page could convert the file") +
            reason);
    status = kExitFailed;
  } else {
    // Of a file that converted, the first lines are its own failed attempts, one each.
    if (a.verbose && !a.quiet)
      out.attempts(sourceArg, collapsed(g.diagnostics, 0, report.attempts - 1));
    for (const std::string& warning : g.warnings) out.add("ravelkin: warning: " + warning);
    if (const uint64_t seen = g.warnings.size() + g.warningsUnsaid; report.warnings > seen)
      out.add("ravelkin: warning: " + sourceArg + ": " + std::to_string(report.warnings - seen) +
              " more warning(s) not shown (--report json counts them)");
    // What the head of a file says against the code page that read it (clean reads UTF-8).
    const char* mark = a.command == Command::Clean ? nullptr : markOf(head);
    const int32_t utf32 = a.command == Command::Clean ? 0 : utf32MarkOf(head);
    // One warning says what the file was mistaken for.
    bool misread = true;
    if (utf32 != 0 && !winner.wide()) {
      // Its NUL bytes are most likely UTF-32 text that a code page before its own read.
      std::string name = ravelkin_code_page_name(utf32);
      out.add("ravelkin: warning: " + sourceArg + ": starts with a " + name +
              " byte-order mark but was read as " + ravelkin_code_page_name(winner.codePage) +
              "; --code-pages " + name + " reads it");
    } else if (mark != nullptr && std::string_view(mark) != "UTF-8" && !winner.wide()) {
      // Its NUL bytes are most likely UTF-16 text that a code page before the mark's read.
      out.add("ravelkin: warning: " + sourceArg + ": starts with a " + mark +
              " byte-order mark but was read as " + ravelkin_code_page_name(winner.codePage) +
              "; --code-pages bom reads it by its mark");
    } else if (const std::size_t nul = head.find('\0');
               nul != std::string::npos && a.command != Command::Clean && !winner.wide()) {
      out.add("ravelkin: warning: " + sourceArg + ": looks binary (a NUL byte at offset " +
              std::to_string(nul) + "); converted as " +
              ravelkin_code_page_name(winner.codePage) + " all the same");
    } else {
      misread = false;
    }
    if (report.replacement_characters > 0 && !misread)
      out.add("ravelkin: warning: " + sourceArg + ": " +
              std::to_string(report.replacement_characters) +
              " replacement character(s) (U+FFFD) written for bytes " +
              (a.command == Command::A2L ? std::string("its code pages")
                                         : ravelkin_code_page_name(winner.codePage)) +
              " could not map");
    if (a.command == Command::A2L) tellIncludes(a, sourceArg, g, report, out);
    if (lostIncludes)
      out.add("ravelkin: " + sourceArg + ": " + std::to_string(report.includes_lost) +
              " include(s) left out for want of room (no temporary file, spill file or memory "
              "could hold their text); the target lacks them");
    if (a.verbose) out.add(summary(sourceArg, a.command, report, winner));
    if (!fresh) out.add("ravelkin: " + targetArg + ": " + facts.error);
    if (left) {
      facts.error = "left as it was: its reading as GB18030 is doubtful";
      out.add("ravelkin: " + sourceArg + ": left as it was: read as GB18030, its content looks "
              "like another code page (see the warning); pass --code-pages auto to read it as "
              "it looks, or --force to rewrite it as read");
    }
  }
  facts.ok = ok && !lostIncludes && fresh && !left;
  if (messages.jsonTo != FileMessages::To::None)
    messages.json = jsonReport(facts, &report, g, winner);
  if (linesToo) messages.lines = std::move(out.text);
  console.deliver(index, std::move(messages));
  ravelkin_report_release(&report);
  if (!ok) return status;
  if (a.check) return fresh && !lostIncludes ? kExitOk : kExitFailed;
  if (left) return kExitFailed;
  if (targetArg == "-") {
    const Copy copy = staged->copyResultTo(STDOUT_FILENO);
    if (copy.result == Copy::ReadFailed) {
      tell(failure("cannot read back the result from " + temporaryDirectory(), copy.error));
      return kExitFailed;
    }
    if (copy.result == Copy::WriteFailed) {
      tell(failure("cannot write standard output", copy.error));
      return kExitFailed;
    }
  }
  return lostIncludes ? kExitFailed : kExitOk;
}

// Many files, several at once: into one directory, or each into itself. Returns the worst
// status.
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

// The file the reports go to, closed at the end.
struct ReportFile {
  std::FILE* file = nullptr;
  ~ReportFile() {
    if (file != nullptr) std::fclose(file);
  }
  ReportFile() = default;
  ReportFile(const ReportFile&) = delete;
  ReportFile& operator=(const ReportFile&) = delete;
};

int run(int argc, char** argv) {
  if (ravelkin_version_number() != RAVELKIN_VERSION_NUMBER) {
    tell(std::string("ravelkin: built for library ") + RAVELKIN_VERSION_STRING + " but loaded " +
         ravelkin_version_string());
    return kExitUsage;
  }
  Arguments a;
  if (const auto error = parse(argc, argv, a, parseCodePages)) return usageError(*error);
  if (a.help) return writeOut(helpText(a, convertText())) ? kExitOk : kExitFailed;
  if (a.version)
    return writeOut(std::string("ravelkin ") + ravelkin_version_string() + "\n") ? kExitOk
                                                                                  : kExitFailed;
  if (a.listCodePages) return writeOut(codePageList()) ? kExitOk : kExitFailed;
  setScratchDirectory(temporaryDirectory());
  removeScratchFilesOnSignals();
  // A target larger than the file size limit (ulimit -f) fails its write with EFBIG, and the
  // conversion with it, instead of ending the tool.
  ::signal(SIGXFSZ, SIG_IGN);
  ReportFile reportFile;
  if (a.reportFile && *a.reportFile != "-") {
    reportFile.file = std::fopen(a.reportFile->c_str(), "we");
    if (reportFile.file == nullptr) {
      const int error = errno;
      tell(failure("cannot write the report to " + *a.reportFile, error));
      return kExitFailed;
    }
  }
  Console console(reportFile.file);
  int status = a.outDir || a.inPlace ? runMany(a, console)
                                     : runOne(a, console, 0, a.files[0], a.files[1], a.base);
  if (console.outFailed()) status = std::max(status, kExitFailed);
  if (reportFile.file != nullptr) {
    const bool written = std::fflush(reportFile.file) == 0 && std::ferror(reportFile.file) == 0;
    const int error = errno;
    if (!written) {
      tell(failure("cannot write the report to " + *a.reportFile, error != 0 ? error : EIO));
      status = std::max(status, kExitFailed);
    }
  }
  return status;
}

}  // namespace
}  // namespace ravelkin::cli

int main(int argc, char** argv) { return ravelkin::cli::run(argc, argv); }
