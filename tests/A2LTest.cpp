// The A2L conversion: include lines replaced by the converted lines of the files they name, the
// clean-up over the merged text, and no temporary file left behind.
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "api/Api.hpp"
#include "api/Extended.hpp"
#include "oracle/Steps.hpp"
#include "platform/posix/SysCalls.hpp"
#include "Support.hpp"
#include "units/uFileEncoding.hpp"

namespace ravelkin {
namespace {

using test::readFile;
using test::TempDir;
using test::writeFile;

using test::kMark;

// Each test writes small files, converts them and compares the target's bytes, the report and the
// recorded diagnostic lines with expected values. Inputs and targets live in one temporary
// directory, while TMPDIR points at a second one, so anything left in the second after a test is a
// leftover of the conversion. Two subdirectories separate the base file's place from the converted
// copy's place, which lets a test tell against which of them an include name was resolved. The
// last test runs the same conversion from many threads and compares it with results made
// beforehand on one.
class A2L : public ::testing::Test, protected test::RecordedRun {
 protected:
  void SetUp() override {
    const char* old = std::getenv("TMPDIR");
    // Copied at once, because the pointer from getenv may no longer be valid after the setenv that
    // follows.
    if (old != nullptr) oldTmp_ = old;
    ::setenv("TMPDIR", tmp.path().c_str(), 1);
    ::mkdir(dir.file("base").c_str(), 0700);
    ::mkdir(dir.file("copy").c_str(), 0700);
  }
  void TearDown() override {
    // Checked here, while the directory still exists; the fixture's members are destroyed only
    // after TearDown.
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
    // The base file itself is never created: its path only supplies the directory for include
    // names.
    return ConvertToUtf8_A2L(dir.file("base/main.a2l"), dir.file("copy/main.a2l"),
                             dir.file("out.a2l"), services(), report);
  }
  std::string output() { return readFile(dir.file("out.a2l")); }

  TempDir dir;
  TempDir tmp;

