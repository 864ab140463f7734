// The code-page trial as a whole: what lands in the target, which code page wins, the
// diagnostic lines of failures, and what happens to an existing target.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "codecs/Decoder.hpp"
#include "convert/TextFile.hpp"
#include "pipeline/A2LPipeline.hpp"
#include "platform/Diagnostics.hpp"
#include "platform/Error.hpp"
#include "platform/posix/SysCalls.hpp"
#include "simd/Reference.hpp"
#include "Support.hpp"
#include "text/StringList.hpp"
#include "units/uA2LPreprocessor.hpp"
#include "units/uFileEncoding.hpp"

namespace ravelkin {
namespace {

using test::readFile;
using test::TempDir;
using test::writeFile;

using test::kMark;

class Convert : public ::testing::Test, protected test::RecordedRun {
 protected:
  bool convert(const std::string& source, const std::string& target,
               ConversionReport* report = nullptr) {
    return ConvertToUtf8(source, target, services(), report);
  }

  TempDir dir;
};

struct TrialCase {
  const char* what;
  std::string source;
  std::string target;  // without the mark
  std::int32_t winner;
};

TEST_F(Convert, WritesTheUtf8FileFormWithTheFirstCodePageThatReadsTheFile) {
  const std::vector<TrialCase> cases = {
      {"plain ASCII", "a\r\nb\r\n", "a\r\nb\r\n", 65001},
      {"UTF-8 without a mark", "caf\xC3\xA9\n", "caf\xC3\xA9\r\n", 65001},
      {"UTF-8 with a mark keeps one mark", kMark + "x\n", "x\r\n", 65001},
      {"a mark alone", kMark, "", 65001},
      {"two marks: the second is text", kMark + kMark + "x", kMark + "x\r\n", 65001},
      {"empty file", "", "", 65001},
      {"mixed line ends", "a\rb\nc\r\n", "a\r\nb\r\nc\r\n", 65001},
      {"no final break", "a\nlast", "a\r\nlast\r\n", 65001},
      {"only breaks", "\r\n\n\r", "\r\n\r\n\r\n", 65001},
      {"NUL bytes are text", std::string("a\0b", 3), std::string("a\0b\r\n", 5), 65001},
      // Not UTF-8: GB18030 reads everything. E9 before LF is no GB18030 pair: one U+FFFD.
      {"Latin-1 falls to GB18030", "caf\xE9\n", "caf\xEF\xBF\xBD\r\n", 54936},
      {"GB18030 pair", "\xC4\xE3\xBA\xC3\n", "\xE4\xBD\xA0\xE5\xA5\xBD\r\n", 54936},
      {"UTF-16 with a mark is not UTF-8 either", std::string("\xFF\xFE\n\0", 4),
       std::string("\xEF\xBF\xBD\xEF\xBF\xBD\r\n\0\r\n", 11), 54936},
      // Only the UTF-8 entry skips a mark: GB18030 reads EF BB and BF E9 as two characters.
      {"a mark before bytes that are not UTF-8", kMark + "\xE9x\n",
       "\xE9\x94\x98\xE5\x9D\x97x\r\n", 54936},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    diagnostics.clear();
    const std::string source = dir.file("source");
    const std::string target = dir.file("target");
    writeFile(source, c.source);
    ConversionReport report;
    ASSERT_TRUE(convert(source, target, &report));
    EXPECT_EQ(readFile(target), kMark + c.target);
    EXPECT_EQ(report.codePage, c.winner);
    // One diagnostic line for each failed attempt before the winner.
    EXPECT_EQ(diagnostics.lines().size(), report.attempts - 1);
    if (c.winner == 54936) {
      EXPECT_EQ(kinds(), std::vector<std::string>{"EncodingError"});
    }
  }
}

TEST_F(Convert, TriesTheCodePagesInTheDocumentedOrder) {
  // The order is part of what a conversion gives: a file is read by the first code page that
  // reads it, and most files are read by several (GB18030 and Latin-1 read almost any bytes), so
  // swapping two entries changes the target of every file both read.
  const std::array<std::int32_t, 13> documented = {65001, 54936, 28591, 51936, 51949, 51950, 65000,
                                                   51932, 50227, 20127, 12000, 12001, 0};
  EXPECT_EQ(CandidateCodePages, documented);
}

struct ListCase {
  const char* what;
  std::vector<std::int32_t> codePages;
  std::string source;
  std::string target;  // without the mark
  std::int32_t winner;
  std::size_t lines;  // diagnostic lines
};

TEST_F(Convert, LenientCodePagesFailOnlyForLackOfADecoderOrOfCharacters) {
  const std::vector<ListCase> cases = {
      // Designations alone decode to nothing: that reading fails, the next one wins.
      {"escape sequences only", {50227, 20127}, "\x1B$)A", "\x1B$)A\r\n", 20127, 1},
      // Only the UTF-8 entry skips a mark; the others decode its bytes as text.
      {"a mark read as Latin-1", {28591}, kMark + "x", "\xC3\xAF\xC2\xBB\xC2\xBFx\r\n", 28591, 0},
      {"a mark read as US-ASCII", {20127}, kMark + "x",
       "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBDx\r\n", 20127, 0},
      // An empty file decodes to no lines, which is no failure.
      {"an empty file", {50227}, "", "", 50227, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    diagnostics.clear();
    const std::string source = dir.file("source");
    const std::string target = dir.file("target");
    writeFile(source, c.source);
    ConversionReport report;
    ASSERT_TRUE(ConvertToUtf8(source, target, services(), &report, c.codePages));
    EXPECT_EQ(readFile(target), kMark + c.target);
    EXPECT_EQ(report.codePage, c.winner);
    ASSERT_EQ(diagnostics.lines().size(), c.lines);
    if (c.lines > 0) {
      EXPECT_NE(diagnostics.lines()[0].find("no characters decoded"), std::string::npos)
          << diagnostics.lines()[0];
    }
  }
}

TEST_F(Convert, LargeFilesGiveTheSameTextFormPieceByPiece) {
  // Several megabytes, so that the file is read in pieces: CR LF only for the first pieces (taken
  // as they are), then a lone LF, a lone CR, and a CR LF split at a piece boundary.
  std::string text;
  while (text.size() < (std::size_t{5} << 19)) text += "  /begin MEASUREMENT x \"\xC3\xA4\"\r\n";
  text += "lf\ncr\r";
  text.resize((std::size_t{3} << 20) - 1, 'y');
  text += "\r\nlast";
  writeFile(dir.file("big"), text);
  ASSERT_TRUE(convert(dir.file("big"), dir.file("out")));
  text::StringList expected;
  expected.setText(text);
  EXPECT_TRUE(readFile(dir.file("out")) == kMark + expected.text());
}

TEST_F(Convert, PieceBoundariesKeepTheTextTheCountsAndTheDiagnostics) {
  // What sits at the end of the first read piece (a megabyte) decides how each piece is taken:
  // as it is, rewritten, or carried over into the next. The target, the line-break counts and
  // the place a diagnostic names must not depend on it.
  const std::size_t piece = std::size_t{1} << 20;
  const std::string a(piece, 'a');
  auto upTo = [&](std::size_t n) { return a.substr(0, n); };
  std::string pairs;  // one piece of CR LF lines
  while (pairs.size() + 3 <= piece - 2) pairs += "x\r\n";
  pairs.resize(piece - 2, 'y');
  pairs += "\r\n";
  struct Case {
    const char* what;
    std::string source;
    const char* error;  // what the diagnostic says, or nullptr
  };
  const Case cases[] = {
      {"CR LF across the boundary", upTo(piece - 1) + "\r\nb\r\n", nullptr},
      {"CR LF text ending at the boundary", pairs + "tail", nullptr},
      {"exactly one piece of CR LF text", pairs, nullptr},
      {"exactly one piece, open last line", a, nullptr},
      {"a mark, then a piece and more", kMark + a + "\n", nullptr},
      {"lone CR at the boundary", upTo(piece - 1) + "\rb", nullptr},
      {"lone CR ending a file of one piece", upTo(piece - 1) + "\r", nullptr},
      {"CR LF across the boundary, then a lone LF", upTo(piece - 1) + "\r\n\nb", nullptr},
      {"rewritten piece ending in a CR, LF after it", "x\n" + upTo(piece - 3) + "\r\nb\r\n",
       nullptr},
      {"the same, then a lone LF", "x\n" + upTo(piece - 3) + "\r\n\nb\r\n", nullptr},
      {"CR LF text, a CR at the boundary, then a lone CR",
       pairs.substr(0, piece - 1) + "\rb\r\n", nullptr},
      {"lone LF after the boundary", a + "\nb\r\n", nullptr},
      {"a character across the boundary", upTo(piece - 1) + "\xC3\xA9\r\n", nullptr},
      {"a four-byte character across it", upTo(piece - 2) + "\xF0\x9F\x98\x80\n", nullptr},
      {"a lone CR, then a character across it", upTo(piece - 2) + "\r\xC3\xA9\r\n", nullptr},
      {"ill-formed just before it", upTo(piece - 1) + "\xFF\r\n",
       "ill-formed UTF-8 sequence at byte offset 1048575"},
      {"ill-formed just after it", a + "\xFF\r\n",
       "ill-formed UTF-8 sequence at byte offset 1048576"},
      {"a lead byte, then ASCII after it", upTo(piece - 1) + "\xC3" "a",
       "ill-formed UTF-8 sequence at byte offset 1048575"},
      {"cut at the very end", a + "\xE2\x82",
       "incomplete UTF-8 sequence at the end, byte offset 1048576"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    writeFile(dir.file("source"), c.source);
    convert::LineEndCounts counts;
    if (c.error != nullptr) {
      try {
        convert::convertFile(dir.file("source"), dir.file("target"), 65001,
                             platform::realSysCalls(), &counts);
        ADD_FAILURE() << "no error";
      } catch (const platform::Error& e) {
        EXPECT_NE(std::string(e.what()).find(c.error), std::string::npos) << e.what();
      }
      continue;
    }
    convert::convertFile(dir.file("source"), dir.file("target"), 65001,
                         platform::realSysCalls(), &counts);
    std::string_view body(c.source);
    if (body.substr(0, 3) == kMark) body.remove_prefix(3);
    std::string expected(2 * body.size() + 2, '\0');
    simd::FormedBreaks want;
    expected.resize(static_cast<std::size_t>(
        simd::reference::writeTextForm(body, expected.data(), true, &want) -
        expected.data()));
    EXPECT_TRUE(readFile(dir.file("target")) == kMark + expected) << "the target differs";
    EXPECT_EQ(counts.crlf, want.crlf);
    EXPECT_EQ(counts.lf, want.lf);
    EXPECT_EQ(counts.cr, want.cr);
  }
}

TEST_F(Convert, GbPiecesGiveTheTextOfTheWholeFileWhicheverWayEachIsTaken) {
  // A piece that ends with an ASCII byte is decoded straight into the writer when its breaks
  // allow it to go on unchanged; any other is decoded into a string and, if need be, rewritten,
  // or carried over into the next. What sits at the first boundary (a megabyte) decides the way;
  // the target and the counts must be those of the whole file decoded at once.
  const std::size_t piece = std::size_t{1} << 20;
  std::string pairs;  // CR LF lines with GB18030 characters, short of a piece by 2 bytes
  while (pairs.size() + 8 <= piece - 2) pairs += "\xC4\xE3x\xBA\xC3\r\n";
  pairs.resize(piece - 2, 'y');
  auto upTo = [&](std::size_t n) { return pairs.substr(0, n); };
  struct Case {
    const char* what;
    std::string source;
  };
  const Case cases[] = {
      {"CR LF text over three pieces", pairs + "\r\n" + pairs + "\r\n" + pairs},
      {"CR LF across the boundary", upTo(piece - 1) + "\r\nb\r\n"},
      {"a lone CR at the boundary", upTo(piece - 1) + "\rb\r\n"},
      {"a CR at the boundary, a character after it", upTo(piece - 1) + "\r\xC4\xE3\r\n"},
      {"a CR at the boundary, then CR LF and a lone LF", upTo(piece - 1) + "\r\n\nb"},
      {"a lone LF after the boundary", upTo(piece) + "\nb\r\n"},
      {"a character between CR and LF", "\r\xC4\xE3\n" + pairs + "\r\nb\r\n"},
      {"a rewritten piece ending in a CR, its LF after it", "x\n" + upTo(piece - 3) + "\r\nb"},
      {"a rewritten piece, then CR LF text", "x\n" + upTo(piece - 2) + "\r\n" + pairs},
      {"a character across the boundary", upTo(piece - 1) + "\xC4\xE3\r\n" + pairs},
      {"a four-byte character across it", upTo(piece - 2) + "\x81\x30\x81\x30\r\n" + pairs},
      {"an ill-formed byte before a CR at it", upTo(piece - 2) + "\x80\r\nb\r\n"},
      {"a lead byte before a CR at it", upTo(piece - 2) + "\x81\r\nb\r\n"},
      {"a lead byte ending the file", upTo(piece) + "b\r\n\xC4"},
      {"one piece, an open last line", upTo(piece)},
      {"one piece ending in a CR", upTo(piece - 1) + "\r"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    writeFile(dir.file("source"), c.source);
    convert::LineEndCounts counts;
    convert::convertFile(dir.file("source"), dir.file("target"), 54936,
                          platform::realSysCalls(), &counts);
    std::string decoded;
    codecs::makeDecoder(54936)->decode(c.source, true, decoded);
    std::string expected(2 * decoded.size() + 2, '\0');
    simd::FormedBreaks want;
    expected.resize(static_cast<std::size_t>(
        simd::reference::writeTextForm(decoded, expected.data(), true, &want) -
        expected.data()));
    EXPECT_TRUE(readFile(dir.file("target")) == kMark + expected) << "the target differs";
    EXPECT_EQ(counts.crlf, want.crlf);
    EXPECT_EQ(counts.lf, want.lf);
    EXPECT_EQ(counts.cr, want.cr);
  }
}

TEST_F(Convert, ASourceThatCannotBeOpenedCostsThirteenLines) {
  ConversionReport report;
  EXPECT_FALSE(convert(dir.file("missing"), dir.file("target"), &report));
  EXPECT_EQ(report.codePage, -1);
  EXPECT_EQ(report.attempts, 13u);
  ASSERT_EQ(diagnostics.lines().size(), 13u);
  for (const auto& line : diagnostics.lines()) {
    EXPECT_EQ(test::kindOf(line), "FileOpenError") << line;
    EXPECT_NE(line.find(dir.file("missing")), std::string::npos) << line;
    EXPECT_NE(line.find("No such file or directory"), std::string::npos) << line;
  }
  EXPECT_FALSE(test::exists(dir.file("target")));
}

TEST_F(Convert, FailuresCostOneLineAPieceAndLeaveNothingBehind) {
  writeFile(dir.file("source"), "text\n");
  ::mkdir(dir.file("subdir").c_str(), 0700);
  struct Failure {
    const char* what;
    std::string source;
    std::string target;
    const char* kind;
  };
  const std::vector<Failure> failures = {
      {"target in a missing directory", dir.file("source"), dir.file("nope/target"),
       "FileOpenError"},
      {"target is a directory", dir.file("source"), dir.file("subdir"), "FileOpenError"},
      {"source is a directory", dir.file("subdir"), dir.file("target"), "FileOpenError"},
      {"empty source path", "", dir.file("target"), "FileOpenError"},
      {"device that is full", dir.file("source"), "/dev/full", "FileWriteError"},
  };
  for (const auto& f : failures) {
    SCOPED_TRACE(f.what);
    diagnostics.clear();
    EXPECT_FALSE(convert(f.source, f.target));
    const auto lines = diagnostics.lines();
    ASSERT_EQ(lines.size(), 13u);
    for (const auto& line : lines) EXPECT_EQ(test::kindOf(line), f.kind) << line;
  }
  EXPECT_EQ(dir.entries(), (std::vector<std::string>{"source", "subdir"}));
  EXPECT_TRUE(test::TempDir::entriesOf(dir.file("subdir")).empty());
}

TEST_F(Convert, ConvertsInPlace) {
  const std::string file = dir.file("file");
  writeFile(file, "Gr\xC3\xBC\xC3\x9F" "e\nzwei");
  ASSERT_TRUE(convert(file, file));
  EXPECT_EQ(readFile(file), kMark + "Gr\xC3\xBC\xC3\x9F" "e\r\nzwei\r\n");
  // A second run reads the mark it wrote and changes nothing.
  ASSERT_TRUE(convert(file, file));
  EXPECT_EQ(readFile(file), kMark + "Gr\xC3\xBC\xC3\x9F" "e\r\nzwei\r\n");
  EXPECT_EQ(dir.entries(), std::vector<std::string>{"file"});
}

TEST_F(Convert, WritesIntoADeviceInPlace) {
  writeFile(dir.file("source"), "x\n");
  EXPECT_TRUE(convert(dir.file("source"), "/dev/null"));
  struct stat st {};
  ASSERT_EQ(::stat("/dev/null", &st), 0);
  EXPECT_TRUE(S_ISCHR(st.st_mode));
}

TEST_F(Convert, ReplacesTheTargetKeepingItsModeAndFollowingLinks) {
  const std::string source = dir.file("source");
  const std::string target = dir.file("target");
  writeFile(source, "new\n");
  writeFile(target, "old content\n");
  ::chmod(target.c_str(), 0640);
  ASSERT_TRUE(convert(source, target));
  EXPECT_EQ(readFile(target), kMark + "new\r\n");
  struct stat st {};
  ASSERT_EQ(::stat(target.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);

  // Through a link: the file pointed to gets the content, the link stays a link.
  const std::string link = dir.file("link");
  ASSERT_EQ(::symlink("target", link.c_str()), 0);
  writeFile(source, "via link\n");
  ASSERT_TRUE(convert(source, link));
  ASSERT_EQ(::lstat(link.c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  EXPECT_EQ(readFile(target), kMark + "via link\r\n");

  // A new target gets 0666 less the umask.
  const mode_t mask = ::umask(022);
  ASSERT_TRUE(convert(source, dir.file("fresh")));
  ::umask(mask);
  ASSERT_EQ(::stat(dir.file("fresh").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0644u);
  EXPECT_EQ(dir.entries(), (std::vector<std::string>{"fresh", "link", "source", "target"}));
}

// ----- faults --------------------------------------------------------------------------------

// Which call fails, and how. Tests run one at a time, so a plain variable serves.
struct FaultPlan {
  enum Call { None, Write, ShortWriteThenFail, Fsync, Rename, Open } call = None;
  int error = 0;
};
FaultPlan gPlan;

ssize_t faultyWrite(int fd, const void* buffer, size_t size) {
  if (gPlan.call == FaultPlan::Write) {
    errno = gPlan.error;
    return -1;
  }
  if (gPlan.call == FaultPlan::ShortWriteThenFail) {
    gPlan.call = FaultPlan::Write;  // the next write fails
    return ::write(fd, buffer, size > 1 ? size / 2 : size);
  }
  return ::write(fd, buffer, size);
}
int faultyFsync(int fd) {
  if (gPlan.call == FaultPlan::Fsync) {
    errno = gPlan.error;
    return -1;
  }
  return ::fsync(fd);
}
int faultyRename(const char* from, const char* to) {
  if (gPlan.call == FaultPlan::Rename) {
    errno = gPlan.error;
    return -1;
  }
  return ::rename(from, to);
}

// The ranges whose disk write a conversion started early, and what the call answers.
std::vector<std::pair<off_t, off_t>> gWriteBacks;
int gWriteBackResult = 0;
int recordingWriteBack(int, off_t offset, off_t length) {
  gWriteBacks.emplace_back(offset, length);
  return gWriteBackResult;
}

TEST_F(Convert, AFlushedReplacementGoesToDiskWhileItIsWritten) {
  platform::SysCalls recording = platform::realSysCalls();
  recording.startWriteBack = recordingWriteBack;
  platform::SysCalls notDurable = recording;
  notDurable.durable = false;
  const std::string source = dir.file("source");
  const std::string target = dir.file("target");
  std::string text;
  while (text.size() < (std::size_t{20} << 20)) text += "line\r\n";
  writeFile(source, text);
  struct Case {
    const char* what;
    bool existing;
    bool durable;
    int result;
  };
  const Case cases[] = {
      {"a new target", false, true, 0},
      {"an existing target", true, true, 0},
      {"the early write fails: it is only a hint", true, true, -1},
      {"a target that is not to be flushed", true, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ::unlink(target.c_str());
    if (c.existing) writeFile(target, "old");
    gWriteBacks.clear();
    gWriteBackResult = c.result;
    const platform::Services withRecording{diagnostics, c.durable ? recording : notDurable};
    ASSERT_TRUE(ConvertToUtf8(source, target, withRecording));
    EXPECT_TRUE(readFile(target) == kMark + text) << "the target differs";
    if (!c.durable) {
      EXPECT_TRUE(gWriteBacks.empty());
      continue;
    }
    // From the start, each range where the last ended, never past what was written.
    ASSERT_GE(gWriteBacks.size(), 2u);
    off_t next = 0;
    for (const auto& [offset, length] : gWriteBacks) {
      EXPECT_EQ(offset, next);
      EXPECT_GT(length, 0);
      next = offset + length;
    }
    EXPECT_LE(static_cast<std::size_t>(next), kMark.size() + text.size());
  }
  gWriteBackResult = 0;
}

TEST_F(Convert, AFailedWriteLeavesTheOldTargetIntact) {
  platform::SysCalls faulty = platform::realSysCalls();
  faulty.write = faultyWrite;
  faulty.fsync = faultyFsync;
  faulty.rename = faultyRename;
  const platform::Services withFaults{diagnostics, faulty};

  const std::string source = dir.file("source");
  const std::string target = dir.file("target");
  writeFile(source, std::string(100000, 'x') + "\n");
  const std::vector<FaultPlan> plans = {
      {FaultPlan::Write, ENOSPC},
      {FaultPlan::ShortWriteThenFail, EIO},
      {FaultPlan::Fsync, EIO},
      {FaultPlan::Rename, EIO},
  };
  for (const auto& plan : plans) {
    SCOPED_TRACE(plan.call);
    writeFile(target, "precious");
    diagnostics.clear();
    gPlan = plan;
    const bool ok = ConvertToUtf8(source, target, withFaults);
    const FaultPlan::Call struck = gPlan.call;
    gPlan = {};
    EXPECT_FALSE(ok);
    EXPECT_EQ(readFile(target), "precious");
    EXPECT_EQ(dir.entries(), (std::vector<std::string>{"source", "target"}));
    ASSERT_EQ(diagnostics.lines().size(), 13u);
    EXPECT_EQ(test::kindOf(diagnostics.lines()[0]), "FileWriteError");
    EXPECT_NE(diagnostics.lines()[0].find(target), std::string::npos);
    (void)struck;
  }
}

// The name the open file `fd` has now ("" if none can be read).
std::string nameOf(int fd) {
  char link[64];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  char path[4096];
  const ssize_t n = ::readlink(link, path, sizeof path);
  return std::string(path, static_cast<std::size_t>(std::max<ssize_t>(n, 0)));
}

// Fails every read of the file gReadFailsIn names from its 18th megabyte on. It keeps no
// state, so it holds whichever thread reads.
std::string gReadFailsIn;
ssize_t readFailingLate(int fd, void* buffer, size_t size) {
  if (nameOf(fd) == gReadFailsIn && ::lseek(fd, 0, SEEK_CUR) >= (off_t{17} << 20)) {
    errno = EIO;
    return -1;
  }
  return ::read(fd, buffer, size);
}


// One attempt with UTF-8, of a plain conversion and of an A2L conversion, through `sys`: each
// must fail with diagnostics of `kind` that name `named`, and leave `target` and `dir` as they
// were.
void expectAttemptsFail(const platform::SysCalls& sys, const std::string& source,
                        const std::string& target, const TempDir& dir, const char* kind,
                        const std::string& named) {
  static constexpr std::int32_t kUtf8Only[] = {65001};
  for (const bool a2l : {false, true}) {
    SCOPED_TRACE(a2l ? "A2L" : "plain");
    writeFile(target, "precious");
    test::RecordingDiagnostics lines;
    if (a2l) {
      A2LReport report;
      EXPECT_FALSE(pipeline::convertA2L(source, source, target, {lines, sys}, report, kUtf8Only));
    } else {
      try {
        convert::convertFile(source, target, 65001, sys);
        ADD_FAILURE() << "no error";
      } catch (...) {
        platform::reportCurrentException(lines);
      }
    }
    EXPECT_EQ(readFile(target), "precious");
    EXPECT_EQ(dir.entries(), (std::vector<std::string>{"source", "target"}));
    ASSERT_FALSE(lines.lines().empty());
    for (const auto& line : lines.lines()) {
      EXPECT_EQ(test::kindOf(line), kind);
      EXPECT_NE(line.find(named), std::string::npos);
    }
  }
}

TEST_F(Convert, AReadThatFailsAheadOfTheDecoderFailsItsAttempt) {
  // Past its first 16 MB, the source is read on a second thread: a failure there still costs
  // the attempt, with the source's name, and leaves the target as it was.
  platform::SysCalls faulty = platform::realSysCalls();
  faulty.read = readFailingLate;
  faulty.backgroundIo = true;
  const std::string source = dir.file("source");
  std::string text;
  while (text.size() < (std::size_t{18} << 20)) text += "/begin A2ML x /end A2ML 0x 1\r\n";
  writeFile(source, text);
  gReadFailsIn = source;
  expectAttemptsFail(faulty, source, dir.file("target"), dir, "FileReadError", source);
  gReadFailsIn.clear();
}

// Fails every write at the 17th megabyte of a file under gWriteFailsIn: a full buffer, the first
// one written behind. It keeps no state, so it holds whichever thread writes.
std::string gWriteFailsIn;
ssize_t writeFailingAt16MB(int fd, const void* buffer, size_t size) {
  if (nameOf(fd).starts_with(gWriteFailsIn) && ::lseek(fd, 0, SEEK_CUR) == (off_t{16} << 20)) {
    errno = ENOSPC;
    return -1;
  }
  return ::write(fd, buffer, size);
}

TEST_F(Convert, AWriteThatFailsBehindTheWriterFailsItsAttempt) {
  // Past its first 16 MB, full buffers of the new file are written on a second thread: a
  // failure there still costs the attempt, with the target's name, and leaves the target as it
  // was.
  platform::SysCalls faulty = platform::realSysCalls();
  faulty.write = writeFailingAt16MB;
  faulty.backgroundIo = true;
  const std::string source = dir.file("source");
  std::string text;
  while (text.size() < (std::size_t{18} << 20)) text += "  ECU_ADDRESS 0x1234\r\n";
  writeFile(source, text);
  // The new file has no name of its own while it is written: any file of the directory.
  gWriteFailsIn = dir.path() + "/";
  expectAttemptsFail(faulty, source, dir.file("target"), dir, "FileWriteError", dir.file("target"));
  gWriteFailsIn.clear();
}

TEST_F(Convert, WithoutASecondThreadFilesAreReadAndWrittenAsTheyCome) {
  // A process that may start no more threads (a crowded host) still converts: reading ahead and
  // writing behind give way to reading and writing in turn. The child runs as a user without
  // privileges, whose limit of threads holds.
  const std::string source = dir.file("source");
  std::string text;
  while (text.size() < (std::size_t{20} << 20)) text += "  ECU_ADDRESS 0x1234 /* c */\r\n";
  writeFile(source, text);
  ASSERT_TRUE(ConvertToUtf8(source, dir.file("plain"), services()));
  ASSERT_TRUE(ConvertToUtf8_A2L(source, source, dir.file("a2l"), services()));
  ASSERT_EQ(::chmod(dir.path().c_str(), 0777), 0);
  const test::ChildEnd end = test::runInChild([&] {
    if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) return 3;
    const rlimit none{0, 0};
    if (::setrlimit(RLIMIT_NPROC, &none) != 0) return 3;
    try {
      std::thread([] {}).join();
      return 4;
    } catch (const std::system_error&) {
    }
    test::RecordingDiagnostics quiet;
    const platform::Services s{quiet, platform::realSysCallsWithHelperThreads()};
    return ConvertToUtf8(source, dir.file("plain2"), s) &&
                   ConvertToUtf8_A2L(source, source, dir.file("a2l2"), s)
               ? 0
               : 1;
  });
  ASSERT_TRUE(end.exited) << "the child was killed by signal " << end.signal;
  ASSERT_EQ(end.code, 0) << "1: a conversion failed, 2: an exception, 3: no limit, "
                            "4: a thread could still be started";
  EXPECT_TRUE(readFile(dir.file("plain2")) == readFile(dir.file("plain")));
  EXPECT_TRUE(readFile(dir.file("a2l2")) == readFile(dir.file("a2l")));
}

TEST_F(Convert, RepeatedCallsGiveTheSameTarget) {
  writeFile(dir.file("source"), "\xB0" "C\r\n");
  ASSERT_TRUE(convert(dir.file("source"), dir.file("a")));
  ASSERT_TRUE(convert(dir.file("source"), dir.file("a")));
  ASSERT_TRUE(convert(dir.file("source"), dir.file("b")));
  EXPECT_EQ(readFile(dir.file("a")), readFile(dir.file("b")));
}

TEST_F(Convert, ManyThreadsConvertAtOnce) {
  constexpr int kThreads = 16;
  constexpr int kRounds = 20;
  std::vector<std::string> expected;
  for (int t = 0; t < kThreads; ++t) {
    std::string text;
    for (int i = 0; i < 2000; ++i) text += "line " + std::to_string(t * 100000 + i) + "\n";
    if (t % 2 == 1) text += "\xE9\n";  // half of them take the second code page
    writeFile(dir.file("in" + std::to_string(t)), text);
    ASSERT_TRUE(convert(dir.file("in" + std::to_string(t)), dir.file("ref" + std::to_string(t))));
    expected.push_back(readFile(dir.file("ref" + std::to_string(t))));
  }
  std::vector<std::thread> threads;
  std::vector<int> failures(kThreads, 0);
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      test::RecordingDiagnostics quiet;
      const platform::Services s{quiet, platform::realSysCalls()};
      const std::string in = dir.file("in" + std::to_string(t));
      const std::string out = dir.file("out" + std::to_string(t));
      for (int r = 0; r < kRounds; ++r) {
        if (!ConvertToUtf8(in, out, s) || readFile(out) != expected[static_cast<size_t>(t)])
          ++failures[static_cast<size_t>(t)];
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(failures, std::vector<int>(kThreads, 0));
  EXPECT_EQ(dir.entries().size(), 3u * kThreads);  // no temporary file left
}

}  // namespace
}  // namespace ravelkin
