#include "pipeline/HeldText.hpp"

#include <algorithm>
#include <memory>
#include <utility>

#include "platform/ReadAhead.hpp"
#include "platform/SpillFile.hpp"
#include "text/TextSink.hpp"

namespace ravelkin::pipeline {

HeldText::HeldText(const platform::SysCalls& sys, std::size_t budget, platform::SpillRoom* room)
    : sys_(&sys), room_(room), budget_(std::max<std::size_t>(budget, 1)) {}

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
    if (!file_) file_ = std::make_unique<platform::SpillFile>(*sys_, room_);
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

void HeldText::handOn(text::TextSink& out) {
  if (file_) {
    flushToFile();
    file_->rewind();
    // Read back into pages rather than into the string's own buffer (the kernel copies to a page
    // boundary several times faster than to the odd address a large allocation starts at), and,
    // past the first eight pieces, a piece ahead while `out` works on the one before, unless the
    // budget is so small that handing pieces between threads would cost more than reading them.
    std::string().swap(memory_);
    platform::SpillFile& file = *file_;
    platform::ReadAhead pieces(
        [&file](char* buffer, std::size_t size) { return file.read(buffer, size); }, budget_,
        budget_ >= kReadAheadBudget && platform::backgroundIo(*sys_), 8);
    for (std::string_view piece = pieces.next(); !piece.empty(); piece = pieces.next())
      out.write(piece);
  } else if (!memory_.empty()) {
    out.write(memory_);
  }
  clear();
}

void HeldText::readBack(text::TextSink& out, std::size_t pieceSize) {
  pieceSize = std::max<std::size_t>(pieceSize, 1);
  if (!file_) {
    for (std::string_view rest = memory_; !rest.empty();) {
      const std::string_view piece = rest.substr(0, pieceSize);
      out.write(piece);
      rest.remove_prefix(piece.size());
    }
    return;
  }
  flushToFile();
  std::string().swap(memory_);
  file_->rewind();
  const auto buffer = std::make_unique_for_overwrite<char[]>(pieceSize);
  while (const std::size_t got = file_->read(buffer.get(), pieceSize))
    out.write(std::string_view(buffer.get(), got));
}

void HeldText::clear() noexcept {
  memory_.clear();
  file_.reset();
  size_ = 0;
}

}  // namespace ravelkin::pipeline
