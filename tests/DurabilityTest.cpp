// What the writer does for a target to survive the machine stopping, and for writers of one file
// not to mix their contents:
//  - the order of its calls, as strace would show them through the SysCalls seam: the new file
//    flushed before it takes its name, the directory flushed after the rename; in place, the lock,
//    the reservation, the writes, the cut and the flush; without durability no flush at all;
//  - in place, a content that does not fit (a full disk, the file size limit) leaves the old one;
//  - two writers of one file in place leave one whole content;
//  - a set-group-ID directory does not hand an existing target its group.
#include <fcntl.h>
#include <grp.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/Error.hpp"
#include "platform/File.hpp"
#include "platform/posix/SysCalls.hpp"
#include "Support.hpp"
#include "units/uFileEncoding.hpp"

namespace ravelkin {
namespace {

using test::readFile;
using test::TempDir;
using test::writeFile;

// ----- the seam --------------------------------------------------------------------------------

// What the seam is told before a test's calls start (read-only while they run) and what it
// records. The calls of a function-pointer table carry no context; the tests of this file set the
// seam up before any of its calls, and record under a mutex.
struct Seam {
  std::string dir;                // the target's directory, with a trailing '/'
  std::string target;             // the target's path
  bool refuseNewFiles = false;    // O_CREAT and O_TMPFILE in dir fail: the target goes in place
  std::chrono::milliseconds slowTargetWrites{0};  // each write into the target waits so long first
  int reserveError = 0;           // the reservation fails with this after growing the file
  std::mutex mutex;
  std::map<int, std::string> roles;  // of open descriptors: "new", "dir", "target"
  std::vector<std::string> events;   // "fsync new", "rename", ...
};
Seam gSeam;

std::string roleOf(int fd) {
  const auto it = gSeam.roles.find(fd);
  return it == gSeam.roles.end() ? "other" : it->second;
}
void record(const std::string& call, int fd) {
  const std::lock_guard<std::mutex> lock(gSeam.mutex);
  gSeam.events.push_back(call + " " + roleOf(fd));
}
void recordCall(const std::string& call) {
  const std::lock_guard<std::mutex> lock(gSeam.mutex);
  gSeam.events.push_back(call);
}

int seamOpen(const char* path, int flags, mode_t mode) {
  const std::string p(path);
  const bool inDir = p.rfind(gSeam.dir, 0) == 0 || p + "/" == gSeam.dir;
  const bool makesNew =
      (flags & O_TMPFILE) == O_TMPFILE || ((flags & O_CREAT) != 0 && p != gSeam.target);
  if (gSeam.refuseNewFiles && inDir && makesNew) {
    errno = EACCES;
    return -1;
  }
  const int fd = ::open(path, flags, mode);
  if (fd < 0) return fd;
  const std::lock_guard<std::mutex> lock(gSeam.mutex);
  if (inDir && makesNew) {
    gSeam.roles[fd] = "new";
  } else if ((flags & O_DIRECTORY) != 0 && p + "/" == gSeam.dir) {
    gSeam.roles[fd] = "dir";
  } else if (p == gSeam.target) {
    gSeam.roles[fd] = "target";
  }
  return fd;
}
int seamClose(int fd) {
  {
    const std::lock_guard<std::mutex> lock(gSeam.mutex);
    gSeam.roles.erase(fd);
  }
  return ::close(fd);
}
ssize_t seamWrite(int fd, const void* buffer, size_t size) {
  bool target = false;
  {
    const std::lock_guard<std::mutex> lock(gSeam.mutex);
    target = roleOf(fd) == "target";
    if (target) gSeam.events.push_back("write target");
  }
  if (target) std::this_thread::sleep_for(gSeam.slowTargetWrites);
  return ::write(fd, buffer, size);
}
int seamFsync(int fd) {
  record("fsync", fd);
  return ::fsync(fd);
}
int seamRename(const char* from, const char* to) {
  recordCall("rename");
  return ::rename(from, to);
}
int seamLinkat(int fromDir, const char* from, int toDir, const char* to, int flags) {
  recordCall("linkat");
  return ::linkat(fromDir, from, toDir, to, flags);
}
int seamFtruncate(int fd, off_t length) {
  record("ftruncate", fd);
  return ::ftruncate(fd, length);
}
int seamReserve(int fd, off_t offset, off_t length) {
  record("reserve", fd);
  if (gSeam.reserveError != 0) {
    // As a file system that ran out part-way: the file has grown by what it got.
    struct stat st {};
    if (::fstat(fd, &st) == 0 && st.st_size < offset + length)
      (void)::ftruncate(fd, st.st_size + (offset + length - st.st_size) / 2);
    errno = gSeam.reserveError;
    return -1;
  }
  return platform::realSysCalls().reserve(fd, offset, length);
}
int seamLock(int fd) {
  record("lock", fd);
  return platform::realSysCalls().lockForWriting(fd);
}

platform::SysCalls seamCalls(bool durable = true) {
  platform::SysCalls sys = platform::realSysCalls();
  sys.open = seamOpen;
  sys.close = seamClose;
  sys.write = seamWrite;
  sys.fsync = seamFsync;
  sys.rename = seamRename;
  sys.linkat = seamLinkat;
  sys.ftruncate = seamFtruncate;
  sys.reserve = seamReserve;
  sys.lockForWriting = seamLock;
  sys.durable = durable;
  return sys;
}

class Durability : public ::testing::Test {
 protected:
  void SetUp() override { reset(); }
  void TearDown() override {
    gSeam.refuseNewFiles = false;
    gSeam.slowTargetWrites = {};
    gSeam.reserveError = 0;
  }
  void reset() {
    gSeam.dir = dir.path() + "/";
    gSeam.target = target;
    gSeam.roles.clear();
    gSeam.events.clear();
  }
  // The index of the first event `what`, or -1.
  static long at(const std::string& what) {
    const auto it = std::find(gSeam.events.begin(), gSeam.events.end(), what);
    return it == gSeam.events.end() ? -1 : static_cast<long>(it - gSeam.events.begin());
  }
  static long lastAt(const std::string& what) {
    const auto it = std::find(gSeam.events.rbegin(), gSeam.events.rend(), what);
    return it == gSeam.events.rend() ? -1 : static_cast<long>(gSeam.events.rend() - it - 1);
  }
  static std::string events() {
    std::string out;
    for (const auto& e : gSeam.events) out += e + "; ";
    return out;
  }

