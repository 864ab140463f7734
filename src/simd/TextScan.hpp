// Finding a short literal text in a piece of text quickly: candidates are the positions whose
// bytes agree with the needle's first, last and one more (see Needle), sixteen or thirty-two
// positions at a time; only those are compared in full.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "simd/Kernels.hpp"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(RAVELKIN_SIMD_AVX2)
#include <immintrin.h>
#endif

namespace ravelkin::simd::scan {

inline constexpr std::size_t npos = std::string_view::npos;

// ASCII white space as the rules' \s has it: space, tab, LF, VT, FF and CR.
constexpr bool isSpace(char c) noexcept { return c == ' ' || (c >= '\t' && c <= '\r'); }

// A literal text to look for, with the byte that best tells its candidates apart besides its
// first and last: the one after its first space ("/begin IF_DATA": the 'I'), as the rules' texts
// share their first words with much of an A2L text.
class Needle {
 public:
  constexpr explicit Needle(std::string_view text) noexcept : text_(text), probe_(probeOf(text)) {}
  constexpr std::string_view text() const noexcept { return text_; }
  constexpr std::size_t size() const noexcept { return text_.size(); }
  constexpr std::size_t probe() const noexcept { return probe_; }

 private:
  static constexpr std::size_t probeOf(std::string_view text) noexcept {
    const std::size_t space = text.find(' ');
    return space != std::string_view::npos && space + 1 < text.size() ? space + 1
                                                                       : text.size() - 1;
  }
  std::string_view text_;
  std::size_t probe_;
};

namespace detail {

inline bool sameBytes(const char* p, std::string_view needle) noexcept {
  for (std::size_t i = 1; i + 1 < needle.size(); ++i) {
    if (p[i] != needle[i]) return false;
  }
  return true;
}

#if defined(RAVELKIN_SIMD_AVX2)
// Rounds of 32 positions from i while they fit before lastStart; the accepted position or npos,
// with i left at the first position not yet looked at.
template <class Accept>
__attribute__((target("avx2"))) std::size_t roundsAvx2(const char* p, std::size_t& i,
                                                       std::size_t lastStart, const Needle& needle,
                                                       Accept& accept) {
  const std::string_view t = needle.text();
  const std::size_t k = t.size();
  const std::size_t probe = needle.probe();
  const __m256i vFirst = _mm256_set1_epi8(t.front());
  const __m256i vProbe = _mm256_set1_epi8(t[probe]);
  const __m256i vLast = _mm256_set1_epi8(t.back());
  // The candidates among the 32 positions from `at`, one bit each.
  const auto candidates = [&](std::size_t at) __attribute__((target("avx2"))) {
    const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + at));
    const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + at + probe));
    const __m256i c = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + at + k - 1));
    return static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_and_si256(
        _mm256_and_si256(_mm256_cmpeq_epi8(a, vFirst), _mm256_cmpeq_epi8(b, vProbe)),
        _mm256_cmpeq_epi8(c, vLast))));
  };
  while (i + 31 <= lastStart) {
    auto mask = candidates(i);
    while (mask != 0) {
      const std::size_t at = i + static_cast<std::size_t>(std::countr_zero(mask));
      if (sameBytes(p + at, t) && accept(at)) return at;
      mask &= mask - 1;
    }
    i += 32;
  }
  if (i <= lastStart && lastStart >= 31) {
    // The rest in one round that ends at lastStart, without the positions looked at already.
    const std::size_t j = lastStart - 31;
    auto mask = candidates(j) & ~((std::uint32_t{1} << (i - j)) - 1);
    while (mask != 0) {
      const std::size_t at = j + static_cast<std::size_t>(std::countr_zero(mask));
      if (sameBytes(p + at, t) && accept(at)) return at;
      mask &= mask - 1;
    }
    i = lastStart + 1;
  }
  return npos;
}
// Blocks of 32 from i in which every CR is followed by an LF and every LF follows a CR.
__attribute__((target("avx2"))) inline std::size_t pairedRoundsAvx2(const char* p, std::size_t i,
                                                                    std::size_t n) noexcept {
  const __m256i vCr = _mm256_set1_epi8('\r');
  const __m256i vLf = _mm256_set1_epi8('\n');
  while (n - i >= 33) {
    const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i));
    const auto cr = static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(v, vCr)));
    const auto lf = static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(v, vLf)));
    if (static_cast<std::uint32_t>(cr << 1) != lf) break;
    if ((cr & 0x80000000u) == 0) {
      i += 32;
    } else if (p[i + 32] == '\n') {
      i += 33;
    } else {
      return i;
    }
  }
  if (n - i <= 32 && n >= 32 && i < n) {
    // The rest in one block that ends at n, without the bytes looked at already (the byte
    // before p[i] is no CR waiting for its LF); a CR at the very end stays for the caller.
    const std::size_t j = n - 32;
    const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + j));
    const auto cr = static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(v, vCr)));
    const auto lf = static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(v, vLf)));
    const std::uint32_t rest = ~((std::uint32_t{1} << (i - j)) - 1);
    if ((static_cast<std::uint32_t>(cr << 1) & rest) == (lf & rest) &&
        (cr & 0x80000000u) == 0)
      return n;
  }
  return i;
}

