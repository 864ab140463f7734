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

void ReadAhead::request(int index) {
  if (buffers_[index].size() < chunk_) buffers_[index] = PageBuffer(chunk_);
  if (!thread_) {
    try {
      thread_.emplace();
    } catch (const std::system_error&) {
      // No thread to be had: the rest is read as it is asked for.
      threaded_ = false;
      return;
    }
  }
  thread_->hand([this, index] { aheadSize_ = fill(index); });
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

std::string_view ReadAhead::next() {
  if (ended_) return {};
  std::size_t got = 0;
  // A chunk read ahead is in the other buffer; one read now goes where the last one was.
  const int index = pending_ ? 1 - current_ : std::max(current_, 0);
  try {
    if (pending_) {
      pending_ = false;
      thread_->wait();
      got = aheadSize_;
    } else {
      got = fill(index);
    }
  } catch (...) {
    ended_ = true;
    throw;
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
