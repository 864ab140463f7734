// UTF-7 (code page 65000), decoded as glibc's iconv decodes it when the whole input is given to
// it in one go, 4 KiB at a time, one U+FFFD for every byte it rejects and the byte skipped with
// the shift state left as it is; but streamed, with only the state and a few bytes kept between
// pieces.
//
// The rules, as glibc has them:
// - Outside base64 the direct characters (simd::runs::utf7Direct) stand for themselves; "+-" is
//   '+'; '+' before anything else opens base64; every other byte is ill-formed.
// - In base64 every character adds 6 bits; each 16 make a UTF-16 unit, a high surrogate waits for
//   its low one, whose first 6 bits are checked as soon as they are there (ill-formed if they
//   are not 110111). Any other byte closes base64, and is taken in direct mode unless it is '-',
//   which the closing eats; the closing is ill-formed (and base64 stays open) if 6 or more bits
//   are pending or the pending bits are not all zero.
// - A lone low surrogate comes out of the first stage of glibc's conversion and is rejected by
//   the second (to UTF-8). glibc then finds the input position again by converting once more
//   from where that iconv call started, up to the last character that was accepted: the byte
//   after that character (or the call's first byte) is the one reported and skipped, and
//   decoding goes on after it with the state as it was there. So where the wrapper's calls start
//   matters: at the start of the input, after every skipped byte, and where a call's 4 KiB window
//   ends (before a '+' that is the window's last byte, which iconv reports as incomplete).
// - At the end of the input a lone '+' is one U+FFFD; whatever base64 holds is dropped.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "codecs/Families.hpp"
#include "codecs/Utf8Out.hpp"
#include "simd/Runs.hpp"

namespace ravelkin::codecs {

namespace {

// The bytes the wrapper gave each iconv call.
constexpr std::uint32_t kWindow = 4096;

// A base64 character's value, or -1.
constexpr std::array<std::int8_t, 256> kBase64 = [] {
  std::array<std::int8_t, 256> t{};
  for (auto& v : t) v = -1;
  for (int i = 0; i < 26; ++i) {
    t[static_cast<std::size_t>('A' + i)] = static_cast<std::int8_t>(i);
    t[static_cast<std::size_t>('a' + i)] = static_cast<std::int8_t>(26 + i);
  }
  for (int i = 0; i < 10; ++i)
    t[static_cast<std::size_t>('0' + i)] = static_cast<std::int8_t>(52 + i);
  t['+'] = 62;
  t['/'] = 63;
  return t;
}();

constexpr bool isHighSurrogate(std::uint32_t u) noexcept { return u >= 0xD800 && u < 0xDC00; }
constexpr bool isLowSurrogate(std::uint32_t u) noexcept { return u >= 0xDC00 && u < 0xE000; }

// The shift state: outside base64 (`shift` 0), or in it with 32 - `shift` bits pending at the top
// of `bits`.
struct State {
  std::uint32_t bits = 0;
  std::uint8_t shift = 0;
};

class Utf7Decoder final : public codecs::Decoder {
 public:
  Decoded decodeSome(std::string_view in, std::span<char> room) override {
    const auto* s = reinterpret_cast<const unsigned char*>(in.data());
    const std::size_t n = in.size();
    char* const dst = room.data();
    const std::size_t size = room.size();
    std::size_t used = 0;
    std::size_t i = 0;
    while (i < n) {
      if (state_.shift == 0 && !plus_) {
        const std::size_t end = std::min(n, i + (size - used));
        const std::size_t a = simd::runs::skipUtf7Direct(s, i, end);
        if (a != i) {
          std::memcpy(dst + used, s + i, a - i);
          used += a - i;
          directRun(a - i);
          i = a;
        }
        if (i == n || i == end) break;  // the input is used up, or the room is full
      }
      if (size - used < kFeedRoom) break;
      feed(s[i++], dst, used);
    }
    return {i, used, std::nullopt};
  }

  Finished finish(std::span<char>) override {
    Finished done;
    done.cut = plus_ ? 1 : 0;  // a lone plus sign
    // The wrapper's reset of the iconv state.
    state_ = State{};
    plus_ = false;
    startCall();
    return done;
  }

  std::string_view name() const noexcept override { return "UTF-7"; }

 private:
  enum class Outcome { Emitted, Silent, Invalid, LoneLowSurrogate };

