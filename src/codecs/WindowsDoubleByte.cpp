// The Windows double-byte code pages: 932 (Shift_JIS), 936 (GBK), 949 (Unified Hangul Code) and
// 950 (Big5), with Windows' mappings (tools/codec-tables/ lists where they differ from glibc's).
// Each has single bytes of 80 or more (half-width katakana, the euro, the C1 controls, private
// use), lead bytes that start a pair, and bytes that start nothing. A lead byte whose pair the
// table has no character for is one ill-formed byte: one U+FFFD, and decoding goes on at the next
// byte (a second byte of 40-7E is then the ASCII character it is), as glibc's iconv does, where
// Windows' converter puts its default character for both.
#include "codecs/Families.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <vector>

#include "codecs/Utf8Out.hpp"
#include "simd/Ascii.hpp"
#include "codecs/tables/Cp932.hpp"
#include "codecs/tables/Cp936.hpp"
#include "codecs/tables/Cp949.hpp"
#include "codecs/tables/Cp950.hpp"
#include "codecs/tables/Gb.hpp"

namespace ravelkin::codecs {

namespace {

// The UTF-8 of one character in a 4-byte cell that is copied whole (the bytes past `length`
// land in room the next character overwrites); length 0: no character.
struct Utf8Cell {
  char bytes[3];
  unsigned char length;
};
static_assert(sizeof(Utf8Cell) == 4);

// The cell of `cp` (0: none). The pairs of these code pages are all in the BMP (GB18030's few of
// plane 2 are private use in GBK); one beyond it would be no character.
inline Utf8Cell cellOf(char32_t cp) noexcept {
  Utf8Cell cell{};
  if (cp != 0 && cp <= 0xFFFF) cell.length = static_cast<unsigned char>(writeUtf8(cell.bytes, cp));
  return cell;
}

// One table-driven loop for the four: runs of ASCII by the vector scan, every other byte through
// the single-byte table, a lead byte and its trail through the grid (with `changes` to it, for
// GBK, whose pairs are those of GB18030's two-byte grid but for Windows' private use), both
// turned into cells of UTF-8 when the decoder is made. A lead byte that ends a piece is kept for
// the next one.
class DoubleByteDecoder final : public Decoder {
 public:
  DoubleByteDecoder(const tables::HighBytes& single, const tables::Grid& pairs,
                    std::string_view name, std::span<const tables::PairChange> changes = {})
      : firstLo_(pairs.firstLo),
        secondLo_(pairs.secondLo),
        width_(pairs.secondHi - pairs.secondLo + 1u),
        pairs_((pairs.firstHi - pairs.firstLo + 1u) * width_),
        name_(name) {
    for (unsigned b = 0; b < 0x80; ++b) single_[b] = {{static_cast<char>(b), 0, 0}, 1};
    for (unsigned b = 0x80; b < 0x100; ++b) {
      const char16_t c = single[b - 0x80];
      single_[b] = c == tables::kLeadByte ? Utf8Cell{} : cellOf(c != 0 ? c : 0xFFFD);
    }
    for (std::size_t i = 0; i < pairs_.size(); ++i) {
      const bool plane2 = pairs.plane2 != nullptr && ((pairs.plane2[i / 8] >> (i % 8)) & 1) != 0;
      pairs_[i] = cellOf(plane2 ? 0x20000 | char32_t{pairs.cells[i]} : pairs.cells[i]);
    }
    for (const tables::PairChange& change : changes)
      pairs_[(change.first - firstLo_) * width_ + (change.second - secondLo_)] = cellOf(change.cp);
  }

