#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "oracle/Regex.hpp"
#include "oracle/WholeText.hpp"
#include "text/StringList.hpp"
#include "units/uA2LPreprocessor.hpp"

namespace ravelkin {
namespace {

using oracle::RegexError;
using text::StringList;

std::vector<std::string> linesOf(StringList& list) {
  std::vector<std::string> out;
  for (std::size_t i = 0; i < list.count(); ++i) out.emplace_back(list.line(i));
  return out;
}

StringList listOf(const std::vector<std::string>& lines) {
  StringList list;
  for (const auto& l : lines) list.add(l);
  return list;
}

// ---------------------------------------------------------------------------------------------
// The clean-up rules
// ---------------------------------------------------------------------------------------------

struct CleanupCase {
  const char* what;
  std::vector<std::string> lines;
  std::vector<std::string> expected;
};

TEST(Cleanup, EdgeCases) {
  const std::vector<CleanupCase> cases = {
      {"empty list", {}, {}},
      {"nothing matches", {"abc", "", "  def 0x12 /begin", "end"},
       {"abc", "", "  def 0x12 /begin", "end"}},
      {"a line holding its own breaks is split", {"a\rb", "c\r\nd", "e\n"},
       {"a", "b", "c", "d", "e", ""}},
      {"IF_DATA block",
       {"X", "/begin IF_DATA XCP", "  a line of block content", "/end IF_DATA", "Y"},
       {"X", "", "Y"}},
      {"two comments in a line", {"a /* b */ c /* d */"}, {"a  c "}},
      {"comment across lines", {"a /* b", "c */ d"}, {"a  d"}},
      {"IF_DATA start inside a comment", {"/* /begin IF_DATA */", "x /end IF_DATA y"},
       {"", "x /end IF_DATA y"}},
      {"A2ML start inside a comment runs to the next A2ML end",
       {"/* /begin A2ML */", "keep?", "/end A2ML tail"},
       {"/*  tail"}},
      {"...and a later comment end then closes the comment",
       {"/* /begin A2ML */", "/end A2ML", "*/ z"},
       {" z"}},
      {"A2ML block",
       {"ASAP2_VERSION 1 71", "/begin A2ML", "  block IF_DATA taggedunion {", "/end A2ML",
        "/begin MODULE"},
       {"ASAP2_VERSION 1 71", "", "/begin MODULE"}},
      {"quotes are not known", {"\"a /* b\" */ c"}, {"\"a  c"}},
      {"case-sensitive", {"/BEGIN IF_DATA x /END IF_DATA", "/begin if_data y /end if_data"},
       {"/BEGIN IF_DATA x /END IF_DATA", "/begin if_data y /end if_data"}},
      {"start without end", {"/begin IF_DATA x", "y", "/begin A2ML"},
       {"/begin IF_DATA x", "y", "/begin A2ML"}},
      {"blanks before 0x", {"ECU_ADDRESS    0x"}, {"ECU_ADDRESS 0 "}},
      {"0x alone on a line joins the line before", {"A", "    0x", "B"}, {"A 0 ", "B"}},
      {"empty and blank lines before 0x", {"A", "", "  ", "0x"}, {"A 0 "}},
      {"0x on the first and last line", {"0x", "m", "0x"}, {" 0 ", "m 0 "}},
      {"0x need not stand alone", {"VALUE 10x"}, {"VALUE 1 0 "}},
      {"only white space may follow 0x", {"a 0x1F", "b 0x 1F", "c 0X", "d 0x\t"},
       {"a 0x1F", "b 0x 1F", "c 0X", "d 0 "}},
      {"non-ASCII text is kept", {"Grüße /* ä */ 0x", "µ"}, {"Grüße 0 ", "µ"}},
  };
  for (const auto& c : cases) {
    StringList list = listOf(c.lines);
    EXPECT_TRUE(PreProcessA2LStr(list)) << c.what;
    EXPECT_EQ(linesOf(list), c.expected) << c.what;
  }
}

TEST(Cleanup, RuleWithUnsupportedPatternThrowsAndKeepsTheList) {
  StringList list = listOf({"a", "b\r\nc"});
  try {
    oracle::ApplyCleanupRule(list, "a+", "");
    FAIL() << "no error";
  } catch (const RegexError&) {
  }
  EXPECT_EQ(linesOf(list), (std::vector<std::string>{"a", "b\r\nc"}));
}

// Inputs on which backtracking engines give up or take very long; they must come out right.
TEST(Cleanup, PathologicalInputs) {
  {
    std::string text = "head\r\n/begin A2ML\r\n";
    const std::string line = "  struct { uint; char[20]; } /* not a comment end\r\n";
    while (text.size() < 50u * 1024 * 1024) text += line;
    text += "/end A2ML\r\ntail\r\n";
    StringList list;
    list.setText(text);
    ASSERT_TRUE(PreProcessA2LStr(list));
    EXPECT_EQ(list.text(), "head\r\n\r\ntail\r\n");
  }
  {
    const std::string blanks(1'000'000, ' ');
    StringList list = listOf({blanks, blanks + "0x1", "x"});
    const std::string before = list.text();
    ASSERT_TRUE(PreProcessA2LStr(list));
    EXPECT_EQ(list.text(), before);
    list = listOf({"v", blanks + "0x" + blanks});
    ASSERT_TRUE(PreProcessA2LStr(list));
    EXPECT_EQ(list.text(), "v 0 \r\n");
  }
  {
    std::string text;
    for (int i = 0; i < 100'000; ++i) text += "/begin IF_DATA XCP /begin A2ML\r\n";
    StringList list;
    list.setText(text);
    ASSERT_TRUE(PreProcessA2LStr(list));
    EXPECT_EQ(list.text(), text);
  }
  {
    std::string text = "a /* open\r\n";
    std::string expected = text;
    while (text.size() < 10u * 1024 * 1024) {
      text += "/begin IF_DATA x /end IF_DATA \r\n";
      expected += " \r\n";
    }
    StringList list;
    list.setText(text);
    ASSERT_TRUE(PreProcessA2LStr(list));
    // The comment never closes, so only the IF_DATA blocks go.
    EXPECT_EQ(list.text(), expected);
  }
}

}  // namespace
}  // namespace ravelkin
