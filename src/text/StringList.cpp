#include "text/StringList.hpp"

#include <cstring>

#include "simd/Simd.hpp"

namespace ravelkin::text {

namespace {
// The size of the text form of `text`: every lone CR or LF becomes CR LF, and (with
// closeLastLine) a last line without a break gains one.
std::size_t textFormSize(std::string_view text, bool closeLastLine) {
  const simd::FormedBreaks breaks = simd::countBreaks(text);
  const bool open = !text.empty() && text.back() != '\r' && text.back() != '\n';
  // Each lone break gains a byte: at most one for every byte of the text.
  return text.size() + static_cast<std::size_t>(breaks.lf + breaks.cr) +
         (closeLastLine && open ? 2 : 0);
}
}  // namespace

void appendTextForm(std::string_view text, std::string& out, bool closeLastLine) {
  if (text.empty()) return;
  const std::size_t base = out.size();
  const std::size_t size = textFormSize(text, closeLastLine);
  if (size == text.size()) {
    // Already a text form (the usual case for CR LF files): one copy.
    out.append(text);
    return;
  }
  out.resize(base + size);
  simd::writeTextForm(text, out.data() + base, closeLastLine, nullptr);
}

void StringList::setText(std::string_view text) {
  std::string fresh;
  appendTextForm(text, fresh);
  text_ = std::move(fresh);
  ends_.reset();
}

bool isTextForm(std::string_view text) noexcept {
  const std::size_t n = text.size();
  if (n == 0) return true;
  if (n < 2 || text[n - 2] != '\r' || text[n - 1] != '\n') return false;
  std::uint64_t pairs = 0;
  return simd::onlyCrLfPairs(text, &pairs);
}

void StringList::adoptText(std::string&& text) {
  if (isTextForm(text)) {
    text_ = std::move(text);
  } else {
    std::string fresh;
    appendTextForm(text, fresh);
    text_ = std::move(fresh);
  }
  ends_.reset();
}

void StringList::add(std::string_view line) {
  if (!ends_ && line.find("\r\n") != std::string_view::npos) buildIndex();
  text_.reserve(text_.size() + line.size() + 2);
  text_.append(line);
  text_.append("\r\n");
  if (ends_) ends_->push_back(text_.size());
}

void StringList::clear() noexcept {
  text_.clear();
  ends_.reset();
}

void StringList::buildIndex() {
  // Until now the lines have been exactly the pieces of the text between CR LF pairs.
  std::vector<std::size_t> ends;
  for (std::size_t crlf = text_.find("\r\n"); crlf != std::string::npos;
       crlf = text_.find("\r\n", crlf + 2))
    ends.push_back(crlf + 2);
  ends_ = std::move(ends);
}

std::size_t StringList::count() {
  if (!ends_) buildIndex();
  return ends_->size();
}

std::string_view StringList::line(std::size_t index) {
  if (!ends_) buildIndex();
  const std::size_t start = index == 0 ? 0 : (*ends_)[index - 1];
  return std::string_view(text_).substr(start, (*ends_)[index] - start - 2);
}

}  // namespace ravelkin::text
