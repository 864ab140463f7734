// Temporary files: where they go, their names, that they are always new (no existing file, no
// symbolic link is ever touched), failures, many threads at once, and deletion by their owner.
#include "platform/TempFile.hpp"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/Error.hpp"
#include "platform/posix/SysCalls.hpp"
#include "Support.hpp"

namespace ravelkin::platform {
namespace {

// "~LC", one to four upper-case hexadecimal digits, ".TMP".
bool isTempName(const std::string& name) {
  if (name.size() < 8 || name.size() > 11 || name.compare(0, 3, "~LC") != 0 ||
      name.compare(name.size() - 4, 4, ".TMP") != 0)
    return false;
  for (std::size_t i = 3; i < name.size() - 4; ++i) {
    const char c = name[i];
    if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'))) return false;
  }
  return true;
}

using test::exists;
using test::readFile;
using test::TempDir;
using test::writeFile;

// The random bytes the scripted getrandom hands out, in order: 32-bit values laid end to end.
std::vector<unsigned char> gRandomBytes;
std::size_t gRandomNext = 0;

void scriptRandom(const std::vector<std::uint32_t>& values) {
  gRandomBytes.resize(values.size() * sizeof(std::uint32_t));
  if (!values.empty()) std::memcpy(gRandomBytes.data(), values.data(), gRandomBytes.size());
  gRandomNext = 0;
}
bool scriptUsedUp() { return gRandomNext == gRandomBytes.size(); }

ssize_t scriptedGetrandom(void* buffer, size_t size) {
  if (gRandomBytes.size() - gRandomNext < size) {
    errno = EIO;  // the script ran out: the test did not expect this many draws
    return -1;
  }
  std::memcpy(buffer, gRandomBytes.data() + gRandomNext, size);
  gRandomNext += size;
  return static_cast<ssize_t>(size);
}

std::atomic<int> gOpenCalls{0};
int gOpenError = 0;
int failingOpen(const char*, int, mode_t) {
  ++gOpenCalls;
  errno = gOpenError;
  return -1;
}
ssize_t brokenGetrandom(void*, size_t) {
  errno = EIO;
  return -1;
}

std::string leafOf(const std::string& path) { return path.substr(path.rfind('/') + 1); }

// Points TMPDIR at a private directory for the test and puts the old value back afterwards.
class TempFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const char* old = std::getenv("TMPDIR")) saved_ = std::string(old);
    setTmpdir(dir.path());
    scripted.getrandom = scriptedGetrandom;
  }
  void TearDown() override {
    if (saved_) {
      ::setenv("TMPDIR", saved_->c_str(), 1);
    } else {
      ::unsetenv("TMPDIR");
    }
  }
  static void setTmpdir(const std::string& value) { ::setenv("TMPDIR", value.c_str(), 1); }

  // Runs makeTempFileName and returns the TempFileError message (empty if none was thrown).
  static std::string failureOf(const SysCalls& sys) {
    try {
      const std::string path = makeTempFileName(sys);
      ::unlink(path.c_str());
    } catch (const Error& e) {
      EXPECT_EQ(e.kind(), ErrorKind::TempFileError);
      return e.what();
    }
    return {};
  }

  TempDir dir;
  TempDir elsewhere;  // outside TMPDIR
  SysCalls scripted = realSysCalls();

 private:
  std::optional<std::string> saved_;
};

