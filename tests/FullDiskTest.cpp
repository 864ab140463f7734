// A full file system under the target or under TMPDIR. The failure belongs to the file being
// written, not to the code page: no later candidate may write that target (a shorter decoding,
// UTF-32 at three quarters of the size, would fit and win with a text of U+FFFD), the trial fails
// and the target keeps its old content; an include whose temporary file cannot be written waits
// beside the target instead, in the code page its own trial picks, never in a later one.
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "platform/posix/SysCalls.hpp"
#include "Support.hpp"
#include "units/uFileEncoding.hpp"

namespace ravelkin {
namespace {

using test::readFile;
using test::TempDir;
using test::writeFile;

// Text that is not UTF-8: GB18030 reads each pair of high bytes as one three-byte character (half
// as long again), UTF-32 reads four bytes as one U+FFFD (three quarters).
std::string latin1Text(std::size_t size) {
  std::string text;
  while (text.size() < size) text += "Gr\xFC\xDF\xE9 \xE0 K\xF6ln, H\xF6he \xB0\xC4\xD6\xDC\n";
  return text;
}

// ----- the seam: a file system with so many bytes of room -------------------------------------

// The calls of a function-pointer table carry no context; the tests of this file run one at a
// time and single-threaded.
struct DiskRoom {
  std::string under;           // files opened below this directory are on the full disk
  long long capacity = 0;      // bytes it holds, of all its files together
  std::set<int> descriptors;   // of files open on it, named or not
};
DiskRoom gDisk;

// The bytes the disk's files take: those with a name there and those only open.
long long used() {
  std::set<ino_t> seen;
  long long bytes = 0;
  auto count = [&](const struct stat& st) {
    if (seen.insert(st.st_ino).second) bytes += st.st_size;
  };
  for (const int fd : gDisk.descriptors) {
    struct stat st {};
    if (::fstat(fd, &st) == 0) count(st);
  }
  for (const auto& name : TempDir::entriesOf(gDisk.under)) {
    struct stat st {};
    if (::lstat((gDisk.under + name).c_str(), &st) == 0) count(st);
  }
  return bytes;
}

int diskOpen(const char* path, int flags, mode_t mode) {
  const int fd = ::open(path, flags, mode);
  if (fd < 0) return fd;
  const std::string p(path);
  // A file of the disk opened again through the name of its descriptor is on the disk too.
  constexpr std::string_view kSelf = "/proc/self/fd/";
  const bool again = p.rfind(kSelf, 0) == 0 &&
                     gDisk.descriptors.count(std::atoi(p.c_str() + kSelf.size())) != 0;
  if (again || (p + "/").rfind(gDisk.under, 0) == 0) gDisk.descriptors.insert(fd);
  return fd;
}
int diskClose(int fd) {
  gDisk.descriptors.erase(fd);
  return ::close(fd);
}
ssize_t diskWrite(int fd, const void* buffer, size_t size) {
  if (gDisk.descriptors.count(fd) == 0) return ::write(fd, buffer, size);
  const long long room = gDisk.capacity - used();
  if (room <= 0) {
    errno = ENOSPC;
    return -1;
  }
  // As a real file system does: what fits, then ENOSPC.
  if (static_cast<long long>(size) > room) size = static_cast<size_t>(room);
  return ::write(fd, buffer, size);
}

platform::SysCalls fullDiskSysCalls() {
  platform::SysCalls sys = platform::realSysCalls();
  sys.open = diskOpen;
  sys.close = diskClose;
  sys.write = diskWrite;
  return sys;
}

// The lines of a trial stopped by its target: a natural failure of UTF-8 first, then the same
// line, naming the full disk, for every later code page.
void expectStoppedByItsTarget(const std::vector<std::string>& lines) {
  ASSERT_EQ(lines.size(), 13u);
  EXPECT_EQ(test::kindOf(lines[0]), "EncodingError") << lines[0];
  EXPECT_NE(lines[1].find("No space left on device"), std::string::npos) << lines[1];
  for (std::size_t i = 2; i < lines.size(); ++i) EXPECT_EQ(lines[i], lines[1]);
}

class SimulatedFullDisk : public ::testing::Test {
 protected:
  void SetUp() override {
    gDisk = {};
    ::mkdir(full.c_str(), 0700);
    gDisk.under = full + "/";
  }
  void TearDown() override { gDisk = {}; }