 private:
  // Empty means TMPDIR was not set before the test, so TearDown unsets it instead of leaving an
  // empty value.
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
  // A decoy: its text would show up in the output if names were resolved beside the converted
  // copy.
  writeFile(dir.file("copy/sub.a2l"), "WRONG SUB\n");
  writeFile(dir.file("base/other.a2l"), "OTHER\n");
  // The include line is replaced as a whole, so text around the name goes with it. That is why the
  // one-line comment case gives OTHER: both comment marks vanish with the line before the clean-up
  // could match them. In the last case the IF_DATA block goes but the line break after it stays,
  // which leaves one empty line.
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
    // The recorder is shared by all cases, so it is emptied to tie a line to the case that caused
    // it.
    diagnostics.clear();
    ASSERT_TRUE(convert(c.main));
    EXPECT_EQ(output(), kMark + c.expected);
    // The streamed front() is evaluated only when the expectation fails, so it never runs on an
    // empty list.
    EXPECT_TRUE(diagnostics.lines().empty()) << diagnostics.lines().front();
  }
}

TEST_F(A2L, AnIncludeLineThatLeavesACommentOpenIsFollowedByTheCommentsStart) {
  // The text an include line loses goes with it; where that text opens a block comment that the
  // line does not close, the comment's start follows the merged lines, and the clean-up removes
  // the comment up to its end on a later line as it would have without the include. Block
  // comments are what the clean-up's rule reads as one: it knows no quotes and no "//".
  writeFile(dir.file("base/supp1_if.aml"), "SUPP\n");
  const std::vector<MergeCase> cases = {
      {"the comment opens after the name",
       "A\n/include \"supp1_if.aml\"   /* Specification of the interface-specific\n"
       "                           parts */\nB\n",
       "A\r\nSUPP\r\n\r\nB\r\n"},
      {"the comment opens before the keyword, and the line goes on after the name",
       "A\nx /* y /include \"supp1_if.aml\" z\n  c\n */ B\n", "A\r\nSUPP\r\n B\r\n"},
      {"a comment closed on the line, and another opened",
       "/include \"supp1_if.aml\" /* a */ b /* c\nd */ E\n", "SUPP\r\n E\r\n"},
      {"after a //, which the clean-up does not know",
       "/include \"supp1_if.aml\" // see /* below\n  more */ E\n", "SUPP\r\n E\r\n"},
      {"inside a quoted string, which the clean-up does not know either",
       "\"a /*\" /include \"supp1_if.aml\"\n */ E\n", "SUPP\r\n E\r\n"},
      {"after a second name", "/include \"supp1_if.aml\" \"/*\"\n */ E\n", "SUPP\r\n E\r\n"},
      {"a file that cannot be read: the comment's start follows nothing",
       "A\n/include \"missing.aml\" /* open\n  c */\nB\n", "A\r\n\r\nB\r\n"},
      // Every other include line goes as a whole, as before.
      {"a comment that opens and closes on the line",
       "/include \"supp1_if.aml\" /* c */ tail\n  d */ E\n", "SUPP\r\n  d */ E\r\n"},
      {"text before the keyword", "x /include \"supp1_if.aml\" y\nE\n", "SUPP\r\nE\r\n"},
      {"two names", "/include \"supp1_if.aml\" \"other\"\nE\n", "SUPP\r\nE\r\n"},
      // The "/*" opens nothing there: the comment that went on from before it is removed with
      // the merged lines, up to its first "*/".
      {"inside a comment opened on an earlier line",
       "A /* earlier\n/include \"supp1_if.aml\" /* more\n  c */\nB\n", "A \r\nB\r\n"},
      {"the comment opens between the keyword and the name",
       "/include /* \"supp1_if.aml\"\n */ E\n", "SUPP\r\n */ E\r\n"},
      // What the comment rule gets here depends on whether the block ends: untold, as before.
      {"inside an A2ML block", "/begin A2ML\n/include \"supp1_if.aml\" /* open\n  c */\n"
       "/end A2ML\nE\n", "\r\nE\r\n"},
      {"an A2ML block begins on the line, and goes with it",
       "/begin A2ML /include \"supp1_if.aml\" /* open\n  c */\n/end A2ML E\n",
       "SUPP\r\n  c */\r\n/end A2ML E\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(convert(c.main));
    EXPECT_EQ(output(), kMark + c.expected);
  }
}

TEST_F(A2L, IncludedFilesAreDecodedByTheirOwnTrial) {
  // C4 starts a two-byte UTF-8 sequence, but E3 is no continuation byte, so strict UTF-8 fails and
  // the second candidate, 54936, takes the file.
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
  // The braces append two chars, low byte first, so the zero byte is kept; this is right only for
  // ASCII input.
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
  // The bytes FE FF read as little-endian give U+FFFE, not a mark, so they stay in the text as EF
  // BF BE under both settings. The rest is little-endian and decodes normally.
  writeFile(dir.file("base/big-endian.a2l"), "\xFE\xFF" + utf16le("b\r\n"));
  const std::string main =
      mark16 + utf16le("a\r\n/include \"marked.a2l\"\r\n/include \"unmarked.a2l\"\r\n"
                       "/include \"only-mark.a2l\"\r\n/include \"big-endian.a2l\"\r\nz\r\n");
  writeFile(dir.file("copy/main.a2l"), main);
  // A single-entry list: no other candidate can step in and hide a failure of this one.
  const std::int32_t pages[] = {1200};
  const std::string feff = "\xEF\xBB\xBF", fffe = "\xEF\xBF\xBE";
  struct Case {
    bool skip;
    std::string expected;
  };
  // The include that holds only a mark shows the difference best: skipped, it adds no line at all;
  // kept, it adds a line holding just U+FEFF.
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
    // One failed attempt per entry of CandidateCodePages; the number changes with that list.
    ASSERT_EQ(diagnostics.lines().size(), 13u);
    EXPECT_EQ(linesOfKind("FileOpenError"), 13u);
    EXPECT_NE(diagnostics.lines()[0].find(c.triedPath), std::string::npos)
        << diagnostics.lines()[0];
  }
}

// ----- a seam that watches the opens of one file --------------------------------------------

// The calls of a function-pointer table carry no context; these tests run single-threaded.
struct WatchedOpens {
  std::string path;    // the file watched
  std::string under;   // opens below this directory (the temporary one) are counted too
  int error = 0;       // the errno every open of `path` fails with; 0: the real open
  int ofPath = 0;
  int inUnder = 0;
};
WatchedOpens gWatched;

int watchedOpen(const char* path, int flags, mode_t mode) {
  const std::string p(path);
  if (!gWatched.under.empty() && (p + "/").rfind(gWatched.under, 0) == 0) ++gWatched.inUnder;
  if (p == gWatched.path) {
    ++gWatched.ofPath;
    if (gWatched.error != 0) {
      errno = gWatched.error;
      return -1;
    }
  }
  return platform::realSysCalls().open(path, flags, mode);
}

platform::SysCalls watchedSysCalls() {
  platform::SysCalls sys = platform::realSysCalls();
  sys.open = watchedOpen;
  return sys;
}

TEST_F(A2L, AFileThatCannotBeOpenedIsOpenedOnceAndEveryAttemptGetsItsOwnLine) {
  // The later attempts would open the same file and fail alike: they fail untried with the same
  // line, each after obtaining its decoder as an attempt does, so that a code page without one
  // still gives its own line. A missing include needs no temporary file either. The lines are
  // those of the attempts one by one.
  const platform::SysCalls sys = watchedSysCalls();
  const platform::Services watched{diagnostics, sys};
  constexpr std::int32_t kUnavailable = 99999;
  const std::vector<std::vector<std::int32_t>> lists = {
      {65001, kUnavailable, 0, 28591},
      {kUnavailable, 65001, kUnavailable, 1252},
  };
  struct Case {
    const char* what;
    std::string missing;  // the file that cannot be opened
    std::string name;     // its include name; none: the source of a plain conversion
  };
  const std::vector<Case> cases = {
      {"a missing include", dir.file("base/missing.a2l"), "missing.a2l"},
      {"an include that is a directory", dir.file("base/sub"), "sub"},
      {"a missing source", dir.file("copy/missing.txt"), ""},
  };
  ASSERT_EQ(::mkdir(dir.file("base/sub").c_str(), 0700), 0);
  for (const auto& list : lists) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.what) + ", a list starting with " + std::to_string(list[0]));
      diagnostics.clear();
      writeFile(dir.file("copy/main.a2l"), "A\nB\n");
      ASSERT_TRUE(ConvertToUtf8_A2L(dir.file("base/main.a2l"), dir.file("copy/main.a2l"),
                                    dir.file("out.a2l"), services(), nullptr, list));
      std::vector<std::string> expected = c.name.empty() ? std::vector<std::string>{}
                                                         : diagnostics.lines();
      for (const std::int32_t codePage : list) {
        diagnostics.clear();
        EXPECT_FALSE(
            oracle::ConvertFileWithCodePage(c.missing, dir.file("ref.txt"), codePage, services()));
        ASSERT_EQ(diagnostics.lines().size(), 1u);
        expected.push_back(diagnostics.lines()[0]);
      }
      diagnostics.clear();
      gWatched = {c.missing, tmp.path() + "/"};
      ConversionReport conversion;
      if (!c.name.empty()) {
        writeFile(dir.file("copy/main.a2l"), "A\n/include \"" + c.name + "\"\nB\n");
        A2LReport report;
        ASSERT_TRUE(ConvertToUtf8_A2L(dir.file("base/main.a2l"), dir.file("copy/main.a2l"),
                                      dir.file("out.a2l"), watched, &report, list));
        EXPECT_EQ(output(), kMark + "A\r\nB\r\n");
        ASSERT_EQ(report.includes.size(), 1u);
        EXPECT_FALSE(report.includes[0].merged);
        EXPECT_FALSE(report.includes[0].lost);
        conversion = report.includes[0].conversion;
        EXPECT_EQ(gWatched.inUnder, 0) << "a temporary file was made for a missing include";
      } else {
        EXPECT_FALSE(ConvertToUtf8(c.missing, dir.file("out.txt"), watched, &conversion, list));
      }
      EXPECT_EQ(diagnostics.lines(), expected);
      EXPECT_EQ(conversion.attempts, list.size());
      EXPECT_EQ(conversion.codePage, -1);
      EXPECT_EQ(gWatched.ofPath, 1);
    }
  }
  gWatched = {};
}

