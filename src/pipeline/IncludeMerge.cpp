#include "pipeline/IncludeMerge.hpp"

#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "codecs/Decoder.hpp"
#include "convert/TextFile.hpp"
#include "convert/Trial.hpp"
#include "platform/Diagnostics.hpp"
#include "platform/Error.hpp"
#include "platform/File.hpp"
#include "platform/SpillFile.hpp"
#include "platform/TempFile.hpp"
#include "text/TextSink.hpp"

namespace ravelkin::pipeline {

namespace {

// Passes text on and remembers whether any went, and whether the next stage threw.
class WatchedSink final : public text::TextSink {
 public:
  explicit WatchedSink(text::TextSink& next) : next_(next) {}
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
  text::TextSink& next_;
  bool passed_ = false;
  bool nextFailed_ = false;
};

// Tells `to` of the bytes an include's conversion reads, under the include's own name (the file
// read may stand in for it), so that what is said of those bytes is said of the include; its
// progress is not told, which is for the main file only.
class IncludeReads final : public platform::Progress {
 public:
  IncludeReads(platform::Progress& to, const std::string& name) : to_(to), name_(name) {}
  void advance(std::string_view, std::uint64_t, std::uint64_t) noexcept override {}
  void read(std::string_view, std::int32_t codePage, std::uint64_t offset,
            std::string_view bytes, bool last) noexcept override {
    to_.read(name_, codePage, offset, bytes, last);
  }

 private:
  platform::Progress& to_;
  const std::string& name_;
};

// Diagnostic lines held until it is known whether they count.
class PendingLines final : public platform::Diagnostics {
 public:
  void line(std::string_view text) noexcept override {
    try {
      lines_.emplace_back(text);
    } catch (...) {
      // Out of memory: the line is lost, as a line the channel could not take would be.
    }
  }
  void sendTo(platform::Diagnostics& out) noexcept {
    for (const std::string& l : lines_) out.line(l);
    lines_.clear();
  }

 private:
  std::vector<std::string> lines_;
};

// Passes the lines on and keeps the first of them in an include's report: what its conversion
// said of it.
class RecordedLines final : public platform::Diagnostics {
 public:
  RecordedLines(platform::Diagnostics& next, std::vector<std::string>& kept)
      : next_(next), kept_(kept) {}
  void line(std::string_view text) noexcept override {
    if (kept_.size() < IncludeReport::kKeptLines) {
      try {
        kept_.emplace_back(text);
      } catch (...) {
        // No memory to keep it: the line still goes on.
      }
    }
    next_.line(text);
  }

 private:
  platform::Diagnostics& next_;
  std::vector<std::string>& kept_;
};

// Writes a text form into a spill file; a spill file that takes no more is the trial's target
// failing, which no other code page can do better with.
class SpillSink final : public text::TextSink {
 public:
  explicit SpillSink(platform::SpillFile& file) noexcept : file_(file) {}
  void write(std::string_view piece) override {
    try {
      file_.write(piece);
    } catch (const platform::Error& e) {
      throw platform::TargetError(e);
    }
  }
  void finish() override {}

