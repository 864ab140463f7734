#include "pipeline/HeldText.hpp"

#include <algorithm>
#include <utility>

#include "pipeline/TextSink.hpp"
#include "platform/SpillFile.hpp"

namespace ravelkin::pipeline {

HeldText::HeldText(const platform::SysCalls& sys, std::size_t budget)
    : sys_(&sys), budget_(std::max<std::size_t>(budget, 1)) {}

HeldText::~HeldText() = default;
HeldText::HeldText(HeldText&&) noexcept = default;
HeldText& HeldText::operator=(HeldText&&) noexcept = default;

void HeldText::flushToFile() {
  if (!memory_.empty()) file_->write(memory_);
  memory_.clear();
}

void HeldText::appendGrowing(std::string_view bytes) {
  if (bytes.empty()) return;
  if (file_ && bytes.size() >= directSize()) {
    // Once spilled, large pieces go to the file as they are rather than through the buffer: a
    // held block that never ends may be most of the file.
    flushToFile();
    file_->write(bytes);
  } else if (memory_.size() + bytes.size() <= budget_) {
    // Grows the buffer to the budget at most.
    if (memory_.size() + bytes.size() > memory_.capacity())
      memory_.reserve(std::min(budget_, std::max(memory_.size() + bytes.size(),
                                                 2 * memory_.capacity())));
    memory_.append(bytes);
  } else {
    if (!file_) file_ = std::make_unique<platform::SpillFile>(*sys_);
    flushToFile();
    if (bytes.size() >= directSize()) {
      file_->write(bytes);
    } else {
      memory_.reserve(budget_);
      memory_.append(bytes);
    }
  }
  size_ += bytes.size();
}

void HeldText::handOn(TextSink& out) {
  if (file_) {
    flushToFile();
    file_->rewind();
    memory_.resize(budget_);
    for (;;) {
      const std::size_t n = file_->read(memory_.data(), memory_.size());
      if (n == 0) break;
      out.write(std::string_view(memory_.data(), n));
    }
  } else if (!memory_.empty()) {
    out.write(memory_);
  }
  clear();
}

void HeldText::clear() noexcept {
  memory_.clear();
  file_.reset();
  size_ = 0;
}

}  // namespace ravelkin::pipeline
