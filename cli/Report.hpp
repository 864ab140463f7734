// What the tool says of one file once it is converted: how the code page that read it is named,
// the summary line of -v, the lines that name its includes and its failed attempts, and its JSON
// report line.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Args.hpp"
#include "Gather.hpp"
#include "Output.hpp"
#include "ravelkin/ravelkin.h"

namespace ravelkin::cli {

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

// The summary line of a file that converted, for -v.
std::string summary(const std::string& source, Command command, const ravelkin_report& r,
                    const Winner& w);

// What the JSON report says of one file beyond the C report: the tool's own names, its check.
struct ReportFacts {
  const Arguments* a;
  std::string source, target, base;
  bool ok = false;
  std::optional<bool> wouldChange;  // with --check, once the result could be compared
  std::string error;                // the tool's own reason the file failed, if any
};

// The JSON report line of one file, from the C report and what the callbacks told (without `r`
// where the file failed before the library was called).
std::string jsonReport(const ReportFacts& f, const ravelkin_report* r, const Gathered& g,
                       const Winner& w);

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
                  const ravelkin_report& report, Lines& out);

}  // namespace ravelkin::cli
