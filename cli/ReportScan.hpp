// What the tool reads back from the library's JSON report and its lines: the includes a
// conversion dropped, and the tool's own names in place of its scratch files.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "text/Json.hpp"

namespace ravelkin::cli {

// `text` as a JSON string, quotes included, by the library's own rule.
inline std::string jsonString(std::string_view text) {
  text::JsonWriter writer;
  writer.string(text);
  return writer.text();
}

// Every `from` in `text` replaced by `to`, except where a digit follows (so that
// /proc/self/fd/3 is not found in /proc/self/fd/31).
inline std::string renamed(std::string_view text, std::string_view from, std::string_view to) {
  if (from.empty()) return std::string(text);
  std::string out;
  std::size_t done = 0;
  for (std::size_t at = text.find(from); at != std::string_view::npos;
       at = text.find(from, at + 1)) {
    const std::size_t end = at + from.size();
    if (at < done || (end < text.size() && text[end] >= '0' && text[end] <= '9')) continue;
    out.append(text.substr(done, at - done));
    out.append(to);
    done = end;
  }
  out.append(text.substr(done));
  return out;
}

// A reader of the JSON the library writes (well-formed, no spaces between tokens).
class JsonScan {
 public:
  explicit JsonScan(std::string_view text) : text_(text) {}

  // The number under the top-level `key`, 0 if there is none (the library writes it only when
  // it is not 0).
  static std::uint64_t count(std::string_view json, std::string_view key) {
    const std::string quoted = "\"" + std::string(key) + "\":";
    // Inside a string a quote is escaped, so the key with its quotes and colon is a key; the
    // top-level counts follow the lists of includes, whose objects have no such keys.
    const std::size_t at = json.rfind(quoted);
    if (at == std::string_view::npos) return 0;
    std::uint64_t n = 0;
    for (std::size_t i = at + quoted.size(); i < json.size() && json[i] >= '0' && json[i] <= '9';
         ++i)
      n = n * 10 + static_cast<std::uint64_t>(json[i] - '0');
    return n;
  }

  // The paths of the includes whose "merged" is false, in the report's order; nullopt if the
  // report has no list of includes or is not as expected.
  static std::optional<std::vector<std::string>> droppedIncludes(std::string_view json) {
    constexpr std::string_view kKey = "\"includes\":[";
    const std::size_t at = json.find(kKey);
    if (at == std::string_view::npos) return std::nullopt;
    JsonScan scan(json.substr(at + kKey.size()));
    std::vector<std::string> dropped;
    if (scan.take(']')) return dropped;
    do {
      if (!scan.take('{')) return std::nullopt;
      std::optional<std::string> path;
      bool merged = true;
      if (!scan.take('}')) {
        do {
          const auto key = scan.string();
          if (!key || !scan.take(':')) return std::nullopt;
          if (*key == "path") {
            path = scan.string();
            if (!path) return std::nullopt;
          } else if (*key == "merged") {
            if (scan.word("false")) merged = false;
            else if (!scan.word("true")) return std::nullopt;
          } else if (!scan.skipValue()) {
            return std::nullopt;
          }
        } while (scan.take(','));
        if (!scan.take('}')) return std::nullopt;
      }
      if (!merged && path) dropped.push_back(std::move(*path));
    } while (scan.take(','));
    if (!scan.take(']')) return std::nullopt;
    return dropped;
  }

 private:
  bool take(char c) {
    if (at_ < text_.size() && text_[at_] == c) {
      ++at_;
      return true;
    }
    return false;
  }
  bool word(std::string_view w) {
    if (text_.substr(at_, w.size()) != w) return false;
    at_ += w.size();
    return true;
  }
  // A string's bytes; \uXXXX escapes of the library are control characters and U+FFFD.
  std::optional<std::string> string() {
    if (!take('"')) return std::nullopt;
    std::string out;
    while (at_ < text_.size()) {
      const char c = text_[at_++];
      if (c == '"') return out;
      if (c != '\\') {
        out.push_back(c);
        continue;
      }
      if (at_ >= text_.size()) return std::nullopt;
      const char e = text_[at_++];
      switch (e) {
        case 'n': out.push_back('\n'); break;
        case 'r': out.push_back('\r'); break;
        case 't': out.push_back('\t'); break;
        case 'b': out.push_back('\b'); break;
        case 'f': out.push_back('\f'); break;
        case 'u': {
          if (at_ + 4 > text_.size()) return std::nullopt;
          unsigned code = 0;
          for (int k = 0; k < 4; ++k) {
            const char h = text_[at_++];
            code <<= 4;
            if (h >= '0' && h <= '9') code |= static_cast<unsigned>(h - '0');
            else if (h >= 'a' && h <= 'f') code |= static_cast<unsigned>(h - 'a' + 10);
            else if (h >= 'A' && h <= 'F') code |= static_cast<unsigned>(h - 'A' + 10);
            else return std::nullopt;
          }
          if (code < 0x80) {
            out.push_back(static_cast<char>(code));
          } else if (code < 0x800) {
            out.push_back(static_cast<char>(0xC0 | (code >> 6)));
            out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
          } else {
            out.push_back(static_cast<char>(0xE0 | (code >> 12)));
            out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
          }
          break;
        }
        default: out.push_back(e); break;  // \" \\ \/
      }
    }
    return std::nullopt;
  }
  bool skipValue() {
    if (at_ >= text_.size()) return false;
    const char c = text_[at_];
    if (c == '"') return string().has_value();
    if (c == '{' || c == '[') {
      const char close = c == '{' ? '}' : ']';
      ++at_;
      if (take(close)) return true;
      do {
        if (c == '{' && (!string() || !take(':'))) return false;
        if (!skipValue()) return false;
      } while (take(','));
      return take(close);
    }
    // A number, true, false or null.
    const std::size_t start = at_;
    while (at_ < text_.size() && text_[at_] != ',' && text_[at_] != '}' && text_[at_] != ']')
      ++at_;
    return at_ > start;
  }

  std::string_view text_;
  std::size_t at_ = 0;
};

}  // namespace ravelkin::cli
