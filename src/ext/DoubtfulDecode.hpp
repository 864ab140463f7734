// Spotting a GB18030 reading that is more likely Latin-1 or Windows-1252 text.
//
// GB18030 accepts almost any byte sequence, so a Latin-1 file that is not UTF-8 is read as
// GB18030: "H\xF6he" becomes two CJK-looking characters. Such a reading is doubtful when every
// non-ASCII byte that starts a pair is followed by an ASCII letter or digit (as in "H\xF6he",
// "\xB0C") and no pair of two non-ASCII bytes (real double-byte CJK text) occurs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace ravelkin::ext {

// Scans GB18030 bytes piece by piece, skipping ASCII runs quickly.
class DoubtfulGb18030Scanner {
 public:
  void feed(std::string_view bytes);
  // The offset of the first doubtful pair's high byte, if the whole reading is doubtful.
  std::optional<std::uint64_t> result() const;

 private:
  bool pendingHigh_ = false;  // the last byte fed was a high byte not yet paired
  std::uint64_t pendingOffset_ = 0;
  bool cjk_ = false;  // a pair of two high bytes was seen
  std::uint64_t offset_ = 0;
  std::optional<std::uint64_t> first_;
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

// `text` made fit for one line of a message: valid UTF-8 that is printable stays as it is; a
// control character (C0, DEL, C1; tab, CR and LF among them) and a byte that is not part of valid
// UTF-8 become "\xNN" (for a C1 character, of its code point), so that the result is one line of
// valid UTF-8 whatever the bytes of a file or a file name were.
std::string printableLine(std::string_view text);

}  // namespace ravelkin::ext
