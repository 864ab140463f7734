// The library's own multi-byte decoders against glibc's iconv, through the lenient wrapper that
// decoded these code pages before they had decoders of their own: the text must be the same,
// byte for byte, for every input and however it is cut into pieces. The table code pages follow
// Windows where it and glibc differ: against iconv, those differences are the only ones allowed.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <functional>
#include <iterator>
#include <optional>
#include <ostream>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "codecs/Decoder.hpp"
#include "codecs/tables/Gb.hpp"
#include "oracle/IconvDecoder.hpp"
#include "simd/Simd.hpp"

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
    {65000, "UTF-7", false},
    {50227, "ISO-2022-CN", false},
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
std::string decode(codecs::Decoder& d, std::string_view input, std::size_t piece = 0) {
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

// Decodes `input` cut where `cuts` (ascending) say, an empty piece at each repeated cut.
std::string decodeCut(codecs::Decoder& d, std::string_view input,
                      const std::vector<std::size_t>& cuts) {
  std::string out;
  std::size_t from = 0;
  for (const std::size_t cut : cuts) {
    d.decode(input.substr(from, cut - from), false, out);
    from = cut;
  }
  d.decode(input.substr(from), true, out);
  return out;
}

class Pair {
 public:
  explicit Pair(const CodePage& cp)
      : ours_(codecs::makeDecoder(cp.number)),
        oracle_(oracle::makeIconvDecoder(cp.number, cp.iconvName, cp.iconvName,
                                                  cp.asciiTransparent)) {}
  codecs::Decoder& ours() { return *ours_; }
  codecs::Decoder& oracle() { return *oracle_; }

  // Whether both give the same text; records the first few differences.
  bool same(std::string_view input, std::size_t piece = 0) {
    const std::string expected = decode(*oracle_, input);
    const std::string actual = decode(*ours_, input, piece);
    return check(input, expected, actual, "pieces of " + std::to_string(piece));
  }

  // The same with the input cut at `cuts`.
  bool sameCut(std::string_view input, const std::vector<std::size_t>& cuts) {
    const std::string expected = decode(*oracle_, input);
    const std::string actual = decodeCut(*ours_, input, cuts);
    std::string where = "cut at";
    for (const std::size_t cut : cuts) {
      where.push_back(' ');
      where += std::to_string(cut);
    }
    return check(input, expected, actual, where);
  }

 private:
  bool check(std::string_view input, const std::string& expected, const std::string& actual,
             const std::string& how) {
    if (expected == actual) return true;
    if (++failures_ <= 8)
      ADD_FAILURE() << "input " << printable(input) << "(" << how << ")\n  iconv: "
                    << printable(expected) << "\n  ours:  " << printable(actual);
    return false;
  }

  std::unique_ptr<codecs::Decoder> ours_;
  std::unique_ptr<codecs::Decoder> oracle_;
  int failures_ = 0;
};

// Every byte alone and every 2-byte pair after `prefix` (a shift state to start from), against
// the oracle.
void everyPairAfter(Pair& pair, std::string_view prefix) {
  for (unsigned a = 0; a < 256; ++a) {
    std::string text(prefix);
    text.push_back(static_cast<char>(a));
    pair.same(text);
    text.push_back('\0');
    for (unsigned b = 0; b < 256; ++b) {
      text.back() = static_cast<char>(b);
      pair.same(text);
    }
  }
}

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
    // Rooms of the smallest size cut the text of a piece into several runs.
    std::vector<char> room(codecs::kMinRoom + rng() % 64);
    for (std::size_t from = 0; from < input.size() || from == 0; from += piece) {
      const bool last = from + piece >= input.size();
      const std::string_view bytes = std::string_view(input).substr(from, piece);
      codecs::PieceRuns runs(*ours, bytes, last, true);
      while (const auto run = runs.next(room)) {
        if (run->breaks) {
          ++reported;
          ASSERT_EQ(*run->breaks, simd::scanPiece(run->text).lines)
              << "piece " << printable(bytes) << "of " << printable(input) << "gave "
              << printable(run->text);
        }
        whole.append(run->text);
      }
      if (last) break;
    }
    ASSERT_EQ(whole, decode(*ours, input)) << printable(input);
  }
  EXPECT_GT(reported, 1000);
  // Long ASCII runs: LFs by the ten thousand between non-ASCII bytes, lone ones among them.
  std::string longText;
  for (int k = 0; k < 20000; ++k) longText += k % 5000 == 4999 ? "ab\n\xA1\xA1" : "ab\r\n";
  for (const std::string& text : {longText, longText.substr(0, 60000) + "\r\n"}) {
    std::vector<char> room(3 * text.size() + codecs::kMinRoom);
    const auto fresh = codecs::makeDecoder(GetParam().number);
    codecs::PieceRuns runs(*fresh, text, true, true);
    const auto run = runs.next(room);
    ASSERT_TRUE(run && run->breaks.has_value());
    EXPECT_EQ(*run->breaks, simd::scanPiece(run->text).lines);
  }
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

