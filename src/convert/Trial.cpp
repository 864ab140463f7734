#include "convert/Trial.hpp"

#include "convert/TextFile.hpp"
#include "platform/Diagnostics.hpp"
#include "platform/Error.hpp"

namespace ravelkin::convert {

namespace {

// How one attempt ended.
enum class Attempt {
  converted,
  failed,        // this code page could not convert the file
  targetFailed,  // the target could not be written: no code page can
};

// convertWithCodePage, telling a failure of the target apart: `targetFailure` keeps it, and
// `sourceFailure` a source that could not be opened.
Attempt attemptConversion(const TrialSource& source, const TrialTarget& target,
                          convert::AttemptCodePage codePage, const platform::Services& services,
                          ConversionReport* report, platform::TargetFailure& targetFailure,
                          SourceFailure& sourceFailure, TrialFailure& failure) {
  try {
    simd::LineEndCounts lineEnds;
    simd::LineEndCounts* const counts = report != nullptr ? &lineEnds : nullptr;
    const convert::WriteOutcome outcome =
        target.into != nullptr
            ? convert::convertFile(source.path, *target.into, codePage, services.sys, counts,
                                   services.progress, source.in)
            : convert::convertFile(source.path, target.path, codePage, services.sys, counts,
                                   services.progress, source.in);
    if (report != nullptr) {
      report->crlf = lineEnds.crlf;
      report->lf = lineEnds.lf;
      report->cr = lineEnds.cr;
      report->durable = outcome.synced;
    }
    return Attempt::converted;
  } catch (const platform::TargetError& e) {
    failure.target = true;
    failure.shortOfResources = failure.shortOfResources || e.shortOfResources();
    return targetFailure.keep(e, services.diagnostics) ? Attempt::targetFailed : Attempt::failed;
  } catch (const platform::SourceError& e) {
    failure.shortOfResources = failure.shortOfResources || e.shortOfResources();
    sourceFailure.keep(e, services.diagnostics);
    return Attempt::failed;
  } catch (const std::exception& e) {
    failure.shortOfResources = failure.shortOfResources || platform::forWantOfResources(e);
    platform::reportCurrentException(services.diagnostics);
    return Attempt::failed;
  } catch (...) {
    platform::reportCurrentException(services.diagnostics);
    return Attempt::failed;
  }
}

}  // namespace

void SourceFailure::keep(const std::exception& e, platform::Diagnostics& diagnostics) noexcept {
  try {
    line_ = platform::diagnosticLine(e);
  } catch (...) {
    line_.clear();
    diagnostics.line("OutOfMemory: out of memory");
    return;
  }
  diagnostics.line(line_);
  const auto* error = dynamic_cast<const platform::Error*>(&e);
  if (error != nullptr && error->shortOfResources()) line_.clear();
}

bool SourceFailure::hold(const std::exception& e) noexcept {
  const auto* error = dynamic_cast<const platform::Error*>(&e);
  if (error == nullptr || error->shortOfResources()) return false;
  try {
    line_ = platform::diagnosticLine(e);
  } catch (...) {
    line_.clear();
  }
  return !line_.empty();
}

bool SourceFailure::repeat(AttemptCodePage codePage,
                           platform::Diagnostics& diagnostics) const noexcept {
  if (line_.empty()) return false;
  try {
    obtainDecoder(codePage);
  } catch (...) {
    platform::reportCurrentException(diagnostics);
    return true;
  }
  diagnostics.line(line_);
  return true;
}

bool convertWithCodePage(const TrialSource& source, const TrialTarget& target,
                         std::int32_t codePage, const platform::Services& services,
                         ConversionReport* report) {
  platform::TargetFailure targetFailure;
  SourceFailure sourceFailure;
  TrialFailure failure;
  return attemptConversion(source, target, codePage, services, report, targetFailure,
                           sourceFailure, failure) == Attempt::converted;
}

bool runTrial(const TrialSource& source, const TrialTarget& target,
              const platform::Services& services, ConversionReport* report,
              CodePageList codePages, TrialFailure* failure) {
  TrialFailure localFailure;
  if (failure == nullptr) failure = &localFailure;
  *failure = TrialFailure{};
  ConversionReport local;
  ConversionReport& r = report != nullptr ? *report : local;
  r = ConversionReport{};
  // Once the target has failed, every later candidate fails with the same line, untried: a
  // full disk or a broken file is no reason to try a code page whose output is shorter. Once the
  // source could not be opened, the later candidates would not open it either.
  platform::TargetFailure targetFailure;
  SourceFailure sourceFailure;
  for (const std::int32_t codePage : codePages) {
    ++r.attempts;
    const AttemptCodePage reading{codePage, codePages.skipOwnMark};
    if (targetFailure.repeat(services.diagnostics) ||
        sourceFailure.repeat(reading, services.diagnostics))
      continue;
    if (attemptConversion(source, target, reading, services, report, targetFailure,
                          sourceFailure, *failure) == Attempt::converted) {
      r.codePage = codePage;
      return true;
    }
  }
  return false;
}

}  // namespace ravelkin::convert
