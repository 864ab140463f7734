// What a target's name may lead to, and what the new file shows while it is written:
//  - links are followed as the kernel follows them: at most 40 for the whole path, a loop is
//    ELOOP, and a link that another user planted in a sticky, world-writable directory is not
//    followed at all, in any part of the path, whatever the machine's fs.protected_symlinks says;
//    the same rules hold for the source, an include and the temporary directory;
//  - a target written in place is written through the descriptor opened when it was checked,
//    even if its name is swapped for a link in the meantime;
//  - the new file has no name while it is written (or, where the file system cannot make one
//    without, is owner-only until it takes its final mode at commit).
#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "platform/Error.hpp"
#include "platform/posix/SysCalls.hpp"
#include "platform/SpillFile.hpp"
#include "platform/TempFile.hpp"
#include "Support.hpp"
#include "units/uFileEncoding.hpp"

namespace ravelkin {
namespace {

using test::readFile;
using test::TempDir;
using test::writeFile;

const std::string kNewContent = "\xEF\xBB\xBF" "new\r\n";

bool isLink(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

// ----- links -----------------------------------------------------------------------------------

// A chain of `links` symbolic links in `dir` ending at `end`; returns the first.
std::string chain(const TempDir& dir, int links, const std::string& end) {
  std::string next = end;
  for (int i = links; i >= 1; --i) {
    const std::string link = dir.file("link" + std::to_string(i));
    EXPECT_EQ(::symlink(next.c_str(), link.c_str()), 0);
    next = link;
  }
  return next;
}

struct LinkCase {
  const char* what;
  // Makes the target's name in `dir`, whose file `victim` it may lead to.
  std::function<std::string(const TempDir& dir, const std::string& victim)> make;
  bool followed;        // the victim gets the new content
  const char* refusal;  // else: the reason every attempt names
  bool needsRoot = false;
};

constexpr uid_t kOtherUser = 65534;

// A sticky, world-writable directory of `owner` in `dir`, as /tmp is.
std::string stickyDirectory(const TempDir& dir, uid_t owner) {
  const std::string shared = dir.file("shared");
  ::mkdir(shared.c_str(), 0777);
  ::chmod(shared.c_str(), 01777);
  EXPECT_EQ(::chown(shared.c_str(), owner, owner), 0);
  return shared;
}

// A link at `at` to `to`, owned by `owner`.
std::string linkOf(uid_t owner, const std::string& at, const std::string& to) {
  EXPECT_EQ(::symlink(to.c_str(), at.c_str()), 0);
  EXPECT_EQ(::lchown(at.c_str(), owner, owner), 0);
  return at;
}

const char* const kLoop = "Too many levels of symbolic links";

// `dirLinks` directory links in `dir` ("d1" to the last, which leads to `dir` itself), then
// `fileLinks` links to "d1/<name of end>"; returns the first of them.
std::string mixedChain(const TempDir& dir, int fileLinks, int dirLinks, const std::string& end) {
  const auto dirLink = [&](int i) {
    std::string name(1, 'd');
    name += std::to_string(i);
    return dir.file(name);
  };
  for (int i = dirLinks; i >= 1; --i) {
    const std::string to = i == dirLinks ? dir.path() : dirLink(i + 1);
    EXPECT_EQ(::symlink(to.c_str(), dirLink(i).c_str()), 0);
  }
  std::string behind = dirLink(1);
  behind.append(end, end.rfind('/'));
  return chain(dir, fileLinks, behind);
}

// A directory link that another user planted in a sticky directory, to the directory of `v`;
// the path through it.
std::string plantedDirectoryLink(const TempDir& d, const std::string& v) {
  const std::string link = linkOf(kOtherUser, stickyDirectory(d, 0) + "/dlink", d.path());
  return link + v.substr(v.rfind('/'));
}

std::vector<LinkCase> linkCases() {
  return {
      {"a chain of 40 links",
       [](const TempDir& d, const std::string& v) { return chain(d, 40, v); }, true, nullptr},
      {"a chain of 41 links",
       [](const TempDir& d, const std::string& v) { return chain(d, 41, v); }, false, kLoop},
      {"a chain of 45 links",
       [](const TempDir& d, const std::string& v) { return chain(d, 45, v); }, false, kLoop},
      {"a loop of two links",
       [](const TempDir& d, const std::string&) {
         ::symlink(d.file("u").c_str(), d.file("t").c_str());
         ::symlink(d.file("t").c_str(), d.file("u").c_str());
         return d.file("t");
       },
       false, kLoop},
      {"a link another user planted in a sticky directory",
       [](const TempDir& d, const std::string& v) {
         return linkOf(kOtherUser, stickyDirectory(d, 0) + "/t.a2l", v);
       },
       false, "Permission denied", true},
      {"a dangling link another user planted in a sticky directory",
       [](const TempDir& d, const std::string& v) {
         ::unlink(v.c_str());
         return linkOf(kOtherUser, stickyDirectory(d, 0) + "/t.a2l", v);
       },
       false, "Permission denied", true},
      {"the caller's own link in a sticky directory",
       [](const TempDir& d, const std::string& v) {
         return linkOf(::geteuid(), stickyDirectory(d, kOtherUser) + "/t.a2l", v);
       },
       true, nullptr, true},
      {"a link of the sticky directory's owner",
       [](const TempDir& d, const std::string& v) {
         return linkOf(kOtherUser, stickyDirectory(d, kOtherUser) + "/t.a2l", v);
       },
       true, nullptr, true},
      {"10 file links, then 30 directory links",
       [](const TempDir& d, const std::string& v) { return mixedChain(d, 10, 30, v); }, true,
       nullptr},
      {"15 file links, then 30 directory links",
       [](const TempDir& d, const std::string& v) { return mixedChain(d, 15, 30, v); }, false,
       kLoop},
      {"a directory link another user planted in a sticky directory", plantedDirectoryLink, false,
       "Permission denied", true},
      {"the caller's link through a planted directory link",
       [](const TempDir& d, const std::string& v) {
         return linkOf(::geteuid(), d.file("mine"), plantedDirectoryLink(d, v));
       },
       false, "Permission denied", true},
      {"the caller's own directory link in a sticky directory",
       [](const TempDir& d, const std::string& v) {
         const std::string link = linkOf(::geteuid(), stickyDirectory(d, kOtherUser) + "/dlink",
                                         d.path());
         return link + v.substr(v.rfind('/'));
       },
       true, nullptr, true},
      {"another user's directory link in a sticky directory that is not world-writable",
       [](const TempDir& d, const std::string& v) {
         const std::string shared = stickyDirectory(d, 0);
         ::chmod(shared.c_str(), 01775);
         return linkOf(kOtherUser, shared + "/dlink", d.path()) + v.substr(v.rfind('/'));
       },
       true, nullptr, true},
  };
}

TEST(TargetLinks, AreFollowedAsTheKernelWouldWithItsProtectionForSharedDirectories) {
  for (const LinkCase& c : linkCases()) {
    SCOPED_TRACE(c.what);
    if (c.needsRoot && ::geteuid() != 0) {
      std::printf("skipped (needs root to own files as another user): %s\n", c.what);
      continue;
    }
    TempDir dir;
    const std::string source = dir.file("source.txt");
    writeFile(source, "new\n");
    const std::string victim = dir.file("victim");
    writeFile(victim, "precious\n");
    ::chmod(victim.c_str(), 0600);
    const std::string target = c.make(dir, victim);
    const bool victimExisted = test::exists(victim);
    const bool targetIsLink = isLink(target);  // not where a directory link leads to the victim

    for (const bool a2l : {false, true}) {
      SCOPED_TRACE(a2l ? "A2L" : "plain");
      test::RecordingDiagnostics diagnostics;
      const platform::Services services{diagnostics, platform::realSysCalls()};
      const bool ok = a2l ? ConvertToUtf8_A2L(source, source, target, services)
                          : ConvertToUtf8(source, target, services);
      EXPECT_EQ(ok, c.followed);
      if (c.followed) {
        EXPECT_EQ(readFile(victim), kNewContent);
        EXPECT_EQ(isLink(target), targetIsLink) << "the link was replaced by a file";
        writeFile(victim, "precious\n");
      } else {
        const auto lines = diagnostics.lines();
        EXPECT_EQ(lines.size(), 13u);
        for (const auto& line : lines) {
          EXPECT_NE(line.find(c.refusal), std::string::npos) << line;
          EXPECT_NE(line.find("\"" + target + "\""), std::string::npos) << line;
        }
        EXPECT_EQ(test::exists(victim), victimExisted);
        if (victimExisted) {
          EXPECT_EQ(readFile(victim), "precious\n");
        }
        EXPECT_EQ(isLink(target), targetIsLink);
      }
    }
  }
}

// The same links where a file is read: the source, and an include of the caller's own A2L file.
// A refused one must not let its file's content into the target.
TEST(SourceLinks, AreFollowedByTheSameRulesAsTheTarget) {
  for (const LinkCase& c : linkCases()) {
    SCOPED_TRACE(c.what);
    if (c.needsRoot && ::geteuid() != 0) {
      std::printf("skipped (needs root to own files as another user): %s\n", c.what);
      continue;
    }
    TempDir dir;
    const std::string secret = dir.file("victim");
    writeFile(secret, "secret\n");
    ::chmod(secret.c_str(), 0600);
    const std::string source = c.make(dir, secret);
    TempDir out;
    const std::string target = out.file("leak.txt");
    for (const bool a2l : {false, true}) {
      SCOPED_TRACE(a2l ? "A2L" : "plain");
      test::RecordingDiagnostics diagnostics;
      const platform::Services services{diagnostics, platform::realSysCalls()};
      const bool ok = a2l ? ConvertToUtf8_A2L(source, source, target, services)
                          : ConvertToUtf8(source, target, services);
      EXPECT_EQ(ok, c.followed);
      if (c.followed) {
        EXPECT_EQ(readFile(target), "\xEF\xBB\xBF" "secret\r\n");
        ::unlink(target.c_str());
      } else {
        const auto lines = diagnostics.lines();
        EXPECT_EQ(lines.size(), 13u);
        for (const auto& line : lines) {
          EXPECT_NE(line.find(c.refusal), std::string::npos) << line;
          EXPECT_NE(line.find("\"" + source + "\""), std::string::npos) << line;
        }
        EXPECT_FALSE(test::exists(target));
      }
    }
  }
}

TEST(IncludeLinks, AreFollowedByTheSameRulesAsTheTarget) {
  for (const LinkCase& c : linkCases()) {
    SCOPED_TRACE(c.what);
    if (c.needsRoot && ::geteuid() != 0) {
      std::printf("skipped (needs root to own files as another user): %s\n", c.what);
      continue;
    }
    TempDir dir;
    const std::string secret = dir.file("victim");
    writeFile(secret, "secret\n");
    ::chmod(secret.c_str(), 0600);
    const std::string include = c.make(dir, secret);
    TempDir own;
    const std::string main = own.file("main.a2l");
    writeFile(main, "before\n/include \"" + include + "\"\nafter\n");
    const std::string target = own.file("merged.a2l");
    test::RecordingDiagnostics diagnostics;
    EXPECT_TRUE(ConvertToUtf8_A2L(main, main, target,
                                  {diagnostics, platform::realSysCalls()}));
    const std::string merged = readFile(target);
    EXPECT_EQ(merged.find("secret") != std::string::npos, c.followed) << merged;
    EXPECT_NE(merged.find("after"), std::string::npos);
    const auto lines = diagnostics.lines();
    if (c.followed) {
      EXPECT_EQ(lines.size(), 0u);
    } else {
      ASSERT_FALSE(lines.empty());
      for (const auto& line : lines) {
        EXPECT_NE(line.find(c.refusal), std::string::npos) << line;
        EXPECT_NE(line.find("\"" + include + "\""), std::string::npos) << line;
      }
    }
  }
}

// The follower is the caller, whoever it is: an unprivileged one (uid 65534, in a child) follows
// its own link and one of the sticky directory's owner, and is refused another user's (65533).
TEST(SourceLinks, TheFollowerIsTheCallingUser) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to become uid 65534 and own files as others";
  constexpr uid_t kThirdUser = 65533;
  TempDir dir;
  ::chmod(dir.path().c_str(), 0755);
  const std::string shared = stickyDirectory(dir, 0);
  const std::string source = dir.file("source.txt");
  writeFile(source, "text\n");
  struct Case {
    uid_t owner;
    bool followed;
  };
  for (const Case c : {Case{kOtherUser, true}, Case{0, true}, Case{kThirdUser, false}}) {
    SCOPED_TRACE("a link of user " + std::to_string(c.owner));
    const std::string link = shared + "/link" + std::to_string(c.owner);
    linkOf(c.owner, link, source);
    const std::string target = shared + "/out" + std::to_string(c.owner);
    const test::ChildEnd end = test::runInChild([&] {
      if (::setgroups(0, nullptr) != 0 || ::setgid(kOtherUser) != 0 || ::setuid(kOtherUser) != 0)
        return 3;
      test::RecordingDiagnostics diagnostics;
      const bool ok = ConvertToUtf8(link, target, {diagnostics, platform::realSysCalls()});
      if (ok) return 0;
      for (const auto& line : diagnostics.lines())
        if (line.find("Permission denied") == std::string::npos) return 4;
      return 1;
    });
    ASSERT_TRUE(end.exited);
    EXPECT_EQ(end.code, c.followed ? 0 : 1);
    EXPECT_EQ(test::exists(target), c.followed);
  }
}

// And where temporary files are made: TMPDIR through a planted directory link takes none of
// them, through the caller's own link it takes them all.
TEST(TemporaryLinks, ATemporaryDirectoryReachedThroughAPlantedLinkTakesNoFile) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to own files as another user";
  for (const bool planted : {true, false}) {
    SCOPED_TRACE(planted ? "planted" : "the caller's own");
    TempDir dir;
    const std::string into = dir.file("into");
    ::mkdir(into.c_str(), 0700);
    const std::string link =
        linkOf(planted ? kOtherUser : ::geteuid(), stickyDirectory(dir, 0) + "/tmp", into);
    const test::ScopedTmpDir tmpdir(link);
    const platform::SysCalls& sys = platform::realSysCalls();
    const std::vector<std::pair<const char*, std::function<void()>>> makers = {
        {"a temporary file's name", [&] { ::unlink(platform::makeTempFileName(sys).c_str()); }},
        {"a temporary file", [&] { platform::TempFile file(sys); }},
        {"a spill file", [&] { platform::SpillFile spill(sys); }},
    };
    for (const auto& [what, make] : makers) {
      SCOPED_TRACE(what);
      if (!planted) {
        EXPECT_NO_THROW(make());
        continue;
      }
      try {
        make();
        ADD_FAILURE() << "made through the planted link";
      } catch (const platform::Error& e) {
        EXPECT_EQ(e.kind(), platform::ErrorKind::TempFileError);
        const std::string message = e.what();
        EXPECT_NE(message.find("the symbolic link \"" + link + "\""), std::string::npos)
            << message;
        EXPECT_NE(message.find("Permission denied"), std::string::npos) << message;
      }
      EXPECT_EQ(TempDir::entriesOf(into), std::vector<std::string>{});
    }
  }
}

// ----- the target swapped for a link while the run goes on -------------------------------------

// The seam: once the target has been opened for writing (its check), `swap` runs at the next call
// of `when`; a rename can be made to fail with EBUSY (a directory that refuses the swap), and
// creations in a directory to fail with EACCES (one that takes no new file).
struct SwapSeam {
  std::string target;
  std::function<void()> swap;
  bool checked = false;
  bool swapped = false;
  bool swapAtRename = false;
  std::string refuseCreatesIn;  // with a trailing '/'
};
SwapSeam gSwap;

void swapOnce() {
  if (gSwap.checked && !gSwap.swapped && gSwap.swap) {
    gSwap.swapped = true;
    gSwap.swap();
  }
}

int swapOpen(const char* path, int flags, mode_t mode) {
  const std::string p(path);
  const bool creates = (flags & O_CREAT) != 0 && p.rfind(gSwap.refuseCreatesIn, 0) == 0;
  const bool unnamed = (flags & O_TMPFILE) == O_TMPFILE && p + "/" == gSwap.refuseCreatesIn;
  if (!gSwap.refuseCreatesIn.empty() && (creates || unnamed)) {
    errno = EACCES;
    return -1;
  }
  const int fd = ::open(path, flags, mode);
  if (fd >= 0 && p == gSwap.target && (flags & O_ACCMODE) == O_WRONLY) gSwap.checked = true;
  return fd;
}
ssize_t swapRead(int fd, void* buffer, size_t size) {
  if (!gSwap.swapAtRename) swapOnce();
  return ::read(fd, buffer, size);
}
int swapRename(const char* from, const char* to) {
  if (gSwap.swapAtRename) {
    swapOnce();
    errno = EBUSY;
    return -1;
  }
  return ::rename(from, to);
}

TEST(TargetSwap, AfterItsCheckTheTargetIsWrittenThroughTheDescriptorOpenedThen) {
  platform::SysCalls sys = platform::realSysCalls();
  sys.open = swapOpen;
  sys.read = swapRead;
  sys.rename = swapRename;
  sys.backgroundIo = false;
  struct Case {
    const char* what;
    bool atRename;         // the rename is refused: the content goes in place at the end
    bool noNewFiles;       // the directory takes no new file: in place from the start
  };
  for (const Case& c : {Case{"a refused rename", true, false},
                        Case{"a directory that takes no new file", false, true}}) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    TempDir other;
    const std::string source = other.file("source.txt");
    // Past the writer's first megabyte, so that the target is checked while the source is read.
    std::string text;
    while (text.size() < (std::size_t{3} << 20)) text += "a line of text\n";
    writeFile(source, text);
    const std::string target = dir.file("t.a2l");
    writeFile(target, "old\n");
    ::link(target.c_str(), other.file("kept").c_str());  // the file the target was at its check
    const std::string victim = other.file("victim");
    writeFile(victim, "precious\n");

    gSwap = {};
    gSwap.target = target;
    gSwap.swapAtRename = c.atRename;
    if (c.noNewFiles) gSwap.refuseCreatesIn = dir.path() + "/";
    gSwap.swap = [&] {
      const std::string planted = dir.file("planted");
      ::symlink(victim.c_str(), planted.c_str());
      ::rename(planted.c_str(), target.c_str());
    };
    test::RecordingDiagnostics diagnostics;
    EXPECT_TRUE(ConvertToUtf8(source, target, {diagnostics, sys}));
    EXPECT_TRUE(gSwap.swapped);
    gSwap = {};
    EXPECT_EQ(readFile(victim), "precious\n");
    EXPECT_EQ(readFile(other.file("kept")).size(), text.size() + 3 + text.size() / 15);
  }
}