// ----- the stateful code pages ------------------------------------------------------------------

// A text generator: appends one token of a code page's own to the text.
using Token = std::function<void(std::string&, std::mt19937&)>;

std::string tokenText(const std::vector<Token>& tokens, std::mt19937& rng, std::size_t length) {
  std::string text;
  while (text.size() < length) tokens[rng() % tokens.size()](text, rng);
  return text;
}

// Each text decoded whole, in pieces of 1, 2, 3, 7 and 64 bytes and cut at random places (empty
// pieces among them): the shift state, a cut escape and a base64 run carry across pieces.
void sameInAnyPieces(Pair& pair, std::mt19937& rng, std::string_view text) {
  for (const std::size_t piece : {0u, 1u, 2u, 3u, 7u, 64u})
    if (!pair.same(text, piece)) return;
  for (int round = 0; round < 4; ++round) {
    std::vector<std::size_t> cuts;
    for (std::size_t k = rng() % 8; k > 0; --k) cuts.push_back(rng() % (text.size() + 1));
    std::sort(cuts.begin(), cuts.end());
    if (!pair.sameCut(text, cuts)) return;
  }
}

char pick(std::string_view from, std::mt19937& rng) { return from[rng() % from.size()]; }

constexpr std::string_view kBase64Chars =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// UTF-16 units as a base64 run, the bits after the last unit zero or (sometimes) not.
std::string base64Of(const std::vector<std::uint16_t>& units, std::mt19937& rng) {
  std::string out;
  std::uint32_t acc = 0;
  int bits = 0;
  for (const std::uint16_t u : units) {
    acc = (acc << 16) | u;
    bits += 16;
    while (bits >= 6) {
      bits -= 6;
      out.push_back(kBase64Chars[(acc >> bits) & 63]);
    }
  }
  if (bits > 0) {
    const auto pad = static_cast<std::uint32_t>(rng() % 4 == 0 ? rng() % (1u << (6 - bits)) : 0);
    out.push_back(kBase64Chars[((acc << (6 - bits)) | pad) & 63]);
  }
  return out;
}

std::uint16_t unit(std::mt19937& rng) {
  switch (rng() % 4) {
    case 0: return static_cast<std::uint16_t>(rng() % 0x80);
    case 1: return static_cast<std::uint16_t>(0x4E00 + rng() % 0x5000);
    default: return static_cast<std::uint16_t>(rng() % 0x10000);  // surrogates among them
  }
}

