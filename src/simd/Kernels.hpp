// The kernels, each written once over a vector type V of V::kWidth bytes, and compiled for each
// path by its own translation unit (Scalar.cpp, Sse2.cpp, Avx2.cpp), which defines V and gives
// the kernels to the dispatch table (simd/Simd.hpp). A unit that compiles them for an instruction
// set defines RAVELKIN_KERNELS_SSE2 or RAVELKIN_KERNELS_AVX2 before it includes this header,
// which turns that instruction set on for everything defined after the headers it includes (so
// that no inline function shared with other units is compiled for it), and ends the unit with
// RAVELKIN_KERNELS_END.
//
// What V offers (every path):
//   kWidth, kFull              the bytes of a vector; a mask with a bit for each of them
//   load(p), v.store(p)        unaligned
//   splat(c)                   every byte c
//   a == b                     every byte 0xFF where a and b agree, else 0
//   a | b, a & b, a ^ b
//   v.mask()                   the top bit of each byte, byte i in bit i
//   v.anyHigh()                whether any byte has its top bit set
//   countBits(mask)            the bits set in a mask
//   Tally                      a count of LFs: add(isLf, lfs), take()
// and on the vector paths (the kernels the scalar path leaves to byte loops need them):
//   a - b                      bytewise, wrapping
//   andNot(a, b)               ~a & b
//   minU(a, b)                 bytewise unsigned minimum
//   greater(a, b)              0xFF where the byte of a is greater, both signed
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "simd/Ascii.hpp"
#include "simd/Keywords.hpp"
#include "simd/Reference.hpp"
#include "simd/Runs.hpp"
#include "simd/Scan.hpp"
#include "simd/Simd.hpp"

#if defined(RAVELKIN_KERNELS_SSE2) || defined(RAVELKIN_KERNELS_AVX2)
#include <immintrin.h>
#endif

#if defined(__clang__)
#if defined(RAVELKIN_KERNELS_AVX2)
#pragma clang attribute push(__attribute__((target("avx2,popcnt"))), apply_to = function)
#define RAVELKIN_KERNELS_END _Pragma("clang attribute pop")
#elif defined(RAVELKIN_KERNELS_SSE2)
#pragma clang attribute push(__attribute__((target("sse2"))), apply_to = function)
#define RAVELKIN_KERNELS_END _Pragma("clang attribute pop")
#else
#define RAVELKIN_KERNELS_END
#endif
#else
#pragma GCC push_options
#if defined(RAVELKIN_KERNELS_AVX2)
#pragma GCC target("avx2,popcnt")
#elif defined(RAVELKIN_KERNELS_SSE2)
#pragma GCC target("sse2")
#endif
#define RAVELKIN_KERNELS_END _Pragma("GCC pop_options")
#endif

namespace ravelkin::simd::kernels {

// The index of the lowest bit set in a non-zero mask.
inline std::size_t lowest(std::uint32_t mask) noexcept {
  return static_cast<std::size_t>(std::countr_zero(mask));
}

// ----- line breaks ---------------------------------------------------------------------------

// The rule of every line-break scan: the bits of a block's bytes where an LF does not stand
// exactly one byte after a CR (crBefore: whether the byte before the block is a CR).
template <class V>
std::uint32_t unpaired(std::uint32_t crs, std::uint32_t lfs, std::uint32_t crBefore) noexcept {
  return (((crs << 1) | crBefore) & V::kFull) ^ lfs;
}

// The line breaks of a text, block by block: whether every CR has its LF and every LF its CR,
// and how many LFs there are.
template <class V>
class LineFollower {
 public:
  explicit LineFollower(bool crBefore) noexcept : crBefore_(crBefore ? 1u : 0u) {}

  void add(V v) noexcept {
    const V isLf = v == V::splat('\n');
    const std::uint32_t crs = (v == V::splat('\r')).mask();
    const std::uint32_t lfs = isLf.mask();
    bad_ |= unpaired<V>(crs, lfs, crBefore_);
    crBefore_ = crs >> (V::kWidth - 1);
    lineFeeds_.add(isLf, lfs);
  }
  // The first `count` bytes of `v` only (0 < count < kWidth).
  void addFirst(V v, std::size_t count) noexcept {
    const std::uint32_t keep = (std::uint32_t{1} << count) - 1;
    const std::uint32_t crs = (v == V::splat('\r')).mask() & keep;
    const std::uint32_t lfs = (v == V::splat('\n')).mask() & keep;
    bad_ |= unpaired<V>(crs, lfs, crBefore_) & keep;
    crBefore_ = (crs >> (count - 1)) & 1u;
    extraLineFeeds_ += V::countBits(lfs);
  }

