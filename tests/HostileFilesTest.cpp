// Hostile inputs: files of odd shape and size, sources and includes that are not files at all,
// includes that name the conversion's own files, and a source that disappears between attempts.
// Each gets the result and the diagnostic lines the trial gives, and never a crash or a hang.
//
// Sizes are chosen for CI; RAVELKIN_HEAVY=1 adds a line of 1 GB with no line break, for the
// conversion and for the A2L merge.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <future>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "platform/posix/SysCalls.hpp"
#include "Support.hpp"
#include "units/uFileEncoding.hpp"

namespace ravelkin {
namespace {

using test::heavy;
using test::readFile;
using test::TempDir;
using test::writeFile;

using test::kMark;

std::string repeat(std::string_view piece, std::size_t times) {
  std::string out;
  out.reserve(piece.size() * times);
  for (std::size_t i = 0; i < times; ++i) out.append(piece);
  return out;
}

class Hostile : public ::testing::Test, protected test::RecordedRun {
 protected:
  bool convert(const std::string& source, const std::string& target,
               ConversionReport* report = nullptr) {
    return ConvertToUtf8(source, target, services(), report);
  }
  bool convertA2L(const std::string& source, const std::string& target,
                  A2LReport* report = nullptr) {
    return ConvertToUtf8_A2L(source, source, target, services(), report);
  }
  std::vector<std::string> lines() const { return diagnostics.lines(); }
  // Every line is of `kind` and says `what`.
  ::testing::AssertionResult allLinesSay(const std::string& kind, const std::string& what) {
    for (const auto& line : diagnostics.lines()) {
      if (test::kindOf(line) != kind || line.find(what) == std::string::npos)
        return ::testing::AssertionFailure() << "unexpected line: " << line;
    }
    return ::testing::AssertionSuccess();
  }
  void TearDown() override {
    EXPECT_EQ(tmp.entries(), std::vector<std::string>{}) << "temporary files left";
  }

