#include "uFileEncoding.hpp"

#include "platform/Diagnostics.hpp"
#include "platform/File.hpp"
#include "platform/PathRules.hpp"
#include "platform/StringList.hpp"
#include "platform/TempFile.hpp"
#include "platform/TextFile.hpp"
#include "uA2LPreprocessor.hpp"

namespace ravelkin {

bool ConvertFileWithCodePage(const std::string& sourceFile, const std::string& targetFile,
                             std::int32_t codePage, const platform::Services& services,
                             ConversionReport* report, std::string* convertedText) {
  try {
    platform::LineEndCounts lineEnds;
    const platform::WriteOutcome outcome =
        platform::convertFile(sourceFile, targetFile, codePage, services.sys,
                              report != nullptr ? &lineEnds : nullptr, services.progress,
                              convertedText);
    if (report != nullptr) {
      report->crlf = lineEnds.crlf;
      report->lf = lineEnds.lf;
      report->cr = lineEnds.cr;
      report->durable = outcome.synced;
    }
    return true;
  } catch (...) {
    platform::reportCurrentException(services.diagnostics);
    return false;
  }
}

bool ConvertToUtf8(const std::string& sourceFile, const std::string& targetFile,
                   const platform::Services& services, ConversionReport* report,
                   CodePageList codePages, std::string* convertedText) {
  ConversionReport local;
  ConversionReport& r = report != nullptr ? *report : local;
  r = ConversionReport{};
  for (const std::int32_t codePage : codePages) {
    ++r.attempts;
    if (ConvertFileWithCodePage(sourceFile, targetFile, codePage, services, report,
                                convertedText)) {
      r.codePage = codePage;
      return true;
    }
  }
  return false;
}

}  // namespace ravelkin

// ----- A2L conversion ----------------------------------------------------------------------------