  TempDir dir{test::scratchBase()};
  TempDir spill{test::scratchBase()};
  test::ScopedTmpDir tmpdir{spill.path()};
  const std::string source = dir.file("source");
  const std::string target = dir.file("target");
  test::RecordingDiagnostics diagnostics;
};

const std::string kText = "caf\xC3\xA9\nline two\n";
const std::string kConverted = "\xEF\xBB\xBF" "caf\xC3\xA9\r\nline two\r\n";

TEST_F(Durability, TheNewFileIsFlushedBeforeItTakesItsNameAndTheDirectoryAfter) {
  writeFile(source, kText);
  for (const bool existing : {false, true}) {
    SCOPED_TRACE(existing ? "over an existing target" : "a new target");
    ::unlink(target.c_str());
    if (existing) writeFile(target, "old\n");
    reset();
    const platform::SysCalls sys = seamCalls();
    ASSERT_TRUE(ConvertToUtf8(source, target, {diagnostics, sys}));
    EXPECT_EQ(readFile(target), kConverted);
    const long flushed = at("fsync new");
    const long named = at("linkat");  // a file without a name gets one first
    const long renamed = at("rename");
    const long directory = at("fsync dir");
    ASSERT_GE(flushed, 0) << events();
    ASSERT_GE(renamed, 0) << events();
    ASSERT_GE(directory, 0) << events();
    if (named >= 0) {
      EXPECT_LT(flushed, named) << events();
    }
    EXPECT_LT(flushed, renamed) << events();
    EXPECT_LT(renamed, directory) << events();
    EXPECT_EQ(lastAt("fsync new"), flushed) << "flushed again: " << events();
  }
}

TEST_F(Durability, AnInPlaceTargetIsLockedReservedWrittenCutAndFlushed) {
  writeFile(source, kText);
  writeFile(target, std::string(1000, 'o'));  // longer than the new content: its tail is cut
  gSeam.refuseNewFiles = true;
  const platform::SysCalls sys = seamCalls();
  ASSERT_TRUE(ConvertToUtf8(source, target, {diagnostics, sys}));
  EXPECT_EQ(readFile(target), kConverted);
  const std::vector<long> order = {at("lock target"), at("reserve target"), at("write target"),
                                   lastAt("write target"), at("ftruncate target"),
                                   at("fsync target")};
  for (std::size_t i = 0; i < order.size(); ++i) {
    ASSERT_GE(order[i], 0) << i << ": " << events();
    if (i > 0) {
      EXPECT_LE(order[i - 1], order[i]) << i << ": " << events();
    }
  }
  EXPECT_EQ(at("rename"), -1) << events();
}

TEST_F(Durability, WithoutDurabilityNothingIsFlushed) {
  writeFile(source, kText);
  for (const bool inPlace : {false, true}) {
    SCOPED_TRACE(inPlace ? "in place" : "replaced");
    writeFile(target, "old\n");
    reset();
    gSeam.refuseNewFiles = inPlace;
    const platform::SysCalls sys = seamCalls(false);
    ConversionReport report;
    ASSERT_TRUE(ConvertToUtf8(source, target, {diagnostics, sys}, &report));
    EXPECT_EQ(readFile(target), kConverted);
    EXPECT_FALSE(report.durable);
    for (const auto& e : gSeam.events) EXPECT_NE(e.rfind("fsync", 0), 0u) << events();
  }
}

// ----- in place: what does not fit leaves the old content ----------------------------------------

std::string pattern(std::size_t size, char first) {
  std::string text(size, '\0');
  for (std::size_t i = 0; i < size; ++i)
    text[i] = static_cast<char>(static_cast<std::size_t>(first) + (i * 7 + i / 4093) % 26);
  return text;
}

// Writes `content` into the target in place; returns the error's message, or "" on success.
std::string writeInPlace(const std::string& target, const std::string& content,
                         const platform::SysCalls& sys) {
  try {
    platform::ReplacingFileWriter writer(target, sys);
    writer.write(content);
    writer.commit();
    return "";
  } catch (const platform::Error& e) {
    return e.what();
  }
}

TEST_F(Durability, AReservationThatFailsLeavesTheOldContentInPlace) {
  const std::string old = pattern(100000, 'a');
  for (const int error : {ENOSPC, EDQUOT, EFBIG}) {
    SCOPED_TRACE(std::strerror(error));
    writeFile(target, old);
    gSeam.refuseNewFiles = true;
    gSeam.reserveError = error;
    const std::string message = writeInPlace(target, pattern(3 << 20, 'A'), seamCalls());
    EXPECT_NE(message.find(std::strerror(error)), std::string::npos) << message;
    EXPECT_TRUE(readFile(target) == old) << "the old content is gone";
  }
  // A file system that reserves nothing is written all the same.
  gSeam.reserveError = EOPNOTSUPP;
  const std::string content = pattern(3 << 20, 'A');
  EXPECT_EQ(writeInPlace(target, content, seamCalls()), "");
  EXPECT_TRUE(readFile(target) == content) << "the target differs";
}

TEST_F(Durability, TheFileSizeLimitLeavesTheOldContentInPlaceAndRaisesNoSignal) {
  const std::string old = pattern(10000, 'a');
  writeFile(target, old);
  gSeam.refuseNewFiles = true;
  // SIGXFSZ keeps its default action in the child: a write past the limit would end it.
  const test::ChildEnd end = test::runInChild([&] {
    const struct rlimit limit {64 << 10, 64 << 10};
    if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) return 3;
    const std::string message = writeInPlace(target, pattern(200000, 'A'), seamCalls());
    return message.find(std::strerror(EFBIG)) != std::string::npos ? 0 : 4;
  });
  EXPECT_TRUE(end.exited) << "ended by signal " << end.signal;
  EXPECT_EQ(end.code, 0) << "the write did not fail with EFBIG";
  EXPECT_TRUE(readFile(target) == old) << "the old content is gone";
}

TEST_F(Durability, AFullFileSystemLeavesTheOldContentInPlace) {
  TempDir mountDir{test::systemTempDir()};
  const std::string small = mountDir.file("small");
  ::mkdir(small.c_str(), 0700);
  if (::mount("tmpfs", small.c_str(), "tmpfs", 0, "size=4m") != 0)
    GTEST_SKIP() << "cannot mount a small tmpfs here: " << std::strerror(errno);
  const std::string onDisk = small + "/target";
  gSeam.dir = small + "/";
  gSeam.target = onDisk;
  gSeam.refuseNewFiles = true;
  const std::string old = pattern(1 << 20, 'a');
  writeFile(onDisk, old);
  // 4.5 MB do not fit beside nothing on 4 MB; 2.5 MB do.
  const std::string message = writeInPlace(onDisk, pattern((9 << 20) / 2, 'A'), seamCalls());
  EXPECT_NE(message.find(std::strerror(ENOSPC)), std::string::npos) << message;
  EXPECT_TRUE(readFile(onDisk) == old) << "the old content is gone";
  const std::string fits = pattern((5 << 20) / 2, 'A');
  EXPECT_EQ(writeInPlace(onDisk, fits, seamCalls()), "");
  EXPECT_TRUE(readFile(onDisk) == fits) << "the target differs";
  EXPECT_EQ(TempDir::entriesOf(small), std::vector<std::string>{"target"});
  ::umount2(small.c_str(), MNT_DETACH);
}

// ----- writers of one file take turns -----------------------------------------------------------

TEST_F(Durability, TwoWritersInPlaceLeaveOneWholeContent) {
  gSeam.refuseNewFiles = true;
  // Each write into the target waits a little, so that the two writes overlap unless one writer
  // waits for the other.
  gSeam.slowTargetWrites = std::chrono::milliseconds(15);
  const platform::SysCalls sys = seamCalls();
  const std::string first = pattern(4 << 20, 'a');
  const std::string second = pattern(3 << 20, 'A');
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    writeFile(target, "old\n");
    std::atomic<int> ready{0};
    std::vector<std::string> errors(2);
    auto writer = [&](int i, const std::string& content) {
      try {
        platform::ReplacingFileWriter w(target, sys);
        w.write(content);
        // Both commit at once.
        ++ready;
        while (ready.load() < 2) std::this_thread::yield();
        w.commit();
      } catch (const std::exception& e) {
        errors[static_cast<std::size_t>(i)] = e.what();
      }
    };
    std::thread a(writer, 0, std::cref(first));
    std::thread b(writer, 1, std::cref(second));
    a.join();
    b.join();
    EXPECT_EQ(errors[0], "");
    EXPECT_EQ(errors[1], "");
    const std::string got = readFile(target);
    EXPECT_TRUE(got == first || got == second) << "a mix of " << got.size() << " bytes";
  }
}

