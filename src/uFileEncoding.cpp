#include "uFileEncoding.hpp"

#include "platform/Diagnostics.hpp"
#include "platform/PathRules.hpp"
#include "platform/StringList.hpp"
#include "platform/TempFile.hpp"
#include "platform/TextFile.hpp"
#include "uA2LPreprocessor.hpp"

namespace ravelkin {

bool ConvertFileWithCodePage(const std::string& sourceFile, const std::string& targetFile,
                             std::int32_t codePage, const platform::Services& services) {
  try {
    platform::convertFile(sourceFile, targetFile, codePage, services.sys);
    return true;
  } catch (...) {
    platform::reportCurrentException(services.diagnostics);
    return false;
  }
}

bool ConvertToUtf8(const std::string& sourceFile, const std::string& targetFile,
                   const platform::Services& services, ConversionReport* report) {
  ConversionReport local;
  ConversionReport& r = report != nullptr ? *report : local;
  r = ConversionReport{};
  for (const std::int32_t codePage : CandidateCodePages) {
    ++r.attempts;
    if (ConvertFileWithCodePage(sourceFile, targetFile, codePage, services)) {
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
                      const platform::Services& services, IncludeReport* report) {
  IncludeReport local;
  IncludeReport& r = report != nullptr ? *report : local;
  r.path = includePath;
  try {
    const platform::TempFile tmp(MakeTempFileName(services), services.sys);
    if (!ConvertToUtf8(includePath, tmp.path(), services, &r.conversion)) return false;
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
                       const platform::Services& services, A2LReport* report) {
  try {
    platform::StringList input = platform::loadStringList(targetFile, 65001, services.sys);
    // Until the first include line the output is the input's own start; it is copied only when
    // an include line turns up, and a file without includes is never copied at all.
    std::optional<platform::StringList> output;
    bool merged = false;
    const std::string& inputText = input.text();
    input.forEachLine([&](std::string_view line) {
      const std::optional<std::string> includePath = ParseIncludeLine(line, baseFile);
      if (!includePath) {
        if (output) output->add(line);
        return;
      }
      if (!output) {
        const auto offset = static_cast<std::size_t>(line.data() - inputText.data());
        output = platform::StringList::fromTextForm(inputText.substr(0, offset));
      }
      IncludeReport* included = nullptr;
      if (report != nullptr) included = &report->includes.emplace_back();
      if (MergeIncludeFile(*includePath, *output, services, included)) merged = true;
    });
    if (!output) output = std::move(input);
    input.clear();

    const bool cleaned = PreProcessA2LStr(*output);
    if (merged || cleaned) {
      platform::saveStringList(*output, targetFile, services.sys);
      if (report != nullptr) report->rewritten = true;
    }
  } catch (...) {
    platform::reportCurrentException(services.diagnostics);
  }
}

bool ConvertToUtf8_A2L(const std::string& baseFile, const std::string& sourceFile,
                       const std::string& targetFile, const platform::Services& services,
                       A2LReport* report) {
  A2LReport local;
  A2LReport& r = report != nullptr ? *report : local;
  r = A2LReport{};
  if (!ConvertToUtf8(sourceFile, targetFile, services, &r.main)) return false;
  ExpandA2LIncludes(baseFile, targetFile, services, &r);
  return true;
}

}  // namespace ravelkin