TEST_F(TempFiles, MakesANewEmptyOwnerOnlyFileInTmpdir) {
  const std::string path = makeTempFileName(realSysCalls());
  EXPECT_EQ(path.substr(0, dir.path().size() + 1), dir.path() + "/");
  EXPECT_TRUE(isTempName(leafOf(path))) << path;
  struct stat st {};
  ASSERT_EQ(::lstat(path.c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_EQ(st.st_size, 0);
  EXPECT_EQ(st.st_uid, ::geteuid());
  EXPECT_EQ(dir.entries(), std::vector<std::string>{leafOf(path)});
}

TEST_F(TempFiles, NameIsTheLow16BitsOfAnUnbiasedNumberInHex) {
  struct NameCase {
    std::vector<std::uint32_t> random;
    std::string name;
  };
  const std::vector<NameCase> cases = {
      {{0}, "~LC0.TMP"},
      {{0xF}, "~LCF.TMP"},
      {{0xABC}, "~LCABC.TMP"},
      {{0xFFFF}, "~LCFFFF.TMP"},
      {{0x10000}, "~LC0.TMP"},             // 65536: only the low 16 bits
      {{99999}, "~LC869F.TMP"},            // 99999 - 65536 = 0x869F
      {{100000 + 0x1A2B}, "~LC1A2B.TMP"},  // the raw value is reduced into [0, 100000)
      // 4294900000 is the first raw value past the last whole multiple of 100000; it and all
      // above it are drawn again.
      {{4294899999u}, "~LC869F.TMP"},
      {{4294900000u, 0xFFFFFFFFu, 0x5}, "~LC5.TMP"},
  };
  for (const auto& c : cases) {
    scriptRandom(c.random);
    const std::string path = makeTempFileName(scripted);
    EXPECT_EQ(leafOf(path), c.name);
    EXPECT_TRUE(scriptUsedUp()) << c.name;
    ::unlink(path.c_str());
  }
}

TEST_F(TempFiles, ATakenNameIsNeverTouchedAndANewNumberIsDrawn) {
  const std::string victim = elsewhere.file("victim");
  writeFile(victim, "victim");
  writeFile(dir.file("~LC1A2B.TMP"), "keep");
  ::chmod(dir.file("~LC1A2B.TMP").c_str(), 0644);
  ASSERT_EQ(::symlink(victim.c_str(), dir.file("~LC42.TMP").c_str()), 0);
  ASSERT_EQ(::symlink(elsewhere.file("planted").c_str(), dir.file("~LC7.TMP").c_str()), 0);
  ASSERT_EQ(::mkdir(dir.file("~LC99.TMP").c_str(), 0700), 0);

  scriptRandom({0x1A2B, 0x1A2B + 0x10000, 0x42, 0x7, 0x99, 0xBEEF});
  const std::string path = makeTempFileName(scripted);
  EXPECT_EQ(path, dir.file("~LCBEEF.TMP"));
  EXPECT_TRUE(scriptUsedUp());

  EXPECT_EQ(readFile(dir.file("~LC1A2B.TMP")), "keep");
  struct stat st {};
  ASSERT_EQ(::lstat(dir.file("~LC1A2B.TMP").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0644u);
  ASSERT_EQ(::lstat(dir.file("~LC42.TMP").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  EXPECT_EQ(readFile(victim), "victim");
  EXPECT_FALSE(exists(elsewhere.file("planted")));  // a dangling link is not followed either
  EXPECT_EQ(elsewhere.entries(), std::vector<std::string>{"victim"});
  EXPECT_EQ(dir.entries(), (std::vector<std::string>{"~LC1A2B.TMP", "~LC42.TMP", "~LC7.TMP",
                                                     "~LC99.TMP", "~LCBEEF.TMP"}));
}

TEST_F(TempFiles, GivesUpWhenNoNameIsFree) {
  SysCalls full = realSysCalls();
  full.open = failingOpen;
  gOpenError = EEXIST;
  gOpenCalls = 0;
  const std::string message = failureOf(full);
  EXPECT_NE(message.find(dir.path()), std::string::npos) << message;
  EXPECT_GE(gOpenCalls.load(), 65536);  // not before every name had its chance
}

TEST_F(TempFiles, FailuresNameThePathAndTheReason) {
  // A directory that does not exist.
  setTmpdir(dir.file("missing"));
  std::string message = failureOf(realSysCalls());
  EXPECT_NE(message.find(dir.file("missing") + "/~LC"), std::string::npos) << message;
  EXPECT_NE(message.find(std::strerror(ENOENT)), std::string::npos) << message;
  setTmpdir(dir.path());

  // Any refusal other than a taken name ends the search at once.
  SysCalls refusing = realSysCalls();
  refusing.open = failingOpen;
  for (const int err : {EACCES, ENOSPC, EROFS}) {
    gOpenError = err;
    gOpenCalls = 0;
    message = failureOf(refusing);
    EXPECT_NE(message.find(dir.path() + "/~LC"), std::string::npos) << message;
    EXPECT_NE(message.find(std::strerror(err)), std::string::npos) << message;
    EXPECT_EQ(gOpenCalls.load(), 1);
  }

  // No random number.
  SysCalls noRandom = realSysCalls();
  noRandom.getrandom = brokenGetrandom;
  message = failureOf(noRandom);
  EXPECT_NE(message.find(dir.path()), std::string::npos) << message;

  // A directory whose path leaves no room for the name: nothing is tried.
  setTmpdir("/" + std::string(4085, 'd'));
  gOpenCalls = 0;
  message = failureOf(refusing);
  EXPECT_NE(message.find(std::strerror(ENAMETOOLONG)), std::string::npos) << message;
  EXPECT_EQ(gOpenCalls.load(), 0);
  EXPECT_TRUE(dir.entries().empty());
}

// Where a temporary file was made: the name it had before it lost it.
std::string madeAt(const TempFile& file) {
  if (file.path().rfind("/proc/self/fd/", 0) != 0) return file.path();
  char name[4096] = {};
  const ssize_t n = ::readlink(file.path().c_str(), name, sizeof name - 1);
  std::string made(name, static_cast<std::size_t>(std::max<ssize_t>(n, 0)));
  constexpr std::string_view kNoName = " (deleted)";
  if (made.ends_with(kNoName)) made.resize(made.size() - kNoName.size());
  return made;
}

TEST_F(TempFiles, TmpdirIsHonouredElseTmp) {
  setTmpdir(dir.path() + "/");
  EXPECT_EQ(temporaryDirectory(), dir.path() + "/");
  {
    const TempFile file(realSysCalls());
    EXPECT_EQ(madeAt(file).substr(0, dir.path().size() + 1), dir.path() + "/");
  }
  for (const bool unset : {false, true}) {
    if (unset) {
      ::unsetenv("TMPDIR");
    } else {
      setTmpdir("");
    }
    EXPECT_EQ(temporaryDirectory(), "/tmp");
    const TempFile file(realSysCalls());
    EXPECT_EQ(madeAt(file).substr(0, 5), "/tmp/");
    EXPECT_TRUE(exists(file.path()));
  }
}

TEST_F(TempFiles, ManyThreadsGetDistinctFiles) {
  constexpr int kThreads = 8;
  constexpr int kEach = 250;  // 2000 of 65536 names: clashes are certain
  std::vector<std::vector<std::string>> made(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&made, t] {
      for (int i = 0; i < kEach; ++i)
        made[static_cast<std::size_t>(t)].push_back(makeTempFileName(realSysCalls()));
    });
  }
  for (auto& thread : threads) thread.join();
  std::set<std::string> distinct;
  for (const auto& list : made) distinct.insert(list.begin(), list.end());
  EXPECT_EQ(distinct.size(), static_cast<std::size_t>(kThreads * kEach));
  EXPECT_EQ(dir.entries().size(), distinct.size());
}

TEST_F(TempFiles, HaveNoNameWhileTheyLiveAndLeaveNothing) {
  // Nothing in TMPDIR while the file is used through the name of its descriptor (it is made
  // without one): a kill at any moment leaves nothing behind.
  std::string path;
  {
    const TempFile file(realSysCalls());
    path = file.path();
    EXPECT_EQ(path.rfind("/proc/self/fd/", 0), 0u) << path;
    EXPECT_EQ(dir.entries(), std::vector<std::string>{});
    writeFile(path, "content");
    EXPECT_EQ(readFile(path), "content");
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
  }
  EXPECT_FALSE(exists(path));

  // Taken over from makeTempFileName: its name goes at once.
  {
    const std::string named = makeTempFileName(realSysCalls());
    const TempFile file(named, realSysCalls());
    EXPECT_FALSE(exists(named));
    EXPECT_TRUE(exists(file.path()));
  }
  EXPECT_EQ(dir.entries(), std::vector<std::string>{});

  // A name that is no longer the file made (replaced by a link) is not taken over, only deleted:
  // the link goes, not its target.
  writeFile(dir.file("target"), "target");
  {
    const std::string named = makeTempFileName(realSysCalls());
    ::unlink(named.c_str());
    ASSERT_EQ(::symlink(dir.file("target").c_str(), named.c_str()), 0);
    const TempFile file(named, realSysCalls());
    EXPECT_EQ(file.path(), named);
  }
  EXPECT_EQ(dir.entries(), std::vector<std::string>{"target"});
  EXPECT_EQ(readFile(dir.file("target")), "target");

  // Moved: only the last owner closes.
  {
    TempFile first(realSysCalls());
    path = first.path();
    const TempFile second(std::move(first));
    EXPECT_EQ(second.path(), path);
    EXPECT_TRUE(first.path().empty());  // NOLINT(bugprone-use-after-move)
    EXPECT_TRUE(exists(second.path()));
  }
  EXPECT_FALSE(exists(path));
  EXPECT_EQ(dir.entries(), std::vector<std::string>{"target"});
}

}  // namespace
}  // namespace ravelkin::platform