// ----- a set-group-ID directory ------------------------------------------------------------------

// A group of the caller's other than its own, to give a directory: any for root, else a
// supplementary group; 0 if there is none.
gid_t anotherGroup() {
  if (::geteuid() == 0) return 4242;
  std::vector<gid_t> groups(static_cast<std::size_t>(std::max(::getgroups(0, nullptr), 0)));
  const int n = ::getgroups(static_cast<int>(groups.size()), groups.data());
  for (int i = 0; i < n; ++i) {
    const gid_t g = groups[static_cast<std::size_t>(i)];
    if (g != ::getegid()) return g;
  }
  return 0;
}

TEST_F(Durability, AnExistingTargetKeepsItsGroupInASetGroupIdDirectory) {
  const gid_t group = anotherGroup();
  if (group == 0) GTEST_SKIP() << "the caller has no group but its own to give a directory";
  const std::string shared = dir.file("shared");
  ASSERT_EQ(::mkdir(shared.c_str(), 0700), 0);
  ASSERT_EQ(::chown(shared.c_str(), ::geteuid(), group), 0) << std::strerror(errno);
  ASSERT_EQ(::chmod(shared.c_str(), 02770), 0);
  writeFile(source, kText);
  const std::string existing = shared + "/existing";
  writeFile(existing, "old\n");
  // The caller's own group, as the file had before it was moved here.
  ASSERT_EQ(::chown(existing.c_str(), ::geteuid(), ::getegid()), 0);
  ASSERT_EQ(::chmod(existing.c_str(), 0640), 0);
  const std::string fresh = shared + "/fresh";
  for (const std::string& t : {existing, fresh}) {
    SCOPED_TRACE(t);
    ASSERT_TRUE(ConvertToUtf8(source, t, {diagnostics, platform::realSysCalls()}));
    EXPECT_EQ(readFile(t), kConverted);
  }
  struct stat st {};
  ASSERT_EQ(::stat(existing.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, ::geteuid());
  EXPECT_EQ(st.st_gid, ::getegid()) << "the directory's group was handed to the target";
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  // A new target takes the directory's group, as any new file there does.
  ASSERT_EQ(::stat(fresh.c_str(), &st), 0);
  EXPECT_EQ(st.st_gid, group);
  EXPECT_EQ(TempDir::entriesOf(shared), (std::vector<std::string>{"existing", "fresh"}));
}

}  // namespace
}  // namespace ravelkin