const std::vector<Token>& utf7Tokens() {
  static const std::vector<Token> tokens = {
      [](std::string& t, std::mt19937& r) {  // direct characters
        for (std::size_t k = 1 + r() % 12; k > 0; --k)
          t.push_back(pick("Hello, World. 09'()-/:?!\"#$%&*;<=>@[]^_`{|}\t\n\r", r));
      },
      [](std::string& t, std::mt19937&) { t += "+-"; },
      [](std::string& t, std::mt19937&) { t += "+"; },
      [](std::string& t, std::mt19937&) { t += "-"; },
      [](std::string& t, std::mt19937&) { t += "\r\n"; },
      [](std::string& t, std::mt19937& r) {  // a base64 run of characters, closed or not
        std::vector<std::uint16_t> units;
        for (std::size_t k = 1 + r() % 4; k > 0; --k) units.push_back(unit(r));
        t.push_back('+');
        t += base64Of(units, r);
        if (r() % 3 != 0) t.push_back(pick("--. x\n\x80", r));
      },
      [](std::string& t, std::mt19937& r) {  // a surrogate pair, maybe a broken one
        const auto high = static_cast<std::uint16_t>(0xD800 + r() % 0x400);
        const auto low = static_cast<std::uint16_t>(r() % 4 == 0 ? unit(r) : 0xDC00 + r() % 0x400);
        std::vector<std::uint16_t> units;
        if (r() % 2 == 0) units.push_back(unit(r));
        units.push_back(high);
        if (r() % 6 != 0) units.push_back(low);
        t.push_back('+');
        t += base64Of(units, r);
        if (r() % 2 == 0) t.push_back('-');
      },
      [](std::string& t, std::mt19937& r) {  // a lone low surrogate after characters or not
        std::vector<std::uint16_t> units;
        for (std::size_t k = r() % 3; k > 0; --k) units.push_back(unit(r));
        units.push_back(static_cast<std::uint16_t>(0xDC00 + r() % 0x400));
        if (r() % 2 == 0) units.push_back(unit(r));
        if (r() % 2 == 0) t.push_back(pick("x-", r));
        t.push_back('+');
        t += base64Of(units, r);
        if (r() % 2 == 0) t.push_back(pick("-.+", r));
      },
      [](std::string& t, std::mt19937& r) {  // base64 characters of any kind
        for (std::size_t k = 1 + r() % 8; k > 0; --k) t.push_back(pick(kBase64Chars, r));
      },
      [](std::string& t, std::mt19937& r) {  // ill-formed anywhere
        t.push_back(pick(std::string_view("\\~\x7F\x80\xFF\xE2\x01\x1B\x00\x0B", 10), r));
      },
  };
  return tokens;
}

const std::vector<Token>& iso2022CnTokens() {
  static const std::vector<Token> tokens = {
      [](std::string& t, std::mt19937& r) {  // ASCII
        for (std::size_t k = 1 + r() % 10; k > 0; --k)
          t.push_back(pick("Hello, world! ~09$)*ANGH", r));
      },
      [](std::string& t, std::mt19937&) { t += "\x1B$)A"; },
      [](std::string& t, std::mt19937&) { t += "\x1B$)G"; },
      [](std::string& t, std::mt19937&) { t += "\x1B$*H"; },
      [](std::string& t, std::mt19937&) { t += "\x0E"; },
      [](std::string& t, std::mt19937&) { t += "\x0F"; },
      [](std::string& t, std::mt19937& r) { t += r() % 2 ? "\n" : "\r\n"; },
      [](std::string& t, std::mt19937& r) {  // pairs, most of them GB 2312 or CNS 11643 codes
        for (std::size_t k = 1 + r() % 6; k > 0; --k) {
          t.push_back(static_cast<char>(0x21 + r() % (r() % 4 == 0 ? 94 : 0x57)));
          t.push_back(static_cast<char>(0x21 + r() % 94));
        }
      },
      [](std::string& t, std::mt19937& r) {  // SS2 and a pair
        t += "\x1BN";
        t.push_back(static_cast<char>(0x21 + r() % 94));
        t.push_back(static_cast<char>(0x21 + r() % 94));
      },
      [](std::string& t, std::mt19937& r) {  // escape sequences cut short, unknown ones
        static const char* const escapes[] = {"\x1B",    "\x1B$",     "\x1B$)", "\x1B$*",
                                              "\x1BN",   "\x1BN!",    "\x1B(B", "\x1B$A",
                                              "\x1B$+I", "\x1B$)Z",   "\x1Bx",  "\x1B$*G"};
        t += escapes[r() % std::size(escapes)];
      },
      [](std::string& t, std::mt19937& r) {  // ill-formed anywhere, controls
        t.push_back(pick(std::string_view("\x7F\x80\xA1\xB0\xFF\x00\x01\x20", 8), r));
      },
  };
  return tokens;
}

struct StatefulCase {
  std::int32_t codePage;
  const std::vector<Token>& (*tokens)();
};

void PrintTo(const StatefulCase& c, std::ostream* os) { *os << "code page " << c.codePage; }

class StatefulDifferential : public ::testing::TestWithParam<StatefulCase> {};

