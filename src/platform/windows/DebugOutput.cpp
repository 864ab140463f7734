#include "platform/Diagnostics.hpp"
#include "platform/windows/SysCalls.hpp"
#include "platform/windows/WinText.hpp"

namespace ravelkin::platform {

// The debugger-output channel: one OutputDebugStringW call per line, without a line terminator.
void DebugOutput::line(std::string_view text) noexcept {
  try {
    const std::wstring wide = windows::widen(text);
    ::OutputDebugStringW(wide.c_str());
  } catch (...) {
    // Nothing to be done: a diagnostic that cannot be built is lost.
  }
}

}  // namespace ravelkin::platform
