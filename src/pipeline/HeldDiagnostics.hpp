// Diagnostic lines held back until it is known whether they count: the second stage of an
// attempt that loses to a later code page must leave no line. Held as a HeldLog holds records:
// in memory up to its budget, past it in a spill file.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "pipeline/HeldLog.hpp"
#include "platform/Diagnostics.hpp"
#include "platform/Error.hpp"

namespace ravelkin::pipeline {

class HeldDiagnostics final : public platform::Diagnostics {
 public:
  explicit HeldDiagnostics(std::size_t memoryBudget = HeldLog::kMemoryBudget) noexcept
      : lines_(memoryBudget) {}

  // Past the budget, lines spill as HeldLog::spillWith says.
  void spillWith(const platform::SysCalls& sys, std::string besideFile) {
    lines_.spillWith(sys, std::move(besideFile));
  }

  void line(std::string_view text) noexcept override {
    if (lost_ == 0) {
      const std::uint64_t before = lines_.count();
      try {
        lines_.append(text);
        return;
      } catch (const std::exception& e) {
        try {
          why_ = e.what();
        } catch (...) {
        }
        // Counted before the spill file refused more: the line is held, the next ones are not.
        if (lines_.count() > before) return;
      } catch (...) {
      }
    }
    ++lost_;
  }

  // Sends the held lines to `out`, in order, and forgets them. Lines that found no room to wait
  // in are told by one line at the end.
  void release(platform::Diagnostics& out) noexcept {
    try {
      lines_.rewind();
      std::string l;
      while (lines_.next(l)) out.line(l);
    } catch (...) {
      platform::reportCurrentException(out);
    }
    if (lost_ > 0) {
      try {
        out.line(platform::diagnosticLine(platform::Error(
            platform::ErrorKind::TempFileError,
            std::to_string(lost_) + " more diagnostic line(s) could not be held back: " + why_)));
      } catch (...) {
      }
    }
    lines_ = HeldLog();
    lost_ = 0;
  }

 private:
  HeldLog lines_;
  std::uint64_t lost_ = 0;
  std::string why_;
};

}  // namespace ravelkin::pipeline
