// Finding line breaks quickly: the text-form rules look at every CR and LF of whole files.
#pragma once

#include <cstdint>
#include <cstring>
#include <string_view>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace ravelkin::simd {

// The first CR or LF in [p, end), or end.
inline const char* findLineBreak(const char* p, const char* end) noexcept {
#if defined(__SSE2__)
  const __m128i cr = _mm_set1_epi8('\r');
  const __m128i lf = _mm_set1_epi8('\n');
  while (end - p >= 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const int mask =
        _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(v, cr), _mm_cmpeq_epi8(v, lf)));
    if (mask != 0) return p + __builtin_ctz(static_cast<unsigned>(mask));
    p += 16;
  }
#endif
  while (p < end && *p != '\r' && *p != '\n') ++p;
  return p;
}

// The number of bits set in a 16-bit mask, without relying on a population-count instruction
// (a build for any x86-64 has none, and the library routine it would call is slow).
inline std::uint64_t bitCount16(unsigned x) noexcept {
  x = x - ((x >> 1) & 0x5555u);
  x = (x & 0x3333u) + ((x >> 2) & 0x3333u);
  x = (x + (x >> 4)) & 0x0F0Fu;
  return (x + (x >> 8)) & 0x1Fu;
}

// True if every CR in `text` is followed by an LF and every LF preceded by a CR, and the text
// does not end in a CR: it is already in text form but for, perhaps, an open last line. Adds the
// number of CR LF pairs to *pairs.
inline bool onlyCrLfPairs(std::string_view text, std::uint64_t* pairs) noexcept {
  const char* p = text.data();
  const char* const end = p + text.size();
  std::uint64_t count = 0;
  bool crBefore = false;  // the byte before p is a CR
#if defined(__SSE2__)
  const __m128i cr = _mm_set1_epi8('\r');
  const __m128i lf = _mm_set1_epi8('\n');
  while (end - p >= 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const auto crs = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, cr)));
    const auto lfs = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, lf)));
    // An LF exactly where a CR stands one byte before.
    if ((((crs << 1) | (crBefore ? 1u : 0u)) & 0xFFFFu) != lfs) return false;
    count += bitCount16(lfs);
    crBefore = (crs & 0x8000u) != 0;
    p += 16;
  }
#endif
  for (; p < end; ++p) {
    const bool isLf = *p == '\n';
    if (isLf != crBefore) return false;
    if (isLf) ++count;
    crBefore = *p == '\r';
  }
  if (crBefore) return false;
  *pairs += count;
  return true;
}

}  // namespace ravelkin::simd