  bool bad() const noexcept { return bad_ != 0; }
  bool crBefore() const noexcept { return crBefore_ != 0; }
  std::uint64_t takeLineFeeds() noexcept {
    const std::uint64_t total = lineFeeds_.take() + extraLineFeeds_;
    extraLineFeeds_ = 0;
    return total;
  }

 private:
  std::uint32_t crBefore_;
  std::uint32_t bad_ = 0;
  typename V::Tally lineFeeds_;
  std::uint64_t extraLineFeeds_ = 0;
};

// ----- one pass over a piece: UTF-8 and line breaks ------------------------------------------

// UTF-8 checked a block at a time for ASCII, and the non-ASCII runs by the rules, in the same
// pass (the paths without a byte shuffle).
template <class V>
class Utf8ByRuns {
 public:
  Utf8ByRuns(const unsigned char* s, std::size_t n) noexcept : s_(s), n_(n), result_{n, false} {}

  void block(V v, std::size_t b) noexcept {
    if (done_ || valid_ >= b + V::kWidth) return;
    const std::uint32_t high = v.mask();
    if (high == 0) [[likely]]
      return;
    std::uint32_t todo = valid_ > b ? high & (~0u << (valid_ - b)) : high;
    while (todo != 0) {
      const reference::Run run = reference::validateRun(s_, b + lowest(todo), n_);
      if (run.bad) {
        result_ = {run.end, run.truncated};
        done_ = true;
        return;
      }
      valid_ = run.end;
      if (valid_ >= b + V::kWidth) return;
      todo = high & (~0u << (valid_ - b));
    }
  }
  // After the whole blocks, which end at `b`.
  Utf8Scan finish(std::size_t b) const noexcept {
    return done_ ? result_ : reference::scanUtf8From(s_, valid_ > b ? valid_ : b, n_);
  }