// The conversion's kernels decide once which vector path this CPU runs; the scan follows it.
inline bool haveAvx2() noexcept { return simd::bestPath() == simd::Path::avx2; }
#endif

}  // namespace detail

// The first occurrence `at` of the needle that lies wholly in `text`, starts at or after `from`
// and for which accept(at) holds, or npos. Occurrences are offered in order.
template <class Accept>
std::size_t findIf(std::string_view text, const Needle& needle, std::size_t from,
                   Accept&& accept) {
  const std::size_t n = text.size();
  const std::string_view t = needle.text();
  const std::size_t k = t.size();
  if (from > n || n - from < k) return npos;
  const char* const p = text.data();
  const std::size_t lastStart = n - k;
  std::size_t i = from;
#if defined(RAVELKIN_SIMD_AVX2)
  if (detail::haveAvx2()) {
    const std::size_t at = detail::roundsAvx2(p, i, lastStart, needle, accept);
    if (at != npos) return at;
  }
#endif
  const std::size_t probe = needle.probe();
#if defined(__SSE2__)
  const __m128i vFirst = _mm_set1_epi8(t.front());
  const __m128i vProbe = _mm_set1_epi8(t[probe]);
  const __m128i vLast = _mm_set1_epi8(t.back());
  while (i + 15 <= lastStart) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i + probe));
    const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i + k - 1));
    auto mask = static_cast<unsigned>(_mm_movemask_epi8(_mm_and_si128(
        _mm_and_si128(_mm_cmpeq_epi8(a, vFirst), _mm_cmpeq_epi8(b, vProbe)),
        _mm_cmpeq_epi8(c, vLast))));
    while (mask != 0) {
      const std::size_t at = i + static_cast<std::size_t>(std::countr_zero(mask));
      if (detail::sameBytes(p + at, t) && accept(at)) return at;
      mask &= mask - 1;
    }
    i += 16;
  }
#endif
  for (; i <= lastStart; ++i) {
    if (p[i] == t.front() && p[i + probe] == t[probe] && p[i + k - 1] == t.back() &&
        detail::sameBytes(p + i, t) && accept(i))
      return i;
  }
  return npos;
}

// The first position at or after `from` where the needle lies wholly in `text`, or npos.
inline std::size_t find(std::string_view text, const Needle& needle, std::size_t from = 0) {
  return findIf(text, needle, from, [](std::size_t) { return true; });
}

// From p[i] on, skips the bytes that are no line break or part of a CR LF pair that lies wholly
// in [p, p + n), block by block: stops at or before the first lone CR, lone LF or CR at the end.
// The byte before p[i] must not be a CR whose LF is p[i].
inline std::size_t skipPairedBreaks([[maybe_unused]] const char* p, std::size_t i,
                                    [[maybe_unused]] std::size_t n) noexcept {
#if defined(RAVELKIN_SIMD_AVX2)
  if (detail::haveAvx2()) i = detail::pairedRoundsAvx2(p, i, n);
#endif
#if defined(__SSE2__)
  const __m128i vCr = _mm_set1_epi8('\r');
  const __m128i vLf = _mm_set1_epi8('\n');
  while (n - i >= 17) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
    const auto cr = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, vCr)));
    const auto lf = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, vLf)));
    if (((cr << 1) & 0xFFFFu) != lf) break;
    if ((cr & 0x8000u) == 0) {
      i += 16;
    } else if (p[i + 16] == '\n') {
      i += 17;
    } else {
      break;
    }
  }
#endif
  return i;
}

#if defined(__SSE2__)
namespace detail {
// The white space among sixteen bytes, a bit each.
inline unsigned spaceBits(const char* p) noexcept {
  const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  const __m128i fromTab = _mm_sub_epi8(v, _mm_set1_epi8('\t'));
  const __m128i space =
      _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8(' ')),
                   _mm_cmpeq_epi8(_mm_min_epu8(fromTab, _mm_set1_epi8(4)), fromTab));
  return static_cast<unsigned>(_mm_movemask_epi8(space));
}
}  // namespace detail
#endif

