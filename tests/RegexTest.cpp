#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "oracle/Regex.hpp"
#include "text/StringList.hpp"

namespace ravelkin {
namespace {

using oracle::Regex;
using oracle::RegexMatch;
using oracle::RegexError;
using oracle::RegexOptions;

constexpr RegexOptions kOptions{.notEmpty = true};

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

}  // namespace
}  // namespace ravelkin
