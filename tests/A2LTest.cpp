// The A2L conversion: include lines replaced by the converted lines of the files they name, the
// clean-up over the merged text, and no temporary file left behind.
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "platform/posix/SysCalls.hpp"
#include "Support.hpp"
#include "units/uFileEncoding.hpp"

namespace ravelkin {
namespace {

using test::readFile;
using test::TempDir;
using test::writeFile;

using test::kMark;

class A2L : public ::testing::Test, protected test::RecordedRun {
 protected:
  void SetUp() override {
    const char* old = std::getenv("TMPDIR");
    if (old != nullptr) oldTmp_ = old;
    ::setenv("TMPDIR", tmp.path().c_str(), 1);
    ::mkdir(dir.file("base").c_str(), 0700);
    ::mkdir(dir.file("copy").c_str(), 0700);
  }
  void TearDown() override {
    EXPECT_TRUE(tmp.entries().empty()) << "temporary files left: " << tmp.entries().size();
    if (oldTmp_) {
      ::setenv("TMPDIR", oldTmp_->c_str(), 1);
    } else {
      ::unsetenv("TMPDIR");
    }
  }

  // Converts copy/main.a2l with includes resolved next to base/main.a2l.
  bool convert(const std::string& mainText, A2LReport* report = nullptr) {
    writeFile(dir.file("copy/main.a2l"), mainText);
    return ConvertToUtf8_A2L(dir.file("base/main.a2l"), dir.file("copy/main.a2l"),
                             dir.file("out.a2l"), services(), report);
  }
  std::string output() { return readFile(dir.file("out.a2l")); }

  TempDir dir;
  TempDir tmp;