 private:
  platform::SpillFile& file_;
};

// The trial of `from` into spill files of `room`, one per attempt, and the winner's text handed
// to `output`, as mergeIncludeFile does with its temporary file.
bool mergeThroughSpill(const std::string& from, text::TextSink& output,
                       const platform::Services& services, IncludeReport& r,
                       CodePageList codePages, std::size_t pieceSize, platform::SpillRoom& room,
                       platform::Progress* reads, platform::SpillFile* in) {
  ConversionReport& c = r.conversion;
  c = ConversionReport{};
  convert::KeptFailures kept;
  bool shortOfResources = false;
  std::unique_ptr<platform::SpillFile> staged;
  using convert::AttemptEnd;
  // Decodes `from` with `reading` into `staged`: beside the target; where the file there takes
  // no more, in memory.
  const auto stage = [&](convert::AttemptCodePage reading, platform::Progress* told) {
    for (platform::SpillStart start = platform::SpillStart::roomDirectory;;
         start = platform::SpillStart::memory) {
      staged.reset();
      staged = std::make_unique<platform::SpillFile>(services.sys, &room, start);
      SpillSink sink(*staged);
      convert::LineEndCounts lineEnds;
      convert::TextFacts facts;
      try {
        convert::decodeFileTo(from, reading, services.sys, sink, &lineEnds, told, pieceSize,
                              &facts, in);
      } catch (const platform::TargetError&) {
        if (staged->inMemory()) throw;
        continue;
      }
      c.crlf = lineEnds.crlf;
      c.lf = lineEnds.lf;
      c.cr = lineEnds.cr;
      c.replacements = facts.replacements;
      c.markCodePage = facts.markCodePage;
      return;
    }
  };
  const platform::Services told{services.diagnostics, services.sys, reads, services.form};
  const auto attempt = [&](convert::AttemptCodePage& reading) {
    convert::Utf8First first(told);
    try {
      if (reading.codePage == convert::kAutoCodePage) {
        // UTF-8 first, unseen if it fails (see convert::Utf8First).
        const std::optional<convert::AttemptCodePage> chosen = convert::resolveAuto(
            convert::TrialSource(from, in), services.sys, c.detected, [&] {
              try {
                stage(convert::Utf8First::attempt(), first.quiet().progress);
                return true;
              } catch (...) {
                staged.reset();
                return false;
              }
            });
        if (!chosen) {
          reading = convert::Utf8First::attempt();
          return AttemptEnd::converted;
        }
        reading = *chosen;
        stage(reading, first.after().progress);
      } else {
        stage(reading, reads);
      }
      return AttemptEnd::converted;
    } catch (const platform::TargetError& e) {
      staged.reset();
      (void)kept.target.keep(e, services.diagnostics);
      r.lost = true;
    } catch (const platform::SourceError& e) {
      staged.reset();
      shortOfResources = shortOfResources || e.shortOfResources();
      kept.source.keep(e, services.diagnostics);
    } catch (const std::exception& e) {
      staged.reset();
      shortOfResources = shortOfResources || platform::forWantOfResources(e);
      platform::reportCurrentException(services.diagnostics);
    } catch (...) {
      staged.reset();
      platform::reportCurrentException(services.diagnostics);
    }
    return AttemptEnd::failed;
  };
  convert::walkTrial(codePages, c, kept, services.diagnostics, attempt);
  if (!staged) {
    // A file that is there but could not be read for want of room is lost, not missing.
    if (shortOfResources) r.lost = true;
    return false;
  }
  r.lost = false;
  r.merged = true;
  WatchedSink watched(output);
  try {
    staged->rewind();
    const auto buffer = std::make_unique_for_overwrite<char[]>(pieceSize);
    while (const std::size_t got = staged->read(buffer.get(), pieceSize))
      watched.write(std::string_view(buffer.get(), got));
  } catch (...) {
    if (watched.passedAny()) throw;
    platform::reportCurrentException(services.diagnostics);
  }
  return true;
}

// If `from` cannot be opened (for want of anything but the system's resources), sends the line
// every attempt of its trial would send, as the trial would, and returns true.
bool failsToOpen(const std::string& from, const platform::Services& services,
                 ConversionReport& c, CodePageList codePages) {
  convert::KeptFailures kept;
  try {
    const platform::FileReader probe(from, services.sys);
    return false;
  } catch (const platform::Error& e) {
    if (!kept.source.hold(e)) return false;
  } catch (...) {
    return false;  // no memory for the probe: the trial finds out what it can
  }
  c = ConversionReport{};
  // Every entry fails untried, with the line held.
  convert::walkTrial(codePages, c, kept, services.diagnostics,
                     [](convert::AttemptCodePage&) { return convert::AttemptEnd::failed; });
  return true;
}

}  // namespace

bool mergeIncludeFile(const std::string& includePath, text::TextSink& output,
                      const platform::Services& caller, IncludeReport* report,
                      CodePageList codePages, const std::string* convertFrom,
                      std::size_t pieceSize, platform::SpillRoom* room,
                      platform::SpillFile* staged) {
  IncludeReport local;
  IncludeReport& r = report != nullptr ? *report : local;
  // What is said of the include is kept in its report too.
  RecordedLines recorded(caller.diagnostics, r.lines);
  const platform::Services services{recorded, caller.sys, caller.progress};
  r.path = includePath;
  const std::string& from = convertFrom != nullptr ? *convertFrom : includePath;
  // With a room to fall back on, a temporary file that cannot be had is not seen: a file that
  // cannot be opened fails every attempt alike, and no temporary file is made for it.
  if (room != nullptr && staged == nullptr && failsToOpen(from, services, r.conversion, codePages))
    return false;
  std::optional<platform::TempFile> tmp;
  try {
    tmp.emplace(services.sys);
  } catch (...) {
    if (room == nullptr) {
      // No temporary file could be had.
      platform::reportCurrentException(services.diagnostics);
      r.lost = true;
      return false;
    }
  }
  // Progress is for the main file only; the bytes read are told under the include's name.
  std::optional<IncludeReads> reads;
  if (services.progress != nullptr) reads.emplace(*services.progress, includePath);
  platform::Progress* const readsTo = reads ? &*reads : nullptr;
  if (!tmp)
    return mergeThroughSpill(from, output, services, r, codePages, pieceSize, *room, readsTo,
                             staged);
  // With a room to fall back on, the lines wait until it is known whether the temporary file
  // took the text: if it did not, the spill files' trial says what the attempts made of the
  // include.
  PendingLines pending;
  const platform::Services quiet{room != nullptr ? static_cast<platform::Diagnostics&>(pending)
                                                 : services.diagnostics,
                                 services.sys, readsTo};
  // The writer is told that it writes into `tmp`: on Windows it then writes the file where it is.
  convert::TrialFailure failure;
  const bool converted =
      convert::runTrial(convert::TrialSource{from, staged},
                        convert::TrialTarget{tmp->path(), &*tmp}, quiet, &r.conversion, codePages,
                        &failure);
  if (!converted && failure.target) {
    if (room != nullptr) {
      tmp.reset();
      return mergeThroughSpill(from, output, services, r, codePages, pieceSize, *room, readsTo,
                             staged);
    }
    r.lost = true;
  }
  // A file that is there but could not be read for want of room (open files, memory) is lost,
  // not missing.
  if (!converted && failure.shortOfResources) r.lost = true;
  pending.sendTo(services.diagnostics);
  if (!converted) return false;
  r.merged = true;
  WatchedSink watched(output);
  try {
    convert::decodeFileTo(tmp->path(), codecs::kUtf8CodePage, services.sys, watched, nullptr,
                          nullptr, pieceSize);
  } catch (...) {
    // A temporary file that cannot be read back is left out, at a line; once part of it has gone
    // on, or the next stage failed, the merged text is lost and the caller has to know.
    if (watched.passedAny()) throw;
    platform::reportCurrentException(services.diagnostics);
  }
  return true;  // the temporary file goes with `tmp`
}

std::unique_ptr<platform::SpillFile> convertIntoSpill(const std::string& source,
                                                      const convert::AttemptCodePage& codePage,
                                                      const platform::SysCalls& sys,
                                                      platform::SpillRoom& room,
                                                      std::size_t pieceSize) {
  for (platform::SpillStart start = platform::SpillStart::roomDirectory;;
       start = platform::SpillStart::memory) {
    auto staged = std::make_unique<platform::SpillFile>(sys, &room, start);
    SpillSink sink(*staged);
    try {
      sink.write(convert::kUtf8Mark);
      convert::decodeFileTo(source, codePage, sys, sink, nullptr, nullptr, pieceSize);
    } catch (const platform::TargetError&) {
      if (staged->inMemory()) throw;
      continue;
    }
    return staged;
  }
}

void dropIncludeFile(const std::string& shown, const platform::Error& why,
                     const platform::Services& services, IncludeReport* report) {
  if (report != nullptr) {
    report->path = shown;
    report->merged = false;
    try {
      report->lines.assign(1, platform::diagnosticLine(why));
    } catch (...) {
    }
  }
  services.diagnostics.line(platform::diagnosticLine(why));
}

}  // namespace ravelkin::pipeline
