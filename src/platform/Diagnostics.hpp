// Where diagnostic lines go. The library's exports send them to the debugger-output channel;
// the extension API may hand them to the caller instead.
#pragma once

#include <string>
#include <string_view>

namespace ravelkin::platform {

class Diagnostics {
 public:
  virtual ~Diagnostics() = default;
  // One diagnostic line, "Kind: message", without a line terminator. Must not throw.
  virtual void line(std::string_view text) noexcept = 0;
};

// The platform's debugger-output channel. On POSIX: standard error, one write per line, each
// line followed by a newline.
class DebugOutput final : public Diagnostics {
 public:
  void line(std::string_view text) noexcept override;
};

// Sends the diagnostic line for the exception currently being handled. Call only inside a catch.
void reportCurrentException(Diagnostics& diagnostics) noexcept;

// The diagnostic line of a target that could not be written, sent again for every later attempt
// on that target: no code page may try it once it has failed.
class TargetFailure {
 public:
  // Sends the line of `e` and keeps it. Returns false, the line sent as reportCurrentException
  // would, if there was no memory to keep it.
  bool keep(const std::exception& e, Diagnostics& diagnostics) noexcept;
  // If the target has failed, sends its line again and returns true.
  bool repeat(Diagnostics& diagnostics) const noexcept {
    if (line_.empty()) return false;
    diagnostics.line(line_);
    return true;
  }

 private:
  std::string line_;
};

}  // namespace ravelkin::platform
