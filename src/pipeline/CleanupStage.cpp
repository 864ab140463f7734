#include "pipeline/CleanupStage.hpp"

#include <string>
#include <string_view>
#include <utility>

#include "pipeline/HeldText.hpp"
#include "pipeline/PieceIndex.hpp"
#include "simd/Scan.hpp"

namespace ravelkin::pipeline {

namespace {

// START[\s\S]*?END replaced by a literal: START, then the nearest END that begins after it.
class BlockRule final : public text::TextSink {
 public:
  // A block without END is handed on to `replay`, which writes to `out`.
  BlockRule(text::TextSink& out, text::TextSink& replay, const PieceIndex& index, Mark startMark,
            std::string_view start, Mark endMark, std::string_view end,
            std::string_view replacement, std::size_t& count, const platform::SysCalls& sys,
            std::size_t budget, platform::SpillRoom* room)
      : out_(out),
        replay_(replay),
        start_(index, startMark, simd::scan::Needle(start)),
        end_(index, endMark, simd::scan::Needle(end)),
        replacement_(replacement),
        count_(count),
        held_(sys, budget, room) {}

  void write(std::string_view piece) override {
    while (!piece.empty()) piece = inside_ ? inside(piece) : outside(piece);
  }

  // Whether all the rule has taken went on as text outside a block (or is matched), so that the
  // rules after it have seen all of it: nothing held that may begin START, no block open.
  bool waiting() const noexcept { return !inside_ && pending_.empty(); }
  // For the text taken so far: inside a block whose END may still come, outside one, or unknown
  // where held bytes may still begin START or END with the next ones.
  CommentAtEnd insideAtEnd() const noexcept {
    if (inside_) return edge_.empty() ? CommentAtEnd::open : CommentAtEnd::unknown;
    return pending_.empty() ? CommentAtEnd::closed : CommentAtEnd::unknown;
  }

  void finish() override {
    if (inside_) {
      // No END: the block stays, and so does everything after it.
      holdStart();
      held_.handOn(replay_);
      inside_ = false;
    } else {
      emit(pending_);
      pending_.clear();
    }
    out_.finish();
  }

 private:
  void emit(std::string_view text) {
    if (!text.empty()) out_.write(text);
  }

  // Looks for START; returns what follows it once found.
  std::string_view outside(std::string_view piece) {
    if (!pending_.empty()) {
      const simd::scan::Straddle s =
          simd::scan::findStraddling(pending_, piece, start_.needle().text());
      if (s.kind == simd::scan::Straddle::Whole) {
        emit(std::string_view(pending_).substr(0, s.at));
        open();
        pending_.clear();
        return piece.substr(s.endInAfter);
      }
      if (s.kind == simd::scan::Straddle::Open) {
        emit(std::string_view(pending_).substr(0, s.at));
        pending_.erase(0, s.at);
        pending_.append(piece);
        return {};
      }
      emit(pending_);
      pending_.clear();
    }
    const std::size_t at = start_.find(piece);
    if (at != simd::scan::npos) {
      emit(piece.substr(0, at));
      open();
      return piece.substr(at + start_.needle().size());
    }
    const std::size_t keep = simd::scan::openPrefix(piece, start_.needle().text());
    emit(piece.substr(0, piece.size() - keep));
    pending_.assign(piece.substr(piece.size() - keep));
    return {};
  }

  // START is held only once the block goes on past the piece it began in: most blocks end in it.
  void open() {
    edge_.clear();
    inside_ = true;
    startHeld_ = false;
  }
  void holdStart() {
    if (!startHeld_) held_.append(start_.needle().text());
    startHeld_ = true;
  }

