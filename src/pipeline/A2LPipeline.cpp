#include "pipeline/A2LPipeline.hpp"

#include <exception>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "codecs/Decoder.hpp"
#include "convert/Trial.hpp"
#include "pipeline/CleanupStage.hpp"
#include "pipeline/FaultBarrier.hpp"
#include "pipeline/HeldDiagnostics.hpp"
#include "pipeline/IncludeMerge.hpp"
#include "pipeline/IncludeStage.hpp"
#include "pipeline/PieceIndex.hpp"
#include "pipeline/WriterStage.hpp"
#include "platform/Diagnostics.hpp"
#include "platform/Error.hpp"
#include "platform/File.hpp"
#include "platform/SpillFile.hpp"
#include "platform/TempFile.hpp"
#include "text/TextSink.hpp"

namespace ravelkin::pipeline {

namespace {

// The includes of one candidate's attempt: each merged by mergeIncludeFile, its diagnostic lines
// held until the candidate wins. An include of `standsFor` (the target, or the file it stands
// for) gets the first stage's text of `source`.
class AttemptIncludes final : public IncludeMerger {
 public:
  AttemptIncludes(const platform::Services& held, const std::string& source,
                  const std::string& standsFor, convert::AttemptCodePage codePage,
                  CodePageList codePages,
                  std::size_t pieceSize, IncludeReports& reports, platform::SpillRoom* room)
      : held_(held),
        source_(source),
        standsFor_(standsFor),
        codePage_(codePage),
        codePages_(codePages),
        pieceSize_(pieceSize),
        reports_(reports),
        room_(room) {}

  void merge(const std::string& includePath, text::TextSink& out) override {
    IncludeReport report;
    try {
      mergeInto(includePath, out, report);
    } catch (...) {
      reports_.add(report);
      throw;
    }
    reports_.add(report);
  }
  void drop(const std::string& shown, const platform::Error& why) override {
    IncludeReport report;
    dropIncludeFile(shown, why, held_, &report);
    reports_.add(report);
  }

 private:
  void mergeInto(const std::string& includePath, text::TextSink& out, IncludeReport& report) {
    if (!platform::sameFile(includePath, standsFor_)) {
      mergeIncludeFile(includePath, out, held_, &report, codePages_, nullptr, pieceSize_, room_);
      return;
    }
    // The target is not written before the end of the pass; what the first stage would have
    // written to it is the source decoded with this candidate's code page: in a temporary file,
    // or where the temporary directory takes none (or not all of it), in a spill file beside the
    // target, then in memory within the room's budget.
    std::optional<platform::TempFile> firstStage;
    std::unique_ptr<platform::SpillFile> staged;
    try {
      bool spill = false;
      try {
        firstStage.emplace(held_.sys);
      } catch (...) {
        if (room_ == nullptr) throw;
        spill = true;
      }
      if (!spill) {
        try {
          // Into the temporary file itself (see platform::ReplacingFileWriter::writesInto).
          convert::convertFile(source_, *firstStage, codePage_, held_.sys);
        } catch (const platform::TargetError&) {
          if (room_ == nullptr) throw;
          firstStage.reset();
          spill = true;
        }
      }
      if (spill) staged = convertIntoSpill(source_, codePage_, held_.sys, *room_, pieceSize_);
    } catch (const std::exception& e) {
      // Nothing holds the text, or the source could not be had again for want of resources:
      // the target is there, its text lost for want of room.
      report.path = includePath;
      report.lost = dynamic_cast<const platform::TargetError*>(&e) != nullptr ||
                    platform::forWantOfResources(e);
      platform::reportCurrentException(held_.diagnostics);
      return;
    } catch (...) {
      report.path = includePath;
      platform::reportCurrentException(held_.diagnostics);
      return;
    }
    if (staged) {
      mergeIncludeFile(includePath, out, held_, &report, codePages_, nullptr, pieceSize_, room_,
                       staged.get());
      return;
    }
    mergeIncludeFile(includePath, out, held_, &report, codePages_, &firstStage->path(),
                     pieceSize_, room_);
  }

