#include "ext/DoubtfulDecode.hpp"

#include "platform/AsciiScan.hpp"

namespace ravelkin::ext {

namespace {
bool isHigh(unsigned char c) { return c >= 0x81 && c <= 0xFE; }
bool isAsciiAlnum(unsigned char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}
}  // namespace

void DoubtfulGb18030Scanner::feed(std::string_view bytes) {
  const auto* s = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t n = bytes.size();
  std::size_t i = 0;
  while (i < n) {
    if (pendingHigh_) {
      pendingHigh_ = false;
      const unsigned char c = s[i];
      if (isAsciiAlnum(c)) {
        if (!first_) first_ = pendingOffset_;
        ++i;  // the pair's second byte
        continue;
      }
      if (c >= 0x80) {
        cjk_ = true;
        ++i;
        continue;
      }
      // A high byte before anything else is no pair at all (its reading is U+FFFD).
    }
    i = platform::ascii::skip(s, i, n);
    if (i == n) break;
    if (isHigh(s[i])) {
      pendingHigh_ = true;
      pendingOffset_ = offset_ + i;
    }
    ++i;
  }
  offset_ += n;
}

std::optional<std::uint64_t> DoubtfulGb18030Scanner::result() const {
  if (cjk_ || !first_) return std::nullopt;
  return first_;
}

void LinePosition::feed(std::string_view bytes) {
  for (const char c : bytes) {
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

}  // namespace ravelkin::ext
