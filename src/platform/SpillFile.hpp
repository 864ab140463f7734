// A scratch file for text that has to wait: written from the start, then read back from the
// start. It has no name anyone else could open (or has one only for the moment between its
// creation and its removal), is readable by its owner only, and is gone once closed, on every
// path: POSIX makes it with O_TMPFILE where the system has it, else creates it exclusively, never
// through a symbolic link, and removes its name at once; Windows creates it with CREATE_NEW and
// FILE_FLAG_DELETE_ON_CLOSE. It lives in temporaryDirectory(), or, where that takes none and the
// call gave a SpillRoom, in the room's directory or in memory.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "platform/Services.hpp"

namespace ravelkin::platform {

// Where the spill files of one call go when the temporary directory takes none (it is missing,
// full of names or not writable): into the directory beside the call's target, made the same way,
// and failing that into memory, as long as all the spill files of the room that went there hold no
// more than `memoryBudget` bytes together. Made where the target is known and handed down with
// the SysCalls to every stage that spills; it must outlive their spill files. For one thread at a
// time (a spill file in memory may be read back on a helper thread; only writing and closing it
// touch the room).
class SpillRoom {
 public:
  static constexpr std::size_t kMemoryBudget = std::size_t{64} << 20;

  // Spill files go to `directory` when the temporary directory takes none (with an empty one,
  // straight to memory).
  explicit SpillRoom(std::string directory, std::size_t memoryBudget = kMemoryBudget);
  // The room beside `file`: the directory its path names (the current one if the path has none).
  static SpillRoom besideFile(std::string_view file, std::size_t memoryBudget = kMemoryBudget);
  SpillRoom(const SpillRoom&) = delete;
  SpillRoom& operator=(const SpillRoom&) = delete;

  const std::string& directory() const noexcept { return directory_; }
  // The bytes spill files may still hold in memory.
  std::size_t memoryLeft() const noexcept { return memoryLeft_; }

 private:
  friend class SpillFile;
  std::string directory_;
  std::size_t memoryBudget_;
  std::size_t memoryLeft_;
};

// Where a spill file is first looked for: the later places are tried in turn.
enum class SpillStart { temporaryDirectory, roomDirectory, memory };

class SpillFile {
 public:
  // Throws Error(TempFileError) if no such file can be made in the temporary directory, or, with
  // `room`, neither there nor in the room's directory; with a room the text is then held in
  // memory instead (see write). A `start` past the temporary directory (for text that a file
  // there could not take) skips the places before it; it needs a room.
  explicit SpillFile(const SysCalls& sys, SpillRoom* room = nullptr,
                     SpillStart start = SpillStart::temporaryDirectory);
  // Closes the file, which removes it (or gives the memory it held back to the room).
  ~SpillFile();
  SpillFile(const SpillFile&) = delete;
  SpillFile& operator=(const SpillFile&) = delete;

  // Appends `bytes` at the end. Throws Error(TempFileError) if they cannot all be written, or,
  // held in memory, if they would take more than the room has left; the message then says why no
  // file could be made.
  void write(std::string_view bytes);
  // Moves the reading position to the start. Throws Error(TempFileError).
  void rewind();
  // Reads up to `size` bytes at the reading position; returns how many, 0 at the end. Throws
  // Error(TempFileError).
  std::size_t read(char* buffer, std::size_t size);

  // Whether the text is held in memory, no file having been made (for tests).
  bool inMemory() const noexcept { return memory_ != nullptr; }

 private:
  class Memory;

  // Each platform's: a new file in `directory`, or with null in the temporary directory, whose
  // name for messages goes to `shown`. Throws Error(TempFileError).
  static int create(const SysCalls& sys, const std::string* directory, std::string& shown);
  void closeFile() noexcept;
  void writeFile(std::string_view bytes);
  void rewindFile();
  std::size_t readFile(char* buffer, std::size_t size);

  const SysCalls* sys_;
  std::string directory_;  // where the file is, for messages
  int file_ = -1;          // a descriptor; on Windows the handle, as handleToInt keeps it
  std::unique_ptr<Memory> memory_;  // or the text, when no file could be made
};

}  // namespace ravelkin::platform
