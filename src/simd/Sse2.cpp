// The SSE2 path: the kernels 16 bytes at a time. SSE2 has no byte shuffle, so UTF-8 is checked a
// block at a time for ASCII and the non-ASCII runs by the rules, in the same pass.
#if defined(__x86_64__) || defined(__i386__)

#define RAVELKIN_KERNELS_SSE2 1
#include "simd/Kernels.hpp"

namespace ravelkin::simd::sse2 {

namespace {

struct Sse2 {
  static constexpr std::size_t kWidth = 16;
  static constexpr std::uint32_t kFull = 0xFFFF;

  static Sse2 load(const void* p) noexcept {
    return {_mm_loadu_si128(static_cast<const __m128i*>(p))};
  }
  void store(void* p) const noexcept { _mm_storeu_si128(static_cast<__m128i*>(p), v); }
  static Sse2 splat(char c) noexcept { return {_mm_set1_epi8(c)}; }

  Sse2 operator==(Sse2 b) const noexcept { return {_mm_cmpeq_epi8(v, b.v)}; }
  Sse2 operator|(Sse2 b) const noexcept { return {_mm_or_si128(v, b.v)}; }
  Sse2 operator&(Sse2 b) const noexcept { return {_mm_and_si128(v, b.v)}; }
  Sse2 operator^(Sse2 b) const noexcept { return {_mm_xor_si128(v, b.v)}; }
  Sse2 operator-(Sse2 b) const noexcept { return {_mm_sub_epi8(v, b.v)}; }
  static Sse2 andNot(Sse2 a, Sse2 b) noexcept { return {_mm_andnot_si128(a.v, b.v)}; }
  static Sse2 minU(Sse2 a, Sse2 b) noexcept { return {_mm_min_epu8(a.v, b.v)}; }
  static Sse2 greater(Sse2 a, Sse2 b) noexcept { return {_mm_cmpgt_epi8(a.v, b.v)}; }

  std::uint32_t mask() const noexcept {
    return static_cast<std::uint32_t>(_mm_movemask_epi8(v));
  }
  bool anyHigh() const noexcept { return mask() != 0; }

  // Without relying on a population-count instruction (SSE2 CPUs may lack it, and the library
  // routine it would call is slow).
  static std::uint64_t countBits(std::uint32_t x) noexcept {
    x = x - ((x >> 1) & 0x5555u);
    x = (x & 0x3333u) + ((x >> 2) & 0x3333u);
    x = (x + (x >> 4)) & 0x0F0Fu;
    return (x + (x >> 8)) & 0x1Fu;
  }

  // LFs counted in the vector, a byte per lane, and summed before a lane could overflow.
  struct Tally {
    Tally() noexcept : lanes(_mm_setzero_si128()) {}
    void add(Sse2 isLf, std::uint32_t) noexcept {
      lanes = _mm_sub_epi8(lanes, isLf.v);
      if (++rounds == 255) flush();
    }
    std::uint64_t take() noexcept {
      flush();
      const std::uint64_t t = total;
      total = 0;
      return t;
    }
    void flush() noexcept {
      const __m128i sums = _mm_sad_epu8(lanes, _mm_setzero_si128());
      total += static_cast<std::uint64_t>(_mm_cvtsi128_si32(sums)) +
               static_cast<std::uint64_t>(_mm_cvtsi128_si32(_mm_srli_si128(sums, 8)));
      lanes = _mm_setzero_si128();
      rounds = 0;
    }
    __m128i lanes;
    unsigned rounds = 0;
    std::uint64_t total = 0;
  };

  __m128i v;
};

constexpr Table kTable{
    .path = Path::sse2,
    .scanPiece = kernels::scan<Sse2, kernels::Utf8ByRuns<Sse2>>,
    .scanLines = kernels::scanLines<Sse2>,
    .writeTextForm = kernels::textFormToBreaks<Sse2>,
    .onlyCrLfPairs = kernels::onlyCrLfPairs<Sse2>,
    .countBreaks = kernels::countBreaks<Sse2>,
    .findLineBreak = kernels::findLineBreak<Sse2>,
    .skipAscii = kernels::skipAscii<Sse2>,
    .skipAsciiCountingBreaks = kernels::skipAsciiCountingBreaks<Sse2>,
    .copyAscii = kernels::copyAscii<Sse2>,
    .skipUtf7Direct = kernels::skipUtf7Direct<Sse2>,
    .skipIso2022Plain = kernels::skipIso2022Plain<Sse2>,
    .needleHits = kernels::needleHits<Sse2>,
    .skipPairedBreaks = kernels::skipPairedBreaks<Sse2>,
    .skipSpaces = kernels::skipSpaces<Sse2>,
    .spaceRunStart = kernels::spaceRunStart<Sse2>,
    .slashLetterHits = kernels::slashLetterHits<Sse2>,
    .keywordCandidates = kernels::keywordsByCompares<Sse2>,
};

}  // namespace

const Table& table() noexcept { return kTable; }

}  // namespace ravelkin::simd::sse2

RAVELKIN_KERNELS_END

#endif