  const platform::Services& held_;
  const std::string& source_;
  const std::string& standsFor_;
  convert::AttemptCodePage codePage_;
  CodePageList codePages_;
  std::size_t pieceSize_;
  IncludeReports& reports_;
  platform::SpillRoom* room_;
};

// What one candidate's pass left.
struct Attempt {
  A2LReport report;  // `main` holds the line ends and durability only
  HeldDiagnostics lines;
  std::exception_ptr secondStageError;
};

// One pass of the chain with `codePage`. Returns false, with its diagnostic line sent, if the
// decoder (or anything before the barrier) failed; the candidate then lost.
// An include of `standsFor` gets the first stage's text.
bool runAttempt(const std::string& baseFile, const std::string& source, const std::string& target,
                const std::string& standsFor, const platform::Services& services,
                convert::AttemptCodePage codePage, CodePageList codePages,
                std::size_t pieceSize, std::size_t lineBudget, Attempt& attempt) {
  // The includes' conversions tell the observer of the bytes they read (see mergeIncludeFile).
  const platform::Services held{attempt.lines, services.sys, services.progress};
  try {
    attempt.lines.spillWith(services.sys, target);
    attempt.report.includes.spillWith(services.sys, target);
    convert::LineEndCounts lineEnds;
    convert::TextFacts facts;
    platform::SpillRoom spill = platform::SpillRoom::besideFile(target);
    WriterStage writer(target, services.sys, true, &spill, services.form);
    PieceIndex marks;
    const std::unique_ptr<CleanupSink> cleanup = makeCleanupStage(
        writer, services.sys, &attempt.report.cleanup, kDefaultHoldBudget, &marks, &spill);
    AttemptIncludes merger(held, source, standsFor, codePage, codePages, pieceSize,
                           attempt.report.includes, &spill);
    IncludeStage includes(*cleanup, baseFile, merger, services.sys, lineBudget, &marks, &spill,
                          cleanup.get(), &attempt.report.includeLineNotes);
    FaultBarrier barrier(includes);
    convert::decodeFileTo(source, codePage, services.sys, barrier, &lineEnds, services.progress,
                          pieceSize, &facts);
    // The whole source decoded: this candidate wins, whatever the later stages make of it.
    barrier.finish();
    attempt.secondStageError = barrier.error();
    attempt.report.main.crlf = lineEnds.crlf;
    attempt.report.main.lf = lineEnds.lf;
    attempt.report.main.cr = lineEnds.cr;
    attempt.report.main.replacements = facts.replacements;
    attempt.report.main.markCodePage = facts.markCodePage;
    attempt.report.main.durable = writer.synced();
    attempt.report.rewritten = !attempt.secondStageError;
    return true;
  } catch (...) {
    platform::reportCurrentException(services.diagnostics);
    return false;
  }
}

// Passes the lines on and keeps the last one.
class KeptLine final : public platform::Diagnostics {
 public:
  KeptLine(platform::Diagnostics& next, std::string& kept) : next_(next), kept_(kept) {}
  void line(std::string_view text) noexcept override {
    try {
      kept_.assign(text);
    } catch (...) {
      kept_.clear();  // no memory to keep it: the line still goes on
    }
    next_.line(text);
  }

