#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "api/Extended.hpp"
#include "Support.hpp"

namespace ravelkin {
namespace {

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
