// The AVX2 path of the kernels: 32 bytes at a time. UTF-8 is validated with three table look-ups
// per block (the high and low nibble of each byte and the high nibble of the next one give the
// errors of every two-byte pattern), and a check that the third and fourth bytes of longer
// sequences are continuations; the line breaks come from the same loads. Any error sends the
// piece to the scalar rules, which find its exact place.
//
// The validation by three nibble look-ups is the method of John Keiser and Daniel Lemire,
// "Validating UTF-8 in less than one instruction per byte", Software: Practice and Experience
// 51(5), 2021 (doi:10.1002/spe.2920).
#include "simd/Kernels.hpp"

#if defined(__x86_64__) || defined(__i386__)

#include <immintrin.h>

#define RAVELKIN_AVX2 __attribute__((target("avx2,popcnt")))

namespace ravelkin::simd::avx2 {

namespace {

// Error classes of a pair of bytes (first, second).
constexpr std::uint8_t kTooShort = 1 << 0;    // lead byte or ASCII, then a lead byte
                                              // (or a lead byte, then ASCII)
constexpr std::uint8_t kTooLong = 1 << 1;     // ASCII, then a continuation
constexpr std::uint8_t kOverlong3 = 1 << 2;   // E0 80..9F
constexpr std::uint8_t kTooLarge = 1 << 3;    // F4 90..BF, F5..FF 90..BF
constexpr std::uint8_t kSurrogate = 1 << 4;   // ED A0..BF
constexpr std::uint8_t kOverlong2 = 1 << 5;   // C0 or C1, then a continuation
constexpr std::uint8_t kTooLarge1000 = 1 << 6;  // F5..FF 80..8F
constexpr std::uint8_t kOverlong4 = 1 << 6;   // F0 80..8F
constexpr std::uint8_t kTwoConts = 1 << 7;    // continuation, then continuation
constexpr std::uint8_t kCarry = kTooShort | kTooLong | kTwoConts;

RAVELKIN_AVX2 inline __m256i table(std::uint8_t a0, std::uint8_t a1, std::uint8_t a2,
                                   std::uint8_t a3, std::uint8_t a4, std::uint8_t a5,
                                   std::uint8_t a6, std::uint8_t a7, std::uint8_t a8,
                                   std::uint8_t a9, std::uint8_t a10, std::uint8_t a11,
                                   std::uint8_t a12, std::uint8_t a13, std::uint8_t a14,
                                   std::uint8_t a15) noexcept {
  const __m128i t = _mm_setr_epi8(
      static_cast<char>(a0), static_cast<char>(a1), static_cast<char>(a2),
      static_cast<char>(a3), static_cast<char>(a4), static_cast<char>(a5),
      static_cast<char>(a6), static_cast<char>(a7), static_cast<char>(a8),
      static_cast<char>(a9), static_cast<char>(a10), static_cast<char>(a11),
      static_cast<char>(a12), static_cast<char>(a13), static_cast<char>(a14),
      static_cast<char>(a15));
  return _mm256_broadcastsi128_si256(t);
}

RAVELKIN_AVX2 inline __m256i highNibbles(__m256i v) noexcept {
  return _mm256_and_si256(_mm256_srli_epi16(v, 4), _mm256_set1_epi8(0x0F));
}

// The UTF-8 tables and constants, built once per call of the kernel.
struct Utf8Tables {
  __m256i byte1High, byte1Low, byte2High, incompleteLimit;
};

RAVELKIN_AVX2 inline Utf8Tables makeTables() noexcept {
  Utf8Tables t;
  t.byte1High = table(
      // 0_______: ASCII first
      kTooLong, kTooLong, kTooLong, kTooLong, kTooLong, kTooLong, kTooLong, kTooLong,
      // 10______: continuation first
      kTwoConts, kTwoConts, kTwoConts, kTwoConts,
      // 1100____, 1101____: two-byte lead
      kTooShort | kOverlong2, kTooShort,
      // 1110____: three-byte lead
      kTooShort | kOverlong3 | kSurrogate,
      // 1111____: four-byte lead (or worse)
      kTooShort | kTooLarge | kTooLarge1000 | kOverlong4);
  t.byte1Low = table(
      kCarry | kOverlong3 | kOverlong2 | kOverlong4,  // ____0000
      kCarry | kOverlong2,                            // ____0001
      kCarry, kCarry,                                 // ____001_
      kCarry | kTooLarge,                             // ____0100
      kCarry | kTooLarge | kTooLarge1000,             // ____0101
      kCarry | kTooLarge | kTooLarge1000, kCarry | kTooLarge | kTooLarge1000,  // ____011_
      kCarry | kTooLarge | kTooLarge1000, kCarry | kTooLarge | kTooLarge1000,  // ____1___
      kCarry | kTooLarge | kTooLarge1000, kCarry | kTooLarge | kTooLarge1000,
      kCarry | kTooLarge | kTooLarge1000,
      kCarry | kTooLarge | kTooLarge1000 | kSurrogate,  // ____1101
      kCarry | kTooLarge | kTooLarge1000, kCarry | kTooLarge | kTooLarge1000);
  t.byte2High = table(
      // ________ 0_______: ASCII second
      kTooShort, kTooShort, kTooShort, kTooShort, kTooShort, kTooShort, kTooShort, kTooShort,
      // ________ 1000____
      kTooLong | kOverlong2 | kTwoConts | kOverlong3 | kTooLarge1000 | kOverlong4,
      // ________ 1001____
      kTooLong | kOverlong2 | kTwoConts | kOverlong3 | kTooLarge,
      // ________ 101_____
      kTooLong | kOverlong2 | kTwoConts | kSurrogate | kTooLarge,
      kTooLong | kOverlong2 | kTwoConts | kSurrogate | kTooLarge,
      // ________ 11______: lead byte second
      kTooShort, kTooShort, kTooShort, kTooShort);
  // A block that ends in the first byte(s) of a sequence: its last byte >= C0, the one before
  // >= E0 or the one before that >= F0.
  t.incompleteLimit = _mm256_setr_epi8(
      -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1,
      -1, -1, -1, -1, -1, -1, -1, static_cast<char>(0xF0 - 1), static_cast<char>(0xE0 - 1),
      static_cast<char>(0xC0 - 1));
  return t;
}

// Non-zero bytes where the block `v`, after the block `prev`, is not well-formed (leaving aside
// a sequence that `v` ends inside).
RAVELKIN_AVX2 inline __m256i blockErrors(const Utf8Tables& t, __m256i v, __m256i prev) noexcept {
  // The 32 bytes before each byte of v, shifted in from prev: one, two and three places back.
  const __m256i back = _mm256_permute2x128_si256(prev, v, 0x21);
  const __m256i prev1 = _mm256_alignr_epi8(v, back, 15);
  const __m256i prev2 = _mm256_alignr_epi8(v, back, 14);
  const __m256i prev3 = _mm256_alignr_epi8(v, back, 13);
  const __m256i lowNibbleMask = _mm256_set1_epi8(0x0F);
  const __m256i special = _mm256_and_si256(
      _mm256_and_si256(_mm256_shuffle_epi8(t.byte1High, highNibbles(prev1)),
                       _mm256_shuffle_epi8(t.byte1Low, _mm256_and_si256(prev1, lowNibbleMask))),
      _mm256_shuffle_epi8(t.byte2High, highNibbles(v)));
  // Bytes two places after a lead of 3 or 4 bytes, or three after a lead of 4, must be
  // continuations: exactly there a "two continuations" pattern is right, elsewhere wrong.
  const __m256i third = _mm256_subs_epu8(prev2, _mm256_set1_epi8(0xE0 - 0x80));
  const __m256i fourth = _mm256_subs_epu8(prev3, _mm256_set1_epi8(0xF0 - 0x80));
  const __m256i must = _mm256_and_si256(_mm256_or_si256(third, fourth),
                                        _mm256_set1_epi8(static_cast<char>(0x80)));
  return _mm256_xor_si256(must, special);
}

RAVELKIN_AVX2 inline unsigned maskOf(__m256i v, char c) noexcept {
  return static_cast<unsigned>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(v, _mm256_set1_epi8(c))));
}

