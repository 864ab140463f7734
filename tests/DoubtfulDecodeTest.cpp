// The doubtful-decode scanner: GB18030 readings that Latin-1 text would explain better.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "text/DoubtfulDecode.hpp"

namespace ravelkin {
namespace {

struct DoubtCase {
  const char* what;
  std::string bytes;
  bool doubtful;
  std::size_t line;
  std::size_t column;
};

// Hard cases of either kind, each as the trial's GB18030 attempt sees it.
TEST(DoubtfulGb18030, TellsLatin1TextFromChineseText) {
  const auto times = [](std::size_t count, std::string_view text) {
    std::string out;
    for (std::size_t k = 0; k < count; ++k) out.append(text);
    return out;
  };
  const std::vector<DoubtCase> cases = {
      {"kinds close in number are weighed to the end",
       times(600, "H\xF6he ") + times(700, "\xC4\xE3\xBA\xC3 "), false, 0, 0},
      {"a verdict taken on a clear lead stands",
       times(1100, "H\xF6he ") + times(9000, "\xC4\xE3\xBA\xC3 "), true, 1, 2},
      {"German word", "H\xF6he", true, 1, 2},
      {"degree sign before C", "12 \xB0" "C", true, 1, 4},
      {"on a later line, every break style", "a\r\nb\rc\nd\xE9t", true, 4, 2},
      {"greeting, letters both sides", "Gr\xFC\xDF" "e aus K\xF6ln", true, 1, 3},
      {"accent before a blank", "caf\xE9 ok", true, 1, 4},
      {"accent at a line's end", "un caf\xE9\r\n", true, 1, 7},
      {"accent at the end of the input", "caf\xE9", true, 1, 4},
      {"two accented letters in a row", "a\xE7\xE3o e informa\xE7\xF5" "es", true, 1, 2},
      {"word's first letter", "\xC9" "cole \xD6le", true, 1, 1},
      {"ellipsis and no-break space before punctuation only", "[Option \x85]\n.IP \"\xA0\\fIx",
       true, 1, 9},
      {"inverted question mark, Nordic letters",
       "\xBFQu\xE9 tal? bl\xE5" "b\xE6rsyltet\xF8y", true, 1, 1},
      {"Latin-1 words outweigh a few symbol runs",
       "\xAB\xA0\xC4\xD6\xDC\xA0\xBB\xA0 sch\xF6n f\xFCr m\xFC" "de", true, 1, 13},
      {"real GB18030 text", "\xC4\xE3\xBA\xC3", false, 0, 0},
      {"Chinese with ASCII words glued on and numbers",
       "\xCA\xB9\xD3\xC3ls\xC3\xFC\xC1\xEE\n\xB5\xDA" "1\xD5\xC2", false, 0, 0},
      {"Latin-1 pair and real CJK text", "H\xF6he \xC4\xE3", false, 0, 0},
      {"plain ASCII", "just text\n", false, 0, 0},
      {"one Chinese character between ASCII words, among runs",
       "stdin\xBA\xCDstdout \xCA\xE4\xC8\xEB\xCA\xE4\xB3\xF6", false, 0, 0},
      {"traditional characters with an ASCII second byte", "\xC5\x66\xB7\x4E \xB5\x7B\xCA\xBD\n",
       false, 0, 0},
      {"four-byte characters", "\x81\x30\x81\x30\x81\x30\x81\x31 ok", false, 0, 0},
      {"after a long ASCII run", std::string(100, 'a') + "\n" + std::string(50, 'b') + "\xFC" "ber",
       true, 2, 51},
      {"a long ill-formed run after a long line", std::string(40, 'c') + "\r\nab \x80\x80\x80\x80"
       "\x80\x80\x80\x80\x80\x80\x80\x80\x80\x80\x80\x80 cd", true, 2, 4},
      {"an ill-formed run the input ends in", std::string(30, 'e') + " \x80\x80\x80\x80", true, 1,
       32},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    text::DoubtfulGb18030Scanner whole;
    whole.feed(c.bytes);
    const auto place = whole.result();
    ASSERT_EQ(place.has_value(), c.doubtful);
    if (place) {
      text::LinePosition position;
      position.feed(std::string_view(c.bytes).substr(0, static_cast<std::size_t>(*place)));
      EXPECT_EQ(position.line(), c.line);
      EXPECT_EQ(position.column(), c.column);
    }
    // Pieces of one byte give the same answer.
    text::DoubtfulGb18030Scanner bytewise;
    for (char ch : c.bytes) bytewise.feed(std::string_view(&ch, 1));
    EXPECT_EQ(bytewise.result(), place);
    // The reading gathered as the bytes come, in pieces of sizes around the bytes it keeps and
    // whole: the same place, its line and column, and the input's own bytes around it.
    for (const std::size_t size : {std::size_t{1}, std::size_t{2}, std::size_t{3}, std::size_t{5},
                                   std::size_t{11}, std::size_t{12}, std::size_t{13},
                                   std::size_t{25}, c.bytes.size()}) {
      SCOPED_TRACE("pieces of " + std::to_string(size));
      text::DoubtfulGb18030Reading reading;
      for (std::size_t at = 0; at < c.bytes.size(); at += size)
        reading.feed(std::string_view(c.bytes).substr(at, size));
      const auto found = reading.result();
      ASSERT_EQ(found.has_value(), c.doubtful);
      if (!found) continue;
      EXPECT_EQ(found->offset, *place);
      EXPECT_EQ(found->line, c.line);
      EXPECT_EQ(found->column, c.column);
      const std::size_t at = static_cast<std::size_t>(*place);
      const std::size_t before = std::min(at, text::DoubtfulGb18030Reading::kAround);
      EXPECT_EQ(found->before, before);
      EXPECT_EQ(found->around,
                c.bytes.substr(at - before, before + text::DoubtfulGb18030Reading::kAround));
    }
  }
}

}  // namespace
}  // namespace ravelkin
