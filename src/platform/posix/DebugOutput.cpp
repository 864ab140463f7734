#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/Diagnostics.hpp"

namespace ravelkin::platform {

// Standard error stands in for the debugger-output channel: the line and its newline go out in
// one write, so lines from concurrent calls never interleave.
void DebugOutput::line(std::string_view text) noexcept {
  try {
    std::string out;
    out.reserve(text.size() + 1);
    out.append(text);
    out.push_back('\n');
    const char* p = out.data();
    std::size_t left = out.size();
    while (left > 0) {
      const ssize_t n = ::write(STDERR_FILENO, p, left);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return;
      p += n;
      left -= static_cast<std::size_t>(n);
    }
  } catch (...) {
    // Nothing to be done: a diagnostic that cannot be built is lost.
  }
}

}  // namespace ravelkin::platform
