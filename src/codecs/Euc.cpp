// EUC-KR (code page 51949), EUC-JP (51932) and EUC-TW (51950), decoded as glibc's iconv decodes
// them. Where a character cut short by the end of the input counts as incomplete rather than
// ill-formed follows glibc's order of checks: each step() looks at a byte only once every byte
// before it has passed, and asks for more input exactly where glibc does.
#include "codecs/Families.hpp"

#include "codecs/StatelessDecoder.hpp"
#include "codecs/tables/Cns.hpp"
#include "codecs/tables/Jis.hpp"
#include "codecs/tables/Ks.hpp"

namespace ravelkin::codecs {

namespace {

constexpr bool isGraphic(unsigned b) noexcept { return b >= 0xA1 && b <= 0xFE; }

struct EucKr {
  static constexpr std::string_view kName = "EUC-KR";

  // 80-9F stand for U+0080-U+009F. A0 is ill-formed; every other byte starts a two-byte
  // character, even those of rows KS X 1001 leaves empty (C9, FE) and FF: alone at the end they
  // are incomplete, with a second byte ill-formed.
  static Step step(const unsigned char* s, std::size_t avail) noexcept {
    const unsigned b0 = s[0];
    if (b0 <= 0x9F) return Step::character(b0, 1);
    if (b0 == 0xA0) return Step::invalid();
    if (avail < 2) return Step::incomplete();
    return Step::mapped(tables::kKsc5601.at(b0, s[1]), 2);
  }
};

struct EucJp {
  static constexpr std::string_view kName = "EUC-JP";

  // 80-8D and 90-9F stand for U+0080-U+009F; FF is ill-formed. Every other byte needs a second
  // one of A1 or more: after 8E a half-width katakana (A1-DF), after 8F a JIS X 0212 row (A2-ED)
  // and then a third byte, else a JIS X 0208 character (A0 starts one that never exists).
  static Step step(const unsigned char* s, std::size_t avail) noexcept {
    const unsigned b0 = s[0];
    if (b0 < 0x8E || (b0 >= 0x90 && b0 <= 0x9F)) return Step::character(b0, 1);
    if (b0 == 0xFF) return Step::invalid();
    if (avail < 2) return Step::incomplete();
    const unsigned b1 = s[1];
    if (b1 < 0xA1) return Step::invalid();
    if (b0 == 0x8E) {
      if (b1 > 0xDF) return Step::invalid();
      return Step::character(0xFF61 + (b1 - 0xA1), 2);
    }
    if (b0 == 0x8F) {
      if (b1 < 0xA2 || b1 > 0xED) return Step::invalid();
      if (avail < 3) return Step::incomplete();
      return Step::mapped(tables::kJis0212.at(b1, s[2]), 3);
    }
    return Step::mapped(tables::kJis0208.at(b0, b1), 2);
  }
};

// The CNS 11643 planes that 8E A1 to 8E B0 name; the planes glibc does not know are none.
constexpr const tables::Grid* kCnsPlanes[16] = {
    &tables::kCnsPlane1, &tables::kCnsPlane2, &tables::kCnsPlane3, &tables::kCnsPlane4,
    &tables::kCnsPlane5, &tables::kCnsPlane6, &tables::kCnsPlane7, nullptr,
    nullptr,             nullptr,             nullptr,             nullptr,
    nullptr,             nullptr,             &tables::kCnsPlane15, nullptr,
};

struct EucTw {
  static constexpr std::string_view kName = "EUC-TW";

  // A1-FE start a character of plane 1 in two bytes; 8E, a plane byte (A1-B0) and two more
  // bytes one of the other planes (or plane 1 again) in four. Other bytes of 80 or more are
  // ill-formed. A plane byte of A1-B0 makes the four-byte form incomplete until all four bytes
  // are there, whatever the third byte is.
  static Step step(const unsigned char* s, std::size_t avail) noexcept {
    const unsigned b0 = s[0];
    if (b0 != 0x8E && !isGraphic(b0)) return Step::invalid();
    if (avail < 2) return Step::incomplete();
    const unsigned b1 = s[1];
    if (!isGraphic(b1)) return Step::invalid();
    if (b0 != 0x8E) return Step::mapped(tables::kCnsPlane1.at(b0, b1), 2);
    if (b1 > 0xB0) return Step::invalid();
    if (avail < 4) return Step::incomplete();
    const tables::Grid* plane = kCnsPlanes[b1 - 0xA1];
    if (plane == nullptr) return Step::invalid();
    return Step::mapped(plane->at(s[2], s[3]), 4);
  }
};

}  // namespace

std::unique_ptr<codecs::Decoder> makeEucKrDecoder() {
  return std::make_unique<StatelessDecoder<EucKr>>();
}

std::unique_ptr<codecs::Decoder> makeEucJpDecoder() {
  return std::make_unique<StatelessDecoder<EucJp>>();
}

std::unique_ptr<codecs::Decoder> makeEucTwDecoder() {
  return std::make_unique<StatelessDecoder<EucTw>>();
}

}  // namespace ravelkin::codecs
