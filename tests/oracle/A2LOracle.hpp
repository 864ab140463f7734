// The A2L conversion as it was done on the whole text, kept as the reference the streaming
// stages are compared with: the trial writes the target, the target is read back whole, every
// include line is replaced by the lines of its own conversion (followed by the comment its lost
// text leaves open, see lostCommentTail), the clean-up runs over the merged list, and the result
// replaces the target.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "oracle/IncludeLine.hpp"
#include "oracle/Steps.hpp"
#include "oracle/TextList.hpp"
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
      addStrings(output, loadStringList(tmp.path(), 65001, services.sys));
    } catch (...) {
      platform::reportCurrentException(services.diagnostics);
    }
    return true;
  } catch (...) {
    platform::reportCurrentException(services.diagnostics);
    return false;
  }
}

// Whether the clean-up's comment rule, reading `text` after the A2ML rule has run over it, ends
// inside a block comment; nothing where an A2ML block that starts in `text` has no end in it
// (what the comment rule gets then depends on the text after it).
inline std::optional<bool> commentOpenAtEnd(std::string_view text) {
  constexpr std::string_view kBegin = "/begin A2ML", kEnd = "/end A2ML";
  std::string rest;
  for (std::size_t pos = 0;;) {
    const std::size_t begin = text.find(kBegin, pos);
    if (begin == std::string_view::npos) {
      rest.append(text.substr(pos));
      break;
    }
    const std::size_t end = text.find(kEnd, begin + kBegin.size());
    if (end == std::string_view::npos) return std::nullopt;
    rest.append(text.substr(pos, begin - pos));
    pos = end + kEnd.size();
  }
  bool inside = false;
  for (std::size_t pos = 0;;) {
    const std::size_t mark = rest.find(inside ? "*/" : "/*", pos);
    if (mark == std::string::npos) return inside;
    inside = !inside;
    pos = mark + 2;
  }
}

// What follows the merged lines of the include line `line` (without its break), `before` being
// the text form of the output before it: where the line as the comment rule reads it ends in a
// comment whose "/*" lies in the text the line loses (before the keyword, after the name), that
// text from the "/*" on, as a line; else nothing. Nothing either where the rule's reading cannot
// be told: an A2ML block open before the line, or "/begin A2ML" on the line.
inline std::optional<std::string> lostCommentTail(std::string_view before, std::string_view line) {
  const std::optional<bool> open = commentOpenAtEnd(before);
  if (!open || line.find("/begin A2ML") != std::string_view::npos) return std::nullopt;
  bool inside = *open;
  std::size_t opener = std::string_view::npos;
  for (std::size_t pos = 0;;) {
    const std::size_t mark = line.find(inside ? "*/" : "/*", pos);
    if (mark == std::string_view::npos) break;
    inside = !inside;
    if (inside) opener = mark;
    pos = mark + 2;
  }
  if (!inside || opener == std::string_view::npos) return std::nullopt;
  std::string lowered(line);
  for (char& c : lowered) c = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  const std::size_t keyword = lowered.find("/include");
  const std::size_t closeQuote = line.find('"', line.find('"', keyword + 8) + 1);
  if (opener < keyword)
    return std::string(line.substr(opener, keyword - opener)) +
           std::string(line.substr(closeQuote + 1)) + "\r\n";
  if (opener > closeQuote) return std::string(line.substr(opener)) + "\r\n";
  return std::nullopt;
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
        const std::optional<std::string> tail = lostCommentTail(output.text(), line);
        IncludeReport included;
        mergeInclude(*includePath, output, services, included);
        report.includes.add(included);
        if (tail) addTextForm(output, *tail);
      } else {
        addTextForm(output, text.substr(from, lineEnd + 2 - from));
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
