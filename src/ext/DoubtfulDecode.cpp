#include "ext/DoubtfulDecode.hpp"

namespace ravelkin::ext {

namespace {
bool isHigh(unsigned char c) { return c >= 0x81 && c <= 0xFE; }
bool isAsciiAlnum(unsigned char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}
constexpr std::size_t kContextBefore = 8;
}  // namespace

void DoubtfulGb18030Scanner::feed(std::string_view bytes) {
  for (const char ch : bytes) {
    const auto c = static_cast<unsigned char>(ch);
    if (pendingHigh_) {
      pendingHigh_ = false;
      if (isAsciiAlnum(c)) {
        if (!first_) {
          DoubtfulPlace place;
          place.line = pendingLine_;
          place.column = pendingColumn_;
          place.offset = pendingOffset_;
          place.context = window_;
          first_ = std::move(place);
          contextLeft_ = 8;
        }
      } else if (c >= 0x80) {
        cjk_ = true;
      }
      // A high byte before anything else is no pair at all (its reading is U+FFFD).
    } else if (isHigh(c)) {
      pendingHigh_ = true;
      pendingLine_ = line_;
      pendingColumn_ = column_;
      pendingOffset_ = offset_;
    }
    if (contextLeft_ > 0 && first_) {
      first_->context.push_back(ch);
      --contextLeft_;
    }
    // Keep a few bytes before the current one, within the line.
    if (c == '\r' || c == '\n') {
      window_.clear();
    } else {
      if (window_.size() == kContextBefore) window_.erase(0, 1);
      window_.push_back(ch);
    }
    // Lines and columns as the text-form rules count them: CR LF, lone CR and lone LF.
    ++offset_;
    if (c == '\n') {
      if (!pendingCr_) ++line_;
      pendingCr_ = false;
      column_ = 1;
    } else if (c == '\r') {
      ++line_;
      pendingCr_ = true;
      column_ = 1;
    } else {
      pendingCr_ = false;
      ++column_;
    }
  }
}

std::optional<DoubtfulPlace> DoubtfulGb18030Scanner::result() const {
  if (cjk_ || !first_) return std::nullopt;
  return first_;
}

}  // namespace ravelkin::ext