 private:
  const unsigned char* s_;
  std::size_t n_;
  Utf8Scan result_;
  bool done_ = false;      // an ill-formed sequence was found
  std::size_t valid_ = 0;  // the bytes before this are well-formed UTF-8
};

// No UTF-8 check: the line breaks alone.
template <class V>
struct NoUtf8 {
  NoUtf8(const unsigned char*, std::size_t n) noexcept : n_(n) {}
  void block(V, std::size_t) noexcept {}
  Utf8Scan finish(std::size_t) const noexcept { return {n_, false}; }
  std::size_t n_;
};

template <class V, class Utf8>
PieceScan scan(std::string_view bytes) noexcept {
  const auto* const s = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t n = bytes.size();
  // An LF that starts the piece counts as paired, as if a CR stood before it.
  const bool startsWithLf = n > 0 && s[0] == '\n';
  Utf8 utf8(s, n);
  LineFollower<V> lines(startsWithLf);
  std::size_t b = 0;
  for (; n - b >= V::kWidth; b += V::kWidth) {
    const V v = V::load(s + b);
    utf8.block(v, b);
    lines.add(v);
  }
  PieceScan r{utf8.finish(b),
              {!lines.bad(), startsWithLf, lines.crBefore(), lines.takeLineFeeds()}};
  reference::followLines(s, b, n, r.lines);
  return r;
}

template <class V>
LineBreaks scanLines(std::string_view bytes) noexcept {
  return scan<V, NoUtf8<V>>(bytes).lines;
}

template <class V>
bool onlyCrLfPairs(std::string_view text, std::uint64_t* pairs) noexcept {
  const char* p = text.data();
  const char* const end = p + text.size();
  std::uint64_t count = 0;
  std::uint32_t crBefore = 0;  // the byte before p is a CR
  for (; static_cast<std::size_t>(end - p) >= V::kWidth; p += V::kWidth) {
    const V v = V::load(p);
    const std::uint32_t crs = (v == V::splat('\r')).mask();
    const std::uint32_t lfs = (v == V::splat('\n')).mask();
    if (unpaired<V>(crs, lfs, crBefore) != 0) return false;
    count += V::countBits(lfs);
    crBefore = crs >> (V::kWidth - 1);
  }
  bool cr = crBefore != 0;
  for (; p < end; ++p) {
    const bool isLf = *p == '\n';
    if (isLf != cr) return false;
    if (isLf) ++count;
    cr = *p == '\r';
  }
  if (cr) return false;
  *pairs += count;
  return true;
}

template <class V>
FormedBreaks countBreaks(std::string_view text) noexcept {
  const char* p = text.data();
  const char* const end = p + text.size();
  FormedBreaks r;
  std::uint64_t crs = 0;  // all of them, the first halves of pairs too
  std::uint32_t crBefore = 0;
  for (; static_cast<std::size_t>(end - p) >= V::kWidth; p += V::kWidth) {
    const V v = V::load(p);
    const std::uint32_t cr = (v == V::splat('\r')).mask();
    const std::uint32_t lf = (v == V::splat('\n')).mask();
    const std::uint32_t pairedLf = ((cr << 1) | crBefore) & lf;
    r.crlf += V::countBits(pairedLf);
    r.lf += V::countBits(lf ^ pairedLf);
    crs += V::countBits(cr);
    crBefore = cr >> (V::kWidth - 1);
  }
  bool cr = crBefore != 0;
  for (; p < end; ++p) {
    if (*p == '\n') ++(cr ? r.crlf : r.lf);
    cr = *p == '\r';
    if (cr) ++crs;
  }
  r.cr = crs - r.crlf;
  return r;
}

template <class V>
const char* findLineBreak(const char* p, const char* end) noexcept {
  const V cr = V::splat('\r');
  const V lf = V::splat('\n');
  for (; static_cast<std::size_t>(end - p) >= V::kWidth; p += V::kWidth) {
    const V v = V::load(p);
    const std::uint32_t breaks = ((v == cr) | (v == lf)).mask();
    if (breaks != 0) return p + lowest(breaks);
  }
  while (p < end && *p != '\r' && *p != '\n') ++p;
  return p;
}

template <class V>
std::size_t skipPairedBreaks(const char* p, std::size_t i, std::size_t n) noexcept {
  constexpr std::size_t w = V::kWidth;
  const V vCr = V::splat('\r');
  const V vLf = V::splat('\n');
  while (n - i >= w + 1) {
    const V v = V::load(p + i);
    const std::uint32_t cr = (v == vCr).mask();
    if (unpaired<V>(cr, (v == vLf).mask(), 0) != 0) break;
    if ((cr >> (w - 1)) == 0) {
      i += w;
    } else if (p[i + w] == '\n') {
      i += w + 1;
    } else {
      return i;
    }
  }
  if (n - i <= w && n >= w && i < n) {
    // The rest in one block that ends at n, without the bytes looked at already (the byte
    // before p[i] is no CR waiting for its LF); a CR at the very end stays for the caller.
    const std::size_t j = n - w;
    const V v = V::load(p + j);
    const std::uint32_t cr = (v == vCr).mask();
    const std::uint32_t rest = ~((std::uint32_t{1} << (i - j)) - 1);
    if ((unpaired<V>(cr, (v == vLf).mask(), 0) & rest) == 0 && (cr >> (w - 1)) == 0) return n;
  }
  return i;
}

// ----- the text form -------------------------------------------------------------------------

// Copies a vector at a time up to the next break, which the rules write. The room left is never
// less than the input left, so the vector stores fit.
template <class V>
char* textFormToBreaks(std::string_view text, char* dst, bool closeLastLine,
                       FormedBreaks* counts) noexcept {
  const char* src = text.data();
  const char* const end = src + text.size();
  bool open = false;
  const V cr = V::splat('\r');
  const V lf = V::splat('\n');
  while (src < end) {
    while (static_cast<std::size_t>(end - src) >= V::kWidth) {
      const V v = V::load(src);
      v.store(dst);
      const std::uint32_t breaks = ((v == cr) | (v == lf)).mask();
      if (breaks != 0) {
        const std::size_t k = lowest(breaks);
        src += k;
        dst += k;
        if (k > 0) open = true;
        break;
      }
      src += V::kWidth;
      dst += V::kWidth;
      open = true;
    }
    if (src == end) break;
    reference::textFormStep(src, end, dst, counts, open);
  }
  if (closeLastLine && open) {
    *dst++ = '\r';
    *dst++ = '\n';
  }
  return dst;
}

// Blocks without a CR are copied in runs that end before each LF, with a CR put there. A block
// with a CR goes by the rules up to its end (or one past it, for a CR LF across its end), so a
// block never starts with the LF of a pair. Every load and vector store stays within the two
// vectors of input left and within the text form (never shorter than the input left).
template <class V>
char* textFormAroundLfs(std::string_view text, char* dst, bool closeLastLine,
                        FormedBreaks* counts) noexcept {
  constexpr std::size_t w = V::kWidth;
  const char* src = text.data();
  const char* const end = src + text.size();
  bool open = false;
  std::uint64_t loneLfs = 0;
  const V cr = V::splat('\r');
  const V lf = V::splat('\n');
  while (static_cast<std::size_t>(end - src) >= 2 * w) {
    const V v = V::load(src);
    if ((v == cr).anyHigh()) {
      const char* const stop = src + w;
      while (src < stop) reference::textFormStep(src, end, dst, counts, open);
      continue;
    }
    std::uint32_t lfs = (v == lf).mask();
    if (lfs == 0) {
      v.store(dst);
      dst += w;
    } else {
      loneLfs += V::countBits(lfs);
      std::size_t run = 0;  // the start of the run being copied
      for (; lfs != 0; lfs &= lfs - 1) {
        const std::size_t at = lowest(lfs);
        V::load(src + run).store(dst);
        dst += at - run;
        *dst++ = '\r';
        run = at;  // the LF starts the next run
      }
      V::load(src + run).store(dst);
      dst += w - run;
    }
    open = src[w - 1] != '\n';
    src += w;
  }
  while (src < end) reference::textFormStep(src, end, dst, counts, open);
  if (counts != nullptr) counts->lf += loneLfs;
  if (closeLastLine && open) {
    *dst++ = '\r';
    *dst++ = '\n';
  }
  return dst;
}

// ----- runs of ASCII -------------------------------------------------------------------------

template <class V>
std::size_t skipAscii(const unsigned char* s, std::size_t i, std::size_t n) noexcept {
  constexpr std::size_t w = V::kWidth;
  // One vector first: most runs between the characters of a text beyond ASCII are short.
  if (n - i >= w) {
    const std::uint32_t high = V::load(s + i).mask();
    if (high != 0) return i + lowest(high);
    i += w;
  }
  while (n - i >= 4 * w) {
    const V a = V::load(s + i);
    const V b = V::load(s + i + w);
    const V c = V::load(s + i + 2 * w);
    const V d = V::load(s + i + 3 * w);
    if (((a | b) | (c | d)).anyHigh()) break;
    i += 4 * w;
  }
  for (; n - i >= w; i += w) {
    const std::uint32_t high = V::load(s + i).mask();
    if (high != 0) return i + lowest(high);
  }
  while (i < n && s[i] < 0x80) ++i;
  return i;
}

// Hands what `follower` found on to `lines`.
template <class V>
void settle(LineFollower<V>& follower, ascii::LineState& lines) noexcept {
  lines.crBefore = follower.crBefore();
  lines.bad = lines.bad || follower.bad();
  lines.lineFeeds += follower.takeLineFeeds();
}

template <class V>
std::size_t skipAsciiCountingBreaks(const unsigned char* s, std::size_t i, std::size_t n,
                                    ascii::LineState& lines) noexcept {
  LineFollower<V> follower(lines.crBefore);
  for (; n - i >= V::kWidth; i += V::kWidth) {
    const V v = V::load(s + i);
    const std::uint32_t high = v.mask();
    if (high != 0) {
      const std::size_t ascii = lowest(high);
      if (ascii > 0) follower.addFirst(v, ascii);
      settle(follower, lines);
      return i + ascii;
    }
    follower.add(v);
  }
  settle(follower, lines);
  for (; i < n && s[i] < 0x80; ++i) {
    const bool isLf = s[i] == '\n';
    if (isLf != lines.crBefore) lines.bad = true;
    if (isLf) ++lines.lineFeeds;
    lines.crBefore = s[i] == '\r';
  }
  return i;
}

template <class V>
void copyAscii(const unsigned char* s, std::size_t& i, std::size_t n, char* dst,
               std::size_t& used, std::size_t size) noexcept {
  constexpr std::size_t w = V::kWidth;
  while (n - i >= 4 * w && size - used >= 4 * w) {
    const V a = V::load(s + i);
    const V b = V::load(s + i + w);
    const V c = V::load(s + i + 2 * w);
    const V d = V::load(s + i + 3 * w);
    if (((a | b) | (c | d)).anyHigh()) break;
    a.store(dst + used);
    b.store(dst + used + w);
    c.store(dst + used + 2 * w);
    d.store(dst + used + 3 * w);
    i += 4 * w;
    used += 4 * w;
  }
  while (n - i >= w && size - used >= w) {
    const V v = V::load(s + i);
    v.store(dst + used);
    const std::uint32_t high = v.mask();
    if (high != 0) {  // the bytes stored past the ASCII ones are written over later
      const std::size_t ascii = lowest(high);
      i += ascii;
      used += ascii;
      break;
    }
    i += w;
    used += w;
  }
  while (i < n && used < size && s[i] < 0x80) dst[used++] = static_cast<char>(s[i++]);
}

// ----- the plain runs of the stateful decoders (vector paths) --------------------------------

template <class V>
std::size_t skipUtf7Direct(const unsigned char* s, std::size_t i, std::size_t n) noexcept {
  const V space = V::splat(0x20);
  const V tilde = V::splat(0x7D);
  const V tab = V::splat('\t');
  const V lf = V::splat('\n');
  const V cr = V::splat('\r');
  const V plus = V::splat('+');
  const V backslash = V::splat('\\');
  for (; n - i >= V::kWidth; i += V::kWidth) {
    const V v = V::load(s + i);
    // Signed compares: bytes of 80 or more are negative, below 20.
    const V control = V::andNot(((v == tab) | (v == lf)) | (v == cr), V::greater(space, v));
    const V other = V::greater(v, tilde) | ((v == plus) | (v == backslash));
    const std::uint32_t stop = (control | other).mask();
    if (stop != 0) return i + lowest(stop);
  }
  while (i < n && runs::utf7Direct(s[i])) ++i;
  return i;
}

template <class V>
std::size_t skipIso2022Plain(const unsigned char* s, std::size_t i, std::size_t n) noexcept {
  const V esc = V::splat(0x1B);
  const V so = V::splat(0x0E);
  const V si = V::splat(0x0F);
  const V last = V::splat(0x7E);
  for (; n - i >= V::kWidth; i += V::kWidth) {
    const V v = V::load(s + i);
    const V stop = ((v == esc) | (v == so)) | ((v == si) | V::greater(v, last));
    // Bytes of 80 or more are negative to the signed compare; their top bit catches them.
    const std::uint32_t mask = (stop | v).mask();
    if (mask != 0) return i + lowest(mask);
  }
  while (i < n && runs::iso2022Plain(s[i])) ++i;
  return i;
}

// ----- the clean-up's searches ---------------------------------------------------------------

template <class V>
std::uint32_t needleCandidates(const char* p, std::size_t at, std::size_t k, std::size_t probe,
                               V first, V middle, V last) noexcept {
  return (((V::load(p + at) == first) & (V::load(p + at + probe) == middle)) &
          (V::load(p + at + k - 1) == last))
      .mask();
}

template <class V>
Hits needleHits(const char* p, std::size_t i, std::size_t lastStart, std::size_t k,
                std::size_t probe, char first, char middle, char last) noexcept {
  constexpr std::size_t w = V::kWidth;
  const V vFirst = V::splat(first);
  const V vMiddle = V::splat(middle);
  const V vLast = V::splat(last);
  for (; i + (w - 1) <= lastStart; i += w) {
    const std::uint32_t mask = needleCandidates(p, i, k, probe, vFirst, vMiddle, vLast);
    if (mask != 0) return {i, mask, i + w};
  }
  if (i <= lastStart && lastStart >= w - 1) {
    // The rest in one block that ends at lastStart, without the positions looked at already.
    const std::size_t j = lastStart - (w - 1);
    const std::uint32_t mask = needleCandidates(p, j, k, probe, vFirst, vMiddle, vLast) &
                               ~((std::uint32_t{1} << (i - j)) - 1);
    return {j, mask, lastStart + 1};
  }
  return {i, 0, i};
}

template <class V>
Hits slashLetterHits(const char* p, std::size_t i, std::size_t n, char lower) noexcept {
  const V slash = V::splat('/');
  const V letter = V::splat(lower);
  const V caseBit = V::splat(0x20);
  for (; n > i && n - i > V::kWidth; i += V::kWidth) {
    const V here = V::load(p + i);
    const V next = V::load(p + i + 1);
    const std::uint32_t mask = ((here == slash) & ((next | caseBit) == letter)).mask();
    if (mask != 0) return {i, mask, i + V::kWidth};
  }
  return {i, 0, i};
}

// The white space among a vector of bytes, a bit each (vector paths).
template <class V>
std::uint32_t spaceBits(const char* p) noexcept {
  const V v = V::load(p);
  const V fromTab = v - V::splat('\t');
  return ((v == V::splat(' ')) | (V::minU(fromTab, V::splat(4)) == fromTab)).mask();
}

template <class V>
std::size_t skipSpaces(const char* p, std::size_t i, std::size_t n) noexcept {
  for (; n - i >= V::kWidth; i += V::kWidth) {
    const std::uint32_t other = ~spaceBits<V>(p + i) & V::kFull;
    if (other != 0) return i + lowest(other);
  }
  while (i < n && scan::isSpace(p[i])) ++i;
  return i;
}

template <class V>
std::size_t spaceRunStart(const char* p, std::size_t from, std::size_t at) noexcept {
  for (; at - from >= V::kWidth; at -= V::kWidth) {
    const std::uint32_t other = ~spaceBits<V>(p + at - V::kWidth) & V::kFull;
    if (other != 0)
      return at - V::kWidth + 32 - static_cast<std::size_t>(std::countl_zero(other));
  }
  while (at > from && scan::isSpace(p[at - 1])) --at;
  return at;
}

// The keyword marks' candidates by byte compares (see simd/Keywords.hpp for what they are).
template <class V>
keywords::Pass keywordsByCompares(const char* p, std::size_t from, std::size_t to,
                                  std::size_t n, keywords::Candidate* out) noexcept {
  constexpr std::size_t w = V::kWidth;
  const V slashes = V::splat('/');
  const V stars = V::splat('*');
  const V letterB = V::splat('b');
  const V letterE = V::splat('e');
  const V letterI = V::splat('I');  // 'A' | 8 is 'I' too
  const V eight = V::splat(8);
  const V caseBit = V::splat(0x20);  // also the space
  const V lowerI = V::splat('i');
  const V zeros = V::splat('0');
  const V letterX = V::splat('x');
  const V crs = V::splat('\r');
  const V lfs = V::splat('\n');
  std::size_t i = from;
  for (; to - i >= w && n - i >= w + keywords::kReach; i += w) {
    const char* const q = p + i;
    const V a = V::load(q);
    const V b = V::load(q + 1);
    const V c = V::load(q + 2);
    const V e5 = V::load(q + 5);
    const V e7 = V::load(q + 7);
    const V block = ((b == letterB) & ((e7 | eight) == letterI)) |
                    ((b == letterE) & ((e5 | eight) == letterI));
    const V afterSlash = (block | (b == stars)) | ((b | caseBit) == lowerI);
    const V keyword = ((a == slashes) & afterSlash) | ((a == stars) & (b == slashes));
    // A space or a control character (the exact test is the scalar one's).
    const V space = V::minU(c, caseBit) == c;
    const V zeroX = ((a == zeros) & (b == letterX)) & space;
    const V lone = (a == crs) ^ (b == lfs);
    out = keywords::put(out, (keyword | (zeroX | lone)).mask(), i);
  }
  return {i, out};
}

}  // namespace ravelkin::simd::kernels
