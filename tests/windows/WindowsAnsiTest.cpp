// The Windows platform layer: the ANSI code page, for a file without a mark.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <cstdio>
#include <mutex>
#include <random>
#include <stdexcept>
#include <set>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "api/Extended.hpp"
#include "codecs/Decoder.hpp"
#include "codecs/Registry.hpp"
#include "codecs/SystemAnsi.hpp"
#include "convert/TextFile.hpp"
#include "oracle/IncludeLine.hpp"
#include "oracle/Steps.hpp"
#include "platform/AnsiCodePage.hpp"
#include "platform/Error.hpp"
#include "platform/File.hpp"
#include "platform/Path.hpp"
#include "platform/SpillFile.hpp"
#include "platform/TempFile.hpp"
#include "platform/windows/SysCalls.hpp"
#include "platform/windows/WinText.hpp"
#include "Support.hpp"
#include "WindowsSupport.hpp"
#include "units/uFileEncoding.hpp"

namespace ravelkin::platform {
namespace {

using oracle::ParseIncludeLine;
using oracle::readWholeFile;
using windows::narrow;
using windows::widen;

using test::kMark;

using test::existsW;
using test::kindOf;
using test::readFileW;
using test::RecordingDiagnostics;
using test::writeFileW;

// ----- the ANSI code page ----------------------------------------------------------------------
//
// The byte-order-mark entry reads a file without a mark in the system's ANSI code page, whichever
// it is. These tests run in the default locale and again under Wine in other locales (see
// CMakeLists.txt), which set RAVELKIN_TEST_ANSI_CODE_PAGE to the code page the locale must give.

struct AnsiSample {
  std::int32_t codePage;
  std::string bytes;  // a line in that code page, LF-terminated
  std::string text;   // its decoding
  std::string wide;   // the code page's longest kind of character, to put across a piece boundary
  std::string wideText;
};

const std::vector<AnsiSample>& ansiSamples() {
  static const std::vector<AnsiSample> samples = {
      {1252, "caf\xE9 \x80\n", "caf\xC3\xA9 \xE2\x82\xAC\n", "\xE9", "\xC3\xA9"},
      {1251, "\xC0\xE1\n", "\xD0\x90\xD0\xB1\n", "\xFF", "\xD1\x8F"},
      // Shift_JIS: a trail byte may look like ASCII ("\x95\x5C" is one kanji, not a backslash);
      // half-width katakana are single bytes above 0x80.
      {932, "\x93\xFA\x96\x7B \x95\x5C\xB1\n",
       "\xE6\x97\xA5\xE6\x9C\xAC \xE8\xA1\xA8\xEF\xBD\xB1\n", "\x95\x5C", "\xE8\xA1\xA8"},
      // UTF-8 as the ANSI code page is lenient: an invalid byte gives U+FFFD, not a failure.
      {65001, "\xD0\x90\xFF\xE6\x97\xA5\n", "\xD0\x90\xEF\xBF\xBD\xE6\x97\xA5\n",
       "\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
  };
  return samples;
}

// The sample for this system's ANSI code page, or null (the test is then skipped). A locale run
// that did not get the code page it asked for fails.
const AnsiSample* ansiSample() {
  const auto acp = static_cast<std::int32_t>(::GetACP());
  if (const char* wanted = std::getenv("RAVELKIN_TEST_ANSI_CODE_PAGE")) {
    EXPECT_EQ(acp, std::atoi(wanted)) << "the locale did not set the ANSI code page";
  }
  for (const auto& sample : ansiSamples())
    if (sample.codePage == acp) return &sample;
  return nullptr;
}

std::string crlf(std::string_view text) {
  std::string out;
  for (const char c : text) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

// Converts `source` with the extension API's conversion (the body of ravelkin_convert) and the
// code-page list {0}.
struct AnsiConversion {
  bool ok = false;
  std::string target;
  std::int32_t codePage = 0;
  std::vector<std::string> diagnostics;
};
AnsiConversion convertByMark(const test::TempDir& dir, const std::string& source) {
  writeFileW(dir.wfile(L"ansi.txt"), source);
  AnsiConversion result;
  static constexpr std::int32_t kByMark[] = {0};
  ravelkin_options options{};
  options.struct_size = sizeof options;
  options.user = &result.diagnostics;
  options.on_diagnostic = [](void* user, const char* line) {
    static_cast<std::vector<std::string>*>(user)->push_back(line);
  };
  options.code_pages = kByMark;
  options.code_page_count = 1;
  ravelkin_report report{};
  report.struct_size = sizeof report;
  result.ok = api::convert(dir.file("ansi.txt").c_str(), dir.file("out.txt").c_str(),
                               &options, &report) != 0;
  result.codePage = report.code_page;
  if (result.ok) result.target = readFileW(dir.wfile(L"out.txt"));
  return result;
}

TEST(WindowsAnsi, AFileWithoutAMarkIsReadInTheAnsiCodePage) {
  const AnsiSample* sample = ansiSample();
  if (sample == nullptr) GTEST_SKIP() << "no sample for code page " << ::GetACP();
  test::TempDir dir;
  const AnsiConversion result = convertByMark(dir, sample->bytes);
  EXPECT_TRUE(result.ok);
  EXPECT_EQ(result.codePage, 0);
  for (const auto& line : result.diagnostics) ADD_FAILURE() << line;
  EXPECT_EQ(result.target, kMark + crlf(sample->text));
}

// Cut anywhere, in up to three pieces, the decoder gives what it gives for the whole.
TEST(WindowsAnsi, PiecesDecodeAsTheWhole) {
  const AnsiSample* sample = ansiSample();
  if (sample == nullptr) GTEST_SKIP() << "no sample for code page " << ::GetACP();
  const std::string bytes = sample->bytes + sample->wide + "x" + sample->wide + sample->bytes;
  const std::string text = sample->text + sample->wideText + "x" + sample->wideText + sample->text;
  std::string whole;
  codecs::makeSystemAnsiDecoder()->decode(bytes, true, whole);
  ASSERT_EQ(whole, text);
  const std::string_view all(bytes);
  for (std::size_t i = 0; i <= all.size(); ++i) {
    for (std::size_t j = i; j <= all.size(); ++j) {
      const auto decoder = codecs::makeSystemAnsiDecoder();
      std::string out;
      decoder->decode(all.substr(0, i), false, out);
      decoder->decode(all.substr(i, j - i), false, out);
      decoder->decode(all.substr(j), true, out);
      ASSERT_EQ(out, text) << "cut at " << i << " and " << j;
    }
  }
}

// The reader hands the decoder 1 MiB pieces; a character across the first boundary comes out
// whole, in a file of many lines (so that the decoder can divide the text often).
TEST(WindowsAnsi, ACharacterAcrossTheReadersPiecesStaysWhole) {
  const AnsiSample* sample = ansiSample();
  if (sample == nullptr) GTEST_SKIP() << "no sample for code page " << ::GetACP();
  constexpr std::size_t kPiece = std::size_t{1} << 20;  // the reader's piece size
  const std::size_t start = kPiece - sample->wide.size() / 2;
  std::string source;
  source.reserve(kPiece + 64);
  std::string expected = kMark;
  expected.reserve(kPiece + kPiece / 8);
  const std::string line = sample->bytes;
  while (source.size() + line.size() < start) {
    source += line;
    expected += crlf(sample->text);
  }
  const std::string fill(start - source.size(), 'x');
  source += fill + sample->wide + "\nend\n";
  expected += fill + sample->wideText + "\r\nend\r\n";
  test::TempDir dir;
  const AnsiConversion result = convertByMark(dir, source);
  EXPECT_TRUE(result.ok);
  ASSERT_EQ(result.target.size(), expected.size());
  EXPECT_TRUE(result.target == expected)
      << "first difference at byte "
      << std::mismatch(expected.begin(), expected.end(), result.target.begin()).first -
             expected.begin();
}

}  // namespace
}  // namespace ravelkin::platform