// A directory on the target's way swapped for a link while the source is read: the new file is
// neither named nor renamed where the link leads.
TEST(TargetSwap, ADirectoryOnTheWaySwappedForALinkTakesNoNewFile) {
  platform::SysCalls sys = platform::realSysCalls();
  sys.open = swapOpen;
  sys.read = swapRead;
  sys.backgroundIo = false;
  TempDir dir;
  TempDir other;
  const std::string source = other.file("source.txt");
  std::string text;
  while (text.size() < (std::size_t{3} << 20)) text += "a line of text\n";
  writeFile(source, text);
  const std::string sub = dir.file("sub");
  ::mkdir(sub.c_str(), 0755);
  const std::string target = sub + "/t.a2l";
  writeFile(target, "old\n");
  const std::string victim = other.file("t.a2l");
  writeFile(victim, "precious\n");

  gSwap = {};
  gSwap.target = target;
  gSwap.swap = [&] {
    ::rename(sub.c_str(), dir.file("moved").c_str());
    ::symlink(other.path().c_str(), sub.c_str());
  };
  test::RecordingDiagnostics diagnostics;
  EXPECT_FALSE(ConvertToUtf8(source, target, {diagnostics, sys}));
  EXPECT_TRUE(gSwap.swapped);
  gSwap = {};
  EXPECT_EQ(readFile(victim), "precious\n");
  EXPECT_EQ(readFile(dir.file("moved/t.a2l")), "old\n");
  EXPECT_EQ(other.entries(), (std::vector<std::string>{"source.txt", "t.a2l"}));
  const auto lines = diagnostics.lines();
  ASSERT_FALSE(lines.empty());
  EXPECT_NE(lines.back().find("changed while its symbolic links were followed"), std::string::npos)
      << lines.back();
}

