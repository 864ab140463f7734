#include "convert/Trial.hpp"

#include "codecs/Decoder.hpp"
#include "convert/TextFile.hpp"
#include "platform/Diagnostics.hpp"
#include "platform/Error.hpp"
#include "text/TextSink.hpp"

namespace ravelkin::convert {

namespace {

// One attempt of the trial: decodes `source` with `codePage` and writes `target`, telling a
// failure of the target apart: `kept` keeps it, and a source that could not be opened.
AttemptEnd attemptConversion(const TrialSource& source, const TrialTarget& target,
                             convert::AttemptCodePage codePage,
                             const platform::Services& services, ConversionReport* report,
                             KeptFailures& kept, TrialFailure& failure) {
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
    return AttemptEnd::converted;
  } catch (const platform::TargetError& e) {
    failure.target = true;
    failure.shortOfResources = failure.shortOfResources || e.shortOfResources();
    (void)kept.target.keep(e, services.diagnostics);
  } catch (const platform::SourceError& e) {
    failure.shortOfResources = failure.shortOfResources || e.shortOfResources();
    kept.source.keep(e, services.diagnostics);
  } catch (const std::exception& e) {
    failure.shortOfResources = failure.shortOfResources || platform::forWantOfResources(e);
    platform::reportCurrentException(services.diagnostics);
  } catch (...) {
    platform::reportCurrentException(services.diagnostics);
  }
  return AttemptEnd::failed;
}

}  // namespace

ConversionReport::Detected detectedOf(const detect::Detection& d) noexcept {
  return {d.codePage, d.runnerUp, d.confidence, d.language, d.mixedWith};
}

Utf8First::Utf8First(const platform::Services& services) noexcept
    : progress_(services.progress != nullptr ? std::optional<Resumed>(std::in_place,
                                                                        *services.progress)
                                             : std::nullopt),
      quiet_{silent_, services.sys, progress_ ? &*progress_ : nullptr, services.form},
      after_{services.diagnostics, services.sys, progress_ ? &*progress_ : nullptr,
             services.form} {}

const platform::Services& Utf8First::quiet() noexcept {
  if (progress_) progress_->resuming = false;
  return quiet_;
}

const platform::Services& Utf8First::after() noexcept {
  if (progress_) progress_->resuming = true;
  return after_;
}

AttemptCodePage Utf8First::attempt() noexcept {
  detect::Detection utf8;
  utf8.codePage = codecs::kUtf8CodePage;
  utf8.basis = detect::Basis::utf8;
  return attemptOf(utf8);
}

ConversionReport::Detected Utf8First::detected() noexcept {
  // As the detector tells a file that is all well-formed UTF-8 (detect::Basis::utf8).
  detect::Detection utf8;
  utf8.codePage = codecs::kUtf8CodePage;
  utf8.basis = detect::Basis::utf8;
  return detectedOf(utf8);
}

void Utf8First::Resumed::advance(std::string_view path, std::uint64_t done,
                                 std::uint64_t total) noexcept {
  // The file is read from its start again, the same pieces: what was told is not told twice.
  if (resuming) {
    if (told_ && done <= toldUpTo_) return;
  } else {
    told_ = true;
    toldUpTo_ = done;
  }
  next_.advance(path, done, total);
}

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

bool runTrial(const TrialSource& source, const TrialTarget& target,
              const platform::Services& services, ConversionReport* report,
              CodePageList codePages, TrialFailure* failure) {
  TrialFailure localFailure;
  if (failure == nullptr) failure = &localFailure;
  *failure = TrialFailure{};
  ConversionReport local;
  ConversionReport& r = report != nullptr ? *report : local;
  r = ConversionReport{};
  KeptFailures kept;
  return walkTrial(codePages, r, kept, services.diagnostics, [&](AttemptCodePage& reading) {
    if (reading.codePage == kAutoCodePage) {
      // UTF-8 first, then, if it fails, the file read once for the detector and converted with
      // the code page it chose.
      Utf8First first(services);
      try {
        const std::optional<AttemptCodePage> chosen =
            resolveAuto(source, services.sys, r.detected, [&] {
              KeptFailures unseen;
              TrialFailure unseenFailure;
              return attemptConversion(source, target, Utf8First::attempt(), first.quiet(),
                                       report, unseen, unseenFailure) == AttemptEnd::converted;
            });
        if (!chosen) {
          reading = Utf8First::attempt();
          return AttemptEnd::converted;
        }
        reading = *chosen;
      } catch (const platform::SourceError& e) {
        failure->shortOfResources = failure->shortOfResources || e.shortOfResources();
        kept.source.keep(e, services.diagnostics);
        return AttemptEnd::failed;
      } catch (const std::exception& e) {
        failure->shortOfResources = failure->shortOfResources || platform::forWantOfResources(e);
        platform::reportCurrentException(services.diagnostics);
        return AttemptEnd::failed;
      } catch (...) {
        platform::reportCurrentException(services.diagnostics);
        return AttemptEnd::failed;
      }
      return attemptConversion(source, target, reading, first.after(), report, kept, *failure);
    }
    return attemptConversion(source, target, reading, services, report, kept, *failure);
  });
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
  // The output failing is the target failing: kept.target holds its line.
  KeptFailures kept;
  return walkTrial(codePages, r, kept, services.diagnostics, [&](AttemptCodePage& reading) {
    Utf8First first(services);
    const platform::Services* through = &services;
    try {
      bool read = false;
      if (reading.codePage == kAutoCodePage) {
        // The first pass of the UTF-8 attempt, unseen if it fails (see Utf8First).
        const std::optional<AttemptCodePage> chosen = resolveAuto(bytes, r.detected, [&] {
          try {
            Discard discard;
            decodeBytesTo(bytes, name, Utf8First::attempt(), discard, nullptr,
                          first.quiet().progress);
            return true;
          } catch (...) {
            return false;
          }
        });
        read = !chosen;
        reading = chosen ? *chosen : Utf8First::attempt();
        through = &first.after();
      }
      Discard discard;
      if (!read) decodeBytesTo(bytes, name, reading, discard, nullptr, through->progress);
    } catch (...) {
      platform::reportCurrentException(services.diagnostics);
      return AttemptEnd::failed;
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
      return AttemptEnd::converted;
    } catch (const std::exception& e) {
      // Part of the text may have gone out: no other code page's may follow it.
      return kept.target.keep(e, services.diagnostics) ? AttemptEnd::failed
                                                       : AttemptEnd::abandoned;
    } catch (...) {
      platform::reportCurrentException(services.diagnostics);
      return AttemptEnd::abandoned;
    }
  });
}

}  // namespace ravelkin::convert