RAVELKIN_AVX2 PieceScan scan(std::string_view bytes) {
  const auto* const s = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t n = bytes.size();
  PieceScan r{{n, false}, {true, n > 0 && s[0] == '\n', false, 0}};
  const Utf8Tables t = makeTables();
  __m256i errors = _mm256_setzero_si256();
  __m256i prev = _mm256_setzero_si256();
  __m256i prevIncomplete = _mm256_setzero_si256();
  unsigned crBefore = r.lines.startsWithLf ? 1u : 0u;  // as in the scalar scan
  unsigned linesBad = 0;
  std::uint64_t lineFeeds = 0;
  std::size_t b = 0;
  for (; n - b >= 32; b += 32) {
    const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + b));
    if (_mm256_movemask_epi8(v) == 0) {
      // ASCII: right unless the block before ended inside a sequence.
      errors = _mm256_or_si256(errors, prevIncomplete);
      prevIncomplete = _mm256_setzero_si256();
    } else {
      errors = _mm256_or_si256(errors, blockErrors(t, v, prev));
      prevIncomplete = _mm256_subs_epu8(v, t.incompleteLimit);
    }
    prev = v;
    const unsigned crs = maskOf(v, '\r');
    const unsigned lfs = maskOf(v, '\n');
    linesBad |= ((crs << 1) | crBefore) ^ lfs;
    crBefore = crs >> 31;
    lineFeeds += static_cast<unsigned>(__builtin_popcount(lfs));
  }
  if (_mm256_testz_si256(errors, errors) == 0) {
    r.utf8 = scalar::scanUtf8(s, n);
  } else {
    // The blocks hold no error, but the last may end inside a sequence, which its lead byte
    // (at most three places back) starts: the scalar rules go on from there.
    std::size_t from = b;
    for (std::size_t k = 1; k <= 3 && k <= b; ++k) {
      if (s[b - k] >= 0xC0) {
        from = b - k;
        break;
      }
      if (s[b - k] < 0x80) break;
    }
    r.utf8 = scalar::scanUtf8From(s, from, n);
  }
  r.lines.paired = linesBad == 0;
  r.lines.endsInCr = crBefore != 0;
  r.lines.lineFeeds = lineFeeds;
  scalar::followLines(s, b, n, r.lines);
  return r;
}

}  // namespace

