/*
 * Passes one task at a time to a worker thread: hand() sets busy_, work() clears it, and both
 * sides sleep on changed_.
 */
#include "platform/HelperThread.hpp"

#include <utility>

namespace ravelkin::platform {

HelperThread::HelperThread() : thread_([this] { work(); }) {}

HelperThread::~HelperThread() {
  {
    std::unique_lock lock(mutex_);
    // Without this wait, work() could see stop_ first and drop a task handed over but not yet
    // started.
    changed_.wait(lock, [this] { return !busy_; });
    stop_ = true;
  }
  changed_.notify_all();
  thread_.join();
}

void HelperThread::work() {
  std::unique_lock lock(mutex_);
  for (;;) {
    changed_.wait(lock, [this] { return stop_ || busy_; });
    if (stop_) return;
    const std::function<void()> task = std::exchange(task_, nullptr);
    lock.unlock();
    std::exception_ptr error;
    try {
      task();
    } catch (...) {
      error = std::current_exception();
    }
    lock.lock();
    // Never cleared afterwards, so every later settle() rethrows it.
    if (error && !error_) error_ = std::move(error);
    busy_ = false;
    changed_.notify_all();
  }
}

void HelperThread::settle(std::unique_lock<std::mutex>& lock) {
  changed_.wait(lock, [this] { return !busy_; });
  if (error_) std::rethrow_exception(error_);
}

void HelperThread::hand(std::function<void()> task) {
  {
    std::unique_lock lock(mutex_);
    // A throw here leaves busy_ false, so the destructor does not wait forever.
    settle(lock);
    task_ = std::move(task);
    busy_ = true;
  }
  changed_.notify_all();
}

void HelperThread::wait() {
  std::unique_lock lock(mutex_);
  settle(lock);
}

}  // namespace ravelkin::platform
