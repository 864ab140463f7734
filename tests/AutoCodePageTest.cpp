// The `auto` entry of a list of code pages through the extension API: each file of an A2L
// conversion read in the code page its content chose, the report and on_include telling the
// choice, warnings for a doubtful choice and a file of two encodings, the entries before it tried
// first, the conversion in memory.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "api/Extended.hpp"
#include "Support.hpp"

namespace ravelkin {
namespace {

class AutoCodePage : public ::testing::Test {
 protected:
  ravelkin_options options(const std::vector<std::int32_t>& pages) {
    ravelkin_options o{};
    o.struct_size = sizeof o;
    o.on_warning = [](void* user, const char* line) {
      static_cast<AutoCodePage*>(user)->warnings.emplace_back(line);
    };
    o.user = this;
    o.on_diagnostic = [](void* user, const char* line) {
      static_cast<AutoCodePage*>(user)->diagnostics.emplace_back(line);
    };
    o.code_pages = pages.data();
    o.code_page_count = pages.size();
    return o;
  }
  static ravelkin_report emptyReport() {
    ravelkin_report r{};
    r.struct_size = sizeof r;
    return r;
  }
  test::TempDir dir;
  std::vector<std::string> warnings;
  std::vector<std::string> diagnostics;
};

TEST_F(AutoCodePage, TheNameAutoIsTheEntry) {
  EXPECT_EQ(api::codePageFromName("auto"), RAVELKIN_AUTO_CODE_PAGE);
  EXPECT_EQ(api::codePageFromName("AUTO"), RAVELKIN_AUTO_CODE_PAGE);
  EXPECT_EQ(api::codePageFromName("autox"), RAVELKIN_NO_CODE_PAGE);
  EXPECT_EQ(api::codePageFromName("aut"), RAVELKIN_NO_CODE_PAGE);
}

// A Latin-1 main file includes a Windows-1250, a GB18030 and a Shift-JIS file: each is read as
// it was written.
TEST_F(AutoCodePage, EachFileOfAnA2LConversionIsDetectedOnItsOwn) {
  test::writeFile(dir.file("pl.a2l"),
                  "/* Zaka\xBF" "enie: pr\xEA" "dko\x9C\xE6 obrotowa silnika */\n");
  test::writeFile(dir.file("zh.a2l"),
                  "/* \xD6\xD0\xCE\xC4\xB2\xE2\xCA\xD4\xA3\xAC\xD5\xE2\xCA\xC7\xD2\xBB\xB8\xF6"
                  "\xCE\xC4\xBC\xFE */\n");
  test::writeFile(dir.file("ja.a2l"),
                  "/* \x93\xFA\x96{\x8C\xEA\x82\xCC\x83" "e\x83L\x83X\x83g\x82\xC5\x82\xB7\x81" "B"
                  "\x82\xB1\x82\xEA\x82\xCD\x83" "e\x83X\x83g\x82\xCC\x95\xB6\x8F\xCD\x82\xC5"
                  "\x81" "A */\n");
  test::writeFile(dir.file("main.a2l"),
                  "/begin PROJECT P \"Gr\xF6\xDF" "e und H\xF6he des Fahrzeugs\"\n"
                  "/include \"pl.a2l\"\n/include \"zh.a2l\"\n/include \"ja.a2l\"\n"
                  "/end PROJECT\n");
  struct Seen {
    std::int32_t codePage;
    std::int32_t detected;
    std::string language;
  };
  std::vector<Seen> seen;
  const std::vector<std::int32_t> pages = {RAVELKIN_AUTO_CODE_PAGE};
  ravelkin_options o = options(pages);
  o.want_json = 1;
  o.user = &seen;
  o.on_diagnostic = nullptr;
  o.on_warning = nullptr;
  o.on_include = [](void* user, const ravelkin_include_info* info) {
    static_cast<std::vector<Seen>*>(user)->push_back(
        {info->code_page, info->detected_code_page, info->detected_language});
  };
  ravelkin_report r = emptyReport();
  ASSERT_EQ(api::convertA2L(dir.file("main.a2l").c_str(), dir.file("main.a2l").c_str(),
                            dir.file("out").c_str(), &o, &r),
            1);
  EXPECT_EQ(r.code_page, 1252);
  EXPECT_EQ(r.detected_code_page, 1252);
  EXPECT_STREQ(r.detected_language, "de");
  EXPECT_NE(r.detected_runner_up, 0);
  EXPECT_GT(r.detected_confidence, 0.9);
  EXPECT_EQ(r.detected_mixed_with, 0);
  EXPECT_EQ(r.attempts, 1u);
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0].codePage, 1250);
  EXPECT_EQ(seen[0].detected, 1250);
  EXPECT_EQ(seen[0].language, "pl");
  EXPECT_EQ(seen[1].codePage, 54936);
  EXPECT_EQ(seen[1].language, "zh_CN");
  EXPECT_EQ(seen[2].codePage, 932);
  EXPECT_EQ(seen[2].language, "ja");
  const std::string out = test::readFile(dir.file("out"));
  EXPECT_NE(out.find("Gr\xC3\xB6\xC3\x9F" "e und H\xC3\xB6he"), std::string::npos) << out;
  ASSERT_NE(r.json, nullptr);
  const std::string json = r.json;
  EXPECT_NE(json.find("\"detected\":{\"code_page\":1252,\"encoding\":\"WINDOWS-1252\""),
            std::string::npos)
      << json;
  EXPECT_NE(json.find("\"detected\":{\"code_page\":932,\"encoding\":\"SHIFT_JIS\""),
            std::string::npos)
      << json;
  api::reportRelease(&r);
}

