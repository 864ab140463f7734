// What replacing a target does when the caller may not write the file, or the directory takes no
// new file: the conversion writes a target exactly when an open for writing would succeed, and a
// target keeps its owner, group and mode. Run by an unprivileged user in a child process (the
// set-up needs root to hand files to other users).
#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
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

constexpr uid_t kMe = 65534;     // the unprivileged caller
constexpr uid_t kOther = 65533;  // another user, whose group the caller is not in
constexpr uid_t kRoot = 0;

const std::string kOld = "old content\n";
const std::string kSource = "new\ncontent";
const std::string kConverted = "\xEF\xBB\xBFnew\r\ncontent\r\n";

struct Outcome {
  bool result = false;
  std::vector<std::string> lines;
};

// Runs the conversion as the user kMe (group kMe, no supplementary groups) in a child process.
Outcome convertAs(const std::string& source, const std::string& target) {
  int fds[2];
  if (::pipe(fds) != 0) throw std::runtime_error("pipe failed");
  const pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    ::close(fds[0]);
    if (::setgroups(0, nullptr) != 0 || ::setresgid(kMe, kMe, kMe) != 0 ||
        ::setresuid(kMe, kMe, kMe) != 0)
      ::_exit(3);
    test::RecordingDiagnostics diagnostics;
    const bool ok = ConvertToUtf8(source, target, {diagnostics, platform::realSysCalls()});
    std::string report = ok ? "1" : "0";
    for (const std::string& line : diagnostics.lines()) {
      report.push_back('\n');
      report.append(line);
    }
    const char* p = report.data();
    std::size_t left = report.size();
    while (left > 0) {
      const ssize_t n = ::write(fds[1], p, left);
      if (n <= 0) ::_exit(4);
      p += n;
      left -= static_cast<std::size_t>(n);
    }
    ::_exit(0);
  }
  ::close(fds[1]);
  std::string report;
  char buffer[4096];
  for (ssize_t n; (n = ::read(fds[0], buffer, sizeof buffer)) > 0;)
    report.append(buffer, static_cast<std::size_t>(n));
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || report.empty())
    throw std::runtime_error("the child failed");
  Outcome out;
  out.result = report[0] == '1';
  std::size_t at = report.find('\n');
  while (at != std::string::npos) {
    const std::size_t next = report.find('\n', at + 1);
    out.lines.push_back(report.substr(at + 1, next == std::string::npos ? next : next - at - 1));
    at = next;
  }
  return out;
}

struct PermissionCase {
  const char* what;
  uid_t dirOwner;
  mode_t dirMode;
  uid_t fileOwner;
  gid_t fileGroup;
  mode_t fileMode;
  bool written;   // the conversion succeeds and the target holds the new content
  bool replaced;  // ... as a new file (else the old file, written in place)
};

