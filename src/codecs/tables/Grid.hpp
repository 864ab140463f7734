// The shape of the generated code tables (tools/codec-tables/ makes them from the system's
// converter; never edit the generated files by hand).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace ravelkin::codecs::tables {

// The characters of a two-byte code: a rectangle of first bytes by second bytes. A cell holds
// the low 16 bits of the code point, 0 where the pair is no character; a set bit of `plane2`
// (nullptr if none is set) puts the cell's character in plane 2 (U+2xxxx), where the codes' few
// characters beyond the BMP all are.
struct Grid {
  std::uint8_t firstLo, firstHi, secondLo, secondHi;
  const std::uint16_t* cells;
  const std::uint8_t* plane2;

  // The character of the pair, or 0. Bytes outside the rectangle are no character.
  constexpr char32_t at(unsigned first, unsigned second) const noexcept {
    if (first < firstLo || first > firstHi || second < secondLo || second > secondHi) return 0;
    const std::size_t width = std::size_t{secondHi} - secondLo + 1;
    const std::size_t i = (first - firstLo) * width + (second - secondLo);
    if (plane2 != nullptr && (plane2[i / 8] >> (i % 8)) & 1) return 0x20000 | char32_t{cells[i]};
    return cells[i];
  }
};

// A pair whose character differs from that of the grid a code page's pairs are written against
// (GBK's against GB18030's two-byte codes): `cp` 0 where the pair is no character.
struct PairChange {
  std::uint8_t first, second;
  std::uint16_t cp;
};

// The characters of bytes 80-FF of a single-byte code page, 0 where a byte is no character. In
// the table of a double-byte code page's single bytes, FFFF marks a lead byte.
using HighBytes = std::array<char16_t, 128>;
inline constexpr char16_t kLeadByte = 0xFFFF;

// A run of a linear code (GB18030's four-byte forms): codes from `start` up to the next run's
// start map to consecutive code points from `first`, or to nothing where `first` is 0.
struct LinearRun {
  std::uint32_t start;
  char32_t first;
};

}  // namespace ravelkin::codecs::tables