// ----- what the new file shows while it is written ---------------------------------------------

// Records, at every write of a file under `dir`, whether it has a name and which mode it has.
struct Watch {
  std::string dir;  // with a trailing '/'
  bool noUnnamedFiles = false;
  bool noProc = false;  // /proc/self/fd names nothing, as where /proc is not mounted
  std::vector<std::pair<nlink_t, mode_t>> seen;
};
Watch gWatch;

int watchOpen(const char* path, int flags, mode_t mode) {
  if (gWatch.noUnnamedFiles && (flags & O_TMPFILE) == O_TMPFILE) {
    errno = EOPNOTSUPP;
    return -1;
  }
  return ::open(path, flags, mode);
}
int watchStat(const char* path, struct stat* st) {
  if (gWatch.noProc && std::string(path).rfind("/proc/", 0) == 0) {
    errno = ENOENT;
    return -1;
  }
  return ::stat(path, st);
}
ssize_t watchWrite(int fd, const void* buffer, size_t size) {
  struct stat st {};
  char link[64];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  char name[4096] = {};
  const ssize_t n = ::readlink(link, name, sizeof name - 1);
  if (n > 0 && std::string(name).rfind(gWatch.dir, 0) == 0 && ::fstat(fd, &st) == 0)
    gWatch.seen.emplace_back(st.st_nlink, st.st_mode & 07777);
  return ::write(fd, buffer, size);
}

