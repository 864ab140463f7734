#include "pipeline/IncludeStage.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <optional>
#include <string>
#include <utility>

#include "pipeline/A2LReport.hpp"
#include "pipeline/PieceIndex.hpp"
#include "platform/Error.hpp"
#include "platform/PathRules.hpp"
#include "platform/SpillFile.hpp"
#include "simd/Scan.hpp"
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

constexpr std::uint64_t kNowhere = ~std::uint64_t{0};

// One line as the clean-up's comment rule reads it (rule 1 of CleanupRules.hpp), taken in pieces:
// from the state the text before it leaves, a "/*" outside a comment opens one and the first "*/"
// that begins after the opener's two bytes closes it. A line that holds "/begin A2ML" is not told:
// the rule before the comment rule may take its marks with a block.
class LineComments {
 public:
  explicit LineComments(CommentAtEnd before) noexcept
      : told_(before != CommentAtEnd::unknown), inside_(before == CommentAtEnd::open) {}

  void take(std::string_view text) {
    if (told_ && !text.empty()) lookForA2ml(text);
    if (told_ && !text.empty()) scan(text);
    at_ += text.size();
  }

  // Where on the line the comment open at its end began; kNowhere if none is open there, if it
  // began before the line, or if the line cannot be told.
  std::uint64_t openedAt() const noexcept { return told_ && inside_ ? opener_ : kNowhere; }
  // Whether a comment is open where the text taken ends (false if that cannot be told).
  bool inside() const noexcept { return told_ && inside_; }

 private:
  static constexpr std::string_view kOpen = "/*";
  static constexpr std::string_view kClose = "*/";
  static constexpr std::string_view kA2ml = "/begin A2ML";

  void scan(std::string_view text) {
    std::size_t i = 0;
    // A mark begun by the last byte of the text before.
    const std::string_view first = inside_ ? kClose : kOpen;
    if (at_ > free_ && last_ == first[0] && text[0] == first[1]) {
      mark(at_ - 1);
      i = 1;
    }
    // From here on the next mark may begin at i (free_ is at_ + i).
    while (i < text.size()) {
      const std::size_t found = text.find(inside_ ? kClose : kOpen, i);
      if (found == std::string_view::npos) break;
      mark(at_ + found);
      i = found + 2;
    }
    last_ = text.back();
  }

  // A mark at line offset `where`: the comment opens or closes, and the next mark begins after it.
  void mark(std::uint64_t where) noexcept {
    inside_ = !inside_;
    if (inside_) opener_ = where;
    free_ = where + 2;
  }

  void lookForA2ml(std::string_view text) {
    // Across the pieces: the bytes kept from before, and the start of this one.
    std::string window = a2mlTail_;
    window.append(text.substr(0, std::min(text.size(), kA2ml.size())));
    if (window.find(kA2ml) != std::string::npos || text.find(kA2ml) != std::string_view::npos) {
      told_ = false;
      return;
    }
    // The window holds all of the text when it is short.
    const std::string_view last = text.size() >= kA2ml.size() ? text : std::string_view(window);
    a2mlTail_.assign(last.substr(last.size() - std::min(last.size(), kA2ml.size() - 1)));
  }

  bool told_;
  bool inside_;
  std::uint64_t opener_ = kNowhere;  // inside: where the comment began on the line
  std::uint64_t at_ = 0;             // the line offset of the next byte
  std::uint64_t free_ = 0;           // the first offset at which the next mark may begin
  char last_ = 0;                    // the last byte taken
  std::string a2mlTail_;             // the last bytes taken, which may begin "/begin A2ML"
};

// The part of an include line that goes on after its merged lines (see IncludeStage): from the
// opener of a comment left open to the keyword, and from after the name's closing quote to the
// line's end; empty ranges where nothing goes on.
struct LostTail {
  std::uint64_t beforeFrom = 0, beforeTo = 0;
  std::uint64_t afterFrom = 0, afterTo = 0;
  bool any() const noexcept { return beforeTo > beforeFrom || afterTo > afterFrom; }
};