namespace ravelkin {

namespace {

constexpr std::string_view kIncludeKeyword = "/include";

char lowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// The position of the first "/include" in `line`, ASCII letters compared without case.
std::size_t findIncludeKeyword(std::string_view line) {
  std::size_t pos = line.find('/');
  while (pos != std::string_view::npos && line.size() - pos >= kIncludeKeyword.size()) {
    bool match = true;
    for (std::size_t k = 1; k < kIncludeKeyword.size(); ++k) {
      if (lowerAscii(line[pos + k]) != kIncludeKeyword[k]) {
        match = false;
        break;
      }
    }
    if (match) return pos;
    pos = line.find('/', pos + 1);
  }
  return std::string_view::npos;
}

}  // namespace

std::string CombinePath(std::string_view directory, std::string_view name) {
  return platform::combinePath(platform::kNativeFlavour, directory, name);
}

std::string ResolveIncludePath(std::string_view name, std::string_view baseDirectory) {
  return platform::resolveIncludePath(platform::kNativeFlavour, name, baseDirectory);
}

std::optional<std::string> ParseIncludeLine(std::string_view line, std::string_view baseFile) {
  const std::size_t keyword = findIncludeKeyword(line);
  if (keyword == std::string_view::npos) return std::nullopt;
  const std::size_t open = line.find('"', keyword + kIncludeKeyword.size());
  if (open == std::string_view::npos) return std::nullopt;
  const std::size_t close = line.find('"', open + 1);
  if (close == std::string_view::npos) return std::nullopt;
  const std::string_view name = line.substr(open + 1, close - open - 1);
  return ResolveIncludePath(name, platform::baseDirectory(platform::kNativeFlavour, baseFile));
}

std::string MakeTempFileName(const platform::Services& services) {
  return platform::makeTempFileName(services.sys);
}

bool MergeIncludeFile(const std::string& includePath, platform::StringList& output,
                      const platform::Services& services, IncludeReport* report,
                      CodePageList codePages) {
  IncludeReport local;
  IncludeReport& r = report != nullptr ? *report : local;
  r.path = includePath;
  try {
    const platform::TempFile tmp(MakeTempFileName(services), services.sys);
    // Progress is for the main file only.
    const platform::Services quiet{services.diagnostics, services.sys};
    if (!ConvertToUtf8(includePath, tmp.path(), quiet, &r.conversion, codePages)) return false;
    r.merged = true;
    try {
      const platform::StringList lines = platform::loadStringList(tmp.path(), 65001, services.sys);
      output.addStrings(lines);
    } catch (...) {
      platform::reportCurrentException(services.diagnostics);
    }
    return true;  // the temporary file goes with `tmp`
  } catch (...) {
    // No temporary file could be had.
    platform::reportCurrentException(services.diagnostics);
    return false;
  }
}

void ExpandA2LIncludes(const std::string& baseFile, const std::string& targetFile,
                       const platform::Services& services, A2LReport* report,
                       CodePageList codePages, std::string* convertedText,
                       const std::string* targetAlias) {
  try {
    // The target as the first stage wrote it; that stage may hand over the very text it wrote,
    // which spares reading it back.
    platform::StringList input =
        convertedText != nullptr
            ? platform::StringList::fromTextForm(std::move(*convertedText))
            : platform::loadStringList(targetFile, 65001, services.sys);
    // The lines between include lines are copied in runs, and a file without include lines is
    // not copied at all. Its lines hold no CR or LF, so CR LF ends every line.
    const std::string_view text(input.text());
    std::optional<platform::StringList> output;
    bool merged = false;
    std::size_t copied = 0;  // input before this offset is in the output
    std::size_t from = 0;
    while (from < text.size()) {
      const std::size_t keyword = findIncludeKeyword(text.substr(from));
      if (keyword == std::string_view::npos) break;
      const std::size_t at = from + keyword;
      std::size_t lineStart = 0;
      if (at > 0) {
        const std::size_t previousBreak = text.rfind("\r\n", at - 1);
        if (previousBreak != std::string_view::npos) lineStart = previousBreak + 2;
      }
      const std::size_t lineEnd = text.find("\r\n", at);  // every line ends with CR LF
      const std::string_view line = text.substr(lineStart, lineEnd - lineStart);
      from = lineEnd + 2;
      const std::optional<std::string> includePath = ParseIncludeLine(line, baseFile);
      if (!includePath) continue;
      if (!output) output.emplace();
      output->addTextForm(text.substr(copied, lineStart - copied));
      copied = from;
      IncludeReport* included = nullptr;
      if (report != nullptr) included = &report->includes.emplace_back();
      // An include of the file the target stands for reads the target, as the first stage left
      // it; the report keeps the name the line gave.
      const bool namesAlias =
          targetAlias != nullptr && platform::sameFile(*includePath, *targetAlias, services.sys);
      if (MergeIncludeFile(namesAlias ? targetFile : *includePath, *output, services, included,
                           codePages))
        merged = true;
      if (included != nullptr) included->path = *includePath;
    }
    if (output) {
      output->addTextForm(text.substr(copied));
      input.clear();
    } else {
      output = std::move(input);
    }

    const bool cleaned = PreProcessA2LStr(*output, report != nullptr ? &report->cleanup : nullptr);
    if (merged || cleaned) {
      // The file replaced is the one the first stage wrote: it is flushed to disk only if the
      // first stage flushed its own, that is if it replaced a file of the caller's.
      const bool durable = report == nullptr || report->main.durable;
      platform::saveStringList(*output, targetFile, services.sys, durable);
      if (report != nullptr) report->rewritten = true;
    }
  } catch (...) {
    platform::reportCurrentException(services.diagnostics);
  }
}

bool ConvertToUtf8_A2L(const std::string& baseFile, const std::string& sourceFile,
                       const std::string& targetFile, const platform::Services& services,
                       A2LReport* report, CodePageList codePages,
                       const std::string* targetAlias) {
  A2LReport local;
  A2LReport& r = report != nullptr ? *report : local;
  r = A2LReport{};
  std::string converted;
  if (!ConvertToUtf8(sourceFile, targetFile, services, &r.main, codePages, &converted))
    return false;
  ExpandA2LIncludes(baseFile, targetFile, services, &r, codePages, &converted, targetAlias);
  return true;
}

}  // namespace ravelkin
