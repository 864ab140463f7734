// The decoder for code pages without shift states in which ASCII stands for itself: GB18030 and
// the EUC family. A code page is a `Codec`, a type with
//
//   static constexpr std::string_view kName;            // as diagnostics print it
//   static Step step(const unsigned char* s, std::size_t avail) noexcept;
//
// where step() reads the character that starts at s[0] (a byte of 80 or more; `avail` >= 1 bytes
// are there) and says what it is: a character of `length` bytes, an ill-formed byte (one U+FFFD,
// and decoding goes on at the next byte), or the start of a character that needs more bytes than
// `avail`. The driver below does the rest: the ASCII runs by the vector scan, a character cut by a
// piece's end carried into the next piece, one U+FFFD for a character cut by the end of the input.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "codecs/Carry.hpp"
#include "codecs/Decoder.hpp"
#include "codecs/Utf8Out.hpp"
#include "simd/Ascii.hpp"

namespace ravelkin::codecs {

struct Step {
  enum Kind : std::uint8_t { Char, Invalid, Incomplete };
  Kind kind;
  std::uint8_t length;  // Char: the bytes the character takes
  char32_t cp;          // Char: the character

  static constexpr Step character(char32_t cp, std::uint8_t length) noexcept {
    return {Char, length, cp};
  }
  // A pair that a table has no character for (`cp` 0) is an ill-formed byte.
  static constexpr Step mapped(char32_t cp, std::uint8_t length) noexcept {
    return cp == 0 ? invalid() : character(cp, length);
  }
  static constexpr Step invalid() noexcept { return {Invalid, 0, 0}; }
  static constexpr Step incomplete() noexcept { return {Incomplete, 0, 0}; }
};

// No character of these code pages is longer.
inline constexpr std::size_t kMaxCharLength = 4;
// Nor is a character's UTF-8 (U+FFFD takes 3 bytes).
inline constexpr std::size_t kMaxUtf8Length = 4;

template <class Codec>
class StatelessDecoder final : public Decoder {
 public:
  void decode(std::string_view bytes, bool last, std::string& out) override {
    const auto* s = reinterpret_cast<const unsigned char*>(bytes.data());
    const std::size_t n = bytes.size();
    std::size_t i = 0;
    if (!carry_.empty()) i = finishCarry(s, n, out);
    if (carry_.empty()) run<false>(s, i, n, out, nullptr);
    if (last && !carry_.empty()) {
      out.append(kReplacement);
      carry_.clear();
    }
  }

  // Decodes like decode() and gives the line breaks of the text too, found while the ASCII runs
  // are scanned anyway; after a piece that ended inside a character, as decode() alone does.
  std::string_view decodeViewScanned(std::string_view bytes, bool last, std::string& scratch,
                                     std::optional<simd::LineBreaks>& breaks) override {
    scratch.clear();
    breaks.reset();
    if (!carry_.empty()) {
      decode(bytes, last, scratch);
      return scratch;
    }
    const auto* s = reinterpret_cast<const unsigned char*>(bytes.data());
    const bool startsWithLf = !bytes.empty() && bytes[0] == '\n';
    simd::ascii::LineState lines{startsWithLf};
    run<true>(s, 0, bytes.size(), scratch, &lines);
    if (last && !carry_.empty()) {
      lines.beforeOther();
      scratch.append(kReplacement);
      carry_.clear();
    }
    breaks = simd::LineBreaks{!lines.bad, startsWithLf, !scratch.empty() && scratch.back() == '\r',
                              lines.lineFeeds};
    return scratch;
  }

  // The breaks of a piece that starts at a character and ends with a run of ASCII bytes too long
  // to be the rest of a cut character are those of its bytes: its text keeps every CR and LF
  // where it stands, in the same order among the other characters (see run()), and nothing of it
  // waits for the next piece. A shorter run may belong to a character that needs more bytes than
  // the piece has (GB18030 81 30 then a CR), which the decoder holds back, that CR with it.
  std::optional<simd::LineBreaks> breaksAhead(std::string_view bytes) const override {
    if (!carry_.empty() || !endsOutsideCharacter(bytes)) return std::nullopt;
    return simd::scanLines(bytes);
  }

  void decodeTo(std::string_view bytes, bool last, TextOut& out) override {
    if (!carry_.empty()) {
      Decoder::decodeTo(bytes, last, out);
      return;
    }
    const auto* s = reinterpret_cast<const unsigned char*>(bytes.data());
    const std::size_t n = bytes.size();
    std::size_t i = 0;
    while (i < n) {
      const std::span<char> room = out.room();
      if (room.size() >= kSmallRoom) {
        out.wrote(fill(s, i, n, room.data(), room.size()));
      } else {
        // Too little room left to be worth it: the few bytes go through write(), which fills
        // the room and moves on.
        std::array<char, kSmallRoom> text;
        out.write(std::string_view(text.data(), fill(s, i, n, text.data(), text.size())));
      }
    }
    if (last && !carry_.empty()) {
      out.write(kReplacement);
      carry_.clear();
    }
  }

