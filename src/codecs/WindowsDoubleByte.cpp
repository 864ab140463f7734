// The Windows double-byte code pages: 932 (Shift_JIS), 936 (GBK), 949 (Unified Hangul Code) and
// 950 (Big5), with Windows' mappings (tools/codec-tables/ lists where they differ from glibc's).
// Each has single bytes of 80 or more (half-width katakana, the euro, the C1 controls, private
// use), lead bytes that start a pair, and bytes that start nothing. A lead byte whose pair the
// table has no character for is one ill-formed byte: one U+FFFD, and decoding goes on at the next
// byte (a second byte of 40-7E is then the ASCII character it is), as glibc's iconv does, where
// Windows' converter puts its default character for both.
#include "codecs/Families.hpp"
#include "codecs/StatelessDecoder.hpp"
#include "codecs/tables/Cp932.hpp"
#include "codecs/tables/Cp936.hpp"
#include "codecs/tables/Cp949.hpp"
#include "codecs/tables/Cp950.hpp"

namespace ravelkin::codecs {

namespace {

template <const tables::HighBytes& Single, const tables::Grid& Pairs>
struct DoubleByte {
  static Step step(const unsigned char* s, std::size_t avail) noexcept {
    const char16_t single = Single[s[0] - 0x80u];
    if (single != tables::kLeadByte) return Step::mapped(single, 1);
    if (avail < 2) return Step::incomplete();
    return Step::mapped(Pairs.at(s[0], s[1]), 2);
  }
};

struct Cp932 : DoubleByte<tables::kCp932Single, tables::kCp932> {
  static constexpr std::string_view kName = "SHIFT_JIS";
};
struct Cp936 : DoubleByte<tables::kCp936Single, tables::kCp936> {
  static constexpr std::string_view kName = "GBK";
};
struct Cp949 : DoubleByte<tables::kCp949Single, tables::kCp949> {
  static constexpr std::string_view kName = "UHC";
};
struct Cp950 : DoubleByte<tables::kCp950Single, tables::kCp950> {
  static constexpr std::string_view kName = "BIG5";
};

}  // namespace

std::unique_ptr<codecs::Decoder> makeCp932Decoder() {
  return std::make_unique<StatelessDecoder<Cp932>>();
}
std::unique_ptr<codecs::Decoder> makeCp936Decoder() {
  return std::make_unique<StatelessDecoder<Cp936>>();
}
std::unique_ptr<codecs::Decoder> makeCp949Decoder() {
  return std::make_unique<StatelessDecoder<Cp949>>();
}
std::unique_ptr<codecs::Decoder> makeCp950Decoder() {
  return std::make_unique<StatelessDecoder<Cp950>>();
}

}  // namespace ravelkin::codecs
