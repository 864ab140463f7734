// The streaming clean-up stage against the whole-text route: the same bytes and the same counts
// for any split of the text into pieces, with held matches in memory or spilled; and a spill
// file that cannot be made, written or read back makes the stage throw and leaves no file.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <fstream>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "CleanupStageSupport.hpp"
#include "pipeline/HeldText.hpp"
#include "platform/Error.hpp"
#include "platform/posix/SysCalls.hpp"
#include "platform/SpillFile.hpp"
#include "Support.hpp"
#include "text/TextSink.hpp"

#ifndef RAVELKIN_TESTS_DIR
#error "RAVELKIN_TESTS_DIR must name the directory of the tests' sources"
#endif

namespace ravelkin {
namespace {

using text::StringList;
using test::fixedPieces;
using test::runStage;
using test::wholeTextCleanup;

constexpr std::size_t kTinyBudget = 16;
const std::size_t kPieceSizes[] = {1, 2, 3, 7, 64};

// Pieces of random length, 1 to `longest` bytes.
test::PieceSizes randomPieces(std::uint32_t seed, std::size_t longest) {
  auto rng = std::make_shared<std::mt19937>(seed);
  return [rng, longest](std::size_t left) {
    const std::size_t n = std::uniform_int_distribution<std::size_t>(1, longest)(*rng);
    return n < left ? n : left;
  };
}

// Checks the stage against the whole-text route for `list`, with every piece size and both
// budgets; `what` names the text in failures.
void expectSameAsWholeText(const StringList& list, const std::string& what, std::uint32_t seed) {
  CleanupCounts expectedCounts{};
  const std::string expected = wholeTextCleanup(list, &expectedCounts);
  const std::string& input = list.text();
  struct Run {
    std::string name;
    test::PieceSizes sizes;
    std::size_t budget;
  };
  std::vector<Run> runs;
  runs.push_back({"whole", fixedPieces(input.size() + 1), pipeline::kDefaultHoldBudget});
  for (std::size_t size : kPieceSizes) {
    runs.push_back({"pieces of " + std::to_string(size), fixedPieces(size),
                    pipeline::kDefaultHoldBudget});
    runs.push_back({"pieces of " + std::to_string(size) + ", spilling", fixedPieces(size),
                    kTinyBudget});
  }
  runs.push_back({"random pieces, spilling", randomPieces(seed, 40), kTinyBudget});
  for (const Run& run : runs) {
    CleanupCounts counts{};
    const std::string got = runStage(input, run.sizes, run.budget, platform::realSysCalls(),
                                     &counts);
    ASSERT_EQ(got, expected) << what << ", " << run.name << "\n  input: "
                             << testing::PrintToString(input);
    ASSERT_EQ(counts, expectedCounts) << what << ", " << run.name;
  }
}

std::vector<std::string> filesIn(const std::string& dir) {
  std::vector<std::string> files;
  for (const std::string& name : test::TempDir::entriesOf(dir)) files.push_back(dir + "/" + name);
  return files;
}

TEST(CleanupStage, MatchesTheWholeTextRouteOnTheFuzzCorpora) {
  std::uint32_t seed = 1;
  for (const char* corpus : {"cleanup", "a2l"}) {
    const std::vector<std::string> files =
        filesIn(std::string(RAVELKIN_TESTS_DIR) + "/fuzz/corpus/" + corpus);
    ASSERT_FALSE(files.empty()) << corpus;
    for (const std::string& file : files) {
      const std::string bytes = test::readFile(file);
      StringList split;
      split.setText(bytes);
      expectSameAsWholeText(split, file, ++seed);
      // The same bytes as one line: the first rule then sees lone CRs and LFs.
      StringList oneLine;
      oneLine.add(bytes);
      expectSameAsWholeText(oneLine, file + " as one line", ++seed);
    }
  }
}

// Texts made of the rules' keywords, near misses, white space and line breaks, written as
// tokens so that pieces can also end exactly where each token does.
const std::vector<std::string_view> kTokens = {
    "/begin A2ML", "/end A2ML", "/begin IF_DATA", "/end IF_DATA", "/*", "*/", "/*/", "*/*",
    "0x", "00x", "0x0x", "0X", "x", "0", "/", "*", "/begin", "/end", " A2ML", " IF_DATA",
    "/begin A2M", "/end IF_DAT", " ", "   ", "\t", "\v", "\f", "\r", "\n", "\r\n", "\r\n",
    "\n\r", "\r\r\n", "a", "MEASUREMENT", "\xC3\xA4", "\xC2\xA0", ";", "\"",
    // Runs of white space longer than a vector, as indentation makes them.
    "\r\n                  ", " \t \t \t \t \t \t \t \t \t \t",
};

TEST(CleanupStage, MatchesTheWholeTextRouteWithPiecesEndingAtEveryToken) {
  std::mt19937 rng(20261223);
  auto pick = [&](std::size_t n) {
    return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng);
  };
  for (int t = 0; t < 1500; ++t) {
    const std::size_t count = pick(6) == 0 ? 100 + pick(400) : pick(40);
    std::vector<std::string_view> tokens;
    for (std::size_t i = 0; i < count; ++i) tokens.push_back(kTokens[pick(kTokens.size())]);
    StringList list;
    std::string text;
    for (std::string_view token : tokens) text += token;
    if (pick(4) == 0) {
      // Lines with breaks of their own.
      list.add(text.substr(0, text.size() / 2));
      list.add(text.substr(text.size() / 2));
    } else {
      list.setText(text);
    }
    expectSameAsWholeText(list, "text " + std::to_string(t), static_cast<std::uint32_t>(t));

    // Pieces that are the tokens themselves: the text as one line keeps its bytes (the list's
    // CR LF after it comes as the last piece).
    if (pick(3) != 0) continue;
    StringList oneLine;
    oneLine.add(text);
    ASSERT_EQ(oneLine.text(), text + "\r\n");
    std::size_t next = 0;
    const test::PieceSizes byToken = [&](std::size_t left) {
      const std::size_t n = next < tokens.size() ? tokens[next++].size() : left;
      return n < left ? n : left;
    };
    for (std::size_t budget : {pipeline::kDefaultHoldBudget, kTinyBudget}) {
      next = 0;
      ASSERT_EQ(runStage(oneLine.text(), byToken, budget, platform::realSysCalls()),
                wholeTextCleanup(oneLine))
          << testing::PrintToString(text);
    }
  }
}

TEST(CleanupStage, EmptyTextGivesNothing) {
  test::Collect out;
  const auto stage = pipeline::makeCleanupStage(out, platform::realSysCalls());
  stage->finish();
  EXPECT_TRUE(out.finished);
  EXPECT_EQ(out.text, "");
}

// ---------------------------------------------------------------------------------------------
// Spilling
// ---------------------------------------------------------------------------------------------

std::atomic<int> gSpillOpens{0};
std::atomic<int> gFailWrites{0};  // 1: every write to a spill file fails
std::atomic<int> gNoTmpfile{0};   // 1: the file system knows no O_TMPFILE
std::atomic<int> gFailOpen{0};
std::atomic<int> gFailRead{0};
std::atomic<int> gReadsBeforeFailure{-1};  // >= 0: reads that succeed before every later one fails
std::atomic<int> gFailSeek{0};
// Spill files are refused in these directories, and counted when made in gCountedDir.
std::vector<std::string> gRefusedDirs;
std::string gCountedDir;
std::atomic<int> gCountedOpens{0};

bool isTmpfileOpen(int flags) {
#if defined(O_TMPFILE)
  return (flags & O_TMPFILE) == O_TMPFILE;
#else
  static_cast<void>(flags);
  return false;
#endif
}

// Whether a spill file opened at `path` with `flags` goes into `dir`: `path` is the directory
// itself (O_TMPFILE) or a name in it.
bool under(const char* path, int flags, const std::string& dir) {
  std::string_view p(path);
  while (p.size() > 1 && p.back() == '/') p.remove_suffix(1);
  if (!isTmpfileOpen(flags)) {
    const std::size_t slash = p.rfind('/');
    p = slash == std::string_view::npos ? std::string_view() : p.substr(0, slash);
  }
  return !dir.empty() && p == dir;
}

bool isSpillOpen(int flags) {
  return isTmpfileOpen(flags) || ((flags & O_RDWR) != 0 && (flags & O_EXCL) != 0);
}

int openCall(const char* path, int flags, mode_t mode) {
  if (isSpillOpen(flags)) {
    ++gSpillOpens;
    if (gFailOpen != 0) {
      errno = EACCES;
      return -1;
    }
#if defined(O_TMPFILE)
    if (gNoTmpfile != 0 && (flags & O_TMPFILE) == O_TMPFILE) {
      errno = EOPNOTSUPP;
      return -1;
    }
#endif
    for (const std::string& dir : gRefusedDirs) {
      if (under(path, flags, dir)) {
        errno = EACCES;
        return -1;
      }
    }
    const int fd = platform::realSysCalls().open(path, flags, mode);
    if (fd >= 0 && under(path, flags, gCountedDir)) ++gCountedOpens;
    return fd;
  }
  return platform::realSysCalls().open(path, flags, mode);
}
ssize_t writeCall(int fd, const void* buffer, size_t size) {
  if (gFailWrites != 0) {
    errno = ENOSPC;
    return -1;
  }
  return ::write(fd, buffer, size);
}
ssize_t readCall(int fd, void* buffer, size_t size) {
  if (gFailRead != 0 || (gReadsBeforeFailure >= 0 && gReadsBeforeFailure-- == 0)) {
    gFailRead = 1;
    errno = EIO;
    return -1;
  }
  return ::read(fd, buffer, size);
}
off_t lseekCall(int fd, off_t offset, int whence) {
  if (gFailSeek != 0) {
    errno = EIO;
    return -1;
  }
  return ::lseek(fd, offset, whence);
}

class CleanupSpill : public ::testing::Test {
 protected:
  void SetUp() override {
    for (auto* flag : {&gSpillOpens, &gFailWrites, &gNoTmpfile, &gFailOpen, &gFailRead, &gFailSeek})
      *flag = 0;
    gReadsBeforeFailure = -1;
    gRefusedDirs.clear();
    gCountedDir.clear();
    gCountedOpens = 0;
    sys.open = openCall;
    sys.write = writeCall;
    sys.read = readCall;
    sys.lseek = lseekCall;
    descriptors = test::openDescriptorCount();
  }
  void TearDown() override {
    EXPECT_EQ(tmp.entries(), std::vector<std::string>()) << "a spill file was left behind";
    EXPECT_EQ(test::openDescriptorCount(), descriptors) << "a spill file is still open";
  }

