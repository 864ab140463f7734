// The streaming A2L conversion against the whole-text reference (A2LOracle.hpp): the same bytes,
// the same diagnostic lines and the same report, with the stages passing pieces as small as one
// byte; an attempt that loses leaves nothing; a stage that fails after the decoder leaves the
// first stage's target.
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <filesystem>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "oracle/A2LOracle.hpp"
#include "oracle/Steps.hpp"
#include "pipeline/A2LPipeline.hpp"
#include "pipeline/IncludeStage.hpp"
#include "platform/PathRules.hpp"
#include "platform/posix/SysCalls.hpp"
#include "platform/SpillFile.hpp"
#include "Support.hpp"
#include "units/uFileEncoding.hpp"

namespace ravelkin {
namespace {

using test::readFile;
using test::TempDir;
using test::writeFile;

using test::kMark;
constexpr std::size_t kPieceSizes[] = {1, 2, 3, 7, 64, platform::kPieceSize};
// With the small pieces, the include stage holds at most this much of a line before it moves the
// line to a temporary file: most lines of the cases go through one.
std::size_t lineBudgetFor(std::size_t pieceSize) {
  return pieceSize < 64 ? 2 * pieceSize + 3 : pipeline::kHeldLineBudget;
}

// The files of one case: the main file's bytes and those of the files it may include.
struct Files {
  std::string main;
  std::vector<std::pair<std::string, std::string>> others;
};

class Pipeline : public ::testing::Test {
 protected:
  void TearDown() override {
    EXPECT_TRUE(tmp.entries().empty()) << "temporary files left: " << tmp.entries().size();
  }

  std::string main() const { return dir.file("main.a2l"); }
  std::string target() const { return dir.file("out.a2l"); }

  void place(const Files& files) {
    for (const auto& [name, bytes] : files.others) writeFile(dir.file(name), bytes);
    writeFile(main(), files.main);
  }

  // Runs the reference and then the stages with every piece size on `files`, and compares.
  void compare(const Files& files) {
    place(files);
    const std::string old = "the old target\r\n";
    writeFile(target(), old);
    test::RecordingDiagnostics oracleLines;
    A2LReport expected;
    const bool expectedOk = oracle::convertA2L(
        main(), main(), target(), {oracleLines, platform::realSysCalls()}, expected);
    const std::string expectedTarget = readFile(target());
    for (const std::size_t pieceSize : kPieceSizes) {
      SCOPED_TRACE("pieces of " + std::to_string(pieceSize));
      writeFile(target(), old);
      test::RecordingDiagnostics lines;
      A2LReport got;
      const bool ok = pipeline::convertA2L(main(), main(), target(),
                                           {lines, platform::realSysCalls()}, got,
                                           CandidateCodePages, pieceSize,
                                           lineBudgetFor(pieceSize));
      ASSERT_EQ(ok, expectedOk);
      ASSERT_EQ(readFile(target()), expectedTarget);
      ASSERT_EQ(lines.lines(), oracleLines.lines());
      EXPECT_EQ(got.main.codePage, expected.main.codePage);
      EXPECT_EQ(got.main.attempts, expected.main.attempts);
      EXPECT_EQ(got.main.crlf, expected.main.crlf);
      EXPECT_EQ(got.main.lf, expected.main.lf);
      EXPECT_EQ(got.main.cr, expected.main.cr);
      EXPECT_EQ(got.cleanup, expected.cleanup);
      EXPECT_EQ(got.rewritten, expected.rewritten);
      ASSERT_EQ(got.includes.size(), expected.includes.size());
      for (std::size_t i = 0; i < got.includes.size(); ++i) {
        EXPECT_EQ(got.includes[i].path, expected.includes[i].path);
        EXPECT_EQ(got.includes[i].merged, expected.includes[i].merged);
        EXPECT_EQ(got.includes[i].conversion.codePage, expected.includes[i].conversion.codePage);
        EXPECT_EQ(got.includes[i].conversion.attempts, expected.includes[i].conversion.attempts);
      }
      if (HasFailure()) return;
    }
  }

