#include "codecs/SystemAnsi.hpp"

#include <string>
#include <string_view>

#include "codecs/BufferedDecoder.hpp"

namespace ravelkin::codecs {

namespace {

// The system converts the text up to the last place where the code page allows a cut (after a
// byte up to 0x20, which is never the trail byte of a character); the rest waits for the next
// piece, and for the end.
class SystemAnsiDecoder final : public BufferedDecoder {
 public:
  std::string_view name() const noexcept override { return system_.name(); }

 private:
  void convertEnd(std::string& out) override {
    if (pending_.empty()) return;
    system_.convert(pending_, out);
    pending_.clear();
  }

  void convertPiece(std::string_view bytes, std::string& out) override {
    const std::size_t cut = system_.singleByte() ? bytes.size() : lastCut(bytes);
    if (cut == 0) {
      pending_.append(bytes);
      return;
    }
    if (pending_.empty()) {
      system_.convert(bytes.substr(0, cut), out);
    } else {
      pending_.append(bytes.substr(0, cut));
      system_.convert(pending_, out);
    }
    pending_.assign(bytes.substr(cut));
  }

  // The position just after the last byte up to 0x20 in `bytes`, or 0 if there is none.
  static std::size_t lastCut(std::string_view bytes) noexcept {
    for (std::size_t i = bytes.size(); i > 0; --i)
      if (static_cast<unsigned char>(bytes[i - 1]) <= 0x20) return i;
    return 0;
  }

  platform::SystemAnsiConverter system_;
  std::string pending_;  // bytes after the last place the text can be divided
};

}  // namespace

std::unique_ptr<codecs::Decoder> makeSystemAnsiDecoder() {
  return std::make_unique<SystemAnsiDecoder>();
}

}  // namespace ravelkin::codecs
