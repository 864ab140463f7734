// The trial: a file decoded with each code page of a list in turn and written in the UTF-8 file
// form, until one reads the whole file. The main file's conversion and each include's run it.
#pragma once

#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <string_view>

#include "convert/Report.hpp"
#include "convert/TextFile.hpp"
#include "platform/Diagnostics.hpp"
#include "platform/Services.hpp"

namespace ravelkin::platform {
class SpillFile;
class TempFile;
}
namespace ravelkin::text {
class TextSink;
}

namespace ravelkin::convert {

// What a trial reads: the file `path`, or with `in` the bytes that spill file holds in its place
// (`path` then names them).
struct TrialSource {
  TrialSource(const std::string& file, platform::SpillFile* bytes = nullptr) noexcept
      : path(file), in(bytes) {}
  const std::string& path;
  platform::SpillFile* in;
};

// Where a trial writes: the file `path`, or the temporary file `into` (whose path it is), which
// the writer is then told it writes (see platform::ReplacingFileWriter::writesInto).
struct TrialTarget {
  const std::string& path;
  const platform::TempFile* into = nullptr;
};

// What the report tells of `detection`.
ConversionReport::Detected detectedOf(const detect::Detection& detection) noexcept;

// An `auto` entry tries UTF-8 first, as an attempt that is not seen to fail, before the detector
// reads the whole file: where the start of the file decides nothing (no byte-order mark, no zero
// bytes of UTF-16 or UTF-32; see detectFileStart), a file that is all well-formed UTF-8 is what
// the detector chooses, and the UTF-8 decoder checks it as it converts it. If that attempt fails,
// for whatever reason, the entry goes on as if it had not been made: the detector reads the file
// and its choice is the entry's attempt. Holds what the attempts are told: quiet() for the UTF-8
// attempt (no diagnostic line; the progress passed on), after() for the entry's attempt (the
// progress passed on only past where the UTF-8 attempt had told it, so that it is told once).
class Utf8First {
 public:
  explicit Utf8First(const platform::Services& services) noexcept;
  Utf8First(const Utf8First&) = delete;
  Utf8First& operator=(const Utf8First&) = delete;

  const platform::Services& quiet() noexcept;
  const platform::Services& after() noexcept;

  // The UTF-8 attempt, read as the detector's choice of a file all UTF-8 is read.
  static AttemptCodePage attempt() noexcept;
  // What the report tells of that choice.
  static ConversionReport::Detected detected() noexcept;

 private:
  class Silent final : public platform::Diagnostics {
   public:
    void line(std::string_view) noexcept override {}
  };
  class Resumed final : public platform::Progress {
   public:
    explicit Resumed(platform::Progress& next) noexcept : next_(next) {}
    void advance(std::string_view path, std::uint64_t done,
                 std::uint64_t total) noexcept override;
    void read(std::string_view path, std::int32_t codePage, std::uint64_t offset,
              std::string_view bytes, bool last) noexcept override {
      next_.read(path, codePage, offset, bytes, last);
    }
    bool resuming = false;

   private:
    platform::Progress& next_;
    bool told_ = false;
    std::uint64_t toldUpTo_ = 0;
  };

  Silent silent_;
  std::optional<Resumed> progress_;
  platform::Services quiet_;
  platform::Services after_;
};

// The attempt for the `auto` entry that tries UTF-8 first (see Utf8First): where the start of
// the source (`start()`, as detectFileStart) does not decide, calls `utf8()`, which makes the
// UTF-8 attempt and tells whether it converted; if it did, returns none, `detected` telling that
// choice. Else the attempt the detection (`whole()`, as detectFileCodePage) chooses (attemptOf),
// `detected` telling it. Throws what start() and whole() throw.
template <class Start, class Whole, class TryUtf8>
std::optional<AttemptCodePage> resolveAutoWith(Start&& start, Whole&& whole,
                                               ConversionReport::Detected& detected,
                                               TryUtf8&& utf8) {
  std::optional<detect::Detection> d = start();
  if (!d) {
    if (utf8()) {
      detected = Utf8First::detected();
      return std::nullopt;
    }
    d.emplace(whole());
  }
  detected = detectedOf(*d);
  return attemptOf(*d);
}
// resolveAutoWith over the file of `source`.
template <class TryUtf8>
std::optional<AttemptCodePage> resolveAuto(const TrialSource& source,
                                           const platform::SysCalls& sys,
                                           ConversionReport::Detected& detected,
                                           TryUtf8&& utf8) {
  return resolveAutoWith([&] { return detectFileStart(source.path, sys, source.in); },
                         [&] { return detectFileCodePage(source.path, sys, source.in); },
                         detected, utf8);
}
// resolveAutoWith over `bytes` in memory.
template <class TryUtf8>
std::optional<AttemptCodePage> resolveAuto(std::string_view bytes,
                                           ConversionReport::Detected& detected,
                                           TryUtf8&& utf8) {
  return resolveAutoWith([&] { return detectBytesStart(bytes); },
                         [&] { return detectBytesCodePage(bytes); }, detected, utf8);
}

// The diagnostic line of a source that could not be opened (a platform::SourceError), sent again
// for every later attempt on it, untried: the attempt would open the same file and fail alike. An
// attempt obtains its decoder before it opens the file, so one whose code page has none still
// fails with its own CodePageError. A source that could not be opened for want of the system's
// resources (see platform::Error::shortOfResources) is not kept: the next attempt tries again.
class SourceFailure {
 public:
  // Sends the line of `e` and keeps it unless it is short of resources.
  void keep(const std::exception& e, platform::Diagnostics& diagnostics) noexcept;
  // Keeps the line of `e`, sending nothing, for a source found unopenable before the trial, so
  // that every attempt repeats it. False if it is short of resources or there was no memory.
  bool hold(const std::exception& e) noexcept;
  // If the source has failed, sends the line of the attempt with `codePage` and returns true.
  bool repeat(AttemptCodePage codePage, platform::Diagnostics& diagnostics) const noexcept;