// The first position at or after `i`, and before `n`, that holds no white space, or `n`.
inline std::size_t skipSpaces([[maybe_unused]] const char* p, std::size_t i,
                              std::size_t n) noexcept {
#if defined(__SSE2__)
  for (; n - i >= 16; i += 16) {
    const unsigned other = ~detail::spaceBits(p + i) & 0xFFFFu;
    if (other != 0) return i + static_cast<std::size_t>(std::countr_zero(other));
  }
#endif
  while (i < n && isSpace(p[i])) ++i;
  return i;
}

// The start of the white space that ends at `at`, going back to `from` at most.
inline std::size_t spaceRunStart([[maybe_unused]] const char* p, std::size_t from,
                                 std::size_t at) noexcept {
#if defined(__SSE2__)
  for (; at - from >= 16; at -= 16) {
    const unsigned other = ~detail::spaceBits(p + at - 16) & 0xFFFFu;
    if (other != 0) return at - 16 + 32 - static_cast<std::size_t>(std::countl_zero(other));
  }
#endif
  while (at > from && isSpace(p[at - 1])) --at;
  return at;
}

// The length of the longest end of `text` that is a proper beginning of `needle` (less than
// |needle| bytes): what may still grow into the needle with the text that follows.
inline std::size_t openPrefix(std::string_view text, std::string_view needle) noexcept {
  std::size_t len = needle.size() - 1 < text.size() ? needle.size() - 1 : text.size();
  for (; len > 0; --len) {
    const char* const at = text.data() + text.size() - len;
    if (*at == needle.front() && std::memcmp(at + 1, needle.data() + 1, len - 1) == 0) return len;
  }
  return 0;
}

// Where `needle` begins inside `before` when `after` follows it: the first position in `before`
// where the bytes of before + after agree with the needle, either for the whole needle (Whole;
// `endInAfter` is where the needle ends in `after`) or up to the end of `after` (Open: the needle
// may go on in what comes next). None if no position in `before` is either. `before` must hold
// no whole needle.
struct Straddle {
  enum Kind { None, Whole, Open } kind = None;
  std::size_t at = 0;
  std::size_t endInAfter = 0;
};
inline Straddle findStraddling(std::string_view before, std::string_view after,
                               std::string_view needle) noexcept {
  const std::size_t k = needle.size();
  for (std::size_t j = 0; j < before.size(); ++j) {
    std::size_t i = 0;
    for (; i < k; ++i) {
      const std::size_t at = j + i;
      char c = 0;
      if (at < before.size()) {
        c = before[at];
      } else if (at - before.size() < after.size()) {
        c = after[at - before.size()];
      } else {
        return {Straddle::Open, j, 0};
      }
      if (c != needle[i]) break;
    }
    if (i == k) return {Straddle::Whole, j, j + k - before.size()};
  }
  return {};
}

// The first position at or after `from` where `text` holds a '/' followed by the letter
// `lower` in either case (`lower` a lower-case ASCII letter) and accept(position) holds; npos if
// there is none. For keywords such as "/include" in text that has a '/' every few dozen bytes
// ("/begin", "/end", comments): sixteen positions at a time rather than a stop at each '/'.
template <class Accept>
std::size_t findSlashLetter(std::string_view text, char lower, std::size_t from,
                            Accept&& accept) {
  const char* const p = text.data();
  const std::size_t n = text.size();
  std::size_t i = from;
#if defined(__SSE2__)
  const __m128i slash = _mm_set1_epi8('/');
  const __m128i letter = _mm_set1_epi8(lower);
  const __m128i caseBit = _mm_set1_epi8(0x20);
  for (; n > i && n - i > 16; i += 16) {
    const __m128i here = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
    const __m128i next = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i + 1));
    auto mask = static_cast<unsigned>(_mm_movemask_epi8(_mm_and_si128(
        _mm_cmpeq_epi8(here, slash), _mm_cmpeq_epi8(_mm_or_si128(next, caseBit), letter))));
    for (; mask != 0; mask &= mask - 1) {
      const std::size_t at = i + static_cast<std::size_t>(__builtin_ctz(mask));
      if (accept(at)) return at;
    }
  }
#endif
  for (; i < n; ++i) {
    const void* slashAt = std::memchr(p + i, '/', n - i);
    if (slashAt == nullptr) break;
    i = static_cast<std::size_t>(static_cast<const char*>(slashAt) - p);
    if (i + 1 < n && (p[i + 1] | 0x20) == lower && accept(i)) return i;
  }
  return npos;
}

}  // namespace ravelkin::simd::scan
