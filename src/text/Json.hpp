// A small writer of JSON text, for reports.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

namespace ravelkin::text {

class JsonWriter {
 public:
  void beginObject() { open('{'); }
  void endObject() { close('}'); }
  void beginArray() { open('['); }
  void endArray() { close(']'); }

  void key(std::string_view name) {
    separate();
    quoted(name);
    out_.push_back(':');
    afterKey_ = true;
  }
  void string(std::string_view value) {
    separate();
    quoted(value);
  }
  void number(std::uint64_t value) {
    separate();
    out_ += std::to_string(value);
  }
  void number(std::int32_t value) {
    separate();
    out_ += std::to_string(value);
  }
  void number(unsigned value) { number(static_cast<std::uint64_t>(value)); }
  void number(double value) {
    separate();
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%.6f", value);
    out_ += buffer;
  }
  void boolean(bool value) {
    separate();
    out_ += value ? "true" : "false";
  }
  void null() {
    separate();
    out_ += "null";
  }

  const std::string& text() const noexcept { return out_; }

 private:
  void open(char c) {
    separate();
    out_.push_back(c);
    first_.push_back(true);
  }
  void close(char c) {
    out_.push_back(c);
    first_.pop_back();
  }
  // A comma before every value of an object or array but the first; none after a key.
  void separate() {
    if (afterKey_) {
      afterKey_ = false;
      return;
    }
    if (!first_.empty()) {
      if (!first_.back()) out_.push_back(',');
      first_.back() = false;
    }
  }
  // A JSON string. Bytes that are not well-formed UTF-8 (paths may hold any byte) become U+FFFD.
  void quoted(std::string_view s) {
    out_.push_back('"');
    for (std::size_t i = 0; i < s.size();) {
      const auto c = static_cast<unsigned char>(s[i]);
      if (c == '"' || c == '\\') {
        out_.push_back('\\');
        out_.push_back(static_cast<char>(c));
        ++i;
      } else if (c < 0x20) {
        char buffer[8];
        std::snprintf(buffer, sizeof buffer, "\\u%04x", c);
        out_ += buffer;
        ++i;
      } else if (c < 0x80) {
        out_.push_back(static_cast<char>(c));
        ++i;
      } else {
        const std::size_t length = wellFormedLength(s, i);
        if (length == 0) {
          out_ += "\xEF\xBF\xBD";
          ++i;
        } else {
          out_.append(s.substr(i, length));
          i += length;
        }
      }
    }
    out_.push_back('"');
  }
  // The length of the well-formed UTF-8 sequence at s[i] (a non-ASCII lead byte), or 0.
  static std::size_t wellFormedLength(std::string_view s, std::size_t i) {
    const auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[i + k]); };
    const unsigned c = b(0);
    std::size_t n = 0;
    unsigned lo = 0x80, hi = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) {
      n = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
      n = 3;
      if (c == 0xE0) lo = 0xA0;
      if (c == 0xED) hi = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      n = 4;
      if (c == 0xF0) lo = 0x90;
      if (c == 0xF4) hi = 0x8F;
    } else {
      return 0;
    }
    if (i + n > s.size() || b(1) < lo || b(1) > hi) return 0;
    for (std::size_t k = 2; k < n; ++k)
      if (b(k) < 0x80 || b(k) > 0xBF) return 0;
    return n;
  }

  std::string out_;
  std::vector<bool> first_;
  bool afterKey_ = false;
};

}  // namespace ravelkin::text
