// Writing code points as UTF-8, shared by the decoders.
#pragma once

#include <cstddef>
#include <cstring>
#include <string_view>

namespace ravelkin::codecs {

inline constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD

// Writes `cp` (at most U+10FFFF, no surrogate) in UTF-8 at `p`, which has room for 4 bytes;
// returns the bytes written.
inline std::size_t writeUtf8(char* p, char32_t cp) noexcept {
  if (cp < 0x80) {
    p[0] = static_cast<char>(cp);
    return 1;
  }
  if (cp < 0x800) {
    p[0] = static_cast<char>(0xC0 | (cp >> 6));
    p[1] = static_cast<char>(0x80 | (cp & 0x3F));
    return 2;
  }
  if (cp < 0x10000) {
    p[0] = static_cast<char>(0xE0 | (cp >> 12));
    p[1] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    p[2] = static_cast<char>(0x80 | (cp & 0x3F));
    return 3;
  }
  p[0] = static_cast<char>(0xF0 | (cp >> 18));
  p[1] = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
  p[2] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
  p[3] = static_cast<char>(0x80 | (cp & 0x3F));
  return 4;
}

// Writes U+FFFD at `p`, which has room for 3 bytes; returns the bytes written.
inline std::size_t putReplacement(char* p) noexcept {
  std::memcpy(p, kReplacement.data(), kReplacement.size());
  return kReplacement.size();
}

}  // namespace ravelkin::codecs
