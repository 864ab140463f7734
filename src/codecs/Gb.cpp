// GB18030 (code page 54936) and EUC-CN (51936, GB 2312), decoded as glibc's iconv decodes them.
#include "codecs/Families.hpp"

#include <algorithm>
#include <iterator>

#include "codecs/StatelessDecoder.hpp"
#include "codecs/tables/Gb.hpp"

namespace ravelkin::codecs {

namespace {

using tables::LinearRun;

// A four-byte code's number, from 81 30 81 30 up, to its character (0: none).
char32_t fourByte(std::uint32_t index) noexcept {
  const auto* begin = std::begin(tables::kGb18030FourByte);
  const auto* end = std::end(tables::kGb18030FourByte);
  // The last run only marks the end of the range.
  const auto* run =
      std::upper_bound(begin, end, index,
                       [](std::uint32_t value, const LinearRun& r) { return value < r.start; }) - 1;
  if (run == end - 1 || run->first == 0) return 0;
  return run->first + (index - run->start);
}

struct Gb18030 {
  static constexpr std::string_view kName = "GB18030";

  // 81-FE starts a character: with 30-39 next, a four-byte one (81-FE 30-39 81-FE 30-39), else
  // a two-byte one. Its length is what decides an incomplete character: the first byte alone, or
  // fewer than four bytes of a four-byte one, whatever those bytes are.
  static Step step(const unsigned char* s, std::size_t avail) noexcept {
    const unsigned b0 = s[0];
    if (b0 == 0x80 || b0 == 0xFF) return Step::invalid();
    if (avail < 2) return Step::incomplete();
    const unsigned b1 = s[1];
    if (b1 < 0x30 || b1 > 0x39) return Step::mapped(tables::kGb18030TwoByte.at(b0, b1), 2);
    if (avail < 4) return Step::incomplete();
    const unsigned b2 = s[2];
    const unsigned b3 = s[3];
    if (b2 < 0x81 || b2 > 0xFE || b3 < 0x30 || b3 > 0x39) return Step::invalid();
    const std::uint32_t index =
        (((b0 - 0x81) * 10 + (b1 - 0x30)) * 126 + (b2 - 0x81)) * 10 + (b3 - 0x30);
    return Step::mapped(fourByte(index), 4);
  }
};

struct EucCn {
  static constexpr std::string_view kName = "EUC-CN";

  // A1-FE (and the single shifts 8E, 8F, which GB 2312 leaves unused) start a two-byte
  // character; other bytes of 80 or more are ill-formed.
  static Step step(const unsigned char* s, std::size_t avail) noexcept {
    const unsigned b0 = s[0];
    if (b0 == 0xFF || (b0 <= 0xA0 && b0 != 0x8E && b0 != 0x8F)) return Step::invalid();
    if (avail < 2) return Step::incomplete();
    return Step::mapped(tables::kGb2312.at(b0, s[1]), 2);
  }
};

}  // namespace

std::unique_ptr<codecs::Decoder> makeGb18030Decoder() {
  return std::make_unique<StatelessDecoder<Gb18030>>();
}

std::unique_ptr<codecs::Decoder> makeEucCnDecoder() {
  return std::make_unique<StatelessDecoder<EucCn>>();
}

}  // namespace ravelkin::codecs
