// A power loss right after the call returns: the conversion runs in a child on a small ext4 file
// system in an image file (loop-mounted), and the moment the call returns the image is copied,
// which is what the disk holds then: what the file system has not written back is not in it.
// Mounted again, the copy must show the new target, complete (a file system whose target was
// never flushed shows the old one, or an empty or missing file). Needs root (mount) and
// mkfs.ext4; skipped with the reason where the machine has neither.
#include <fcntl.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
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

// Runs a shell command quietly; true if it exits 0.
bool run(const std::string& command) {
  return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
}

std::string shellWord(const std::string& s) {
  std::string out = "'";
  for (const char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// Copies `from` to `to` as fast as it can be read: the disk as it stands.
bool copyImage(const std::string& from, const std::string& to) {
  const int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
  const int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  bool ok = in >= 0 && out >= 0;
  std::vector<char> buffer(std::size_t{4} << 20);
  while (ok) {
    const ssize_t n = ::read(in, buffer.data(), buffer.size());
    if (n <= 0) {
      ok = n == 0;
      break;
    }
    ok = ::write(out, buffer.data(), static_cast<std::size_t>(n)) == n;
  }
  if (in >= 0) ::close(in);
  if (out >= 0) ::close(out);
  return ok;
}

// What a mounted copy of an image holds at the target's path.
struct Seen {
  bool present = false;
  std::string content;
};

// The directory of the test's file system writes no new file, so that its target is written in
// place.
std::string gRefuseNewFilesIn;
int refusingOpen(const char* path, int flags, mode_t mode) {
  const std::string p(path);
  const bool inDir = !gRefuseNewFilesIn.empty() &&
                     (p.rfind(gRefuseNewFilesIn + "/", 0) == 0 || p == gRefuseNewFilesIn);
  if (inDir && ((flags & O_TMPFILE) == O_TMPFILE || (flags & O_CREAT) != 0)) {
    errno = EACCES;
    return -1;
  }
  return ::open(path, flags, mode);
}

class PowerLoss : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "mounting a file system image takes root";
    image = dir.file("disk.img");
    mountPoint = dir.file("mnt");
    ::mkdir(mountPoint.c_str(), 0700);
    if (!run("truncate -s 64M " + shellWord(image)) ||
        !run("mkfs.ext4 -q -F -E nodiscard " + shellWord(image)))
      GTEST_SKIP() << "no mkfs.ext4 here to make an ext4 image";
    if (!run("mount -o loop " + shellWord(image) + " " + shellWord(mountPoint)))
      GTEST_SKIP() << "cannot loop-mount an ext4 image here";
    mounted = true;
  }
  void TearDown() override {
    if (mounted) ::umount2(mountPoint.c_str(), MNT_DETACH);
  }

  // Converts `source` into `target` (on the mounted file system) in a child, copies the image the
  // moment the call has returned, and returns what the copy holds at `target`. `durable` false:
  // the calls leave the target to the write-back.
  Seen convertAndPullThePlug(const std::string& source, const std::string& target, bool durable,
                             bool inPlace) {
    ::sync();  // everything before the call is on the disk
    int fds[2];
    if (::pipe(fds) != 0) throw std::runtime_error("pipe failed");
    std::fflush(nullptr);
    const pid_t child = ::fork();
    if (child < 0) throw std::runtime_error("fork failed");
    if (child == 0) {
      ::close(fds[0]);
      platform::SysCalls sys = platform::realSysCalls();
      sys.durable = durable;
      if (inPlace) {
        gRefuseNewFilesIn = mountPoint;
        sys.open = refusingOpen;
      }
      test::RecordingDiagnostics diagnostics;
      const char done = ConvertToUtf8(source, target, {diagnostics, sys}) ? '1' : '0';
      (void)::write(fds[1], &done, 1);
      // The process lives on, as a host would: its exit flushes nothing, but so nothing else
      // can be blamed.
      ::pause();
      ::_exit(0);
    }
    ::close(fds[1]);
    char done = 0;
    const bool told = ::read(fds[0], &done, 1) == 1;
    const std::string copy = dir.file("after.img");
    const bool copied = copyImage(image, copy);
    ::close(fds[0]);
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    if (!told || done != '1') throw std::runtime_error("the conversion failed");
    if (!copied) throw std::runtime_error("cannot copy the image");

    // The copy as the machine would find it on its next start (its journal replayed).
    const std::string again = dir.file("again");
    ::mkdir(again.c_str(), 0700);
    if (!run("mount -o loop " + shellWord(copy) + " " + shellWord(again)))
      throw std::runtime_error("cannot mount the copy of the image");
    Seen seen;
    const std::string path = again + target.substr(mountPoint.size());
    seen.present = test::exists(path);
    if (seen.present) seen.content = readFile(path);
    ::umount2(again.c_str(), MNT_DETACH);
    ::unlink(copy.c_str());
    return seen;
  }

  TempDir dir{test::systemTempDir()};
  std::string image;
  std::string mountPoint;
  bool mounted = false;
};

// A text that is not UTF-8, so that its conversion is longer than it and differs throughout.
std::string latin1Text(std::size_t size) {
  std::string text;
  for (int i = 0; text.size() < size; ++i)
    text += "Gr\xFC\xDF" "e, line " + std::to_string(i) + " of the file \xE0 K\xF6ln\n";
  return text;
}

TEST_F(PowerLoss, AfterTheCallTheNewTargetIsOnTheDisk) {
  const std::string source = dir.file("source.txt");
  writeFile(source, latin1Text(std::size_t{3} << 20));
  struct Case {
    const char* what;
    bool existing;
    bool inPlace;
  };
  const Case cases[] = {
      {"a new target", false, false},
      {"a target replaced", true, false},
      {"a target written in place", true, true},
  };
  const std::string old = latin1Text(std::size_t{1} << 20);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string target = mountPoint + "/target.txt";
    ::unlink(target.c_str());
    if (c.existing) writeFile(target, old);
    const Seen seen = convertAndPullThePlug(source, target, true, c.inPlace);
    const std::string expected = readFile(target);  // what the call wrote, as the system shows it
    ASSERT_GT(expected.size(), old.size());
    EXPECT_TRUE(seen.present) << "the target is missing";
    EXPECT_TRUE(seen.content == expected)
        << (seen.content.empty() ? std::string("the target is empty")
                                 : seen.content == old ? std::string("the target is the old one")
                                                       : std::to_string(seen.content.size()) +
                                                             " bytes of " +
                                                             std::to_string(expected.size()));
  }
}

}  // namespace
}  // namespace ravelkin