  // Looks for END; returns what follows it once found.
  std::string_view inside(std::string_view piece) {
    if (!edge_.empty()) {
      const simd::scan::Straddle s = simd::scan::findStraddling(edge_, piece, end_.needle().text());
      if (s.kind == simd::scan::Straddle::Whole) return close(piece.substr(s.endInAfter));
      if (s.kind == simd::scan::Straddle::Open) {
        holdStart();
        held_.append(piece);
        edge_.erase(0, s.at);
        edge_.append(piece);
        return {};
      }
    }
    const std::size_t at = end_.find(piece);
    if (at != simd::scan::npos) return close(piece.substr(at + end_.needle().size()));
    holdStart();
    held_.append(piece);
    edge_.assign(piece.substr(piece.size() - simd::scan::openPrefix(piece, end_.needle().text())));
    return {};
  }

  std::string_view close(std::string_view rest) {
    if (startHeld_) held_.clear();
    edge_.clear();
    inside_ = false;
    ++count_;
    emit(replacement_);
    return rest;
  }

  text::TextSink& out_;
  text::TextSink& replay_;
  KeywordFinder start_;
  KeywordFinder end_;
  const std::string_view replacement_;
  std::size_t& count_;
  bool inside_ = false;
  bool startHeld_ = false;  // inside: held_ has START
  std::string pending_;     // outside: an end of the text so far that may begin START
  HeldText held_;           // inside: START and everything after it, once START is held
  std::string edge_;     // inside: an end of the text after START that may begin END
};

// Splits at CR LF, lone CR and lone LF and ends every line with CR LF, as setting a list from a
// text does: a lone CR gains an LF, a lone LF a CR, a last line without a break gets one.
class LineBreaks final : public text::TextSink {
 public:
  LineBreaks(text::TextSink& out, const PieceIndex& index) : out_(out), index_(index) {}

  void write(std::string_view piece) override {
    const char* const p = piece.data();
    const std::size_t n = piece.size();
    std::size_t offset = 0;
    const bool marked = index_.locate(piece, offset);
    std::size_t i = 0;
    std::size_t run = 0;  // piece[run, i) is to be written as it is
    if (afterCr_ && n > 0) {
      afterCr_ = false;
      if (p[0] == '\n') {
        i = 1;
      } else {
        out_.write("\n");
      }
    }
    while (i < n) {
      i = marked ? nextStop(p, i, n, offset) : simd::scan::skipPairedBreaks(p, i, n);
      if (i == n) break;
      const char c = p[i];
      if (c == '\r') {
        if (i + 1 < n) {
          if (p[i + 1] == '\n') {
            i += 2;
          } else {
            // A lone CR gains its LF.
            out_.write(piece.substr(run, i + 1 - run));
            out_.write("\n");
            run = ++i;
          }
        } else {
          // Whether an LF follows shows in the next piece.
          out_.write(piece.substr(run, i + 1 - run));
          afterCr_ = true;
          run = ++i;
        }
      } else if (c == '\n') {
        // A lone LF: CR LF instead.
        if (i > run) out_.write(piece.substr(run, i - run));
        out_.write("\r\n");
        run = ++i;
      } else {
        ++i;
      }
    }
    if (n > run) out_.write(piece.substr(run, n - run));
    if (n > 0) {
      wrote_ = true;
      last_ = p[n - 1];
    }
  }

  void finish() override {
    if (afterCr_) {
      out_.write("\n");
    } else if (wrote_ && last_ != '\n') {
      out_.write("\r\n");
    }
    out_.finish();
  }

 private:
  // What skipPairedBreaks gives, from the piece's marks: p[i] itself if it is a break (an LF
  // that starts the text, or a pair's CR), the next lone break, or a CR that ends the text.
  std::size_t nextStop(const char* p, std::size_t i, std::size_t n, std::size_t offset) noexcept {
    if (p[i] == '\r' || p[i] == '\n') return i;
    const std::size_t lone = lone_.next(index_, offset + i, offset + n);
    if (lone != simd::scan::npos) return lone - offset;
    return p[n - 1] == '\r' ? n - 1 : n;
  }

