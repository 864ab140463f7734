// The parts of spill files that are the same on every platform: where a spill goes when the
// temporary directory takes none, and the text held in memory when no directory does.
#include "platform/SpillFile.hpp"

#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

#include "platform/Error.hpp"
#include "platform/Piece.hpp"

namespace ravelkin::platform {

SpillRoom::SpillRoom(std::string directory, std::size_t memoryBudget)
    : directory_(std::move(directory)), memoryBudget_(memoryBudget), memoryLeft_(memoryBudget) {}

SpillRoom SpillRoom::besideFile(std::string_view file, std::size_t memoryBudget) {
#if defined(_WIN32)
  const std::size_t last = file.find_last_of("\\/:");
  // "C:name" lies in the current directory of drive C:, which "C:." names.
  if (last != std::string_view::npos && file[last] == ':')
    return SpillRoom(std::string(file.substr(0, last + 1)) + ".", memoryBudget);
#else
  const std::size_t last = file.find_last_of('/');
#endif
  if (last == std::string_view::npos) return SpillRoom(".", memoryBudget);
  return SpillRoom(std::string(file.substr(0, last + 1)), memoryBudget);
}

// The text of a spill file for which no file could be made, in blocks that grow with it (a
// string that doubled would need half as much again while it moves), counted against its room.
class SpillFile::Memory {
 public:
  Memory(SpillRoom& room, std::string refusal) : room_(room), refusal_(std::move(refusal)) {}
  ~Memory() { room_.memoryLeft_ += held_; }
  Memory(const Memory&) = delete;
  Memory& operator=(const Memory&) = delete;

  void write(std::string_view bytes) {
    if (bytes.size() > room_.memoryLeft_)
      throw Error(ErrorKind::TempFileError,
                  refusal_ + "; nor can more than " + std::to_string(room_.memoryBudget_) +
                      " bytes wait in memory");
    while (!bytes.empty()) {
      if (blocks_.empty() || blocks_.back().size() == blocks_.back().capacity()) {
        blocks_.emplace_back();
        blocks_.back().reserve(std::clamp<std::size_t>(held_, kSmallestBlock, kPieceSize));
      }
      std::string& block = blocks_.back();
      const std::size_t n = std::min(bytes.size(), block.capacity() - block.size());
      block.append(bytes.substr(0, n));
      room_.memoryLeft_ -= n;
      held_ += n;
      bytes.remove_prefix(n);
    }
  }
  void rewind() noexcept {
    block_ = 0;
    offset_ = 0;
  }
  std::size_t read(char* buffer, std::size_t size) noexcept {
    std::size_t done = 0;
    while (done < size && block_ < blocks_.size()) {
      const std::string& block = blocks_[block_];
      const std::size_t n = std::min(size - done, block.size() - offset_);
      std::memcpy(buffer + done, block.data() + offset_, n);
      done += n;
      offset_ += n;
      if (offset_ == block.size()) {
        ++block_;
        offset_ = 0;
      }
    }
    return done;
  }

 private:
  static constexpr std::size_t kSmallestBlock = std::size_t{4} << 10;

  SpillRoom& room_;
  const std::string refusal_;  // why no file could be made
  std::vector<std::string> blocks_;
  std::size_t held_ = 0;
  std::size_t block_ = 0;   // the reading position: a block,
  std::size_t offset_ = 0;  // and a byte in it
};

SpillFile::SpillFile(const SysCalls& sys, SpillRoom* room, SpillStart start) : sys_(&sys) {
  std::string refusal;
  if (start == SpillStart::temporaryDirectory) {
    try {
      file_ = create(sys, nullptr, directory_);
      return;
    } catch (const Error& e) {
      if (room == nullptr) throw;
      refusal = e.what();
    }
  } else if (room == nullptr) {
    throw Error(ErrorKind::InternalError, "a spill file past the temporary directory needs a room");
  } else {
    refusal = "the temporary directory takes no more";
  }
  if (start != SpillStart::memory && !room->directory().empty()) {
    try {
      file_ = create(sys, &room->directory(), directory_);
      return;
    } catch (const Error& e) {
      refusal += "; ";
      refusal += e.what();
    }
  }
  memory_ = std::make_unique<Memory>(*room, std::move(refusal));
}

SpillFile::~SpillFile() {
  if (!memory_) closeFile();
}

void SpillFile::write(std::string_view bytes) {
  if (memory_) {
    memory_->write(bytes);
  } else {
    writeFile(bytes);
  }
}

void SpillFile::rewind() {
  if (memory_) {
    memory_->rewind();
  } else {
    rewindFile();
  }
}

std::size_t SpillFile::read(char* buffer, std::size_t size) {
  return memory_ ? memory_->read(buffer, size) : readFile(buffer, size);
}

}  // namespace ravelkin::platform
