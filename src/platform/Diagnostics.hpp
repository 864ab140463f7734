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

// Sends the diagnostic line of `e`, a failure of the target, and keeps it in `kept` so that each
// later attempt on that target can send it again. Returns false, the line sent as
// reportCurrentException would, if there was no memory to keep it.
bool keepTargetLine(const std::exception& e, std::string& kept, Diagnostics& diagnostics) noexcept;

}  // namespace ravelkin::platform