  text::TextSink& out_;
  const PieceIndex& index_;
  MarkCursor lone_{Mark::loneBreak};
  bool afterCr_ = false;  // the text so far ends in a CR (written already), its LF not yet seen
  bool wrote_ = false;
  char last_ = 0;
};

constexpr simd::scan::Needle kZeroX("0x");

// \s*?0x\s*?\n replaced by a literal: a "0x" followed by white space up to the first LF, with the
// whole run of white space before it (back to the end of the previous match at most).
class TrailerRule final : public text::TextSink {
 public:
  TrailerRule(text::TextSink& out, const PieceIndex& index, std::string_view replacement,
              std::size_t& count, const platform::SysCalls& sys, std::size_t budget,
              platform::SpillRoom* room)
      : out_(out), index_(index), replacement_(replacement), count_(count),
        run_(sys, budget, room), tail_(sys, budget, room) {}

  void write(std::string_view piece) override {
    std::size_t i = 0;
    while (i < piece.size()) i = phase_ == Phase::Text ? scan(piece, i) : step(piece, i);
  }

  void finish() override {
    switch (phase_) {
      case Phase::Text: break;
      case Phase::Run: handOnRun(); break;
      case Phase::Zero:
        handOnRun();
        out_.write("0");
        break;
      case Phase::Tail:
        handOnRun();
        out_.write("0x");
        tail_.handOn(out_);
        break;
    }
    phase_ = Phase::Text;
    out_.finish();
  }

  // The stage's input is about to go: a run held as a view of it is copied.
  void settle() {
    if (!runView_.empty()) run_.append(std::exchange(runView_, {}));
  }

 private:
  // Text: nothing held. Run: the run holds white space that may stand before a "0x". Zero: the
  // run, then a "0". Tail: the run, "0x", then tail_: the white space after it, no LF yet.
  enum class Phase { Text, Run, Zero, Tail };

  // The run is run_, or, while the stage's input lasts, runView_: most runs are the indentation
  // before a block that the rule before removes, and end as soon as the text after the block
  // begins, so they are not copied unless they outlast the input.
  void holdRun(std::string_view text) {
    std::size_t offset = 0;
    if (run_.empty() && runView_.empty() && index_.locate(text, offset)) {
      runView_ = text;
    } else {
      settle();
      run_.append(text);
    }
  }
  void handOnRun() {
    if (!runView_.empty()) out_.write(std::exchange(runView_, {}));
    if (!run_.empty()) run_.handOn(out_);
  }
  void clearRun() noexcept {
    runView_ = {};
    run_.clear();
  }

  void emit(std::string_view text) {
    if (!text.empty()) out_.write(text);
  }

  void matched() {
    emit(replacement_);
    ++count_;
  }

  // Nothing held, and the byte before `from` is no white space (or a match ends there): looks
  // for whole trailers inside the piece, then holds what the piece's end may leave open.
  std::size_t scan(std::string_view piece, std::size_t from) {
    const std::size_t n = piece.size();
    std::size_t pos = from;  // piece[from, pos) is written
    std::size_t look = from;
    // The start of the white space that ends at `at`, back to pos at most.
    auto runStart = [&](std::size_t at) {
      return simd::scan::spaceRunStart(piece.data(), pos, at);
    };
    // Where the white space after a "0x" ends: at an LF (a match), at the end of the piece (still
    // open), or at anything else (no match; the scan goes on).
    std::size_t tailEnd = 0;
    const auto tailStops = [&](std::size_t at) {
      std::size_t t = at + 2;
      while (t < n && piece[t] != '\n' && simd::scan::isSpace(piece[t])) ++t;
      tailEnd = t;
      return t == n || piece[t] == '\n';
    };
    for (;;) {
      const std::size_t at = findZeroX(piece, look, tailStops);
      if (at == simd::scan::npos) break;
      if (tailEnd < n) {
        emit(piece.substr(pos, runStart(at) - pos));
        matched();
        pos = look = tailEnd + 1;
        continue;
      }
      const std::size_t begin = runStart(at);
      emit(piece.substr(pos, begin - pos));
      holdRun(piece.substr(begin, at - begin));
      tail_.append(piece.substr(at + 2));
      phase_ = Phase::Tail;
      return n;
    }
    if (pos < n) {
      const char last = piece[n - 1];
      if (last == '0' || simd::scan::isSpace(last)) {
        const std::size_t runEnd = last == '0' ? n - 1 : n;
        const std::size_t begin = runStart(runEnd);
        emit(piece.substr(pos, begin - pos));
        holdRun(piece.substr(begin, runEnd - begin));
        phase_ = last == '0' ? Phase::Zero : Phase::Run;
        return n;
      }
      emit(piece.substr(pos));
    }
    return n;
  }