// `opener` as LineComments gives it, for a line of `size` bytes (its break not counted) whose
// keyword begins at `keyword` and whose name's closing quote stands at `closeQuote`.
LostTail lostTail(std::uint64_t opener, std::uint64_t size, std::uint64_t keyword,
                  std::uint64_t closeQuote) noexcept {
  LostTail tail;
  if (opener == kNowhere) return tail;
  if (opener < keyword) {
    tail = {opener, keyword, closeQuote + 1, size};
  } else if (opener > closeQuote) {
    tail.afterFrom = opener;
    tail.afterTo = size;
  }
  return tail;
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

// What includeNameOf needs of a line too long to hold in memory (the first keyword, the first
// quote after it, the name up to the next quote), found as the line passes, and what reads the
// line's text back from where the stage holds it.
class IncludeStage::LineScan {
 public:
  // The line's next bytes.
  void take(std::string_view text) {
    look(text);
    // Until the first "/*", which any comment the line leaves open needs.
    if (!opens_ && !text.empty()) {
      opens_ = (lastTwo_ & 0xFF) == '/' && size_ > 0 && text[0] == '*';
      opens_ = opens_ || text.find("/*") != std::string_view::npos;
    }
    size_ += text.size();
    for (const char c : text.substr(text.size() - std::min<std::size_t>(text.size(), 2)))
      lastTwo_ = static_cast<std::uint16_t>((lastTwo_ << 8) | static_cast<unsigned char>(c));
  }
  // Whether the line is an include line; its name then as includeName* say.
  bool isInclude() const noexcept { return phase_ == Phase::Done; }
  // Whether the line holds the keyword.
  bool hasKeyword() const noexcept { return phase_ != Phase::Keyword; }
  // The name as far as it is kept (see kLongestKeptName), its bytes and its path units in all.
  std::string_view includeName() const noexcept { return name_; }
  std::uint64_t includeNameBytes() const noexcept { return nameBytes_; }
  std::uint64_t includeNameUnits() const noexcept { return nameUnits_; }
  // An include line's: what goes on after its merged lines (see IncludeStage), the comment rule
  // standing as `before` says where the line begins. Reads the line (`line`, all it took) again,
  // but only where its comments can be told.
  LostTail findLostTail(HeldText& line, CommentAtEnd before, std::size_t pieceSize) {
    if (before == CommentAtEnd::unknown || !opens_) return {};
    // Reads the comments of the pieces it takes.
    class Comments final : public text::TextSink {
     public:
      explicit Comments(CommentAtEnd before) : comments_(before) {}
      void write(std::string_view piece) override { comments_.take(piece); }
      void finish() override {}
      LineComments comments_;
    } comments(before);
    line.readBack(comments, pieceSize);
    const std::uint64_t end = lastTwo_ == ('\r' << 8 | '\n') ? size_ - 2 : size_;
    return lostTail(comments.comments_.openedAt(), end, keyword_, closeQuote_);
  }
  // Hands on the parts of the line `line` that `tail` names, then a line break.
  static void replayTail(HeldText& line, const LostTail& tail, text::TextSink& out,
                         std::size_t pieceSize) {
    // Passes on the parts of the pieces it takes that `tail` names.
    class Parts final : public text::TextSink {
     public:
      Parts(const LostTail& tail, text::TextSink& out) : tail_(tail), out_(out) {}
      void write(std::string_view piece) override {
        for (const auto& [from, to] : {std::pair{tail_.beforeFrom, tail_.beforeTo},
                                       std::pair{tail_.afterFrom, tail_.afterTo}}) {
          const std::uint64_t b = std::max(from, at_), e = std::min(to, at_ + piece.size());
          if (b < e) out_.write(piece.substr(static_cast<std::size_t>(b - at_),
                                             static_cast<std::size_t>(e - b)));
        }
        at_ += piece.size();
      }
      void finish() override {}

     private:
      const LostTail& tail_;
      text::TextSink& out_;
      std::uint64_t at_ = 0;
    } parts(tail, out);
    line.readBack(parts, pieceSize);
    out.write("\r\n");
  }

 private:
  enum class Phase { Keyword, OpenQuote, Name, Done };

  void look(std::string_view text) {
    std::uint64_t offset = size_;  // the line offset of text[0]
    const auto skip = [&](std::size_t n) {
      text.remove_prefix(n);
      offset += n;
    };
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
          keyword_ = offset + at - tail_.size();
          skip(at + 8 - tail_.size());
          tail_.clear();
          phase_ = Phase::OpenQuote;
          break;
        }
        case Phase::OpenQuote: {
          const std::size_t quote = text.find('"');
          if (quote == std::string_view::npos) return;
          skip(quote + 1);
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
          closeQuote_ = offset + quote;
          phase_ = Phase::Done;
          return;
        }
        case Phase::Done:
          return;
      }
    }
  }

  std::uint64_t size_ = 0;      // bytes taken
  std::uint16_t lastTwo_ = 0;   // the last two of them
  bool opens_ = false;          // they hold a "/*"
  Phase phase_ = Phase::Keyword;
  std::string tail_;
  std::uint64_t keyword_ = 0;     // once found: the line offset of the keyword
  std::uint64_t closeQuote_ = 0;  // and of the quote that ends the name
  std::string name_;
  std::uint64_t nameBytes_ = 0;
  std::uint64_t nameUnits_ = 0;
};

IncludeStage::IncludeStage(text::TextSink& next, std::string baseFile, IncludeMerger& merger,
                           const platform::SysCalls& sys, std::size_t lineBudget,
                           PieceIndex* index, platform::SpillRoom* room,
                           const CleanupSink* comments, IncludeLineNotes* notes)
    : next_(next),
      baseDirectory_(platform::baseDirectory(platform::kNativeFlavour, baseFile)),
      merger_(merger),
      lineBudget_(std::max<std::size_t>(lineBudget, 1)),
      index_(index),
      comments_(comments),
      notes_(notes),
      open_(sys, lineBudget_, room) {}