// Texts of a few tokens, where the state changes often.
TEST_P(StatefulDifferential, TokenTextsInAnyPieces) {
  Pair pair(codePage(GetParam().codePage));
  std::mt19937 rng(static_cast<unsigned>(GetParam().codePage));
  for (int round = 0; round < 3000; ++round)
    sameInAnyPieces(pair, rng, tokenText(GetParam().tokens(), rng, 1 + rng() % 60));
}

// Long texts: the wrapper gave iconv 4 KiB at a time, which is where a UTF-7 lone low
// surrogate's position is taken from once no character came before it in a call.
TEST_P(StatefulDifferential, LongTokenTexts) {
  Pair pair(codePage(GetParam().codePage));
  std::mt19937 rng(static_cast<unsigned>(GetParam().codePage) + 1);
  for (int round = 0; round < 12; ++round) {
    const std::string text = tokenText(GetParam().tokens(), rng, 9000 + rng() % 4000);
    for (const std::size_t piece : {0u, 1u, 7u, 4096u, 5000u})
      if (!pair.same(text, piece)) break;
  }
}

INSTANTIATE_TEST_SUITE_P(, StatefulDifferential,
                         ::testing::Values(StatefulCase{65000, utf7Tokens},
                                           StatefulCase{50227, iso2022CnTokens}),
                         [](const ::testing::TestParamInfo<StatefulCase>& param) {
                           return "cp" + std::to_string(param.param.codePage);
                         });

// Every byte and every pair after prefixes that leave UTF-7 in each kind of state: '+' waiting,
// base64 with no, 2 zero, 2 non-zero and 12 bits pending, a high surrogate with none and some
// bits of the low one, a lone low surrogate's first bits, three characters and no bits.
TEST(Utf7Differential, EveryPairAfterEachState) {
  Pair pair(codePage(65000));
  for (const char* prefix :
       {"+", "+AGE", "+AGF", "+AG", "+2D3", "+2D3e", "+2D0A", "x+3A", "+AGEAYgBj", "+AGE-"}) {
    everyPairAfter(pair, prefix);
  }
}

// A lone low surrogate just before, at and after the end of the wrapper's first and second
// windows, after characters or none, after an ill-formed byte that starts a call, with a '+'
// as the last byte of a window.
TEST(Utf7Differential, LoneLowSurrogateAroundTheWindows) {
  Pair pair(codePage(65000));
  const char* const tails[] = {"+3AA-x", "a+AGE-+3AA", "+AGEAYgBj3AAAYQ-", "+-+3AAx",
                               "+2D3eAA+3AA", "+AGE+3AA"};
  for (const std::size_t window : {4096u, 8192u})
    for (std::size_t at = window - 12; at <= window + 4; ++at)
      for (const char* tail : tails)
        for (const std::size_t bad : {std::size_t{0}, at - 3, at - 1, window - 2, window - 1}) {
          std::string text(at, 'x');
          for (std::size_t k = 0; k < at; k += 61) text[k] = '\n';
          if (bad > 0 && bad < at) text[bad] = '\x80';
          text += tail;
          text += "tail";
          for (const std::size_t piece : {0u, 1u, 64u, 4095u})
            if (!pair.same(text, piece)) break;
        }
}

// Every pair in each set SO can switch to and after SS2, and every byte alone there: the EUC
// tables with both bytes | 80 are what glibc has for ISO-2022-CN, and a first byte alone at the
// end is incomplete exactly where glibc says so.
TEST(Iso2022CnDifferential, EveryPairInEachSet) {
  Pair pair(codePage(50227));
  for (const char* prefix : {"\x0E", "\x1B$)A\x0E", "\x1B$)G\x0E", "\x1B$)G\x1B$)A\x0E",
                             "\x1B$)A\x0E\x1B$)G", "\x1BN", "\x1B$*H\x0E\x1BN"}) {
    everyPairAfter(pair, prefix);
  }
}


// ---------------------------------------------------------------------------------------------
// The table code pages (the single-byte ones and the Windows double-byte ones) against iconv.
// Their tables are Windows' where Windows and glibc differ (tools/codec-tables/ lists where and
// why): a difference from iconv is allowed only where it is one of those.

struct TableCodePage {
  std::int32_t number;
  const char* iconvName;
  bool doubleByte;
};

void PrintTo(const TableCodePage& cp, std::ostream* os) { *os << cp.iconvName; }

