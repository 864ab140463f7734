// The fields of a ravelkin_report and the JSON report; see ReportWriter.hpp.
#include "api/ReportWriter.hpp"

#include <cstdlib>
#include <cstring>
#include <string>
#include <tuple>

#include "text/Json.hpp"

namespace ravelkin::api {

namespace {

// The clean-up rules by their place in pipeline::CleanupCounts (CleanupRules.hpp lists them).
enum CleanupRule : std::size_t {
  kA2mlBlocks = 0,
  kComments = 1,
  kIfDataBlocks = 2,
  kHexZeroFixes = 3,
};
static_assert(std::tuple_size_v<CleanupCounts> == 4);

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

// The replacement characters of the main file and of every include.
std::uint64_t replacementsOf(const A2LReport& r) {
  return r.main.replacements + r.includes.replacements();
}

// The fields of the first release, and the second stage's error where the report reaches it.
void fillFirstFields(ravelkin_report& out, const CallSummary& call) {
  const A2LReport& r = call.conversion;
  out.code_page = r.main.codePage;
  out.attempts = r.main.attempts;
  out.includes_merged = static_cast<std::uint32_t>(r.includes.merged());
  out.includes_dropped = static_cast<std::uint32_t>(r.includes.dropped());
  out.warnings = static_cast<std::uint32_t>(call.warnings.count());
  out.crlf_line_ends = r.main.crlf;
  out.lf_line_ends = r.main.lf;
  out.cr_line_ends = r.main.cr;
  out.a2ml_blocks_removed = r.cleanup[kA2mlBlocks];
  out.comments_removed = r.cleanup[kComments];
  out.if_data_blocks_removed = r.cleanup[kIfDataBlocks];
  out.hex_zero_fixes = r.cleanup[kHexZeroFixes];
  out.seconds = call.seconds;
  out.json = nullptr;
  if (carriesSecondStageError(out))
    out.second_stage_error =
        r.secondStageError.empty() ? nullptr : ownedCopy(r.secondStageError);
}

// The fields added since, each where the report reaches it.
void fillLaterFields(ravelkin_report& out, const A2LReport& r) {
  if (reportCarries(out, offsetof(ravelkin_report, replacement_characters), sizeof(uint64_t)))
    out.replacement_characters = replacementsOf(r);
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
}

// One file's conversion: its code page and encoding, attempts, mark, replacements and, where the
// list's `auto` entry was reached, what the content chose.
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

// The job, whether it succeeded, and the files it was given.
void writeCall(text::JsonWriter& json, const CallSummary& call) {
  json.key("job");
  json.string(call.job == Job::Convert ? "convert" : call.job == Job::A2L ? "a2l" : "clean");
  // An include left out for want of room (not for want of a file) fails the run, though the
  // conversion's result stays what the product's export gives.
  json.key("ok");
  json.boolean(call.ok && call.conversion.includes.lost() == 0);
  json.key("source");
  json.string(call.source);
  json.key("target");
  if (call.target != nullptr) {
    json.string(*call.target);
  } else {
    json.null();
  }
  if (call.base != nullptr) {
    json.key("base");
    json.string(*call.base);
  }
}

void writeLineEnds(text::JsonWriter& json, const ConversionReport& main) {
  json.key("line_ends");
  json.beginObject();
  json.key("crlf");
  json.number(main.crlf);
  json.key("lf");
  json.number(main.lf);
  json.key("cr");
  json.number(main.cr);
  json.endObject();
}

// The first kListed includes, and the counts of merged, dropped, lost and unlisted ones.
void writeIncludes(text::JsonWriter& json, const IncludeReports& includes) {
  json.key("includes");
  json.beginArray();
  std::uint64_t listed = 0;
  try {
    for (const auto& include : includes) {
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
  json.number(includes.merged());
  json.key("includes_dropped");
  json.number(includes.dropped());
  if (includes.lost() > 0) {
    json.key("includes_lost");
    json.number(includes.lost());
  }
  if (const std::uint64_t unlisted = includes.merged() + includes.dropped() - listed;
      unlisted > 0) {
    json.key("includes_unlisted");
    json.number(unlisted);
  }
}

void writeCleanup(text::JsonWriter& json, const CleanupCounts& cleanup) {
  json.key("cleanup");
  json.beginObject();
  json.key("a2ml_blocks_removed");
  json.number(cleanup[kA2mlBlocks]);
  json.key("comments_removed");
  json.number(cleanup[kComments]);
  json.key("if_data_blocks_removed");
  json.number(cleanup[kIfDataBlocks]);
  json.key("hex_zero_fixes");
  json.number(cleanup[kHexZeroFixes]);
  json.endObject();
}

// The warnings kept, and how many more there were.
void writeWarnings(text::JsonWriter& json, const Warnings& warnings) {
  json.key("warnings");
  json.beginArray();
  for (const auto& w : warnings.kept()) {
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
  if (warnings.count() > warnings.kept().size()) {
    json.key("warnings_unlisted");
    json.number(warnings.count() - warnings.kept().size());
  }
}

// The diagnostic lines kept, and how many more there were.
void writeDiagnostics(text::JsonWriter& json, const CallSummary& call) {
  json.key("diagnostics");
  json.beginArray();
  for (const auto& line : call.diagnostics) json.string(line);
  json.endArray();
  if (call.diagnosticsUnlisted > 0) {
    json.key("diagnostics_unlisted");
    json.number(call.diagnosticsUnlisted);
  }
}

// The JSON report: what the fields say, and the includes, warnings and diagnostic lines.
void writeJson(text::JsonWriter& json, const CallSummary& call) {
  const A2LReport& r = call.conversion;
  json.beginObject();
  writeCall(json, call);
  writeConversion(json, r.main);
  if (call.job == Job::A2L) {
    json.key("replacement_characters_total");
    json.number(replacementsOf(r));
  }
  writeLineEnds(json, r.main);
  if (call.job == Job::A2L) writeIncludes(json, r.includes);
  if (call.job != Job::Convert) writeCleanup(json, r.cleanup);
  if (call.job == Job::A2L) {
    json.key("second_stage_error");
    if (r.secondStageError.empty()) {
      json.null();
    } else {
      json.string(r.secondStageError);
    }
  }
  writeWarnings(json, call.warnings);
  writeDiagnostics(json, call);
  json.key("seconds");
  json.number(call.seconds);
  json.endObject();
}

}  // namespace

void writeReport(ravelkin_report& out, const CallSummary& call, bool wantJson) {
  fillFirstFields(out, call);
  fillLaterFields(out, call.conversion);
  if (!wantJson) return;
  text::JsonWriter json;
  writeJson(json, call);
  out.json = ownedCopy(json.text());
}

void releaseReportStrings(ravelkin_report& out) noexcept {
  std::free(out.json);
  out.json = nullptr;
  if (carriesSecondStageError(out)) {
    std::free(out.second_stage_error);
    out.second_stage_error = nullptr;
  }
}

}  // namespace ravelkin::api
