// Finding the end of a run of ASCII bytes and following its line breaks in the same pass: what a
// decoder needs to hand on the line breaks of its text without another scan over it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "simd/ByteScan.hpp"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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

namespace detail {
// The breaks of `count` (at most 16) bytes whose CRs and LFs are the bits of `crs` and `lfs`.
inline void addBreaks(unsigned crs, unsigned lfs, unsigned count, LineState& lines) noexcept {
  if (count == 0) return;
  const unsigned mask = count >= 16 ? 0xFFFFu : (1u << count) - 1;
  crs &= mask;
  lfs &= mask;
  // An LF exactly where a CR stands one byte before.
  if ((((crs << 1) | (lines.crBefore ? 1u : 0u)) & mask) != lfs) lines.bad = true;
  lines.lineFeeds += simd::bitCount16(lfs);
  lines.crBefore = ((crs >> (count - 1)) & 1u) != 0;
}
}  // namespace detail

// The position of the first byte at or after `i` that is not ASCII (>= 0x80), or `n`; the
// breaks of the bytes in between are added to `lines`.
inline std::size_t skipCountingBreaks(const unsigned char* s, std::size_t i, std::size_t n,
                                      LineState& lines) noexcept {
#if defined(__SSE2__)
  const __m128i cr = _mm_set1_epi8('\r');
  const __m128i lf = _mm_set1_epi8('\n');
  // LFs are counted in the vector, a byte per lane, and summed before a lane could overflow and
  // when the run ends.
  __m128i lfCounts = _mm_setzero_si128();
  unsigned blocks = 0;
  const auto sumLfCounts = [&] {
    const __m128i sums = _mm_sad_epu8(lfCounts, _mm_setzero_si128());
    lines.lineFeeds += static_cast<std::uint64_t>(_mm_cvtsi128_si32(sums)) +
                       static_cast<std::uint64_t>(_mm_cvtsi128_si32(_mm_srli_si128(sums, 8)));
    lfCounts = _mm_setzero_si128();
    blocks = 0;
  };
  unsigned crBefore = lines.crBefore ? 1u : 0u;
  bool bad = false;
  while (n - i >= 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i));
    const auto high = static_cast<unsigned>(_mm_movemask_epi8(v));
    const __m128i isLf = _mm_cmpeq_epi8(v, lf);
    const auto crs = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, cr)));
    const auto lfs = static_cast<unsigned>(_mm_movemask_epi8(isLf));
    if (high != 0) {
      sumLfCounts();
      lines.crBefore = crBefore != 0;
      lines.bad = lines.bad || bad;
      const auto ascii = static_cast<unsigned>(__builtin_ctz(high));
      detail::addBreaks(crs, lfs, ascii, lines);
      return i + ascii;
    }
    // An LF exactly where a CR stands one byte before.
    bad |= (((crs << 1) | crBefore) & 0xFFFFu) != lfs;
    crBefore = crs >> 15;
    lfCounts = _mm_sub_epi8(lfCounts, isLf);
    if (++blocks == 255) sumLfCounts();
    i += 16;
  }
  sumLfCounts();
  lines.crBefore = crBefore != 0;
  lines.bad = lines.bad || bad;
#endif
  for (; i < n && s[i] < 0x80; ++i) {
    const bool isLf = s[i] == '\n';
    if (isLf != lines.crBefore) lines.bad = true;
    if (isLf) ++lines.lineFeeds;
    lines.crBefore = s[i] == '\r';
  }
  return i;
}

// Copies the ASCII bytes of s[i, n) to dst[used, size) while there is room, moving `i` and `used`
// on: it stops at the first byte that is not ASCII, at the end of the input or when the room is
// full. The text is touched once, scanned as it is copied; a vector step may write a few bytes
// past the ASCII ones within the room, which the caller writes over.
inline void copy(const unsigned char* s, std::size_t& i, std::size_t n, char* dst,
                 std::size_t& used, std::size_t size) noexcept {
#if defined(__SSE2__)
  while (n - i >= 64 && size - used >= 64) {
    const auto* p = reinterpret_cast<const __m128i*>(s + i);
    const __m128i a = _mm_loadu_si128(p);
    const __m128i b = _mm_loadu_si128(p + 1);
    const __m128i c = _mm_loadu_si128(p + 2);
    const __m128i d = _mm_loadu_si128(p + 3);
    if (_mm_movemask_epi8(_mm_or_si128(_mm_or_si128(a, b), _mm_or_si128(c, d))) != 0) break;
    auto* q = reinterpret_cast<__m128i*>(dst + used);
    _mm_storeu_si128(q, a);
    _mm_storeu_si128(q + 1, b);
    _mm_storeu_si128(q + 2, c);
    _mm_storeu_si128(q + 3, d);
    i += 64;
    used += 64;
  }
  while (n - i >= 16 && size - used >= 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + used), v);
    const auto high = static_cast<unsigned>(_mm_movemask_epi8(v));
    if (high != 0) {  // the bytes stored past the ASCII ones are written over later
      const auto ascii = static_cast<std::size_t>(__builtin_ctz(high));
      i += ascii;
      used += ascii;
      break;
    }
    i += 16;
    used += 16;
  }
#else
  while (n - i >= 8 && size - used >= 8) {
    std::uint64_t w;
    std::memcpy(&w, s + i, sizeof w);
    if ((w & 0x8080808080808080ULL) != 0) break;
    std::memcpy(dst + used, &w, sizeof w);
    i += 8;
    used += 8;
  }
#endif
  while (i < n && used < size && s[i] < 0x80) dst[used++] = static_cast<char>(s[i++]);
}

}  // namespace ravelkin::simd::ascii
