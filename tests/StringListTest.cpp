#include "text/StringList.hpp"

#include <gtest/gtest.h>

#include <new>
#include <string>
#include <utility>
#include <vector>

#include "oracle/TextList.hpp"

namespace ravelkin::text {
namespace {

std::vector<std::string> linesOf(StringList& list) {
  std::vector<std::string> out;
  for (std::size_t i = 0; i < list.count(); ++i) out.emplace_back(list.line(i));
  return out;
}

struct SplitCase {
  std::string text;
  std::vector<std::string> lines;
};

TEST(StringList, SplitsAtEveryLineEndStyle) {
  const std::vector<SplitCase> cases = {
      {"", {}},
      {"a", {"a"}},
      {"a\r\n", {"a"}},
      {"a\r\nb", {"a", "b"}},
      {"a\rb\nc\r\n", {"a", "b", "c"}},
      {"\r\n", {""}},
      {"\n\n", {"", ""}},
      {"\r\r\n\n", {"", "", ""}},
      {"a\n\rb", {"a", "", "b"}},
      {"\r", {""}},
      {"x\r\n\r\n", {"x", ""}},
  };
  for (const auto& c : cases) {
    StringList list;
    list.setText(c.text);
    EXPECT_EQ(linesOf(list), c.lines) << "text: " << testing::PrintToString(c.text);
    std::string expected;
    for (const auto& l : c.lines) expected += l + "\r\n";
    EXPECT_EQ(list.text(), expected);
  }
}

TEST(StringList, LineWithItsOwnBreaksStaysOneLine) {
  StringList list;
  list.add("a");
  list.add("b\r\nc");
  list.add("d\r");
  ASSERT_EQ(list.count(), 3u);
  EXPECT_EQ(list.line(1), "b\r\nc");
  EXPECT_EQ(list.line(2), "d\r");
  EXPECT_EQ(list.text(), "a\r\nb\r\nc\r\nd\r\r\n");

  std::vector<std::string> seen;
  oracle::forEachLine(list, [&](std::string_view l) { seen.emplace_back(l); });
  EXPECT_EQ(seen, (std::vector<std::string>{"a", "b\r\nc", "d\r"}));

  // Setting the text splits the embedded breaks.
  StringList again;
  again.setText(list.text());
  EXPECT_EQ(linesOf(again), (std::vector<std::string>{"a", "b", "c", "d", ""}));
}

TEST(StringList, AddStringsKeepsLineBoundariesOfBothLists) {
  StringList a;
  a.setText("one\ntwo");
  StringList b;
  b.add("x\r\ny");
  b.add("z");
  oracle::addStrings(a, b);
  EXPECT_EQ(linesOf(a), (std::vector<std::string>{"one", "two", "x\r\ny", "z"}));
  StringList c;
  c.setText("tail");
  oracle::addStrings(a, c);
  EXPECT_EQ(a.count(), 5u);
  EXPECT_EQ(a.line(4), "tail");
}

TEST(StringList, PieceWiseTextFormMatchesWholeText) {
  // Splitting a text at every position and converting the pieces without closing the last line
  // must give the same text form, once a CR at the end of a piece is joined to a following LF.
  const std::string text = "a\r\nb\rc\n\r\nd\r";
  StringList whole;
  whole.setText(text);
  for (std::size_t cut = 0; cut <= text.size(); ++cut) {
    std::string out;
    std::string first = text.substr(0, cut);
    std::string second = text.substr(cut);
    appendTextForm(first, out, false);
    if (!first.empty() && first.back() == '\r' && !second.empty() && second.front() == '\n')
      second.erase(0, 1);
    appendTextForm(second, out, true);
    if (second.empty() && !out.empty() && out.back() != '\n') out += "\r\n";
    EXPECT_EQ(out, whole.text()) << "cut at " << cut;
  }
}

TEST(StringList, TextFormCheck) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"", true},
      {"\r\n", true},
      {"a\r\nb\r\n", true},
      {"a", false},
      {"a\r\nb", false},
      {"a\n", false},
      {"a\r", false},
      {"a\rb\r\n", false},
      {"a\nb\r\n", false},
      {"\n\r\n", false},
      {"\r\r\n", false},
      // A CR at the end of one block of 16 bytes whose LF starts the next, and near misses.
      {std::string(15, 'x') + "\r\n" + std::string(20, 'y') + "\r\n", true},
      {std::string(15, 'x') + "\r" + std::string(20, 'y') + "\r\n", false},
      {std::string(16, 'x') + "\n" + std::string(20, 'y') + "\r\n", false},
      {std::string(40, 'x') + "\r\n" + std::string(40, 'y') + "\r\n\r\n", true},
      {std::string(40, 'x') + "\r\n" + std::string(40, 'y') + "\r\n\n\r\n", false},
  };
  for (const auto& [text, expected] : cases)
    EXPECT_EQ(isTextForm(text), expected) << testing::PrintToString(text);
}

TEST(StringList, AdoptTextTakesOverATextFormAndSplitsAnyOther) {
  std::string form = "a line long enough to live on the heap\r\nb\r\n";
  const char* buffer = form.data();
  StringList list;
  list.adoptText(std::move(form));
  EXPECT_EQ(list.text().data(), buffer);
  EXPECT_EQ(linesOf(list),
            (std::vector<std::string>{"a line long enough to live on the heap", "b"}));

  list.add("c\r\nd");  // a line with a break of its own: the index is rebuilt on adopting
  list.adoptText(std::string("x\ny\rz"));
  EXPECT_EQ(linesOf(list), (std::vector<std::string>{"x", "y", "z"}));
  EXPECT_EQ(list.text(), "x\r\ny\r\nz\r\n");
}

TEST(StringList, RewriteTextSplitsTheResultAnew) {
  StringList list;
  list.setText("first line, long enough for the heap\nsecond\n");
  oracle::rewriteText(list, [](std::string& t) { t.replace(0, 5, "1st"); return true; });
  EXPECT_EQ(linesOf(list),
            (std::vector<std::string>{"1st line, long enough for the heap", "second"}));

  // A result with lone breaks is split there; so is a line that held a lone break before.
  oracle::rewriteText(list, [](std::string& t) { t.replace(0, 3, "a\rb\nc"); return false; });
  EXPECT_EQ(linesOf(list),
            (std::vector<std::string>{"a", "b", "c line, long enough for the heap", "second"}));
  StringList own;
  own.add("p\rq");
  own.add("r\r\ns");
  oracle::rewriteText(own, [](std::string&) { return true; });
  EXPECT_EQ(linesOf(own), (std::vector<std::string>{"p", "q", "r", "s"}));
}

TEST(StringList, RewriteTextThatThrowsLeavesTheListAsItWas) {
  for (const char* odd : {"b\r\nc", "b\rc"}) {
    StringList list;
    list.add("a");
    list.add(odd);
    EXPECT_THROW(oracle::rewriteText(list, [](std::string&) -> bool { throw std::bad_alloc(); }),
                 std::bad_alloc);
    EXPECT_EQ(linesOf(list), (std::vector<std::string>{"a", odd}));
  }
}

}  // namespace
}  // namespace ravelkin::text
