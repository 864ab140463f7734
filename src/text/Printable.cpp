#include "text/Printable.hpp"

namespace ravelkin::text {

namespace {

// The length of the valid UTF-8 sequence at the start of `s`, 0 if there is none.
std::size_t validSequence(std::string_view s) {
  const auto b = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  const unsigned char lead = b(0);
  std::size_t length = 0;
  unsigned char low = 0x80;
  unsigned char high = 0xBF;
  if (lead < 0x80) return 1;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;  // no surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  if (s.size() < length || b(1) < low || b(1) > high) return 0;
  for (std::size_t i = 2; i < length; ++i)
    if ((b(i) & 0xC0) != 0x80) return 0;
  return length;
}

void appendEscape(std::string& out, unsigned value) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  out += "\\x";
  out += kHex[(value >> 4) & 0xF];
  out += kHex[value & 0xF];
}

}  // namespace

std::string printableLine(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    const std::size_t n = validSequence(text.substr(i));
    const auto lead = static_cast<unsigned char>(text[i]);
    if (n == 0) {
      appendEscape(out, lead);
      ++i;
      continue;
    }
    if (n == 1 && (lead < 0x20 || lead == 0x7F)) {
      appendEscape(out, lead);
    } else if (n == 2 && lead == 0xC2 && static_cast<unsigned char>(text[i + 1]) < 0xA0) {
      appendEscape(out, static_cast<unsigned char>(text[i + 1]));  // a C1 control, U+0080..U+009F
    } else {
      out.append(text.substr(i, n));
    }
    i += n;
  }
  return out;
}

}  // namespace ravelkin::text
