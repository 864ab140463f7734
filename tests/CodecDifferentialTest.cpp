// The library's own multi-byte decoders against glibc's iconv, through the lenient wrapper that
// decoded these code pages before they had decoders of their own: the text must be the same,
// byte for byte, for every input and however it is cut into pieces.
#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <iterator>
#include <optional>
#include <ostream>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "codecs/Codecs.hpp"
#include "codecs/tables/Gb.hpp"
#include "platform/posix/IconvDecoder.hpp"
#include "platform/simd/Kernels.hpp"

namespace ravelkin {
namespace {

struct CodePage {
  std::int32_t number;
  const char* iconvName;
  bool asciiTransparent;  // no shift states: ASCII is itself at every character boundary
};

// Failures name the code page, not the parameter's bytes.
void PrintTo(const CodePage& cp, std::ostream* os) { *os << cp.iconvName; }

const CodePage kCodePages[] = {
    {54936, "GB18030", true},
    {51936, "EUC-CN", true},
    {51949, "EUC-KR", true},
    {51932, "EUC-JP", true},
    {51950, "EUC-TW", true},
};

const CodePage& codePage(std::int32_t number) {
  for (const auto& cp : kCodePages)
    if (cp.number == number) return cp;
  throw std::logic_error("no code page " + std::to_string(number) + " in kCodePages");
}

std::string printable(std::string_view bytes) {
  static const char* const digits = "0123456789ABCDEF";
  std::string s;
  for (const char ch : bytes) {
    const auto c = static_cast<unsigned char>(ch);
    s.push_back(digits[c >> 4]);
    s.push_back(digits[c & 15]);
    s.push_back(' ');
  }
  return s;
}

// Decodes `input` cut into pieces of `piece` bytes (0: whole).
std::string decode(platform::Decoder& d, std::string_view input, std::size_t piece = 0) {
  std::string out;
  if (piece == 0) piece = input.size() + 1;
  std::size_t from = 0;
  while (input.size() - from > piece) {
    d.decode(input.substr(from, piece), false, out);
    from += piece;
  }
  d.decode(input.substr(from), true, out);
  return out;
}

class Pair {
 public:
  explicit Pair(const CodePage& cp)
      : ours_(codecs::makeDecoder(cp.number)),
        oracle_(platform::posix::makeIconvDecoder(cp.number, cp.iconvName, cp.iconvName,
                                                  cp.asciiTransparent)) {}
  platform::Decoder& ours() { return *ours_; }
  platform::Decoder& oracle() { return *oracle_; }

  // Whether both give the same text; records the first few differences.
  bool same(std::string_view input, std::size_t piece = 0) {
    const std::string expected = decode(*oracle_, input);
    const std::string actual = decode(*ours_, input, piece);
    if (expected == actual) return true;
    if (++failures_ <= 8)
      ADD_FAILURE() << "input " << printable(input) << "(pieces of " << piece << ")\n  iconv: "
                    << printable(expected) << "\n  ours:  " << printable(actual);
    return false;
  }

