// The rules of temporary file names, the same on every platform: "~LC", the low 16 bits of a
// number drawn from [0, 100000) in upper-case hexadecimal, ".TMP".
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace ravelkin::platform::tempname {

inline constexpr std::uint32_t kNumberRange = 100000;  // n is drawn from [0, 100000)
// A name is "~LC" + at most four hexadecimal digits + ".TMP".
inline constexpr std::size_t kLongestName = 11;
// There are 65536 names; after twice as many clashes the directory is as good as full.
inline constexpr int kCreateAttempts = 2 * 65536;
// A working random source gives a value that has to be drawn again once in about 64000 draws.
inline constexpr int kDrawAttempts = 64;

// A raw 32-bit random value as a number in [0, kNumberRange), no number more likely than
// another: values at or above the largest multiple of the range give nothing (draw again).
constexpr std::optional<std::uint32_t> uniformNumber(std::uint32_t raw) noexcept {
  constexpr std::uint64_t kSpan = std::uint64_t{1} << 32;
  constexpr auto kBound = static_cast<std::uint32_t>(kSpan - kSpan % kNumberRange);
  if (raw >= kBound) return std::nullopt;
  return raw % kNumberRange;
}

// The file name for `number`: the hexadecimal digits without leading zeros.
inline std::string fileName(std::uint32_t number) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  unsigned value = number & 0xFFFFu;
  char digits[4];
  std::size_t count = 0;
  do {
    digits[count++] = kDigits[value & 0xFu];
    value >>= 4;
  } while (value != 0);
  std::string name = "~LC";
  while (count > 0) name += digits[--count];
  name += ".TMP";
  return name;
}

}  // namespace ravelkin::platform::tempname