  std::string_view name() const noexcept override { return Codec::kName; }

 private:
  // Whether the non-empty `bytes` end with kMaxCharLength - 1 ASCII bytes, or are ASCII if
  // shorter: a character that the end cuts off starts with a byte of 80 or more and is shorter
  // than kMaxCharLength.
  static bool endsOutsideCharacter(std::string_view bytes) noexcept {
    if (bytes.empty()) return false;
    const std::size_t tail = std::min(bytes.size(), kMaxCharLength - 1);
    for (const char c : bytes.substr(bytes.size() - tail))
      if (static_cast<unsigned char>(c) >= 0x80) return false;
    return true;
  }

  // Below this much room, fill() works on a buffer of its own.
  static constexpr std::size_t kSmallRoom = 64;

  // Decodes s[i, n) into `dst` (room for `size` >= kMaxUtf8Length bytes) until the input ends or
  // the room is too small for what comes next; returns the bytes written and moves `i` on (to n
  // if a character cut by the end went into carry_). ASCII is copied as it is scanned, so that
  // the text is touched once on its way.
  std::size_t fill(const unsigned char* s, std::size_t& i, std::size_t n, char* dst,
                   std::size_t size) {
    std::size_t used = 0;
    while (i < n) {
      if (s[i] < 0x80) {
        simd::ascii::copy(s, i, n, dst, used, size);
        if (i < n && s[i] < 0x80) return used;  // the room is full
        continue;
      }
      if (size - used < kMaxUtf8Length) return used;
      const Step step = Codec::step(s + i, n - i);
      if (step.kind == Step::Incomplete) {
        carry_.keep(s + i, n - i);
        i = n;
        return used;
      }
      if (step.kind == Step::Char) {
        used += writeUtf8(dst + used, step.cp);
        i += step.length;
      } else {
        std::memcpy(dst + used, kReplacement.data(), kReplacement.size());
        used += kReplacement.size();
        ++i;
      }
    }
    return used;
  }

  // Decodes s[i, n) and keeps a character cut by the end in carry_. With `lines`, also follows
  // the line breaks of what it writes: they are the CRs and LFs of the ASCII runs, as no
  // character of these code pages takes one as a trail byte or decodes to one.
  template <bool kLines, class Out>
  void run(const unsigned char* s, std::size_t i, std::size_t n, Out& out,
           simd::ascii::LineState* lines) {
    while (i < n) {
      std::size_t a;
      if constexpr (kLines) a = simd::ascii::skipCountingBreaks(s, i, n, *lines);
      else a = simd::ascii::skip(s, i, n);
      out.append(reinterpret_cast<const char*>(s + i), a - i);
      i = a;
      if (i == n) break;
      // Non-ASCII bytes come in clusters: decode them without returning to the vector scan,
      // into a small buffer that goes to `out` in one append for many characters.
      std::array<char, 256> text;
      std::size_t used = 0;
      while (i < n && s[i] >= 0x80) {
        if (used > text.size() - kMaxUtf8Length) {
          out.append(text.data(), used);
          used = 0;
        }
        const Step step = Codec::step(s + i, n - i);
        if (step.kind == Step::Incomplete) {
          out.append(text.data(), used);
          carry_.keep(s + i, n - i);
          return;
        }
        if constexpr (kLines) lines->beforeOther();
        if (step.kind == Step::Char) {
          used += writeUtf8(text.data() + used, step.cp);
          i += step.length;
        } else {
          std::memcpy(text.data() + used, kReplacement.data(), kReplacement.size());
          used += kReplacement.size();
          ++i;
        }
      }
      out.append(text.data(), used);
    }
  }

  // The carried bytes and the start of this piece, decoded until the position is inside the
  // piece; returns that position (or n, with carry_ holding what is still incomplete).
  std::size_t finishCarry(const unsigned char* s, std::size_t n, std::string& out) {
    return carry_.finish(s, n, [&out](const unsigned char* p, std::size_t avail) -> std::size_t {
      if (p[0] < 0x80) {
        out.push_back(static_cast<char>(p[0]));
        return 1;
      }
      const Step step = Codec::step(p, avail);
      if (step.kind == Step::Incomplete) return 0;
      if (step.kind == Step::Invalid) {
        out.append(kReplacement);
        return 1;
      }
      appendUtf8(out, step.cp);
      return step.length;
    });
  }

  Carry<kMaxCharLength> carry_;
};

}  // namespace ravelkin::codecs
