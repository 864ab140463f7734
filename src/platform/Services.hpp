// What every call carries down to the platform services: where diagnostic lines go and which
// operating-system calls the file services make (the real ones, or a test's).
#pragma once

namespace ravelkin::platform {

class Diagnostics;
struct SysCalls;  // defined by each platform's implementation
const SysCalls& realSysCalls() noexcept;

struct Services {
  Diagnostics& diagnostics;
  const SysCalls& sys;
};

}  // namespace ravelkin::platform
