// What the call tables of every platform have in common: the real table with its helper threads
// allowed, and the question whether a table allows them.
#if defined(_WIN32)
#include "platform/windows/SysCalls.hpp"
#else
#include "platform/posix/SysCalls.hpp"
#endif

namespace ravelkin::platform {

const SysCalls& realSysCallsWithHelperThreads() noexcept {
  static const SysCalls calls = [] {
    SysCalls c = realSysCalls();
    c.backgroundIo = true;
    return c;
  }();
  return calls;
}

bool backgroundIo(const SysCalls& sys) noexcept { return sys.backgroundIo; }

}  // namespace ravelkin::platform
