// The code-page detector on a table of texts: per family whole texts, sentences and A2L files
// with a word of the language in a comment, a file of two encodings, UTF-16 and UTF-32 without
// a byte-order mark. The candidates are the registry's, with the library's own decoders, so that
// the table gives the same results on every platform.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "codecs/Decoder.hpp"
#include "detect/Detector.hpp"

namespace {

using namespace ravelkin;
using detect::Basis;
using detect::Family;

struct DetectionCase {
  std::string_view name;
  std::int32_t codePage;
  std::string_view bytes;
};

#include "detector/DetectionCases.inc"

std::vector<detect::Candidate> candidates() { return detect::registryCandidates(); }

// Sentences of the double-byte code pages the generated table lacks.
const DetectionCase kDoubleByteCases[] = {
    {"Japanese sentences, Shift-JIS", 932,
     "\x93\xFA\x96{\x8C\xEA\x82\xCC\x83" "e\x83L\x83X\x83g\x82\xC5\x82\xB7\x81" "B\x82\xB1"
     "\x82\xEA\x82\xCD\x83" "e\x83X\x83g\x82\xCC\x95\xB6\x8F\xCD\x82\xC5\x81" "A\x83V\x83t"
     "\x83gJIS\x82\xC5\x8F\x91\x82\xA9\x82\xEA\x82\xC4\x82\xA2\x82\xDC\x82\xB7\x81" "B\n"},
    {"traditional Chinese sentence, Big5", 950,
     "\xB3o\xAC" "O\xA4@\xAC" "q\xC1" "c\xC5\xE9\xA4\xA4\xA4\xE5\xAA\xBA\xB4\xFA\xB8\xD5"
     "\xA4\xE5\xA6r\xA1" "A\xA5\xCE\xA4j\xA4\xAD\xBD" "X\xBC" "g\xA6\xA8\xA1" "C\n"},
};

std::string decodeWith(std::int32_t codePage, std::string_view bytes) {
  for (const auto& c : candidates()) {
    if (c.codePage != codePage) continue;
    std::string out;
    c.makeDecoder()->decode(bytes, true, out);
    return out;
  }
  return "(not a candidate: " + std::to_string(codePage) + ")";
}

// The generated table's cases and the double-byte ones above.
std::vector<DetectionCase> allCases() {
  std::vector<DetectionCase> all(std::begin(kDetectionCases), std::end(kDetectionCases));
  all.insert(all.end(), std::begin(kDoubleByteCases), std::end(kDoubleByteCases));
  return all;
}

detect::Detection detectInPieces(std::string_view bytes, std::size_t piece) {
  detect::Detector detector(candidates());
  for (std::size_t at = 0; at < bytes.size(); at += piece)
    detector.feed(bytes.substr(at, piece));
  if (bytes.empty()) detector.feed({});
  return detector.finish();
}

TEST(Detector, ReadsEachTextAsItWasWritten) {
  for (const DetectionCase& c : allCases()) {
    SCOPED_TRACE(std::string(c.name));
    const detect::Detection d = detect::detect(c.bytes, candidates());
    EXPECT_EQ(d.basis, Basis::scored);
    // Right where the reading is the same text (1252 and 28591 agree on most Western text).
    EXPECT_EQ(decodeWith(d.codePage, c.bytes), decodeWith(c.codePage, c.bytes))
        << "chosen " << d.codePage << " (" << d.language << "), runner-up " << d.runnerUp;
    EXPECT_EQ(d.mixedWith, 0);
    EXPECT_GE(d.confidence, 0.5);
    EXPECT_LE(d.confidence, 1.0);
    EXPECT_FALSE(d.language.empty());
  }
}

TEST(Detector, PiecesOfAnySizeGiveTheSameChoice) {
  for (const DetectionCase& c : allCases()) {
    SCOPED_TRACE(std::string(c.name));
    const detect::Detection whole = detect::detect(c.bytes, candidates());
    for (const std::size_t piece : {std::size_t{1}, std::size_t{2}, std::size_t{7}}) {
      const detect::Detection d = detectInPieces(c.bytes, piece);
      EXPECT_EQ(d.codePage, whole.codePage) << "pieces of " << piece;
      EXPECT_EQ(d.runnerUp, whole.runnerUp) << "pieces of " << piece;
    }
  }
}

TEST(Detector, LanguageAndRunnerUpOfClearCases) {
  const detect::Detection german = detect::detect(kDetectionCases[0].bytes, candidates());
  EXPECT_EQ(german.codePage, 1252);
  EXPECT_EQ(german.language, "de");
  EXPECT_NE(german.runnerUp, 0);
  EXPECT_GT(german.confidence, 0.99);
  const detect::Detection russian = detect::detect(kDetectionCases[9].bytes, candidates());
  EXPECT_EQ(russian.codePage, 1251);
  EXPECT_EQ(russian.language, "ru");
}

TEST(Detector, FileOfTwoEncodingsIsReadByTheBetterOneAndFlagged) {
  const detect::Detection d = detect::detect(kMixed1252And850, candidates());
  EXPECT_EQ(d.codePage, 1252);
  EXPECT_EQ(d.mixedWith, 850);
}

std::string utf16(std::u16string_view text, bool big) {
  std::string out;
  for (const char16_t u : text) {
    const auto hi = static_cast<char>(u >> 8);
    const auto lo = static_cast<char>(u & 0xFF);
    out += big ? std::string{hi, lo} : std::string{lo, hi};
  }
  return out;
}

std::string utf32(std::u32string_view text, bool big) {
  std::string out;
  for (const char32_t c : text) {
    char b[4] = {static_cast<char>(c & 0xFF), static_cast<char>((c >> 8) & 0xFF),
                 static_cast<char>((c >> 16) & 0xFF), static_cast<char>(c >> 24)};
    if (big) std::swap(b[0], b[3]), std::swap(b[1], b[2]);
    out.append(b, 4);
  }
  return out;
}

std::u16string toU16(std::string_view utf8) {
  std::u16string out;
  for (std::size_t i = 0; i < utf8.size();) {
    const auto b = static_cast<unsigned char>(utf8[i]);
    if (b < 0x80) {
      out.push_back(b);
      ++i;
    } else {  // two-byte sequences only in these texts
      out.push_back(static_cast<char16_t>(((b & 0x1F) << 6) | (utf8[i + 1] & 0x3F)));
      i += 2;
    }
  }
  return out;
}

TEST(Detector, WideEncodingsWithoutAMarkFromTheirZeroBytes) {
  for (const std::string_view text : {kGermanText, kRussianText}) {
    const std::u16string u16 = toU16(text);
    const std::u32string u32(u16.begin(), u16.end());
    ASSERT_GE(u16.size(), 100u);
    struct Wide {
      std::string bytes;
      std::int32_t codePage;
    };
    for (const Wide& w : {Wide{utf16(u16, false), 1200}, Wide{utf16(u16, true), 1201},
                          Wide{utf32(u32, false), 12000}, Wide{utf32(u32, true), 12001}}) {
      const detect::Detection d = detect::detect(w.bytes, candidates());
      EXPECT_EQ(d.codePage, w.codePage);
      EXPECT_EQ(d.basis, Basis::zeroBytes);
      EXPECT_EQ(d.markLength, 0u);
    }
  }
}

TEST(Detector, MarksAndUtf8ComeFirst) {
  struct Case {
    std::string bytes;
    std::int32_t codePage;
    std::size_t markLength;
    Basis basis;
  };
  const std::string german(kGermanText);
  const Case cases[] = {
      {"\xEF\xBB\xBF" + german, 65001, 3, Basis::mark},
      {std::string("\xFF\xFE\0\0", 4) + utf32(U"ab", false), 12000, 4, Basis::mark},
      {std::string("\0\0\xFE\xFF", 4) + utf32(U"ab", true), 12001, 4, Basis::mark},
      {"\xFF\xFE" + utf16(u"ab", false), 1200, 2, Basis::mark},
      {"\xFE\xFF" + utf16(u"ab", true), 1201, 2, Basis::mark},
      // A mark decides even where the rest is not that encoding's text.
      {"\xEF\xBB\xBF\xFC", 65001, 3, Basis::mark},
      {german, 65001, 0, Basis::utf8},
      {"plain ASCII", 65001, 0, Basis::utf8},
      {"", 65001, 0, Basis::utf8},
      // A character cut by the end is not UTF-8: the text is scored (whatever it then reads as).
      {german + "\xC3", 0, 0, Basis::scored},
  };
  for (const Case& c : cases) {
    for (const std::size_t piece : {std::size_t{1}, std::size_t{3}, std::size_t{4096}}) {
      const detect::Detection d = detectInPieces(c.bytes, piece);
      if (c.codePage != 0) {
        EXPECT_EQ(d.codePage, c.codePage) << c.bytes << " in pieces of " << piece;
      }
      EXPECT_EQ(d.markLength, c.markLength);
      EXPECT_EQ(d.basis, c.basis);
    }
  }
}

TEST(Detector, NoCandidateFallsBackAndScoresNothing) {
  const detect::Detection d = detect::detect("H\xF6he", {});
  EXPECT_EQ(d.basis, Basis::fallback);
  EXPECT_EQ(d.codePage, 0);
}

// A large file: the sample stays within its budget, and a byte value met only far into the file
// (a Windows-1252 ellipsis, a C1 control in ISO-8859-1) still tells 1252 from 28591.
TEST(Detector, RareByteFarIntoALargeFileIsScored) {
  std::string bytes;
  const std::string line = "Die Kennlinie f\xFCr den Sensor, H\xF6he und L\xE4nge.\n";
  while (bytes.size() < 8 * 1024 * 1024) bytes += line;
  bytes += "Weiter\x85 siehe unten.\n";
  const detect::Detection d = detectInPieces(bytes, 65536);
  EXPECT_EQ(d.codePage, 1252);
  EXPECT_EQ(d.runnerUp, 28591);
}

// A large file whose start clearly reads one way is decided at the check, wherever the pieces
// end: what follows is not looked at (here a megabyte of Russian in Windows-1251). Sparse
// evidence is not enough: a file with a word or two is read to its end, and so is UTF-8, while a
// byte-order mark decides after the start of the file.
TEST(Detector, ALargeFileIsDecidedOnceItsStartIsClear) {
  const std::string line = "Die Kennlinie f\xFCr den Sensor, H\xF6he und L\xE4nge.\n";
  std::string clear;
  while (clear.size() < detect::Detector::kFirstCheck + 4 * 1024 * 1024) clear += line;
  std::string tail;
  while (tail.size() < 1024 * 1024)
    tail += "\xC4\xE2\xE8\xE3\xE0\xF2\xE5\xEB\xFC \xF0\xE0\xE1\xEE\xF2\xE0\xE5\xF2\n";
  const std::string mixed = clear + tail + clear;
  auto feedUntilDone = [](std::string_view bytes, std::size_t piece, std::size_t& fed) {
    detect::Detector detector(candidates());
    for (fed = 0; fed < bytes.size() && !detector.done(); fed += piece)
      detector.feed(bytes.substr(fed, piece));
    return detector.finish();
  };
  std::size_t fed = 0;
  const detect::Detection whole = detectInPieces(clear, 1 << 20);
  for (const std::size_t piece : {std::size_t{1} << 20, std::size_t{65521}}) {
    SCOPED_TRACE(piece);
    const detect::Detection d = feedUntilDone(mixed, piece, fed);
    EXPECT_EQ(d.codePage, 1252);
    EXPECT_EQ(d.mixedWith, 0);
    EXPECT_EQ(d.runnerUp, whole.runnerUp);
    EXPECT_EQ(d.confidence, whole.confidence);
    EXPECT_GE(fed, detect::Detector::kFirstCheck);
    EXPECT_LT(fed, detect::Detector::kFirstCheck + piece);
  }

  std::string sparse = "/* H\xF6he */\n";
  while (sparse.size() < detect::Detector::kFirstCheck + 1024) sparse += "ECU_ADDRESS 0x1000\n";
  EXPECT_EQ(feedUntilDone(sparse, 1 << 20, fed).codePage, 1252);
  EXPECT_GE(fed, sparse.size());
  const std::string utf8(detect::Detector::kFirstCheck + 1024, 'a');
  EXPECT_EQ(feedUntilDone(utf8, 1 << 20, fed).basis, Basis::utf8);
  EXPECT_GE(fed, utf8.size());

  std::string marked = "\xFF\xFE" + utf16(u"ab", false);
  marked.resize(detect::Detector::kFirstCheck, 'a');
  const detect::Detection d = feedUntilDone(marked, 4096, fed);
  EXPECT_EQ(d.codePage, 1200);
  EXPECT_EQ(fed, detect::Detector::kHeadSize);
}

}  // namespace
