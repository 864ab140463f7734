// The `auto` entry of a list of code pages through the extension API: each file of an A2L
// conversion read in the code page its content chose, the report and on_include telling the
// choice, warnings for a doubtful choice and a file of two encodings, the entries before it tried
// first, the conversion in memory; UTF-8 tried before the detector reads the file, to the same
// effect as the detector's own choice.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <tuple>
#include <vector>

#include "api/Extended.hpp"
#include "convert/TextFile.hpp"
#include "convert/Trial.hpp"
#include "platform/Services.hpp"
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

 public:
  std::vector<std::string> included;  // "path code_page" of each include, as on_include tells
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

// The main file's UTF-8 candidate merges both includes before it fails on a Latin-1 byte far
// past the detector's head: what it held (the missing include's line, its include reports) goes
// with it, and the candidate that wins tells each include once.
TEST_F(AutoCodePage, AFailedUtf8CandidateLeavesNoTrace) {
  test::writeFile(dir.file("de.a2l"), "\"Gr\xC3\xB6\xC3\x9F" "e\"\n");
  std::string main = "/begin PROJECT P \"\"\n/include \"de.a2l\"\n/include \"missing.a2l\"\n";
  while (main.size() < 200 * 1024) main += "/* padding of plain ASCII text, line after line */\n";
  main += "/* H\xF6he */\n/end PROJECT\n";
  test::writeFile(dir.file("main.a2l"), main);
  const std::vector<std::int32_t> pages = {RAVELKIN_AUTO_CODE_PAGE};
  ravelkin_options o = options(pages);
  o.want_json = 1;
  o.on_include = [](void* user, const ravelkin_include_info* info) {
    static_cast<AutoCodePage*>(user)->included.push_back(std::string(info->path) + " " +
                                                         std::to_string(info->code_page));
  };
  ravelkin_report r = emptyReport();
  ASSERT_EQ(api::convertA2L(dir.file("main.a2l").c_str(), dir.file("main.a2l").c_str(),
                            dir.file("out").c_str(), &o, &r),
            1);
  EXPECT_EQ(r.code_page, 1252);
  EXPECT_EQ(r.detected_code_page, 1252);
  EXPECT_EQ(r.attempts, 1u);
  EXPECT_EQ(r.includes_merged, 1u);
  EXPECT_EQ(r.includes_dropped, 1u);
  EXPECT_EQ(included, (std::vector<std::string>{dir.file("de.a2l") + " 65001",
                                                dir.file("missing.a2l") + " -1"}));
  ASSERT_EQ(diagnostics.size(), 1u);
  EXPECT_NE(diagnostics[0].find("missing.a2l"), std::string::npos) << diagnostics[0];
  ASSERT_NE(r.json, nullptr);
  const std::string json = r.json;
  std::size_t listed = 0;
  for (std::size_t at = json.find("de.a2l"); at != std::string::npos;
       at = json.find("de.a2l", at + 1))
    ++listed;
  EXPECT_EQ(listed, 1u) << json;
  EXPECT_NE(test::readFile(dir.file("out")).find("Gr\xC3\xB6\xC3\x9F" "e"), std::string::npos);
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

// What a call showed its caller.
struct Seen {
  ravelkin_bool ok = 0;
  std::int32_t codePage = 0;
  unsigned attempts = 0;
  std::int32_t mark = 0;
  std::uint64_t replacements = 0;
  std::uint64_t crlf = 0, lf = 0, cr = 0;
  unsigned warningCount = 0;
  std::string json;  // without its "detected" member
  std::string output;
  std::vector<std::string> diagnostics;
  std::vector<std::string> warnings;
  std::vector<std::tuple<std::string, std::uint64_t, std::uint64_t>> progress;
  ConversionReport::Detected detected;

  auto key() const {
    return std::tie(ok, codePage, attempts, mark, replacements, crlf, lf, cr, warningCount, json,
                    output, diagnostics, warnings, progress);
  }
};

// The JSON report but for its "detected" member and the call's time.
std::string withoutDetected(std::string json) {
  const std::size_t seconds = json.rfind(",\"seconds\":");
  if (seconds != std::string::npos) json.erase(seconds, json.find('}', seconds) - seconds);
  const std::size_t at = json.find("\"detected\":{");
  if (at == std::string::npos) return json;
  std::size_t end = json.find('}', at) + 1;
  if (end < json.size() && json[end] == ',') ++end;
  return json.erase(at, end - at);
}

enum class Entry { file, a2l, buffer, a2lBuffer };

// `bytes` converted through `entry` with the list `pages` (and skip_own_mark as told).
Seen run(Entry entry, const std::string& bytes, const std::vector<std::int32_t>& pages,
         bool skipOwnMark, test::TempDir& dir) {
  Seen seen;
  ravelkin_options o{};
  o.struct_size = sizeof o;
  o.user = &seen;
  o.on_diagnostic = [](void* user, const char* line) {
    static_cast<Seen*>(user)->diagnostics.emplace_back(line);
  };
  o.on_warning = [](void* user, const char* line) {
    static_cast<Seen*>(user)->warnings.emplace_back(line);
  };
  o.on_progress = [](void* user, const char* path, std::uint64_t done, std::uint64_t total) {
    static_cast<Seen*>(user)->progress.emplace_back(path, done, total);
  };
  o.code_pages = pages.data();
  o.code_page_count = pages.size();
  o.skip_own_mark = skipOwnMark ? 1 : 0;
  o.want_json = 1;
  ravelkin_report r{};
  r.struct_size = sizeof r;
  const std::string source = dir.file("in.a2l");
  const std::string target = dir.file("out");
  test::writeFile(source, bytes);
  test::writeFile(target, "old");
  const ravelkin_write_fn append = [](void* user, const char* data, std::size_t size) {
    static_cast<std::string*>(user)->append(data, size);
    return ravelkin_bool{1};
  };
  switch (entry) {
    case Entry::file:
      seen.ok = api::convert(source.c_str(), target.c_str(), &o, &r);
      break;
    case Entry::a2l:
      seen.ok = api::convertA2L(source.c_str(), source.c_str(), target.c_str(), &o, &r);
      break;
    case Entry::buffer:
      seen.ok = api::convertBuffer(bytes.data(), bytes.size(), append, &seen.output, &o, &r);
      break;
    case Entry::a2lBuffer:
      seen.ok = api::convertA2LBuffer(source.c_str(), bytes.data(), bytes.size(), append,
                                      &seen.output, &o, &r);
      break;
  }
  if (entry == Entry::file || entry == Entry::a2l) seen.output = test::readFile(target);
  seen.codePage = r.code_page;
  seen.attempts = r.attempts;
  seen.mark = r.byte_order_mark;
  seen.replacements = r.replacement_characters;
  seen.crlf = r.crlf_line_ends;
  seen.lf = r.lf_line_ends;
  seen.cr = r.cr_line_ends;
  seen.warningCount = r.warnings;
  if (r.json != nullptr) seen.json = withoutDetected(r.json);
  seen.detected = {r.detected_code_page, r.detected_runner_up, r.detected_confidence,
                   r.detected_language != nullptr ? r.detected_language : "",
                   r.detected_mixed_with};
  api::reportRelease(&r);
  return seen;
}

// UTF-8 is tried first, unseen where it fails: every file reads as the detector's own choice
// would read it, tried as a list of that one code page (skipping the mark the detector found),
// with the detection in the report. Large files cross the megabyte pieces, and past the
// detector's head (its marks and zero bytes) the UTF-8 attempt runs before the detector does.
TEST(AutoUtf8First, EveryFileReadsAsTheDetectorsChoice) {
  const std::size_t kMiB = 1024 * 1024;
  // Valid UTF-8 of `size` bytes: lines of ASCII and two-, three- and four-byte characters, some
  // cut by the megabyte boundary, with CR LF, LF and CR line ends.
  const auto utf8Of = [](std::size_t size) {
    static const std::string kLines[] = {"Gr\xC3\xB6\xC3\x9F" "e der Achse\r\n",
                                         "\xE6\xB8\xA9\xE5\xBA\xA6 sensor\n",
                                         "plain ASCII text\r", "\xF0\x9F\x94\xA7 \xE2\x82\xAC\n"};
    std::string s;
    for (std::size_t k = 0; s.size() < size; ++k) s += kLines[k % 4];
    s.resize(size);
    while (!s.empty() && (static_cast<unsigned char>(s.back()) & 0xC0) == 0x80) s.pop_back();
    if (!s.empty() && static_cast<unsigned char>(s.back()) >= 0xC0) s.pop_back();
    s.resize(size, 'x');
    return s;
  };
  const std::string mark = "\xEF\xBB\xBF";
  std::string latin1;
  while (latin1.size() < 100 * 1024) latin1 += "Die H\xF6he und die L\xE4nge des Bauteils\r\n";
  std::string utf16;  // UTF-16LE of ASCII text: well-formed UTF-8 too
  for (const char c : utf8Of(70 * 1024)) utf16 += {c < 0 ? '?' : c, '\0'};
  struct Case {
    const char* name;
    std::string bytes;
  };
  const std::vector<Case> cases = {
      {"empty", ""},
      {"mark only", mark},
      {"ASCII", "/begin PROJECT P \"x\"\n/end PROJECT\n"},
      {"UTF-8", "H\xC3\xB6he\n\xE6\xB8\xA9\n"},
      {"UTF-8 with mark", mark + "H\xC3\xB6he\n"},
      {"UTF-8 with mark, bad byte", mark + "H\xC3\xB6he\xFF\n"},
      {"head of ASCII exactly", std::string(64 * 1024, 'a')},
      {"1 MiB + 1 of UTF-8", utf8Of(kMiB + 1)},
      {"1 MiB + 1 of UTF-8 with mark", mark + utf8Of(kMiB + 1 - 3)},
      {"1 MiB + 1, a bad byte at the very end", utf8Of(kMiB) + "\xFF"},
      {"1 MiB + 1, cut at the very end", utf8Of(kMiB) + "\xC3"},
      {"1 MiB + 1, Latin-1 at the very end", utf8Of(kMiB) + "\xF6"},
      {"UTF-16LE with mark", "\xFF\xFE" + utf16},
      {"UTF-16LE with mark, small", std::string("\xFF\xFEH\0i\0\n\0", 8)},
      {"UTF-16LE by its zero bytes", utf16},
      {"Latin-1", latin1},
      {"Latin-1, small", "Die H\xF6he\n"},
  };
  const std::vector<std::int32_t> autoList = {RAVELKIN_AUTO_CODE_PAGE};
  // An entry that fails first, untried: no code page has the number.
  const std::vector<std::int32_t> listed = {12345, RAVELKIN_AUTO_CODE_PAGE};
  for (const Case& c : cases) {
    const detect::Detection d = convert::detectBytesCodePage(c.bytes);
    const ConversionReport::Detected want = convert::detectedOf(d);
    for (const Entry entry : {Entry::file, Entry::a2l, Entry::buffer, Entry::a2lBuffer}) {
      SCOPED_TRACE(std::string(c.name) + ", entry " + std::to_string(static_cast<int>(entry)));
      test::TempDir dir;
      const Seen expected = run(entry, c.bytes, {d.codePage}, d.markLength > 0, dir);
      const Seen got = run(entry, c.bytes, autoList, false, dir);
      EXPECT_TRUE(got.key() == expected.key());
      EXPECT_EQ(got.ok, expected.ok);
      EXPECT_EQ(got.codePage, expected.codePage);
      EXPECT_EQ(got.mark, expected.mark);
      EXPECT_EQ(got.diagnostics, expected.diagnostics);
      EXPECT_EQ(got.json, expected.json);
      EXPECT_EQ(got.progress.size(), expected.progress.size());
      EXPECT_EQ(got.output.size(), expected.output.size());
      EXPECT_EQ(got.detected.codePage, want.codePage);
      EXPECT_EQ(got.detected.runnerUp, want.runnerUp);
      EXPECT_EQ(got.detected.confidence, want.confidence);
      EXPECT_EQ(got.detected.language, want.language);
      EXPECT_EQ(got.detected.mixedWith, want.mixedWith);
      // After an entry that fails first: one attempt more, its line before the rest.
      const Seen later = run(entry, c.bytes, listed, false, dir);
      EXPECT_EQ(later.attempts, expected.attempts + 1);
      EXPECT_EQ(later.codePage, expected.codePage);
      EXPECT_EQ(later.output, expected.output);
      EXPECT_EQ(later.diagnostics.size(), expected.diagnostics.size() + 1);
      if (later.diagnostics.size() == expected.diagnostics.size() + 1) {
        EXPECT_TRUE(std::equal(expected.diagnostics.begin(), expected.diagnostics.end(),
                               later.diagnostics.begin() + 1));
      }
    }
  }
}

}  // namespace
}  // namespace ravelkin
