// Spotting a GB18030 reading that is more likely Latin-1 or Windows-1252 text.
//
// GB18030 (read leniently) accepts any byte sequence, so every Latin-1 file that is not UTF-8 is
// read as GB18030: "H\xF6he" becomes two CJK-looking characters. The two texts differ in where
// their non-ASCII characters stand. A Latin-1 letter stands alone inside an ASCII word: its byte,
// read as GB18030, starts a pair whose second byte is the word's next letter ("H\xF6he"), or it
// takes a second accented letter along ("\xE7\xE3o" of "a\xE7\xE3o"), or, before a blank or a
// line's end, it is no character at all ("caf\xE9 "). Chinese text comes in runs of several
// double-byte characters, between blanks, punctuation or ASCII words, and is always well formed.
// The scanner counts the non-ASCII runs of either kind; a reading is doubtful when the Latin-1
// kind outweighs the Chinese kind. Once a thousand runs are counted and one kind leads the other
// eightfold, the verdict is taken and the rest of the file is not looked at, so that the scan of a
// large file costs next to nothing beside its decode.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace ravelkin::text {

// Scans GB18030 bytes piece by piece (pieces of any size), skipping ASCII runs quickly; it keeps
// no more than the run it is in.
class DoubtfulGb18030Scanner {
 public:
  void feed(std::string_view bytes);
  // The offset of the first Latin-1-looking run's first byte, if the whole reading is doubtful.
  std::optional<std::uint64_t> result() const;
  // The offset of the first Latin-1-looking run's first byte among the runs ended so far.
  std::optional<std::uint64_t> firstLatin() const noexcept { return tally_.firstLatin; }
  // The offset of the first byte of the run the bytes fed so far end in, while the verdict is
  // open: result() counts that run as it stands if no more bytes come.
  std::optional<std::uint64_t> openRun() const noexcept {
    if (!inRun_ || settled_) return std::nullopt;
    return run_.start;
  }
  // Whether the verdict is taken: no later byte can change result().
  bool settled() const noexcept { return settled_; }

 private:
  // A run of non-ASCII characters not yet ended by an ASCII byte.
  struct Run {
    std::uint64_t start = 0;     // the offset of its first byte
    std::uint32_t characters = 0;  // complete characters in it
    unsigned char before = 0;    // the byte before it, 0 at the start of the input
    unsigned char trail = 0;     // the ASCII second byte of its last character, else 0
    bool illFormed = false;      // a byte in it that starts no GB18030 character
  };
  struct Tally {
    std::uint64_t latin = 0;
    std::uint64_t chinese = 0;
    std::optional<std::uint64_t> firstLatin;
  };
  static void count(const Run& run, unsigned char after, Tally& tally) noexcept;
  static bool settled(const Tally& tally) noexcept;

  Tally tally_;
  Run run_;
  bool inRun_ = false;
  bool settled_ = false;        // the verdict is taken
  int stage_ = 0;               // bytes of the current character seen (0: between characters)
  unsigned char previous_ = 0;  // the last byte fed
  std::uint64_t offset_ = 0;    // bytes fed so far
};

// The line and column (1-based; lines split as the text-form rules split them, columns in
// bytes) of the byte that follows all the bytes fed.
class LinePosition {
 public:
  void feed(std::string_view bytes);
  std::uint64_t line() const noexcept { return line_; }
  std::uint64_t column() const noexcept { return column_; }

 private:
  std::uint64_t line_ = 1;
  std::uint64_t column_ = 1;
  bool pendingCr_ = false;
};

// The place a warning about a doubtful GB18030 reading points at, gathered while the bytes are
// read, so that the warning quotes the bytes the reading itself saw (the file may have changed
// since: a conversion in place has rewritten it) and the file is not read again. Keeps no more
// than the bytes around one place and those of the run the input ends in.
class DoubtfulGb18030Reading {
 public:
  // Bytes kept on either side of the place.
  static constexpr std::size_t kAround = 12;

  struct Place {
    std::uint64_t offset = 0;  // of the first Latin-1-looking run's first byte
    std::uint64_t line = 0;    // its line and column, as LinePosition counts them
    std::uint64_t column = 0;
    // The input's bytes [offset - before, offset + kAround), fewer at the input's ends, where
    // before = min(offset, kAround).
    std::string around;
    std::size_t before = 0;
  };

  void feed(std::string_view bytes);
  // The first doubtful place, if the whole reading fed so far is doubtful.
  std::optional<Place> result() const;
  // The place of the first non-ASCII byte fed, if any: where a warning points when the reading
  // is doubtful for other reasons than Latin-1 letters.
  std::optional<Place> firstNonAscii() const {
    if (!first_) return std::nullopt;
    return first_->place;
  }

 private:
  // A run's place, its bytes after it still being gathered while `around` is short.
  struct Capture {
    Place place;
    bool complete() const noexcept { return place.around.size() >= place.before + kAround; }
    void gather(std::string_view piece, std::uint64_t pieceOffset);
  };
  Capture captureAt(std::uint64_t offset, std::string_view piece) const;

  DoubtfulGb18030Scanner scanner_;
  LinePosition position_;     // after all bytes fed, until a place is found or the verdict taken
  std::string recent_;        // the last kAround bytes fed
  std::uint64_t fed_ = 0;     // bytes fed so far
  std::optional<Capture> found_;  // the first Latin-1-looking run's place
  std::optional<Capture> open_;   // the place of the run the input ends in, while undecided
  std::optional<Capture> first_;  // the first non-ASCII byte's place
};

}  // namespace ravelkin::text
