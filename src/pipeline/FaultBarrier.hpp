// Keeps the failures of the stages after the decoder apart from the decoder's own: whatever the
// next stage throws is kept, and the text that follows is dropped, so that the decoder still reads
// its whole file and tells whether its code page wins.
#pragma once

#include <exception>
#include <string_view>

#include "text/TextSink.hpp"

namespace ravelkin::pipeline {

class FaultBarrier final : public text::TextSink {
 public:
  explicit FaultBarrier(text::TextSink& next) : next_(next) {}

  void write(std::string_view piece) override {
    if (error_) return;
    try {
      next_.write(piece);
    } catch (...) {
      error_ = std::current_exception();
    }
  }
  void finish() override {
    if (error_) return;
    try {
      next_.finish();
    } catch (...) {
      error_ = std::current_exception();
    }
  }
  // What the next stage threw first, if anything.
  const std::exception_ptr& error() const noexcept { return error_; }

 private:
  text::TextSink& next_;
  std::exception_ptr error_;
};

}  // namespace ravelkin::pipeline
