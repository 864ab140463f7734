// The SSE2 path of the kernels: 16 bytes at a time. SSE2 has no byte shuffle, so UTF-8 is checked
// a block at a time for ASCII and the non-ASCII runs by the scalar rules, in the same pass.
#include "simd/Kernels.hpp"

#if defined(__x86_64__) || defined(__i386__)

#include <emmintrin.h>

#define RAVELKIN_SSE2 __attribute__((target("sse2")))

namespace ravelkin::simd::sse2 {

namespace {

RAVELKIN_SSE2 inline unsigned maskOf(__m128i v, char c) noexcept {
  return static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_set1_epi8(c))));
}

// The sum of the 16 byte counters in `acc`.
RAVELKIN_SSE2 inline std::uint64_t sumBytes(__m128i acc) noexcept {
  const __m128i sums = _mm_sad_epu8(acc, _mm_setzero_si128());
  return static_cast<std::uint64_t>(_mm_cvtsi128_si32(sums)) +
         static_cast<std::uint64_t>(_mm_cvtsi128_si32(_mm_srli_si128(sums, 8)));
}

}  // namespace

RAVELKIN_SSE2 PieceScan scanPiece(std::string_view bytes) {
  const auto* const s = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t n = bytes.size();
  PieceScan r{{n, false}, {true, n > 0 && s[0] == '\n', false, 0}};
  bool utf8Done = false;   // an ill-formed sequence was found
  std::size_t valid = 0;   // the bytes before this are well-formed UTF-8
  // The byte before the block is a CR (bit 0); an LF that starts the piece counts as paired.
  unsigned crBefore = r.lines.startsWithLf ? 1u : 0u;
  unsigned linesBad = 0;
  const __m128i lf = _mm_set1_epi8('\n');
  __m128i lfCounters = _mm_setzero_si128();  // LFs per byte lane, flushed before they overflow
  unsigned rounds = 0;
  std::size_t b = 0;
  for (; n - b >= 16; b += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + b));
    if (!utf8Done && valid < b + 16) {
      const auto high = static_cast<unsigned>(_mm_movemask_epi8(v));
      unsigned todo = valid > b ? high & (~0u << (valid - b)) : high;
      while (todo != 0) {
        const scalar::Run run =
            scalar::validateRun(s, b + static_cast<unsigned>(__builtin_ctz(todo)), n);
        if (run.bad) {
          r.utf8 = {run.end, run.truncated};
          utf8Done = true;
          break;
        }
        valid = run.end;
        if (valid >= b + 16) break;
        todo = high & (~0u << (valid - b));
      }
    }
    const unsigned crs = maskOf(v, '\r');
    const __m128i lfs = _mm_cmpeq_epi8(v, lf);
    linesBad |= (((crs << 1) | crBefore) & 0xFFFFu) ^
                static_cast<unsigned>(_mm_movemask_epi8(lfs));
    crBefore = crs >> 15;
    lfCounters = _mm_sub_epi8(lfCounters, lfs);
    if (++rounds == 255) {
      r.lines.lineFeeds += sumBytes(lfCounters);
      lfCounters = _mm_setzero_si128();
      rounds = 0;
    }
  }
  r.lines.lineFeeds += sumBytes(lfCounters);
  if (!utf8Done) r.utf8 = scalar::scanUtf8From(s, valid > b ? valid : b, n);
  r.lines.paired = linesBad == 0;
  r.lines.endsInCr = crBefore != 0;
  scalar::followLines(s, b, n, r.lines);
  return r;
}

RAVELKIN_SSE2 char* writeTextForm(std::string_view text, char* dst, bool closeLastLine,
                                  LineEndCounts* counts) noexcept {
  const char* src = text.data();
  const char* const end = src + text.size();
  bool open = false;
  // Copies 16 bytes at a time up to the next break. The room left is never less than the input
  // left, so the block stores fit.
  while (src < end) {
    while (end - src >= 16) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(dst), v);
      const unsigned breaks = maskOf(v, '\r') | maskOf(v, '\n');
      if (breaks != 0) {
        const auto k = static_cast<unsigned>(__builtin_ctz(breaks));
        src += k;
        dst += k;
        if (k > 0) open = true;
        break;
      }
      src += 16;
      dst += 16;
      open = true;
    }
    if (src == end) break;
    scalar::textFormStep(src, end, dst, counts, open);
  }
  if (closeLastLine && open) {
    *dst++ = '\r';
    *dst++ = '\n';
  }
  return dst;
}

}  // namespace ravelkin::simd::sse2

#endif