  // What simd::scan::findIf gives for "0x", from the piece's marks where it has them. A mark is a
  // "0x" followed by white space, the only ones `accept` takes inside a text; one that ends the
  // text is looked at on its own, since what follows it there is not known to the index.
  template <class Accept>
  std::size_t findZeroX(std::string_view piece, std::size_t from, Accept& accept) {
    std::size_t offset = 0;
    if (!index_.locate(piece, offset)) return simd::scan::findIf(piece, kZeroX, from, accept);
    const std::size_t n = piece.size();
    if (from > n || n - from < kZeroX.size()) return simd::scan::npos;
    for (;;) {
      const std::size_t mark = zeroX_.next(index_, offset + from, offset + n - 2);
      if (mark == simd::scan::npos) break;
      if (accept(mark - offset)) return mark - offset;
      from = mark - offset + 1;
    }
    if (from <= n - 2 && piece[n - 2] == '0' && piece[n - 1] == 'x' && accept(n - 2)) return n - 2;
    return simd::scan::npos;
  }

  // Something is held: takes the next bytes from piece[i] on as the phase says.
  std::size_t step(std::string_view piece, std::size_t i) {
    const std::size_t n = piece.size();
    const char c = piece[i];
    switch (phase_) {
      case Phase::Run: {
        if (simd::scan::isSpace(c)) {
          const std::size_t j = simd::scan::skipSpaces(piece.data(), i + 1, n);
          if (j < n && piece[j] != '0') {
            // No "0x" after this white space: the run and it are plain text.
            handOnRun();
            phase_ = Phase::Text;
            return i;
          }
          holdRun(piece.substr(i, j - i));
          return j;
        }
        if (c == '0') {
          phase_ = Phase::Zero;
          return i + 1;
        }
        handOnRun();
        phase_ = Phase::Text;
        return i;
      }
      case Phase::Zero:
        if (c == 'x') {
          phase_ = Phase::Tail;
          return i + 1;
        }
        handOnRun();
        out_.write("0");
        phase_ = Phase::Text;
        return i;
      case Phase::Tail: {
        if (c == '\n') {
          clearRun();
          tail_.clear();
          matched();
          phase_ = Phase::Text;
          return i + 1;
        }
        if (simd::scan::isSpace(c)) {
          std::size_t j = i + 1;
          while (j < n && piece[j] != '\n' && simd::scan::isSpace(piece[j])) ++j;
          tail_.append(piece.substr(i, j - i));
          return j;
        }
        // No LF after this "0x": its white space may stand before the next one.
        handOnRun();
        out_.write("0x");
        std::swap(run_, tail_);
        phase_ = Phase::Run;
        return i;
      }
      case Phase::Text: break;
    }
    return i;
  }

