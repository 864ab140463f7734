#include "platform/posix/SysCalls.hpp"

#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

#include <cstdio>

namespace ravelkin::platform {

namespace {
int openCall(const char* path, int flags, mode_t mode) { return ::open(path, flags, mode); }
ssize_t getrandomCall(void* buffer, size_t size) { return ::getrandom(buffer, size, 0); }
}  // namespace

const SysCalls& realSysCalls() noexcept {
  static constexpr SysCalls calls{
      openCall,  ::close,  ::read,   ::write,  ::fsync,    ::fstat,    ::lstat,
      ::stat,    ::fchmod, ::fchown, ::rename, ::unlink,   ::readlink, getrandomCall,
      ::lseek,
  };
  return calls;
}

}  // namespace ravelkin::platform