TEST(NewTargetFile, HasNoNameOrIsOwnerOnlyWhileItIsWritten) {
  platform::SysCalls sys = platform::realSysCalls();
  sys.open = watchOpen;
  sys.write = watchWrite;
  sys.stat = watchStat;
  sys.backgroundIo = false;
  const mode_t oldMask = ::umask(027);
  enum Kind { unnamedFile, noTmpfile, noProc };
  for (const Kind kind : {unnamedFile, noTmpfile, noProc}) {
    const bool noUnnamed = kind != unnamedFile;
    for (const bool existing : {false, true}) {
      SCOPED_TRACE(std::string(kind == unnamedFile ? "an unnamed new file"
                               : kind == noTmpfile ? "a named new file (no O_TMPFILE)"
                                                   : "a named new file (no /proc)") +
                   (existing ? ", over a target of mode 0664" : ", a new target"));
      TempDir dir;
      const std::string source = dir.file("source.txt");
      writeFile(source, "new\n");
      const std::string target = dir.file("target.txt");
      if (existing) {
        writeFile(target, "old\n");
        ::chmod(target.c_str(), 0664);
      }
      gWatch = {};
      gWatch.dir = dir.path() + "/";
      gWatch.noUnnamedFiles = kind == noTmpfile;
      gWatch.noProc = kind == noProc;
      test::RecordingDiagnostics diagnostics;
      EXPECT_TRUE(ConvertToUtf8(source, target, {diagnostics, sys}));
      ASSERT_FALSE(gWatch.seen.empty());
      for (const auto& [links, mode] : gWatch.seen) {
        if (noUnnamed) {
          EXPECT_EQ(mode, 0600u);
        } else {
          EXPECT_EQ(links, 0u);
        }
      }
      struct stat st {};
      ASSERT_EQ(::stat(target.c_str(), &st), 0);
      EXPECT_EQ(st.st_mode & 07777, existing ? 0664u : 0640u);
      EXPECT_EQ(readFile(target), kNewContent);
      EXPECT_EQ(dir.entries(), (std::vector<std::string>{"source.txt", "target.txt"}));
    }
  }
  ::umask(oldMask);
  gWatch = {};
}

}  // namespace
}  // namespace ravelkin

namespace ravelkin {
namespace {

TEST(TargetLinks, TheNameOfAnOpenFileIsOpenedAsItIsNotByTheTextOfItsLink) {
  // /proc/self/fd/N of a file without a name reads "<dir>/<name> (deleted)": a file planted under
  // that name must not get the content.
  TempDir dir;
  const std::string source = dir.file("source.txt");
  writeFile(source, "new\n");
  const std::string scratch = dir.file("scratch");
  writeFile(scratch, "");
  const int fd = ::open(scratch.c_str(), O_RDWR);
  ASSERT_GE(fd, 0);
  ::unlink(scratch.c_str());
  const std::string planted = scratch + " (deleted)";
  writeFile(planted, "planted\n");
  const std::string target = "/proc/self/fd/" + std::to_string(fd);
  test::RecordingDiagnostics diagnostics;
  EXPECT_TRUE(ConvertToUtf8(source, target, {diagnostics, platform::realSysCalls()}));
  EXPECT_EQ(readFile(planted), "planted\n");
  EXPECT_EQ(readFile(target), kNewContent);
  ::close(fd);
}

}  // namespace
}  // namespace ravelkin
