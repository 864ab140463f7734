// Bytes that must come out the same on every platform.
//
// A character that a piece of input ends inside, at the end of the file and at every read
// boundary, followed by the line breaks that may come after it: the target must be the text form
// of the file decoded in one piece. The decoders hold such a character back until they see what
// follows it, and bytes that look like a CR or an LF may belong to it; the writer's shortcuts
// must not judge a piece by bytes the decoder has not given out yet.
#ifdef _WIN32
#include <windows.h>
#endif

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "api/Extended.hpp"
#include "codecs/Decoder.hpp"
#include "ravelkin/ravelkin.h"
#include "Support.hpp"

namespace ravelkin {
namespace {

// The size of the pieces the conversion reads a file in.
constexpr std::size_t kReadPiece = std::size_t{1} << 20;

struct Cut {
  std::int32_t codePage;
  std::string_view bytes;  // the start of a character (or of an escape or a base64 run)
};

// Every multi-byte decoder, with the ways a character of it can be cut short.
const Cut kCuts[] = {
    {54936, "\x81"},         {54936, "\x81\x30"},      {54936, "\x81\x30\x81"},
    {54936, "\xA7\x35"},     {54936, "\xA6\x39"},      {54936, "\xC4"},
    {51936, "\xC4"},         {51936, "\x8E"},          {51949, "\xC7"},
    {51950, "\xC4"},         {51950, "\x8E"},          {51950, "\x8E\xA1"},
    {51950, "\x8E\xA2"},     {51950, "\x8E\xA7"},      {51950, "\x8E\xB0"},
    {51950, "\x8E\xA2\xA1"}, {51932, "\xC6"},          {51932, "\x8E"},
    {51932, "\x8F"},         {51932, "\x8F\xB0"},      {65000, "+"},
    {65000, "+ZeVnLI"},      {65000, "+AOk"},          {50227, "\x1B$"},
    {50227, "\x1B$)A\x0E"},  {50227, "\x1B$)A\x0E" "D"}, {12000, "A\0\0"},
    {12000, "A"},            {12001, "\0\0"},          {1200, "A"},
    {1201, "\0"},           {932, "\x82"},            {932, "\xE0"},
    {932, "\xFC"},           {936, "\x81"},            {936, "\xD6"},
    {949, "\x81"},           {949, "\xC7"},            {950, "\xA4"},
    {950, "\xF9"},
};

const std::string_view kAfter[] = {"\r", "\n", "\r\n", ""};

// The text form of `text`: each line, split at CR LF, lone CR and lone LF, followed by CR LF.
std::string textForm(std::string_view text) {
  std::string out;
  std::size_t start = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\r' && text[i] != '\n') continue;
    out.append(text.substr(start, i - start)).append("\r\n");
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
    start = i + 1;
  }
  if (start < text.size()) out.append(text.substr(start)).append("\r\n");
  return out;
}

// What the file `bytes` becomes: its decoding in one piece, in the UTF-8 file form.
std::string expectedTarget(std::int32_t codePage, std::string_view bytes) {
  std::string text;
  codecs::makeDecoder(codePage)->decode(bytes, true, text);
  std::string target = "\xEF\xBB\xBF";
  target += textForm(text);
  return target;
}

// Converts `source` with the code-page list `pages` (empty: the built-in table).
std::string convert(const test::TempDir& dir, std::string_view bytes,
                    const std::vector<std::int32_t>& pages, std::int32_t& winner) {
  const std::string source = dir.file("source");
  const std::string target = dir.file("target");
  test::writeFile(source, bytes);
  ravelkin_options options{};
  options.struct_size = sizeof options;
  options.on_diagnostic = [](void*, const char*) {};
  options.code_pages = pages.empty() ? nullptr : pages.data();
  options.code_page_count = pages.size();
  ravelkin_report report{};
  report.struct_size = sizeof report;
  const ravelkin_bool ok = api::convert(source.c_str(), target.c_str(), &options, &report);
  winner = report.code_page;
  api::reportRelease(&report);
  return ok ? test::readFile(target) : std::string("(failed)");
}

std::string hex(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string out;
  for (const char c : bytes.substr(0, 24)) {
    const auto b = static_cast<unsigned char>(c);
    out += ' ';
    out += kDigits[b >> 4];
    out += kDigits[b & 15];
  }
  return bytes.size() > 24 ? out + " ..." : out;
}

TEST(CutCharacter, AtTheEndOfTheFileBeforeEachLineBreak) {
  test::TempDir dir;
  for (const Cut& cut : kCuts) {
    for (const std::string_view after : kAfter) {
      std::string bytes = "x";
      bytes.append(cut.bytes).append(after);
      std::int32_t winner = 0;
      EXPECT_EQ(convert(dir, bytes, {cut.codePage}, winner), expectedTarget(cut.codePage, bytes))
          << "code page " << cut.codePage << ", bytes" << hex(bytes);
    }
  }
}

// The read boundary falls after each byte of the cut character and of the line break after it;
// more text follows, so the character is whole only where the file has the rest of it.
TEST(CutCharacter, AtEachReadBoundary) {
  test::TempDir dir;
  for (const Cut& cut : kCuts) {
    for (const std::string_view after : kAfter) {
      std::string tail(cut.bytes);
      tail.append(after).append("z\r\n");
      for (std::size_t inTail = 1; inTail <= cut.bytes.size() + after.size(); ++inTail) {
        std::string bytes(kReadPiece - inTail, 'a');
        bytes += tail;
        std::int32_t winner = 0;
        const std::string got = convert(dir, bytes, {cut.codePage}, winner);
        if (got != expectedTarget(cut.codePage, bytes))
          ADD_FAILURE() << "code page " << cut.codePage << ", the read boundary " << inTail
                        << " bytes into" << hex(tail);
      }
    }
  }
}

// The built-in table reads these as GB18030, as it reads most files that are not UTF-8.
TEST(CutCharacter, ThroughTheBuiltInTable) {
  test::TempDir dir;
  for (const std::string_view bytes :
       {std::string_view("x\xA7" "5\r"), std::string_view("x\x81" "0\r"),
        std::string_view("\xA6" "9\r")}) {
    std::int32_t winner = 0;
    EXPECT_EQ(convert(dir, bytes, {}, winner), expectedTarget(54936, bytes)) << hex(bytes);
    EXPECT_EQ(winner, 54936);
  }
  // A lone CR after the cut character is one line end, at the read boundary as at the end.
  std::string bytes(kReadPiece - 3, 'a');
  bytes += "\x81" "0\r\n";
  std::int32_t winner = 0;
  const std::string got = convert(dir, bytes, {}, winner);
  EXPECT_EQ(got, expectedTarget(54936, bytes));
  EXPECT_EQ(got.find('\n'), got.size() - 1) << "the line was split";
}

// The five bytes Windows-1252 leaves without a character are the C1 controls of their value, as
// Windows decodes them, whether the list names 1252 or the mark entry stands in for the ANSI code
// page (Windows-1252 on POSIX, and the system's own where it is 1252).
TEST(Windows1252, UndefinedBytesAreTheirC1Controls) {
  test::TempDir dir;
  const std::string bytes = "\x80\x81\x8D\x8F\x90\x9D\x9F\xFF\r\n";
  const std::string expected =
      "\xEF\xBB\xBF\xE2\x82\xAC\xC2\x81\xC2\x8D\xC2\x8F\xC2\x90\xC2\x9D\xC5\xB8\xC3\xBF\r\n";
  std::int32_t winner = 0;
  EXPECT_EQ(convert(dir, bytes, {1252}, winner), expected);
  EXPECT_EQ(winner, 1252);
#ifdef _WIN32
  if (GetACP() != 1252) GTEST_SKIP() << "the ANSI code page is " << GetACP() << ", not 1252";
#endif
  EXPECT_EQ(convert(dir, bytes, {0}, winner), expected);
  EXPECT_EQ(winner, 0);
}

}  // namespace
}  // namespace ravelkin
