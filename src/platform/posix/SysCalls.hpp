// The operating-system calls the file services make, gathered in one table so that tests can
// make any of them fail. Production code uses realSysCalls(); a test hands its own table down
// through the call.
#pragma once

#include "platform/Services.hpp"

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/types.h>

namespace ravelkin::platform {

struct SysCalls {
  int (*open)(const char* path, int flags, mode_t mode);
  int (*close)(int fd);
  ssize_t (*read)(int fd, void* buffer, size_t size);
  ssize_t (*write)(int fd, const void* buffer, size_t size);
  int (*fsync)(int fd);
  int (*fstat)(int fd, struct stat* st);
  int (*lstat)(const char* path, struct stat* st);
  int (*stat)(const char* path, struct stat* st);
  int (*fchmod)(int fd, mode_t mode);
  int (*fchown)(int fd, uid_t uid, gid_t gid);
  int (*rename)(const char* from, const char* to);
  // linkat(2): gives a file made with O_TMPFILE its name.
  int (*linkat)(int fromDir, const char* from, int toDir, const char* to, int flags);
  int (*ftruncate)(int fd, off_t length);
  int (*unlink)(const char* path);
  ssize_t (*readlink)(const char* path, char* buffer, size_t size);
  // Fills `buffer` with random bytes; returns the count or -1.
  ssize_t (*getrandom)(void* buffer, size_t size);
  off_t (*lseek)(int fd, off_t offset, int whence);
  // Starts writing the dirty pages of [offset, offset + length) of `fd` to disk, without waiting
  // for them (a hint: the flush that must hold is fsync's). Returns 0 or -1.
  int (*startWriteBack)(int fd, off_t offset, off_t length);
  // Gives `fd` disk blocks for [offset, offset + length), growing the file to that end if it is
  // shorter (fallocate(2) with mode 0, or posix_fallocate). Returns 0, or -1 with errno: ENOSPC,
  // EDQUOT, EFBIG, and EOPNOTSUPP (or ENOSYS, EINVAL) where the file system cannot reserve.
  int (*reserve)(int fd, off_t offset, off_t length);
  // Waits for an advisory write lock on the whole of `fd` (an open file description's lock:
  // fcntl F_OFD_SETLKW, where the system has it, else flock), released when `fd` closes. Returns
  // 0, or -1 with errno (EINTR: to be asked again; ENOLCK, EINVAL, EOPNOTSUPP: no locks there).
  int (*lockForWriting)(int fd);
  int (*getrlimit)(int resource, struct rlimit* limit);
  // Whether a file may be read on a second thread, a piece ahead of its reader, and written on
  // one, a buffer behind its writer (see ReadAhead, ReplacingFileWriter). Off in realSysCalls(),
  // on in realSysCallsWithHelperThreads(); a table whose calls count or plan what they do keeps
  // it off, so that they come one at a time and in the caller's order.
  bool backgroundIo;
  // Whether a target is made durable: flushed to disk (fsync) before it takes its name, and its
  // directory flushed after (see ReplacingFileWriter). On in every real table; off only where the
  // caller asks for speed over safety (see realSysCallsFor).
  bool durable = true;
};

// The real calls.
const SysCalls& realSysCalls() noexcept;

// Opens a new file without a name in the directory `dir` (O_TMPFILE), for `access` (O_WRONLY or
// O_RDWR), with `mode`. Returns the descriptor; -1 with errno 0 where the system or the file
// system cannot make such a file (the caller then makes a named one); -1 with the reason else.
int openUnnamedIn(const SysCalls& sys, const char* dir, int access, mode_t mode) noexcept;

}  // namespace ravelkin::platform
