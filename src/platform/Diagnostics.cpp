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

bool keepTargetLine(const std::exception& e, std::string& kept, Diagnostics& diagnostics) noexcept {
  try {
    kept = diagnosticLine(e);
  } catch (...) {
    kept.clear();
    diagnostics.line("OutOfMemory: out of memory");
    return false;
  }
  diagnostics.line(kept);
  return true;
}

}  // namespace ravelkin::platform
