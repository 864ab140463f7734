// Finding runs of bytes that the stateful decoders (UTF-7, ISO-2022-CN) copy unchanged: the
// bytes that stand for themselves in the initial state, which is where nearly all of such a file
// is.
#pragma once

#include <cstddef>

#include "simd/Simd.hpp"

namespace ravelkin::simd::runs {

// A byte that UTF-7 takes directly outside base64: printable ASCII but for '+', '\' and '~',
// and TAB, LF and CR (RFC 2152's direct and optionally direct characters).
constexpr bool utf7Direct(unsigned c) noexcept {
  return (c >= 0x20 && c <= 0x7D && c != '+' && c != '\\') || c == '\t' || c == '\n' ||
         c == '\r';
}

// A byte that ISO-2022-CN takes as itself in ASCII mode: below 7F, but for ESC, SO and SI.
constexpr bool iso2022Plain(unsigned c) noexcept {
  return c < 0x7F && c != 0x1B && c != 0x0E && c != 0x0F;
}

// The position of the first byte at or after `i` that is not utf7Direct, or `n`.
inline std::size_t skipUtf7Direct(const unsigned char* s, std::size_t i, std::size_t n) noexcept {
  return table().skipUtf7Direct(s, i, n);
}

// The position of the first byte at or after `i` that is not iso2022Plain, or `n`.
inline std::size_t skipIso2022Plain(const unsigned char* s, std::size_t i, std::size_t n) noexcept {
  return table().skipIso2022Plain(s, i, n);
}

}  // namespace ravelkin::simd::runs
