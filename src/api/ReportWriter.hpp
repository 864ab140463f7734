// The report of an extended call: the fields of the caller's ravelkin_report, each filled only
// where the caller's struct_size reaches it, and the JSON report, which lists at most kListed
// includes, warnings and diagnostic lines and counts the rest. Both own strings the caller
// releases with ravelkin_report_release.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "api/Warnings.hpp"
#include "pipeline/A2LReport.hpp"
#include "ravelkin/ravelkin.h"

namespace ravelkin::api {

// Which call the report is about: a conversion, an A2L conversion, a clean-up.
enum class Job { Convert, A2L, Clean };

// How many includes, diagnostic lines and warnings the JSON report lists at most; the rest are
// counted. A conversion with millions of include lines must not cost a report of gigabytes.
inline constexpr std::size_t kListed = 1000;

// The report as the first release had it: callers built then pass this size.
inline constexpr std::size_t kFirstReportSize = offsetof(ravelkin_report, second_stage_error);

// What one call did, as its report tells it.
struct CallSummary {
  Job job;
  bool ok;                     // what the call returns
  const A2LReport& conversion;
  const std::string& source;   // the main file's path, or the name of the bytes in memory
  const std::string* target;   // null for a conversion in memory
  const std::string* base;     // null but for an A2L conversion
  const Warnings& warnings;
  const std::vector<std::string>& diagnostics;  // the first kListed diagnostic lines
  std::uint64_t diagnosticsUnlisted;            // those after them
  double seconds;                               // from the call's start to its report
};

// Fills `out` (as far as its struct_size reaches, which must be at least kFirstReportSize) and,
// with `wantJson`, its JSON report; without, its json is null. Throws what allocation throws.
void writeReport(ravelkin_report& out, const CallSummary& call, bool wantJson);

// Releases the strings writeReport put into `out` (at least kFirstReportSize long) and sets them
// to null.
void releaseReportStrings(ravelkin_report& out) noexcept;

}  // namespace ravelkin::api
