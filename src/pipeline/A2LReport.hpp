// What an A2L conversion found out, for the extension API's report.
#pragma once

#include <string>
#include <vector>

#include "convert/Report.hpp"
#include "pipeline/CleanupRules.hpp"

namespace ravelkin {

// One include line's file.
struct IncludeReport {
  std::string path;            // the resolved path that was tried
  bool merged = false;         // converted and put in place of its include line
  ConversionReport conversion;
};

struct A2LReport {
  ConversionReport main;
  std::vector<IncludeReport> includes;
  CleanupCounts cleanup{};  // matches replaced per clean-up rule
  // The target holds the merged, cleaned text; false after a second-stage error (the target then
  // holds the first stage's text) or when the first stage failed. `cleanup` counts the matches in
  // that text and is zero when it was not written.
  bool rewritten = false;
  // The diagnostic line of the error that ended the second stage; empty if there was none.
  std::string secondStageError;
};

}  // namespace ravelkin
