// ISO-2022-CN (code page 50227), decoded as glibc's iconv decodes it, streamed: only the shift
// state and the few bytes of an escape sequence or character cut by a piece's end are kept.
//
// The rules, as glibc has them:
// - Bytes of 7F or more are ill-formed, in any state.
// - ESC $ ) A designates GB 2312 for SO, ESC $ ) G CNS 11643 plane 1 (the later one wins; SO
//   with neither takes GB 2312), ESC $ * H is taken and changes nothing: ESC N (SS2) reads
//   CNS 11643 plane 2 whatever was designated. A designation does not change the current set
//   until the next SO. SO switches to the designated set, SI back to ASCII; newlines change
//   neither (in SO mode an LF is simply ill-formed).
// - Any other escape is an ESC character in ASCII mode, and an ill-formed byte in SO mode; ESC N
//   with a pair that plane 2 lacks is an ill-formed ESC, and decoding goes on at the N.
// - ESC, ESC $, ESC $ ) and ESC $ * cut by the end are incomplete, as are ESC N and ESC N with
//   one byte after it, and in SO mode a possible first byte alone (21-77 for GB 2312, 21-7D for
//   CNS 11643): one U+FFFD at the end of the input.
// The sets' tables are the EUC ones (EUC-CN, EUC-TW) with both bytes | 80, which glibc maps the
// same way (the differential tests go through every pair).
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "codecs/Carry.hpp"
#include "codecs/Families.hpp"
#include "codecs/tables/Cns.hpp"
#include "codecs/tables/Gb.hpp"
#include "codecs/Utf8Out.hpp"
#include "simd/Runs.hpp"

namespace ravelkin::codecs {

namespace {

constexpr unsigned char kEsc = 0x1B;
constexpr unsigned char kSo = 0x0E;
constexpr unsigned char kSi = 0x0F;

// The longest sequence: an escape sequence, or SS2 and its pair.
constexpr std::size_t kMaxSequence = 4;

enum class Set : std::uint8_t { Ascii, Gb2312, Cns1 };

// The character of a 7-bit pair in `grid` (an EUC table), or 0.
char32_t lookup(const tables::Grid& grid, unsigned first, unsigned second) noexcept {
  if (second < 0x21 || second > 0x7E) return 0;
  return grid.at(first | 0x80, second | 0x80);
}

class Iso2022CnDecoder final : public codecs::Decoder {
 public:
  Decoded decodeSome(std::string_view in, std::span<char> room) override {
    const auto* s = reinterpret_cast<const unsigned char*>(in.data());
    const std::size_t n = in.size();
    char* const dst = room.data();
    const std::size_t size = room.size();
    std::size_t used = 0;
    if (!carry_.empty()) {
      // Each carried byte gives at most one character.
      if (size < kMaxSequence * kMaxCharUtf8) return {};
      const std::size_t read =
          carry_.finish(s, n, [&](const unsigned char* p, std::size_t avail) {
            return step(p, avail, dst, used);
          });
      return {read, used, std::nullopt};
    }
    std::size_t i = 0;
    while (i < n) {
      if (set_ == Set::Ascii) {
        const std::size_t end = std::min(n, i + (size - used));
        const std::size_t a = simd::runs::skipIso2022Plain(s, i, end);
        std::memcpy(dst + used, s + i, a - i);
        used += a - i;
        i = a;
        if (i == n || i == end) break;  // the input is used up, or the room is full
      }
      if (size - used < kMaxCharUtf8) break;
      const std::size_t taken = step(s + i, n - i, dst, used);
      if (taken == 0) {
        carry_.keep(s + i, n - i);
        i = n;
        break;
      }
      i += taken;
    }
    return {i, used, std::nullopt};
  }

  Finished finish(std::span<char>) override {
    Finished done;
    done.cut = carry_.empty() ? 0 : 1;
    carry_.clear();
    set_ = Set::Ascii;
    designated_ = Set::Gb2312;
    return done;
  }

  std::string_view name() const noexcept override { return "ISO-2022-CN"; }

 private:
  // The most one sequence writes.
  static constexpr std::size_t kMaxCharUtf8 = 4;

  // Decodes the sequence at s[0] (`avail` >= 1 bytes there) and returns the bytes it takes, or
  // 0 if it needs more than `avail`.
  // Writes what it decodes at dst[used] (room for kMaxCharUtf8 bytes), moving `used` on.
  std::size_t step(const unsigned char* s, std::size_t avail, char* dst, std::size_t& used) {
    const unsigned c = s[0];
    if (c >= 0x7F) return invalid(dst, used);
    if (c == kEsc) {
      if (avail < 2) return 0;
      if (s[1] == '$') {
        if (avail < 3) return 0;
        if (s[2] == ')' || s[2] == '*') {
          if (avail < 4) return 0;
          if (s[2] == ')' && (s[3] == 'A' || s[3] == 'G')) {
            designated_ = s[3] == 'A' ? Set::Gb2312 : Set::Cns1;
            return 4;
          }
          if (s[2] == '*' && s[3] == 'H') return 4;
        }
      } else if (s[1] == 'N') {
        if (avail < 4) return 0;
        const char32_t cp = s[2] <= 0x7D ? lookup(tables::kCnsPlane2, s[2], s[3]) : 0;
        if (cp == 0) return invalid(dst, used);
        used += writeUtf8(dst + used, cp);
        return 4;
      }
      // Not an escape sequence known here: an ESC.
    } else if (c == kSo) {
      set_ = designated_;
      return 1;
    } else if (c == kSi) {
      set_ = Set::Ascii;
      return 1;
    }
    if (set_ == Set::Ascii) {
      dst[used++] = static_cast<char>(c);
      return 1;
    }
    const bool gb = set_ == Set::Gb2312;
    if (c < 0x21 || c > (gb ? 0x77u : 0x7Du)) return invalid(dst, used);
    if (avail < 2) return 0;
    const char32_t cp = lookup(gb ? tables::kGb2312 : tables::kCnsPlane1, c, s[1]);
    if (cp == 0) return invalid(dst, used);
    used += writeUtf8(dst + used, cp);
    return 2;
  }

  static std::size_t invalid(char* dst, std::size_t& used) noexcept {
    used += putReplacement(dst + used);
    return 1;
  }

  Set set_ = Set::Ascii;            // the set in use
  Set designated_ = Set::Gb2312;    // the set SO switches to
  Carry<kMaxSequence> carry_;
};

}  // namespace

std::unique_ptr<codecs::Decoder> makeIso2022CnDecoder() {
  return std::make_unique<Iso2022CnDecoder>();
}

}  // namespace ravelkin::codecs