  TempDir dir;
  TempDir tmp;
  test::ScopedTmpDir scopedTmp{tmp.path()};
};

// After "/include" on a line, '/' and '\' become '_', so that no name leaves the directory.
std::string confine(std::string text) {
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find_first_of("\r\n", start);
    if (end == std::string::npos) end = text.size();
    const std::size_t keyword =
        pipeline::findIncludeKeyword(std::string_view(text).substr(start, end - start));
    if (keyword != std::string_view::npos) {
      for (std::size_t i = start + keyword + 8; i < end; ++i) {
        if (text[i] == '/' || text[i] == '\\') text[i] = '_';
      }
    }
    start = end + 1;
  }
  return text;
}

TEST(IncludeKeyword, IsFoundWhereverItStandsAndOnlyWhole) {
  // Against a plain search, at every offset of texts longer than one 16-byte step, with near
  // misses before it and cut-off keywords at the end.
  auto naive = [](std::string_view line) {
    for (std::size_t i = 0; i + 8 <= line.size(); ++i) {
      bool match = true;
      for (std::size_t k = 0; k < 8 && match; ++k) {
        char c = line[i + k];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        match = c == "/include"[k];
      }
      if (match) return i;
    }
    return std::string_view::npos;
  };
  const std::vector<std::string> keywords = {"/include", "/INCLUDE", "/iNcLuDe", "/Include"};
  const std::vector<std::string> misses = {"/i", "/inc", "/includ", "/IncludX", "/ /i/", "i/",
                                           "/\xC9nclude", "//i"};
  for (std::size_t offset = 0; offset < 40; ++offset) {
    for (const auto& miss : misses) {
      for (const auto& keyword : keywords) {
        std::string text(offset, 'x');
        text.insert(offset / 2, miss);
        const std::string with = text + keyword + " tail";
        ASSERT_EQ(pipeline::findIncludeKeyword(with), naive(with)) << with;
        const std::string cut = text + keyword.substr(0, offset % 8);
        ASSERT_EQ(pipeline::findIncludeKeyword(cut), naive(cut)) << cut;
      }
    }
  }
}

TEST_F(Pipeline, MatchesTheWholeTextConversionOnTheFuzzCorpus) {
  const std::filesystem::path corpus =
      std::filesystem::path(RAVELKIN_TESTS_DIR) / "fuzz/corpus/a2l";
  std::size_t cases = 0;
  for (const auto& entry : std::filesystem::directory_iterator(corpus)) {
    SCOPED_TRACE(entry.path().filename().string());
    const std::string in = readFile(entry.path().string()).substr(0, 65536);
    std::vector<std::string> parts;
    std::size_t pos = 0;
    while (parts.size() < 3) {
      const std::size_t cut = in.find("\n#file\n", pos);
      if (cut == std::string::npos) break;
      parts.push_back(in.substr(pos, cut - pos));
      pos = cut + 7;
    }
    parts.push_back(in.substr(pos));
    for (const char* name : {"a", "b", "c"}) ::unlink(dir.file(name).c_str());
    Files files{confine(parts[0]), {}};
    const char* names[] = {"a", "b", "c"};
    for (std::size_t i = 1; i < parts.size(); ++i)
      files.others.emplace_back(names[i - 1], parts[i]);
    compare(files);
    if (HasFailure()) return;
    ++cases;
  }
  EXPECT_GT(cases, 10u);
}

// Texts made of the pieces every rule starts, ends or turns on, so that with one-byte pieces each
// of them is cut everywhere; includes of files that exist, do not, are the main file or the target.
std::string randomText(std::mt19937& random, std::size_t tokens, bool withIncludes) {
  static const std::vector<std::string> kTokens = {
      "/begin A2ML", "/end A2ML", "/begin IF_DATA", "/end IF_DATA", "/*", "*/", "0x", " ", "\t",
      "\r", "\n", "\r\n", "\r\n", "\n\n", "word", "x", "caf\xC3\xA9", "/", "*", "0", "\f",
      "/begin", "/end", "A2ML", "IF_DATA"};
  static const std::vector<std::string> kIncludes = {
      "/include \"a\"", "/INCLUDE \"b\" tail", "/include \"missing\"", "/include \"out.a2l\"",
      "/Include \"main.a2l\"", "/include b"};
  std::string text;
  for (std::size_t i = 0; i < tokens; ++i) {
    if (withIncludes && random() % 12 == 0) {
      text += "\n" + kIncludes[random() % kIncludes.size()] + "\n";
    } else {
      text += kTokens[random() % kTokens.size()];
    }
  }
  return text;
}

TEST_F(Pipeline, MatchesTheWholeTextConversionOnRandomTexts) {
  std::mt19937 random(20261223);
  for (int round = 0; round < 40; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    Files files;
    files.main = randomText(random, 10 + random() % 60, true);
    // Now and then a byte that strict UTF-8 refuses, near the end: the first attempt then fails
    // after its includes were merged.
    if (round % 4 == 1) files.main += "\xB0\n";
    files.others = {{"a", randomText(random, random() % 30, false)},
                    {"b", round % 3 == 0 ? "B \xE9\n" : randomText(random, random() % 30, false)}};
    ::unlink(target().c_str());
    compare(files);
    if (HasFailure()) return;
  }
}

TEST_F(Pipeline, MatchesTheWholeTextConversionOnIncludeLinesThatLeaveCommentsOpen) {
  // Include lines with comment marks, A2ML keywords and quotes before the keyword and after the
  // name, among text that opens and closes comments and blocks: whether the comment rule leaves
  // a comment open after the line, and where it began, is judged alike. With the small pieces
  // most of these lines go through a spill file.
  static const std::vector<std::string> kAround = {
      "/*", "*/", " ", "x", "/", "*", "\"", "//", "/**/", "*/*", "/*/", "/begin A2ML", "/end A2ML"};
  static const std::vector<std::string> kBetween = {" ", "", " /* ", " */ "};
  static const std::vector<std::string> kNames = {"a", "missing", "out.a2l", "main.a2l"};
  std::mt19937 random(31);
  const auto around = [&] {
    std::string text;
    for (std::size_t n = random() % 4; n > 0; --n) text += kAround[random() % kAround.size()];
    return text;
  };
  for (int round = 0; round < 60; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    Files files;
    for (std::size_t lines = 1 + random() % 6; lines > 0; --lines) {
      files.main += randomText(random, random() % 8, false) + "\n";
      files.main += around() + (random() % 2 == 0 ? "/include" : "/INCLUDE") +
                    kBetween[random() % kBetween.size()] + "\"" + kNames[random() % kNames.size()] +
                    "\"" + around() + "\n";
    }
    files.main += randomText(random, random() % 8, false);
    files.others = {{"a", randomText(random, random() % 12, false)}};
    compare(files);
    if (HasFailure()) return;
  }
}

TEST_F(Pipeline, CleanFileMatchesTheWholeTextCleanUp) {
  std::mt19937 random(7);
  for (int round = 0; round < 30; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    writeFile(main(), randomText(random, random() % 80, false));
    text::StringList lines = oracle::loadStringList(main(), 65001, platform::realSysCalls());
    CleanupCounts expectedCounts{};
    PreProcessA2LStr(lines, &expectedCounts);
    for (const std::size_t pieceSize : kPieceSizes) {
      SCOPED_TRACE("pieces of " + std::to_string(pieceSize));
      ::unlink(target().c_str());
      CleanupCounts counts{};
      pipeline::cleanFile(main(), target(), platform::realSysCalls(), &counts, pieceSize);
      ASSERT_EQ(readFile(target()), kMark + lines.text());
      ASSERT_EQ(counts, expectedCounts);
    }
  }
}

TEST_F(Pipeline, AStrictUtf8AttemptThatFailsLateLeavesNothing) {
  // More than the writer buffers: the strict UTF-8 attempt has written a file next to the target
  // before its last byte fails; its include's diagnostic lines must not be seen twice.
  std::string big = "/include \"missing\"\n";
  while (big.size() < (std::size_t{3} << 20)) big += "LINE /* c */ 0x\n";
  big += "\xB0\n";
  writeFile(main(), big);
  writeFile(target(), "old\n");
  test::RecordingDiagnostics lines;
  A2LReport report;
  ASSERT_TRUE(ConvertToUtf8_A2L(main(), main(), target(), {lines, platform::realSysCalls()},
                                &report));
  EXPECT_EQ(report.main.codePage, 54936);
  EXPECT_EQ(report.main.attempts, 2u);
  ASSERT_EQ(report.includes.size(), 1u);
  const auto got = lines.lines();
  ASSERT_EQ(got.size(), 1u + 13u);
  EXPECT_EQ(test::kindOf(got[0]), "EncodingError");
  for (std::size_t i = 1; i < got.size(); ++i) EXPECT_EQ(test::kindOf(got[i]), "FileOpenError");
  EXPECT_EQ(dir.entries(), (std::vector<std::string>{"main.a2l", "out.a2l"}));
  EXPECT_TRUE(report.rewritten);
  const std::string out = readFile(target());
  EXPECT_EQ(out.substr(0, 3 + 16), kMark + "LINE 0 \r\nLINE 0 ");
  EXPECT_EQ(out.substr(out.size() - 5), "\xEF\xBF\xBD\r\n");  // GB18030 replaces the lone byte
}

TEST_F(Pipeline, ExpandA2LIncludesStreamsTheTargetBackIntoItself) {
  writeFile(dir.file("inc.a2l"), "INC \xC4\xE3 0x\n");  // GB18030: its own trial reads it
  struct Case {
    const char* what;
    std::string target;    // as the first stage would have written it
    std::string expected;  // after the mark
    std::size_t lines;
  };
  const std::vector<Case> cases = {
      {"include and clean-up", kMark + "A /* c */\r\n/include \"inc.a2l\"\r\nB\r\n",
       "A \r\nINC \xE4\xBD\xA0 0 \r\nB\r\n", 1},
      // The target names itself: it is read as it stands, before it is replaced.
      {"the target itself", kMark + "T\r\n/include \"out.a2l\"\r\n",
       "T\r\nT\r\n/include \"out.a2l\"\r\n", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    writeFile(target(), c.target);
    test::RecordingDiagnostics lines;
    A2LReport report;
    oracle::ExpandA2LIncludes(main(), target(), {lines, platform::realSysCalls()}, &report);
    EXPECT_EQ(readFile(target()), kMark + c.expected);
    EXPECT_EQ(lines.lines().size(), c.lines);
    EXPECT_TRUE(report.rewritten);
  }
  // A target that is not UTF-8 costs one line and stays as it is.
  writeFile(target(), "\xFF\r\n");
  test::RecordingDiagnostics lines;
  A2LReport report;
  oracle::ExpandA2LIncludes(main(), target(), {lines, platform::realSysCalls()}, &report);
  EXPECT_EQ(readFile(target()), "\xFF\r\n");
  ASSERT_EQ(lines.lines().size(), 1u);
  EXPECT_EQ(test::kindOf(lines.lines()[0]), "EncodingError");
  EXPECT_FALSE(report.rewritten);
}

TEST_F(Pipeline, ADryRunsTargetStandsForTheFileItsAliasNames) {
  // The real target holds something else: the include of it must read what the call makes.
  writeFile(target(), "OTHER\n");
  const std::string dry = dir.file("dry.a2l");
  const std::string alias = target();
  writeFile(main(), "A\n/include \"out.a2l\" /* c */\nB 0x\n");
  test::RecordingDiagnostics lines;
  A2LReport report;
  ASSERT_TRUE(ConvertToUtf8_A2L(main(), main(), dry, {lines, platform::realSysCalls()}, &report,
                                CandidateCodePages, &alias));
  EXPECT_EQ(readFile(dry), kMark + "A\r\nA\r\n/include \"out.a2l\" \r\nB 0 \r\nB 0 \r\n");
  EXPECT_EQ(readFile(target()), "OTHER\n");
  ASSERT_EQ(report.includes.size(), 1u);
  EXPECT_EQ(report.includes[0].path, alias);
  EXPECT_TRUE(lines.lines().empty());

  writeFile(dry, kMark + "T\r\n/include \"out.a2l\"\r\n");
  oracle::ExpandA2LIncludes(main(), dry, {lines, platform::realSysCalls()}, nullptr,
                            CandidateCodePages, &alias);
  EXPECT_EQ(readFile(dry), kMark + "T\r\nT\r\n/include \"out.a2l\"\r\n");
  EXPECT_TRUE(lines.lines().empty());
}

// ----- include names no file can have ----------------------------------------------------------

TEST_F(Pipeline, AnIncludeNameLongerThanAnyPathIsDroppedAtOneLine) {
  const std::size_t limit = platform::impossiblePathLength(platform::kNativeFlavour);
  // The name starts with a tab and has a character cut by its 64th byte: the line shows both
  // escaped.
  const std::string start = "\t" + std::string(62, 'n') + "\xC3\xA9";
  const std::string longName = start + std::string(limit, 'x');
  struct Case {
    const char* what;
    std::string keyword;  // up to the opening quote
    std::string name;
    std::string rest;     // the closing quote and what follows it
    std::size_t lines;    // FileOpenError lines
    const char* shown;    // for a name dropped at one line: how its first bytes are shown
  };
  const std::vector<Case> cases = {
      // Within the limit as before: it resolves to no path, and each code page says so.
      {"one byte short of the limit", "/include \"", std::string(limit - 1, 'x'), "\"", 13,
       nullptr},
      {"the limit", "/include \"", start + std::string(limit - start.size(), 'x'), "\"", 1,
       "\\x09nnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnn\\xC3..."},
      {"far past the limit, absolute, text after it", "/INCLUDE \"",
       "/" + longName + std::string(3 * limit, 'y'), "\" tail", 1,
       "/\\x09nnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnn..."},
      // Without a closing quote it is no include line: it goes on as it is.
      {"no closing quote", "/include \"", longName, "", 0, nullptr},
  };
  struct Route {
    const char* what;
    bool expand;  // the second stage on its own, over a target that holds the text
    std::size_t pieceSize;
  };
  const Route routes[] = {{"whole pass", false, platform::kPieceSize},
                          {"whole pass, the line spilled", false, 7},
                          {"second stage alone", true, platform::kPieceSize},
                          {"second stage alone, the line spilled", true, 7}};
  for (const Case& c : cases) {
    const std::string line = c.keyword + c.name + c.rest;
    const std::string kept = c.lines == 0 ? line + "\r\n" : "";
    for (const Route& route : routes) {
      SCOPED_TRACE(std::string(c.what) + ", " + route.what);
      test::RecordingDiagnostics lines;
      A2LReport report;
      if (route.expand) {
        writeFile(target(), kMark + "A\r\n" + line + "\r\nB\r\n");
        pipeline::expandIncludes(main(), target(), {lines, platform::realSysCalls()}, &report,
                                 CandidateCodePages, false, route.pieceSize,
                                 lineBudgetFor(route.pieceSize));
      } else {
        writeFile(main(), "A\n" + line + "\nB\n");
        ASSERT_TRUE(pipeline::convertA2L(main(), main(), target(),
                                         {lines, platform::realSysCalls()}, report,
                                         CandidateCodePages, route.pieceSize,
                                         lineBudgetFor(route.pieceSize)));
      }
      EXPECT_TRUE(report.rewritten);
      EXPECT_TRUE(readFile(target()) == kMark + "A\r\n" + kept + "B\r\n");
      const auto got = lines.lines();
      ASSERT_EQ(got.size(), c.lines);
      for (const std::string& l : got) EXPECT_EQ(test::kindOf(l), "FileOpenError") << l;
      ASSERT_EQ(report.includes.size(), c.lines == 0 ? 0u : 1u);
      if (c.lines == 0) continue;
      EXPECT_FALSE(report.includes[0].merged);
      if (c.shown == nullptr) continue;
      EXPECT_NE(got[0].find('"' + std::string(c.shown) + '"'), std::string::npos) << got[0];
      EXPECT_NE(got[0].find(" " + std::to_string(c.name.size()) + " bytes"), std::string::npos)
          << got[0];
      EXPECT_EQ(report.includes[0].path, c.name.substr(0, 64) + "...");
    }
  }
}

// ----- held text that the temporary directory takes no file for --------------------------------

// Refuses spill files (a new file, with or without a name, opened for reading and writing) in
// gNoSpillsIn, and counts the refusals. The writer's new file beside the target (write only) is
// let through.
std::string gNoSpillsIn;
std::atomic<int> gSpillsRefused{0};
int refusingSpillsOpen(const char* path, int flags, mode_t mode) {
  std::string_view p(path);
  bool spill = (flags & O_RDWR) != 0 && (flags & O_CREAT) != 0;
#if defined(O_TMPFILE)
  if ((flags & O_TMPFILE) == O_TMPFILE && (flags & O_ACCMODE) == O_RDWR) {
    spill = true;
    p = p.substr(0, p.find_last_not_of('/') + 1);
  } else
#endif
  {
    p = p.substr(0, p.rfind('/'));
  }
  if (spill && !gNoSpillsIn.empty() && p == gNoSpillsIn) {
    ++gSpillsRefused;
    errno = EACCES;
    return -1;
  }
  return platform::realSysCalls().open(path, flags, mode);
}

TEST_F(Pipeline, HeldTextThatTheTemporaryDirectoryTakesNoFileForWaitsBesideTheTargetElseInMemory) {
  // More of an A2ML block than the clean-up holds in memory, and a first line in it longer than
  // the include stage holds: both spill, with TMPDIR naming a directory that does not exist.
  std::string block = "/begin A2ML\n" + std::string(std::size_t{3} << 20, 'w') + "\n";
  while (block.size() < (std::size_t{5} << 20)) block += "  struct Protocol_Layer { uint; };\n";
  block += "/end A2ML";
  const std::string text = "A\n" + block + " B\nC\n";
  writeFile(main(), text);
  std::string firstStage = kMark;
  for (const char c : text) firstStage += c == '\n' ? std::string("\r\n") : std::string(1, c);
  const std::string cleaned = kMark + "A\r\n B\r\nC\r\n";

  const test::ScopedTmpDir missing{dir.file("missing")};
  platform::SysCalls sys = platform::realSysCalls();
  sys.open = refusingSpillsOpen;
  struct Case {
    const char* what;
    bool refuseBeside;      // the target's directory takes no spill file either
    bool expand;            // the second stage on its own, over the first stage's target
    std::size_t memory;     // for the held text that waits in memory
    bool rewritten;
  };
  const Case cases[] = {
      {"beside the target", false, false, platform::SpillRoom::kMemoryBudget, true},
      {"in memory", true, false, platform::SpillRoom::kMemoryBudget, true},
      {"in memory, second stage alone", true, true, platform::SpillRoom::kMemoryBudget, true},
      // As when no spill file could be had at all: one line, and the target is the first stage's.
      {"past the memory budget, second stage alone", true, true, std::size_t{1} << 20, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    gNoSpillsIn = c.refuseBeside ? dir.path() : std::string();
    gSpillsRefused = 0;
    test::RecordingDiagnostics lines;
    A2LReport report;
    if (c.expand) {
      writeFile(target(), firstStage);
      pipeline::expandIncludes(main(), target(), {lines, sys}, &report, CandidateCodePages, false,
                               platform::kPieceSize, pipeline::kHeldLineBudget, nullptr,
                               c.memory);
    } else {
      ::unlink(target().c_str());
      ASSERT_TRUE(ConvertToUtf8_A2L(main(), main(), target(), {lines, sys}, &report));
    }
    gNoSpillsIn.clear();
    EXPECT_EQ(report.rewritten, c.rewritten);
    EXPECT_TRUE(readFile(target()) == (c.rewritten ? cleaned : firstStage));
    EXPECT_EQ(gSpillsRefused > 0, c.refuseBeside);
    if (c.rewritten) {
      EXPECT_TRUE(lines.lines().empty()) << lines.lines()[0];
    } else {
      ASSERT_EQ(lines.lines().size(), 1u);
      EXPECT_EQ(test::kindOf(lines.lines()[0]), "TempFileError") << lines.lines()[0];
    }
    EXPECT_EQ(dir.entries(), (std::vector<std::string>{"main.a2l", "out.a2l"}));
  }
}

// ----- a stage after the decoder fails ---------------------------------------------------------

// Which calls fail: the `nth` read or write (counted from 1) on a file whose path starts with
// `under`, with errno `error`. Tests run one at a time in this process.
struct StrikePlan {
  std::string under;
  bool onWrite = true;
  int nth = 1;
  int error = EIO;
  std::atomic<int> seen{0};
  std::atomic<int> struck{0};
  std::atomic<int> named{0};  // calls on a file under `under` that still had a name
};
StrikePlan* gStrike = nullptr;

bool strikes(int fd, bool isWrite) {
  if (gStrike == nullptr || gStrike->onWrite != isWrite) return false;
  char link[64];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  char path[PATH_MAX];
  const ssize_t n = ::readlink(link, path, sizeof path - 1);
  if (n <= 0) return false;
  const std::string_view shown(path, static_cast<std::size_t>(n));
  if (shown.substr(0, gStrike->under.size()) != gStrike->under) return false;
  constexpr std::string_view kNoName = " (deleted)";
  if (shown.size() < kNoName.size() || shown.substr(shown.size() - kNoName.size()) != kNoName)
    ++gStrike->named;
  if (++gStrike->seen != gStrike->nth) return false;
  ++gStrike->struck;
  return true;
}
ssize_t strikingWrite(int fd, const void* buffer, size_t size) {
  if (strikes(fd, true)) {
    errno = gStrike->error;
    return -1;
  }
  return platform::realSysCalls().write(fd, buffer, size);
}
ssize_t strikingRead(int fd, void* buffer, size_t size) {
  if (strikes(fd, false)) {
    errno = gStrike->error;
    return -1;
  }
  return platform::realSysCalls().read(fd, buffer, size);
}

TEST_F(Pipeline, AFailureAfterTheDecoderLeavesTheFirstStagesTarget) {
  // An include larger than one read, so that its temporary file is read back in several calls.
  std::string large;
  while (large.size() < (std::size_t{3} << 19)) large += "INC /* x */ 0x\n";
  writeFile(dir.file("inc.a2l"), large);
  writeFile(dir.file("missing-free.a2l"), "FREE\n");
  const std::string mainText = "A /* c */\n/include \"inc.a2l\"\nB 0x\n";
  writeFile(main(), mainText);
  // The first stage's text, for comparison.
  writeFile(dir.file("first.a2l"), "");
  test::RecordingDiagnostics ignored;
  ASSERT_TRUE(ConvertToUtf8(main(), dir.file("first.a2l"), {ignored, platform::realSysCalls()}));
  const std::string firstStage = readFile(dir.file("first.a2l"));
  ::unlink(dir.file("first.a2l").c_str());

  struct Case {
    const char* what;
    std::string under;
    bool onWrite;
    int nth;
    bool rewritten;             // the merged text reached the target after all
    const char* lastLineKind;   // of the one line the failure costs
  };
  const std::vector<Case> cases = {
      {"the target cannot be written", dir.path() + "/", true, 1, false, "FileWriteError"},
      {"the include's temporary file fails after part of it went on", tmp.path() + "/", false, 2,
       false, "FileReadError"},
      // Nothing of it went on yet: it is left out, as a file that cannot be read is.
      {"the include's temporary file fails at once", tmp.path() + "/", false, 1, true,
       "FileReadError"},
  };
  platform::SysCalls sys = platform::realSysCalls();
  sys.write = strikingWrite;
  sys.read = strikingRead;
  sys.backgroundIo = false;  // the plan counts the calls on several files: one at a time, in order
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    writeFile(target(), "old\n");
    StrikePlan plan;
    plan.under = c.under;
    plan.onWrite = c.onWrite;
    plan.nth = c.nth;
    gStrike = &plan;
    test::RecordingDiagnostics lines;
    A2LReport report;
    const bool ok = ConvertToUtf8_A2L(main(), main(), target(), {lines, sys}, &report);
    gStrike = nullptr;
    ASSERT_EQ(plan.struck, 1);
    EXPECT_TRUE(ok);
    EXPECT_EQ(report.main.codePage, 65001);
    EXPECT_EQ(report.rewritten, c.rewritten);
    const auto got = lines.lines();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(test::kindOf(got[0]), c.lastLineKind) << got[0];
    const std::string out = readFile(target());
    if (c.rewritten) {
      EXPECT_EQ(out, kMark + "A \r\nB 0 \r\n");
    } else {
      EXPECT_EQ(out, firstStage);
      EXPECT_EQ(report.cleanup, CleanupCounts{});
    }
    EXPECT_EQ(dir.entries(),
              (std::vector<std::string>{"inc.a2l", "main.a2l", "missing-free.a2l", "out.a2l"}));
    EXPECT_TRUE(tmp.entries().empty());
  }
}

TEST_F(Pipeline, ALongLineWaitsInAFileWithoutANameAndItsFailureLeavesTheFirstStagesTarget) {
  writeFile(main(), "A /* c */ 0x\nSHORT\nTWO /* c */ LINES\n");
  platform::SysCalls sys = platform::realSysCalls();
  sys.write = strikingWrite;
  sys.backgroundIo = false;  // the plan counts the calls on several files: one at a time, in order
  // Lines longer than 4 bytes go through a spill file: none of it ever has a name anyone else
  // could open, and the text comes out as with lines held in memory.
  {
    test::RecordingDiagnostics held;
    A2LReport heldReport;
    ASSERT_TRUE(pipeline::convertA2L(main(), main(), target(), {held, platform::realSysCalls()},
                                     heldReport, CandidateCodePages));
    const std::string expected = readFile(target());
    writeFile(target(), "old\n");
    StrikePlan plan;
    plan.under = tmp.path() + "/";
    plan.nth = 1 << 30;
    gStrike = &plan;
    test::RecordingDiagnostics lines;
    A2LReport report;
    const bool ok = pipeline::convertA2L(main(), main(), target(), {lines, sys}, report,
                                         CandidateCodePages, 3, 4);
    gStrike = nullptr;
    EXPECT_TRUE(ok);
    EXPECT_GT(plan.seen, 0);
    EXPECT_EQ(plan.named, 0);
    EXPECT_EQ(readFile(target()), expected);
    EXPECT_TRUE(lines.lines().empty());
  }
  // Its first write fails.
  writeFile(target(), "old\n");
  StrikePlan plan;
  plan.under = tmp.path() + "/";
  plan.error = ENOSPC;
  gStrike = &plan;
  test::RecordingDiagnostics lines;
  A2LReport report;
  const bool ok = pipeline::convertA2L(main(), main(), target(), {lines, sys}, report,
                                       CandidateCodePages, 3, 4);
  gStrike = nullptr;
  ASSERT_EQ(plan.struck, 1);
  EXPECT_TRUE(ok);
  EXPECT_FALSE(report.rewritten);
  EXPECT_EQ(readFile(target()), kMark + "A /* c */ 0x\r\nSHORT\r\nTWO /* c */ LINES\r\n");
  ASSERT_EQ(lines.lines().size(), 1u);
  EXPECT_EQ(test::kindOf(lines.lines()[0]), "TempFileError") << lines.lines()[0];
  EXPECT_EQ(dir.entries(), (std::vector<std::string>{"main.a2l", "out.a2l"}));
}

}  // namespace
}  // namespace ravelkin
