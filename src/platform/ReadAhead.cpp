#include "platform/ReadAhead.hpp"

#include <algorithm>
#include <system_error>
#include <utility>

namespace ravelkin::platform {

ReadAhead::ReadAhead(Read read, std::size_t chunk, bool threaded, unsigned aheadAfter)
    : read_(std::move(read)),
      chunk_(chunk),
      threaded_(threaded),
      aheadAfter_(aheadAfter),
      // The second buffer is needed only once the reading ahead starts.
      buffers_{PageBuffer(chunk), PageBuffer(0)} {}

ReadAhead::~ReadAhead() {
  if (!thread_.joinable()) return;
  {
    const std::lock_guard lock(mutex_);
    stop_ = true;
  }
  changed_.notify_all();
  thread_.join();
}

void ReadAhead::request(int index) {
  if (buffers_[index].size() < chunk_) buffers_[index] = PageBuffer(chunk_);
  {
    const std::lock_guard lock(mutex_);
    wanted_ = index;
    ready_ = false;
  }
  if (!thread_.joinable()) {
    try {
      thread_ = std::thread([this] { work(); });
    } catch (const std::system_error&) {
      // No thread to be had (a process at its limit of threads or of address space): the rest
      // is read as it is asked for.
      threaded_ = false;
      return;
    }
  } else {
    changed_.notify_all();
  }
  pending_ = true;
}

std::size_t ReadAhead::fill(int index) {
  char* const buffer = buffers_[index].data();
  std::size_t got = 0;
  while (got < chunk_) {
    const std::size_t n = read_(buffer + got, chunk_ - got);
    if (n == 0) break;
    got += n;
  }
  return got;
}

void ReadAhead::work() {
  std::unique_lock lock(mutex_);
  for (;;) {
    changed_.wait(lock, [this] { return stop_ || wanted_ >= 0; });
    if (stop_) return;
    const int index = std::exchange(wanted_, -1);
    lock.unlock();
    std::size_t got = 0;
    std::exception_ptr error;
    try {
      got = fill(index);
    } catch (...) {
      error = std::current_exception();
    }
    lock.lock();
    readySize_ = got;
    readyError_ = std::move(error);
    ready_ = true;
    changed_.notify_all();
  }
}

std::string_view ReadAhead::next() {
  if (ended_) return {};
  std::size_t got = 0;
  // A chunk read ahead is in the other buffer; one read now goes where the last one was.
  const int index = pending_ ? 1 - current_ : std::max(current_, 0);
  if (!pending_) {
    try {
      got = fill(index);
    } catch (...) {
      ended_ = true;
      throw;
    }
  } else {
    std::exception_ptr error;
    {
      std::unique_lock lock(mutex_);
      changed_.wait(lock, [this] { return ready_; });
      ready_ = false;
      got = readySize_;
      error = std::exchange(readyError_, nullptr);
    }
    pending_ = false;
    if (error) {
      ended_ = true;
      std::rethrow_exception(error);
    }
  }
  current_ = index;
  if (handed_ < aheadAfter_) ++handed_;
  if (got < chunk_) {
    ended_ = true;
  } else if (threaded_ && handed_ >= aheadAfter_) {
    request(1 - index);
  }
  return {buffers_[index].data(), got};
}

}  // namespace ravelkin::platform
