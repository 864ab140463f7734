#include "Report.hpp"

#include <algorithm>
#include <cstdio>

#include "text/Json.hpp"

namespace ravelkin::cli {
namespace {

// Without -v, at most this many dropped includes of one file are named, one line each.
constexpr std::size_t kDroppedNamed = 10;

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

// "WINDOWS-1250 (code page 1250, attempt 2)": the code page that read a file or an include.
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

// The "code_page" and "encoding" members of a JSON report, of a file or an include.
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

}  // namespace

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

}  // namespace ravelkin::cli
