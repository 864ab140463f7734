// The byte-by-byte rules of the kernels: what every path must give exactly (the tests compare
// them), and the steps the paths share with them: a run of non-ASCII UTF-8 checked by the rules,
// the last bytes after the whole blocks, the text form of one break.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "simd/Simd.hpp"

namespace ravelkin::simd::reference {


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
inline void textFormStep(const char*& src, const char* end, char*& dst, FormedBreaks* counts,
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
                           FormedBreaks* counts) noexcept {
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

}  // namespace ravelkin::simd::reference