IncludeStage::~IncludeStage() = default;

void IncludeStage::write(std::string_view piece) {
  // A long piece a slice at a time, as the marks are made for one slice at most.
  forEachSlice(piece, [this](std::string_view slice) { writeSlice(slice); });
}

void IncludeStage::writeSlice(std::string_view piece) {
  if (!open_.empty()) {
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
  if (!open_.empty()) closeHeldLine();
  next_.finish();
}

void IncludeStage::hold(std::string_view text) {
  if (text.empty()) return;
  if (!scan_ && open_.spillsWith(text.size())) {
    // The line goes to a spill file: what matters of it is found as it passes from now on.
    scan_ = std::make_unique<LineScan>();
    scan_->take(open_.inMemory());
  }
  if (scan_) scan_->take(text);
  open_.append(text);
}

void IncludeStage::closeHeldLine() {
  if (!scan_) {
    lines(open_.inMemory());
    open_.clear();
    return;
  }
  const std::unique_ptr<LineScan> line = std::move(scan_);
  // The held text goes with the line, however this ends.
  struct Cleared {
    HeldText& text;
    ~Cleared() { text.clear(); }
  } cleared{open_};
  // Too long to be read again for its comments: only a keyword without a name is noted.
  if (notes_ != nullptr && line->hasKeyword() && !line->isInclude())
    notes_->add({IncludeLineNote::Kind::unquotedName, linesBefore_ + 1, 0, {}});
  ++linesBefore_;
  const std::size_t pieceSize = std::min(lineBudget_, platform::kPieceSize);
  if (line->isInclude()) {
    // The lines before this one have gone on: the comment rule stands where this one begins.
    const LostTail tail = line->findLostTail(open_, commentsBefore(), pieceSize);
    // The name is all of the line that decides where the include leads.
    include(line->includeName(), line->includeNameBytes(), line->includeNameUnits());
    if (tail.any()) LineScan::replayTail(open_, tail, next_, pieceSize);
  } else {
    open_.readBack(next_, pieceSize);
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

CommentAtEnd IncludeStage::commentsBefore() const noexcept {
  return comments_ != nullptr ? comments_->commentAtEnd() : CommentAtEnd::unknown;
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
  std::size_t counted = 0;  // with notes_: the lines before this offset are counted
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
    if (notes_ != nullptr) {
      linesBefore_ += static_cast<std::uint64_t>(
          std::count(text.begin() + static_cast<std::ptrdiff_t>(counted),
                     text.begin() + static_cast<std::ptrdiff_t>(lineStart), '\n'));
      counted = lineStart;
      // The comment rule must stand where the line begins: the text before it goes on first.
      if (name && lineStart > copied) {
        next_.write(text.substr(copied, lineStart - copied));
        copied = lineStart;
      }
      note(line, at - lineStart, name.has_value());
    }
    if (!name) continue;
    if (lineStart > copied) next_.write(text.substr(copied, lineStart - copied));
    copied = from;
    // The lines before this one have gone on: the comment rule stands where this one begins.
    LineComments comments(commentsBefore());
    comments.take(line);
    include(*name, name->size(), platform::pathLength(platform::kNativeFlavour, *name));
    const auto closeQuote = static_cast<std::size_t>(name->data() + name->size() - line.data());
    const LostTail tail = lostTail(comments.openedAt(), line.size(), at - lineStart, closeQuote);
    if (tail.any()) {
      for (const auto& [b, e] : {std::pair{tail.beforeFrom, tail.beforeTo},
                                 std::pair{tail.afterFrom, tail.afterTo}}) {
        if (e > b) next_.write(line.substr(static_cast<std::size_t>(b),
                                           static_cast<std::size_t>(e - b)));
      }
      next_.write("\r\n");
    }
  }
  if (copied < text.size()) next_.write(text.substr(copied));
  if (notes_ != nullptr)
    linesBefore_ += static_cast<std::uint64_t>(
        std::count(text.begin() + static_cast<std::ptrdiff_t>(counted), text.end(), '\n'));
}

void IncludeStage::note(std::string_view line, std::size_t keyword, bool isInclude) {
  const std::string_view before = line.substr(0, keyword);
  bool inComment = false;
  if (isInclude) {
    // After "//" (the keyword's own slash may be the second one), or inside a block comment.
    inComment = before.find("//") != std::string_view::npos ||
                (!before.empty() && before.back() == '/');
    if (!inComment) {
      LineComments comments(commentsBefore());
      comments.take(before);
      inComment = comments.inside();
    }
    if (!inComment) return;
  }
  // Its column in characters: the bytes before it that do not continue a UTF-8 sequence.
  std::uint64_t column = 1;
  for (const char c : before)
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++column;
  notes_->add({isInclude ? IncludeLineNote::Kind::inComment : IncludeLineNote::Kind::unquotedName,
               linesBefore_ + 1, column,
               std::string(line.substr(0, IncludeLineNotes::kTextBytes))});
}

}  // namespace ravelkin::pipeline
