// Reading a file a chunk ahead of its consumer: while the consumer works on one chunk, a second
// thread reads the next into another page-aligned buffer, so that the kernel's copy of the file
// overlaps the work on it instead of adding to it.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string_view>

#include "platform/File.hpp"
#include "platform/HelperThread.hpp"

namespace ravelkin::platform {

class ReadAhead {
 public:
  // Reads up to `size` bytes into `buffer` and returns the count, 0 only at the end of the file
  // (FileReader::read's contract); may throw.
  using Read = std::function<std::size_t(char* buffer, std::size_t size)>;

  // Reads through `read` in chunks of `chunk` bytes, each filled by as many reads as it takes
  // (fewer bytes only at the end of the file): the first `aheadAfter` when they are asked
  // for, on the caller's thread (a small file is read before a thread would have started), and
  // each later one while the one before is worked on. With `threaded` false every chunk is read
  // when it is asked for: for call tables that count or plan their calls and would be confused
  // by a second thread's.
  ReadAhead(Read read, std::size_t chunk, bool threaded, unsigned aheadAfter);
  // Stops the reading thread, after the read it may be in.
  ~ReadAhead() = default;
  ReadAhead(const ReadAhead&) = delete;
  ReadAhead& operator=(const ReadAhead&) = delete;

  // The next chunk, valid until the next call. A chunk shorter than `chunk` is the last; every
  // later call returns an empty one. Rethrows what `read` threw for this chunk, once; then the
  // file counts as read to its end.
  std::string_view next();

 private:
  // Asks the thread (started with the first request) to fill buffers_[index].
  void request(int index);

  // Fills buffers_[index] as far as the file goes.
  std::size_t fill(int index);

  Read read_;
  std::size_t chunk_;
  bool threaded_;
  unsigned aheadAfter_;
  unsigned handed_ = 0;  // chunks handed out, counted up to aheadAfter_
  PageBuffer buffers_[2];
  int current_ = -1;      // the buffer the consumer has, -1 before the first chunk
  bool ended_ = false;    // the last chunk has been handed out
  bool pending_ = false;  // a chunk is being read ahead
  std::size_t aheadSize_ = 0;  // what that read gave: written by the thread, read after its wait

  std::optional<HelperThread> thread_;  // last: it ends before what its task uses
};

}  // namespace ravelkin::platform
