#include "pipeline/IncludeMerge.hpp"

#include <cstdint>
#include <optional>
#include <string_view>

#include "codecs/Decoder.hpp"
#include "convert/TextFile.hpp"
#include "convert/Trial.hpp"
#include "platform/Diagnostics.hpp"
#include "platform/Error.hpp"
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

}  // namespace

bool mergeIncludeFile(const std::string& includePath, text::TextSink& output,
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
  std::optional<IncludeReads> reads;
  if (services.progress != nullptr) reads.emplace(*services.progress, includePath);
  const platform::Services quiet{services.diagnostics, services.sys,
                                 reads ? &*reads : nullptr};
  // The writer is told that it writes into `tmp`: on Windows it then writes the file where it is.
  const std::string& from = convertFrom != nullptr ? *convertFrom : includePath;
  if (!convert::runTrial(from, convert::TrialTarget{tmp->path(), &*tmp}, quiet, &r.conversion,
                         codePages))
    return false;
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

void dropIncludeFile(const std::string& shown, const platform::Error& why,
                     const platform::Services& services, IncludeReport* report) {
  if (report != nullptr) {
    report->path = shown;
    report->merged = false;
  }
  services.diagnostics.line(platform::diagnosticLine(why));
}

}  // namespace ravelkin::pipeline
