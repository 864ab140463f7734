// PLACEHOLDER: minimal decoders until the full set lands.
#include "platform/Encoding.hpp"

#include "platform/Error.hpp"

namespace ravelkin::platform {

// Returns the offset of the lead byte of the first malformed or cut-off sequence, or the size if
// there is none.
std::size_t findInvalidUtf8(std::string_view bytes) noexcept {
  const auto* s = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t n = bytes.size();
  std::size_t i = 0;
  while (i < n) {
    const unsigned c = s[i];
    if (c < 0x80) { ++i; continue; }
    std::size_t len = 0;
    // These bounds apply to the second byte alone: they are narrowed after E0 and F0 to refuse
    // overlong forms, after ED to refuse surrogates, and after F4 to stop at U+10FFFF.
    unsigned lo = 0x80, hi = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) len = 2;
    else if (c == 0xE0) { len = 3; lo = 0xA0; }
    else if (c >= 0xE1 && c <= 0xEC) len = 3;
    else if (c == 0xED) { len = 3; hi = 0x9F; }
    else if (c >= 0xEE && c <= 0xEF) len = 3;
    else if (c == 0xF0) { len = 4; lo = 0x90; }
    else if (c >= 0xF1 && c <= 0xF3) len = 4;
    else if (c == 0xF4) { len = 4; hi = 0x8F; }
    else return i;
    if (i + len > n) return i;
    if (s[i + 1] < lo || s[i + 1] > hi) return i;
    for (std::size_t k = 2; k < len; ++k) if (s[i + k] < 0x80 || s[i + k] > 0xBF) return i;
    i += len;
  }
  return n;
}

namespace {
class Utf8Strict final : public Decoder {
 public:
  void decode(std::string_view bytes, bool last, std::string& out) override {
    std::string data = carry_ + std::string(bytes);
    carry_.clear();
    std::size_t bad = findInvalidUtf8(data);
    // Up to three trailing bytes may be a character split between pieces, so they wait: E2 82 is
    // held, and AC in the next piece completes it. Bytes that are already invalid wait too, and
    // are reported by a later call.
    if (bad < data.size() && !last && data.size() - bad < 4) {
      carry_ = data.substr(bad);
      data.resize(bad);
      bad = data.size();
    }
    if (bad < data.size())
      throw Error(ErrorKind::EncodingError, "invalid byte sequence at offset " + std::to_string(offset_ + bad));
    // Held bytes are not counted until they are decoded, so offset_ + bad is a position in the
    // whole input.
    offset_ += data.size();
    out.append(data);
  }
  std::string_view name() const noexcept override { return "UTF-8"; }
 private:
  std::string carry_;
  std::size_t offset_ = 0;
};
class Latin1 final : public Decoder {
 public:
  void decode(std::string_view bytes, bool, std::string& out) override {
    for (const char ch : bytes) {
      const auto c = static_cast<unsigned char>(ch);
      // Two bytes carry the upper two and lower six bits: E9 becomes C3 A9.
      if (c < 0x80) out.push_back(static_cast<char>(c));
      else { out.push_back(static_cast<char>(0xC0 | (c >> 6))); out.push_back(static_cast<char>(0x80 | (c & 0x3F))); }
    }
  }
  std::string_view name() const noexcept override { return "ISO-8859-1"; }
};
}  // namespace

std::unique_ptr<Decoder> makeDecoder(std::int32_t codePage) {
  if (codePage == 65001) return std::make_unique<Utf8Strict>();
  if (codePage == 28591 || codePage == 1252) return std::make_unique<Latin1>();
  throw Error(ErrorKind::CodePageError, "code page " + std::to_string(codePage) + " is not available");
}

MarkDetection detectByMark(std::string_view head) {
  // A head shorter than three bytes just compares unequal, since substr cuts to what is there.
  if (head.substr(0, 3) == "\xEF\xBB\xBF") return {makeDecoder(65001), 3};
  return {makeDecoder(1252), 0};
}

}  // namespace ravelkin::platform