 private:
  platform::Diagnostics& next_;
  std::string& kept_;
};

// Sends the diagnostic line of `error` and keeps it in `kept`.
void reportSecondStageError(const std::exception_ptr& error, platform::Diagnostics& diagnostics,
                            std::string& kept) {
  KeptLine keeping(diagnostics, kept);
  try {
    std::rethrow_exception(error);
  } catch (...) {
    platform::reportCurrentException(keeping);
  }
}

}  // namespace

bool convertA2L(const std::string& baseFile, const std::string& sourceFile,
                const std::string& targetFile, const platform::Services& services,
                A2LReport& report, CodePageList codePages, std::size_t pieceSize,
                std::size_t lineBudget, const std::string* targetAlias, bool allOrNothing) {
  report = A2LReport{};
  // The file an include must name to read what the first stage writes.
  const std::string& standsFor = targetAlias != nullptr ? *targetAlias : targetFile;
  // Once the target itself has failed, every later candidate fails with the same line, untried
  // (see convert::KeptFailures); the source is opened anew by every candidate.
  convert::KeptFailures kept;
  // The attempts, the winner and what the `auto` entry chose, while `report` takes the winner's.
  ConversionReport walk;
  using convert::AttemptEnd;
  const auto candidate = [&](convert::AttemptCodePage& reading) {
    // A failed candidate leaves nothing behind: its held lines and includes go with it.
    std::optional<Attempt> made;
    convert::Utf8First first(services);
    const platform::Services* through = &services;
    try {
      if (reading.codePage == convert::kAutoCodePage) {
        // UTF-8 first, unseen if it fails (see convert::Utf8First).
        const std::optional<convert::AttemptCodePage> chosen = convert::resolveAuto(
            convert::TrialSource(sourceFile), services.sys, walk.detected, [&] {
              made.emplace();
              if (runAttempt(baseFile, sourceFile, targetFile, standsFor, first.quiet(),
                             convert::Utf8First::attempt(), codePages, pieceSize, lineBudget,
                             *made))
                return true;
              made.reset();
              return false;
            });
        reading = chosen ? *chosen : convert::Utf8First::attempt();
        through = &first.after();
      }
    } catch (...) {
      platform::reportCurrentException(services.diagnostics);
      return AttemptEnd::failed;
    }
    if (!made) {
      made.emplace();
      if (!runAttempt(baseFile, sourceFile, targetFile, standsFor, *through, reading, codePages,
                      pieceSize, lineBudget, *made))
        return AttemptEnd::failed;
    }
    Attempt& attempt = *made;
    if (attempt.secondStageError && !allOrNothing) {
      // The target as the first stage alone makes it; if not even that can be written, this
      // candidate failed as a plain conversion would have.
      try {
        convert::LineEndCounts lineEnds;
        const convert::WriteOutcome outcome =
            convert::convertFile(sourceFile, targetFile, reading, services.sys, &lineEnds,
                                 nullptr, nullptr, services.form);
        attempt.report.main.durable = outcome.synced;
      } catch (const platform::TargetError& e) {
        kept.target.keep(e, services.diagnostics);
        return AttemptEnd::failed;
      } catch (...) {
        platform::reportCurrentException(services.diagnostics);
        return AttemptEnd::failed;
      }
      attempt.report.cleanup = {};
    }
    attempt.lines.release(services.diagnostics);
    if (attempt.secondStageError) {
      reportSecondStageError(attempt.secondStageError, services.diagnostics,
                             attempt.report.secondStageError);
      // All or nothing: nothing was written, the old target stands.
      if (allOrNothing) attempt.report.cleanup = {};
    }
    report = std::move(attempt.report);
    return allOrNothing && attempt.secondStageError ? AttemptEnd::chosen : AttemptEnd::converted;
  };
  const bool converted = convert::walkTrial(codePages, walk, kept, services.diagnostics, candidate);
  report.main.attempts = walk.attempts;
  report.main.codePage = walk.codePage;
  report.main.detected = walk.detected;
  return converted;
}

bool convertA2LInMemory(const std::string& baseFile, std::string_view bytes,
                        const std::string& name, text::TextSink& out,
                        const platform::Services& services, A2LReport& report,
                        CodePageList codePages, std::size_t pieceSize, std::size_t lineBudget,
                        std::size_t spillMemory) {
  // Each include read from its file by its own trial.
  class FileIncludes final : public IncludeMerger {
   public:
    FileIncludes(const platform::Services& services, CodePageList codePages,
                 std::size_t pieceSize, IncludeReports& reports, platform::SpillRoom& room)
        : services_(services),
          codePages_(codePages),
          pieceSize_(pieceSize),
          reports_(reports),
          room_(room) {}
    void merge(const std::string& includePath, text::TextSink& to) override {
      IncludeReport included;
      try {
        mergeIncludeFile(includePath, to, services_, &included, codePages_, nullptr, pieceSize_,
                         &room_);
      } catch (...) {
        reports_.add(included);
        throw;
      }
      reports_.add(included);
    }
    void drop(const std::string& shown, const platform::Error& why) override {
      IncludeReport dropped;
      dropIncludeFile(shown, why, services_, &dropped);
      reports_.add(dropped);
    }

   private:
    const platform::Services& services_;
    CodePageList codePages_;
    std::size_t pieceSize_;
    IncludeReports& reports_;
    platform::SpillRoom& room_;
  };
  // Takes the text of a candidate that may still fail, and drops it.
  class Discard final : public text::TextSink {
   public:
    void write(std::string_view) override {}
    void finish() override {}
  };

  report = A2LReport{};
  // Nothing is kept: there is no target, and the bytes are there for every candidate.
  convert::KeptFailures kept;
  using convert::AttemptEnd;
  const auto candidate = [&](convert::AttemptCodePage& reading) {
    convert::Utf8First first(services);
    try {
      const platform::Services* through = &services;
      bool read = false;
      if (reading.codePage == convert::kAutoCodePage) {
        // The first pass of the UTF-8 candidate, unseen if it fails (see convert::Utf8First).
        const std::optional<convert::AttemptCodePage> chosen =
            convert::resolveAuto(bytes, report.main.detected, [&] {
              try {
                Discard discard;
                convert::decodeBytesTo(bytes, name, convert::Utf8First::attempt(), discard,
                                       nullptr, first.quiet().progress, pieceSize);
                return true;
              } catch (...) {
                return false;
              }
            });
        read = !chosen;
        reading = chosen ? *chosen : convert::Utf8First::attempt();
        through = &first.after();
      }
      Discard discard;
      if (!read)
        convert::decodeBytesTo(bytes, name, reading, discard, nullptr, through->progress,
                               pieceSize);
    } catch (...) {
      platform::reportCurrentException(services.diagnostics);
      return AttemptEnd::failed;
    }
    // This candidate wins: the bytes decode the same way again, now through the stages.
    try {
      report.includes.spillWith(services.sys, baseFile);
      convert::LineEndCounts lineEnds;
      // No target, so no directory of its own: held text the temporary directory cannot take
      // waits in memory.
      platform::SpillRoom spill(std::string(), spillMemory);
      out.write(convert::kUtf8Mark);
      PieceIndex marks;
      const std::unique_ptr<CleanupSink> cleanup = makeCleanupStage(
          out, services.sys, &report.cleanup, kDefaultHoldBudget, &marks, &spill);
      FileIncludes merger(services, codePages, pieceSize, report.includes, spill);
      IncludeStage includes(*cleanup, baseFile, merger, services.sys, lineBudget, &marks, &spill,
                            cleanup.get());
      convert::decodeBytesTo(bytes, name, reading, includes, &lineEnds, services.progress,
                             pieceSize);
      includes.finish();
      report.main.crlf = lineEnds.crlf;
      report.main.lf = lineEnds.lf;
      report.main.cr = lineEnds.cr;
      report.rewritten = true;
      return AttemptEnd::converted;
    } catch (...) {
      reportSecondStageError(std::current_exception(), services.diagnostics,
                             report.secondStageError);
      report.cleanup = {};
      return AttemptEnd::chosen;
    }
  };
  return convert::walkTrial(codePages, report.main, kept, services.diagnostics, candidate);
}

void expandIncludes(const std::string& baseFile, const std::string& targetFile,
                    const platform::Services& services, A2LReport* report,
                    CodePageList codePages, bool mayFlush, std::size_t pieceSize,
                    std::size_t lineBudget, const std::string* targetAlias,
                    std::size_t spillMemory) {
  // The target is read as it is: an include that names it (or the file it stands for) gets its
  // lines as they stand.
  class PlainIncludes final : public IncludeMerger {
   public:
    PlainIncludes(const platform::Services& services, CodePageList codePages,
                  std::size_t pieceSize, A2LReport* report, const std::string& target,
                  const std::string* alias, platform::SpillRoom& room)
        : services_(services),
          codePages_(codePages),
          pieceSize_(pieceSize),
          report_(report),
          target_(target),
          alias_(alias),
          room_(room) {}
    void merge(const std::string& includePath, text::TextSink& out) override {
      IncludeReport included;
      const bool namesAlias = alias_ != nullptr && platform::sameFile(includePath, *alias_);
      try {
        mergeIncludeFile(includePath, out, services_, &included, codePages_,
                         namesAlias ? &target_ : nullptr, pieceSize_, &room_);
      } catch (...) {
        if (report_ != nullptr) report_->includes.add(included);
        throw;
      }
      if (report_ != nullptr) report_->includes.add(included);
    }
    void drop(const std::string& shown, const platform::Error& why) override {
      IncludeReport dropped;
      dropIncludeFile(shown, why, services_, &dropped);
      if (report_ != nullptr) report_->includes.add(dropped);
    }

   private:
    const platform::Services& services_;
    CodePageList codePages_;
    std::size_t pieceSize_;
    A2LReport* report_;
    const std::string& target_;
    const std::string* alias_;
    platform::SpillRoom& room_;
  };
  try {
    if (report != nullptr) report->includes.spillWith(services.sys, targetFile);
    platform::SpillRoom spill = platform::SpillRoom::besideFile(targetFile, spillMemory);
    WriterStage writer(targetFile, services.sys, mayFlush, &spill, services.form);
    PieceIndex marks;
    const std::unique_ptr<CleanupSink> cleanup =
        makeCleanupStage(writer, services.sys, report != nullptr ? &report->cleanup : nullptr,
                         kDefaultHoldBudget, &marks, &spill);
    PlainIncludes merger(services, codePages, pieceSize, report, targetFile, targetAlias, spill);
    IncludeStage includes(*cleanup, baseFile, merger, services.sys, lineBudget, &marks, &spill,
                          cleanup.get(), report != nullptr ? &report->includeLineNotes : nullptr);
    convert::decodeFileTo(targetFile, codecs::kUtf8CodePage, services.sys, includes, nullptr,
                          nullptr, pieceSize);
    includes.finish();
    if (report != nullptr) report->rewritten = true;
  } catch (...) {
    platform::reportCurrentException(services.diagnostics);
  }
}

void cleanFile(const std::string& sourceFile, const std::string& targetFile,
               const platform::SysCalls& sys, CleanupCounts* counts, std::size_t pieceSize,
               const platform::OutputForm& form) {
  platform::SpillRoom spill = platform::SpillRoom::besideFile(targetFile);
  WriterStage writer(targetFile, sys, true, &spill, form);
  const std::unique_ptr<text::TextSink> cleanup =
      makeCleanupStage(writer, sys, counts, kDefaultHoldBudget, nullptr, &spill);
  convert::decodeFileTo(sourceFile, codecs::kUtf8CodePage, sys, *cleanup, nullptr, nullptr,
                        pieceSize);
  cleanup->finish();
}

}  // namespace ravelkin::pipeline
