// A decoder whose converter makes text into a string (the system's converter; the tests' iconv
// reference), behind the one way in: what the converter made waits in the string until rooms
// take it.
#pragma once

#include <algorithm>
#include <cstring>
#include <span>
#include <string>
#include <string_view>

#include "codecs/Decoder.hpp"

namespace ravelkin::codecs {

class BufferedDecoder : public Decoder {
 public:
  // The input is taken only once the text made from what came before has gone into rooms.
  Decoded decodeSome(std::string_view in, std::span<char> room) final {
    if (at_ < text_.size()) return {0, drain(room), std::nullopt};
    text_.clear();
    at_ = 0;
    convertPiece(in, text_);
    return {in.size(), drain(room), std::nullopt};
  }

  Finished finish(std::span<char> room) final {
    std::size_t written = drain(room);
    if (at_ < text_.size()) return {written, 0, false};
    if (!ending_) {
      ending_ = true;
      text_.clear();
      at_ = 0;
      convertEnd(text_);
      written += drain(room.subspan(written));
      if (at_ < text_.size()) return {written, 0, false};
    }
    ending_ = false;
    return {written, 0, true};
  }

 protected:
  BufferedDecoder() = default;

 private:
  // Appends the text of the next piece to `out`, keeping what it cannot decode yet.
  virtual void convertPiece(std::string_view bytes, std::string& out) = 0;
  // The end of the input: appends the text of what was kept, and resets.
  virtual void convertEnd(std::string& out) = 0;

  // Moves as much of the text as fits into `room`; returns the bytes moved.
  std::size_t drain(std::span<char> room) noexcept {
    const std::size_t size = std::min(room.size(), text_.size() - at_);
    if (size > 0) std::memcpy(room.data(), text_.data() + at_, size);
    at_ += size;
    return size;
  }

  std::string text_;    // text made and not yet taken, from at_
  std::size_t at_ = 0;
  bool ending_ = false;  // convertEnd() has run; its text is being taken
};

}  // namespace ravelkin::codecs
