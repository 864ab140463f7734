// Text a stage has to hold back until it knows what becomes of it: in memory up to a fixed
// budget, beyond it in a spill file (see platform/SpillFile.hpp), so that holding even a whole
// file's worth costs no more memory than the budget.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/Services.hpp"

namespace ravelkin::platform {
class SpillFile;
class SpillRoom;
}

namespace ravelkin::text {
class TextSink;
}

namespace ravelkin::pipeline {

class HeldText {
 public:
  // The smallest budget whose spill file is read back a piece ahead, on a second thread.
  static constexpr std::size_t kReadAheadBudget = std::size_t{64} << 10;

  // `budget` (at least 1) is the most bytes kept in memory. The spill file is made with `sys`,
  // and with `room` (which must outlive the text) where the temporary directory takes none.
  HeldText(const platform::SysCalls& sys, std::size_t budget, platform::SpillRoom* room = nullptr);
  ~HeldText();
  HeldText(HeldText&&) noexcept;
  HeldText& operator=(HeldText&&) noexcept;

  // Appends `bytes`. Throws Error(TempFileError) if the spill file cannot be made or written
  // (the text held is then lost: the owner gives up), or what allocation throws.
  void append(std::string_view bytes) {
    // Most held texts are a few bytes of white space or of a keyword.
    const std::size_t after = memory_.size() + bytes.size();
    if (after <= memory_.capacity() && after <= budget_ &&
        (bytes.size() < directSize() || !file_)) {
      memory_.append(bytes);
      size_ += bytes.size();
    } else {
      appendGrowing(bytes);
    }
  }
  // Writes everything held to `out` in order, in pieces of at most the budget, then holds
  // nothing. Throws what append does, or what `out` throws.
  void handOn(text::TextSink& out);
  // Writes everything held to `out` in order, in pieces of at most `pieceSize` bytes (at least
  // 1), and goes on holding it, to be read back again, handed on or cleared; nothing more can be
  // appended until it is cleared. Throws what append does, Error(TempFileError) if the spill file
  // cannot be read back, or what `out` throws.
  void readBack(text::TextSink& out, std::size_t pieceSize);
  // Holds nothing; a spill file is closed, which removes it.
  void clear() noexcept;

  std::uint64_t size() const noexcept { return size_; }
  bool empty() const noexcept { return size_ == 0; }
  // Would `bytes` more bytes spill? (True once spilled.)
  bool spillsWith(std::size_t bytes) const noexcept {
    return file_ != nullptr || memory_.size() + bytes > budget_;
  }
  // Everything held, while none of it has spilled.
  std::string_view inMemory() const noexcept { return memory_; }
  // Whether a spill file holds part of the text (for tests).
  bool spilled() const noexcept { return file_ != nullptr; }

 private:
  void appendGrowing(std::string_view bytes);
  // Once spilled, appends of this size or more bypass the buffer.
  std::size_t directSize() const noexcept { return budget_ / 4 + 1; }
  void flushToFile();

  const platform::SysCalls* sys_;
  platform::SpillRoom* room_;
  std::size_t budget_;
  // Everything held, or, once spilled, what has not reached the file yet.
  std::string memory_;
  std::unique_ptr<platform::SpillFile> file_;
  std::uint64_t size_ = 0;
};

}  // namespace ravelkin::pipeline