 private:
  std::optional<std::string> oldTmp_;
};

struct MergeCase {
  const char* what;
  std::string main;
  std::string expected;  // after the mark
};

TEST_F(A2L, PutsIncludedLinesInPlaceOfTheIncludeLine) {
  // The include resolves next to the base file, not next to the converted copy.
  writeFile(dir.file("base/sub.a2l"), "SUB 1\n/include \"deeper.a2l\"\n");
  writeFile(dir.file("base/deeper.a2l"), "DEEPER\n");
  writeFile(dir.file("copy/sub.a2l"), "WRONG SUB\n");
  writeFile(dir.file("base/other.a2l"), "OTHER\n");
  const std::vector<MergeCase> cases = {
      {"plain include", "A\n/include \"sub.a2l\"\nB\n",
       // One level only: the include line of the included file stays as text.
       "A\r\nSUB 1\r\n/include \"deeper.a2l\"\r\nB\r\n"},
      {"capitals and text around the line", "A\n  x /INCLUDE  \"other.a2l\" tail\nB",
       "A\r\nOTHER\r\nB\r\n"},
      {"two names: only the first", "/Include \"other.a2l\" \"sub.a2l\"\n", "OTHER\r\n"},
      {"inside a one-line comment", "/* /include \"other.a2l\" */\nZ\n", "OTHER\r\nZ\r\n"},
      {"keyword without quotes is text", "/include other.a2l\n", "/include other.a2l\r\n"},
      {"quote before the keyword does not count", "\"x\" /include \"other.a2l\n",
       "\"x\" /include \"other.a2l\r\n"},
      {"no includes: still cleaned", "A /* c */ B\n/begin IF_DATA X\n y\n/end IF_DATA\nC\n",
       "A  B\r\n\r\nC\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    diagnostics.clear();
    ASSERT_TRUE(convert(c.main));
    EXPECT_EQ(output(), kMark + c.expected);
    EXPECT_TRUE(diagnostics.lines().empty()) << diagnostics.lines().front();
  }
}

TEST_F(A2L, IncludedFilesAreDecodedByTheirOwnTrial) {
  writeFile(dir.file("base/gb.a2l"), "\xC4\xE3\xBA\xC3\r\n");              // GB18030
  writeFile(dir.file("base/utf16.a2l"), kMark + "caf\xC3\xA9");            // UTF-8 with mark
  A2LReport report;
  ASSERT_TRUE(convert("caf\xC3\xA9\n/include \"gb.a2l\"\n/include \"utf16.a2l\"\n", &report));
  EXPECT_EQ(output(), kMark + "caf\xC3\xA9\r\n\xE4\xBD\xA0\xE5\xA5\xBD\r\ncaf\xC3\xA9\r\n");
  EXPECT_EQ(report.main.codePage, 65001);
  ASSERT_EQ(report.includes.size(), 2u);
  EXPECT_EQ(report.includes[0].conversion.codePage, 54936);
  EXPECT_EQ(report.includes[0].path, dir.file("base/gb.a2l"));
  EXPECT_TRUE(report.includes[1].merged);
}

// ASCII text as UTF-16LE.
std::string utf16le(std::string_view text) {
  std::string out;
  for (const char c : text) out += {c, '\0'};
  return out;
}

// A list whose UTF-16 entry skips its own mark does so in the main file and in each include,
// whether or not the include has one; without that, every mark stays in the text as U+FEFF.
TEST_F(A2L, AListThatSkipsOwnMarksSkipsThemInTheMainFileAndEachInclude) {
  const std::string mark16 = "\xFF\xFE";
  writeFile(dir.file("base/marked.a2l"), mark16 + utf16le("m\r\n"));
  writeFile(dir.file("base/unmarked.a2l"), utf16le("u\r\n"));
  writeFile(dir.file("base/only-mark.a2l"), mark16);
  writeFile(dir.file("base/big-endian.a2l"), "\xFE\xFF" + utf16le("b\r\n"));
  const std::string main =
      mark16 + utf16le("a\r\n/include \"marked.a2l\"\r\n/include \"unmarked.a2l\"\r\n"
                       "/include \"only-mark.a2l\"\r\n/include \"big-endian.a2l\"\r\nz\r\n");
  writeFile(dir.file("copy/main.a2l"), main);
  const std::int32_t pages[] = {1200};
  const std::string feff = "\xEF\xBB\xBF", fffe = "\xEF\xBF\xBE";
  struct Case {
    bool skip;
    std::string expected;
  };
  const Case cases[] = {
      {true, kMark + "a\r\nm\r\nu\r\n" + fffe + "b\r\nz\r\n"},
      {false, kMark + feff + "a\r\n" + feff + "m\r\nu\r\n" + feff + "\r\n" + fffe + "b\r\nz\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.skip ? "skipping" : "keeping");
    A2LReport report;
    ASSERT_TRUE(ConvertToUtf8_A2L(dir.file("base/main.a2l"), dir.file("copy/main.a2l"),
                                  dir.file("out.a2l"), services(), &report,
                                  CodePageList(pages, c.skip)));
    EXPECT_EQ(output(), c.expected);
    EXPECT_EQ(report.main.codePage, 1200);
    ASSERT_EQ(report.includes.size(), 4u);
    for (const auto& include : report.includes) {
      EXPECT_TRUE(include.merged) << include.path;
      EXPECT_EQ(include.conversion.codePage, 1200) << include.path;
    }
  }
}

TEST_F(A2L, AnIncludeThatCannotBeReadIsDroppedWithThirteenLines) {
  struct DropCase {
    const char* what;
    std::string line;
    std::string triedPath;
  };
  const std::vector<DropCase> cases = {
      {"missing file", "/include \"missing.a2l\"", dir.file("base/missing.a2l")},
      // An empty name resolves to the base directory itself.
      {"empty name", "/include \"\"", dir.file("base/")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    diagnostics.clear();
    ASSERT_TRUE(convert("A\n" + c.line + "\nB\n"));
    EXPECT_EQ(output(), kMark + "A\r\nB\r\n");
    ASSERT_EQ(diagnostics.lines().size(), 13u);
    EXPECT_EQ(linesOfKind("FileOpenError"), 13u);
    EXPECT_NE(diagnostics.lines()[0].find(c.triedPath), std::string::npos)
        << diagnostics.lines()[0];
  }
}

TEST_F(A2L, ABareOrEmptyBaseFileResolvesFromTheRoot) {
  writeFile(dir.file("copy/main.a2l"), "/include \"ravelkin-no-such-file.a2l\"\n");
  for (const std::string base : {"", "main.a2l"}) {
    diagnostics.clear();
    ASSERT_TRUE(ConvertToUtf8_A2L(base, dir.file("copy/main.a2l"), dir.file("out.a2l"),
                                  services()));
    ASSERT_EQ(diagnostics.lines().size(), 13u);
    EXPECT_NE(diagnostics.lines()[0].find("\"/ravelkin-no-such-file.a2l\""), std::string::npos)
        << diagnostics.lines()[0];
  }
}

TEST_F(A2L, ARelativeBaseFileThatClimbsKeepsItsLeadingDotDot) {
  // From work/, ../base/main.a2l is base/main.a2l beside work/, not /base/main.a2l.
  writeFile(dir.file("base/inc.a2l"), "INCLUDED\n");
  ASSERT_EQ(::mkdir(dir.file("work").c_str(), 0700), 0);
  writeFile(dir.file("work/main.a2l"), "A\n/include \"inc.a2l\"\nB\n");
  std::string old(4096, '\0');
  ASSERT_NE(::getcwd(old.data(), old.size()), nullptr);
  ASSERT_EQ(::chdir(dir.file("work").c_str()), 0);
  A2LReport report;
  const bool ok = ConvertToUtf8_A2L("../base/main.a2l", "main.a2l", "out.a2l", services(), &report);
  ASSERT_EQ(::chdir(old.c_str()), 0);
  ASSERT_TRUE(ok);
  EXPECT_TRUE(diagnostics.lines().empty()) << diagnostics.lines().front();
  ASSERT_EQ(report.includes.size(), 1u);
  EXPECT_EQ(report.includes[0].path, "../base/inc.a2l");
  EXPECT_EQ(readFile(dir.file("work/out.a2l")), kMark + "A\r\nINCLUDED\r\nB\r\n");
}

TEST_F(A2L, AnIncludeNameEndsAtANul) {
  // Names reach the file system as C strings, as a host would pass them.
  writeFile(dir.file("base/inc.a2l"), "INCLUDED\n");
  ASSERT_TRUE(convert(std::string("/include \"inc.a2l\0.bak\"\nB\n", 26)));
  EXPECT_EQ(output(), kMark + "INCLUDED\r\nB\r\n");
  EXPECT_TRUE(diagnostics.lines().empty()) << diagnostics.lines().front();
}

TEST_F(A2L, AMainFileNoCandidateCanReadGivesZeroAndReadsNoInclude) {
  A2LReport report;
  EXPECT_FALSE(ConvertToUtf8_A2L(dir.file("base/main.a2l"), dir.file("copy/absent.a2l"),
                                 dir.file("out.a2l"), services(), &report));
  EXPECT_EQ(diagnostics.lines().size(), 13u);
  EXPECT_TRUE(report.includes.empty());
  EXPECT_FALSE(test::exists(dir.file("out.a2l")));
}

TEST_F(A2L, ManyThreadsMergeAtOnce) {
  constexpr int kThreads = 12;
  writeFile(dir.file("base/common.a2l"), "COMMON \xB0\n");  // not UTF-8: read as GB18030
  std::vector<std::string> expected;
  for (int t = 0; t < kThreads; ++t) {
    const std::string n = std::to_string(t);
    writeFile(dir.file("base/part" + n + ".a2l"), "PART " + n + "\n/* gone */\n");
    writeFile(dir.file("copy/main" + n + ".a2l"),
              "M " + n + "\n/include \"part" + n + ".a2l\"\n/include \"common.a2l\"\nEND\n");
    ASSERT_TRUE(ConvertToUtf8_A2L(dir.file("base/x.a2l"), dir.file("copy/main" + n + ".a2l"),
                                  dir.file("ref" + n), services()));
    expected.push_back(readFile(dir.file("ref" + n)));
  }
  std::vector<int> failures(kThreads, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      test::RecordingDiagnostics quiet;
      const platform::Services s{quiet, platform::realSysCalls()};
      const std::string n = std::to_string(t);
      for (int round = 0; round < 10; ++round) {
        const bool ok = ConvertToUtf8_A2L(
            dir.file("base/x.a2l"), dir.file("copy/main" + n + ".a2l"), dir.file("out" + n), s);
        if (!ok || readFile(dir.file("out" + n)) != expected[static_cast<std::size_t>(t)])
          ++failures[static_cast<std::size_t>(t)];
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(failures, std::vector<int>(kThreads, 0));
  // Nothing but the include that is not UTF-8 costs a line: one per call.
  EXPECT_EQ(diagnostics.lines().size(), static_cast<std::size_t>(kThreads));
  EXPECT_EQ(expected[3], kMark + "M 3\r\nPART 3\r\n\r\nCOMMON \xEF\xBF\xBD\r\nEND\r\n");
}

}  // namespace
}  // namespace ravelkin
