// What the call tables of every platform have in common: the real table with its helper threads
// allowed, and the question whether a table allows them.
#if defined(_WIN32)
#include "platform/windows/SysCalls.hpp"
#else
#include "platform/posix/SysCalls.hpp"
#endif

namespace ravelkin::platform {

namespace {

SysCalls realWith(bool helperThreads, bool durable) noexcept {
  SysCalls c = realSysCalls();
  c.backgroundIo = helperThreads;
  c.durable = durable;
  return c;
}

}  // namespace

const SysCalls& realSysCallsWithHelperThreads() noexcept { return realSysCallsFor(true, true); }

const SysCalls& realSysCallsFor(bool helperThreads, bool durable) noexcept {
  static const SysCalls tables[2][2] = {{realWith(false, false), realWith(false, true)},
                                        {realWith(true, false), realWith(true, true)}};
  return tables[helperThreads ? 1 : 0][durable ? 1 : 0];
}

bool backgroundIo(const SysCalls& sys) noexcept { return sys.backgroundIo; }

bool durable(const SysCalls& sys) noexcept { return sys.durable; }

}  // namespace ravelkin::platform