TEST_F(AutoCodePage, TheEntriesBeforeItAreTriedFirst) {
  test::writeFile(dir.file("utf8"), "H\xC3\xB6he\n");
  test::writeFile(dir.file("latin1"), "Die H\xF6he und die L\xE4nge des Bauteils\n");
  const std::vector<std::int32_t> pages = {65001, RAVELKIN_AUTO_CODE_PAGE};
  const ravelkin_options o = options(pages);
  ravelkin_report r = emptyReport();
  ASSERT_EQ(api::convert(dir.file("utf8").c_str(), dir.file("out").c_str(), &o, &r), 1);
  EXPECT_EQ(r.code_page, 65001);
  EXPECT_EQ(r.attempts, 1u);
  EXPECT_EQ(r.detected_code_page, RAVELKIN_NO_CODE_PAGE);  // never reached
  r = emptyReport();
  ASSERT_EQ(api::convert(dir.file("latin1").c_str(), dir.file("out").c_str(), &o, &r), 1);
  EXPECT_EQ(r.code_page, 1252);
  EXPECT_EQ(r.attempts, 2u);
  EXPECT_EQ(r.detected_code_page, 1252);
  EXPECT_EQ(test::readFile(dir.file("out")),
            "\xEF\xBB\xBF" "Die H\xC3\xB6he und die L\xC3\xA4nge des Bauteils\r\n");
  EXPECT_TRUE(warnings.empty());
}

// A choice the content hardly makes, and a file of two encodings, are warned about by name.
TEST_F(AutoCodePage, WarnsOfADoubtfulChoiceAndOfAFileOfTwoEncodings) {
  test::writeFile(dir.file("word"), "/* Zugriff \xFC */\n");
  const std::vector<std::int32_t> pages = {RAVELKIN_AUTO_CODE_PAGE};
  const ravelkin_options o = options(pages);
  ravelkin_report r = emptyReport();
  ASSERT_EQ(api::convert(dir.file("word").c_str(), dir.file("out").c_str(), &o, &r), 1);
  ASSERT_LT(r.detected_confidence, 0.9);
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(r.warnings, 1u);
  const std::string runnerUp = api::codePageName(r.detected_runner_up);
  EXPECT_NE(warnings[0].find("read as " + std::string(api::codePageName(r.code_page))),
            std::string::npos)
      << warnings[0];
  EXPECT_NE(warnings[0].find("may as well be " + runnerUp), std::string::npos) << warnings[0];

  std::string mixed;
  const std::string cp1252 = "Die Kennlinie f\xFCr den Sensor wird hier abgeglichen: H\xF6he.\n";
  const std::string cp850 = "Gr\x94\xE1" "e der Fl\x84" "che \x81" "ber dem K\x81hler\n";
  for (int k = 0; k < 12; ++k) mixed += k % 4 == 1 ? cp850 : cp1252;
  test::writeFile(dir.file("mixed"), mixed);
  warnings.clear();
  r = emptyReport();
  ASSERT_EQ(api::convert(dir.file("mixed").c_str(), dir.file("out").c_str(), &o, &r), 1);
  EXPECT_EQ(r.code_page, 1252);
  EXPECT_EQ(r.detected_mixed_with, 850);
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_NE(warnings[0].find("reads better as IBM850"), std::string::npos) << warnings[0];
}

TEST_F(AutoCodePage, WorksOnABufferInMemory) {
  const std::string bytes = "Zaka\xBF" "enie: pr\xEA" "dko\x9C\xE6 obrotowa silnika\n";
  std::string out;
  const std::vector<std::int32_t> pages = {RAVELKIN_AUTO_CODE_PAGE};
  const ravelkin_options o = options(pages);
  ravelkin_report r = emptyReport();
  ASSERT_EQ(api::convertBuffer(
                bytes.data(), bytes.size(),
                [](void* user, const char* data, std::size_t size) -> ravelkin_bool {
                  static_cast<std::string*>(user)->append(data, size);
                  return 1;
                },
                &out, &o, &r),
            1);
  EXPECT_EQ(r.code_page, 1250);
  EXPECT_EQ(r.detected_code_page, 1250);
  EXPECT_EQ(out, "\xEF\xBB\xBF" "Zaka\xC5\xBC" "enie: pr\xC4\x99" "dko\xC5\x9B\xC4\x87 obrotowa "
                 "silnika\r\n");
}

}  // namespace
}  // namespace ravelkin