 private:
  std::unique_ptr<platform::Decoder> ours_;
  std::unique_ptr<platform::Decoder> oracle_;
  int failures_ = 0;
};

class CodecDifferential : public ::testing::TestWithParam<CodePage> {};

// Every one- and two-byte input alone, and every pair before an ASCII byte, a lead byte and a
// byte that many codes take third: what a character cut short, an unmapped pair and an
// ill-formed trail byte give.
TEST_P(CodecDifferential, EveryByteAndPair) {
  Pair pair(GetParam());
  for (unsigned a = 0; a < 256; ++a) {
    pair.same(std::string(1, static_cast<char>(a)));
    for (unsigned b = 0; b < 256; ++b) {
      const std::string ab{static_cast<char>(a), static_cast<char>(b)};
      pair.same(ab);
      if (a >= 0x80)
        for (const char c : {'A', '\x81', '\xA1', '0'}) pair.same(ab + c);
    }
  }
}

// Texts of characters the code page has, ill-formed bytes among them, cut into pieces of 1, 2,
// 3, 7 and 64 bytes: a character split between pieces decodes as a whole one.
TEST_P(CodecDifferential, RandomTextsInAnyPieces) {
  Pair pair(GetParam());
  std::mt19937 rng(static_cast<unsigned>(GetParam().number));
  for (int round = 0; round < 300; ++round) {
    std::string input;
    const std::size_t length = 1 + rng() % 200;
    while (input.size() < length) {
      switch (rng() % 7) {
        case 0: input.append(1 + rng() % 8, static_cast<char>('a' + rng() % 26)); break;
        case 1: input.push_back(static_cast<char>(0x80 + rng() % 128)); break;
        case 2: input.push_back(static_cast<char>(0x30 + rng() % 10)); break;
        case 3:  // a single shift, as EUC-JP and EUC-TW use them: 8E or 8F, a plane or row byte
          input.push_back(rng() % 2 == 0 ? '\x8E' : '\x8F');
          input.push_back(static_cast<char>(0xA1 + rng() % (rng() % 2 == 0 ? 16 : 94)));
          [[fallthrough]];
        default:  // a well-formed two-byte code of the EUC kind, or GB18030's
          input.push_back(static_cast<char>(0xA1 + rng() % 94));
          input.push_back(static_cast<char>(0xA1 + rng() % 94));
      }
    }
    for (const std::size_t piece : {0u, 1u, 2u, 3u, 7u, 64u})
      if (!pair.same(input, piece)) break;
  }
}

// The line breaks a decoder reports with its text are those of the text: what the reader then
// hands on uncopied, or rewrites, depends on them.
TEST_P(CodecDifferential, ReportedLineBreaksAreThoseOfTheText) {
  if (!GetParam().asciiTransparent) GTEST_SKIP() << "reports no line breaks";
  const auto ours = codecs::makeDecoder(GetParam().number);
  std::mt19937 rng(static_cast<unsigned>(GetParam().number) + 1);
  const char* const atoms[] = {"\r\n", "\r", "\n", "abc", "\x81", "\xA1\xA1", "\xB0\r",
                               "\x81\x30", "\x8E", "\x8F\xA1", "0", " \xE4h"};
  int reported = 0;
  for (int round = 0; round < 2000; ++round) {
    std::string input;
    for (auto k = rng() % 40; k > 0; --k) input += atoms[rng() % std::size(atoms)];
    const std::size_t piece = 1 + rng() % 48;
    std::string whole;
    for (std::size_t from = 0; from < input.size() || from == 0; from += piece) {
      const bool last = from + piece >= input.size();
      std::string scratch;
      std::optional<platform::simd::LineBreaks> breaks;
      const std::string_view text =
          ours->decodeViewScanned(std::string_view(input).substr(from, piece), last, scratch, breaks);
      if (breaks) {
        ++reported;
        ASSERT_EQ(*breaks, platform::simd::scanPiece(text).lines)
            << "piece " << printable(std::string_view(input).substr(from, piece)) << "of "
            << printable(input) << "gave " << printable(text);
      }
      whole.append(text);
      if (last) break;
    }
    ASSERT_EQ(whole, decode(*ours, input)) << printable(input);
  }
  EXPECT_GT(reported, 1000);
}

// Runs of thousands of non-ASCII bytes, characters and ill-formed bytes mixed, as a text in a
// CJK code page is: output far longer than any buffer the decoder fills before appending it.
TEST_P(CodecDifferential, LongRunsWithoutAscii) {
  Pair pair(GetParam());
  std::mt19937 rng(static_cast<unsigned>(GetParam().number) + 1);
  for (int round = 0; round < 20; ++round) {
    std::string input;
    while (input.size() < 3000) input.push_back(static_cast<char>(0x80 + rng() % 128));
    for (const std::size_t piece : {0u, 1u, 64u, 1000u})
      if (!pair.same(input, piece)) break;
  }
}

INSTANTIATE_TEST_SUITE_P(, CodecDifferential, ::testing::ValuesIn(kCodePages),
                         [](const ::testing::TestParamInfo<CodePage>& param) {
                           return "cp" + std::to_string(param.param.number);
                         });

// GB18030's four-byte codes at and around the start of every run of the table, every code of the
// first and last rows, and each cut short at the end of the input.
TEST(Gb18030Differential, FourByteCodesAroundEveryRunBoundary) {
  Pair pair(codePage(54936));
  const auto bytesOf = [](std::uint32_t index) {
    std::string s(4, '\0');
    s[3] = static_cast<char>(0x30 + index % 10);
    index /= 10;
    s[2] = static_cast<char>(0x81 + index % 126);
    index /= 126;
    s[1] = static_cast<char>(0x30 + index % 10);
    index /= 10;
    s[0] = static_cast<char>(0x81 + index);
    return s;
  };
  constexpr std::uint32_t kCodes = 126u * 10 * 126 * 10;
  std::vector<std::uint32_t> indices;
  for (const auto& run : codecs::tables::kGb18030FourByte)
    for (std::uint32_t d = 0; d < 3; ++d)
      for (const std::uint32_t i : {run.start - 1 - d, run.start + d})
        if (i < kCodes) indices.push_back(i);
  for (std::uint32_t i = 0; i < 12600; ++i) indices.push_back(i);
  for (std::uint32_t i = kCodes - 12600; i < kCodes; ++i) indices.push_back(i);
  for (const std::uint32_t i : indices) {
    const std::string code = bytesOf(i);
    pair.same(code);
    pair.same("x" + code + "y");
    for (std::size_t cut = 1; cut < 4; ++cut) pair.same(code.substr(0, cut));
  }
  // Third and fourth bytes out of their ranges.
  for (unsigned c = 0; c < 256; ++c)
    for (const char* head : {"\x81\x30", "\x84\x31", "\xE3\x32", "\xFE\x39"}) {
      pair.same(std::string(head) + static_cast<char>(c) + "0");
      pair.same(std::string(head) + "\x81" + static_cast<char>(c));
    }
}

// Bytes at the edges of the ranges that lead and trail bytes take, and one of each kind between.
constexpr unsigned char kEdgeBytes[] = {0x00, 0x41, 0x7F, 0x80, 0x8E, 0x8F, 0xA0,
                                        0xA1, 0xA2, 0xB0, 0xB1, 0xDF, 0xE0, 0xED,
                                        0xEE, 0xFD, 0xFE, 0xFF};

std::string bytes(std::initializer_list<unsigned> values) {
  std::string s;
  for (const unsigned v : values) s.push_back(static_cast<char>(v));
  return s;
}

// EUC-TW's four-byte codes, 8E, a plane byte and a pair. Every three-byte start alone (where
// glibc waits for the fourth byte and where it gives up) and before an ASCII byte; every plane
// byte before the pairs of edge bytes; every pair of high bytes in the planes glibc knows and the
// plane bytes around them, alone, between ASCII bytes and cut short; a random sample of those in
// pieces of 1 to 3 bytes.
TEST(EucTwDifferential, FourByteCodes) {
  Pair pair(codePage(51950));
  for (unsigned b1 = 0; b1 < 256; ++b1)
    for (unsigned b2 = 0; b2 < 256; ++b2) {
      pair.same(bytes({0x8E, b1, b2}));
      pair.same(bytes({0x8E, b1, b2, 'A'}));
      for (const unsigned b3 : kEdgeBytes) pair.same(bytes({0x8E, b1, b2, b3}));
    }
  for (unsigned b1 = 0xA0; b1 <= 0xB1; ++b1)
    for (unsigned b2 = 0x80; b2 < 256; ++b2)
      for (unsigned b3 = 0x80; b3 < 256; ++b3) {
        const std::string code = bytes({0x8E, b1, b2, b3});
        pair.same(code);
        pair.same("x" + code + "y");
        pair.same(code + "\x8E\xA1");
      }
  std::mt19937 rng(51950);
  const auto pick = [&rng](unsigned count) { return 0xA1 + static_cast<unsigned>(rng() % count); };
  for (int i = 0; i < 4000; ++i) {
    const std::string code = bytes({0x8E, pick(16), pick(94), pick(94)});
    const std::string text = "x" + code + code.substr(0, 1 + rng() % 3) + code;
    for (const std::size_t piece : {1u, 2u, 3u}) pair.same(text, piece);
  }
}

// EUC-JP's JIS X 0212 codes, 8F and a pair: every pair, alone (cut short where glibc waits for
// the third byte), before an ASCII byte and a lead byte, and between ASCII bytes; a random
// sample in pieces of 1 and 2 bytes.
TEST(EucJpDifferential, ThreeByteCodes) {
  Pair pair(codePage(51932));
  for (unsigned b1 = 0; b1 < 256; ++b1)
    for (unsigned b2 = 0; b2 < 256; ++b2) {
      const std::string code = bytes({0x8F, b1, b2});
      pair.same(code);
      pair.same(code + "A");
      pair.same(code + "\xA1");
      pair.same("x" + code + "y");
    }
  std::mt19937 rng(51932);
  const auto pick = [&rng](unsigned count) { return 0xA1 + static_cast<unsigned>(rng() % count); };
  for (int i = 0; i < 4000; ++i) {
    const std::string code = bytes({0x8F, pick(94), pick(94)});
    const std::string text = "x" + code + code.substr(0, 1 + rng() % 2) + code + "\x8E\xB1";
    for (const std::size_t piece : {1u, 2u}) pair.same(text, piece);
  }
}

}  // namespace
}  // namespace ravelkin