  TempDir dir{test::scratchBase()};
  const std::string full = dir.file("full");
  test::RecordingDiagnostics diagnostics;
  const platform::SysCalls sys = fullDiskSysCalls();
  const platform::Services services{diagnostics, sys};
};

TEST_F(SimulatedFullDisk, NoShorterCodePageWinsTheTargetOfAConversion) {
  const std::string source = dir.file("source.txt");
  const std::string target = full + "/target.txt";
  const std::string text = latin1Text(std::size_t{3} << 20);
  writeFile(source, text);
  writeFile(target, "the old target\r\n");
  // Room for the UTF-32 reading beside the old target, not for the GB18030 one.
  gDisk.capacity = static_cast<long long>(text.size());

  ConversionReport report;
  EXPECT_FALSE(ConvertToUtf8(source, target, services, &report));
  EXPECT_EQ(report.attempts, 13u);
  EXPECT_EQ(report.codePage, -1);
  expectStoppedByItsTarget(diagnostics.lines());
  EXPECT_EQ(readFile(target), "the old target\r\n");
  EXPECT_EQ(TempDir::entriesOf(full), std::vector<std::string>{"target.txt"});
}

TEST_F(SimulatedFullDisk, NoShorterCodePageWinsTheTargetOfAnA2LConversion) {
  const std::string source = dir.file("main.a2l");
  const std::string target = full + "/out.a2l";
  const std::string text = "/begin PROJECT\n" + latin1Text(std::size_t{3} << 20) + "/end PROJECT\n";
  writeFile(source, text);
  writeFile(target, "the old target\r\n");
  gDisk.capacity = static_cast<long long>(text.size());

  A2LReport report;
  EXPECT_FALSE(ConvertToUtf8_A2L(source, source, target, services, &report));
  EXPECT_EQ(report.main.attempts, 13u);
  expectStoppedByItsTarget(diagnostics.lines());
  EXPECT_EQ(readFile(target), "the old target\r\n");
  EXPECT_EQ(TempDir::entriesOf(full), std::vector<std::string>{"out.a2l"});
}

// Room for the first stage's text, not for the merged one: the export writes the first stage's
// text and returns 1, all or nothing leaves the old target and returns 0; either way the report
// keeps the error.
TEST_F(SimulatedFullDisk, AllOrNothingKeepsTheOldTargetWhereOnlyTheFirstStageWouldFit) {
  const std::string include(std::size_t{64} << 10, 'i');
  writeFile(dir.file("inc.a2l"), include + "\n");
  const std::string source = dir.file("main.a2l");
  writeFile(source, "/include \"inc.a2l\"\nM\n");
  const std::string target = full + "/out.a2l";
  const std::string old(std::size_t{32} << 10, 'o');
  writeFile(target, old);
  gDisk.capacity = static_cast<long long>(old.size() + (std::size_t{16} << 10));
  const std::string firstStage = "\xEF\xBB\xBF/include \"inc.a2l\"\r\nM\r\n";
  for (const bool allOrNothing : {false, true}) {
    SCOPED_TRACE(allOrNothing ? "all or nothing" : "as the export");
    writeFile(target, old);
    diagnostics.clear();
    A2LReport report;
    EXPECT_EQ(ConvertToUtf8_A2L(source, source, target, services, &report, CandidateCodePages,
                                nullptr, allOrNothing),
              !allOrNothing);
    EXPECT_EQ(report.main.codePage, 65001);
    EXPECT_EQ(report.main.attempts, 1u);
    EXPECT_FALSE(report.rewritten);
    ASSERT_EQ(diagnostics.lines().size(), 1u);
    EXPECT_NE(diagnostics.lines()[0].find("No space left on device"), std::string::npos);
    EXPECT_EQ(report.secondStageError, diagnostics.lines()[0]);
    EXPECT_EQ(readFile(target), allOrNothing ? old : firstStage);
    EXPECT_EQ(TempDir::entriesOf(full), std::vector<std::string>{"out.a2l"});
  }
}

// The include's text as a conversion of its own gives it, without the mark.
std::string convertedText(const std::string& path) {
  TempDir scratch;
  test::RecordingDiagnostics lines;
  EXPECT_TRUE(ConvertToUtf8(path, scratch.file("ref"), {lines, platform::realSysCalls()}));
  return readFile(scratch.file("ref")).substr(3);
}

TEST_F(SimulatedFullDisk, AnIncludeWhoseTemporaryFileCannotBeWrittenIsMergedFromBesideTheTarget) {
  // TMPDIR on the full disk; the target elsewhere, where the include's text waits instead, in
  // the code page its own trial picks: no later one.
  test::ScopedTmpDir tmpdir(full);
  writeFile(dir.file("inc.a2l"), latin1Text(std::size_t{3} << 20));
  writeFile(dir.file("main.a2l"), "BEFORE\n/include \"inc.a2l\"\nAFTER\n");
  gDisk.capacity = std::size_t{3} << 20;

  A2LReport report;
  const std::string target = dir.file("out.a2l");
  EXPECT_TRUE(ConvertToUtf8_A2L(dir.file("main.a2l"), dir.file("main.a2l"), target, services,
                                &report));
  ASSERT_EQ(report.includes.size(), 1u);
  EXPECT_TRUE(report.includes[0].merged);
  EXPECT_FALSE(report.includes[0].lost);
  EXPECT_EQ(report.includes[0].conversion.codePage, 54936);
  EXPECT_EQ(report.includes[0].conversion.attempts, 2u);
  ASSERT_EQ(diagnostics.lines().size(), 1u);
  EXPECT_EQ(test::kindOf(diagnostics.lines()[0]), "EncodingError");
  EXPECT_EQ(readFile(target),
            "\xEF\xBB\xBF" "BEFORE\r\n" + convertedText(dir.file("inc.a2l")) + "AFTER\r\n");
  EXPECT_EQ(TempDir::entriesOf(full), std::vector<std::string>{});
  EXPECT_EQ(dir.entries(), (std::vector<std::string>{"full", "inc.a2l", "main.a2l", "out.a2l"}));
}

TEST_F(SimulatedFullDisk, AnIncludeOfTheTargetIsMergedFromBesideTheTargetWhenTmpdirIsFull) {
  // The first stage's text that the include gets does not fit TMPDIR: it waits beside the
  // target, and so does the include's own conversion of it.
  test::ScopedTmpDir tmpdir(full);
  std::string body;
  while (body.size() < (std::size_t{3} << 20)) body += "/begin MEASUREMENT m \"\" UBYTE\n";
  const std::string main = "BEFORE\n/include \"out.a2l\"\n" + body + "AFTER\n";
  writeFile(dir.file("main.a2l"), main);
  gDisk.capacity = std::size_t{1} << 20;

  A2LReport report;
  const std::string target = dir.file("out.a2l");
  EXPECT_TRUE(ConvertToUtf8_A2L(dir.file("main.a2l"), dir.file("main.a2l"), target, services,
                                &report));
  EXPECT_TRUE(diagnostics.lines().empty()) << diagnostics.lines().front();
  ASSERT_EQ(report.includes.size(), 1u);
  EXPECT_TRUE(report.includes[0].merged);
  EXPECT_EQ(report.includes[0].conversion.codePage, 65001);
  const std::string firstStage = convertedText(dir.file("main.a2l"));
  const std::string head = "BEFORE\r\n/include \"out.a2l\"\r\n";
  ASSERT_EQ(firstStage.substr(0, head.size()), head);
  const std::string crlfBody = firstStage.substr(head.size());
  EXPECT_TRUE(readFile(target) == "\xEF\xBB\xBF" "BEFORE\r\n" + firstStage + crlfBody)
      << "the target is not the main file with the first stage's text in place of the include";
  EXPECT_EQ(TempDir::entriesOf(full), std::vector<std::string>{});
  EXPECT_EQ(dir.entries(), (std::vector<std::string>{"full", "main.a2l", "out.a2l"}));
}

// The same on a real file system of 4 MB, where the machine lets the test mount one.
class RealFullDisk : public ::testing::Test {
 protected:
  void SetUp() override {
    ::mkdir(mountPoint.c_str(), 0700);
    if (::mount("tmpfs", mountPoint.c_str(), "tmpfs", 0, "size=4m") != 0)
      GTEST_SKIP() << "cannot mount a small tmpfs here: " << std::strerror(errno);
    mounted = true;
  }
  void TearDown() override {
    if (mounted) ::umount2(mountPoint.c_str(), MNT_DETACH);
  }

