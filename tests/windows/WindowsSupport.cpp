// The state of the faults and of the scripted temporary directory that WindowsSupport.hpp's
// SysCalls replacements read, defined once for every test file that includes it.
#include "WindowsSupport.hpp"

namespace ravelkin::platform {

DWORD gFailWith = 0;
int gCreateCalls = 0;
std::vector<DWORD> gDispositions;
std::wstring gTempPath;
std::vector<std::uint32_t> gRandom;
std::size_t gRandomNext = 0;

}  // namespace ravelkin::platform
