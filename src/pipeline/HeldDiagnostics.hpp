// Diagnostic lines held back until it is known whether they count: the second stage of an
// attempt that loses to a later code page must leave no line.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/Diagnostics.hpp"

namespace ravelkin::pipeline {

class HeldDiagnostics final : public platform::Diagnostics {
 public:
  void line(std::string_view text) noexcept override {
    try {
      lines_.emplace_back(text);
    } catch (...) {
      // Out of memory: the line is lost, as a line the channel could not take would be.
    }
  }
  // Sends the held lines to `out`, in order, and forgets them.
  void release(platform::Diagnostics& out) noexcept {
    for (const std::string& l : lines_) out.line(l);
    lines_.clear();
  }

 private:
  std::vector<std::string> lines_;
};

}  // namespace ravelkin::pipeline
