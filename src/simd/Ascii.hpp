// Runs of ASCII bytes, which most of the decoders' input is: finding their end, following their
// line breaks in the same pass (what a decoder needs to hand on the line breaks of its text
// without another scan over it), and copying them.
#pragma once

#include <cstddef>
#include <cstdint>

#include "simd/Simd.hpp"

namespace ravelkin::simd::ascii {

// The line breaks of a text seen so far, in the sense of simd::LineBreaks: whether every CR is
// followed by an LF and every LF preceded by a CR (an LF that starts the text and a CR that ends
// it aside), and how many LFs there are.
struct LineState {
  explicit LineState(bool startsWithLf) noexcept : crBefore(startsWithLf) {}

  // Text other than a break comes next (a character that is not ASCII).
  void beforeOther() noexcept {
    bad |= crBefore;
    crBefore = false;
  }

  bool crBefore;  // the last byte was a CR (or, at the start, stands for one before an LF)
  bool bad = false;
  std::uint64_t lineFeeds = 0;
};

// The position of the first byte at or after `i` that is not ASCII (>= 0x80), or `n`.
inline std::size_t skip(const unsigned char* s, std::size_t i, std::size_t n) noexcept {
  return table().skipAscii(s, i, n);
}
inline std::size_t skip(const char* s, std::size_t i, std::size_t n) noexcept {
  return skip(reinterpret_cast<const unsigned char*>(s), i, n);
}

// The same, with the breaks of the bytes in between added to `lines`.
inline std::size_t skipCountingBreaks(const unsigned char* s, std::size_t i, std::size_t n,
                                      LineState& lines) noexcept {
  return table().skipAsciiCountingBreaks(s, i, n, lines);
}

// Copies the ASCII bytes of s[i, n) to dst[used, size) while there is room, moving `i` and `used`
// on: it stops at the first byte that is not ASCII, at the end of the input or when the room is
// full. The text is touched once, scanned as it is copied; a vector step may write a few bytes
// past the ASCII ones within the room, which the caller writes over.
inline void copy(const unsigned char* s, std::size_t& i, std::size_t n, char* dst,
                 std::size_t& used, std::size_t size) noexcept {
  table().copyAscii(s, i, n, dst, used, size);
}

}  // namespace ravelkin::simd::ascii
