#include "pipeline/IncludeStage.hpp"

#include <algorithm>
#include <cstring>
#include <optional>
#include <utility>

#include "pipeline/PieceIndex.hpp"
#include "platform/Error.hpp"
#include "platform/PathRules.hpp"
#include "platform/SpillFile.hpp"
#include "simd/TextScan.hpp"
#include "text/Printable.hpp"

namespace ravelkin::pipeline {

namespace {

constexpr std::string_view kIncludeKeyword = "/include";

char lowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Names of this many path units or more are no file's (see platform::impossiblePathLength).
constexpr std::size_t kImpossibleName = platform::impossiblePathLength(platform::kNativeFlavour);
// The most bytes of a name the stage keeps: one that a file can have is shorter, as a path unit
// (a UTF-16 unit on Windows) takes at most three bytes of UTF-8. Of a longer name only the first
// bytes are kept, for the diagnostic line.
constexpr std::size_t kLongestKeptName = 3 * kImpossibleName;
constexpr std::size_t kShownNameBytes = 64;

bool namesNoFile(std::uint64_t bytes, std::uint64_t units) noexcept {
  return units >= kImpossibleName || bytes > kLongestKeptName;
}

}  // namespace

namespace {

// Whether the keyword starts at `p` (which holds a '/').
bool keywordAt(const char* p, const char* end) noexcept {
  if (static_cast<std::size_t>(end - p) < kIncludeKeyword.size()) return false;
  for (std::size_t k = 1; k < kIncludeKeyword.size(); ++k) {
    if (lowerAscii(p[k]) != kIncludeKeyword[k]) return false;
  }
  return true;
}

}  // namespace

std::optional<std::string_view> includeNameOf(std::string_view line) noexcept {
  const std::size_t keyword = findIncludeKeyword(line);
  if (keyword == std::string_view::npos) return std::nullopt;
  const std::size_t open = line.find('"', keyword + kIncludeKeyword.size());
  if (open == std::string_view::npos) return std::nullopt;
  const std::size_t close = line.find('"', open + 1);
  if (close == std::string_view::npos) return std::nullopt;
  return line.substr(open + 1, close - open - 1);
}

std::size_t findIncludeKeyword(std::string_view line) noexcept {
  const char* const end = line.data() + line.size();
  return simd::scan::findSlashLetter(
      line, 'i', 0, [&](std::size_t at) { return keywordAt(line.data() + at, end); });
}

// A line too long to hold: its text in a spill file, and what ParseIncludeLine needs of it (the
// first keyword, the first quote after it, the name up to the next quote), found as the line
// passes.
class IncludeStage::SpilledLine {
 public:
  SpilledLine(const platform::SysCalls& sys, platform::SpillRoom* room) : file_(sys, room) {}

  void append(std::string_view text) {
    file_.write(text);
    look(text);
  }
  // Whether the line is an include line; its name then as includeName* say.
  bool isInclude() const noexcept { return phase_ == Phase::Done; }
  // The name as far as it is kept (see kLongestKeptName), its bytes and its path units in all.
  std::string_view includeName() const noexcept { return name_; }
  std::uint64_t includeNameBytes() const noexcept { return nameBytes_; }
  std::uint64_t includeNameUnits() const noexcept { return nameUnits_; }
  // Hands the whole line on, in pieces of at most `pieceSize` bytes.
  void replay(text::TextSink& out, std::size_t pieceSize) {
    file_.rewind();
    const auto buffer = std::make_unique_for_overwrite<char[]>(pieceSize);
    while (const std::size_t got = file_.read(buffer.get(), pieceSize))
      out.write(std::string_view(buffer.get(), got));
  }

 private:
  enum class Phase { Keyword, OpenQuote, Name, Done };

  void look(std::string_view text) {
    while (!text.empty()) {
      switch (phase_) {
        case Phase::Keyword: {
          // The keyword may begin in the text before this piece: its last 7 bytes are kept.
          std::string window = tail_;
          window.append(text);
          const std::size_t at = findIncludeKeyword(window);
          if (at == std::string_view::npos) {
            constexpr std::size_t kKeep = 7;  // "/include" less one byte
            tail_ = window.substr(window.size() - std::min(window.size(), kKeep));
            return;
          }
          text.remove_prefix(at + 8 - tail_.size());
          tail_.clear();
          phase_ = Phase::OpenQuote;
          break;
        }
        case Phase::OpenQuote: {
          const std::size_t quote = text.find('"');
          if (quote == std::string_view::npos) return;
          text.remove_prefix(quote + 1);
          phase_ = Phase::Name;
          break;
        }
        case Phase::Name: {
          const std::size_t quote = text.find('"');
          const std::string_view part = text.substr(0, quote);
          // A name no file can have may go on for as long as the line does: it is counted, and
          // only its first bytes are kept.
          if (name_.size() < kLongestKeptName)
            name_.append(part.substr(0, kLongestKeptName - name_.size()));
          nameBytes_ += part.size();
          nameUnits_ += platform::pathLength(platform::kNativeFlavour, part);
          if (quote == std::string_view::npos) return;
          phase_ = Phase::Done;
          return;
        }
        case Phase::Done:
          return;
      }
    }
  }

