#include "pipeline/HeldText.hpp"

#include <algorithm>
#include <utility>

#include "pipeline/TextSink.hpp"
#include "platform/File.hpp"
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
    // Read back into pages rather than into the string's own buffer: the kernel copies to a page
    // boundary several times faster than to the odd address a large allocation starts at, and
    // this copy is as long as the text held.
    std::string().swap(memory_);
    platform::PageBuffer pages(budget_);
    for (;;) {
      const std::size_t n = file_->read(pages.data(), pages.size());
      if (n == 0) break;
      out.write(std::string_view(pages.data(), n));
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
