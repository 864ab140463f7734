// The extension API's reports: line-end counts, the choice of code pages, the warnings.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include <string>
#include <vector>

#include "api/Api.hpp"
#include "api/Extended.hpp"
#include "Support.hpp"

namespace ravelkin {
namespace {

class Extended : public ::testing::Test {
 protected:
  static void keep(void* user, const char* line) {
    static_cast<std::vector<std::string>*>(user)->emplace_back(line);
  }
  ravelkin_options options() {
    ravelkin_options o{};
    o.struct_size = sizeof o;
    o.on_diagnostic = keep;
    o.on_warning = keep;
    o.user = &lines;
    return o;
  }
  static ravelkin_report emptyReport() {
    ravelkin_report r{};
    r.struct_size = sizeof r;
    return r;
  }
  test::TempDir dir;
  std::vector<std::string> lines;
};

TEST_F(Extended, CountsLineEndsAlsoAcrossThePiecesOfALargeFile) {
  // A CR LF split between the first and second megabyte the decoder sees.
  std::string text(std::size_t{1} << 20, 'x');
  text[text.size() - 1] = '\r';
  text += "\nnext\rlone\nlf\r\n";
  test::writeFile(dir.file("big"), text);
  const ravelkin_options o = options();
  ravelkin_report r = emptyReport();
  ASSERT_EQ(api::convert(dir.file("big").c_str(), dir.file("out").c_str(), &o, &r), 1);
  EXPECT_EQ(r.crlf_line_ends, 2u);
  EXPECT_EQ(r.cr_line_ends, 1u);
  EXPECT_EQ(r.lf_line_ends, 1u);
  EXPECT_EQ(r.code_page, 65001);
  EXPECT_EQ(r.json, nullptr);
}

TEST_F(Extended, ACodePageListReplacesTheTableForTheCall) {
  test::writeFile(dir.file("latin1"), "H\xF6he\n");
  const std::int32_t pages[] = {65001, 1252};
  ravelkin_options o = options();
  o.code_pages = pages;
  o.code_page_count = 2;
  ravelkin_report r = emptyReport();
  ASSERT_EQ(api::convert(dir.file("latin1").c_str(), dir.file("out").c_str(), &o, &r), 1);
  EXPECT_EQ(test::readFile(dir.file("out")), "\xEF\xBB\xBFH\xC3\xB6he\r\n");
  EXPECT_EQ(r.code_page, 1252);
  EXPECT_EQ(r.attempts, 2u);
  EXPECT_EQ(r.warnings, 0u);
  ASSERT_EQ(lines.size(), 1u);  // the failed UTF-8 attempt

  // The default table reads it as GB18030 and warns.
  lines.clear();
  const ravelkin_options plain = options();
  ASSERT_EQ(api::convert(dir.file("latin1").c_str(), dir.file("out").c_str(), &plain, &r), 1);
  EXPECT_EQ(r.code_page, 54936);
  EXPECT_EQ(r.warnings, 1u);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_NE(lines[1].find(dir.file("latin1") + ":1:2: read as GB18030"), std::string::npos)
      << lines[1];
  EXPECT_NE(lines[1].find("H\xC3\xB6he"), std::string::npos) << lines[1];
}

// The built-in trial reads every file that is not UTF-8 as GB18030: the warning names what the
// content looks like, wherever that is not GB18030, and advises auto; real Chinese text in
// GB18030 is not warned about.
TEST_F(Extended, ADoubtfulGb18030ReadingIsNamedForWhatItLooksLike) {
  struct Case {
    const char* what;
    std::string text;
    const char* looksLike;  // nullptr: no warning
    const char* quoted;     // the start of the quote, in UTF-8
  };
  const std::vector<Case> cases = {
      {"Big5",
       "Name: \xB3o\xACO\xA4@\xAD\xD3\xB4\xFA\xB8\xD5\xA1"
       "A\xA7\xDA\xAD\xCC\xA5\xCE\xC1" "c\xC5\xE9"
       "\xA4\xA4\xA4\xE5\xBCg\xA6r\xA1" "C\n",
       "looks like BIG5 Chinese text", "Name: \xE9\x80\x99\xE6\x98\xAF"},
      {"Shift-JIS",
       "Name: \x82\xB1\x82\xEA\x82\xCD\x93\xFA\x96{\x8C\xEA\x82\xCC\x83" "e\x83X\x83g\x82\xC5"
       "\x82\xB7\x81" "B\n",
       "looks like SHIFT_JIS Japanese text", "Name: \xE3\x81\x93\xE3\x82\x8C"},
      {"EUC-KR",
       "Name: \xC0\xCC\xB0\xCD\xC0\xBA \xC7\xD1\xB1\xB9\xBE\xEE \xBD\xC3\xC7\xE8\xC0\xD4\xB4\xCF"
       "\xB4\xD9.\n",
       "looks like EUC-KR Korean text", "Name: \xEC\x9D\xB4\xEA\xB2\x83"},
      {"Cyrillic",
       "Name: \xDD\xF2\xEE \xEF\xF0\xEE\xE2\xE5\xF0\xEA\xE0 \xF0\xF3\xF1\xF1\xEA\xEE\xE3\xEE "
       "\xF2\xE5\xEA\xF1\xF2\xE0.\n",
       "looks like Windows-1251 Russian text", "Name: \xD0\xAD\xD1\x82\xD0\xBE"},
      {"Central European", "Za\xBF\xF3\xB3\xE6 g\xEA\x9Cl\xB9 ja\x9F\xF1, to jest polski tekst.\n",
       "looks like Windows-1250 Polish text", "Za\xC5\xBC\xC3\xB3\xC5\x82\xC4\x87"},
      {"Western", "Temp 12 \xB0" "C\r\nH\xF6he \xFC" "ber Stra\xDF" "e\n",
       "looks like Windows-1252",
       "H\xC3\xB6he"},
      {"GB18030 Chinese",
       "Name: \xD5\xE2\xCA\xC7\xD2\xBB\xB8\xF6\xB2\xE2\xCA\xD4\xA3\xAC\xCE\xD2\xC3\xC7"
       "\xD3\xC3\xBC\xF2\xCC\xE5\xD6\xD0\xCE\xC4\xD0\xB4\xD7\xD6\xA1\xA3\n",
       nullptr, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    test::writeFile(dir.file("in"), c.text);
    lines.clear();
    const ravelkin_options o = options();
    ravelkin_report r = emptyReport();
    ASSERT_EQ(api::convert(dir.file("in").c_str(), dir.file("out").c_str(), &o, &r), 1);
    ASSERT_EQ(r.code_page, 54936);
    const auto warning = std::find_if(lines.begin(), lines.end(), [](const std::string& line) {
      return line.find(": read as GB18030, but ") != std::string::npos;
    });
    if (c.looksLike == nullptr) {
      EXPECT_EQ(warning, lines.end()) << (warning != lines.end() ? *warning : "");
      EXPECT_EQ(r.warnings, 0u);
      continue;
    }
    ASSERT_NE(warning, lines.end());
    EXPECT_TRUE(warning->starts_with(dir.file("in") + ":")) << *warning;
    EXPECT_NE(warning->find(c.looksLike), std::string::npos) << *warning;
    EXPECT_NE(warning->find(std::string("(here: \"") + c.quoted), std::string::npos) << *warning;
    EXPECT_EQ(warning->find("\xEF\xBF\xBD\")"), std::string::npos) << *warning;  // no cut character
    EXPECT_TRUE(warning->ends_with("; convert it with the code page list entry auto")) << *warning;
  }
}

TEST_F(Extended, ADoubtfulDecodeWarningIsOneLineOfUtf8WhateverTheBytes) {
  // A NUL, an escape and a lone high byte on the doubtful line, a line break and a byte that is
  // not UTF-8 in the file's name.
  const std::string name = dir.file("odd\nname\xFF.txt");
  test::writeFile(name, std::string("a\0\x1B H\xF6he \x85 tail\n", 16));
  const ravelkin_options o = options();
  ravelkin_report r = emptyReport();
  ASSERT_EQ(api::convert(name.c_str(), dir.file("out").c_str(), &o, &r), 1);
  ASSERT_EQ(r.warnings, 1u);
  ASSERT_EQ(lines.size(), 2u);  // the failed UTF-8 attempt, then the warning
  const std::string& warning = lines[1];
  EXPECT_TRUE(test::isWellFormedUtf8(warning)) << warning;
  EXPECT_EQ(warning.find_first_of("\r\n"), std::string::npos) << warning;
  EXPECT_NE(warning.find("odd\\x0Aname\\xFF.txt:1:"), std::string::npos) << warning;
  EXPECT_NE(warning.find("a\\x00\\x1B H\xC3\xB6he \xE2\x80\xA6 tail"), std::string::npos)
      << warning;
}

// The signs of Latin-1 text are gathered while the conversion reads the file: their places count
// from the file's start across the reader's 1 MiB pieces, a pair cut between two pieces counts,
// and a run of real double-byte text that weighs as much as the Latin-1 signs silences the
// warning; the same through the A2L entry.
TEST_F(Extended, TheDoubtfulDecodeWarningSeesTheWholeFileAsTheConversionReadIt) {
  const std::size_t mib = std::size_t{1} << 20;
  const std::string line(99, 'x');
  std::string filler;  // whole lines of 100 bytes, so that line numbers are easy to tell
  while (filler.size() < 2 * mib + 50) filler += line + "\n";
  struct Case {
    const char* what;
    std::string text;
    std::string place;  // ":line:column:" of the warning, or empty for none
  };
  const auto fillerLines = static_cast<std::size_t>(std::count(filler.begin(), filler.end(), '\n'));
  std::string cut(mib - 1, 'y');  // the pair across the pieces' end
  cut.append("\xF6h\n");
  std::string laterCjk = "H\xF6he\n";
  // A Chinese sentence ("你好，世界。中文文本，我们说中文。"), not a lone character, which the
  // content reads as Latin-1 as well.
  laterCjk.append(filler).append(
      "\xC4\xE3\xBA\xC3\xA3\xAC\xCA\xC0\xBD\xE7\xA1\xA3 \xD6\xD0\xCE\xC4\xCE\xC4\xB1\xBE"
      "\xA3\xAC\xCE\xD2\xC3\xC7\xCB\xB5\xD6\xD0\xCE\xC4\xA1\xA3\n");
  std::string cutCjk = "H\xF6he\n";
  cutCjk.append(mib - 8, 'z').append(" \xC4\xE3\xBA\xC3\n");  // the first pair cut
  std::string third = filler;
  third.append("H\xF6he\n");
  // ":line:column:", built without operator+ on literals (GCC 12 warns falsely there).
  const auto place = [](std::size_t lineNumber, std::size_t column) {
    std::string p = ":";
    p.append(std::to_string(lineNumber)).append(":").append(std::to_string(column)).append(":");
    return p;
  };
  const std::vector<Case> cases = {
      {"in the third piece", third, place(fillerLines + 1, 2)},
      {"cut between pieces", cut, place(1, mib)},
      {"double-byte text later", laterCjk, ""},
      {"double-byte text cut between pieces", cutCjk, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    test::writeFile(dir.file("in.a2l"), c.text);
    for (const bool a2l : {false, true}) {
      lines.clear();
      const ravelkin_options o = options();
      ravelkin_report r = emptyReport();
      const std::string in = dir.file("in.a2l");
      const std::string out = dir.file("out");
      const int ok = a2l ? api::convertA2L(in.c_str(), in.c_str(), out.c_str(), &o, &r)
                         : api::convert(in.c_str(), out.c_str(), &o, &r);
      ASSERT_EQ(ok, 1);
      ASSERT_EQ(r.code_page, 54936);
      if (c.place.empty()) {
        EXPECT_EQ(r.warnings, 0u) << (lines.empty() ? "" : lines.back());
        continue;
      }
      ASSERT_EQ(r.warnings, 1u);
      EXPECT_NE(lines.back().find(dir.file("in.a2l") + c.place), std::string::npos) << lines.back();
    }
  }
}

// The warning quotes the bytes the conversion read, though the file has changed by the time it
// is given: converted in place, or, for an include, rewritten while the call went on (as another
// conversion in place does).
TEST_F(Extended, TheDoubtfulDecodeWarningQuotesTheBytesTheConversionRead) {
  const std::string latin1 = "H\xF6he \xFC" "ber Stra\xDF" "e\n";
  const std::string quoted = "(here: \"H\xC3\xB6he \xC3\xBC" "ber Str\")";
  for (const bool a2l : {false, true}) {
    SCOPED_TRACE(a2l ? "a2l in place" : "convert in place");
    lines.clear();
    const std::string file = dir.file("in.a2l");
    test::writeFile(file, latin1);
    const ravelkin_options o = options();
    ravelkin_report r = emptyReport();
    ASSERT_EQ(a2l ? api::convertA2L(file.c_str(), file.c_str(), file.c_str(), &o, &r)
                  : api::convert(file.c_str(), file.c_str(), &o, &r),
              1);
    ASSERT_EQ(r.warnings, 1u);
    EXPECT_NE(lines.back().find(file + ":1:2: read as GB18030"), std::string::npos) << lines.back();
    EXPECT_NE(lines.back().find(quoted), std::string::npos) << lines.back();
  }

  // The include is rewritten as UTF-8 once the main file has been read.
  static std::string include;
  include = dir.file("inc.a2l");
  test::writeFile(include, latin1);
  test::writeFile(dir.file("main.a2l"), "A\n/include \"inc.a2l\"\n");
  lines.clear();
  ravelkin_options o = options();
  o.on_progress = [](void*, const char*, std::uint64_t done, std::uint64_t total) {
    if (done == total) test::writeFile(include, "\xEF\xBB\xBFH\xC3\xB6he \xC3\xBC" "ber\r\n");
  };
  ravelkin_report r = emptyReport();
  ASSERT_EQ(api::convertA2L(dir.file("main.a2l").c_str(), dir.file("main.a2l").c_str(),
                            dir.file("out").c_str(), &o, &r),
            1);
  ASSERT_EQ(r.includes_merged, 1u);
  ASSERT_EQ(r.warnings, 1u);
  EXPECT_NE(lines.back().find(include + ":1:2: read as GB18030"), std::string::npos)
      << lines.back();
  EXPECT_NE(lines.back().find(quoted), std::string::npos) << lines.back();
}

TEST_F(Extended, RejectsStructsItDoesNotKnow) {
  test::writeFile(dir.file("in"), "x\n");
  ravelkin_options o = options();
  o.struct_size = 4;
  ravelkin_report r = emptyReport();
  EXPECT_EQ(api::convert(dir.file("in").c_str(), dir.file("out").c_str(), &o, &r), 0);
  ravelkin_report small = emptyReport();
  small.struct_size = 8;
  EXPECT_EQ(api::convert(dir.file("in").c_str(), dir.file("out").c_str(), nullptr, &small), 0);
  EXPECT_FALSE(test::exists(dir.file("out")));
}

TEST_F(Extended, ServesCallersBuiltBeforeTheLatestOptionField) {
  test::writeFile(dir.file("in"), "x\n");
  ravelkin_options o = options();
  o.struct_size = offsetof(ravelkin_options, target_alias);
  ravelkin_report r = emptyReport();
  EXPECT_EQ(api::convert(dir.file("in").c_str(), dir.file("out").c_str(), &o, &r), 1);
  EXPECT_EQ(test::readFile(dir.file("out")), "\xEF\xBB\xBFx\r\n");
}

// A file in each of the four encodings with a mark, read by a list of that one code page: the
// option skips the mark of the entry's own encoding only; a call without it, or from a caller
// that does not know the field, keeps the mark as U+FEFF.
TEST_F(Extended, SkipOwnMarkSkipsTheMarkOfTheEntrysOwnEncodingOnly) {
  using namespace std::string_literals;
  const std::string out = "\xEF\xBB\xBF", feff = "\xEF\xBB\xBF", fffd = "\xEF\xBF\xBD";
  struct Case {
    std::int32_t codePage;
    const char* what;
    std::string bytes;
    std::string skipped;  // the target, after its own mark, with the option
    std::string kept;     // and without it
  };
  const std::vector<Case> cases = {
      {1200, "own mark", "\xFF\xFE" "a\0\n\0"s, "a\r\n", feff + "a\r\n"},
      {1200, "only the mark", "\xFF\xFE", "", feff + "\r\n"},
      {1200, "other mark", "\xFE\xFF" "a\0"s, "\xEF\xBF\xBE" "a\r\n", "\xEF\xBF\xBE" "a\r\n"},
      {1200, "no mark", "a\0"s, "a\r\n", "a\r\n"},
      {1201, "own mark", "\xFE\xFF\0a\0\n"s, "a\r\n", feff + "a\r\n"},
      {1201, "only the mark", "\xFE\xFF", "", feff + "\r\n"},
      {1201, "no mark", "\0a"s, "a\r\n", "a\r\n"},
      {12000, "own mark", "\xFF\xFE\0\0" "a\0\0\0"s, "a\r\n", feff + "a\r\n"},
      {12000, "only the mark", "\xFF\xFE\0\0"s, "", feff + "\r\n"},
      {12000, "other mark", "\0\0\xFE\xFF" "a\0\0\0"s, fffd + "a\r\n", fffd + "a\r\n"},
      {12001, "own mark", "\0\0\xFE\xFF\0\0\0a"s, "a\r\n", feff + "a\r\n"},
      {12001, "only the mark", "\0\0\xFE\xFF"s, "", feff + "\r\n"},
      {12001, "no mark", "\0\0\0a"s, "a\r\n", "a\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.codePage) + ": " + c.what);
    test::writeFile(dir.file("in"), c.bytes);
    struct Call {
      const char* what;
      std::uint32_t structSize;
      ravelkin_bool skip;
      bool skips;
    };
    const Call calls[] = {
        {"asked", sizeof(ravelkin_options), 1, true},
        {"not asked", sizeof(ravelkin_options), 0, false},
        {"asked by a caller that does not know the field",
         static_cast<std::uint32_t>(offsetof(ravelkin_options, skip_own_mark)), 1, false},
    };
    for (const Call& call : calls) {
      SCOPED_TRACE(call.what);
      ravelkin_options o = options();
      o.struct_size = call.structSize;
      o.code_pages = &c.codePage;
      o.code_page_count = 1;
      o.skip_own_mark = call.skip;
      ravelkin_report r = emptyReport();
      ASSERT_EQ(api::convert(dir.file("in").c_str(), dir.file("out").c_str(), &o, &r), 1);
      EXPECT_EQ(test::readFile(dir.file("out")), out + (call.skips ? c.skipped : c.kept));
      EXPECT_EQ(r.code_page, c.codePage);
    }
  }
  // Without a list of its own the call tries the built-in table, as the export does.
  test::writeFile(dir.file("in"), "\xFF\xFE\0\0" "a\0\0\0"s);
  ravelkin_options o = options();
  o.skip_own_mark = 1;
  ASSERT_EQ(api::convert(dir.file("in").c_str(), dir.file("out").c_str(), &o, nullptr), 1);
  ASSERT_EQ(api::convertToUtf8(dir.file("in").c_str(), dir.file("export").c_str()), 1);
  EXPECT_EQ(test::readFile(dir.file("out")), test::readFile(dir.file("export")));
}

// The option reaches the includes of an A2L conversion as well as its main file.
TEST_F(Extended, SkipOwnMarkReachesTheIncludesOfAnA2LConversion) {
  using namespace std::string_literals;
  const auto utf32be = [](std::string_view text) {
    std::string bytes = "\0\0\xFE\xFF"s;
    for (const char c : text) bytes += {'\0', '\0', '\0', c};
    return bytes;
  };
  test::writeFile(dir.file("inc.a2l"), utf32be("i"));
  test::writeFile(dir.file("main.a2l"), utf32be("m\n/include \"inc.a2l\""));
  const std::int32_t page = 12001;
  for (const ravelkin_bool skip : {ravelkin_bool{1}, ravelkin_bool{0}}) {
    SCOPED_TRACE(skip != 0 ? "asked" : "not asked");
    ravelkin_options o = options();
    o.code_pages = &page;
    o.code_page_count = 1;
    o.skip_own_mark = skip;
    ravelkin_report r = emptyReport();
    ASSERT_EQ(api::convertA2L(dir.file("main.a2l").c_str(), dir.file("main.a2l").c_str(),
                              dir.file("out").c_str(), &o, &r),
              1);
    EXPECT_EQ(r.includes_merged, 1u);
    EXPECT_EQ(test::readFile(dir.file("out")),
              skip != 0 ? "\xEF\xBB\xBFm\r\ni\r\n"
                        : "\xEF\xBB\xBF\xEF\xBB\xBFm\r\n\xEF\xBB\xBFi\r\n");
  }
}

// ThreadSanitizer keeps a thread of its own once any other has started: there the threads of a
// call cannot be counted.
#if defined(__SANITIZE_THREAD__)
constexpr bool kCountsThreads = false;
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
constexpr bool kCountsThreads = false;
#else
constexpr bool kCountsThreads = true;
#endif
#else
constexpr bool kCountsThreads = true;
#endif

// The threads this process has now.
std::size_t threadsNow() { return test::TempDir::entriesOf("/proc/self/task").size(); }

TEST_F(Extended, StartsHelperThreadsOnlyWhenAskedAndWritesTheSameBytes) {
  // Large enough for the reading ahead and the writing behind to start.
  std::string text;
  while (text.size() < (std::size_t{40} << 20)) text += "  ECU_ADDRESS 0x1234 /* c */ 0x \r\n";
  test::writeFile(dir.file("in.a2l"), text);
  const std::size_t before = threadsNow();
  struct Case {
    const char* what;
    std::uint32_t structSize;
    ravelkin_bool helperThreads;
    bool threads;
  };
  const Case cases[] = {
      {"not asked", sizeof(ravelkin_options), 0, false},
      {"asked", sizeof(ravelkin_options), 1, true},
      {"asked by a caller that does not know the field",
       static_cast<std::uint32_t>(offsetof(ravelkin_options, helper_threads)), 1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::size_t most = 0;
    ravelkin_options o = options();
    o.struct_size = c.structSize;
    o.helper_threads = c.helperThreads;
    o.user = &most;
    o.on_diagnostic = nullptr;
    o.on_warning = nullptr;
    o.on_progress = [](void* user, const char*, std::uint64_t, std::uint64_t) {
      std::size_t& seen = *static_cast<std::size_t*>(user);
      seen = std::max(seen, threadsNow());
    };
    const std::string out = dir.file(std::string("out-") + (c.threads ? "1" : "0"));
    ravelkin_report r = emptyReport();
    ASSERT_EQ(api::convertA2L(dir.file("in.a2l").c_str(), dir.file("in.a2l").c_str(), out.c_str(),
                              &o, &r),
              1);
    if (kCountsThreads) {
      if (c.threads) {
        EXPECT_GT(most, before);
      } else {
        EXPECT_EQ(most, before);
      }
      EXPECT_EQ(threadsNow(), before);  // none outlives the call
    }
  }
  EXPECT_TRUE(test::readFile(dir.file("out-0")) == test::readFile(dir.file("out-1")));
}

TEST_F(Extended, NamesCodePages) {
  EXPECT_EQ(api::codePageFromName("utf-8"), 65001);
  EXPECT_EQ(api::codePageFromName("Latin1"), 28591);
  EXPECT_EQ(api::codePageFromName("cp1252"), 1252);
  EXPECT_EQ(api::codePageFromName("bom"), 0);
  EXPECT_EQ(api::codePageFromName("936"), 936);
  EXPECT_EQ(api::codePageFromName("klingon"), RAVELKIN_NO_CODE_PAGE);
  EXPECT_EQ(api::codePageFromName(nullptr), RAVELKIN_NO_CODE_PAGE);
  EXPECT_STREQ(api::codePageName(54936), "GB18030");
  EXPECT_STREQ(api::codePageName(4242), "");
}


// U+FFFD characters in the text: those a lenient code page puts for what it cannot map, wherever
// the pieces of the reading cut them, and those the file holds; of an A2L conversion, the main
// file's and its includes' together.
TEST_F(Extended, CountsTheReplacementCharactersItWrites) {
  const std::string fffd = "\xEF\xBF\xBD";
  const std::string piece(std::size_t{1} << 20, 'a');
  struct Case {
    const char* what;
    std::string bytes;
    std::int32_t codePage;
    std::uint64_t count;
  };
  const std::vector<Case> cases = {
      {"Latin-1 read as ASCII", "Gr\xFC\xDF" "e\n", 20127, 2},
      {"ASCII read as ASCII", "plain\n", 20127, 0},
      {"on both sides of the first megabyte", piece.substr(1) + "\xFC\xFC" + "b\n", 20127, 2},
      {"UTF-8 that holds U+FFFD, also across the megabyte",
       piece.substr(2) + fffd + "x" + fffd + "\n", 65001, 2},
      {"an odd byte of UTF-16LE", std::string("a\0b", 3), 1200, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    test::writeFile(dir.file("in"), c.bytes);
    ravelkin_options o = options();
    o.code_pages = &c.codePage;
    o.code_page_count = 1;
    o.want_json = 1;
    ravelkin_report r = emptyReport();
    ASSERT_EQ(api::convert(dir.file("in").c_str(), dir.file("out").c_str(), &o, &r), 1);
    EXPECT_EQ(r.replacement_characters, c.count);
    ASSERT_NE(r.json, nullptr);
    EXPECT_NE(std::string(r.json).find("\"replacement_characters\":" + std::to_string(c.count)),
              std::string::npos)
        << r.json;
    api::reportRelease(&r);
  }
  test::writeFile(dir.file("inc.a2l"), "\xE4\xE4\xE4\n");
  test::writeFile(dir.file("main.a2l"), "m\xFC\n/include \"inc.a2l\"\n");
  const std::int32_t ascii = 20127;
  ravelkin_options o = options();
  o.code_pages = &ascii;
  o.code_page_count = 1;
  ravelkin_report r = emptyReport();
  ASSERT_EQ(api::convertA2L(dir.file("main.a2l").c_str(), dir.file("main.a2l").c_str(),
                            dir.file("out").c_str(), &o, &r),
            1);
  EXPECT_EQ(r.replacement_characters, 4u);
  // A caller built before the field was added is served as before.
  ravelkin_report old = emptyReport();
  old.struct_size = offsetof(ravelkin_report, replacement_characters);
  old.replacement_characters = 77;
  ASSERT_EQ(api::convertA2L(dir.file("main.a2l").c_str(), dir.file("main.a2l").c_str(),
                            dir.file("out").c_str(), &o, &old),
            1);
  EXPECT_EQ(old.replacement_characters, 77u);
}

// The byte-order mark the winning attempt skipped, by the entry that read the file.
TEST_F(Extended, TellsTheByteOrderMarkTheWinningAttemptSkipped) {
  using namespace std::string_literals;
  struct Case {
    const char* what;
    std::string bytes;
    std::int32_t codePage;
    ravelkin_bool skipOwnMark;
    std::int32_t mark;
  };
  const std::vector<Case> cases = {
      {"UTF-16LE by its mark", "\xFF\xFE" "a\0"s, 0, 0, 1200},
      {"UTF-16BE by its mark", "\xFE\xFF\0a"s, 0, 0, 1201},
      {"UTF-8 by its mark", "\xEF\xBB\xBF" "a", 0, 0, 65001},
      {"no mark for detection", "a", 0, 0, 0},
      {"UTF-8 with a mark", "\xEF\xBB\xBF" "a", 65001, 0, 65001},
      {"UTF-8 without", "a", 65001, 0, 0},
      {"UTF-32BE skipping its own", "\0\0\xFE\xFF\0\0\0a"s, 12001, 1, 12001},
      {"UTF-32BE keeping it as a character", "\0\0\xFE\xFF\0\0\0a"s, 12001, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    test::writeFile(dir.file("in"), c.bytes);
    ravelkin_options o = options();
    o.code_pages = &c.codePage;
    o.code_page_count = 1;
    o.skip_own_mark = c.skipOwnMark;
    ravelkin_report r = emptyReport();
    ASSERT_EQ(api::convert(dir.file("in").c_str(), dir.file("out").c_str(), &o, &r), 1);
    EXPECT_EQ(r.byte_order_mark, c.mark);
  }
}

// LF line ends and no mark, for the target of each call; the files a call makes for itself (an
// include's text) keep the file form, and callers that do not know the fields get that form too.
TEST_F(Extended, WritesTheTargetInTheFormTheOptionsAsk) {
  test::writeFile(dir.file("in.txt"), "a\r\nb\rc\nd");
  test::writeFile(dir.file("inc.a2l"), "i1\ni2");
  test::writeFile(dir.file("main.a2l"),
                  "m\r\n/include \"inc.a2l\"\r\n/* gone */x 0x\r\nend");
  // Past a megabyte, where the text goes on from the decoder without being rewritten.
  std::string big;
  while (big.size() < (std::size_t{3} << 20)) big += "line of text\r\n";
  test::writeFile(dir.file("big.txt"), big);
  struct Form {
    const char* what;
    std::uint32_t structSize;
    ravelkin_bool lf;
    ravelkin_bool noMark;
    std::string mark, nl;
  };
  const Form forms[] = {
      {"the file form", sizeof(ravelkin_options), 0, 0, "\xEF\xBB\xBF", "\r\n"},
      {"LF", sizeof(ravelkin_options), 1, 0, "\xEF\xBB\xBF", "\n"},
      {"no mark", sizeof(ravelkin_options), 0, 1, "", "\r\n"},
      {"LF, no mark", sizeof(ravelkin_options), 1, 1, "", "\n"},
      {"asked by a caller that does not know the fields",
       static_cast<std::uint32_t>(offsetof(ravelkin_options, lf_line_ends)), 1, 1, "\xEF\xBB\xBF",
       "\r\n"},
  };
  for (const Form& f : forms) {
    SCOPED_TRACE(f.what);
    ravelkin_options o = options();
    o.struct_size = f.structSize;
    o.lf_line_ends = f.lf;
    o.no_byte_order_mark = f.noMark;
    const std::string& n = f.nl;
    ASSERT_EQ(api::convert(dir.file("in.txt").c_str(), dir.file("out").c_str(), &o, nullptr), 1);
    EXPECT_EQ(test::readFile(dir.file("out")), f.mark + "a" + n + "b" + n + "c" + n + "d" + n);
    ASSERT_EQ(api::convert(dir.file("big.txt").c_str(), dir.file("out").c_str(), &o, nullptr), 1);
    std::string want = big;
    if (n == "\n") want.erase(std::remove(want.begin(), want.end(), '\r'), want.end());
    EXPECT_TRUE(test::readFile(dir.file("out")) == f.mark + want);
    ASSERT_EQ(api::convertA2L(dir.file("main.a2l").c_str(), dir.file("main.a2l").c_str(),
                              dir.file("out").c_str(), &o, nullptr),
              1);
    EXPECT_EQ(test::readFile(dir.file("out")),
              f.mark + "m" + n + "i1" + n + "i2" + n + "x 0 " + n + "end" + n);
    ASSERT_EQ(api::cleanFile(dir.file("out").c_str(), dir.file("clean").c_str(), &o, nullptr), 1);
    EXPECT_EQ(test::readFile(dir.file("clean")), test::readFile(dir.file("out")));
  }
}

// Each include line of an A2L conversion, in order: the file it resolved to, what became of it
// and what its own attempts said.
TEST_F(Extended, TellsTheCallerOfEveryIncludeAndItsOwnAttempts) {
  test::writeFile(dir.file("gb.a2l"), "\xC4\xE3\n");
  test::writeFile(dir.file("main.a2l"),
                  "m\n/include \"gb.a2l\"\n/include \"missing.a2l\"\n");
  struct Seen {
    std::string path;
    bool merged;
    std::int32_t codePage;
    std::uint32_t attempts;
    std::vector<std::string> lines;
  };
  std::vector<Seen> seen;
  ravelkin_options o = options();
  o.user = &seen;
  o.on_diagnostic = nullptr;
  o.on_warning = nullptr;
  o.on_include = [](void* user, const ravelkin_include_info* info) {
    Seen s{info->path, info->merged != 0, info->code_page, info->attempts, {}};
    for (std::size_t k = 0; k < info->line_count; ++k) s.lines.emplace_back(info->lines[k]);
    static_cast<std::vector<Seen>*>(user)->push_back(std::move(s));
  };
  ravelkin_report r = emptyReport();
  ASSERT_EQ(api::convertA2L(dir.file("main.a2l").c_str(), dir.file("main.a2l").c_str(),
                            dir.file("out").c_str(), &o, &r),
            1);
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].path, dir.file("gb.a2l"));
  EXPECT_TRUE(seen[0].merged);
  EXPECT_EQ(seen[0].codePage, 54936);
  EXPECT_EQ(seen[0].attempts, 2u);
  ASSERT_EQ(seen[0].lines.size(), 1u);
  EXPECT_NE(seen[0].lines[0].find("as UTF-8"), std::string::npos) << seen[0].lines[0];
  EXPECT_EQ(seen[1].path, dir.file("missing.a2l"));
  EXPECT_FALSE(seen[1].merged);
  EXPECT_EQ(seen[1].codePage, RAVELKIN_NO_CODE_PAGE);
  EXPECT_EQ(seen[1].lines.size(), 13u);
  EXPECT_NE(seen[1].lines[0].find("FileOpenError"), std::string::npos) << seen[1].lines[0];
  EXPECT_EQ(r.includes_lost, 0u);
}

// Include lines that are not read as they look earn a warning naming the line; others do not.
// Of very many, the first hundred are sent and all are counted.
TEST_F(Extended, WarnsOfIncludeLinesReadOtherwiseThanTheyLook) {
  test::writeFile(dir.file("inc.a2l"), "i\n");
  test::writeFile(dir.file("main.a2l"),
                  "a\n"
                  "/include inc.a2l\n"                       // 2: no quotes, kept as text
                  "/include \"inc.a2l\"\n"                   // 3: an include
                  "x // /include \"inc.a2l\"\n"              // 4: after //
                  "/* open\n"
                  "  /include \"inc.a2l\"\n"                 // 6: inside a comment from line 5
                  "*/ /include \"inc.a2l\"\n"                // 7: after it closed: plain
                  "\xC3\xA4 /* /include \"inc.a2l\" */\n"    // 8: inside one on its own line
                  "/* c */ /INCLUDE \"inc.a2l\"\n");         // 9: after one closed: plain
  ravelkin_options o = options();
  o.want_json = 1;
  ravelkin_report r = emptyReport();
  ASSERT_EQ(api::convertA2L(dir.file("main.a2l").c_str(), dir.file("main.a2l").c_str(),
                            dir.file("out").c_str(), &o, &r),
            1);
  EXPECT_EQ(r.includes_merged, 6u);
  EXPECT_EQ(r.warnings, 4u);
  std::vector<std::string> warnings;
  for (const std::string& l : lines)
    if (l.starts_with(dir.file("main.a2l") + ":")) warnings.push_back(l);
  ASSERT_EQ(warnings.size(), 4u);
  const std::string main = dir.file("main.a2l");
  EXPECT_TRUE(warnings[0].starts_with(main + ":2:1: /include without a file name in double quotes"))
      << warnings[0];
  EXPECT_NE(warnings[0].find("(the line: \"/include inc.a2l\")"), std::string::npos);
  EXPECT_TRUE(warnings[1].starts_with(main + ":4:6: /include inside a comment")) << warnings[1];
  EXPECT_TRUE(warnings[2].starts_with(main + ":6:3: /include inside a comment")) << warnings[2];
  EXPECT_TRUE(warnings[3].starts_with(main + ":8:6: /include inside a comment")) << warnings[3];
  ASSERT_NE(r.json, nullptr);
  EXPECT_NE(std::string(r.json).find("\"line\":6,\"column\":3"), std::string::npos);
  api::reportRelease(&r);

  std::string many = "/include \"inc.a2l\"\n";
  for (int k = 0; k < 150; ++k) many += "/include inc.a2l\n";
  test::writeFile(dir.file("many.a2l"), many);
  lines.clear();
  ASSERT_EQ(api::convertA2L(dir.file("many.a2l").c_str(), dir.file("many.a2l").c_str(),
                            dir.file("out").c_str(), &o, &r),
            1);
  EXPECT_EQ(r.warnings, 150u);
  EXPECT_EQ(lines.size(), 100u);
  EXPECT_TRUE(lines.back().starts_with(dir.file("many.a2l") + ":101:1:")) << lines.back();
  ASSERT_NE(r.json, nullptr);
  EXPECT_NE(std::string(r.json).find("\"warnings_unlisted\":50"), std::string::npos);
  api::reportRelease(&r);
  // The product export stays silent and merges as before.
  ASSERT_EQ(api::convertToUtf8A2L(dir.file("main.a2l").c_str(), dir.file("main.a2l").c_str(),
                                  dir.file("export").c_str()),
            1);
}

}  // namespace
}  // namespace ravelkin