TEST(Replace, WritesATargetExactlyWhenTheCallerMayWriteItAndKeepsItsOwnerAndMode) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give files to other users";
  const std::vector<PermissionCase> cases = {
      {"own file, own directory", kMe, 0755, kMe, kMe, 0640, true, true},
      {"own read-only file", kMe, 0755, kMe, kMe, 0444, false, false},
      {"another user's 0644 file", kMe, 0755, kOther, kOther, 0644, false, false},
      {"own file in a read-only directory", kRoot, 0555, kMe, kMe, 0666, true, false},
      {"another user's 0666 file in a sticky directory", kRoot, 01777, kOther, kOther, 0666, true,
       false},
      {"another user's 0666 file in own directory", kMe, 0755, kOther, kOther, 0666, true, false},
      {"own file of a group the caller is not in", kMe, 0755, kMe, kOther, 0664, true, false},
  };
  TempDir root;
  ASSERT_EQ(::chmod(root.path().c_str(), 0755), 0);
  const std::string source = root.file("source.txt");
  writeFile(source, kSource);
  ASSERT_EQ(::chmod(source.c_str(), 0644), 0);
  int n = 0;
  for (const PermissionCase& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string dir = root.file(std::string("d").append(std::to_string(n++)));
    ASSERT_EQ(::mkdir(dir.c_str(), 0700), 0);
    const std::string target = dir + "/target.txt";
    writeFile(target, kOld);
    ASSERT_EQ(::chown(target.c_str(), c.fileOwner, c.fileGroup), 0);
    ASSERT_EQ(::chmod(target.c_str(), c.fileMode), 0);
    ASSERT_EQ(::chown(dir.c_str(), c.dirOwner, c.dirOwner), 0);
    ASSERT_EQ(::chmod(dir.c_str(), c.dirMode), 0);
    struct stat before {};
    ASSERT_EQ(::stat(target.c_str(), &before), 0);

    const Outcome out = convertAs(source, target);

    struct stat after {};
    ASSERT_EQ(::stat(target.c_str(), &after), 0);
    EXPECT_EQ(after.st_uid, c.fileOwner);
    EXPECT_EQ(after.st_gid, c.fileGroup);
    EXPECT_EQ(after.st_mode & 07777, c.fileMode);
    EXPECT_EQ(TempDir::entriesOf(dir), std::vector<std::string>{"target.txt"});
    if (c.written) {
      EXPECT_TRUE(out.result);
      EXPECT_TRUE(out.lines.empty()) << out.lines.front();
      EXPECT_EQ(readFile(target), kConverted);
      EXPECT_EQ(after.st_ino != before.st_ino, c.replaced);
    } else {
      EXPECT_FALSE(out.result);
      ASSERT_EQ(out.lines.size(), CandidateCodePages.size());
      for (const std::string& line : out.lines) {
        EXPECT_EQ(test::kindOf(line), "FileOpenError");
        EXPECT_NE(line.find("Permission denied"), std::string::npos) << line;
      }
      EXPECT_EQ(readFile(target), kOld);
      EXPECT_EQ(after.st_ino, before.st_ino);
    }
  }
}

TEST(Replace, ANewTargetInADirectoryThatTakesNoNewFileFails) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give files to other users";
  TempDir root;
  ASSERT_EQ(::chmod(root.path().c_str(), 0755), 0);
  const std::string source = root.file("source.txt");
  writeFile(source, kSource);
  ASSERT_EQ(::chmod(source.c_str(), 0644), 0);
  const std::string dir = root.file("closed");
  ASSERT_EQ(::mkdir(dir.c_str(), 0555), 0);
  const Outcome out = convertAs(source, dir + "/target.txt");
  EXPECT_FALSE(out.result);
  ASSERT_EQ(out.lines.size(), CandidateCodePages.size());
  EXPECT_NE(out.lines.front().find("Permission denied"), std::string::npos) << out.lines.front();
  EXPECT_TRUE(TempDir::entriesOf(dir).empty());
}

// A rename the directory refuses (a sticky directory for root's rename is not one; a bind mount
// is): the content is written into the target instead, and the new file goes.
TEST(Replace, ARefusedRenameWritesTheTargetInPlace) {
  TempDir dir;
  const std::string source = dir.file("source.txt");
  const std::string target = dir.file("target.txt");
  writeFile(source, kSource);
  writeFile(target, kOld);
  struct stat before {};
  ASSERT_EQ(::stat(target.c_str(), &before), 0);
  platform::SysCalls sys = platform::realSysCalls();
  sys.rename = [](const char*, const char*) {
    errno = EBUSY;
    return -1;
  };
  test::RecordingDiagnostics diagnostics;
  EXPECT_TRUE(ConvertToUtf8(source, target, {diagnostics, sys}));
  EXPECT_TRUE(diagnostics.lines().empty());
  EXPECT_EQ(readFile(target), kConverted);
  struct stat after {};
  ASSERT_EQ(::stat(target.c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(dir.entries(), (std::vector<std::string>{"source.txt", "target.txt"}));
}

}  // namespace
}  // namespace ravelkin