 private:
  std::string line_;
};

// What a trial keeps of its failed attempts: the line of a target that failed (no code page can
// write it: a full disk or a broken file is no reason to try one whose output is shorter), and
// that of a source that could not be opened (see SourceFailure). Once either holds a line, every
// later entry fails untried with it.
struct KeptFailures {
  // If an entry fails untried, sends its line and returns true.
  bool repeat(AttemptCodePage entry, platform::Diagnostics& diagnostics) const noexcept {
    return target.repeat(diagnostics) || source.repeat(entry, diagnostics);
  }

  platform::TargetFailure target;
  SourceFailure source;
};

// How one attempt of a trial ended.
enum class AttemptEnd {
  converted,  // the code page won: the trial ends, converted
  failed,     // the code page could not convert, its line sent: the next entry is tried
  chosen,     // the code page won, but the call fails after all: the trial ends, unconverted
  abandoned,  // nothing more can be tried: the trial ends without a winner
};

// The walk every trial takes over `codePages`, in order. Each entry is counted in
// `report.attempts`, and fails untried once `kept` holds a line; else `attempt(reading)` tries
// it, `reading` the entry as the list gives it, which `attempt` resolves to what it reads (see
// resolveAuto). A winner (converted or chosen) is named in `report.codePage`. Returns true if
// a code page converted.
template <class Try>
bool walkTrial(CodePageList codePages, ConversionReport& report, KeptFailures& kept,
               platform::Diagnostics& diagnostics, Try&& attempt) {
  for (const std::int32_t codePage : codePages) {
    ++report.attempts;
    AttemptCodePage reading{codePage, codePages.skipOwnMark};
    if (kept.repeat(reading, diagnostics)) continue;
    const AttemptEnd end = attempt(reading);
    if (end == AttemptEnd::failed) continue;
    if (end != AttemptEnd::abandoned) report.codePage = reading.codePage;
    return end == AttemptEnd::converted;
  }
  return false;
}

// How a trial that converted nothing failed, for a caller that can fall back.
struct TrialFailure {
  bool target = false;            // the target failed: no code page could write it
  bool shortOfResources = false;  // an attempt failed for want of the system's resources
};

// Every code page of `codePages` in order until one succeeds; returns true if one did. Each
// failed attempt sends one diagnostic line. Once the target itself has failed, the remaining code
// pages fail untried with the same line, and so they do once the source could not be opened (see
// SourceFailure). `failure`, if given, tells how the attempts failed.
bool runTrial(const TrialSource& source, const TrialTarget& target,
              const platform::Services& services, ConversionReport* report,
              CodePageList codePages, TrialFailure* failure = nullptr);

// The trial over `bytes` in memory (`name` in messages), its winner's UTF-8 file form handed to
// `out` in pieces, then out.finish(). Each code page first decodes the bytes without handing
// anything on (a failed attempt sends its one diagnostic line, as over a file); the first that
// reads them whole decodes them once more, into `out`, which therefore takes the winner's text
// and nothing else. If that second pass fails (in practice only because `out` throws), `out` may
// have taken part of the text: its line is sent, and the remaining code pages fail untried with
// the same line, as for a target that failed. Returns true if a code page converted the bytes.
bool runTrialInMemory(std::string_view bytes, const std::string& name, text::TextSink& out,
                      const platform::Services& services, ConversionReport* report,
                      CodePageList codePages);

}  // namespace ravelkin::convert
