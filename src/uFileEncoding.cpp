#include "uFileEncoding.hpp"

#include <optional>

#include "pipeline/A2LPipeline.hpp"
#include "pipeline/IncludeStage.hpp"
#include "pipeline/TextSink.hpp"
#include "platform/Diagnostics.hpp"
#include "platform/Encoding.hpp"
#include "platform/Error.hpp"
#include "platform/PathRules.hpp"
#include "platform/TempFile.hpp"
#include "platform/TextFile.hpp"
#include "uA2LPreprocessor.hpp"

namespace ravelkin {

namespace {

// How one attempt ended.
enum class Attempt {
  converted,
  failed,        // this code page could not convert the file
  targetFailed,  // the target could not be written: no code page can
};

// Where a trial writes: the file `path`, or the temporary file `into` (whose path it is), which
// the writer is then told it writes (see platform::ReplacingFileWriter::writesInto).
struct TrialTarget {
  const std::string& path;
  const platform::TempFile* into = nullptr;
};

// ConvertFileWithCodePage, telling a failure of the target apart: `targetFailure` keeps it.
Attempt attemptConversion(const std::string& sourceFile, const TrialTarget& target,
                          std::int32_t codePage, const platform::Services& services,
                          ConversionReport* report, platform::TargetFailure& targetFailure) {
  try {
    platform::LineEndCounts lineEnds;
    platform::LineEndCounts* const counts = report != nullptr ? &lineEnds : nullptr;
    const platform::WriteOutcome outcome =
        target.into != nullptr
            ? platform::convertFile(sourceFile, *target.into, codePage, services.sys, counts,
                                    services.progress)
            : platform::convertFile(sourceFile, target.path, codePage, services.sys, counts,
                                    services.progress);
    if (report != nullptr) {
      report->crlf = lineEnds.crlf;
      report->lf = lineEnds.lf;
      report->cr = lineEnds.cr;
      report->durable = outcome.synced;
    }
    return Attempt::converted;
  } catch (const platform::TargetError& e) {
    return targetFailure.keep(e, services.diagnostics) ? Attempt::targetFailed : Attempt::failed;
  } catch (...) {
    platform::reportCurrentException(services.diagnostics);
    return Attempt::failed;
  }
}

// ConvertToUtf8 into `target`.
bool runTrial(const std::string& sourceFile, const TrialTarget& target,
              const platform::Services& services, ConversionReport* report,
              CodePageList codePages) {
  ConversionReport local;
  ConversionReport& r = report != nullptr ? *report : local;
  r = ConversionReport{};
  // Once the target has failed, every later candidate fails with the same line, untried: a
  // full disk or a broken file is no reason to try a code page whose output is shorter.
  platform::TargetFailure targetFailure;
  for (const std::int32_t codePage : codePages) {
    ++r.attempts;
    if (targetFailure.repeat(services.diagnostics)) continue;
    if (attemptConversion(sourceFile, target, codePage, services, report, targetFailure) ==
        Attempt::converted) {
      r.codePage = codePage;
      return true;
    }
  }
  return false;
}

}  // namespace

bool ConvertFileWithCodePage(const std::string& sourceFile, const std::string& targetFile,
                             std::int32_t codePage, const platform::Services& services,
                             ConversionReport* report) {
  platform::TargetFailure targetFailure;
  return attemptConversion(sourceFile, TrialTarget{targetFile}, codePage, services, report,
                           targetFailure) == Attempt::converted;
}

bool ConvertToUtf8(const std::string& sourceFile, const std::string& targetFile,
                   const platform::Services& services, ConversionReport* report,
                   CodePageList codePages) {
  return runTrial(sourceFile, TrialTarget{targetFile}, services, report, codePages);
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

namespace {

// Passes text on and remembers whether any went, and whether the next stage threw.
class WatchedSink final : public pipeline::TextSink {
 public:
  explicit WatchedSink(pipeline::TextSink& next) : next_(next) {}
  void write(std::string_view piece) override {
    if (piece.empty()) return;
    passed_ = true;
    try {
      next_.write(piece);
    } catch (...) {
      nextFailed_ = true;
      throw;
    }
  }
  void finish() override {}  // the included text is only part of the next stage's input
  bool passedAny() const noexcept { return passed_ || nextFailed_; }

 private:
  pipeline::TextSink& next_;
  bool passed_ = false;
  bool nextFailed_ = false;
};

}  // namespace

bool MergeIncludeFile(const std::string& includePath, pipeline::TextSink& output,
                      const platform::Services& services, IncludeReport* report,
                      CodePageList codePages, const std::string* convertFrom,
                      std::size_t pieceSize) {
  IncludeReport local;
  IncludeReport& r = report != nullptr ? *report : local;
  r.path = includePath;
  std::optional<platform::TempFile> tmp;
  try {
    tmp.emplace(services.sys);
  } catch (...) {
    // No temporary file could be had.
    platform::reportCurrentException(services.diagnostics);
    return false;
  }
  // Progress is for the main file only.
  const platform::Services quiet{services.diagnostics, services.sys};
  // The writer is told that it writes into `tmp`: on Windows it then writes the file where it is.
  const std::string& from = convertFrom != nullptr ? *convertFrom : includePath;
  if (!runTrial(from, TrialTarget{tmp->path(), &*tmp}, quiet, &r.conversion, codePages))
    return false;
  r.merged = true;
  WatchedSink watched(output);
  try {
    platform::decodeFileTo(tmp->path(), platform::kUtf8CodePage, services.sys, watched, nullptr,
                           nullptr, pieceSize);
  } catch (...) {
    // A temporary file that cannot be read back is left out, at a line; once part of it has gone
    // on, or the next stage failed, the merged text is lost and the caller has to know.
    if (watched.passedAny()) throw;
    platform::reportCurrentException(services.diagnostics);
  }
  return true;  // the temporary file goes with `tmp`
}

void DropIncludeFile(const std::string& shown, const platform::Error& why,
                     const platform::Services& services, IncludeReport* report) {
  if (report != nullptr) {
    report->path = shown;
    report->merged = false;
  }
  services.diagnostics.line(platform::diagnosticLine(why));
}

void ExpandA2LIncludes(const std::string& baseFile, const std::string& targetFile,
                       const platform::Services& services, A2LReport* report,
                       CodePageList codePages, const std::string* targetAlias) {
  // The file replaced is one the first stage wrote: it is flushed to disk only if the first stage
  // flushed its own, that is if it replaced a file of the caller's.
  const bool durable = report == nullptr || report->main.durable;
  pipeline::expandIncludes(baseFile, targetFile, services, report, codePages, durable,
                           platform::kTextPieceSize, pipeline::kHeldLineBudget, targetAlias);
}

bool ConvertToUtf8_A2L(const std::string& baseFile, const std::string& sourceFile,
                       const std::string& targetFile, const platform::Services& services,
                       A2LReport* report, CodePageList codePages,
                       const std::string* targetAlias) {
  A2LReport local;
  return pipeline::convertA2L(baseFile, sourceFile, targetFile, services,
                              report != nullptr ? *report : local, codePages,
                              platform::kTextPieceSize, pipeline::kHeldLineBudget, targetAlias);
}

}  // namespace ravelkin