  platform::SpillFile file_;
  Phase phase_ = Phase::Keyword;
  std::string tail_;
  std::string name_;
  std::uint64_t nameBytes_ = 0;
  std::uint64_t nameUnits_ = 0;
};

IncludeStage::IncludeStage(text::TextSink& next, std::string baseFile, IncludeMerger& merger,
                           const platform::SysCalls& sys, std::size_t lineBudget,
                           PieceIndex* index, platform::SpillRoom* room)
    : next_(next),
      baseDirectory_(platform::baseDirectory(platform::kNativeFlavour, baseFile)),
      merger_(merger),
      sys_(sys),
      lineBudget_(std::max<std::size_t>(lineBudget, 1)),
      index_(index),
      room_(room) {}

IncludeStage::~IncludeStage() = default;

void IncludeStage::write(std::string_view piece) {
  // A long piece a slice at a time, as the marks are made for one slice at most.
  forEachSlice(piece, [this](std::string_view slice) { writeSlice(slice); });
}

void IncludeStage::writeSlice(std::string_view piece) {
  if (!open_.empty() || spilled_) {
    const std::size_t lf = piece.find('\n');
    if (lf == std::string_view::npos) {
      hold(piece);
      return;
    }
    hold(piece.substr(0, lf + 1));
    piece.remove_prefix(lf + 1);
    closeHeldLine();
  }
  // Marked only now: the held line goes on from a buffer of its own, which the stage after
  // this one marks for itself (and so would replace these marks).
  std::optional<PieceIndex::Scope> marked;
  if (index_ != nullptr) marked.emplace(*index_, piece);
  const std::size_t lastLf = piece.rfind('\n');
  if (lastLf == std::string_view::npos) {
    hold(piece);
    return;
  }
  lines(piece.substr(0, lastLf + 1));
  hold(piece.substr(lastLf + 1));
}

void IncludeStage::finish() {
  // A text form ends with a line break; a rest is taken as a last line all the same.
  if (!open_.empty() || spilled_) closeHeldLine();
  next_.finish();
}

void IncludeStage::hold(std::string_view text) {
  if (text.empty()) return;
  if (!spilled_ && open_.size() + text.size() > lineBudget_) {
    spilled_ = std::make_unique<SpilledLine>(sys_, room_);
    spilled_->append(open_);
    open_.clear();
  }
  if (spilled_) {
    spilled_->append(text);
  } else {
    open_.append(text);
  }
}

void IncludeStage::closeHeldLine() {
  if (!spilled_) {
    lines(open_);
    open_.clear();
    return;
  }
  const std::unique_ptr<SpilledLine> line = std::move(spilled_);
  if (line->isInclude()) {
    // The name is all of the line that decides where the include leads.
    include(line->includeName(), line->includeNameBytes(), line->includeNameUnits());
  } else {
    line->replay(next_, std::min(lineBudget_, kHeldLineBudget));
  }
}

void IncludeStage::include(std::string_view name, std::uint64_t bytes, std::uint64_t units) {
  if (!namesNoFile(bytes, units)) {
    merger_.merge(platform::nativeResolveIncludePath(name, baseDirectory_), next_);
    return;
  }
  // Dropped as an include that cannot be read is, at one line rather than one per code page.
  const std::string_view start = name.substr(0, kShownNameBytes);
  const std::string message = "cannot include \"" + text::printableLine(start) +
                              "...\" (a name of " + std::to_string(bytes) +
                              " bytes): no path is that long";
  merger_.drop(std::string(start) + "...",
               platform::Error(platform::ErrorKind::FileOpenError, message));
}

std::size_t IncludeStage::findKeyword(std::string_view text, std::size_t from) {
  // From the marks where the text lies in the marked piece.
  std::size_t offset = 0;
  if (index_ != nullptr && index_->locate(text, offset)) {
    if (text.size() - from < kIncludeKeyword.size()) return std::string_view::npos;
    const std::size_t at = includes_.next(*index_, offset + from,
                                          offset + text.size() - kIncludeKeyword.size() + 1);
    return at == simd::scan::npos ? std::string_view::npos : at - offset;
  }
  const std::size_t at = findIncludeKeyword(text.substr(from));
  return at == std::string_view::npos ? at : from + at;
}

void IncludeStage::lines(std::string_view text) {
  // The lines between include lines go on in runs; only a line holding the keyword is parsed.
  std::size_t copied = 0;  // text before this offset has been handed on
  std::size_t from = 0;
  while (from < text.size()) {
    const std::size_t at = findKeyword(text, from);
    if (at == std::string_view::npos) break;
    const std::size_t lineStart = at > 0 ? text.rfind('\n', at - 1) + 1 : 0;  // npos + 1 is 0
    std::size_t lineEnd = text.find("\r\n", at);
    if (lineEnd == std::string_view::npos) lineEnd = text.size();
    const std::string_view line = text.substr(lineStart, lineEnd - lineStart);
    from = lineEnd + 2 < text.size() ? lineEnd + 2 : text.size();
    const std::optional<std::string_view> name = includeNameOf(line);
    if (!name) continue;
    if (lineStart > copied) next_.write(text.substr(copied, lineStart - copied));
    copied = from;
    include(*name, name->size(), platform::pathLength(platform::kNativeFlavour, *name));
  }
  if (copied < text.size()) next_.write(text.substr(copied));
}

}  // namespace ravelkin::pipeline