const TableCodePage kTableCodePages[] = {
    {28591, "ISO-8859-1", false}, {20127, "ANSI_X3.4-1968", false}, {1250, "CP1250", false},
    {1251, "CP1251", false},      {1252, "CP1252", false},          {1253, "CP1253", false},
    {1254, "CP1254", false},      {1255, "CP1255", false},          {1256, "CP1256", false},
    {1257, "CP1257", false},      {1258, "CP1258", false},          {874, "CP874", false},
    {437, "CP437", false},        {850, "CP850", false},            {852, "CP852", false},
    {866, "CP866", false},        {28592, "ISO-8859-2", false},     {28595, "ISO-8859-5", false},
    {28597, "ISO-8859-7", false}, {28599, "ISO-8859-9", false},     {28605, "ISO-8859-15", false},
    {20866, "KOI8-R", false},     {21866, "KOI8-U", false},         {10000, "MACINTOSH", false},
    {932, "CP932", true},         {936, "CP936", true},             {949, "CP949", true},
    {950, "CP950", true},
};

// The bytes both converters define, differently: Windows' character for them.
struct BothDefine {
  std::int32_t codePage;
  unsigned byte;
  char32_t windows;
};
constexpr BothDefine kBothDefine[] = {
    {10000, 0xBD, 0x2126}, {10000, 0xC6, 0x2206}, {10000, 0xF0, 0xF8FF}, {21866, 0xAE, 0x045E},
    {21866, 0xBE, 0x040E}, {28597, 0xA1, 0x02BD}, {28597, 0xA2, 0x02BC}, {28597, 0xA4, 0xF7C2},
    {28597, 0xA5, 0xF7C3}, {28597, 0xAA, 0xF7C4},
};

constexpr std::string_view kFffd = "\xEF\xBF\xBD";

// The one character `text` is, or 0.
char32_t oneCharacter(std::string_view text) {
  if (text.empty()) return 0;
  const auto b = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const std::size_t length = b(0) < 0x80 ? 1 : b(0) < 0xE0 ? 2 : b(0) < 0xF0 ? 3 : 4;
  if (text.size() != length) return 0;
  if (length == 1) return b(0);
  char32_t cp = b(0) & (0x7F >> length);
  for (std::size_t i = 1; i < length; ++i) cp = (cp << 6) | (b(i) & 0x3F);
  return cp;
}

// Whether our text for `input`, one character, differs from iconv's as documented: a byte or pair
// iconv has no character for (its text starts with U+FFFD) is for Windows a character of the
// Private Use Area, a byte of 80-9F the C1 control of its value, 1255's CA the point U+05BA; or a
// byte both define differently.
bool documented(std::int32_t codePage, std::string_view input, std::string_view ours,
                std::string_view iconv) {
  const char32_t c = oneCharacter(ours);
  if (c == 0) return false;
  const auto first = static_cast<unsigned char>(input[0]);
  for (const BothDefine& d : kBothDefine)
    if (d.codePage == codePage && input.size() == 1 && d.byte == first && d.windows == c)
      return true;
  if (iconv.substr(0, 3) != kFffd) return false;
  if (c >= 0xE000 && c <= 0xF8FF) return true;
  if (input.size() == 1 && first >= 0x80 && first <= 0x9F && c == first) return true;
  return codePage == 1255 && input == "\xCA" && c == 0x05BA;
}

class TableDifferential : public ::testing::TestWithParam<TableCodePage> {
 protected:
  std::string ours(std::string_view input) { return decode(*ours_, input); }
  std::string iconv(std::string_view input) { return decode(*oracle_, input); }

  std::unique_ptr<codecs::Decoder> ours_ = codecs::makeDecoder(GetParam().number);
  std::unique_ptr<codecs::Decoder> oracle_ = oracle::makeIconvDecoder(
      GetParam().number, GetParam().iconvName, GetParam().iconvName, true);
};