  test::TempDir tmp;
  test::ScopedTmpDir scoped{tmp.path()};
  platform::SysCalls sys = platform::realSysCalls();
  std::size_t descriptors = 0;
};

std::string lines(std::size_t count, std::string_view line) {
  std::string out;
  for (std::size_t i = 0; i < count; ++i) {
    out += line;
    out += "\r\n";
  }
  return out;
}

struct SpillCase {
  const char* name;
  std::string input;
  std::string expected;
};

std::vector<SpillCase> spillCases() {
  const std::string body = lines(3000, "  ECU_ADDRESS 0x1234 /begin IF_DATA XCP");
  const std::string blanks(50000, ' ');
  return {
      {"unterminated A2ML block", "x\r\n/begin A2ML" + body, "x\r\n/begin A2ML" + body},
      {"A2ML block closed at the end", "x\r\n/begin A2ML" + body + "/end A2ML\r\ny\r\n",
       "x\r\n\r\ny\r\n"},
      {"unterminated comment", "/* " + body, "/* " + body},
      {"white space before 0x", "a" + blanks + lines(100, "") + "0x \t\r\n", "a 0 \r\n"},
      {"white space without 0x", "a" + blanks + lines(100, "") + "b\r\n",
       "a" + blanks + lines(100, "") + "b\r\n"},
      {"white space after 0x, then an LF", "a 0x" + blanks + "\r\n", "a 0 \r\n"},
      {"white space after 0x, then a word", "a 0x" + blanks + "b\r\n", "a 0x" + blanks + "b\r\n"},
      {"white space after 0x, then 0x", "a 0x" + blanks + "0x\r\n", "a 0x 0 \r\n"},
  };
}

TEST_F(CleanupSpill, HeldMatchesSpillAndComeBackWhole) {
  for (const SpillCase& c : spillCases()) {
    StringList list;
    list.setText(c.input);
    ASSERT_EQ(list.text(), c.input) << c.name;
    ASSERT_EQ(wholeTextCleanup(list), c.expected) << c.name;
    for (std::size_t size : {std::size_t{1}, std::size_t{7}, std::size_t{4096}, c.input.size()}) {
      gSpillOpens = 0;
      EXPECT_EQ(runStage(c.input, fixedPieces(size), kTinyBudget, sys), c.expected)
          << c.name << ", pieces of " << size;
      // (In one piece, only an open match at the very end is held.)
      if (size < c.input.size()) {
        EXPECT_GT(gSpillOpens.load(), 0) << c.name << ": nothing spilled";
      }
    }
    // Within the default budget nothing spills.
    gSpillOpens = 0;
    EXPECT_EQ(runStage(c.input, fixedPieces(4096), pipeline::kDefaultHoldBudget, sys), c.expected)
        << c.name;
    EXPECT_EQ(gSpillOpens.load(), 0) << c.name;
  }
}

TEST_F(CleanupSpill, WithoutTmpfileANamedFileIsRemovedAtOnce) {
  gNoTmpfile = 1;
  for (const SpillCase& c : spillCases()) {
    gSpillOpens = 0;
    EXPECT_EQ(runStage(c.input, fixedPieces(333), kTinyBudget, sys), c.expected) << c.name;
    EXPECT_GT(gSpillOpens.load(), 0) << c.name;
  }
}

TEST_F(CleanupSpill, FailureThrowsAndLeavesNoFile) {
  struct Fault {
    const char* name;
    std::atomic<int>* flag;
    bool noTmpfile;
  };
  const Fault faults[] = {
      {"creating", &gFailOpen, false},
      {"writing", &gFailWrites, false},
      {"writing a named file", &gFailWrites, true},
      {"rewinding", &gFailSeek, false},
      {"reading back", &gFailRead, false},
  };
  const std::string input = "/begin A2ML" + lines(200, " a b c 0x1 ");
  for (const Fault& fault : faults) {
    gNoTmpfile = fault.noTmpfile ? 1 : 0;
    *fault.flag = 1;
    for (std::size_t size : {std::size_t{5}, input.size()}) {
      try {
        (void)runStage(input, fixedPieces(size), kTinyBudget, sys);
        ADD_FAILURE() << fault.name << ": no error";
      } catch (const platform::Error& e) {
        EXPECT_EQ(e.kind(), platform::ErrorKind::TempFileError) << fault.name << ": " << e.what();
      }
    }
    *fault.flag = 0;
  }
}

TEST_F(CleanupSpill, WhereTheTemporaryDirectoryTakesNoFileHeldTextWaitsInTheRoom) {
  // The room of a call whose target is in `beside`.
  const test::TempDir beside;
  struct Room {
    const char* name;
    bool refuseBeside;     // the target's directory takes no new file either
    bool noTmpfile;
    bool withDirectory;    // the room has a directory (else memory only)
    std::size_t memory;    // the room's memory budget
    bool fits;             // everything held fits it
  };
  const std::string open = "/begin A2ML" + lines(200, " a b c 0x1 ");
  const Room rooms[] = {
      {"beside the target", false, false, true, 0, true},
      {"beside the target, a named file", false, true, true, 0, true},
      {"in memory", true, false, true, platform::SpillRoom::kMemoryBudget, true},
      {"in memory, the room without a directory", false, false, false, 1 << 20, true},
      {"in memory, past its budget", true, false, true, open.size() / 2, false},
  };
  for (const Room& r : rooms) {
    SCOPED_TRACE(r.name);
    gRefusedDirs = {tmp.path()};
    if (r.refuseBeside) gRefusedDirs.push_back(beside.path());
    gNoTmpfile = r.noTmpfile ? 1 : 0;
    gCountedDir = beside.path();
    gCountedOpens = 0;
    platform::SpillRoom room(r.withDirectory ? beside.path() : std::string(), r.memory);
    if (!r.fits) {
      try {
        (void)runStage(open, fixedPieces(5), kTinyBudget, sys, nullptr, &room);
        ADD_FAILURE() << "no error";
      } catch (const platform::Error& e) {
        EXPECT_EQ(e.kind(), platform::ErrorKind::TempFileError) << e.what();
        // Why no file could be made is told too.
        EXPECT_NE(std::string(e.what()).find(tmp.path()), std::string::npos) << e.what();
      }
    } else {
      for (const SpillCase& c : spillCases())
        EXPECT_EQ(runStage(c.input, fixedPieces(333), kTinyBudget, sys, nullptr, &room),
                  c.expected)
            << c.name;
      EXPECT_EQ(gCountedOpens > 0, r.withDirectory && !r.refuseBeside);
    }
    EXPECT_EQ(room.memoryLeft(), r.memory) << "memory not given back";
    EXPECT_EQ(beside.entries(), std::vector<std::string>()) << "a spill file was left";
  }
  // Without a room, as ever: no file, no spill.
  gRefusedDirs = {tmp.path()};
  EXPECT_THROW((void)runStage(open, fixedPieces(5), kTinyBudget, sys), platform::Error);
}

TEST_F(CleanupSpill, TheSpillFilesOfOneRoomShareItsMemory) {
  gFailOpen = 1;
  platform::SpillRoom room("", 10000);
  std::string first(6000, 'a');
  for (std::size_t i = 0; i < first.size(); ++i) first[i] = static_cast<char>('a' + i % 26);
  const std::string second(5000, 'b');
  auto a = std::make_unique<platform::SpillFile>(sys, &room);
  platform::SpillFile b(sys, &room);
  ASSERT_TRUE(a->inMemory());
  a->write(std::string_view(first).substr(0, 100));
  a->write(std::string_view(first).substr(100));  // across the first block's end
  EXPECT_THROW(b.write(second), platform::Error);
  EXPECT_EQ(room.memoryLeft(), 4000u);
  // Read back in pieces that do not fit the blocks, twice.
  for (int round = 0; round < 2; ++round) {
    a->rewind();
    std::string back;
    char buffer[777];
    while (const std::size_t n = a->read(buffer, sizeof buffer)) back.append(buffer, n);
    EXPECT_TRUE(back == first);
  }
  a.reset();
  b.write(second);
  b.rewind();
  std::string back(6000, '\0');
  back.resize(b.read(back.data(), back.size()));
  EXPECT_TRUE(back == second);
}

TEST_F(CleanupSpill, HeldTextReadsBackAsOftenAsAskedUntilHandedOn) {
  // Pieces of every size, held within the budget and past it, read back twice (in pieces of at
  // most the size asked for), then handed on: the same text each time, and nothing after that.
  const std::string text = lines(300, "a 0x1 /* b */ ");
  struct Case {
    std::size_t budget, piece, readPiece;
    bool spills;
  };
  for (const Case& c : {Case{text.size(), 7, 5, false}, Case{text.size() + 10, 4096, 1, false},
                        Case{64, 1, 3, true}, Case{64, 50, 4096, true},
                        Case{1000, 300, 1000, true}}) {
    SCOPED_TRACE(testing::Message() << c.budget << "/" << c.piece << "/" << c.readPiece);
    gSpillOpens = 0;
    pipeline::HeldText held(sys, c.budget);
    for (std::size_t at = 0; at < text.size(); at += c.piece)
      held.append(std::string_view(text).substr(at, c.piece));
    EXPECT_EQ(held.spilled(), c.spills);
    EXPECT_EQ(gSpillOpens.load() > 0, c.spills);
    for (int round = 0; round < 2; ++round) {
      // Collects the pieces, each no longer than asked.
      struct Pieces final : text::TextSink {
        std::string all;
        std::size_t longest = 0;
        void write(std::string_view piece) override {
          all.append(piece);
          longest = std::max(longest, piece.size());
        }
        void finish() override {}
      } back;
      held.readBack(back, c.readPiece);
      EXPECT_TRUE(back.all == text) << "round " << round;
      EXPECT_LE(back.longest, c.readPiece);
      EXPECT_EQ(held.size(), text.size());
    }
    std::string handed;
    text::StringSink to(handed);
    held.handOn(to);
    EXPECT_TRUE(handed == text);
    EXPECT_TRUE(held.empty());
  }
}

TEST_F(CleanupSpill, AHoldOfManyBudgetsComesBackWholeWhileReadAhead) {
  // With a budget large enough, the spill file is read back a piece ahead on a second thread,
  // past the first eight pieces.
  constexpr std::size_t kBudget = pipeline::HeldText::kReadAheadBudget;
  sys.backgroundIo = true;
  const std::string body = lines(40000, "  ECU_ADDRESS 0x1234 ");  // about 18 budgets
  const std::string open = "x\r\n/begin A2ML" + body;
  for (std::size_t size : {std::size_t{4096}, std::size_t{1} << 20}) {
    SCOPED_TRACE(size);
    EXPECT_TRUE(runStage(open, fixedPieces(size), kBudget, sys) == open);
    EXPECT_EQ(runStage(open + "/end A2ML\r\ny\r\n", fixedPieces(size), kBudget, sys),
              "x\r\n\r\ny\r\n");
  }
  // A read that fails after some pieces came back, on the reading thread, fails the stage.
  for (const int reads : {0, 9, 12}) {
    SCOPED_TRACE(reads);
    gReadsBeforeFailure = reads;
    try {
      (void)runStage(open, fixedPieces(4096), kBudget, sys);
      ADD_FAILURE() << "no error";
    } catch (const platform::Error& e) {
      EXPECT_EQ(e.kind(), platform::ErrorKind::TempFileError) << e.what();
    }
    gReadsBeforeFailure = -1;
    gFailRead = 0;
  }
}

// ---------------------------------------------------------------------------------------------
// Memory
// ---------------------------------------------------------------------------------------------

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define RAVELKIN_NO_ADDRESS_LIMIT 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define RAVELKIN_NO_ADDRESS_LIMIT 1
#endif
#endif

// The size of this process's address space, from /proc/self/status.
[[maybe_unused]] std::size_t addressSpaceInUse() {
  std::ifstream status("/proc/self/status");
  std::string word;
  while (status >> word) {
    if (word == "VmSize:") {
      std::size_t kb = 0;
      status >> kb;
      return kb * 1024;
    }
  }
  return 0;
}

// Counts and hashes what it is given (FNV-1a), so that hundreds of MB compare without a copy.
class Digest final : public text::TextSink {
 public:
  void write(std::string_view piece) override { add(piece); }
  void finish() override {}
  void add(std::string_view bytes) {
    for (const char c : bytes) hash = (hash ^ static_cast<unsigned char>(c)) * 1099511628211ull;
    size += bytes.size();
  }
  std::uint64_t hash = 14695981039346656037ull;
  std::uint64_t size = 0;
};

// A block that never ends, far larger than the address space left to the process, goes through
// the stage and comes out whole: only the budget stays in memory, the rest waits in the spill
// file. Runs in a child process whose address space is limited.
TEST(CleanupStageMemory, AnEndlessBlockLargerThanTheAddressSpaceLeftComesOutWhole) {
#if defined(RAVELKIN_NO_ADDRESS_LIMIT)
  GTEST_SKIP() << "a sanitizer's shadow memory needs an unlimited address space";
#else
  test::TempDir tmp;
  test::ScopedTmpDir scoped(tmp.path());
  constexpr std::size_t kBlock = std::size_t{160} << 20;
  // (Nothing in it that a later rule would take from the block once it stays.)
  const std::string line = "      struct Protocol_Layer { uint; char[20]; } 0x1F;\r\n";
  std::string piece;
  while (piece.size() < (std::size_t{64} << 10)) piece += line;

  const test::ChildEnd end = test::runInChild([&] {
    int code = 0;
    const rlim_t limit = addressSpaceInUse() + (std::size_t{64} << 20);
    const rlimit rl{limit, limit};
    if (::setrlimit(RLIMIT_AS, &rl) != 0) return 3;
    for (const bool closed : {false, true}) {
      Digest in;
      Digest out;
      const auto stage = pipeline::makeCleanupStage(out, platform::realSysCalls());
      in.add("/begin A2ML\r\n");
      stage->write("/begin A2ML\r\n");
      for (std::size_t done = 0; done < kBlock; done += piece.size()) {
        in.add(piece);
        stage->write(piece);
      }
      if (closed) {
        stage->write("/end A2ML\r\n");
        stage->finish();
        if (out.size != 2 || out.hash != [] { Digest d; d.add("\r\n"); return d.hash; }())
          code = 1;
      } else {
        stage->finish();
        if (out.size != in.size || out.hash != in.hash) code = 1;
      }
    }
    return code;
  });
  ASSERT_TRUE(end.exited) << "the child was killed by signal " << end.signal;
  EXPECT_EQ(end.code, 0) << "1: wrong output, 2: an exception, 3: no limit";
  EXPECT_EQ(tmp.entries(), std::vector<std::string>());
#endif
}

}  // namespace
}  // namespace ravelkin
