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
// piece's end carried into the next piece, and at the end of the input (finish()) a character
// still cut, which PieceRuns puts as one U+FFFD.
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
  // The ASCII runs are copied as the vector scan finds them; the characters between them go
  // through step() into a small buffer of the stack (which, unlike the room, the compiler knows
  // the tables are not in) and from there into the room. After a piece that ended inside a
  // character, the first call only completes it.
  Decoded decodeSome(std::string_view in, std::span<char> room) override {
    const auto* s = reinterpret_cast<const unsigned char*>(in.data());
    const std::size_t n = in.size();
    char* const dst = room.data();
    const std::size_t size = room.size();
    std::size_t used = 0;
    if (!carry_.empty()) {
      if (size < kCarryRoom) return {};
      const std::size_t read = finishCarry(s, n, dst, used);
      return {read, used, std::nullopt};
    }
    std::size_t i = 0;
    while (i < n) {
      if (s[i] < 0x80) {
        simd::ascii::copy(s, i, n, dst, used, size);
        if (i < n && s[i] < 0x80) break;  // the room is full
        continue;
      }
      // Non-ASCII bytes come in clusters: decode them without returning to the vector scan.
      std::array<char, 256> text;
      const std::size_t fits = std::min(text.size(), size - used);
      std::size_t put = 0;
      while (i < n && s[i] >= 0x80 && fits - put >= kMaxUtf8Length) {
        const Step step = Codec::step(s + i, n - i);
        if (step.kind == Step::Incomplete) {
          carry_.keep(s + i, n - i);
          i = n;
          break;
        }
        if (step.kind == Step::Char) {
          put += writeUtf8(text.data() + put, step.cp);
          i += step.length;
        } else {
          put += putReplacement(text.data() + put);
          ++i;
        }
      }
      std::memcpy(dst + used, text.data(), put);
      used += put;
      if (i < n && s[i] >= 0x80 && size - used < kMaxUtf8Length) break;  // the room is full
    }
    return {i, used, std::nullopt};
  }

  Finished finish(std::span<char>) override {
    const unsigned cut = carry_.empty() ? 0 : 1;
    carry_.clear();
    return {0, cut, true};
  }

  std::string_view name() const noexcept override { return Codec::kName; }

 private:
  // What finishCarry() may write: a U+FFFD or a character for each carried byte.
  static constexpr std::size_t kCarryRoom = kMaxCharLength * kMaxUtf8Length;

  // The carried bytes and the start of this piece, decoded into `dst` (room for kCarryRoom
  // bytes) until the position is inside the piece; returns that position (or n, with carry_
  // holding what is still incomplete).
  std::size_t finishCarry(const unsigned char* s, std::size_t n, char* dst, std::size_t& used) {
    return carry_.finish(s, n, [dst, &used](const unsigned char* p,
                                            std::size_t avail) -> std::size_t {
      if (p[0] < 0x80) {
        dst[used++] = static_cast<char>(p[0]);
        return 1;
      }
      const Step step = Codec::step(p, avail);
      if (step.kind == Step::Incomplete) return 0;
      if (step.kind == Step::Invalid) {
        used += putReplacement(dst + used);
        return 1;
      }
      used += writeUtf8(dst + used, step.cp);
      return step.length;
    });
  }

  Carry<kMaxCharLength> carry_;
};

}  // namespace ravelkin::codecs