  // One byte, as glibc's conversion loop takes it (a '+' outside base64 waits in plus_ for the
  // byte after it, which decides what it is). The state changes only where glibc changes it: an
  // ill-formed byte leaves it as it was.
  Outcome step(unsigned char b, char* dst, std::size_t& used) {
    if (plus_) {
      plus_ = false;
      if (b == '-') {
        dst[used++] = '+';
        return Outcome::Emitted;
      }
      state_ = State{0, 32};
    } else if (state_.shift == 0) {
      if (simd::runs::utf7Direct(b)) {
        dst[used++] = static_cast<char>(b);
        return Outcome::Emitted;
      }
      if (b == '+') {
        plus_ = true;
        return Outcome::Silent;
      }
      return Outcome::Invalid;
    }
    const int value = kBase64[b];
    if (value < 0) {
      if (state_.bits != 0 || state_.shift <= 26) return Outcome::Invalid;
      state_.shift = 0;
      if (b == '-') return Outcome::Silent;
      if (simd::runs::utf7Direct(b)) {
        dst[used++] = static_cast<char>(b);
        return Outcome::Emitted;
      }
      return Outcome::Invalid;
    }
    const auto v = static_cast<std::uint32_t>(value);
    unsigned shift = state_.shift;
    if (shift > 6) {
      shift -= 6;
      std::uint32_t bits = state_.bits | (v << shift);
      if (shift > 10 && shift <= 16) {
        const std::uint32_t unit = bits >> 16;
        if (!isHighSurrogate(unit)) {
          state_ = State{bits << 16, static_cast<std::uint8_t>(shift + 16)};
          if (isLowSurrogate(unit)) return Outcome::LoneLowSurrogate;
          used += writeUtf8(dst + used, unit);
          return Outcome::Emitted;
        }
      } else if (shift > 4 && shift <= 10) {
        // The low surrogate after a high one: its first bits must say so.
        if (!isLowSurrogate(bits & 0xFFFF)) return Outcome::Invalid;
      }
      state_ = State{bits, static_cast<std::uint8_t>(shift)};
      return Outcome::Silent;
    }
    // The last bits of a low surrogate: the pair is complete.
    const std::uint32_t high = state_.bits >> 16;
    const std::uint32_t low = (state_.bits & 0xFFFF) | (v >> (6 - shift));
    state_ = State{(v << shift) << 26, static_cast<std::uint8_t>(shift + 26)};
    used += writeUtf8(dst + used, 0x10000 + ((high - 0xD800) << 10) + (low - 0xDC00));
    return Outcome::Emitted;
  }

  // The next byte, with the bookkeeping of the wrapper's calls around step(); writes at
  // dst[used] (room for kFeedRoom bytes), moving `used` on.
  void feed(unsigned char first, char* dst, std::size_t& used) {
    // Bytes to take in order: `first`, and after a lone low surrogate the bytes taken again.
    std::array<unsigned char, kMaxReplay + 1> queue;
    queue[0] = first;
    std::size_t head = 0;
    std::size_t count = 1;
    while (head < count) {
      const unsigned char b = queue[head++];
      // iconv stops before a '+' it cannot look past: the next call starts at it.
      if (b == '+' && state_.shift == 0 && !plus_ && windowLeft_ == 1) startCall();
      switch (step(b, dst, used)) {
        case Outcome::Emitted:
          replayLength_ = 0;
          checkpoint_ = state_;
          tick();
          break;
        case Outcome::Silent:
          replay_[replayLength_++] = b;
          tick();
          break;
        case Outcome::Invalid:
          used += putReplacement(dst + used);
          startCall();
          break;
        case Outcome::LoneLowSurrogate: {
          // Back to after the last accepted character: that byte is skipped, the ones after it
          // are taken again, from the state there, in a new call.
          replay_[replayLength_++] = b;
          used += putReplacement(dst + used);
          state_ = checkpoint_;
          plus_ = false;
          std::array<unsigned char, kMaxReplay + 1> next;
          std::size_t m = 0;
          for (std::size_t k = 1; k < replayLength_; ++k) next[m++] = replay_[k];
          for (std::size_t k = head; k < count; ++k) next[m++] = queue[k];
          queue = next;
          head = 0;
          count = m;
          startCall();
          break;
        }
      }
    }
  }

  // A run of direct characters, each one accepted.
  void directRun(std::size_t length) noexcept {
    replayLength_ = 0;
    checkpoint_ = state_;
    if (length < windowLeft_) {
      windowLeft_ -= static_cast<std::uint32_t>(length);
    } else {
      windowLeft_ = kWindow - static_cast<std::uint32_t>((length - windowLeft_) % kWindow);
    }
  }

  // A byte taken within the current call.
  void tick() noexcept {
    if (--windowLeft_ == 0) startCall();
  }

  // A new iconv call from here, in the current state.
  void startCall() noexcept {
    windowLeft_ = kWindow;
    replayLength_ = 0;
    checkpoint_ = state_;
  }

  // Bytes taken within a call since its last accepted character: at most a closing '-', a '+'
  // and the five base64 characters of a surrogate pair before its last (a closing '-' is
  // well-formed only straight after a character, and base64 holds 32 bits), then the byte that
  // gives the lone low surrogate: 8. Room for twice that.
  static constexpr std::size_t kMaxReplay = 16;
  // What one feed() may write: every byte of its queue (kMaxReplay + 1 at most) taken at most
  // once per replay, each giving at most 4 bytes.
  static constexpr std::size_t kFeedRoom = 4 * (kMaxReplay + 1) * (kMaxReplay + 1);
  static_assert(kFeedRoom <= kMinRoom);

  State state_;
  bool plus_ = false;                   // a '+' outside base64 was the last byte
  std::uint32_t windowLeft_ = kWindow;  // bytes left in the current call's window
  State checkpoint_;                    // the state after the last accepted character
  std::array<unsigned char, kMaxReplay> replay_{};  // the bytes taken since then
  std::size_t replayLength_ = 0;
};

}  // namespace

std::unique_ptr<codecs::Decoder> makeUtf7Decoder() {
  return std::make_unique<Utf7Decoder>();
}

}  // namespace ravelkin::codecs
