// Finding runs of ASCII bytes quickly; shared by the decoders, whose input is mostly ASCII.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace ravelkin::simd::ascii {

#if defined(__SSE2__)
// Bit i set for every byte i of the 16 at `p` that is not ASCII.
inline unsigned highBits16(const unsigned char* p) noexcept {
  const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  return static_cast<unsigned>(_mm_movemask_epi8(v));
}
#else
// The high bit of every byte of the 8 at `p`; zero if all 8 are ASCII.
inline std::uint64_t highBits8(const unsigned char* p) noexcept {
  std::uint64_t w;
  std::memcpy(&w, p, sizeof w);
  return w & 0x8080808080808080ULL;
}
// The index of the first non-ASCII byte within the 8 that gave `bits` (non-zero).
inline std::size_t firstHighByte(std::uint64_t bits) noexcept {
  if constexpr (std::endian::native == std::endian::little)
    return static_cast<std::size_t>(std::countr_zero(bits)) / 8;
  else
    return static_cast<std::size_t>(std::countl_zero(bits)) / 8;
}
#endif

// The position of the first byte at or after `i` that is not ASCII (>= 0x80), or `n`.
inline std::size_t skip(const unsigned char* s, std::size_t i, std::size_t n) noexcept {
#if defined(__SSE2__)
  while (n - i >= 64) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i + 16));
    const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i + 32));
    const __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i + 48));
    const __m128i any = _mm_or_si128(_mm_or_si128(a, b), _mm_or_si128(c, d));
    if (_mm_movemask_epi8(any) != 0) break;
    i += 64;
  }
  while (n - i >= 16) {
    const unsigned m = highBits16(s + i);
    if (m != 0) return i + static_cast<std::size_t>(std::countr_zero(m));
    i += 16;
  }
#else
  while (n - i >= 16) {
    const std::uint64_t a = highBits8(s + i);
    const std::uint64_t b = highBits8(s + i + 8);
    if ((a | b) != 0) {
      if (a != 0) return i + firstHighByte(a);
      return i + 8 + firstHighByte(b);
    }
    i += 16;
  }
#endif
  while (i < n && s[i] < 0x80) ++i;
  return i;
}

inline std::size_t skip(const char* s, std::size_t i, std::size_t n) noexcept {
  return skip(reinterpret_cast<const unsigned char*>(s), i, n);
}

}  // namespace ravelkin::simd::ascii
