#include "convert/Trial.hpp"

#include "convert/TextFile.hpp"
#include "platform/Diagnostics.hpp"
#include "platform/Error.hpp"
#include "text/TextSink.hpp"

namespace ravelkin::convert {

namespace {

// How one attempt ended.
enum class Attempt {
  converted,
  failed,        // this code page could not convert the file
  targetFailed,  // the target could not be written: no code page can
};

// One attempt of the trial: decodes `source` with `codePage` and writes `target`, telling a
// failure of the target apart: `targetFailure` keeps it, and `sourceFailure` a source that could
// not be opened.
Attempt attemptConversion(const TrialSource& source, const TrialTarget& target,
                          convert::AttemptCodePage codePage, const platform::Services& services,
                          ConversionReport* report, platform::TargetFailure& targetFailure,
                          SourceFailure& sourceFailure, TrialFailure& failure) {
  try {
    LineEndCounts lineEnds;
    convert::TextFacts facts;
    LineEndCounts* const counts = report != nullptr ? &lineEnds : nullptr;
    convert::TextFacts* const found = report != nullptr ? &facts : nullptr;
    // A trial into a file of the library's own (an include's) writes the plain file form.
    const convert::WriteOutcome outcome =
        target.into != nullptr
            ? convert::convertFile(source.path, *target.into, codePage, services.sys, counts,
                                   services.progress, found, source.in)
            : convert::convertFile(source.path, target.path, codePage, services.sys, counts,
                                   services.progress, found, services.form, source.in);
    if (report != nullptr) {
      report->crlf = lineEnds.crlf;
      report->lf = lineEnds.lf;
      report->cr = lineEnds.cr;
      report->replacements = facts.replacements;
      report->markCodePage = facts.markCodePage;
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

// What the report keeps of a detection.
ConversionReport::Detected detectedOf(const detect::Detection& d) noexcept {
  return {d.codePage, d.runnerUp, d.confidence, d.language, d.mixedWith};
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

AttemptCodePage resolveAttempt(std::int32_t codePage, bool skipOwnMark, const TrialSource& source,
                               const platform::SysCalls& sys,
                               ConversionReport::Detected& detected) {
  if (codePage != kAutoCodePage) return {codePage, skipOwnMark};
  const detect::Detection d = detectFileCodePage(source.path, sys, source.in);
  detected = detectedOf(d);
  return attemptOf(d);
}

AttemptCodePage resolveAttempt(std::int32_t codePage, bool skipOwnMark, std::string_view bytes,
                               ConversionReport::Detected& detected) {
  if (codePage != kAutoCodePage) return {codePage, skipOwnMark};
  const detect::Detection d = detectBytesCodePage(bytes);
  detected = detectedOf(d);
  return attemptOf(d);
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
    AttemptCodePage reading{codePage, codePages.skipOwnMark};
    if (targetFailure.repeat(services.diagnostics) ||
        sourceFailure.repeat(reading, services.diagnostics))
      continue;
    if (codePage == kAutoCodePage) {
      // The file is read once for the detector, then converted with the code page it chose.
      try {
        reading = resolveAttempt(codePage, codePages.skipOwnMark, source, services.sys,
                                 r.detected);
      } catch (const platform::SourceError& e) {
        failure->shortOfResources = failure->shortOfResources || e.shortOfResources();
        sourceFailure.keep(e, services.diagnostics);
        continue;
      } catch (const std::exception& e) {
        failure->shortOfResources = failure->shortOfResources || platform::forWantOfResources(e);
        platform::reportCurrentException(services.diagnostics);
        continue;
      } catch (...) {
        platform::reportCurrentException(services.diagnostics);
        continue;
      }
    }
    if (attemptConversion(source, target, reading, services, report, targetFailure,
                          sourceFailure, *failure) == Attempt::converted) {
      r.codePage = reading.codePage;
      return true;
    }
  }
  return false;
}

bool runTrialInMemory(std::string_view bytes, const std::string& name, text::TextSink& out,
                      const platform::Services& services, ConversionReport* report,
                      CodePageList codePages) {
  // Takes the text of an attempt that may still fail, and drops it.
  class Discard final : public text::TextSink {
   public:
    void write(std::string_view) override {}
    void finish() override {}
  };
  ConversionReport local;
  ConversionReport& r = report != nullptr ? *report : local;
  r = ConversionReport{};
  platform::TargetFailure outputFailure;
  for (const std::int32_t codePage : codePages) {
    ++r.attempts;
    if (outputFailure.repeat(services.diagnostics)) continue;
    AttemptCodePage reading{codePage, codePages.skipOwnMark};
    try {
      reading = resolveAttempt(codePage, codePages.skipOwnMark, bytes, r.detected);
      Discard discard;
      decodeBytesTo(bytes, name, reading, discard, nullptr, services.progress);
    } catch (...) {
      platform::reportCurrentException(services.diagnostics);
      continue;
    }
    // This code page reads the bytes whole, and reads them the same way again.
    try {
      LineEndCounts lineEnds;
      out.write(kUtf8Mark);
      decodeBytesTo(bytes, name, reading, out, &lineEnds, services.progress);
      out.finish();
      r.crlf = lineEnds.crlf;
      r.lf = lineEnds.lf;
      r.cr = lineEnds.cr;
      r.codePage = reading.codePage;
      return true;
    } catch (const std::exception& e) {
      // Part of the text may have gone out: no other code page's may follow it.
      if (!outputFailure.keep(e, services.diagnostics)) return false;
    } catch (...) {
      platform::reportCurrentException(services.diagnostics);
      return false;
    }
  }
  return false;
}

}  // namespace ravelkin::convert
