// Records held back until their owner knows what becomes of them (the diagnostic lines and include
// reports of an attempt that may still lose): in memory up to a fixed budget, beyond it in a spill
// file, so that a file with millions of include lines costs no more memory than the budget.
//
// The memory is a few large blocks rather than one allocation per record: long-lived small
// allocations between the megabyte buffers that each include's conversion takes and gives back
// would keep the allocator from reusing their room, and the heap would grow by far more than the
// records hold.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Piece.hpp"
#include "platform/Services.hpp"

namespace ravelkin::platform {
class SpillFile;
class SpillRoom;
}

namespace ravelkin::pipeline {

class HeldLog {
 public:
  // The most bytes of records held in memory before they move to a spill file.
  static constexpr std::size_t kMemoryBudget = platform::kPieceSize;

  explicit HeldLog(std::size_t memoryBudget = kMemoryBudget) noexcept;
  ~HeldLog();
  HeldLog(HeldLog&&) noexcept;
  HeldLog& operator=(HeldLog&&) noexcept;

  // Past the budget, records go to a spill file made with `sys` (which must outlive the log) in
  // the temporary directory, else in the directory of `besideFile`, else in memory up to
  // platform::SpillRoom::kMemoryBudget more. Without this call they stay in memory.
  void spillWith(const platform::SysCalls& sys, std::string besideFile);

  // Appends one record. Throws Error(TempFileError) if the spill file cannot be made or written,
  // or what allocation throws; the records appended before stay readable (a record counted
  // before the throw is one of them). Not after rewind().
  void append(std::string_view record);

  std::uint64_t count() const noexcept { return count_; }

  // Reading, from the first record on: rewind(), then next() until it gives false. next() puts
  // the record in `record` and throws Error(TempFileError) if the spill file cannot be read back.
  void rewind();
  bool next(std::string& record);

 private:
  // Moves the blocks to the spill file, which is made if need be; what could not be moved stays
  // in memory, and once that fails every later append is refused with the same reason.
  void spill();
  // The bytes at the reading position: from the spill file, then from the blocks.
  bool read(char* to, std::size_t size);

  std::size_t budget_;
  const platform::SysCalls* sys_ = nullptr;
  std::string besideFile_;
  // The records not in the spill file, in blocks; `held_` bytes in all.
  std::vector<std::string> blocks_;
  std::size_t held_ = 0;
  std::uint64_t count_ = 0;
  std::unique_ptr<platform::SpillRoom> room_;
  std::unique_ptr<platform::SpillFile> file_;
  // The reading position: in the spill file (its bytes read back a buffer at a time), then in
  // the blocks.
  std::uint64_t fileBytes_ = 0;
  std::uint64_t fileRead_ = 0;
  std::string buffer_;
  std::size_t bufferAt_ = 0;
  std::size_t block_ = 0;
  std::size_t blockAt_ = 0;
  std::string refusal_;  // why the spill file takes no more, once it does not
};

}  // namespace ravelkin::pipeline
