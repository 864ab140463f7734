// Finding a short literal text in a piece of text quickly: candidates are the positions whose
// bytes agree with the needle's first, last and one more (see Needle), a vector of positions at
// a time; only those are compared in full.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "simd/Simd.hpp"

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

// findIf() on the path of `kernels`.
template <class Accept>
std::size_t findIfWith(const Table& kernels, std::string_view text, const Needle& needle,
                       std::size_t from, Accept&& accept) {
  const std::size_t n = text.size();
  const std::string_view t = needle.text();
  const std::size_t k = t.size();
  if (from > n || n - from < k) return npos;
  const char* const p = text.data();
  const std::size_t lastStart = n - k;
  const std::size_t probe = needle.probe();
  std::size_t i = from;
  for (;;) {
    const Hits hits = kernels.needleHits(p, i, lastStart, k, probe, t.front(), t[probe], t.back());
    for (std::uint32_t mask = hits.mask; mask != 0; mask &= mask - 1) {
      const std::size_t at = hits.at + static_cast<std::size_t>(std::countr_zero(mask));
      if (detail::sameBytes(p + at, t) && accept(at)) return at;
    }
    i = hits.next;
    if (hits.mask == 0) break;
  }
  for (; i <= lastStart; ++i) {
    if (p[i] == t.front() && p[i + probe] == t[probe] && p[i + k - 1] == t.back() &&
        detail::sameBytes(p + i, t) && accept(i))
      return i;
  }
  return npos;
}
}  // namespace detail

// The first occurrence `at` of the needle that lies wholly in `text`, starts at or after `from`
// and for which accept(at) holds, or npos. Occurrences are offered in order.
template <class Accept>
std::size_t findIf(std::string_view text, const Needle& needle, std::size_t from,
                   Accept&& accept) {
  return detail::findIfWith(table(), text, needle, from, accept);
}

// The first position at or after `from` where the needle lies wholly in `text`, or npos.
inline std::size_t find(std::string_view text, const Needle& needle, std::size_t from = 0) {
  return findIf(text, needle, from, [](std::size_t) { return true; });
}

// From p[i] on, skips the bytes that are no line break or part of a CR LF pair that lies wholly
// in [p, p + n), block by block: stops at or before the first lone CR, lone LF or CR at the end.
// The byte before p[i] must not be a CR whose LF is p[i].
inline std::size_t skipPairedBreaks(const char* p, std::size_t i, std::size_t n) noexcept {
  return table().skipPairedBreaks(p, i, n);
}

// The first position at or after `i`, and before `n`, that holds no white space, or `n`.
inline std::size_t skipSpaces(const char* p, std::size_t i, std::size_t n) noexcept {
  return table().skipSpaces(p, i, n);
}

// The start of the white space that ends at `at`, going back to `from` at most.
inline std::size_t spaceRunStart(const char* p, std::size_t from, std::size_t at) noexcept {
  return table().spaceRunStart(p, from, at);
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
// ("/begin", "/end", comments): a vector of positions at a time rather than a stop at each '/'.
namespace detail {
// findSlashLetter() on the path of `kernels`.
template <class Accept>
std::size_t findSlashLetterWith(const Table& kernels, std::string_view text, char lower,
                                std::size_t from, Accept&& accept) {
  const char* const p = text.data();
  const std::size_t n = text.size();
  std::size_t i = from;
  for (;;) {
    const Hits hits = kernels.slashLetterHits(p, i, n, lower);
    for (std::uint32_t mask = hits.mask; mask != 0; mask &= mask - 1) {
      const std::size_t at = hits.at + static_cast<std::size_t>(std::countr_zero(mask));
      if (accept(at)) return at;
    }
    i = hits.next;
    if (hits.mask == 0) break;
  }
  for (; i < n; ++i) {
    const void* slashAt = std::memchr(p + i, '/', n - i);
    if (slashAt == nullptr) break;
    i = static_cast<std::size_t>(static_cast<const char*>(slashAt) - p);
    if (i + 1 < n && (p[i + 1] | 0x20) == lower && accept(i)) return i;
  }
  return npos;
}
}  // namespace detail

template <class Accept>
std::size_t findSlashLetter(std::string_view text, char lower, std::size_t from,
                            Accept&& accept) {
  return detail::findSlashLetterWith(table(), text, lower, from, accept);
}

}  // namespace ravelkin::simd::scan