  TempDir dir;
  TempDir tmp{test::scratchBase()};  // thousands of temporary files come and go in it
  test::ScopedTmpDir tmpdir{tmp.path()};
};

// ----- odd contents ----------------------------------------------------------------------------

struct ContentCase {
  const char* what;
  std::string source;
  std::string expected;  // the whole target
  std::size_t lines;     // diagnostic lines: 1 when UTF-8 fails and GB18030 reads it
};

TEST_F(Hostile, OddContentsConvert) {
  std::string binary(256 * 1024, '\0');
  std::mt19937 random(7);
  for (char& c : binary) c = static_cast<char>(random() & 0xFF);
  const std::vector<ContentCase> cases = {
      {"empty", "", kMark, 0},
      {"one letter", "a", kMark + "a\r\n", 0},
      {"one CR", "\r", kMark + "\r\n", 0},
      {"one LF", "\n", kMark + "\r\n", 0},
      {"one NUL", std::string(1, '\0'), kMark + std::string(1, '\0') + "\r\n", 0},
      {"one byte that is not UTF-8", "\xFF", kMark + "\xEF\xBF\xBD\r\n", 1},
      {"half a byte-order mark", "\xEF\xBB", "", 1},
      {"only CRs, past a read piece", std::string((1 << 20) + 1, '\r'),
       kMark + repeat("\r\n", (1 << 20) + 1), 0},
      {"CR LF split by the read piece boundary",
       std::string((1 << 20) - 1, 'a') + "\r\nb", kMark + std::string((1 << 20) - 1, 'a') +
                                                    "\r\nb\r\n",
       0},
      {"binary data with NULs", binary, "", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    diagnostics.clear();
    writeFile(dir.file("source"), c.source);
    ASSERT_TRUE(convert(dir.file("source"), dir.file("target")));
    const std::string out = readFile(dir.file("target"));
    if (!c.expected.empty()) {
      EXPECT_EQ(out, c.expected);
    }
    EXPECT_TRUE(test::isUtf8FileForm(out));
    EXPECT_EQ(lines().size(), c.lines);
    EXPECT_TRUE(allLinesSay("EncodingError", "as UTF-8"));
  }
}

// A line with no break that is much longer than a read piece, made of three-byte characters so
// that a character is cut at every piece boundary.
TEST_F(Hostile, ALongLineWithoutABreak) {
  const std::size_t megabytes = 64;
  const std::string euro = "\xE2\x82\xAC";
  std::string text = repeat(euro, megabytes * (1 << 20) / 3);
  writeFile(dir.file("source"), text);
  ASSERT_TRUE(convert(dir.file("source"), dir.file("target")));
  EXPECT_TRUE(lines().empty());
  std::string expected = kMark + text + "\r\n";
  EXPECT_TRUE(readFile(dir.file("target")) == expected) << "the target differs";

  // The A2L merge holds it as one line, and the clean-up finds nothing in it.
  text += "\n/include \"inc\"\n0x\n";
  writeFile(dir.file("main"), text);
  writeFile(dir.file("inc"), "/* gone */ tail\n");
  ASSERT_TRUE(convertA2L(dir.file("main"), dir.file("target")));
  EXPECT_TRUE(lines().empty());
  expected.resize(expected.size() - 2);
  expected += "\r\n tail 0 \r\n";
  EXPECT_TRUE(readFile(dir.file("target")) == expected) << "the A2L target differs";
}

TEST_F(Hostile, TenMillionEmptyLines) {
  const std::size_t count = 10'000'000;
  writeFile(dir.file("source"), std::string(count, '\n'));
  ASSERT_TRUE(convert(dir.file("source"), dir.file("target")));
  const std::string expected = kMark + repeat("\r\n", count);
  EXPECT_TRUE(readFile(dir.file("target")) == expected) << "the target differs";
  ASSERT_TRUE(convertA2L(dir.file("source"), dir.file("a2l")));
  EXPECT_TRUE(readFile(dir.file("a2l")) == expected) << "the A2L target differs";
  EXPECT_TRUE(lines().empty());
}

TEST_F(Hostile, AGigabyteLineWithoutABreak) {
  if (!heavy()) GTEST_SKIP() << "a heavy test: configure with RAVELKIN_HEAVY_TESTS=ON to run it";
  const std::size_t size = std::size_t{1} << 30;
  {
    std::string text(size, 'x');
    text[size / 2] = '\t';
    writeFile(dir.file("source"), text);
  }
  ASSERT_TRUE(convert(dir.file("source"), dir.file("target")));
  struct stat st {};
  ASSERT_EQ(::stat(dir.file("target").c_str(), &st), 0);
  EXPECT_EQ(static_cast<std::size_t>(st.st_size), kMark.size() + size + 2);
  ::unlink(dir.file("target").c_str());
  ASSERT_TRUE(convertA2L(dir.file("source"), dir.file("target")));
  ASSERT_EQ(::stat(dir.file("target").c_str(), &st), 0);
  EXPECT_EQ(static_cast<std::size_t>(st.st_size), kMark.size() + size + 2);
  EXPECT_TRUE(lines().empty());
}

// ----- sources that are not regular files ------------------------------------------------------

// Runs `f` on a thread. Should it still run after `limit`, the test fails, and `fifo` is opened for
// writing and closed again until `f` returns, which lets an open() or read() that waits for a
// writer return.
template <class F>
auto withoutHanging(const std::string& fifo, F&& f) {
  auto done = std::async(std::launch::async, std::forward<F>(f));
  if (done.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
    ADD_FAILURE() << "the conversion hangs on the FIFO " << fifo;
    while (done.wait_for(std::chrono::milliseconds(50)) != std::future_status::ready) {
      const int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
      if (fd >= 0) ::close(fd);
    }
  }
  return done.get();
}

TEST_F(Hostile, AFifoSourceFailsEveryAttemptWithoutWaiting) {
  const std::string fifo = dir.file("fifo");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_FALSE(withoutHanging(fifo, [&] { return convert(fifo, dir.file("target")); }));
  EXPECT_EQ(lines().size(), 13u);
  EXPECT_TRUE(allLinesSay("FileOpenError", "a FIFO or pipe, not a regular file"));
  EXPECT_FALSE(test::exists(dir.file("target")));

  // As an include: dropped after its 13 attempts.
  diagnostics.clear();
  writeFile(dir.file("main"), "A\n/include \"fifo\"\nB\n");
  EXPECT_TRUE(withoutHanging(fifo, [&] { return convertA2L(dir.file("main"), dir.file("out")); }));
  EXPECT_EQ(readFile(dir.file("out")), kMark + "A\r\nB\r\n");
  EXPECT_EQ(lines().size(), 13u);
  EXPECT_TRUE(allLinesSay("FileOpenError", "not a regular file"));
}

// A pipe gives its bytes once. Were it read again for the second code page, that attempt would
// find it empty and write an empty target as if the conversion had succeeded.
TEST_F(Hostile, APipeSourceIsNotMistakenForAnEmptyFile) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  const std::string bytes = "caf\xE9\n";
  ASSERT_EQ(::write(fds[1], bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  ::close(fds[1]);
  const std::string source = "/proc/self/fd/" + std::to_string(fds[0]);
  EXPECT_FALSE(convert(source, dir.file("target")));
  ::close(fds[0]);
  EXPECT_EQ(lines().size(), 13u);
  EXPECT_TRUE(allLinesSay("FileOpenError", "a FIFO or pipe, not a regular file"));
  EXPECT_FALSE(test::exists(dir.file("target")));
}

TEST_F(Hostile, SourcesThatAreNoRegularFilesAreRefusedClearly) {
  ::mkdir(dir.file("subdir").c_str(), 0700);
  struct Case {
    const char* what;
    std::string source;
    std::string says;
  };
  const std::vector<Case> cases = {
      {"a directory", dir.file("subdir"), "Is a directory"},
      // Reading it would never end, and every code page would write until the disk is full.
      {"a device that never ends", "/dev/zero", "a character device, not a regular file"},
      {"a device that is empty", "/dev/null", "a character device, not a regular file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    diagnostics.clear();
    EXPECT_FALSE(convert(c.source, dir.file("target")));
    EXPECT_EQ(lines().size(), 13u);
    EXPECT_TRUE(allLinesSay("FileOpenError", c.says));
    EXPECT_FALSE(test::exists(dir.file("target")));
  }
}

// ----- targets named through /proc and under /dev ----------------------------------------------

// "/proc/self/fd/N" of a pipe leads to "pipe:[inode]", which is no path: the file is written
// through the /proc name itself (as "/dev/stdout" is when standard output is a pipe).
TEST_F(Hostile, APipeNamedThroughProcIsWrittenInPlace) {
  writeFile(dir.file("source"), "x\n");
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  EXPECT_TRUE(convert(dir.file("source"), "/proc/self/fd/" + std::to_string(fds[1])));
  ::close(fds[1]);
  std::string got(64, '\0');
  const ssize_t n = ::read(fds[0], got.data(), got.size());
  ::close(fds[0]);
  ASSERT_GE(n, 0);
  got.resize(static_cast<std::size_t>(n));
  EXPECT_EQ(got, kMark + "x\r\n");
  EXPECT_TRUE(lines().empty());
}

int gFailWritesWith = 0;
ssize_t writeFailingWhenAsked(int fd, const void* buffer, size_t size) {
  if (gFailWritesWith != 0) {
    errno = gFailWritesWith;
    return -1;
  }
  return ::write(fd, buffer, size);
}

// /dev/shm holds ordinary files: a target there is created, and replaced only when complete,
// like anywhere else (a device is told apart by its type, not by the name of its directory).
TEST_F(Hostile, ATargetUnderDevShmIsReplacedLikeAnyFile) {
  struct stat st {};
  if (::stat("/dev/shm", &st) != 0 || !S_ISDIR(st.st_mode)) GTEST_SKIP() << "no /dev/shm";
  const TempDir shm("/dev/shm");
  writeFile(dir.file("source"), "new\n");
  const std::string target = shm.file("target");
  ASSERT_TRUE(convert(dir.file("source"), target));
  EXPECT_EQ(readFile(target), kMark + "new\r\n");

  writeFile(target, "old\n");
  platform::SysCalls sys = platform::realSysCalls();
  sys.write = writeFailingWhenAsked;
  gFailWritesWith = ENOSPC;
  const bool ok = ConvertToUtf8(dir.file("source"), target, {diagnostics, sys});
  gFailWritesWith = 0;
  EXPECT_FALSE(ok);
  EXPECT_EQ(readFile(target), "old\n");
  EXPECT_EQ(shm.entries(), std::vector<std::string>{"target"});
  diagnostics.clear();
}

// ----- includes that name odd things -----------------------------------------------------------

TEST_F(Hostile, IncludesThatNameOddThings) {
  ::mkdir(dir.file("subdir").c_str(), 0700);
  writeFile(dir.file("empty.a2l"), "");
  struct Case {
    const char* what;
    std::string main;
    std::string expected;  // after the mark
    std::size_t lines;
  };
  const std::vector<Case> cases = {
      {"an empty file", "A\n/include \"empty.a2l\"\nB\n", "A\r\nB\r\n", 0},
      {"a directory", "A\n/include \"subdir\"\nB\n", "A\r\nB\r\n", 13},
      // One level deep: the main file's own include line comes back as text.
      {"the main file itself", "A\n/include \"main.a2l\"\nB\n",
       "A\r\nA\r\n/include \"main.a2l\"\r\nB\r\nB\r\n", 0},
      // The target holds what the first stage wrote when the include is read.
      {"the target", "A\n/include \"out.a2l\" /* c */\nB 0x\n",
       "A\r\nA\r\n/include \"out.a2l\" \r\nB 0 \r\nB 0 \r\n", 0},
      {"nothing (the base directory)", "A\n/include \"\"\n", "A\r\n", 13},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    diagnostics.clear();
    writeFile(dir.file("main.a2l"), c.main);
    ASSERT_TRUE(convertA2L(dir.file("main.a2l"), dir.file("out.a2l")));
    EXPECT_EQ(readFile(dir.file("out.a2l")), kMark + c.expected);
    EXPECT_EQ(lines().size(), c.lines);
    if (c.lines > 0) {
      EXPECT_TRUE(allLinesSay("FileOpenError", "Is a directory"));
    }
  }
}

TEST_F(Hostile, TenThousandIncludeLines) {
  writeFile(dir.file("inc.a2l"), "I \xE9\n");  // not UTF-8: two attempts each
  std::string main = "HEAD\n";
  for (int i = 0; i < 10000; ++i) main += "/include \"inc.a2l\"\n";
  main += "TAIL\n";
  writeFile(dir.file("main.a2l"), main);
  A2LReport report;
  ASSERT_TRUE(convertA2L(dir.file("main.a2l"), dir.file("out.a2l"), &report));
  EXPECT_EQ(report.includes.size(), 10000u);
  EXPECT_EQ(readFile(dir.file("out.a2l")),
            kMark + "HEAD\r\n" + repeat("I \xEF\xBF\xBD\r\n", 10000) + "TAIL\r\n");
  EXPECT_EQ(lines().size(), 10000u);
  EXPECT_TRUE(allLinesSay("EncodingError", "inc.a2l"));
}

TEST_F(Hostile, BinaryDataAsAnA2LFile) {
  std::string binary(64 * 1024, '\0');
  std::mt19937 random(11);
  for (char& c : binary) {
    c = static_cast<char>(random() & 0xFF);
    if (c == '/') c = '.';  // no clean-up rule starts without a '/': none can take the INC line
  }
  // Some include lines among the noise, one of them naming a file that exists.
  writeFile(dir.file("inc"), "INC\n");
  binary.insert(1000, "\n/include \"inc\"\n");
  binary.insert(30000, "\n/include \"\xFF\xFE\"\n");
  writeFile(dir.file("main"), binary);
  A2LReport report;
  ASSERT_TRUE(convertA2L(dir.file("main"), dir.file("out"), &report));
  const std::string out = readFile(dir.file("out"));
  EXPECT_TRUE(test::isUtf8FileForm(out));
  EXPECT_NE(out.find("\r\nINC\r\n"), std::string::npos);
  ASSERT_GE(report.includes.size(), 1u);
  EXPECT_TRUE(report.includes[0].merged);
}

// ----- a source that disappears ----------------------------------------------------------------

// The source is deleted by the test at a chosen open() of it.
std::string gVanishing;
int gVanishAtOpen = -1;  // 0: while the first attempt has it open; 1: before the second attempt
int gOpensOfVanishing = 0;
int openThatDeletes(const char* path, int flags, mode_t mode) {
  if (gVanishing == path) {
    const int index = gOpensOfVanishing++;
    if (index == 1 && gVanishAtOpen == 1) ::unlink(path);
    const int fd = ::open(path, flags, mode);
    if (index == 0 && gVanishAtOpen == 0) ::unlink(path);
    return fd;
  }
  return ::open(path, flags, mode);
}

TEST_F(Hostile, ASourceDeletedBetweenAttempts) {
  platform::SysCalls sys = platform::realSysCalls();
  sys.open = openThatDeletes;
  const platform::Services withDeletion{diagnostics, sys};
  const std::string source = dir.file("source");
  const std::string target = dir.file("target");
  gVanishing = source;

  // Not UTF-8: the first attempt fails on its own, and the second finds no file.
  writeFile(source, "caf\xE9\n");
  writeFile(target, "old\n");
  gVanishAtOpen = 1;
  gOpensOfVanishing = 0;
  ConversionReport report;
  EXPECT_FALSE(ConvertToUtf8(source, target, withDeletion, &report));
  EXPECT_EQ(report.attempts, 13u);
  const auto gone = lines();
  ASSERT_EQ(gone.size(), 13u);
  EXPECT_EQ(test::kindOf(gone[0]), "EncodingError");
  for (std::size_t i = 1; i < gone.size(); ++i) {
    EXPECT_EQ(test::kindOf(gone[i]), "FileOpenError");
    EXPECT_NE(gone[i].find("No such file or directory"), std::string::npos) << gone[i];
  }
  EXPECT_EQ(readFile(target), "old\n");
  EXPECT_EQ(dir.entries(), std::vector<std::string>{"target"});

  // Deleted while the first attempt reads it: the open file is still whole, and so is the target.
  diagnostics.clear();
  writeFile(source, "intact\n");
  gVanishAtOpen = 0;
  gOpensOfVanishing = 0;
  EXPECT_TRUE(ConvertToUtf8(source, target, withDeletion));
  EXPECT_EQ(readFile(target), kMark + "intact\r\n");
  EXPECT_TRUE(lines().empty());
  EXPECT_EQ(dir.entries(), std::vector<std::string>{"target"});
  gVanishing.clear();
}

}  // namespace
}  // namespace ravelkin
