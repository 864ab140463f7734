// A scratch file for text that has to wait: written from the start, then read back from the
// start. It has no name anyone else could open (or has one only for the moment between its
// creation and its removal), is readable by its owner only, and is gone once closed, on every
// path: POSIX makes it with O_TMPFILE where the system has it, else creates it exclusively, never
// through a symbolic link, and removes its name at once; Windows creates it with CREATE_NEW and
// FILE_FLAG_DELETE_ON_CLOSE. It lives in temporaryDirectory().
#pragma once

#include <cstddef>
#include <string_view>

#include "platform/Services.hpp"

namespace ravelkin::platform {

class SpillFile {
 public:
  // Throws Error(TempFileError) if no such file can be made.
  explicit SpillFile(const SysCalls& sys);
  // Closes the file, which removes it.
  ~SpillFile();
  SpillFile(const SpillFile&) = delete;
  SpillFile& operator=(const SpillFile&) = delete;

  // Appends `bytes` at the end. Throws Error(TempFileError) if they cannot all be written.
  void write(std::string_view bytes);
  // Moves the reading position to the start. Throws Error(TempFileError).
  void rewind();
  // Reads up to `size` bytes at the reading position; returns how many, 0 at the end. Throws
  // Error(TempFileError).
  std::size_t read(char* buffer, std::size_t size);

 private:
  const SysCalls* sys_;
  int file_;  // a descriptor; on Windows the handle, as handleToInt keeps it
};

}  // namespace ravelkin::platform