  text::TextSink& out_;
  const PieceIndex& index_;
  MarkCursor zeroX_{Mark::zeroX};
  const std::string_view replacement_;
  std::size_t& count_;
  Phase phase_ = Phase::Text;
  HeldText run_;
  std::string_view runView_;  // valid until the stage's write returns; see holdRun
  HeldText tail_;
};

// Where text reaches a rule and the rules after it: marked a slice at a time (unless it lies in a
// piece marked already) and the trailer's run settled before the slice's buffer can be filled
// anew. The stage's input enters this way, and so does the text a block rule lets go at the end
// (a block without END, which may be most of the file).
class Marking final : public text::TextSink {
 public:
  Marking(text::TextSink& out, PieceIndex& index, TrailerRule& trailer) noexcept
      : out_(out), index_(index), trailer_(trailer) {}

  void write(std::string_view piece) override {
    forEachSlice(piece, [this](std::string_view slice) {
      const PieceIndex::Scope marked(index_, slice);
      out_.write(slice);
      trailer_.settle();
    });
  }
  void finish() override { out_.finish(); }

 private:
  text::TextSink& out_;
  PieceIndex& index_;
  TrailerRule& trailer_;
};

class CleanupStage final : public CleanupSink {
 public:
  CleanupStage(text::TextSink& out, const platform::SysCalls& sys, CleanupCounts* counts,
               std::size_t budget, PieceIndex* index, platform::SpillRoom* room)
      : counts_(counts != nullptr ? *counts : own_),
        index_(index != nullptr ? *index : ownIndex_),
        trailer_(out, index_, kCleanupReplacements[3], counts_[3], sys, budget, room),
        toTrailer_(trailer_, index_, trailer_),
        ifData_(trailer_, toTrailer_, index_, Mark::beginIfData, "/begin IF_DATA",
                Mark::endIfData, "/end IF_DATA", kCleanupReplacements[2], counts_[2], sys,
                budget, room),
        toIfData_(ifData_, index_, trailer_),
        comment_(ifData_, toIfData_, index_, Mark::commentOpen, "/*", Mark::commentClose, "*/",
                 kCleanupReplacements[1], counts_[1], sys, budget, room),
        breaks_(comment_, index_),
        toBreaks_(breaks_, index_, trailer_),
        a2ml_(breaks_, toBreaks_, index_, Mark::beginA2ml, "/begin A2ML", Mark::endA2ml,
              "/end A2ML", kCleanupReplacements[0], counts_[0], sys, budget, room),
        toA2ml_(a2ml_, index_, trailer_) {}

  // Every rule finds its keywords in the marks of this piece (or of the piece it is part of).
  void write(std::string_view piece) override { toA2ml_.write(piece); }
  void finish() override { toA2ml_.finish(); }

  CommentAtEnd commentAtEnd() const noexcept override {
    // The line breaks between the two rules hold nothing back that could make or break a mark.
    if (!a2ml_.waiting()) return CommentAtEnd::unknown;
    return comment_.insideAtEnd();
  }

 private:
  CleanupCounts own_{};
  CleanupCounts& counts_;
  PieceIndex ownIndex_;
  PieceIndex& index_;
  // In the order of construction: each rule writes to the one declared before it.
  TrailerRule trailer_;
  Marking toTrailer_;
  BlockRule ifData_;
  Marking toIfData_;
  BlockRule comment_;
  LineBreaks breaks_;
  Marking toBreaks_;
  BlockRule a2ml_;
  Marking toA2ml_;
};

}  // namespace

std::unique_ptr<CleanupSink> makeCleanupStage(text::TextSink& out, const platform::SysCalls& sys,
                                              CleanupCounts* counts, std::size_t holdBudget,
                                              PieceIndex* index, platform::SpillRoom* room) {
  return std::make_unique<CleanupStage>(out, sys, counts, holdBudget, index, room);
}

std::unique_ptr<CleanupSink> makeCleanupStage(text::TextSink& out, const platform::SysCalls& sys,
                                              CleanupCounts* counts) {
  return makeCleanupStage(out, sys, counts, kDefaultHoldBudget);
}

}  // namespace ravelkin::pipeline