  TempDir dir{test::systemTempDir()};
  const std::string mountPoint = dir.file("small");
  bool mounted = false;
  test::RecordingDiagnostics diagnostics;
  const platform::Services services{diagnostics, platform::realSysCalls()};
};

TEST_F(RealFullDisk, TheOldTargetStaysAndNoLaterCodePageWins) {
  const std::string source = dir.file("source.txt");
  const std::string target = mountPoint + "/target.txt";
  // GB18030 needs 4.5 MB, UTF-32 2.25 MB beside the old megabyte.
  writeFile(source, latin1Text(std::size_t{3} << 20));
  const std::string old(std::size_t{1} << 20, 'o');
  writeFile(target, old);

  ConversionReport report;
  EXPECT_FALSE(ConvertToUtf8(source, target, services, &report));
  expectStoppedByItsTarget(diagnostics.lines());
  EXPECT_EQ(readFile(target), old);
  EXPECT_EQ(TempDir::entriesOf(mountPoint), std::vector<std::string>{"target.txt"});

  // An include whose temporary file there cannot take its text waits beside the target instead.
  diagnostics.clear();
  writeFile(dir.file("inc.a2l"), latin1Text(std::size_t{3} << 20));
  writeFile(dir.file("main.a2l"), "BEFORE\n/include \"inc.a2l\"\nAFTER\n");
  const std::string included = convertedText(dir.file("inc.a2l"));
  test::ScopedTmpDir tmpdir(mountPoint);
  A2LReport a2l;
  EXPECT_TRUE(ConvertToUtf8_A2L(dir.file("main.a2l"), dir.file("main.a2l"), dir.file("out.a2l"),
                                services, &a2l));
  ASSERT_EQ(a2l.includes.size(), 1u);
  EXPECT_TRUE(a2l.includes[0].merged);
  EXPECT_EQ(a2l.includes[0].conversion.codePage, 54936);
  ASSERT_EQ(diagnostics.lines().size(), 1u);
  EXPECT_EQ(readFile(dir.file("out.a2l")),
            "\xEF\xBB\xBF" "BEFORE\r\n" + included + "AFTER\r\n");
  EXPECT_EQ(TempDir::entriesOf(mountPoint), std::vector<std::string>{"target.txt"});
}

}  // namespace
}  // namespace ravelkin