TEST_F(A2L, AnIncludeThatCannotBeOpenedForWantOfResourcesIsLostNotDropped) {
  // Too many open files, in the process or the system, or no kernel memory: the file is there,
  // and what the target lacks is lost for want of room, which the tool and Python count as a
  // failure of the run. The export keeps its result and its lines, one per attempt, each of
  // which tries the file again. A file that may not be read is dropped as a missing one is.
  writeFile(dir.file("base/inc.a2l"), "INC\n");
  const platform::SysCalls sys = watchedSysCalls();
  const platform::Services watched{diagnostics, sys};
  struct Case {
    int error;
    bool lost;
    int opens;  // of the include
  };
  const Case cases[] = {{EMFILE, true, 14}, {ENFILE, true, 14}, {ENOMEM, true, 14},
                        {EACCES, false, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::strerror(c.error));
    diagnostics.clear();
    gWatched = {dir.file("base/inc.a2l"), {}, c.error};
    writeFile(dir.file("copy/main.a2l"), "A\n/include \"inc.a2l\"\nB\n");
    A2LReport report;
    ASSERT_TRUE(ConvertToUtf8_A2L(dir.file("base/main.a2l"), dir.file("copy/main.a2l"),
                                  dir.file("out.a2l"), watched, &report));
    EXPECT_EQ(output(), kMark + "A\r\nB\r\n");
    ASSERT_EQ(report.includes.size(), 1u);
    EXPECT_FALSE(report.includes[0].merged);
    EXPECT_EQ(report.includes[0].lost, c.lost);
    EXPECT_EQ(report.includes.lost(), c.lost ? 1u : 0u);
    EXPECT_EQ(report.includes[0].conversion.attempts, 13u);
    const std::string line = "FileOpenError: cannot open \"" + dir.file("base/inc.a2l") +
                             "\": " + std::strerror(c.error);
    EXPECT_EQ(diagnostics.lines(), std::vector<std::string>(13, line));
    EXPECT_EQ(gWatched.ofPath, c.opens);
  }
  gWatched = {};
}

