// Spotting a GB18030 reading that is more likely Latin-1 or Windows-1252 text.
//
// GB18030 accepts almost any byte sequence, so a Latin-1 file that is not UTF-8 is read as
// GB18030: "H\xF6he" becomes two CJK-looking characters. Such a reading is doubtful when every
// non-ASCII byte that starts a pair is followed by an ASCII letter or digit (as in "H\xF6he",
// "\xB0C") and no pair of two non-ASCII bytes (real double-byte CJK text) occurs.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace ravelkin::ext {

struct DoubtfulPlace {
  std::size_t line = 0;    // 1-based, counted as the text-form rules split lines
  std::size_t column = 0;  // 1-based, in bytes from the start of the line
  std::size_t offset = 0;  // of the high byte, from the start of the data
  std::string context;     // up to a few bytes around the place, as in the file
};

// Scans GB18030 bytes piece by piece.
class DoubtfulGb18030Scanner {
 public:
  void feed(std::string_view bytes);
  // The first doubtful place, if the whole reading is doubtful.
  std::optional<DoubtfulPlace> result() const;

 private:
  bool pendingHigh_ = false;  // the last byte fed was a high byte not yet paired
  bool pendingCr_ = false;
  bool cjk_ = false;          // a pair of two high bytes was seen
  std::size_t offset_ = 0;
  std::size_t line_ = 1;
  std::size_t column_ = 1;
  std::optional<DoubtfulPlace> first_;
  std::size_t pendingLine_ = 0;
  std::size_t pendingColumn_ = 0;
  std::size_t pendingOffset_ = 0;
  std::string window_;  // the last few bytes, for the context of the first place
  std::size_t contextLeft_ = 0;
};

}  // namespace ravelkin::ext
