#include "codecs/Decoder.hpp"

#include <gtest/gtest.h>
#include <iconv.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "codecs/Registry.hpp"
#include "oracle/IconvDecoder.hpp"
#include "platform/Error.hpp"

namespace ravelkin::codecs {
namespace {

using namespace std::string_literals;
using platform::Error;
using platform::ErrorKind;

const std::string kFffd = "\xEF\xBF\xBD";

// What decoding gives: the text, or else the message of the EncodingError.
struct Outcome {
  std::string text;
  std::string error;
  bool operator==(const Outcome&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Outcome& o) {
  return os << (o.error.empty() ? "text " : "error ") << ::testing::PrintToString(o.text)
            << " " << o.error;
}

// Decodes `input` in the pieces that the positions `cuts` (ascending) make.
Outcome decodePieces(Decoder& decoder, std::string_view input,
                     const std::vector<std::size_t>& cuts) {
  Outcome o;
  std::size_t from = 0;
  try {
    for (const std::size_t cut : cuts) {
      decoder.decode(input.substr(from, cut - from), false, o.text);
      from = cut;
    }
    decoder.decode(input.substr(from), true, o.text);
  } catch (const Error& e) {
    EXPECT_EQ(e.kind(), ErrorKind::EncodingError);
    o.error = e.what();
    o.text.clear();  // what was appended before the error is of no account
  }
  return o;
}

Outcome decodeWith(std::int32_t codePage, std::string_view input,
                   const std::vector<std::size_t>& cuts = {}) {
  const auto decoder = makeDecoder(codePage);
  return decodePieces(*decoder, input, cuts);
}

// Every way of cutting `input` once, byte by byte, and with empty pieces in between gives the
// outcome of decoding it whole.
void expectPiecewiseEqualsWhole(std::int32_t codePage, std::string_view input) {
  SCOPED_TRACE("code page " + std::to_string(codePage) + ", input " +
               ::testing::PrintToString(std::string(input)));
  const Outcome whole = decodeWith(codePage, input);
  for (std::size_t cut = 0; cut <= input.size(); ++cut)
    EXPECT_EQ(decodeWith(codePage, input, {cut}), whole) << "cut at " << cut;
  std::vector<std::size_t> everyByte;
  for (std::size_t i = 0; i <= input.size(); ++i) everyByte.push_back(i);
  EXPECT_EQ(decodeWith(codePage, input, everyByte), whole) << "byte by byte, with empty pieces";
}

constexpr std::int32_t kLenientCodePages[] = {54936, 28591, 51936, 51949, 51950, 65000, 51932,
                                              50227, 20127, 12000, 12001, 1252,  1200,  1201};

// ---------------------------------------------------------------------------------------------

struct Utf8Case {
  std::string bytes;
  std::size_t invalidAt;  // npos: well-formed
};

const std::vector<Utf8Case>& utf8Cases() {
  static const std::vector<Utf8Case> cases = {
      {"", std::string::npos},
      {"plain", std::string::npos},
      {"\x7F", std::string::npos},
      {"\xC2\x80", std::string::npos},              // U+0080
      {"\xDF\xBF", std::string::npos},              // U+07FF
      {"\xE0\xA0\x80", std::string::npos},          // U+0800
      {"\xED\x9F\xBF", std::string::npos},          // U+D7FF
      {"\xEE\x80\x80", std::string::npos},          // U+E000
      {"\xEF\xBF\xBF", std::string::npos},          // U+FFFF
      {"\xF0\x90\x80\x80", std::string::npos},      // U+10000
      {"\xF4\x8F\xBF\xBF", std::string::npos},      // U+10FFFF
      {"\xEF\xBB\xBF" "a", std::string::npos},      // a mark is just U+FEFF
      {"a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80z", std::string::npos},
      {"\xC0\x80", 0},                              // overlong U+0000
      {"\xC1\xBF", 0},                              // overlong U+007F
      {"\xE0\x9F\xBF", 0},                          // overlong U+07FF
      {"\xF0\x8F\xBF\xBF", 0},                      // overlong U+FFFF
      {"\xED\xA0\x80", 0},                          // U+D800
      {"\xED\xBF\xBF", 0},                          // U+DFFF
      {"\xF4\x90\x80\x80", 0},                      // U+110000
      {"\xF5\x80\x80\x80", 0},
      {"\xF8\x88\x80\x80\x80", 0},
      {"\xFE", 0},
      {"\xFF", 0},
      {"\x80", 0},                                  // lone continuation byte
      {"a\xBF", 1},
      {"\xC3\xA9\xA9", 2},                          // one continuation too many
      {"\xE2\x82" "a", 0},                          // sequence cut short by ASCII
      {"\xF0\x9F\x98\xC3\xA9", 0},
      {"\xC3", 0},                                  // truncated at the end
      {"ab\xE2\x82", 2},
      {"\xF0\x9F\x98", 0},
  };
  return cases;
}

TEST(Utf8, FindsTheFirstIllFormedSequenceBehindAsciiRunsOfAnyLength) {
  for (const std::size_t lead : {0u, 1u, 15u, 16u, 17u, 63u, 64u, 65u, 200u}) {
    for (const auto& c : utf8Cases()) {
      const std::string input = std::string(lead, 'x') + c.bytes;
      const std::size_t expected =
          c.invalidAt == std::string::npos ? input.size() : lead + c.invalidAt;
      EXPECT_EQ(findInvalidUtf8(input), expected) << ::testing::PrintToString(input);
    }
  }
  // Non-ASCII bytes far into a long ASCII run, and well-formed text around them.
  std::string text(1000, 'a');
  EXPECT_EQ(findInvalidUtf8(text), 1000u);
  text[777] = '\x80';
  EXPECT_EQ(findInvalidUtf8(text), 777u);
  text.replace(100, 3, "\xE2\x82\xAC");
  EXPECT_EQ(findInvalidUtf8(text), 777u);
}

TEST(Utf8, StrictDecoderPassesWellFormedTextAndReportsTheStreamOffset) {
  for (const auto& c : utf8Cases()) {
    const std::string input = "0123456789" + c.bytes;
    const Outcome o = decodeWith(kUtf8CodePage, input);
    if (c.invalidAt == std::string::npos) {
      EXPECT_EQ(o, (Outcome{input, ""}));
    } else {
      EXPECT_TRUE(o.error.ends_with("offset " + std::to_string(10 + c.invalidAt)))
          << ::testing::PrintToString(input) << " gave " << o;
    }
    expectPiecewiseEqualsWhole(kUtf8CodePage, input);
  }
}

TEST(Utf8, OffsetCountsAcrossPiecesAndATruncatedEndFailsOnlyOnTheLastPiece) {
  const auto decoder = makeDecoder(kUtf8CodePage);
  std::string out;
  decoder->decode(std::string(70, 'a'), false, out);
  decoder->decode("b\xE2\x82", false, out);  // incomplete: kept, not an error yet
  decoder->decode("\xAC" "c\xF0", false, out);
  EXPECT_EQ(out, std::string(70, 'a') + "b\xE2\x82\xAC" "c");
  try {
    decoder->decode("", true, out);
    FAIL() << "a truncated sequence at the end must fail";
  } catch (const Error& e) {
    EXPECT_EQ(e.kind(), ErrorKind::EncodingError);
    EXPECT_TRUE(std::string(e.what()).ends_with("offset 75")) << e.what();
  }
}

// ---------------------------------------------------------------------------------------------

struct LenientCase {
  std::int32_t codePage;
  std::string bytes;
  std::string expected;
};

TEST(LenientDecoders, MapKnownCharactersAndReplaceIllFormedInput) {
  const std::string u8x4E00x4 = "\xE4\xB8\x80\xE4\xB8\x80\xE4\xB8\x80\xE4\xB8\x80";
  const std::vector<LenientCase> cases = {
      {28591, "A\xE9\xFF\x80", "A\xC3\xA9\xC3\xBF\xC2\x80"},
      {1252, "\x80\x9F\xA0\xE9\x8A", "\xE2\x82\xAC\xC5\xB8\xC2\xA0\xC3\xA9\xC5\xA0"},
      {1252, "a\x81\x8D\x8F\x90\x9D" "b", "a\xC2\x81\xC2\x8D\xC2\x8F\xC2\x90\xC2\x9D" "b"},
      {20127, "a\x80\xFF\x7F", "a" + kFffd + kFffd + "\x7F"},
      {12000, "A\0\0\0\x00\xF6\x01\x00"s, "A\xF0\x9F\x98\x80"},
      {12000, "\x00\xD8\x00\x00\x00\x00\x11\x00" "B\0\0\0" "C\0"s, kFffd + kFffd + "B" + kFffd},
      {12001, "\0\0\0A\x00\x01\xF6\x00\x00\x00\xDF\xFF\x7F\xFF\xFF\xFF\0"s,
       "A\xF0\x9F\x98\x80" + kFffd + kFffd + kFffd},
      {1200, "A\0\x3D\xD8\x00\xDE\xE9\x00"s, "A\xF0\x9F\x98\x80\xC3\xA9"},
      {1200, "\x00\xDC" "a\0\x00\xD8" "b\0\x00\xD8"s, kFffd + "a" + kFffd + "b" + kFffd},
      {1200, "\x00\xD8" "A"s, kFffd + kFffd},  // unpaired high surrogate, then an odd byte
      {1201, "\0A\xD8\x3D\xDE\x00\xDC\x00\0"s, "A\xF0\x9F\x98\x80" + kFffd + kFffd},
      {1200, "a\0b\0c\0d\0\x00\x4E\x00\x4E\x00\x4E\x00\x4E" "e\0"s, "abcd" + u8x4E00x4 + "e"},
      {1201, "\0a\0b\0c\0d\x4E\x00\x4E\x00\x4E\x00\x4E\x00\0e"s, "abcd" + u8x4E00x4 + "e"},
      {54936, "\xD6\xD0\xCE\xC4\x81\x40", "\xE4\xB8\xAD\xE6\x96\x87\xE4\xB8\x82"},
      {54936, "\x81\x30\x81\x30\x90\x30\x81\x30", "\xC2\x80\xF0\x90\x80\x80"},
      {54936, "caf\xE9 \x80\xFF!", "caf" + kFffd + " " + kFffd + kFffd + "!"},
      {54936, "a\x81\x30", "a" + kFffd},  // incomplete at the end: one U+FFFD
      {51936, "\xD6\xD0z\xD6", "\xE4\xB8\xADz" + kFffd},
      {51949, "\xB0\xA1", "\xEA\xB0\x80"},
      {51950, "\xC4\xA1", "\xE4\xB8\x80"},
      {65000, "Hi Mom -+Jjo--! +-", "Hi Mom -\xE2\x98\xBA-! +"},
      {65000, "a+2D3eAA-", "a\xF0\x9F\x98\x80"},
      {51932, "\xC6\xFC\xCB\xDC\x8E\xB1", "\xE6\x97\xA5\xE6\x9C\xAC\xEF\xBD\xB1"},
      {50227, "\x1B$)A\x0EVP\x0F!", "\xE4\xB8\xAD!"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(decodeWith(c.codePage, c.bytes), (Outcome{c.expected, ""}))
        << "code page " << c.codePage << ", input " << ::testing::PrintToString(c.bytes);
    expectPiecewiseEqualsWhole(c.codePage, c.bytes);
  }
}

// Except for the five bytes glibc leaves unmapped, which are the C1 controls of their value as
// Windows decodes them.
TEST(LenientDecoders, Windows1252AgreesWithIconv) {
  iconv_t cd = iconv_open("UTF-8", "CP1252");
  ASSERT_NE(cd, reinterpret_cast<iconv_t>(static_cast<std::intptr_t>(-1)));
  for (unsigned b = 0; b < 256; ++b) {
    char in[1] = {static_cast<char>(b)};
    char outBuf[8];
    char* inp = in;
    char* outp = outBuf;
    std::size_t inLeft = 1, outLeft = sizeof outBuf;
    const bool mapped = iconv(cd, &inp, &inLeft, &outp, &outLeft) != static_cast<std::size_t>(-1);
    const bool c1 = b == 0x81 || b == 0x8D || b == 0x8F || b == 0x90 || b == 0x9D;
    EXPECT_EQ(mapped, !c1) << "byte " << b;
    const std::string expected =
        mapped ? std::string(outBuf, static_cast<std::size_t>(outp - outBuf))
               : std::string{'\xC2', static_cast<char>(b)};
    EXPECT_EQ(decodeWith(1252, std::string(1, in[0])).text, expected) << "byte " << b;
  }
  iconv_close(cd);
}

// Bytes of every value, in runs and alone, as a stand-in for any file.
std::string mixedBytes(std::size_t size, unsigned seed) {
  std::mt19937 rng(seed);
  std::string s;
  while (s.size() < size) {
    const auto kind = rng() % 4;
    if (kind == 0) {
      s.append(1 + rng() % 40, static_cast<char>('a' + rng() % 26));
    } else {
      for (auto k = 1 + rng() % 6; k > 0; --k) s.push_back(static_cast<char>(rng() % 256));
    }
  }
  s.resize(size);
  return s;
}

TEST(LenientDecoders, AnyBytesGiveWellFormedUtf8AndPiecesDoNotMatter) {
  std::string everyByte;
  for (unsigned b = 0; b < 256; ++b) everyByte.push_back(static_cast<char>(b));
  const std::string samples[] = {everyByte, mixedBytes(48, 1), mixedBytes(48, 2),
                                 "\x1B$)A\x0EVP\x1B$)G\x0E\x44\x21\x0F\nab\x0E\x56\x50",
                                 "+AGEAYgBj-x+ZeVnLA +Jjo\n+2D3eAA"};
  for (const std::int32_t codePage : kLenientCodePages) {
    for (const auto& input : samples) {
      const Outcome o = decodeWith(codePage, input);
      EXPECT_TRUE(o.error.empty()) << o.error;
      EXPECT_EQ(findInvalidUtf8(o.text), o.text.size()) << "code page " << codePage;
      EXPECT_FALSE(o.text.empty());
      expectPiecewiseEqualsWhole(codePage, input);
    }
  }
}

TEST(LenientDecoders, LargeInputInUnevenPiecesEqualsWholeDecoding) {
  // Larger than the decoders' internal buffers, with long ASCII runs between the noise.
  std::string input = mixedBytes(100000, 7);
  for (std::size_t i = 0; i < input.size(); i += 5000) input.insert(i, 1000, 'x');
  std::mt19937 rng(3);
  std::vector<std::size_t> cuts;
  for (std::size_t at = 0; (at += 1 + rng() % 20000) < input.size();) cuts.push_back(at);
  for (const std::int32_t codePage : kLenientCodePages) {
    const Outcome whole = decodeWith(codePage, input);
    EXPECT_EQ(decodeWith(codePage, input, cuts), whole) << "code page " << codePage;
    EXPECT_EQ(findInvalidUtf8(whole.text), whole.text.size());
  }
}

// A single-byte code page's decoder gathers the characters between ASCII runs in a buffer of its
// own: runs of its widest character of every length up to past that buffer's size, so that the
// buffer fills at every point of a run and with every count of bytes left, come out whole.
TEST(LenientDecoders, RunsOfWideCharactersFillTheDecodersBufferAtEveryPoint) {
  for (const codecs::CodePage& page : codecs::kCodePages) {
    if (page.highBytes == nullptr) continue;
    SCOPED_TRACE(std::string(page.name));
    std::string widest;
    char byte = 0;
    for (unsigned b = 0x80; b <= 0xFF; ++b) {
      const Outcome one = decodeWith(page.number, std::string(1, static_cast<char>(b)));
      if (one.text.size() > widest.size()) {
        widest = one.text;
        byte = static_cast<char>(b);
      }
    }
    ASSERT_GE(widest.size(), 2u);
    std::string expected;
    for (std::size_t n = 1; n <= 1100; ++n) {
      expected += widest;
      const Outcome o = decodeWith(page.number, std::string(n, byte));
      ASSERT_EQ(o.text.size(), expected.size()) << n << " bytes";
      ASSERT_EQ(o.text, expected) << n << " bytes";
    }
  }
}

// The one way in, run by run into rooms of exactly kMinRoom bytes (which cut characters of every
// length at the room's end) and in uneven pieces, gives what the string form gives on the whole,
// for every decoder of the registry; the line breaks a decoder says are those of its text.
TEST(Decoders, RunsIntoTheSmallestRoomGiveTheWholeText) {
  std::string input;
  for (unsigned k = 0; k < 10; ++k) input.append(mixedBytes(3000, k)).append(k % 2 ? "\r\n" : "\n");
  input.append("\xEF\xBB\xBF").append(5000, 'a').append("\r\n").append(mixedBytes(3000, 6));
  std::mt19937 rng(17);
  for (const CodePage& cp : kCodePages) {
    if (cp.number == 0) continue;
    // UTF-8 is strict: its text is that of the valid part.
    std::string bytes = input;
    if (cp.number == kUtf8CodePage) {
      bytes = std::string(9000, 'x');
      bytes.insert(0, "h\xC3\xB6");
      bytes.append("\xE2\x82\xAC\r\n");
    }
    const Outcome whole = decodeWith(cp.number, bytes);
    ASSERT_TRUE(whole.error.empty()) << cp.name << ": " << whole.error;
    const auto decoder = makeDecoder(cp.number);
    std::vector<char> room(kMinRoom);
    std::string text;
    for (std::size_t from = 0; from < bytes.size();) {
      const std::size_t size = std::min<std::size_t>(bytes.size() - from, 1 + rng() % 9000);
      const bool last = from + size == bytes.size();
      PieceRuns runs(*decoder, std::string_view(bytes).substr(from, size), last, true);
      while (const auto run = runs.next(room)) {
        ASSERT_FALSE(run->text.empty());
        if (run->inRoom) {
          ASSERT_EQ(run->text.data(), room.data());
        }
        if (run->breaks) {
          ASSERT_EQ(*run->breaks, simd::scanLines(run->text)) << cp.name;
        }
        text += run->text;
      }
      from += size;
    }
    EXPECT_EQ(text, whole.text) << cp.name;
  }
}

// The reference decoder's ASCII shortcut for the EUC family and GB18030 must give exactly what
// iconv gives on its own, including where a multi-byte character's trail bytes are ASCII.
TEST(LenientDecoders, AsciiShortcutMatchesPlainIconv) {
  struct Named {
    std::int32_t codePage;
    const char* iconvName;
  };
  const Named encodings[] = {{54936, "GB18030"}, {51936, "EUC-CN"}, {51949, "EUC-KR"},
                             {51950, "EUC-TW"}, {51932, "EUC-JP"}};
  std::string input;
  std::mt19937 rng(11);
  while (input.size() < 200000) {
    input.append(rng() % 40, '=');
    for (auto k = rng() % 5; k > 0; --k) {
      input.push_back(static_cast<char>(0x80 + rng() % 128));
      input.push_back(static_cast<char>(rng() % 2 ? 0x30 + rng() % 80 : 0x80 + rng() % 128));
    }
  }
  for (const auto& e : encodings) {
    const auto fast = oracle::makeIconvDecoder(e.codePage, e.iconvName, e.iconvName, true);
    const auto plain = oracle::makeIconvDecoder(e.codePage, e.iconvName, e.iconvName, false);
    EXPECT_EQ(decodePieces(*fast, input, {12345, 100000}), decodePieces(*plain, input, {}))
        << e.iconvName;
  }
}

// ---------------------------------------------------------------------------------------------

TEST(Decoders, NamesFollowTheCodePage) {
  const std::vector<std::pair<std::int32_t, std::string>> names = {
      {65001, "UTF-8"},   {54936, "GB18030"},  {28591, "ISO-8859-1"},  {51936, "EUC-CN"},
      {51949, "EUC-KR"},  {51950, "EUC-TW"},   {65000, "UTF-7"},       {51932, "EUC-JP"},
      {50227, "ISO-2022-CN"}, {20127, "US-ASCII"}, {12000, "UTF-32LE"}, {12001, "UTF-32BE"},
      {1252, "WINDOWS-1252"}, {1200, "UTF-16LE"}, {1201, "UTF-16BE"}};
  for (const auto& [codePage, name] : names) EXPECT_EQ(makeDecoder(codePage)->name(), name);
}

TEST(Decoders, UnavailableCodePageIsACodePageErrorNamingIt) {
  for (const std::int32_t codePage : {0, 37, -1, 4711}) {
    try {
      makeDecoder(codePage);
      ADD_FAILURE() << "code page " << codePage << " was accepted";
    } catch (const Error& e) {
      EXPECT_EQ(e.kind(), ErrorKind::CodePageError);
      EXPECT_NE(std::string(e.what()).find(std::to_string(codePage)), std::string::npos)
          << e.what();
    }
  }
}

TEST(Decoders, MarkDetection) {
  struct Case {
    std::string head;
    std::string name;
    std::size_t markLength;
  };
  const std::vector<Case> cases = {
      {"\xEF\xBB\xBF" "abc", "UTF-8", 3},  {"\xEF\xBB\xBF", "UTF-8", 3},
      {"\xFF\xFE" "a", "UTF-16LE", 2},     {"\xFF\xFE\0\0"s, "UTF-16LE", 2},
      {"\xFE\xFF", "UTF-16BE", 2},         {"\xEF\xBB", "WINDOWS-1252", 0},
      {"\xFE", "WINDOWS-1252", 0},         {"", "WINDOWS-1252", 0},
      {"abc", "WINDOWS-1252", 0},
  };
  for (const auto& c : cases) {
    const MarkDetection d = detectByMark(c.head);
    EXPECT_EQ(d.decoder->name(), c.name) << ::testing::PrintToString(c.head);
    EXPECT_EQ(d.markLength, c.markLength) << ::testing::PrintToString(c.head);
  }
  // After a UTF-8 mark the decoding is strict; without a mark it is not.
  EXPECT_FALSE(decodePieces(*detectByMark("\xEF\xBB\xBF").decoder, "\xE9", {}).error.empty());
  EXPECT_EQ(decodePieces(*detectByMark("x").decoder, "\xE9", {}).text, "\xC3\xA9");
}

// A decoder told to skip its own mark drops exactly that mark, once, at the start, whatever the
// pieces: every single cut and byte by byte (empty pieces between) give the whole decoding.
TEST(Decoders, SkipOnlyTheirOwnMarkAtTheStartHoweverThePiecesCutIt) {
  const std::string fffe = "\xEF\xBF\xBE";  // U+FFFE: a mark of the other byte order
  const std::string feff = "\xEF\xBB\xBF";  // U+FEFF, as a character
  struct Case {
    std::int32_t codePage;
    const char* what;
    std::string input;
    std::string text;
    bool skipped;
  };
  const std::vector<Case> cases = {
      {1200, "own mark", "\xFF\xFE" "A\0"s, "A", true},
      {1200, "only the own mark", "\xFF\xFE", "", true},
      {1200, "own mark twice: the second is text", "\xFF\xFE\xFF\xFE" "A\0"s, feff + "A", true},
      {1200, "big-endian mark", "\xFE\xFF" "A\0"s, fffe + "A", false},
      {1200, "no mark", "A\0B\0"s, "AB", false},
      {1200, "mark not at the start", "A\0\xFF\xFE"s, "A" + feff, false},
      {1200, "half a mark, then the end", "\xFF", kFffd, false},
      {1200, "UTF-32LE mark: its UTF-16 mark and a NUL", "\xFF\xFE\0\0"s, "\0"s, true},
      {1201, "own mark", "\xFE\xFF\0A"s, "A", true},
      {1201, "only the own mark", "\xFE\xFF", "", true},
      {1201, "little-endian mark", "\xFF\xFE\0A"s, fffe + "A", false},
      {1201, "no mark", "\0A\0B"s, "AB", false},
      {1201, "half a mark, then the end", "\xFE", kFffd, false},
      {12000, "own mark", "\xFF\xFE\0\0" "A\0\0\0"s, "A", true},
      {12000, "only the own mark", "\xFF\xFE\0\0"s, "", true},
      {12000, "big-endian mark", "\0\0\xFE\xFF" "A\0\0\0"s, kFffd + "A", false},
      {12000, "UTF-16LE mark, then text", "\xFF\xFE" "A\0" "B\0\0\0"s, kFffd + "B", false},
      {12000, "no mark", "A\0\0\0"s, "A", false},
      {12000, "three bytes of the mark, then the end", "\xFF\xFE\0"s, kFffd, false},
      {12001, "own mark", "\0\0\xFE\xFF\0\0\0A"s, "A", true},
      {12001, "only the own mark", "\0\0\xFE\xFF"s, "", true},
      {12001, "little-endian mark", "\xFF\xFE\0\0\0\0\0A"s, kFffd + "A", false},
      {12001, "no mark, a NUL first", "\0\0\0A"s, "A", false},
      {12001, "two bytes of the mark, then the end", "\0\0"s, kFffd, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.codePage) + ": " + c.what);
    std::vector<std::vector<std::size_t>> cutsList = {{}};
    for (std::size_t cut = 0; cut <= c.input.size(); ++cut) cutsList.push_back({cut});
    std::vector<std::size_t> everyByte;
    for (std::size_t i = 0; i <= c.input.size(); ++i) everyByte.push_back(i);
    cutsList.push_back(everyByte);
    for (const auto& cuts : cutsList) {
      const auto decoder = makeDecoderSkippingOwnMark(c.codePage);
      EXPECT_EQ(decodePieces(*decoder, c.input, cuts), (Outcome{c.text, {}}))
          << ::testing::PrintToString(cuts);
      EXPECT_EQ(decoder->skippedMark(), c.skipped) << ::testing::PrintToString(cuts);
      EXPECT_EQ(decoder->name(), makeDecoder(c.codePage)->name());
    }
  }
  // The plain decoders keep the mark as a character.
  EXPECT_EQ(decodeWith(1200, "\xFF\xFE" "A\0"s).text, feff + "A");
  EXPECT_EQ(decodeWith(12001, "\0\0\xFE\xFF"s).text, feff);
  // Other code pages have no mark of their own to skip.
  for (const std::int32_t codePage : {65001, 1252, 54936}) {
    EXPECT_TRUE(ownMarkOf(codePage).empty());
    const auto decoder = makeDecoderSkippingOwnMark(codePage);
    EXPECT_EQ(decodePieces(*decoder, "\xEF\xBB\xBF" "A", {}).text,
              decodeWith(codePage, "\xEF\xBB\xBF" "A").text);
  }
}

}  // namespace
}  // namespace ravelkin::codecs