  // Runs of ASCII are copied as the vector scan finds them; the characters between them go
  // through the tables straight into the room, until eight ASCII bytes in a row lead back to the
  // scan. The tables are read through locals.
  Decoded decodeSome(std::string_view in, std::span<char> room) override {
    const auto* s = reinterpret_cast<const unsigned char*>(in.data());
    const std::size_t n = in.size();
    char* const dst = room.data();
    const std::size_t size = room.size();
    const Utf8Cell* const single = single_.data();
    const Utf8Cell* const pairs = pairs_.data();
    const unsigned firstLo = firstLo_, secondLo = secondLo_, width = width_;
    // The cell of a lead byte and the byte after it.
    const auto pair = [=](unsigned lead, unsigned trail) noexcept -> const Utf8Cell& {
      const unsigned column = trail - secondLo;
      if (column >= width) return kNone;
      return pairs[(lead - firstLo) * width + column];
    };
    std::size_t used = 0;
    std::size_t i = 0;
    if (hasLead_ && n > 0) {
      if (size < sizeof(Utf8Cell)) return {};
      hasLead_ = false;
      const Utf8Cell& c = pair(lead_, s[0]);
      used = copyCell(dst, c.length != 0 ? c : kReplacementCell);
      i = c.length != 0 ? 1 : 0;
    }
    while (i < n) {
      if (s[i] < 0x80) {
        const std::size_t end = simd::ascii::skip(s, i, std::min(n, i + (size - used)));
        std::memcpy(dst + used, s + i, end - i);
        used += end - i;
        i = end;
        if (i < n && s[i] < 0x80) break;  // the room is full
        continue;
      }
      // The characters go into a buffer of the stack first, which the compiler knows is not the
      // input, and from there into the room.
      std::array<char, kClusterRoom> text;
      char* p = text.data();
      char* const full = text.data() + (std::min(kClusterRoom, size - used) - sizeof(Utf8Cell));
      while (i < n && p <= full) {
        if (n - i >= 8) {
          std::uint64_t word;
          std::memcpy(&word, s + i, 8);
          if ((word & 0x8080808080808080ULL) == 0) break;
        }
        const Utf8Cell& c = single[s[i]];
        if (c.length != 0) {
          p = putCell(p, c);
          ++i;
          continue;
        }
        if (i + 1 == n) {
          lead_ = s[i];
          hasLead_ = true;
          i = n;
          break;
        }
        const Utf8Cell& two = pair(s[i], s[i + 1]);
        p = putCell(p, two.length != 0 ? two : kReplacementCell);
        i += two.length != 0 ? 2 : 1;
      }
      const auto put = static_cast<std::size_t>(p - text.data());
      std::memcpy(dst + used, text.data(), put);
      used += put;
      if (i < n && size - used < sizeof(Utf8Cell)) break;  // the room is full
    }
    return {i, used, std::nullopt};
  }

  Finished finish(std::span<char>) override {
    const unsigned cut = hasLead_ ? 1 : 0;
    hasLead_ = false;
    return {0, cut, true};
  }

  std::string_view name() const noexcept override { return name_; }

 private:
  static constexpr Utf8Cell kReplacementCell = {{'\xEF', '\xBF', '\xBD'}, 3};
  static constexpr Utf8Cell kNone = {};

  // Copies the cell whole to `p` (room for 4 bytes); returns the bytes of its character.
  static std::size_t copyCell(char* p, const Utf8Cell& c) noexcept {
    std::memcpy(p, &c, sizeof c);
    return c.length;
  }
  static char* putCell(char* p, const Utf8Cell& c) noexcept { return p + copyCell(p, c); }

  // The most text a cluster of characters puts in the stack buffer at a time.
  static constexpr std::size_t kClusterRoom = 1024;

  unsigned firstLo_, secondLo_, width_;
  std::array<Utf8Cell, 256> single_{};  // every byte alone; length 0: a lead byte
  std::vector<Utf8Cell> pairs_;         // the grid's pairs
  std::string_view name_;
  unsigned char lead_ = 0;
  bool hasLead_ = false;
};

}  // namespace

std::unique_ptr<codecs::Decoder> makeCp932Decoder() {
  return std::make_unique<DoubleByteDecoder>(tables::kCp932Single, tables::kCp932, "SHIFT_JIS");
}
std::unique_ptr<codecs::Decoder> makeCp936Decoder() {
  return std::make_unique<DoubleByteDecoder>(tables::kCp936Single, tables::kGb18030TwoByte, "GBK",
                                             tables::kCp936Changes);
}
std::unique_ptr<codecs::Decoder> makeCp949Decoder() {
  return std::make_unique<DoubleByteDecoder>(tables::kCp949Single, tables::kCp949, "UHC");
}
std::unique_ptr<codecs::Decoder> makeCp950Decoder() {
  return std::make_unique<DoubleByteDecoder>(tables::kCp950Single, tables::kCp950, "BIG5");
}

}  // namespace ravelkin::codecs
