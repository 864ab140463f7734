#include "platform/SpillFile.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>

#include "platform/Error.hpp"
#include "platform/posix/Links.hpp"
#include "platform/posix/SysCalls.hpp"
#include "platform/TempFile.hpp"
#include "platform/TempName.hpp"

namespace ravelkin::platform {

namespace {

constexpr int kNamedFlags = O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY;

// Creates the file under a fresh name, exclusively and never through a symbolic link, and
// removes the name at once.
int createUnlinked(const SysCalls& sys, std::string prefix) {
  if (prefix.back() != '/') prefix += '/';
  for (int attempt = 0; attempt < tempname::kCreateAttempts; ++attempt) {
    const std::string path = prefix + tempname::fileName(drawTempNumber(sys, prefix));
    const int fd = sys.open(path.c_str(), kNamedFlags, 0600);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      throw systemError(ErrorKind::TempFileError, "cannot create the temporary file", path, errno);
    }
    if (sys.unlink(path.c_str()) != 0) {
      const int err = errno;
      (void)sys.close(fd);
      (void)sys.unlink(path.c_str());
      throw systemError(ErrorKind::TempFileError, "cannot remove the name of the temporary file",
                        path, err);
    }
    return fd;
  }
  throw systemError(ErrorKind::TempFileError, "no free temporary file name in", prefix, EEXIST);
}

}  // namespace

int SpillFile::create(const SysCalls& sys, const std::string* directory, std::string& shown) {
  shown = directory != nullptr ? *directory : temporaryDirectory();
  const std::string dir = followedDirectory(shown, sys);
  // A file with no name at all, else a named one.
  const int fd = openUnnamedIn(sys, dir.c_str(), O_RDWR, 0600);
  if (fd >= 0) return fd;
  if (errno != 0)
    throw systemError(ErrorKind::TempFileError, "cannot create a temporary file in", shown, errno);
  return createUnlinked(sys, dir);
}

void SpillFile::closeFile() noexcept { (void)sys_->close(file_); }

void SpillFile::writeFile(std::string_view bytes) {
  const char* p = bytes.data();
  std::size_t left = bytes.size();
  while (left > 0) {
    const ssize_t n = sys_->write(file_, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0)
      throw systemError(ErrorKind::TempFileError, "cannot write to a temporary file in",
                        directory_, n < 0 ? errno : ENOSPC);
    p += n;
    left -= static_cast<std::size_t>(n);
  }
}

void SpillFile::rewindFile() {
  if (sys_->lseek(file_, 0, SEEK_SET) != 0)
    throw systemError(ErrorKind::TempFileError, "cannot read back a temporary file in",
                      directory_, errno);
}

std::size_t SpillFile::readFile(char* buffer, std::size_t size) {
  for (;;) {
    const ssize_t n = sys_->read(file_, buffer, size);
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR)
      throw systemError(ErrorKind::TempFileError, "cannot read back a temporary file in",
                        directory_, errno);
  }
}

}  // namespace ravelkin::platform