TEST_F(A2L, ABareOrEmptyBaseFileResolvesFromTheRoot) {
  writeFile(dir.file("copy/main.a2l"), "/include \"ravelkin-no-such-file.a2l\"\n");
  for (const std::string base : {"", "main.a2l"}) {
    diagnostics.clear();
    ASSERT_TRUE(ConvertToUtf8_A2L(base, dir.file("copy/main.a2l"), dir.file("out.a2l"),
                                  services()));
    ASSERT_EQ(diagnostics.lines().size(), 13u);
    // The opening quote is part of the search, so the path must start at the root and not merely
    // end in this name.
    EXPECT_NE(diagnostics.lines()[0].find("\"/ravelkin-no-such-file.a2l\""), std::string::npos)
        << diagnostics.lines()[0];
  }
}

TEST_F(A2L, ARelativeBaseFileThatClimbsKeepsItsLeadingDotDot) {
  // From work/, ../base/main.a2l is base/main.a2l beside work/, not /base/main.a2l.
  writeFile(dir.file("base/inc.a2l"), "INCLUDED\n");
  ASSERT_EQ(::mkdir(dir.file("work").c_str(), 0700), 0);
  writeFile(dir.file("work/main.a2l"), "A\n/include \"inc.a2l\"\nB\n");
  // The string keeps its size of 4096 after getcwd, so it is later passed on through c_str(),
  // which ends at the NUL.
  std::string old(4096, '\0');
  ASSERT_NE(::getcwd(old.data(), old.size()), nullptr);
  ASSERT_EQ(::chdir(dir.file("work").c_str()), 0);
  A2LReport report;
  const bool ok = ConvertToUtf8_A2L("../base/main.a2l", "main.a2l", "out.a2l", services(), &report);
  // The working directory belongs to the whole process, so it is restored before any check on the
  // result can end the test.
  ASSERT_EQ(::chdir(old.c_str()), 0);
  ASSERT_TRUE(ok);
  EXPECT_TRUE(diagnostics.lines().empty()) << diagnostics.lines().front();
  ASSERT_EQ(report.includes.size(), 1u);
  EXPECT_EQ(report.includes[0].path, "../base/inc.a2l");
  EXPECT_EQ(readFile(dir.file("work/out.a2l")), kMark + "A\r\nINCLUDED\r\nB\r\n");
}

