#include "platform/posix/SysCalls.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace ravelkin::platform {

namespace {
int openCall(const char* path, int flags, mode_t mode) { return ::open(path, flags, mode); }
ssize_t getrandomCall(void* buffer, size_t size) { return ::getrandom(buffer, size, 0); }
int startWriteBackCall(int fd, off_t offset, off_t length) {
#if defined(__linux__)
  return ::sync_file_range(fd, offset, length, SYNC_FILE_RANGE_WRITE);
#else
  static_cast<void>(fd);
  static_cast<void>(offset);
  static_cast<void>(length);
  return 0;
#endif
}
int reserveCall(int fd, off_t offset, off_t length) {
#if defined(__linux__)
  return ::fallocate(fd, 0, offset, length);
#else
  // posix_fallocate returns the error instead of setting errno; where the file system cannot
  // reserve it says EINVAL (or emulates the reservation by writing).
  const int error = ::posix_fallocate(fd, offset, length);
  if (error == 0) return 0;
  errno = error == EINVAL ? EOPNOTSUPP : error;
  return -1;
#endif
}
int lockForWritingCall(int fd) {
#if defined(F_OFD_SETLKW)
  struct flock whole {};
  whole.l_type = F_WRLCK;
  whole.l_whence = SEEK_SET;  // from the start, l_len 0: to any end
  return ::fcntl(fd, F_OFD_SETLKW, &whole);
#else
  return ::flock(fd, LOCK_EX);
#endif
}
int getrlimitCall(int resource, struct rlimit* limit) {
  return ::getrlimit(static_cast<decltype(RLIMIT_FSIZE)>(resource), limit);
}
}  // namespace

const SysCalls& realSysCalls() noexcept {
  static constexpr SysCalls calls{
      openCall,  ::close,  ::read,     ::write,  ::fsync,    ::fstat,    ::lstat,
      ::stat,    ::fchmod, ::fchown,   ::rename, ::linkat,   ::ftruncate, ::unlink,
      ::readlink, getrandomCall, ::lseek,
      startWriteBackCall, reserveCall, lockForWritingCall, getrlimitCall,
      false, true,
  };
  return calls;
}

int openUnnamedIn(const SysCalls& sys, const char* dir, int access, mode_t mode) noexcept {
#if defined(O_TMPFILE)
  const int fd = sys.open(dir, access | O_TMPFILE | O_CLOEXEC | O_NOCTTY, mode);
  // File systems without support say so in one of these ways.
  if (fd < 0 && (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL)) errno = 0;
  return fd;
#else
  static_cast<void>(sys);
  static_cast<void>(dir);
  static_cast<void>(access);
  static_cast<void>(mode);
  errno = 0;
  return -1;
#endif
}

}  // namespace ravelkin::platform
