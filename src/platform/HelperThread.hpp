// A thread of its own that runs one task at a time for its owner: the owner hands a task over and
// goes on with its own work, then waits for the task when it needs what the task did. The file
// services use it to read a file a piece ahead of its reader (ReadAhead) and to write a file a
// buffer behind its writer (ReplacingFileWriter), so that the kernel's copies overlap the work.
#pragma once

#include <condition_variable>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>

namespace ravelkin::platform {

class HelperThread {
 public:
  // Starts the thread. Throws std::system_error if none can be had (a process at its limit of
  // threads or of address space).
  HelperThread();
  // Waits for the task in progress (its error is dropped), then ends the thread.
  ~HelperThread();
  HelperThread(const HelperThread&) = delete;
  HelperThread& operator=(const HelperThread&) = delete;

  // Waits for the task handed before, then has `task` run on the thread. Throws what a task
  // threw: once one failed, so does every later call, and no task runs any more.
  void hand(std::function<void()> task);
  // Waits until the task handed last has run. Throws as hand() does.
  void wait();

 private:
  void work();
  // With the lock held: waits for the task in progress, then rethrows a failure.
  void settle(std::unique_lock<std::mutex>& lock);

  std::mutex mutex_;
  std::condition_variable changed_;
  // Guarded by mutex_:
  std::function<void()> task_;  // handed, not yet run
  bool busy_ = false;           // task_ is set or running
  std::exception_ptr error_;
  bool stop_ = false;

  std::thread thread_;  // last: started after everything it reads
};

}  // namespace ravelkin::platform
