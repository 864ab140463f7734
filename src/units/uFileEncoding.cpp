#include "units/uFileEncoding.hpp"

#include <optional>

#include "convert/TextFile.hpp"
#include "convert/Trial.hpp"
#include "pipeline/A2LPipeline.hpp"
#include "pipeline/IncludeMerge.hpp"
#include "pipeline/IncludeStage.hpp"
#include "platform/PathRules.hpp"
#include "platform/TempFile.hpp"

namespace ravelkin {

bool ConvertFileWithCodePage(const std::string& sourceFile, const std::string& targetFile,
                             std::int32_t codePage, const platform::Services& services,
                             ConversionReport* report) {
  return convert::convertWithCodePage(sourceFile, convert::TrialTarget{targetFile}, codePage,
                                      services, report);
}

bool ConvertToUtf8(const std::string& sourceFile, const std::string& targetFile,
                   const platform::Services& services, ConversionReport* report,
                   CodePageList codePages) {
  return convert::runTrial(sourceFile, convert::TrialTarget{targetFile}, services, report,
                           codePages);
}

}  // namespace ravelkin

// ----- A2L conversion ----------------------------------------------------------------------------
// The stages live in pipeline/; pipeline/A2LPipeline.hpp shows how they are chained.

namespace ravelkin {

std::string CombinePath(std::string_view directory, std::string_view name) {
  return platform::combinePath(platform::kNativeFlavour, directory, name);
}

std::string ResolveIncludePath(std::string_view name, std::string_view baseDirectory) {
  return platform::resolveIncludePath(platform::kNativeFlavour, name, baseDirectory);
}

std::optional<std::string> ParseIncludeLine(std::string_view line, std::string_view baseFile) {
  const std::optional<std::string_view> name = pipeline::includeNameOf(line);
  if (!name) return std::nullopt;
  return ResolveIncludePath(*name, platform::baseDirectory(platform::kNativeFlavour, baseFile));
}

std::string MakeTempFileName(const platform::Services& services) {
  return platform::makeTempFileName(services.sys);
}

bool MergeIncludeFile(const std::string& includePath, text::TextSink& output,
                      const platform::Services& services, IncludeReport* report,
                      CodePageList codePages, const std::string* convertFrom,
                      std::size_t pieceSize) {
  return pipeline::mergeIncludeFile(includePath, output, services, report, codePages,
                                    convertFrom, pieceSize);
}

void DropIncludeFile(const std::string& shown, const platform::Error& why,
                     const platform::Services& services, IncludeReport* report) {
  pipeline::dropIncludeFile(shown, why, services, report);
}

void ExpandA2LIncludes(const std::string& baseFile, const std::string& targetFile,
                       const platform::Services& services, A2LReport* report,
                       CodePageList codePages, const std::string* targetAlias) {
  // The file replaced is one the first stage wrote: it is flushed to disk only if the first stage
  // flushed its own (as it does unless the calls leave targets to the system's write-back).
  const bool durable = report == nullptr || report->main.durable;
  pipeline::expandIncludes(baseFile, targetFile, services, report, codePages, durable,
                           convert::kTextPieceSize, pipeline::kHeldLineBudget, targetAlias);
}

bool ConvertToUtf8_A2L(const std::string& baseFile, const std::string& sourceFile,
                       const std::string& targetFile, const platform::Services& services,
                       A2LReport* report, CodePageList codePages,
                       const std::string* targetAlias, bool allOrNothing) {
  A2LReport local;
  return pipeline::convertA2L(baseFile, sourceFile, targetFile, services,
                              report != nullptr ? *report : local, codePages,
                              convert::kTextPieceSize, pipeline::kHeldLineBudget, targetAlias,
                              allOrNothing);
}

}  // namespace ravelkin
