// Finding line breaks quickly: the text-form rules look at every CR and LF of whole files.
#pragma once

#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace ravelkin::platform {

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

// Copies [src, first CR or LF) to dst and returns the position of that break (or end). May
// write up to 15 bytes past the copied run, within dst + (end - src).
inline const char* copyUntilLineBreak(const char* src, const char* end, char* dst) noexcept {
  const char* const start = src;
#if defined(__SSE2__)
  const __m128i cr = _mm_set1_epi8('\r');
  const __m128i lf = _mm_set1_epi8('\n');
  while (end - src >= 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + (src - start)), v);
    const int mask =
        _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(v, cr), _mm_cmpeq_epi8(v, lf)));
    if (mask != 0) return src + __builtin_ctz(static_cast<unsigned>(mask));
    src += 16;
  }
#endif
  const char* stop = findLineBreak(src, end);
  std::memcpy(dst + (src - start), src, static_cast<std::size_t>(stop - src));
  return stop;
}

}  // namespace ravelkin::platform