// Every byte alone, and for the double-byte code pages every pair of a byte of 80 or more and any
// byte: the same as iconv's, or a documented difference, or (for a pair) the difference of its
// bytes alone.
TEST_P(TableDifferential, EveryByteAndPairAsIconvSaveTheDocumentedDifferences) {
  const std::int32_t cp = GetParam().number;
  int differences = 0;
  for (unsigned a = 0; a < 256; ++a) {
    const std::string one(1, static_cast<char>(a));
    const std::string o = ours(one);
    const std::string i = iconv(one);
    if (o != i) {
      ++differences;
      EXPECT_TRUE(documented(cp, one, o, i))
          << "byte " << printable(one) << "ours " << printable(o) << "iconv " << printable(i);
    }
  }
  if (!GetParam().doubleByte) {
    EXPECT_LT(differences, 40);
    return;
  }
  int failures = 0;
  for (unsigned a = 0x80; a < 256; ++a) {
    for (unsigned b = 0; b < 256; ++b) {
      const std::string ab{static_cast<char>(a), static_cast<char>(b)};
      const std::string o = ours(ab);
      const std::string i = iconv(ab);
      if (o == i || documented(cp, ab, o, i)) continue;
      const std::string alone_a(1, ab[0]), alone_b(1, ab[1]);
      if (o == ours(alone_a) + ours(alone_b) && i == iconv(alone_a) + iconv(alone_b)) continue;
      if (++failures <= 8)
        ADD_FAILURE() << "pair " << printable(ab) << "ours " << printable(o) << "iconv "
                      << printable(i);
    }
  }
}

// Texts of ASCII, line breaks and the characters both converters agree on, cut into pieces of
// any size: iconv's text, and a character split between pieces decodes whole.
TEST_P(TableDifferential, TextsInAnyPiecesAsIconv) {
  std::vector<std::string> agreed;
  for (unsigned a = 0x80; a < 256; ++a) {
    const std::string one(1, static_cast<char>(a));
    if (ours(one) == iconv(one) && ours(one) != kFffd) agreed.push_back(one);
    if (!GetParam().doubleByte) continue;
    for (unsigned b = 0x40; b < 256; ++b) {
      const std::string ab{static_cast<char>(a), static_cast<char>(b)};
      if (oneCharacter(ours(ab)) != 0 && ours(ab) == iconv(ab)) agreed.push_back(ab);
    }
  }
  if (GetParam().number != 20127) {
    ASSERT_GT(agreed.size(), 60u);
  }
  std::mt19937 rng(static_cast<unsigned>(GetParam().number));
  const char* const ascii[] = {"a", "Zq", "\r\n", "\n", "\r", " ", "@", "0"};
  for (int round = 0; round < 200; ++round) {
    std::string input;
    // A single-byte text is iconv's byte by byte: glibc would compose some pairs of 1255 and
    // 1258 (see CombiningMarks).
    std::string expected;
    while (input.size() < 1 + rng() % 300) {
      const std::string unit = rng() % 3 == 0 || agreed.empty()
                                   ? std::string(ascii[rng() % std::size(ascii)])
                                   : agreed[rng() % agreed.size()];
      input += unit;
      expected += iconv(unit);
    }
    if (GetParam().doubleByte) expected = iconv(input);
    for (const std::size_t piece : {0u, 1u, 2u, 3u, 7u, 64u}) {
      const std::string got = decode(*ours_, input, piece);
      if (got != expected) {
        ADD_FAILURE() << "input " << printable(input) << "in pieces of " << piece;
        return;
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(, TableDifferential, ::testing::ValuesIn(kTableCodePages),
                         [](const ::testing::TestParamInfo<TableCodePage>& param) {
                           return "cp" + std::to_string(param.param.number);
                         });

// glibc composes a base letter and a following combining mark of 1258 and 1255 into one
// character; Windows keeps the two, and so does the library, byte by byte.
TEST(CombiningMarks, StayApartAsWindowsHasThem) {
  std::string text;
  codecs::makeDecoder(1258)->decode("A\xEC", true, text);
  EXPECT_EQ(text, "A\xCC\x81");  // A, U+0301
  const auto glibc = oracle::makeIconvDecoder(1258, "CP1258", "CP1258", false);
  text.clear();
  glibc->decode("A\xEC", true, text);
  EXPECT_EQ(text, "\xC3\x81");  // U+00C1
  text.clear();
  codecs::makeDecoder(1255)->decode("\xE0\xC8", true, text);
  EXPECT_EQ(text, "\xD7\x90\xD6\xB8");  // alef, qamats
}

}  // namespace
}  // namespace ravelkin