TEST_F(A2L, AnIncludeNameWithANulNamesNoFile) {
  // The system would take the name only up to the NUL, and find the file named by that part: the
  // include fails as for a missing file instead, each attempt at one line that shows the NUL.
  writeFile(dir.file("base/inc.a2l"), "INCLUDED\n");
  writeFile(dir.file("base/inc"), "INC\n");
  struct Case {
    const char* what;
    std::string name;
    std::string shown;  // the resolved path as the lines show it
  };
  const std::vector<Case> cases = {
      {"a NUL before a suffix", std::string("inc.a2l\0.bak", 12),
       dir.file("base/inc.a2l\\x00.bak")},
      {"a NUL after a file's whole name", std::string("inc\0", 4), dir.file("base/inc\\x00")},
      {"only a NUL", std::string(1, '\0'), dir.file("base/\\x00")},
      // Cut at the NUL the name would be the target's, whose first stage it would then get.
      {"the target's name and a NUL", std::string("../out.a2l\0", 11),
       dir.file("out.a2l\\x00")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    diagnostics.clear();
    A2LReport report;
    ASSERT_TRUE(convert("A\n/include \"" + c.name + "\"\nB\n", &report));
    EXPECT_EQ(output(), kMark + "A\r\nB\r\n");
    ASSERT_EQ(diagnostics.lines().size(), 13u);
    for (const std::string& line : diagnostics.lines())
      EXPECT_EQ(line, "FileOpenError: cannot open \"" + c.shown + "\": No such file or directory");
    ASSERT_EQ(report.includes.size(), 1u);
    EXPECT_FALSE(report.includes[0].merged);
    EXPECT_EQ(report.includes[0].conversion.attempts, 13u);
  }
}

TEST_F(A2L, AnIncludeOfTheTargetGetsTheFirstStagesTextHoweverItIsSpelledAndWhateverWasThere) {
  // The first stage writes the target before the second reads it: an include that names the
  // target merges the first stage's text, whether a file was there before the call or not, and
  // whichever way its name (or the call's) leads there.
  ASSERT_EQ(::symlink(dir.path().c_str(), dir.file("alias").c_str()), 0);
  struct Spelling {
    const char* what;
    std::string name;     // resolved against base/
    bool relativeTarget;  // the call names the target from the directory it is in
  };
  const std::vector<Spelling> spellings = {
      {"relative", "../out.a2l", false},
      {"absolute", dir.file("out.a2l"), false},
      {"through ..", "../base/../out.a2l", false},
      {"through a link to the directory", "../alias/out.a2l", false},
      {"absolute, the call's target relative", dir.file("out.a2l"), true},
      {"relative, the call's target relative", "..\\out.a2l", true},
  };
  enum class Entry { unit, exported, extension };
  std::string old(4096, '\0');
  ASSERT_NE(::getcwd(old.data(), old.size()), nullptr);
  for (const Spelling& spelling : spellings) {
    const std::string line = "/include \"" + spelling.name + "\" /* c */";
    writeFile(dir.file("copy/main.a2l"), "A\n" + line + "\nB 0x\n");
    const std::string expected = kMark + "A\r\nA\r\n/include \"" + spelling.name +
                                 "\" \r\nB 0 \r\nB 0 \r\n";
    for (const Entry entry : {Entry::unit, Entry::exported, Entry::extension}) {
      for (const bool existed : {false, true}) {
        SCOPED_TRACE(std::string(spelling.what) + ", entry " +
                     std::to_string(static_cast<int>(entry)) +
                     (existed ? ", the target there before" : ", no target before"));
        ::unlink(dir.file("out.a2l").c_str());
        if (existed) writeFile(dir.file("out.a2l"), "OLD\n");
        // Twice: the second run finds the first one's target.
        for (int run = 0; run < 2; ++run) {
          diagnostics.clear();
          if (spelling.relativeTarget) {
            ASSERT_EQ(::chdir(dir.path().c_str()), 0);
          }
          const std::string target = spelling.relativeTarget ? "out.a2l" : dir.file("out.a2l");
          const std::string base = dir.file("base/main.a2l");
          const std::string source = dir.file("copy/main.a2l");
          bool ok = false;
          std::vector<std::string> lines;
          ravelkin_report r{};
          r.struct_size = sizeof r;
          switch (entry) {
            case Entry::unit: {
              A2LReport report;
              ok = ConvertToUtf8_A2L(base, source, target, services(), &report);
              r.includes_merged = report.includes.size() == 1 && report.includes[0].merged ? 1 : 0;
              lines = diagnostics.lines();
              break;
            }
            case Entry::exported:
              ok = api::convertToUtf8A2L(base.c_str(), source.c_str(), target.c_str()) != 0;
              r.includes_merged = 1;  // the export tells nothing but its result
              break;
            case Entry::extension: {
              ravelkin_options o{};
              o.struct_size = sizeof o;
              o.user = &lines;
              o.on_diagnostic = [](void* user, const char* l) {
                static_cast<std::vector<std::string>*>(user)->emplace_back(l);
              };
              ok = api::convertA2L(base.c_str(), source.c_str(), target.c_str(), &o, &r) != 0;
              break;
            }
          }
          ASSERT_EQ(::chdir(old.c_str()), 0);
          ASSERT_TRUE(ok);
          EXPECT_TRUE(lines.empty()) << lines.front();
          EXPECT_EQ(r.includes_merged, 1u);
          ASSERT_EQ(output(), expected) << "run " << run;
        }
      }
    }
  }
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