RAVELKIN_AVX2 PieceScan scanPiece(std::string_view bytes) { return scan(bytes); }

RAVELKIN_AVX2 LineBreaks scanLines(std::string_view bytes) noexcept {
  // scan()'s line breaks alone.
  const auto* const s = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t n = bytes.size();
  const bool startsWithLf = n > 0 && s[0] == '\n';
  unsigned crBefore = startsWithLf ? 1u : 0u;
  unsigned linesBad = 0;
  std::uint64_t lineFeeds = 0;
  std::size_t b = 0;
  for (; n - b >= 32; b += 32) {
    const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + b));
    const unsigned crs = maskOf(v, '\r');
    const unsigned lfs = maskOf(v, '\n');
    linesBad |= ((crs << 1) | crBefore) ^ lfs;
    crBefore = crs >> 31;
    lineFeeds += static_cast<unsigned>(__builtin_popcount(lfs));
  }
  LineBreaks lines{linesBad == 0, startsWithLf, crBefore != 0, lineFeeds};
  scalar::followLines(s, b, n, lines);
  return lines;
}

RAVELKIN_AVX2 char* writeTextForm(std::string_view text, char* dst, bool closeLastLine,
                                  LineEndCounts* counts) noexcept {
  const char* src = text.data();
  const char* const end = src + text.size();
  bool open = false;
  std::uint64_t loneLfs = 0;
  const __m256i cr = _mm256_set1_epi8('\r');
  const __m256i lf = _mm256_set1_epi8('\n');
  // Blocks of 32 without a CR: copied in runs that end before each LF, with a CR put there. A
  // block with a CR goes by the scalar rules up to its end (or one past it, for a CR LF across
  // its end), so a block never starts with the LF of a pair. Every load and 32-byte store stays
  // within the 64 bytes of input left and within the text form (never shorter than the input
  // left).
  while (end - src >= 64) {
    const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src));
    if (!_mm256_testz_si256(_mm256_cmpeq_epi8(v, cr), _mm256_cmpeq_epi8(v, cr))) {
      const char* const stop = src + 32;
      while (src < stop) scalar::textFormStep(src, end, dst, counts, open);
      continue;
    }
    auto lfs = static_cast<unsigned>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(v, lf)));
    if (lfs == 0) {
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst), v);
      dst += 32;
    } else {
      loneLfs += static_cast<unsigned>(__builtin_popcount(lfs));
      unsigned run = 0;  // the start of the run being copied
      for (; lfs != 0; lfs &= lfs - 1) {
        const auto at = static_cast<unsigned>(__builtin_ctz(lfs));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst),
                            _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + run)));
        dst += at - run;
        *dst++ = '\r';
        run = at;  // the LF starts the next run
      }
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst),
                          _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + run)));
      dst += 32 - run;
    }
    open = src[31] != '\n';
    src += 32;
  }
  while (src < end) scalar::textFormStep(src, end, dst, counts, open);
  if (counts != nullptr) counts->lf += loneLfs;
  if (closeLastLine && open) {
    *dst++ = '\r';
    *dst++ = '\n';
  }
  return dst;
}

}  // namespace ravelkin::simd::avx2

#endif
