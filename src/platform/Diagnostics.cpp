#include "platform/Diagnostics.hpp"

#include <exception>

#include "platform/Error.hpp"

namespace ravelkin::platform {

void reportCurrentException(Diagnostics& diagnostics) noexcept {
  try {
    try {
      throw;
    } catch (const std::exception& e) {
      diagnostics.line(diagnosticLine(e));
    } catch (...) {
      diagnostics.line(unknownDiagnosticLine());
    }
  } catch (...) {
    // Building the line itself failed (out of memory): a fixed text still gets through.
    diagnostics.line("OutOfMemory: out of memory");
  }
}

bool TargetFailure::keep(const std::exception& e, Diagnostics& diagnostics) noexcept {
  try {
    line_ = diagnosticLine(e);
  } catch (...) {
    line_.clear();
    diagnostics.line("OutOfMemory: out of memory");
    return false;
  }
  diagnostics.line(line_);
  return true;
}

}  // namespace ravelkin::platform
