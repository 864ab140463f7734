#include "platform/WriteBehind.hpp"

#include <utility>

namespace ravelkin::platform {

WriteBehind::WriteBehind(Drain drain) : drain_(std::move(drain)), thread_([this] { work(); }) {}

WriteBehind::~WriteBehind() {
  {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return !busy_; });
    stop_ = true;
  }
  changed_.notify_all();
  thread_.join();
}

void WriteBehind::work() {
  std::unique_lock lock(mutex_);
  for (;;) {
    changed_.wait(lock, [this] { return stop_ || busy_; });
    if (stop_) return;
    const std::string_view bytes = pending_;
    lock.unlock();
    std::exception_ptr error;
    try {
      drain_(bytes);
    } catch (...) {
      error = std::current_exception();
    }
    lock.lock();
    if (error && !error_) error_ = std::move(error);
    busy_ = false;
    changed_.notify_all();
  }
}

void WriteBehind::settle(std::unique_lock<std::mutex>& lock) {
  changed_.wait(lock, [this] { return !busy_; });
  if (error_) std::rethrow_exception(error_);
}

void WriteBehind::hand(std::string_view bytes) {
  {
    std::unique_lock lock(mutex_);
    settle(lock);
    pending_ = bytes;
    busy_ = true;
  }
  changed_.notify_all();
}

void WriteBehind::wait() {
  std::unique_lock lock(mutex_);
  settle(lock);
}

}  // namespace ravelkin::platform
