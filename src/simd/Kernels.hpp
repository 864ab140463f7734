// The byte-scanning kernels of the conversion: one pass over a piece that validates UTF-8 and
// classifies its line breaks, and the rewriting of a text into its text form (every break CR LF).
//
// Each kernel has a portable scalar reference here and vector versions (SSE2, AVX2) in their own
// translation units; every path gives exactly the scalar result. The library runs bestPath(),
// decided once from the CPU; tests pass each path explicitly.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

// Where the vector scans outside the dispatched kernels have an AVX2 version (compiled for it by
// function attributes, taken only where bestPath() says so).
#if defined(__x86_64__) && defined(__GNUC__)
#define RAVELKIN_SIMD_AVX2 1
#endif

namespace ravelkin::simd {

// Line breaks by style, as the text-form rules find them.
struct LineEndCounts {
  std::uint64_t crlf = 0;  // CR LF pairs
  std::uint64_t lf = 0;    // lone LFs
  std::uint64_t cr = 0;    // lone CRs
};

enum class Path : std::uint8_t { scalar, sse2, avx2 };

// The fastest path this CPU runs: AVX2 (with POPCNT) where the CPU and the system support it,
// else SSE2 on x86, else the scalar one. Decided on the first call.
Path bestPath() noexcept;
// Whether this CPU (and this build) can run `path`.
bool supported(Path path) noexcept;
std::string_view pathName(Path path) noexcept;

// Where the UTF-8 of a piece first goes wrong (RFC 3629: overlong forms, surrogates, values above
// U+10FFFF and truncated sequences are ill-formed).
struct Utf8Scan {
  std::size_t pos;  // first byte of the first ill-formed sequence, or the length if none
  bool truncated;   // that sequence is a valid beginning that runs past the end
  friend bool operator==(const Utf8Scan&, const Utf8Scan&) = default;
};

// The line breaks of a piece. A piece may start with the LF of a pair whose CR ended the piece
// before, and end with the CR of a pair whose LF starts the next: those two places are told
// apart, so that a reader can join the pairs across pieces.
struct LineBreaks {
  bool paired;         // every CR is followed by an LF and every LF preceded by a CR, leaving
                       // aside an LF that starts the piece and a CR that ends it
  bool startsWithLf;
  bool endsInCr;
  std::uint64_t lineFeeds;  // the number of LFs
  // CR LF pairs only: the piece is a text form but for, perhaps, an open last line.
  bool crlfOnly() const noexcept { return paired && !startsWithLf && !endsInCr; }
  friend bool operator==(const LineBreaks&, const LineBreaks&) = default;
};

struct PieceScan {
  Utf8Scan utf8;
  LineBreaks lines;  // over the whole piece, whatever its UTF-8
  friend bool operator==(const PieceScan&, const PieceScan&) = default;
};

// One pass over `bytes`, which starts at a character boundary.
PieceScan scanPiece(std::string_view bytes, Path path = bestPath());

// The line breaks of `bytes`, as scanPiece() gives them, without the rest of its work.
LineBreaks scanLines(std::string_view bytes, Path path = bestPath()) noexcept;
// Writes the text form of `text` at `dst`, which must have room for it (2 * text.size() + 2
// bytes always do), and returns the end of what was written; no path writes past the text form.
// Every CR LF, lone CR and lone LF becomes CR LF; with closeLastLine a last line without a break
// gains one. With `counts`, adds the breaks found (a
// CR at the very end counts as a lone CR).
char* writeTextForm(std::string_view text, char* dst, bool closeLastLine, LineEndCounts* counts,
                    Path path = bestPath()) noexcept;

// ----- the scalar reference ------------------------------------------------------------------

namespace scalar {

// The first byte at or after `i` that is not ASCII, or `n`; eight bytes at a time.
inline std::size_t skipAscii(const unsigned char* s, std::size_t i, std::size_t n) noexcept {
  while (n - i >= 8) {
    std::uint64_t w;
    std::memcpy(&w, s + i, sizeof w);
    if ((w & 0x8080808080808080ULL) != 0) break;
    i += 8;
  }
  while (i < n && s[i] < 0x80) ++i;
  return i;
}

// The end of a run of non-ASCII sequences.
struct Run {
  std::size_t end;  // the first byte after the run, or the first byte of an ill-formed sequence
  bool bad;
  bool truncated;
};

// Validates the sequences from `i` (i < n, s[i] >= 0x80) up to the next ASCII byte or the end.
inline Run validateRun(const unsigned char* s, std::size_t i, std::size_t n) noexcept {
  auto continuation = [](unsigned char b) { return (b & 0xC0) == 0x80; };
  do {
    const unsigned c = s[i];
    const std::size_t avail = n - i;
    if (c < 0xE0) {
      if (c < 0xC2) return {i, true, false};
      if (avail < 2) return {i, true, true};
      if (!continuation(s[i + 1])) return {i, true, false};
      i += 2;
      continue;
    }
    // The second byte has a narrower range after E0, ED, F0 and F4: that excludes overlong
    // forms, surrogates and values above U+10FFFF.
    if (c < 0xF0) {
      const unsigned lo = c == 0xE0 ? 0xA0 : 0x80;
      const unsigned hi = c == 0xED ? 0x9F : 0xBF;
      if (avail < 2) return {i, true, true};
      if (s[i + 1] < lo || s[i + 1] > hi) return {i, true, false};
      if (avail < 3) return {i, true, true};
      if (!continuation(s[i + 2])) return {i, true, false};
      i += 3;
      continue;
    }
    if (c < 0xF5) {
      const unsigned lo = c == 0xF0 ? 0x90 : 0x80;
      const unsigned hi = c == 0xF4 ? 0x8F : 0xBF;
      if (avail < 2) return {i, true, true};
      if (s[i + 1] < lo || s[i + 1] > hi) return {i, true, false};
      if (avail < 3) return {i, true, true};
      if (!continuation(s[i + 2])) return {i, true, false};
      if (avail < 4) return {i, true, true};
      if (!continuation(s[i + 3])) return {i, true, false};
      i += 4;
      continue;
    }
    return {i, true, false};
  } while (i < n && s[i] >= 0x80);
  return {i, false, false};
}

// Validates [i, n), where i is at a character boundary.
inline Utf8Scan scanUtf8From(const unsigned char* s, std::size_t i, std::size_t n) noexcept {
  for (;;) {
    i = skipAscii(s, i, n);
    if (i == n) return {n, false};
    const Run run = validateRun(s, i, n);
    if (run.bad) return {run.end, run.truncated};
    i = run.end;
  }
}

inline Utf8Scan scanUtf8(const unsigned char* s, std::size_t n) noexcept {
  return scanUtf8From(s, 0, n);
}

// Follows the line breaks of s[i, n) on from what came before: `lines.endsInCr` says whether the
// byte before i is a CR (for i == 0: whether the text starts with an LF, which counts as paired);
// `paired` turns false at a break that is not half of a CR LF pair, `lineFeeds` counts the LFs.
// The vector paths take their last bytes, after the whole blocks, through this.
inline void followLines(const unsigned char* s, std::size_t i, std::size_t n,
                        LineBreaks& lines) noexcept {
  bool cr = lines.endsInCr;
  for (; i < n; ++i) {
    const bool isLf = s[i] == '\n';
    if (isLf != cr) lines.paired = false;
    if (isLf) ++lines.lineFeeds;
    cr = s[i] == '\r';
  }
  lines.endsInCr = cr;
}

inline PieceScan scanPiece(std::string_view bytes) {
  const auto* const s = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t n = bytes.size();
  const bool startsWithLf = n > 0 && s[0] == '\n';
  PieceScan r{scanUtf8(s, n), {true, startsWithLf, startsWithLf, 0}};
  followLines(s, 0, n, r.lines);
  return r;
}

// The text form of the byte at `src` (of a CR LF pair, if it starts one): the shared step of
// every path. `open` tells whether the last byte written ended inside a line.
inline void textFormStep(const char*& src, const char* end, char*& dst, LineEndCounts* counts,
                         bool& open) noexcept {
  const char c = *src++;
  if (c != '\r' && c != '\n') {
    *dst++ = c;
    open = true;
    return;
  }
  if (c == '\r' && src < end && *src == '\n') {
    ++src;
    if (counts != nullptr) ++counts->crlf;
  } else if (counts != nullptr) {
    ++(c == '\r' ? counts->cr : counts->lf);
  }
  *dst++ = '\r';
  *dst++ = '\n';
  open = false;
}

inline char* writeTextForm(std::string_view text, char* dst, bool closeLastLine,
                           LineEndCounts* counts) noexcept {
  const char* src = text.data();
  const char* const end = src + text.size();
  bool open = false;
  while (src < end) textFormStep(src, end, dst, counts, open);
  if (closeLastLine && open) {
    *dst++ = '\r';
    *dst++ = '\n';
  }
  return dst;
}

}  // namespace scalar

// The vector paths (defined only on x86; the dispatch never calls them elsewhere).
namespace sse2 {
PieceScan scanPiece(std::string_view bytes);
char* writeTextForm(std::string_view text, char* dst, bool closeLastLine,
                    LineEndCounts* counts) noexcept;
}  // namespace sse2
namespace avx2 {
PieceScan scanPiece(std::string_view bytes);
LineBreaks scanLines(std::string_view bytes) noexcept;
char* writeTextForm(std::string_view text, char* dst, bool closeLastLine,
                    LineEndCounts* counts) noexcept;
}  // namespace avx2

}  // namespace ravelkin::simd
