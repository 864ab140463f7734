#include "platform/TempFile.hpp"
#include "platform/TempName.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "platform/Error.hpp"
#include "platform/PathRules.hpp"
#include "platform/posix/Links.hpp"
#include "platform/posix/SysCalls.hpp"

namespace ravelkin::platform {

std::uint32_t drawTempNumber(const SysCalls& sys, const std::string& directory) {
  for (int draw = 0; draw < tempname::kDrawAttempts; ++draw) {
    unsigned char bytes[sizeof(std::uint32_t)] = {};
    std::size_t got = 0;
    while (got < sizeof bytes) {
      const ssize_t n = sys.getrandom(bytes + got, sizeof bytes - got);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0)
        throw systemError(ErrorKind::TempFileError,
                          "cannot draw a random number for a temporary file in", directory,
                          n < 0 ? errno : EIO);
      got += static_cast<std::size_t>(n);
    }
    std::uint32_t raw = 0;
    std::memcpy(&raw, bytes, sizeof raw);
    if (const auto number = tempname::uniformNumber(raw)) return *number;
  }
  throw systemError(ErrorKind::TempFileError,
                    "cannot draw a random number for a temporary file in", directory, EIO);
}

std::string temporaryDirectory() {
#if defined(__GLIBC__)
  const char* dir = ::secure_getenv("TMPDIR");
#else
  const char* dir = std::getenv("TMPDIR");
#endif
  return dir != nullptr && *dir != '\0' ? std::string(dir) : std::string("/tmp");
}

std::string makeTempFileName(const SysCalls& sys) {
  std::string prefix = followedDirectory(temporaryDirectory(), sys);
  if (prefix.back() != '/') prefix += '/';
  if (prefix.size() + tempname::kLongestName >= kPosixPathLimit)
    throw systemError(ErrorKind::TempFileError, "cannot make a temporary file in", prefix,
                      ENAMETOOLONG);

  for (int attempt = 0; attempt < tempname::kCreateAttempts; ++attempt) {
    std::string candidate = prefix + tempname::fileName(drawTempNumber(sys, prefix));
    // O_EXCL: never an existing file; with it a symbolic link at the name counts as existing
    // and is not followed (O_NOFOLLOW says so once more).
    const int fd = sys.open(candidate.c_str(),
                            O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY,
                            0600);
    if (fd >= 0) {
      // Nothing was written, so a failing close loses nothing.
      (void)sys.close(fd);
      return candidate;
    }
    if (errno != EEXIST)
      throw systemError(ErrorKind::TempFileError, "cannot create the temporary file", candidate,
                        errno);
  }
  throw systemError(ErrorKind::TempFileError, "no free temporary file name in", prefix, EEXIST);
}

namespace {

// A new file in temporaryDirectory() that never has a name (O_TMPFILE), reached through the name
// of its descriptor; -1 where the file system cannot make one (or /proc is not there).
int createUnnamed(const SysCalls& sys, std::string& path) {
  const std::string dir = temporaryDirectory();
  const int fd = openUnnamedIn(sys, followedDirectory(dir, sys).c_str(), O_RDWR, 0600);
  if (fd < 0) {
    if (errno == 0) return -1;
    throw systemError(ErrorKind::TempFileError, "cannot create a temporary file in", dir, errno);
  }
  char self[32];
  std::snprintf(self, sizeof self, "/proc/self/fd/%d", fd);
  struct stat st {};
  if (sys.stat(self, &st) != 0) {
    (void)sys.close(fd);
    return -1;
  }
  try {
    path = self;
  } catch (...) {
    (void)sys.close(fd);
    throw;
  }
  return fd;
}

}  // namespace

TempFile::TempFile(const SysCalls& sys) : sys_(&sys) {
  fd_ = createUnnamed(sys, path_);
  if (fd_ >= 0) return;
  // A name drawn as for makeTempFileName, lost as soon as the file is taken over.
  TempFile named(makeTempFileName(sys), sys);
  path_ = std::exchange(named.path_, std::string());
  fd_ = std::exchange(named.fd_, -1);
}

TempFile::TempFile(std::string path, const SysCalls& sys) noexcept
    : sys_(&sys), path_(std::move(path)) {
  // The file was made a moment ago, owner-only and exclusively: reopened without following a
  // link, and only if it is still the caller's regular file with this one name.
  const int fd = sys.open(path_.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0);
  if (fd < 0) return;
  struct stat st {};
  char self[32];
  std::snprintf(self, sizeof self, "/proc/self/fd/%d", fd);
  struct stat viaSelf {};
  try {
    path_.reserve(sizeof self);  // so that the new name below allocates nothing
  } catch (...) {
    (void)sys.close(fd);
    return;
  }
  if (sys.fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid() ||
      st.st_nlink != 1 || sys.stat(self, &viaSelf) != 0 || viaSelf.st_ino != st.st_ino ||
      sys.unlink(path_.c_str()) != 0) {
    (void)sys.close(fd);
    return;
  }
  fd_ = fd;
  path_.assign(self);
}

TempFile::~TempFile() {
  if (fd_ >= 0) {
    (void)sys_->close(fd_);
  } else if (!path_.empty()) {
    (void)sys_->unlink(path_.c_str());
  }
}

TempFile::TempFile(TempFile&& other) noexcept
    : sys_(other.sys_),
      path_(std::exchange(other.path_, std::string())),
      fd_(std::exchange(other.fd_, -1)),
      identity_(std::exchange(other.identity_, Identity{})) {}

}  // namespace ravelkin::platform
