// Finding runs of bytes that the stateful decoders (UTF-7, ISO-2022-CN) copy unchanged: the
// bytes that stand for themselves in the initial state, which is where nearly all of such a file
// is. Vector scans where SSE2 is there, a byte loop otherwise.
#pragma once

#include <cstddef>

#if defined(__SSE2__)
#include <bit>
#include <emmintrin.h>
#endif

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
#if defined(__SSE2__)
  const __m128i space = _mm_set1_epi8(0x20);
  const __m128i tilde = _mm_set1_epi8(0x7D);
  const __m128i tab = _mm_set1_epi8('\t');
  const __m128i lf = _mm_set1_epi8('\n');
  const __m128i cr = _mm_set1_epi8('\r');
  const __m128i plus = _mm_set1_epi8('+');
  const __m128i backslash = _mm_set1_epi8('\\');
  while (n - i >= 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i));
    // Signed compares: bytes of 80 or more are negative, below 20.
    const __m128i control = _mm_andnot_si128(
        _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, tab), _mm_cmpeq_epi8(v, lf)),
                     _mm_cmpeq_epi8(v, cr)),
        _mm_cmplt_epi8(v, space));
    const __m128i other = _mm_or_si128(_mm_cmpgt_epi8(v, tilde),
                                       _mm_or_si128(_mm_cmpeq_epi8(v, plus),
                                                    _mm_cmpeq_epi8(v, backslash)));
    const auto mask = static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(control, other)));
    if (mask != 0) return i + static_cast<std::size_t>(std::countr_zero(mask));
    i += 16;
  }
#endif
  while (i < n && utf7Direct(s[i])) ++i;
  return i;
}

// The position of the first byte at or after `i` that is not iso2022Plain, or `n`.
inline std::size_t skipIso2022Plain(const unsigned char* s, std::size_t i, std::size_t n) noexcept {
#if defined(__SSE2__)
  const __m128i esc = _mm_set1_epi8(0x1B);
  const __m128i so = _mm_set1_epi8(0x0E);
  const __m128i si = _mm_set1_epi8(0x0F);
  const __m128i last = _mm_set1_epi8(0x7E);
  while (n - i >= 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i));
    const __m128i stop = _mm_or_si128(
        _mm_or_si128(_mm_cmpeq_epi8(v, esc), _mm_cmpeq_epi8(v, so)),
        _mm_or_si128(_mm_cmpeq_epi8(v, si), _mm_cmpgt_epi8(v, last)));
    // Bytes of 80 or more are negative to the signed compare; their high bit catches them.
    const auto mask = static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(stop, v)));
    if (mask != 0) return i + static_cast<std::size_t>(std::countr_zero(mask));
    i += 16;
  }
#endif
  while (i < n && iso2022Plain(s[i])) ++i;
  return i;
}

}  // namespace ravelkin::simd::runs
