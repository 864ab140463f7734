// Reading a piece ahead on a second thread hands out exactly the pieces a plain
// reading would, in order, reads nothing past the end, gives a failed read's
// error at the piece it belongs to, and stops cleanly wherever its reader gives
// up.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/ReadAhead.hpp"

namespace ravelkin {
namespace {

using platform::ReadAhead;

// A source of `size` bytes with a pattern that shows a piece out of place, giving at most `most`
// bytes a read; the `failAt`-th read (counted from 1, 0 for none) throws instead.
struct Source {
  std::string bytes;
  std::size_t at = 0;
  std::size_t most;
  int failAt;
  std::atomic<int> reads{0};
  std::atomic<int> ends{0};      // reads that found the end
  std::atomic<int> afterEnd{0};  // reads made after one found the end

  explicit Source(std::size_t size, int fail = 0, std::size_t mostPerRead = SIZE_MAX)
      : most(mostPerRead), failAt(fail) {
    bytes.resize(size);
    for (std::size_t i = 0; i < size; ++i)
      bytes[i] = static_cast<char>('a' + (i * 7 + i / 251) % 26);
  }
  ReadAhead::Read read() {
    return [this](char* buffer, std::size_t size) {
      if (++reads == failAt) throw std::runtime_error("read " + std::to_string(failAt));
      if (ends > 0) ++afterEnd;
      const std::size_t n = std::min({size, most, bytes.size() - at});
      std::memcpy(buffer, bytes.data() + at, n);
      at += n;
      if (n == 0) ++ends;
      return n;
    };
  }
};

TEST(ReadAhead, HandsOutThePiecesOfAPlainReadingAndStopsAtTheEnd) {
  for (const unsigned aheadAfter : {0u, 1u, 3u}) {
    for (const bool threaded : {false, true}) {
      for (const std::size_t chunk : {std::size_t{1}, std::size_t{7}, std::size_t{4096}}) {
        for (const std::size_t size : {std::size_t{0}, std::size_t{1}, chunk - 1, chunk, chunk + 1,
                                       3 * chunk, 3 * chunk + 5, 40 * chunk + 3}) {
          for (const std::size_t most : {SIZE_MAX, std::size_t{3}}) {
            SCOPED_TRACE(::testing::Message()
                         << "threaded " << threaded << " after " << aheadAfter << ", piece "
                         << chunk << ", size " << size << ", reads of at most " << most);
            Source source(size, 0, most);
            std::string got;
            int pieces = 0;
            {
              ReadAhead reader(source.read(), chunk, threaded, aheadAfter);
              for (std::string_view piece = reader.next(); !piece.empty(); piece = reader.next()) {
                ++pieces;
                ASSERT_LE(piece.size(), chunk);
                // Every piece but the last is full.
                if (piece.size() < chunk) {
                  ASSERT_EQ(got.size() + piece.size(), size);
                }
                got.append(piece);
              }
              EXPECT_TRUE(reader.next().empty());
              EXPECT_TRUE(reader.next().empty());
            }
            EXPECT_EQ(got, source.bytes);
            // Pieces are filled across short reads; the end is found once, and nothing is read
            // after it.
            EXPECT_EQ(source.ends.load(), 1);
            EXPECT_EQ(source.afterEnd.load(), 0);
            EXPECT_EQ(pieces, static_cast<int>((size + chunk - 1) / chunk));
          }
        }
      }
    }
  }
}

TEST(ReadAhead, AFailedReadSurfacesAtItsOwnPieceOnce) {
  constexpr std::size_t kChunk = 64;
  for (const unsigned aheadAfter : {0u, 2u}) {
    for (const bool threaded : {false, true}) {
      for (const int failAt : {1, 2, 3, 9}) {
        SCOPED_TRACE(::testing::Message()
                     << "threaded " << threaded << " after " << aheadAfter << ", fill " << failAt);
        Source source(10 * kChunk, failAt);
        ReadAhead reader(source.read(), kChunk, threaded, aheadAfter);
        std::string got;
        for (int piece = 1; piece < failAt; ++piece) got.append(reader.next());
        EXPECT_EQ(got, source.bytes.substr(0, static_cast<std::size_t>(failAt - 1) * kChunk));
        EXPECT_THROW(reader.next(), std::runtime_error);
        // Then the reading is over: no piece after the failed one, and no
        // further read.
        EXPECT_TRUE(reader.next().empty());
        EXPECT_EQ(source.reads.load(), failAt);
      }
    }
  }
}

TEST(ReadAhead, AReaderThatGivesUpStopsTheThreadAfterTheReadItIsIn) {
  // An endless source whose reads take a while: destroying the reader mid-way
  // waits for the read in progress only, and nothing is read after it.
  std::atomic<int> fills{0};
  std::atomic<bool> destroyed{false};
  std::atomic<int> afterDestruction{0};
  {
    ReadAhead reader(
        [&](char* buffer, std::size_t size) {
          ++fills;
          if (destroyed) ++afterDestruction;
          std::this_thread::sleep_for(std::chrono::milliseconds(5));
          std::memset(buffer, 'x', size);
          return size;
        },
        32, true, 0);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(reader.next(), std::string(32, 'x'));
  }
  destroyed = true;
  const int atEnd = fills.load();
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(fills.load(), atEnd);
  EXPECT_LE(atEnd, 4);  // the three pieces and at most the one read ahead
  EXPECT_EQ(afterDestruction.load(), 0);
}

}  // namespace
}  // namespace ravelkin
