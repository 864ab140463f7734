// The clean-up against Perl: generated A2L-like texts go through PreProcessA2LStr and through
// Perl's own regular-expression engine (cleanup_reference.pl) with the same four patterns and the
// same rejoin and split after every rule, and the results must be byte-identical, also when the
// clean-up stage takes the text in small pieces.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "CleanupStageSupport.hpp"
#include "Support.hpp"
#include "oracle/CleanupRules.hpp"
#include "text/StringList.hpp"
#include "units/uA2LPreprocessor.hpp"

#ifndef RAVELKIN_TESTS_DIR
#error "RAVELKIN_TESTS_DIR must name the directory of the tests' sources"
#endif

namespace ravelkin {
namespace {

using text::StringList;

std::string quoted(const std::string& s) {
  std::string out = "'";
  for (char c : s) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out += c;
    }
  }
  return out + "'";
}

bool run(const std::string& command) {
  const int status = std::system(command.c_str());
  return status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

std::string perlExecutable() {
  const char* configured = std::getenv("RAVELKIN_PERL");
  return configured != nullptr && *configured != '\0' ? configured : "perl";
}

void appendRecord(std::string& out, std::string_view bytes) {
  out += std::to_string(bytes.size());
  out += '\n';
  out += bytes;
}

std::vector<std::string> parseRecords(const std::string& data) {
  std::vector<std::string> out;
  std::size_t pos = 0;
  while (pos < data.size()) {
    const std::size_t nl = data.find('\n', pos);
    if (nl == std::string::npos) throw std::runtime_error("truncated output from perl");
    const std::size_t length = std::stoul(data.substr(pos, nl - pos));
    out.push_back(data.substr(nl + 1, length));
    pos = nl + 1 + length;
  }
  return out;
}

// The pieces texts are made of: the rules' keywords and near misses, every kind of white space
// and line break, quotes, and non-ASCII letters (among them U+00A0 and U+0085, which are not
// white space here).
const std::vector<std::string_view> kKeywords = {
    "/begin A2ML", "/end A2ML", "/begin IF_DATA", "/end IF_DATA", "/*", "*/", "0x", "0X",
    "/begin", "/end", " A2ML", " IF_DATA", "IF_DATA", "/begin if_data", "/BEGIN IF_DATA",
    "/begin A2M", "/end IF_DAT", "/", "*", "0", "x", "10x", "0x1F", "/*/", "*/*",
};
const std::vector<std::string_view> kSpace = {
    " ", "  ", "    ", "\t", "\v", "\f", "\r", "\n", "\r\n", "\r\n", "\n\r", "\r\r\n",
};
const std::vector<std::string_view> kOther = {
    "\"", "a", "ECU_ADDRESS", "MEASUREMENT", "XCP", "1", "F", "\xC3\xA4", "\xC2\xB5", "\xC2\xA0",
    "\xC2\x85", "\xE2\x82\xAC", "\xE2\x80\xA8", "\xF0\x9F\x98\x80", "\"a /* b\"", ";",
};

class Generator {
 public:
  explicit Generator(std::uint32_t seed) : rng_(seed) {}

  // One text of `tokens` pieces; the weights of the three groups change from text to text.
  std::string text(std::size_t tokens) {
    const unsigned wKeyword = pick(1, 8);
    const unsigned wSpace = pick(1, 8);
    const unsigned wOther = pick(0, 4);
    std::string out;
    for (std::size_t i = 0; i < tokens; ++i) {
      const unsigned r = pick(0, wKeyword + wSpace + wOther - 1);
      const auto& group = r < wKeyword ? kKeywords : r < wKeyword + wSpace ? kSpace : kOther;
      out += group[pick(0, static_cast<unsigned>(group.size()) - 1)];
    }
    return out;
  }

  // A list: mostly set from a text, sometimes built line by line with lines that hold breaks of
  // their own.
  StringList list() {
    const std::size_t tokens = pick(0, 9) == 0 ? pick(200, 2000) : pick(0, 60);
    StringList l;
    if (pick(0, 4) == 0) {
      const unsigned lines = pick(0, 8);
      for (unsigned i = 0; i < lines; ++i) l.add(text(tokens / 4 + 1));
    } else {
      l.setText(text(tokens));
    }
    return l;
  }

  unsigned pick(unsigned lo, unsigned hi) {
    return std::uniform_int_distribution<unsigned>(lo, hi)(rng_);
  }

 private:
  std::mt19937 rng_;
};

TEST(CleanupDifferential, MatchesPerlOnGeneratedTexts) {
  const std::string perl = perlExecutable();
  if (!run(quoted(perl) + " -e 1 >/dev/null 2>&1")) GTEST_SKIP() << "perl not found: " << perl;

  constexpr int kTexts = 6000;
  Generator generate(20240611);
  std::vector<std::string> inputs;
  std::vector<std::string> ours;
  std::string request;
  appendRecord(request, std::to_string(oracle::A2LCleanupRules.size()));
  for (const oracle::CleanupRule& rule : oracle::A2LCleanupRules) {
    appendRecord(request, rule.pattern);
    appendRecord(request, rule.replacement);
  }
  for (int i = 0; i < kTexts; ++i) {
    StringList list = generate.list();
    inputs.push_back(list.text());
    appendRecord(request, list.text());
    ASSERT_TRUE(PreProcessA2LStr(list));
    ours.push_back(list.text());
  }

  test::TempDir dir;
  test::writeFile(dir.file("in"), request);
  const std::string script = std::string(RAVELKIN_TESTS_DIR) + "/cleanup_reference.pl";
  ASSERT_TRUE(run(quoted(perl) + " " + quoted(script) + " <" + quoted(dir.file("in")) + " >" +
                  quoted(dir.file("out"))));
  const std::vector<std::string> perls = parseRecords(test::readFile(dir.file("out")));
  ASSERT_EQ(perls.size(), ours.size());

  int failures = 0;
  for (std::size_t i = 0; i < ours.size() && failures < 10; ++i) {
    if (ours[i] == perls[i]) continue;
    ++failures;
    ADD_FAILURE() << "text " << i << ": " << testing::PrintToString(inputs[i])
                  << "\n  ours: " << testing::PrintToString(ours[i])
                  << "\n  perl: " << testing::PrintToString(perls[i]);
  }

  // The clean-up stage fed in small pieces, its held matches in memory or spilled.
  constexpr std::size_t kPieceSizes[] = {1, 2, 3, 7, 64};
  for (std::size_t i = 0; i < inputs.size() && failures < 10; ++i) {
    const std::size_t size = kPieceSizes[i % 5];
    const std::size_t budget = (i / 5) % 2 == 0 ? 16 : pipeline::kDefaultHoldBudget;
    const std::string piecewise =
        test::runStage(inputs[i], test::fixedPieces(size), budget, platform::realSysCalls());
    if (piecewise == perls[i]) continue;
    ++failures;
    ADD_FAILURE() << "text " << i << " in pieces of " << size << ": "
                  << testing::PrintToString(inputs[i])
                  << "\n  ours: " << testing::PrintToString(piecewise)
                  << "\n  perl: " << testing::PrintToString(perls[i]);
  }
}

}  // namespace
}  // namespace ravelkin
