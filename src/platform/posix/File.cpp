#include "platform/File.hpp"

#include <fcntl.h>
#include <sys/resource.h>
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
#include "platform/posix/Links.hpp"
#include "platform/posix/SysCalls.hpp"
#include "platform/SpillFile.hpp"

namespace ravelkin::platform {

namespace {

std::string directoryOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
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

// How often a path is walked again when what it leads to changes between the walk and the open.
constexpr int kWalkRounds = 3;

Error changedOnTheWay(const std::string& path, ErrorKind kind = ErrorKind::FileOpenError,
                      std::string_view what = "cannot open") {
  return Error(kind, std::string(what) + " \"" + path +
                         "\": a name on its path changed while its symbolic links were followed");
}

// The directory that the new file of `target` is named and renamed in is reached by its path
// once more, a moment before: should a name on the way have become a link since the target was
// walked, that link is walked by the same rules, and a directory other than the one walked then
// is refused. (The calls that follow take the path again; this narrows the window to them.)
void confirmDirectory(const std::string& finalPath, const std::string& target,
                      const SysCalls& sys) {
  const std::string dir = directoryOf(finalPath);
  if (resolveLinks(dir, sys, ErrorKind::FileWriteError, "cannot replace").path != dir)
    throw changedOnTheWay(target, ErrorKind::FileWriteError, "cannot replace");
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
  if (holdsNul(path))
    throw systemError(ErrorKind::FileOpenError, "cannot open", nulsShown(path), ENOENT);
  // O_NONBLOCK: opening a FIFO must not wait for a writer. It is refused below, and on a regular
  // file the flag has no effect.
  // The links on the way are followed by resolveLinks' rules; the name opened has none left and
  // is opened without following one at its end. Should a name on the way change between the walk
  // and the open (the file opened is not the one the walk found), the walk is made again.
  struct stat st {};
  for (int round = 1;; ++round) {
    const Resolved resolved = resolveLinks(path, sys, ErrorKind::FileOpenError, "cannot open");
    const int noFollow = resolved.special ? 0 : O_NOFOLLOW;
    fd_ = sys.open(resolved.path.c_str(),
                   O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY | noFollow, 0);
    if (fd_ < 0) {
      const int err = errno;
      // ELOOP: a link took the place of the file.
      if (err == ELOOP && noFollow != 0 && round < kWalkRounds) continue;
      throw systemError(ErrorKind::FileOpenError, "cannot open", path, err);
    }
    if (sys.fstat(fd_, &st) != 0) {
      const int err = errno;
      sys.close(fd_);
      fd_ = -1;
      throw systemError(ErrorKind::FileOpenError, "cannot open", path, err);
    }
    if (resolved.special || isResolvedFile(resolved, st)) break;
    sys.close(fd_);
    fd_ = -1;
    if (round == kWalkRounds) throw changedOnTheWay(path);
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
  // The walk and what its end holds must agree: a name on the way that changed in between may
  // lead anywhere. They are taken again then, a few times.
  Resolved resolved;
  struct stat st {};
  bool exists = false;
  for (int round = 1;; ++round) {
    resolved = resolveLinks(target, sys, ErrorKind::FileOpenError, "cannot open");
    exists = sys.stat(resolved.path.c_str(), &st) == 0;
    if (resolved.special || (exists ? isResolvedFile(resolved, st) : !resolved.known)) break;
    if (round == kWalkRounds) throw changedOnTheWay(target);
  }
  finalPath_ = resolved.path;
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
    // descriptor, whatever its name leads to by then. The name has no link left in it (the walk
    // above followed them all), so none is followed any more (a name of an open file excepted,
    // which is one by design).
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
    if (!resolved.special && !isResolvedFile(resolved, st)) {
      // Another file took its name since the walk, through a name on the way.
      discard();
      throw changedOnTheWay(target);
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

  // The new file reaches the disk before it takes the target's name, and the name after (see
  // commitNow): a machine that stops at any moment after the call leaves the new content, and at
  // any moment before it the old one (a new target: none or the new one), never an empty file.
  syncBeforeRename_ = mayFlush_ && durable(sys);

  if (exists) {
    // The new file takes the target's owner, group and permission bits, in this order because a
    // change of owner clears the set-user-ID bit. Where that is not allowed (another user's file,
    // a group the caller is not in), the target is written in place instead, so that it never
    // changes hands. A named new file takes its bits only at commit. The new file's owner and
    // group are looked at, not assumed to be the caller's: in a set-group-ID directory it takes
    // the directory's group.
    struct stat made {};
    const bool sameOwner =
        sys.fstat(fd_, &made) == 0 && made.st_uid == st.st_uid && made.st_gid == st.st_gid;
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

namespace {

// Errors of a call that the file system does not offer (a reservation, a lock, a flush of a
// directory), as different systems give them.
bool unsupported(int err) {
  return err == EOPNOTSUPP || err == ENOTSUP || err == ENOSYS || err == EINVAL;
}

}  // namespace

bool ReplacingFileWriter::prepareInPlace(int fd, std::uint64_t newSize) {
  // Writers of one file in place take turns: each holds the lock from here until its descriptor
  // closes, so that a second one waits and then writes its whole content over the first one's.
  // A file system without locks (some network ones) is written all the same.
  for (;;) {
    if (sys_->lockForWriting(fd) == 0) break;
    if (errno == EINTR) continue;
    if (errno == ENOLCK || unsupported(errno)) break;
    throw systemError(ErrorKind::FileWriteError, "cannot lock", target_, errno);
  }
  struct stat st {};
  if (sys_->fstat(fd, &st) != 0)
    throw systemError(ErrorKind::FileWriteError, "cannot write", target_, errno);
  // Nothing of the old content goes before the new one is sure to fit: past the process's file
  // size limit (which would also raise SIGXFSZ), or past the disk's room, the target is left as
  // it is.
  struct rlimit limit {};
  if (sys_->getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY &&
      newSize > static_cast<std::uint64_t>(limit.rlim_cur))
    throw systemError(ErrorKind::FileWriteError, "cannot write", target_, EFBIG);
  const auto oldSize = static_cast<std::uint64_t>(st.st_size);
  while (newSize > 0 && sys_->reserve(fd, 0, static_cast<off_t>(newSize)) != 0) {
    const int err = errno;
    if (err == EINTR) continue;
    // A file system that reserves nothing is written as it comes.
    if (unsupported(err)) break;
    // A reservation that failed part-way may have grown the file: it gets its old size back,
    // its old bytes never touched.
    if (newSize > oldSize) (void)sys_->ftruncate(fd, static_cast<off_t>(oldSize));
    throw systemError(ErrorKind::FileWriteError, "cannot write", target_, err);
  }
  // A file without a name (a temporary file of this process's) is gone after a crash anyway.
  return st.st_nlink > 0;
}

void ReplacingFileWriter::writeInPlace(int fromFd) {
  // A regular file was opened when it was checked and is written through that descriptor; a
  // device or a pipe is opened now, when the content is complete.
  int fd = std::exchange(targetFd_, -1);
  const bool regular = fd >= 0;
  if (!regular) {
    fd = sys_->open(finalPath_.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC | O_NOCTTY, 0);
    if (fd < 0) throw systemError(ErrorKind::FileOpenError, "cannot open", target_, errno);
  }
  try {
    bool flush = false;
    std::uint64_t newSize = spill_ ? held_ : buffered_;
    if (regular) {
      if (fromFd >= 0) {
        struct stat from {};
        if (sys_->fstat(fromFd, &from) != 0)
          throw systemError(ErrorKind::FileWriteError, "cannot write", target_, errno);
        newSize = static_cast<std::uint64_t>(from.st_size);
      }
      // The new content is written over the old from its start, and the old one's tail cut off
      // at the end: room once reserved is never given back before it is used.
      flush = prepareInPlace(fd, newSize) && mayFlush_ && durable(*sys_);
    }
    if (fromFd < 0) {
      writeHeld(fd);
    } else {
      // The content is in the new file that could not be renamed: copied over in pieces,
      // through the write buffer, which holds nothing once that file is complete.
      if (!buffer_) buffer_ = std::make_unique_for_overwrite<Block[]>(kPieceSize / sizeof(Block));
      char* const piece = reinterpret_cast<char*>(buffer_.get());
      for (;;) {
        const ssize_t n = sys_->read(fromFd, piece, kPieceSize);
        if (n < 0) {
          if (errno == EINTR) continue;
          throw systemError(ErrorKind::FileWriteError, "cannot write", target_, errno);
        }
        if (n == 0) break;
        writeAll(fd, std::string_view(piece, static_cast<std::size_t>(n)), target_);
      }
    }
    if (regular && sys_->ftruncate(fd, static_cast<off_t>(newSize)) != 0)
      throw systemError(ErrorKind::FileWriteError, "cannot write", target_, errno);
    if (flush && sys_->fsync(fd) != 0 && !unsupported(errno))
      throw systemError(ErrorKind::FileWriteError, "cannot flush", target_, errno);
    synced_ = flush;
  } catch (...) {
    sys_->close(fd);
    throw;
  }
  if (sys_->close(fd) != 0 && errno != EINTR)
    throw systemError(ErrorKind::FileWriteError, "cannot write", target_, errno);
}

void ReplacingFileWriter::flushDirectory() {
  const std::string dir = directoryOf(finalPath_);
  const int fd = sys_->open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOCTTY, 0);
  if (fd < 0) {
    // A directory the caller may write but not read cannot be opened to be flushed: the new name
    // reaches the disk with the file system's next commit (the content is there already).
    if (errno == EACCES || errno == EPERM) return;
    throw systemError(ErrorKind::FileWriteError, "cannot flush the directory of", target_, errno);
  }
  const int result = sys_->fsync(fd);
  const int err = errno;
  sys_->close(fd);  // nothing was written through it
  if (result != 0 && !unsupported(err))
    throw systemError(ErrorKind::FileWriteError, "cannot flush the directory of", target_, err);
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
  if (syncBeforeRename_) {
    if (sys_->fsync(fd_) != 0)
      throw systemError(ErrorKind::FileWriteError, "cannot flush", target_, errno);
    synced_ = true;
  }
  if (modeAtCommit_ && sys_->fchmod(fd_, static_cast<mode_t>(finalMode_)) != 0)
    throw systemError(ErrorKind::FileWriteError, "cannot replace", target_, errno);
  confirmDirectory(finalPath_, target_, *sys_);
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
    committed_ = true;
    return;
  }
  tempPath_.clear();
  discard();
  // The new name reaches the disk before the call returns. Should that fail, the target has its
  // new content all the same, but the caller is told that it may not survive a crash.
  if (syncBeforeRename_) flushDirectory();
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
