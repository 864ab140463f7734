// The scalar path: the kernels over eight bytes in a 64-bit word, for every CPU (and the only
// path where the CPU has no SSE2). Where a word would need byte compares it has no cheap form for
// (ranges, signed order), and for the text form, the path runs the rules byte by byte.
#include <bit>
#include <cstring>

#include "simd/Kernels.hpp"

namespace ravelkin::simd::scalar {

namespace {

constexpr std::uint64_t kLow = 0x0101010101010101ULL;
constexpr std::uint64_t kHigh = 0x8080808080808080ULL;

// Bytes in memory order: byte i of a load is bits 8i to 8i + 7.
std::uint64_t inMemoryOrder(std::uint64_t w) noexcept {
  if constexpr (std::endian::native == std::endian::big) return __builtin_bswap64(w);
  return w;
}

struct Word {
  static constexpr std::size_t kWidth = 8;
  static constexpr std::uint32_t kFull = 0xFF;

  static Word load(const void* p) noexcept {
    std::uint64_t w;
    std::memcpy(&w, p, sizeof w);
    return {inMemoryOrder(w)};
  }
  void store(void* p) const noexcept {
    const std::uint64_t w = inMemoryOrder(bits);
    std::memcpy(p, &w, sizeof w);
  }
  static Word splat(char c) noexcept { return {kLow * static_cast<unsigned char>(c)}; }

  Word operator==(Word b) const noexcept {
    // A byte of x is non-zero exactly where its low seven bits carry into the top one or the
    // top one is set; no carry crosses into the next byte.
    const std::uint64_t x = bits ^ b.bits;
    const std::uint64_t nonZero = ((x & ~kHigh) + ~kHigh) | x;
    return {((~nonZero & kHigh) >> 7) * 0xFF};
  }
  Word operator|(Word b) const noexcept { return {bits | b.bits}; }
  Word operator&(Word b) const noexcept { return {bits & b.bits}; }
  Word operator^(Word b) const noexcept { return {bits ^ b.bits}; }

  std::uint32_t mask() const noexcept {
    // Each top bit moved down to the bottom of its byte, and the eight gathered in the top byte.
    return static_cast<std::uint32_t>((((bits & kHigh) >> 7) * 0x0102040810204080ULL) >> 56);
  }
  bool anyHigh() const noexcept { return (bits & kHigh) != 0; }

  // Without relying on a population-count instruction (the library routine it would call is
  // slow).
  static std::uint64_t countBits(std::uint32_t x) noexcept {
    x = x - ((x >> 1) & 0x55u);
    x = (x & 0x33u) + ((x >> 2) & 0x33u);
    return (x + (x >> 4)) & 0x0Fu;
  }

  struct Tally {
    void add(Word, std::uint32_t lfs) noexcept { total += countBits(lfs); }
    std::uint64_t take() noexcept {
      const std::uint64_t t = total;
      total = 0;
      return t;
    }
    std::uint64_t total = 0;
  };

  std::uint64_t bits;
};

std::size_t skipUtf7Direct(const unsigned char* s, std::size_t i, std::size_t n) noexcept {
  while (i < n && runs::utf7Direct(s[i])) ++i;
  return i;
}

std::size_t skipIso2022Plain(const unsigned char* s, std::size_t i, std::size_t n) noexcept {
  while (i < n && runs::iso2022Plain(s[i])) ++i;
  return i;
}

std::size_t skipSpaces(const char* p, std::size_t i, std::size_t n) noexcept {
  while (i < n && scan::isSpace(p[i])) ++i;
  return i;
}

std::size_t spaceRunStart(const char* p, std::size_t from, std::size_t at) noexcept {
  while (at > from && scan::isSpace(p[at - 1])) --at;
  return at;
}

// Every position is left to the exact test.
keywords::Pass noKeywordCandidates(const char*, std::size_t from, std::size_t, std::size_t,
                                   keywords::Candidate* out) noexcept {
  return {from, out};
}

constexpr Table kTable{
    .path = Path::scalar,
    .scanPiece = kernels::scan<Word, kernels::Utf8ByRuns<Word>>,
    .scanLines = kernels::scanLines<Word>,
    .writeTextForm = reference::writeTextForm,
    .onlyCrLfPairs = kernels::onlyCrLfPairs<Word>,
    .countBreaks = kernels::countBreaks<Word>,
    .findLineBreak = kernels::findLineBreak<Word>,
    .skipAscii = kernels::skipAscii<Word>,
    .skipAsciiCountingBreaks = kernels::skipAsciiCountingBreaks<Word>,
    .copyAscii = kernels::copyAscii<Word>,
    .skipUtf7Direct = skipUtf7Direct,
    .skipIso2022Plain = skipIso2022Plain,
    .needleHits = kernels::needleHits<Word>,
    .skipPairedBreaks = kernels::skipPairedBreaks<Word>,
    .skipSpaces = skipSpaces,
    .spaceRunStart = spaceRunStart,
    .slashLetterHits = kernels::slashLetterHits<Word>,
    .keywordCandidates = noKeywordCandidates,
};

}  // namespace

const Table& table() noexcept { return kTable; }

}  // namespace ravelkin::simd::scalar

RAVELKIN_KERNELS_END
