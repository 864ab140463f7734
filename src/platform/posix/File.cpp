#include "platform/File.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <utility>

#include "platform/Error.hpp"
#include "platform/HelperThread.hpp"
#include "platform/posix/SysCalls.hpp"
#include "platform/SpillFile.hpp"

namespace ravelkin::platform {

namespace {

bool startsWith(std::string_view s, std::string_view prefix) {
  return s.substr(0, prefix.size()) == prefix;
}

std::string directoryOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// Names under /proc, and under /dev/fd which leads there, stand for open files ("/dev/stdout" is
// a link to "/proc/self/fd/1"). Other names under /dev are ordinary paths: /dev/shm holds regular
// files like any directory, and a device node is told apart by its type, not by its name.
bool namesAnOpenFile(std::string_view path) {
  return startsWith(path, "/proc/") || startsWith(path, "/dev/fd/");
}

// Where a chain of symbolic links starting at `path` ends, and whether it passed through a name
// that stands for an open file.
struct Resolved {
  std::string path;
  bool special = false;
};

// The kernel follows at most this many links in one lookup, then says ELOOP.
constexpr int kMostLinks = 40;

// Follows the links at the end of `path` as the kernel would on opening it: at most kMostLinks
// (more, or a loop, is ELOOP), and none that sits in a sticky, world-writable directory and
// belongs neither to that directory's owner nor to the caller (the rule of
// fs.protected_symlinks, kept whatever the machine's setting: such a link may have been planted
// by anyone). Throws FileOpenError.
Resolved resolveLinks(const std::string& path, const SysCalls& sys) {
  Resolved r{path, namesAnOpenFile(path)};
  for (int hop = 0;; ++hop) {
    // The name of an open file is opened as it is: the kernel takes it to that file. The text of
    // its link only describes the file ("/tmp/#1234 (deleted)" for one without a name), and
    // whoever may create files where it points could plant a file of that name.
    if (r.special) return r;
    struct stat st {};
    if (sys.lstat(r.path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return r;
    if (hop == kMostLinks) throw systemError(ErrorKind::FileOpenError, "cannot open", path, ELOOP);
    struct stat dir {};
    if (st.st_uid != ::geteuid() && sys.stat(directoryOf(r.path).c_str(), &dir) == 0 &&
        (dir.st_mode & S_ISVTX) != 0 && (dir.st_mode & S_IWOTH) != 0 && st.st_uid != dir.st_uid)
      throw Error(ErrorKind::FileOpenError,
                  "cannot open \"" + path + "\": the symbolic link \"" + r.path +
                      "\" belongs to another user and sits in a shared sticky directory; it is "
                      "not followed (Permission denied)");
    std::string link(4096, '\0');
    const ssize_t n = sys.readlink(r.path.c_str(), link.data(), link.size());
    if (n < 0 || static_cast<std::size_t>(n) >= link.size()) return r;
    link.resize(static_cast<std::size_t>(n));
    if (link.empty()) return r;
    r.path = link.front() == '/' ? link : directoryOf(r.path) + "/" + link;
    if (namesAnOpenFile(r.path)) r.special = true;
  }
}

// The process's file-mode creation mask, read without changing it (umask() would, for every
// thread of the host). 022 where the system does not tell.
mode_t currentUmask() noexcept {
  const int fd = ::open("/proc/self/status", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 022;
  char buffer[4096];
  const ssize_t n = ::read(fd, buffer, sizeof buffer - 1);
  ::close(fd);
  if (n <= 0) return 022;
  buffer[n] = '\0';
  const char* line = std::strstr(buffer, "\nUmask:");
  if (line == nullptr) return 022;
  return static_cast<mode_t>(std::strtoul(line + 7, nullptr, 8) & 0777);
}

std::string hex(std::uint64_t value, int digits) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out(static_cast<std::size_t>(digits), '0');
  for (int i = digits - 1; i >= 0; --i) {
    out[static_cast<std::size_t>(i)] = kDigits[value & 0xF];
    value >>= 4;
  }
  return out;
}

// The name through which the kernel reaches the open file `fd`.
std::string selfName(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

// A fresh name for the new file in `dir`, ".rk" and 12 random hexadecimal digits; false, with
// errno set, if the system's random source fails.
bool drawNewFileName(const std::string& dir, const SysCalls& sys, std::string& name) {
  std::uint64_t random = 0;
  if (sys.getrandom(&random, sizeof random) != static_cast<ssize_t>(sizeof random)) return false;
  name = dir + "/.rk" + hex(random, 12) + ".tmp";
  return true;
}

const char* nonRegularKind(mode_t mode) {
  if (S_ISFIFO(mode)) return "a FIFO or pipe";
  if (S_ISSOCK(mode)) return "a socket";
  if (S_ISCHR(mode)) return "a character device";
  if (S_ISBLK(mode)) return "a block device";
  return "a special file";
}

}  // namespace

// ----- FileReader --------------------------------------------------------------------------------

FileReader::FileReader(const std::string& path, const SysCalls& sys) : sys_(&sys), path_(path) {
  // O_NONBLOCK: opening a FIFO must not wait for a writer. It is refused below, and on a regular
  // file the flag has no effect.
  fd_ = sys.open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY, 0);
  if (fd_ < 0) throw systemError(ErrorKind::FileOpenError, "cannot open", path, errno);
  struct stat st {};
  if (sys.fstat(fd_, &st) != 0) {
    const int err = errno;
    sys.close(fd_);
    fd_ = -1;
    throw systemError(ErrorKind::FileOpenError, "cannot open", path, err);
  }
  if (S_ISDIR(st.st_mode)) {
    sys.close(fd_);
    fd_ = -1;
    throw systemError(ErrorKind::FileOpenError, "cannot open", path, EISDIR);
  }
  if (!S_ISREG(st.st_mode)) {
    // Every code page reads its source anew. A FIFO or a pipe gives its bytes only once (a second
    // attempt would wait for a writer forever, or read nothing and "succeed" with an empty text),
    // and a device may never end or answer differently each time: only a regular file qualifies.
    sys.close(fd_);
    fd_ = -1;
    throw Error(ErrorKind::FileOpenError, "cannot open \"" + path + "\": " +
                                              nonRegularKind(st.st_mode) +
                                              ", not a regular file");
  }
  if (st.st_size > 0) sizeHint_ = static_cast<std::size_t>(st.st_size);
}

FileReader::~FileReader() {
  if (fd_ >= 0) sys_->close(fd_);
}

FileReader::FileReader(FileReader&& other) noexcept
    : sys_(other.sys_),
      path_(std::move(other.path_)),
      fd_(std::exchange(other.fd_, -1)),
      sizeHint_(other.sizeHint_) {}

std::size_t FileReader::read(char* buffer, std::size_t size) {
  for (;;) {
    const ssize_t n = sys_->read(fd_, buffer, size);
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) throw systemError(ErrorKind::FileReadError, "cannot read", path_, errno);
  }
}

// ----- ReplacingFileWriter -----------------------------------------------------------------------

ReplacingFileWriter::ReplacingFileWriter(const std::string& target, const SysCalls& sys,
                                         bool mayFlush)
    : sys_(&sys), target_(target), mayFlush_(mayFlush) {}

void ReplacingFileWriter::open() {
  opened_ = true;
  const SysCalls& sys = *sys_;
  const std::string& target = target_;
  const Resolved resolved = resolveLinks(target, sys);
  finalPath_ = resolved.path;

  struct stat st {};
  const bool exists = sys.stat(finalPath_.c_str(), &st) == 0;
  if (exists && S_ISDIR(st.st_mode))
    throw systemError(ErrorKind::FileOpenError, "cannot create", target, EISDIR);
  if (exists && !S_ISREG(st.st_mode)) {
    // A device or a pipe: never swapped for a new file, opened when the content is complete.
    inPlaceMode_ = true;
    return;
  }
  if (exists) {
    // Replacing a file takes only the right to write its directory; the caller must also be
    // allowed to write the file itself, as anyone writing into it would. Opening it for writing
    // asks exactly that (its mode, its owner, a read-only mount), and truncates nothing. This is
    // the one open of the target: should it be written in place, it is written through this
    // descriptor, whatever its name leads to by then. The name is the end of the chain of links
    // checked above, so no link is followed any more (a name of an open file excepted, which is
    // one by design).
    const int noFollow = resolved.special ? 0 : O_NOFOLLOW;
    targetFd_ = sys.open(finalPath_.c_str(),
                         O_WRONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY | noFollow, 0);
    if (targetFd_ < 0) throw systemError(ErrorKind::FileOpenError, "cannot open", target, errno);
    if (sys.fstat(targetFd_, &st) != 0) {
      const int err = errno;
      discard();
      throw systemError(ErrorKind::FileOpenError, "cannot open", target, err);
    }
    if (!S_ISREG(st.st_mode)) {
      // No longer the file checked a moment ago: opened again when the content is complete.
      discard();
      inPlaceMode_ = true;
      return;
    }
  }
  if (resolved.special) {
    if (exists && st.st_nlink == 0 && source_ != nullptr && !sameFile(*source_, target)) {
      // A file without a name, reached through /proc (a temporary file of the caller's): written
      // directly, from its start.
      if (sys.ftruncate(targetFd_, 0) != 0) {
        const int err = errno;
        discard();
        throw systemError(ErrorKind::FileOpenError, "cannot open", target, err);
      }
      fd_ = std::exchange(targetFd_, -1);
      direct_ = true;
      return;
    }
    // An open file named through /proc is never swapped for a new file either.
    inPlaceMode_ = true;
    return;
  }

  const std::string dir = directoryOf(finalPath_);
  // A file without a name: a kill at any moment leaves nothing behind. Nobody can open it, so it
  // may have its final mode from the start.
  fd_ = openUnnamedIn(sys, dir.c_str(), O_WRONLY, exists ? 0600 : 0666);
  int createError = fd_ >= 0 ? 0 : errno;
  if (fd_ >= 0) {
    // It is given its name through /proc/self/fd at commit: without /proc, a named file.
    struct stat self {};
    if (sys.stat(selfName(fd_).c_str(), &self) != 0) {
      sys.close(std::exchange(fd_, -1));
      createError = 0;
    }
  }
  unnamed_ = fd_ >= 0;
  if (fd_ < 0 && createError == 0) {
    // The file system makes none: a named file, owner-only until commit, so that the content is
    // never more visible than the target's own.
    createError = EEXIST;
    for (int attempt = 0; attempt < 100 && fd_ < 0 && createError == EEXIST; ++attempt) {
      std::string candidate;
      if (!drawNewFileName(dir, sys, candidate))
        throw systemError(ErrorKind::FileOpenError, "cannot create a temporary file for", target,
                          errno);
      const int fd = sys.open(
          candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY, 0600);
      if (fd >= 0) {
        fd_ = fd;
        tempPath_ = std::move(candidate);
        modeAtCommit_ = true;
        finalMode_ = exists ? (st.st_mode & 07777) : (0666 & ~currentUmask());
      } else {
        createError = errno;
      }
    }
  }
  if (fd_ < 0) {
    // The directory takes no new file (read-only for the caller, full, out of inodes): a file
    // that is there and writable is written in place, as an open for writing would.
    if (exists) {
      inPlaceMode_ = true;
      return;
    }
    throw systemError(ErrorKind::FileOpenError, "cannot create", target, createError);
  }

  // Content that would be lost if the machine stopped between the rename and the write-back is
  // made durable first; a new or empty target has nothing to lose.
  syncBeforeRename_ = mayFlush_ && exists && st.st_size > 0;

  if (exists) {
    // The new file takes the target's owner, group and permission bits, in this order because a
    // change of owner clears the set-user-ID bit. Where that is not allowed (another user's file,
    // a group the caller is not in), the target is written in place instead, so that it never
    // changes hands. A named new file takes its bits only at commit.
    const bool sameOwner = st.st_uid == ::geteuid() && st.st_gid == ::getegid();
    if ((!sameOwner && sys.fchown(fd_, st.st_uid, st.st_gid) != 0) ||
        (!modeAtCommit_ && sys.fchmod(fd_, st.st_mode & 07777) != 0)) {
      discardNewFile();
      inPlaceMode_ = true;
      syncBeforeRename_ = false;
    }
  }
}

ReplacingFileWriter::~ReplacingFileWriter() {
  if (!committed_) discard();
}

void ReplacingFileWriter::discardNewFile() noexcept {
  behind_.reset();  // the write in progress, if any, ends before its file is closed
  if (fd_ >= 0) {
    sys_->close(fd_);
    fd_ = -1;
  }
  if (!tempPath_.empty()) {
    (void)sys_->unlink(tempPath_.c_str());
    tempPath_.clear();
  }
  unnamed_ = false;
  modeAtCommit_ = false;
}

void ReplacingFileWriter::discard() noexcept {
  discardNewFile();
  if (targetFd_ >= 0) {
    sys_->close(targetFd_);
    targetFd_ = -1;
  }
}

void ReplacingFileWriter::writeAll(int fd, std::string_view bytes, const std::string& shownPath) {
  while (!bytes.empty()) {
    const ssize_t n = sys_->write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      throw systemError(ErrorKind::FileWriteError, "cannot write", shownPath, errno);
    }
    if (n == 0) throw systemError(ErrorKind::FileWriteError, "cannot write", shownPath, EIO);
    bytes.remove_prefix(static_cast<std::size_t>(n));
    if (fd == fd_) written_ += static_cast<std::uint64_t>(n);
  }
  // A file that is flushed before the rename goes to disk while it is written, a few megabytes
  // at a time, so that the flush at the end waits for little more than the last of it.
  constexpr std::uint64_t kWriteBackStep = std::uint64_t{8} << 20;
  if (fd == fd_ && syncBeforeRename_ && written_ - writtenBack_ >= kWriteBackStep) {
    (void)sys_->startWriteBack(fd, static_cast<off_t>(writtenBack_),
                               static_cast<off_t>(written_ - writtenBack_));
    writtenBack_ = written_;
  }
}

void ReplacingFileWriter::writeInPlace(int fromFd) {
  // A regular file was opened when it was checked and is written through that descriptor; a
  // device or a pipe is opened now, when the content is complete.
  int fd = std::exchange(targetFd_, -1);
  if (fd >= 0) {
    if (sys_->ftruncate(fd, 0) != 0) {
      const int err = errno;
      sys_->close(fd);
      throw systemError(ErrorKind::FileWriteError, "cannot write", target_, err);
    }
  } else {
    fd = sys_->open(finalPath_.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC | O_NOCTTY, 0);
    if (fd < 0) throw systemError(ErrorKind::FileOpenError, "cannot open", target_, errno);
  }
  try {
    if (fromFd < 0) {
      writeHeld(fd);
    } else {
      // The content is in the new file that could not be renamed: copied over in pieces,
      // through the write buffer, which holds nothing once that file is complete.
      if (!buffer_) buffer_ = std::make_unique_for_overwrite<Block[]>(kBufferSize / sizeof(Block));
      char* const piece = reinterpret_cast<char*>(buffer_.get());
      for (;;) {
        const ssize_t n = sys_->read(fromFd, piece, kBufferSize);
        if (n < 0) {
          if (errno == EINTR) continue;
          throw systemError(ErrorKind::FileWriteError, "cannot write", target_, errno);
        }
        if (n == 0) break;
        writeAll(fd, std::string_view(piece, static_cast<std::size_t>(n)), target_);
      }
    }
  } catch (...) {
    sys_->close(fd);
    throw;
  }
  if (sys_->close(fd) != 0 && errno != EINTR)
    throw systemError(ErrorKind::FileWriteError, "cannot write", target_, errno);
}

void ReplacingFileWriter::commitNow() {
  if (!opened_) open();
  if (inPlaceMode_) {
    // Past one buffer, the rest joins the spill file before the target is opened.
    if (spill_) flush();
    writeInPlace(-1);
    committed_ = true;
    return;
  }
  flush();
  if (direct_) {
    const int fd = std::exchange(fd_, -1);
    if (sys_->close(fd) != 0 && errno != EINTR)
      throw systemError(ErrorKind::FileWriteError, "cannot write", target_, errno);
    committed_ = true;
    return;
  }
  if (syncBeforeRename_ && sys_->fsync(fd_) != 0)
    throw systemError(ErrorKind::FileWriteError, "cannot flush", target_, errno);
  if (modeAtCommit_ && sys_->fchmod(fd_, static_cast<mode_t>(finalMode_)) != 0)
    throw systemError(ErrorKind::FileWriteError, "cannot replace", target_, errno);
  // An unnamed new file is named and put in place by two calls one right after the other: a kill
  // between them leaves the named file, and nothing can close that window (no call replaces a
  // name with an unnamed file). A write error that only a close reports (network file systems)
  // must still fail the attempt before the target is replaced: a second descriptor of the file is
  // closed first, and the file's own after the rename.
  bool closeBeforeRename = true;
  if (unnamed_) {
    const int probe = ::fcntl(fd_, F_DUPFD_CLOEXEC, 0);
    if (probe >= 0) {
      if (sys_->close(probe) != 0 && errno != EINTR)
        throw systemError(ErrorKind::FileWriteError, "cannot write", target_, errno);
      closeBeforeRename = false;
    }
    nameNewFile();
  }
  if (closeBeforeRename) {
    const int fd = std::exchange(fd_, -1);
    if (sys_->close(fd) != 0 && errno != EINTR)
      throw systemError(ErrorKind::FileWriteError, "cannot write", target_, errno);
  }
  if (sys_->rename(tempPath_.c_str(), finalPath_.c_str()) != 0) {
    const int renameError = errno;
    // The directory refuses the swap (a sticky directory, a file that is a mount point): the
    // target, writable as checked on opening, gets the content in place. Any other failure
    // leaves the target as it was.
    const bool refused = renameError == EACCES || renameError == EPERM || renameError == EBUSY;
    if (!refused || targetFd_ < 0)
      throw systemError(ErrorKind::FileWriteError, "cannot replace", target_, renameError);
    const int from = sys_->open(tempPath_.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY, 0);
    if (from < 0)
      throw systemError(ErrorKind::FileWriteError, "cannot replace", target_, renameError);
    try {
      writeInPlace(from);
    } catch (...) {
      sys_->close(from);
      throw;
    }
    sys_->close(from);
    discard();
    syncBeforeRename_ = false;
    committed_ = true;
    return;
  }
  tempPath_.clear();
  discard();
  committed_ = true;
}

void ReplacingFileWriter::nameNewFile() {
  // linkat through /proc/self/fd takes no privilege (AT_EMPTY_PATH would take
  // CAP_DAC_READ_SEARCH); open() made sure that name is there.
  const std::string dir = directoryOf(finalPath_);
  const std::string self = selfName(fd_);
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string candidate;
    if (!drawNewFileName(dir, *sys_, candidate))
      throw systemError(ErrorKind::FileWriteError, "cannot replace", target_, errno);
    if (sys_->linkat(AT_FDCWD, self.c_str(), AT_FDCWD, candidate.c_str(), AT_SYMLINK_FOLLOW) ==
        0) {
      tempPath_ = std::move(candidate);
      unnamed_ = false;
      return;
    }
    if (errno != EEXIST)
      throw systemError(ErrorKind::FileWriteError, "cannot replace", target_, errno);
  }
  throw systemError(ErrorKind::FileWriteError, "cannot replace", target_, EEXIST);
}

// ----- small services ----------------------------------------------------------------------------

bool fileExists(const std::string& path, const SysCalls& sys) noexcept {
  struct stat st {};
  return sys.lstat(path.c_str(), &st) == 0;
}

void deleteFile(const std::string& path, const SysCalls& sys) {
  if (sys.unlink(path.c_str()) != 0)
    throw systemError(ErrorKind::FileWriteError, "cannot delete", path, errno);
}

}  // namespace ravelkin::platform
