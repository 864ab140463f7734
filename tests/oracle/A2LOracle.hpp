// The A2L conversion as it was done on the whole text, kept as the reference the streaming
// stages are compared with: the trial writes the target, the target is read back whole, every
// include line is replaced by the lines of its own conversion, the clean-up runs over the merged
// list, and the result replaces the target.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "oracle/WholeText.hpp"
#include "platform/Diagnostics.hpp"
#include "platform/TempFile.hpp"
#include "text/StringList.hpp"
#include "units/uA2LPreprocessor.hpp"
#include "units/uFileEncoding.hpp"

namespace ravelkin::oracle {

inline bool mergeInclude(const std::string& includePath, text::StringList& output,
                         const platform::Services& services, IncludeReport& r) {
  r.path = includePath;
  try {
    const platform::TempFile tmp(MakeTempFileName(services), services.sys);
    const platform::Services quiet{services.diagnostics, services.sys};
    if (!ConvertToUtf8(includePath, tmp.path(), quiet, &r.conversion)) return false;
    r.merged = true;
    try {
      output.addStrings(loadStringList(tmp.path(), 65001, services.sys));
    } catch (...) {
      platform::reportCurrentException(services.diagnostics);
    }
    return true;
  } catch (...) {
    platform::reportCurrentException(services.diagnostics);
    return false;
  }
}

// The whole-text conversion of `source` to `target`; returns whether the first stage succeeded.
inline bool convertA2L(const std::string& baseFile, const std::string& source,
                       const std::string& target, const platform::Services& services,
                       A2LReport& report) {
  report = A2LReport{};
  if (!ConvertToUtf8(source, target, services, &report.main)) return false;
  try {
    const text::StringList input = loadStringList(target, 65001, services.sys);
    const std::string_view text(input.text());
    text::StringList output;
    std::size_t from = 0;
    while (from < text.size()) {
      const std::size_t lineEnd = text.find("\r\n", from);
      const std::string_view line = text.substr(from, lineEnd - from);
      const std::optional<std::string> includePath = ParseIncludeLine(line, baseFile);
      if (includePath) {
        IncludeReport included;
        mergeInclude(*includePath, output, services, included);
        report.includes.add(included);
      } else {
        output.addTextForm(text.substr(from, lineEnd + 2 - from));
      }
      from = lineEnd + 2;
    }
    PreProcessA2LStr(output, &report.cleanup);
    saveStringList(output, target, services.sys, report.main.durable);
    report.rewritten = true;
  } catch (...) {
    platform::reportCurrentException(services.diagnostics);
  }
  return true;
}

}  // namespace ravelkin::oracle
