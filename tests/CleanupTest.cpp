#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "api/Extended.hpp"
#include "api/StringListApi.hpp"
#include "oracle/Regex.hpp"
#include "oracle/WholeText.hpp"
#include "Support.hpp"
#include "text/StringList.hpp"
#include "units/uA2LPreprocessor.hpp"

namespace ravelkin {
namespace {

using oracle::Regex;
using oracle::RegexMatch;
using oracle::RegexError;
using oracle::RegexOptions;
using text::StringList;

constexpr RegexOptions kOptions{.notEmpty = true};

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

std::vector<RegexMatch> allMatches(const Regex& regex, std::string_view subject) {
  std::vector<RegexMatch> out;
  std::size_t pos = 0;
  while (const auto m = regex.find(subject, pos)) {
    out.push_back(*m);
    pos = m->end;
  }
  return out;
}

// ---------------------------------------------------------------------------------------------
// The engine
// ---------------------------------------------------------------------------------------------

TEST(Regex, RejectsPatternsAndOptionsItDoesNotSupport) {
  const std::vector<std::string> patterns = {
      "",
      "abc",                      // a plain literal is neither shape
      "a+b",
      "a*b",                      // greedy repetition
      "a*?b",                     // a repeated literal
      "(a)[\\s\\S]*?b",
      "a|b",
      "a.*?b",
      "^a[\\s\\S]*?b$",
      "a[xy]*?b",
      "a[\\s\\S]*?",              // no END
      "[\\s\\S]*?b",              // no START
      "a\\s*?b",                  // a span needs [\s\S]
      "a[\\s\\S]*?b[\\s\\S]*?c",
      "\\s*?0x",                  // no END
      "\\s*?0x\\s*?",
      "\\s*? 0x\\s*?\\n",         // WORD starts with white space
      "\\s*?0x[\\s\\S]*?\\n",
      "\\d[\\s\\S]*?b",           // unknown escape
      "\\",
      "a[\\s\\S",
      "a[\\s\\S]*?*?b",
      "a[\\s\\S]*?+b",
  };
  for (const auto& p : patterns) {
    try {
      const Regex regex(p, kOptions);
      ADD_FAILURE() << "accepted: " << p;
    } catch (const RegexError& e) {
      EXPECT_NE(std::string(e.what()).find(p), std::string::npos) << e.what();
    }
  }
  for (const RegexOptions options :
       {RegexOptions{.ignoreCase = true}, RegexOptions{.extended = true}}) {
    try {
      const Regex regex("a[\\s\\S]*?b", options);
      ADD_FAILURE() << "option accepted";
    } catch (const RegexError&) {
    }
  }
}

struct FindCase {
  std::string pattern;
  std::string subject;
  std::vector<RegexMatch> matches;
};

TEST(Regex, FindsLeftmostLazyNonOverlappingMatches) {
  const std::string span = R"(\/\*[\s\S]*?\*\/)";
  const std::string trailer = R"(\s*?0x\s*?\n)";
  const std::vector<FindCase> cases = {
      {span, "/*a*/b/*c*/", {{0, 5}, {6, 11}}},
      {span, "x/*a/*b*/c*/", {{1, 9}}},  // the nearest end; an inner start is content
      {span, "/*/", {}},                  // the end must begin after the start
      {span, "/**/", {{0, 4}}},
      {span, "/* a\r\n b */", {{0, 11}}},
      {span, "/* open", {}},
      {span, "*/ /* x", {}},
      {R"(\/begin A2ML[\S\s]*?\/end A2ML)", "/begin A2ML/end A2ML/end A2ML", {{0, 20}}},
      {trailer, "a  0x \n", {{1, 7}}},
      {trailer, "a0x\n", {{1, 4}}},
      {trailer, "0x\n0x\n", {{0, 3}, {3, 6}}},
      // The run of white space before 0x starts the match, line breaks included.
      {trailer, "A\r\n    0x\r\nB", {{1, 11}}},
      {trailer, " \t\v\f\r\n0x\r\n", {{0, 10}}},
      // After the first match the next may start only where the first ended.
      {trailer, "0x\n 0x\n", {{0, 3}, {3, 7}}},
      // The lazy tail stops at the first LF.
      {trailer, "0x \r\n\n", {{0, 5}}},
      // Non-white space after 0x: no match from anywhere in the run before it...
      {trailer, "  \n 0x1\n", {}},
      // ...but a later 0x takes the white space that stands right before it.
      {trailer, "  0xA\n  0x\n", {{5, 11}}},
      {trailer, "0x 0x\n", {{2, 6}}},
      {trailer, "0x0x\n", {{2, 5}}},
      {trailer, "0X\n 0x", {}},               // case-sensitive; no LF after the second
      {trailer, "0x \xC2\xA0\n", {}},         // only ASCII white space counts
  };
  for (const auto& c : cases) {
    const Regex regex(c.pattern, kOptions);
    std::vector<RegexMatch> got = allMatches(regex, c.subject);
    EXPECT_EQ(got.size(), c.matches.size())
        << c.pattern << " on " << testing::PrintToString(c.subject);
    for (std::size_t i = 0; i < std::min(got.size(), c.matches.size()); ++i) {
      EXPECT_EQ(got[i].begin, c.matches[i].begin) << testing::PrintToString(c.subject);
      EXPECT_EQ(got[i].end, c.matches[i].end) << testing::PrintToString(c.subject);
    }
  }
}

// The literal search works in vector rounds with a byte-wise rest; a needle must be found at
// every offset, also right at the end of a buffer that is not followed by anything readable.
TEST(Regex, FindsLiteralsAtEveryOffset) {
  const Regex comment(R"(\/\*[\s\S]*?\*\/)", kOptions);
  const Regex block(R"(\/begin IF_DATA[\s\S]*?\/end IF_DATA)", kOptions);
  const Regex trailer(R"(\s*?0x\s*?\n)", kOptions);
  for (std::size_t n = 0; n < 180; ++n) {
    for (std::size_t at = 0; at < n; ++at) {
      auto run = [&](const Regex& regex, char fill, std::string_view start, std::string_view end,
                     std::optional<RegexMatch> expected) {
        std::string text(n, fill);
        if (at + start.size() + end.size() <= n) {
          text.replace(at, start.size(), start);
          text.replace(n - end.size(), end.size(), end);
        } else {
          expected.reset();
        }
        const std::vector<char> exact(text.begin(), text.end());  // nothing readable after it
        const auto got = regex.find(std::string_view(exact.data(), exact.size()));
        ASSERT_EQ(got.has_value(), expected.has_value()) << n << " " << at << " " << start;
        if (got) {
          EXPECT_EQ(*got, *expected) << n << " " << at << " " << start;
        }
      };
      run(comment, '*', "/*", "*/", RegexMatch{at, n});
      run(block, '*', "/begin IF_DATA", "/end IF_DATA", RegexMatch{at, n});
      run(trailer, ' ', "0x", "\n", RegexMatch{0, n});
    }
  }
}

TEST(Regex, ReplaceAllShrinksAndGrowsTheText) {
  struct Case {
    std::string pattern, replacement, subject, expected;
  };
  const std::string trailer = R"(\s*?0x\s*?\n)";
  const std::vector<Case> cases = {
      {R"(\/\*[\s\S]*?\*\/)", "", "a/*1*/b/*2*/c/*3", "abc/*3"},
      {R"(\/\*[\s\S]*?\*\/)", "", "/*only*/", ""},
      {R"(\/\*[\s\S]*?\*\/)", "<>", "x/**/y/**/", "x<>y<>"},
      {R"(\/\*[\s\S]*?\*\/)", "<comment>", "/**/-/**/", "<comment>-<comment>"},  // grows
      // The first match grows, so the result can't be written over the text itself.
      {trailer, " 0 \r\n", "10x\n      0x\nend", "1 0 \r\n 0 \r\nend"},
      // The first shrinks by more than the second grows: written over the text itself.
      {trailer, " 0 \r\n", "a      0x\n0x\nb", "a 0 \r\n 0 \r\nb"},
      {trailer, " 0 \r\n", "no match here 0x1\n", "no match here 0x1\n"},
  };
  for (const auto& c : cases) {
    const Regex regex(c.pattern, kOptions);
    std::string text = c.subject;
    regex.replaceAll(text, c.replacement);
    EXPECT_EQ(text, c.expected) << testing::PrintToString(c.subject);
  }
}

TEST(Regex, ReplaceAllTellsWhetherATextFormStaysOne) {
  struct Case {
    std::string pattern, replacement, subject;
    bool textForm;
  };
  const std::vector<Case> cases = {
      {R"(\/\*[\s\S]*?\*\/)", "", "a/*\r\n*/b\r\n", true},
      {R"(\/\*[\s\S]*?\*\/)", "", "/*x*/\r\n", true},
      {R"(\s*?0x\s*?\n)", " 0 \r\n", "a\r\n 0x\r\nb 0x\r\n", true},
      {R"(\s*?0x\s*?\n)", " 0 \n", "a 0x\r\n", false},       // a lone LF put in
      {R"(\s*?0x\s*?\n)", "\r\n\r", "a 0x\r\nb\r\n", false},   // a CR without its LF
      {R"(x[\s\S]*?\r)", "", "ax1\r\nb\r\n", false},          // the LF loses its CR
      {R"(\n[\s\S]*?b)", "", "a\r\nb\r\n", false},             // the CR loses its LF
      {R"(\n[\s\S]*?b)", "\n", "a\r\nb\r\n", true},           // ...and gets it back
      {R"(\r[\s\S]*?\n)", "", "ab\r\n", false},               // no break at the end
      {R"(\r[\s\S]*?\n)", "", "\r\n\r\n", true},              // nothing left at all
      {R"(a[\s\S]*?b)", "", "ab\r\nc\r\n", true},
      {R"(a[\s\S]*?\n)", "", "ab\r\nc\r\n", true},
      {R"(b[\s\S]*?\r)", "", "ab\r\nc\r\n", false},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(text::isTextForm(c.subject));
    const Regex regex(c.pattern, kOptions);
    std::string text = c.subject;
    EXPECT_EQ(regex.replaceAll(text, c.replacement), c.textForm)
        << testing::PrintToString(c.subject);
    EXPECT_EQ(text::isTextForm(text), c.textForm) << testing::PrintToString(text);
  }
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

// ---------------------------------------------------------------------------------------------
// The C boundary
// ---------------------------------------------------------------------------------------------

struct ListHandle {
  ravelkin_string_list* p = api::stringListCreate();
  ~ListHandle() { api::stringListFree(p); }
};

std::string lineAt(ravelkin_string_list* list, std::size_t index) {
  std::size_t length = 99;
  const char* bytes = api::stringListGet(list, index, &length);
  if (bytes == nullptr) {
    EXPECT_EQ(length, 0u);
    return "<null>";
  }
  return std::string(bytes, length);
}

TEST(StringListApi, LinesAreByteStringsWithExplicitLengths) {
  ListHandle list;
  ASSERT_NE(list.p, nullptr);
  EXPECT_EQ(api::stringListCount(list.p), 0u);
  EXPECT_EQ(lineAt(list.p, 0), "<null>");

  const char withNul[] = {'a', '\0', 'b'};
  EXPECT_EQ(api::stringListAdd(list.p, withNul, 3), 1);
  EXPECT_EQ(api::stringListAdd(list.p, nullptr, 0), 1);  // an empty line
  EXPECT_EQ(api::stringListAdd(list.p, "x\r\ny", 4), 1);
  ASSERT_EQ(api::stringListCount(list.p), 3u);
  EXPECT_EQ(lineAt(list.p, 0), std::string("a\0b", 3));
  EXPECT_EQ(lineAt(list.p, 1), "");
  EXPECT_EQ(lineAt(list.p, 2), "x\r\ny");
  EXPECT_EQ(lineAt(list.p, 3), "<null>");

  // A line added from the list's own bytes.
  std::size_t length = 0;
  const char* own = api::stringListGet(list.p, 2, &length);
  EXPECT_EQ(api::stringListAdd(list.p, own, length), 1);
  EXPECT_EQ(lineAt(list.p, 3), "x\r\ny");

  const char* text = api::stringListGetText(list.p, &length);
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(std::string(text, length), std::string("a\0b\r\n\r\nx\r\ny\r\nx\r\ny\r\n", 19));
  EXPECT_EQ(text[length], '\0');

  EXPECT_EQ(api::stringListSetText(list.p, "one\ntwo\rthree", 13), 1);
  EXPECT_EQ(api::stringListCount(list.p), 3u);
  EXPECT_EQ(lineAt(list.p, 2), "three");
  EXPECT_EQ(api::stringListSetText(list.p, nullptr, 0), 1);
  EXPECT_EQ(api::stringListCount(list.p), 0u);
}

TEST(StringListApi, NullArgumentsAreRefused) {
  std::size_t length = 7;
  EXPECT_EQ(api::stringListAdd(nullptr, "a", 1), 0);
  EXPECT_EQ(api::stringListCount(nullptr), 0u);
  EXPECT_EQ(api::stringListGet(nullptr, 0, &length), nullptr);
  EXPECT_EQ(length, 0u);
  length = 7;
  EXPECT_EQ(api::stringListGetText(nullptr, &length), nullptr);
  EXPECT_EQ(length, 0u);
  EXPECT_EQ(api::stringListSetText(nullptr, "a", 1), 0);
  EXPECT_EQ(api::preProcessA2LStr(nullptr), 0);
  api::stringListFree(nullptr);

  ListHandle list;
  EXPECT_EQ(api::stringListAdd(list.p, nullptr, 1), 0);
  EXPECT_EQ(api::stringListSetText(list.p, nullptr, 1), 0);
  EXPECT_EQ(api::stringListCount(list.p), 0u);
}

TEST(StringListApi, PreProcessCleansTheListInPlace) {
  ListHandle list;
  for (const char* line : {"A", "/begin IF_DATA", "x", "/end IF_DATA /* c */", "  0x", "B"})
    api::stringListAdd(list.p, line, std::strlen(line));
  EXPECT_EQ(api::preProcessA2LStr(list.p), 1);
  ASSERT_EQ(api::stringListCount(list.p), 2u);
  EXPECT_EQ(lineAt(list.p, 0), "A 0 ");
  EXPECT_EQ(lineAt(list.p, 1), "B");
}

struct CollectedLines {
  std::vector<std::string> lines;
  static void add(void* user, const char* line) {
    static_cast<CollectedLines*>(user)->lines.emplace_back(line);
  }
};

TEST(CleanFile, CleansAUtf8FileIntoTheUtf8FileForm) {
  test::TempDir dir;
  const std::string source = dir.file("in.a2l");
  const std::string target = dir.file("out.a2l");
  test::writeFile(source, "\xEF\xBB\xBF/begin MODULE /* \xC3\xA4 */\n/begin IF_DATA x\n"
                          "/end IF_DATA\nADDR 0x\nEND");
  CollectedLines collected;
  ravelkin_options options{};
  options.struct_size = sizeof options;
  options.on_diagnostic = &CollectedLines::add;
  options.user = &collected;
  ravelkin_report report{};
  report.struct_size = sizeof report;
  ASSERT_EQ(api::cleanFile(source.c_str(), target.c_str(), &options, &report), 1);
  EXPECT_EQ(test::readFile(target), "\xEF\xBB\xBF/begin MODULE \r\n\r\nADDR 0 \r\nEND\r\n");
  EXPECT_EQ(report.code_page, 65001);
  EXPECT_TRUE(collected.lines.empty());

  // In place.
  ASSERT_EQ(api::cleanFile(target.c_str(), target.c_str(), nullptr, nullptr), 1);
  EXPECT_EQ(test::readFile(target), "\xEF\xBB\xBF/begin MODULE \r\n\r\nADDR 0 \r\nEND\r\n");
}

TEST(CleanFile, FailureSendsOneLineAndKeepsTheTarget) {
  test::TempDir dir;
  const std::string target = dir.file("out.a2l");
  test::writeFile(target, "old");
  test::writeFile(dir.file("latin1.a2l"), "caf\xE9 /* x */\r\n");
  for (const auto& [source, kind] : {std::pair{dir.file("latin1.a2l"), "EncodingError"},
                                     std::pair{dir.file("missing.a2l"), "FileOpenError"}}) {
    CollectedLines collected;
    ravelkin_options options{};
    options.struct_size = sizeof options;
    options.on_diagnostic = &CollectedLines::add;
    options.user = &collected;
    ravelkin_report report{};
    report.struct_size = sizeof report;
    EXPECT_EQ(api::cleanFile(source.c_str(), target.c_str(), &options, &report), 0);
    ASSERT_EQ(collected.lines.size(), 1u);
    EXPECT_EQ(test::kindOf(collected.lines[0]), kind);
    EXPECT_EQ(report.code_page, RAVELKIN_NO_CODE_PAGE);
    EXPECT_EQ(test::readFile(target), "old");
  }
  EXPECT_EQ(dir.entries(), (std::vector<std::string>{"latin1.a2l", "out.a2l"}));

  ravelkin_report tooSmall{};
  tooSmall.struct_size = 4;
  EXPECT_EQ(api::cleanFile(dir.file("latin1.a2l").c_str(), target.c_str(), nullptr, &tooSmall), 0);
}

}  // namespace
}  // namespace ravelkin
