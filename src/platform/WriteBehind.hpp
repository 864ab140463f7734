// Writing a file a buffer behind its writer: the writer hands a full buffer over and goes on
// filling another while a second thread writes the first, so that the kernel's copy into the
// file overlaps the work that makes the next buffer.
#pragma once

#include <condition_variable>
#include <exception>
#include <functional>
#include <mutex>
#include <string_view>
#include <thread>

namespace ravelkin::platform {

class WriteBehind {
 public:
  // Writes all of `bytes`, or throws.
  using Drain = std::function<void(std::string_view bytes)>;

  explicit WriteBehind(Drain drain);
  // Waits for the write in progress (its error is dropped), then stops the thread.
  ~WriteBehind();
  WriteBehind(const WriteBehind&) = delete;
  WriteBehind& operator=(const WriteBehind&) = delete;

  // Waits for the bytes handed before, then has `bytes` written on the thread; they must stay as
  // they are until the next hand() or wait() returns. Throws what a write threw: once one
  // failed, so does every later call, and nothing more is written.
  void hand(std::string_view bytes);
  // Waits until everything handed is written. Throws as hand() does.
  void wait();

 private:
  void work();
  // With the lock held: waits for the write in progress, then rethrows a failure.
  void settle(std::unique_lock<std::mutex>& lock);

  Drain drain_;
  std::mutex mutex_;
  std::condition_variable changed_;
  // Guarded by mutex_:
  std::string_view pending_;  // handed, not yet written
  bool busy_ = false;         // pending_ is set or being written
  std::exception_ptr error_;
  bool stop_ = false;

  std::thread thread_;  // last: started after everything it reads
};

}  // namespace ravelkin::platform
