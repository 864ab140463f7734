// Writing a buffer behind its writer: every buffer handed is written whole, in order; a failed
// write fails the next call and every later one; and nothing is written after a failure or
// after the writer is gone.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/WriteBehind.hpp"

namespace ravelkin {
namespace {

using platform::WriteBehind;

TEST(WriteBehind, WritesWhatIsHandedInOrderWhileTheWriterFillsTheOtherBuffer) {
  std::string written;
  WriteBehind behind([&](std::string_view bytes) {
    std::this_thread::sleep_for(std::chrono::microseconds(200));
    written.append(bytes);
  });
  // Two buffers taking turns, as the file writer's do: one is filled while the other is written.
  std::string buffers[2];
  std::string expected;
  for (int i = 0; i < 200; ++i) {
    std::string& buffer = buffers[i % 2];
    buffer.assign(static_cast<std::size_t>(1 + i % 37), static_cast<char>('a' + i % 26));
    expected += buffer;
    behind.hand(buffer);
  }
  behind.wait();
  EXPECT_EQ(written, expected);
}

TEST(WriteBehind, AFailedWriteFailsEveryLaterCallAndStopsTheWriting) {
  for (const int failing : {0, 1, 4}) {
    SCOPED_TRACE(failing);
    std::atomic<int> drained{0};
    WriteBehind behind([&](std::string_view) {
      if (drained++ == failing) throw std::runtime_error("disk full");
    });
    const std::string bytes = "x";
    for (int i = 0; i <= failing; ++i) behind.hand(bytes);
    EXPECT_THROW(behind.wait(), std::runtime_error);
    EXPECT_THROW(behind.hand(bytes), std::runtime_error);
    EXPECT_THROW(behind.wait(), std::runtime_error);
    EXPECT_EQ(drained.load(), failing + 1);
  }
}

TEST(WriteBehind, AWriterThatGivesUpWaitsForTheWriteInProgressOnly) {
  std::atomic<int> drained{0};
  std::atomic<bool> inProgress{false};
  {
    WriteBehind behind([&](std::string_view) {
      inProgress = true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      ++drained;
      inProgress = false;
    });
    behind.hand("a");
  }
  // Gone only once the write it had was done.
  EXPECT_FALSE(inProgress.load());
  EXPECT_EQ(drained.load(), 1);
}

}  // namespace
}  // namespace ravelkin
