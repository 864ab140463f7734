// The golden corpus (tests/golden/): every case of its manifest through the extension API's
// conversions, on every platform, compared with the result, the winning code page and the exact
// target bytes that the Linux build gave when glibc's iconv still decoded GB18030, the EUC family,
// UTF-7 and ISO-2022-CN. Converted files that callers keep hold those bytes; the library's own
// decoders must give them again. tests/golden/make_golden.py says how the corpus was made.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "api/Extended.hpp"
#include "ravelkin/ravelkin.h"
#include "Support.hpp"

#ifndef RAVELKIN_TESTS_DIR
#error "RAVELKIN_TESTS_DIR must name the directory of the tests' sources"
#endif

namespace ravelkin {
namespace {

namespace fs = std::filesystem;

// One line of MANIFEST.tsv (its columns are described in make_golden.py).
struct GoldenCase {
  std::string id;
  bool a2l = false;
  std::string input;                 // relative to the corpus directory
  std::vector<std::int32_t> codePages;  // empty: the built-in table
  ravelkin_bool result = 0;
  std::int32_t codePage = RAVELKIN_NO_CODE_PAGE;
  std::string expected;  // relative to the corpus directory; "-": no target
  std::string error;     // set if the manifest could not be read: the case then fails
};

// Test names and failure messages show a case by its id.
void PrintTo(const GoldenCase& c, std::ostream* out) { *out << c.id; }

// The corpus directory as an absolute path (under Wine, a path on the drive that maps the host's
// root), in UTF-8.
std::string corpusPath(std::string_view relative = {}) {
  fs::path path = fs::absolute(fs::path(RAVELKIN_TESTS_DIR) / "golden").lexically_normal();
  if (!relative.empty()) path /= test::pathOf(relative);
  return test::nameOf(path.make_preferred());
}

std::vector<std::string> splitAt(std::string_view text, char separator) {
  std::vector<std::string> parts;
  for (std::size_t start = 0;;) {
    const std::size_t end = text.find(separator, start);
    parts.emplace_back(text.substr(start, end == std::string_view::npos ? text.npos : end - start));
    if (end == std::string_view::npos) return parts;
    start = end + 1;
  }
}

bool parseInt(const std::string& text, std::int32_t& value) {
  if (text.empty() || text.size() > 10) return false;
  std::size_t i = text[0] == '-' ? 1 : 0;
  if (i == text.size()) return false;
  std::int64_t v = 0;
  for (; i < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    v = v * 10 + (text[i] - '0');
  }
  value = static_cast<std::int32_t>(text[0] == '-' ? -v : v);
  return true;
}

// Reads the manifest; a line it cannot read becomes a case that fails and says why.
std::vector<GoldenCase> readManifest() {
  std::vector<GoldenCase> cases;
  const auto broken = [&cases](std::string why) {
    GoldenCase c;
    c.id = "unreadable_manifest_" + std::to_string(cases.size());
    c.error = std::move(why);
    cases.push_back(std::move(c));
  };
  std::string text;
  try {
    text = test::readFile(corpusPath("MANIFEST.tsv"));
  } catch (const std::exception& e) {
    broken(e.what());
    return cases;
  }
  std::size_t lineNumber = 0;
  for (std::string line : splitAt(text, '\n')) {
    ++lineNumber;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line[0] == '#') continue;
    const auto where = "MANIFEST.tsv:" + std::to_string(lineNumber) + ": ";
    const std::vector<std::string> f = splitAt(line, '\t');
    if (f.size() != 7) {
      broken(where + "expected 7 tab-separated fields");
      continue;
    }
    GoldenCase c;
    c.id = f[0];
    const bool goodId = !c.id.empty() && std::all_of(c.id.begin(), c.id.end(), [](char ch) {
      return (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9') ||
             ch == '_';
    });
    std::int32_t result = 0;
    bool good = goodId && (f[1] == "convert" || f[1] == "a2l") && parseInt(f[4], result) &&
                (result == 0 || result == 1) && parseInt(f[5], c.codePage);
    c.a2l = f[1] == "a2l";
    c.input = f[2];
    c.result = static_cast<ravelkin_bool>(result);
    c.expected = f[6];
    if (f[3] != "default") {
      for (const std::string& page : splitAt(f[3], ',')) {
        std::int32_t cp = 0;
        good = good && parseInt(page, cp);
        c.codePages.push_back(cp);
      }
    }
    if (!good) {
      broken(where + "a field is not of its form: " + line);
      continue;
    }
    cases.push_back(std::move(c));
  }
  if (cases.empty()) broken("MANIFEST.tsv holds no case");
  return cases;
}

// Where `actual` first departs from `expected`: the offset, the line, and the bytes around it.
std::string firstDifference(const std::string& expected, const std::string& actual) {
  const std::size_t n = std::min(expected.size(), actual.size());
  std::size_t at = 0;
  while (at < n && expected[at] == actual[at]) ++at;
  const std::size_t line = 1 + static_cast<std::size_t>(
                                   std::count(expected.data(), expected.data() + at, '\n'));
  const auto hex = [at](const std::string& bytes) {
    const std::size_t from = at < 8 ? 0 : at - 8;
    std::string out;
    for (std::size_t i = from; i < std::min(bytes.size(), at + 16); ++i) {
      char b[4];
      std::snprintf(b, sizeof b, "%s%02X", i == at ? "|" : " ",
                    static_cast<unsigned>(static_cast<unsigned char>(bytes[i])));
      out += b;
    }
    return out;
  };
  return "target differs from byte " + std::to_string(at) + " (line " + std::to_string(line) +
         "); expected " + std::to_string(expected.size()) + " bytes, got " +
         std::to_string(actual.size()) + "\n  expected:" + hex(expected) + "\n  actual:  " +
         hex(actual);
}

class GoldenCorpus : public testing::TestWithParam<GoldenCase> {};

TEST_P(GoldenCorpus, GivesTheReferenceTarget) {
  const GoldenCase& c = GetParam();
  ASSERT_TRUE(c.error.empty()) << c.error;

  test::TempDir dir;
  const std::string source = corpusPath(c.input);
  const std::string target = dir.file("target");
  std::vector<std::string> diagnostics;
  ravelkin_options options{};
  options.struct_size = sizeof options;
  options.user = &diagnostics;
  options.on_diagnostic = [](void* user, const char* line) {
    static_cast<std::vector<std::string>*>(user)->push_back(line);
  };
  options.code_pages = c.codePages.empty() ? nullptr : c.codePages.data();
  options.code_page_count = c.codePages.size();
  ravelkin_report report{};
  report.struct_size = sizeof report;

  // An A2L file's includes resolve against its own directory, as the tool does by default.
  const ravelkin_bool ok =
      c.a2l ? api::convertA2L(source.c_str(), source.c_str(), target.c_str(), &options, &report)
            : api::convert(source.c_str(), target.c_str(), &options, &report);
  std::string said;
  for (const auto& line : diagnostics) said += "\n  " + line;

  EXPECT_EQ(ok, c.result) << c.input << said;
  EXPECT_EQ(report.code_page, c.codePage) << c.input << said;
  if (c.a2l) {
    EXPECT_EQ(report.includes_dropped, 0u) << said;
  }
  if (c.expected == "-") {
    EXPECT_FALSE(test::exists(target)) << "a failed conversion left a target";
    return;
  }
  ASSERT_TRUE(test::exists(target)) << c.input << said;
  const std::string expected = test::readFile(corpusPath(c.expected));
  const std::string actual = test::readFile(target);
  if (actual != expected) ADD_FAILURE() << c.input << ": " << firstDifference(expected, actual);
}

INSTANTIATE_TEST_SUITE_P(Manifest, GoldenCorpus, testing::ValuesIn(readManifest()),
                         [](const testing::TestParamInfo<GoldenCase>& param) {
                           return param.param.id;
                         });

}  // namespace
}  // namespace ravelkin
