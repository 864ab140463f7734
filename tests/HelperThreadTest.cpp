// One task at a time on a helper thread: every task handed runs, in order, while the owner goes
// on; a failed task fails the next call and every later one, and no task runs after it; and the
// thread ends only after the task it has.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>

#include "platform/HelperThread.hpp"

namespace ravelkin {
namespace {

using platform::HelperThread;

TEST(HelperThread, RunsWhatIsHandedInOrderWhileTheOwnerFillsTheOtherBuffer) {
  std::string written;
  HelperThread helper;
  // Two buffers taking turns, as the file writer's do: one is filled while the other is written.
  std::string buffers[2];
  std::string expected;
  for (int i = 0; i < 200; ++i) {
    std::string& buffer = buffers[i % 2];
    buffer.assign(static_cast<std::size_t>(1 + i % 37), static_cast<char>('a' + i % 26));
    expected += buffer;
    const std::string_view bytes = buffer;
    helper.hand([&written, bytes] {
      std::this_thread::sleep_for(std::chrono::microseconds(200));
      written.append(bytes);
    });
  }
  helper.wait();
  EXPECT_EQ(written, expected);
}

TEST(HelperThread, AFailedTaskFailsEveryLaterCallAndNoTaskRunsAfterIt) {
  for (const int failing : {0, 1, 4}) {
    SCOPED_TRACE(failing);
    std::atomic<int> ran{0};
    HelperThread helper;
    const auto task = [&] {
      if (ran++ == failing) throw std::runtime_error("disk full");
    };
    for (int i = 0; i <= failing; ++i) helper.hand(task);
    EXPECT_THROW(helper.wait(), std::runtime_error);
    EXPECT_THROW(helper.hand(task), std::runtime_error);
    EXPECT_THROW(helper.wait(), std::runtime_error);
    EXPECT_EQ(ran.load(), failing + 1);
  }
}

TEST(HelperThread, AnOwnerThatGivesUpWaitsForTheTaskInProgressOnly) {
  std::atomic<int> ran{0};
  std::atomic<bool> inProgress{false};
  {
    HelperThread helper;
    helper.hand([&] {
      inProgress = true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      ++ran;
      inProgress = false;
    });
  }
  // Gone only once the task it had was done.
  EXPECT_FALSE(inProgress.load());
  EXPECT_EQ(ran.load(), 1);
}

}  // namespace
}  // namespace ravelkin
