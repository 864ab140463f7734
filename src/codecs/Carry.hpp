// The few bytes of a character (or escape sequence) that a piece of input ended inside, kept for
// the next piece: shared by the decoders whose sequences are at most N bytes long.
#pragma once

#include <array>
#include <cstddef>
#include <cstring>

namespace ravelkin::codecs {

template <std::size_t N>
class Carry {
 public:
  bool empty() const noexcept { return length_ == 0; }
  void clear() noexcept { length_ = 0; }
  // Keeps the `count` (at most N) bytes at `p`.
  void keep(const unsigned char* p, std::size_t count) noexcept {
    std::memcpy(bytes_.data(), p, count);
    length_ = count;
  }

  // Decodes the kept bytes, followed by the start of the piece s[0, n), until the position is
  // inside the piece, and returns that position; or, if they are still incomplete, keeps them
  // with the whole piece and returns n. `decodeAt(p, avail)` decodes the sequence at p (`avail`
  // >= 1 bytes there) and returns the bytes it takes, or 0 if it needs more than `avail`.
  template <class DecodeAt>
  std::size_t finish(const unsigned char* s, std::size_t n, DecodeAt&& decodeAt) {
    std::array<unsigned char, 2 * N> buf{};
    const std::size_t carried = length_;
    const std::size_t take = n < N ? n : N;
    std::memcpy(buf.data(), bytes_.data(), carried);
    std::memcpy(buf.data() + carried, s, take);
    const std::size_t have = carried + take;
    length_ = 0;
    std::size_t pos = 0;
    while (pos < carried) {
      const std::size_t used = decodeAt(buf.data() + pos, have - pos);
      if (used == 0) {
        // Only possible when the whole piece is in buf: at least N bytes follow `pos`
        // otherwise.
        keep(buf.data() + pos, have - pos);
        return n;
      }
      pos += used;
    }
    return pos - carried;
  }

 private:
  std::array<unsigned char, N> bytes_{};
  std::size_t length_ = 0;
};

}  // namespace ravelkin::codecs
