#include "pipeline/IncludeStage.hpp"

#include <optional>
#include <utility>

#include "uFileEncoding.hpp"

namespace ravelkin::pipeline {

namespace {

constexpr std::string_view kIncludeKeyword = "/include";

char lowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

std::size_t findIncludeKeyword(std::string_view line) noexcept {
  std::size_t pos = line.find('/');
  while (pos != std::string_view::npos && line.size() - pos >= kIncludeKeyword.size()) {
    bool match = true;
    for (std::size_t k = 1; k < kIncludeKeyword.size(); ++k) {
      if (lowerAscii(line[pos + k]) != kIncludeKeyword[k]) {
        match = false;
        break;
      }
    }
    if (match) return pos;
    pos = line.find('/', pos + 1);
  }
  return std::string_view::npos;
}

IncludeStage::IncludeStage(TextSink& next, std::string baseFile, IncludeMerger& merger)
    : next_(next), baseFile_(std::move(baseFile)), merger_(merger) {}

void IncludeStage::write(std::string_view piece) {
  if (!open_.empty()) {
    const std::size_t lf = piece.find('\n');
    if (lf == std::string_view::npos) {
      open_.append(piece);
      return;
    }
    open_.append(piece.substr(0, lf + 1));
    piece.remove_prefix(lf + 1);
    lines(open_);
    open_.clear();
  }
  const std::size_t lastLf = piece.rfind('\n');
  if (lastLf == std::string_view::npos) {
    open_.assign(piece);
    return;
  }
  lines(piece.substr(0, lastLf + 1));
  open_.assign(piece.substr(lastLf + 1));
}

void IncludeStage::finish() {
  // A text form ends with a line break; a rest is taken as a last line all the same.
  if (!open_.empty()) {
    lines(open_);
    open_.clear();
  }
  next_.finish();
}

void IncludeStage::lines(std::string_view text) {
  // The lines between include lines go on in runs; only a line holding the keyword is parsed.
  std::size_t copied = 0;  // text before this offset has been handed on
  std::size_t from = 0;
  while (from < text.size()) {
    const std::size_t keyword = findIncludeKeyword(text.substr(from));
    if (keyword == std::string_view::npos) break;
    const std::size_t at = from + keyword;
    const std::size_t lineStart = at > 0 ? text.rfind('\n', at - 1) + 1 : 0;  // npos + 1 is 0
    std::size_t lineEnd = text.find("\r\n", at);
    if (lineEnd == std::string_view::npos) lineEnd = text.size();
    const std::string_view line = text.substr(lineStart, lineEnd - lineStart);
    from = lineEnd + 2 < text.size() ? lineEnd + 2 : text.size();
    const std::optional<std::string> includePath = ParseIncludeLine(line, baseFile_);
    if (!includePath) continue;
    if (lineStart > copied) next_.write(text.substr(copied, lineStart - copied));
    copied = from;
    merger_.merge(*includePath, next_);
  }
  if (copied < text.size()) next_.write(text.substr(copied));
}

}  // namespace ravelkin::pipeline
