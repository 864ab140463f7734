// The warnings of an extended call: what a warning is, the list that hands each to the caller as
// it is found, and the warnings about what the content chose for a file and about include lines
// the merge reads otherwise than they look. (The warning about a doubtful GB18030 reading has its
// own room, DoubtfulReading.hpp.)
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "pipeline/A2LReport.hpp"
#include "ravelkin/ravelkin.h"

namespace ravelkin::api {

// One warning: the file it is about, the place in it it points at (line and column from 1; both 0
// where it is about the whole file) and its message, one line of UTF-8 that names the file.
struct Warning {
  std::string file;
  std::uint64_t line = 0;
  std::uint64_t column = 0;
  std::string message;
};

// The warnings of one call: each sent to the caller's function (if any) as it is found, all
// counted, and the first `keep` of them kept for the JSON report.
class Warnings {
 public:
  Warnings(ravelkin_warning_fn fn, void* user, std::size_t keep) noexcept
      : fn_(fn), user_(user), keep_(keep) {}

  void add(Warning w) {
    ++count_;
    if (fn_ != nullptr) fn_(user_, w.message.c_str());
    if (kept_.size() < keep_) kept_.push_back(std::move(w));
  }
  // Counts `count` warnings that are neither sent nor kept.
  void countUnsent(std::uint64_t count) noexcept { count_ += count; }

  std::uint64_t count() const noexcept { return count_; }
  const std::vector<Warning>& kept() const noexcept { return kept_; }

 private:
  ravelkin_warning_fn fn_;
  void* user_;
  std::size_t keep_;
  std::uint64_t count_ = 0;
  std::vector<Warning> kept_;
};

// The registry's name of `codePage` ("WINDOWS-1252"), as the warnings, the report and the list of
// code pages name it; null if the registry does not know it.
const char* nameOf(std::int32_t codePage);

// The warnings about what the content chose for `path` (see ConversionReport::Detected): a choice
// of low confidence, a file that reads as two encodings. None where the choice did not convert
// the file.
void warnAboutDetection(const std::string& path, const ConversionReport& c, Warnings& warnings);

// The warnings about the include lines of `source` that the merge reads otherwise than they
// look: those `notes` kept are sent, the rest counted.
void warnAboutIncludeLines(const std::string& source, const IncludeLineNotes& notes,
                           Warnings& warnings);

}  // namespace ravelkin::api
