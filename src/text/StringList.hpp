// An ordered list of UTF-8 lines with the text-form rules every part of the library relies on:
//  - the text form is every line followed by CR LF, the last line included; no lines, no text;
//  - setting the list from a text splits it at CR LF, at a lone CR and at a lone LF; a break at
//    the very end of the text yields no extra empty line, and an empty text yields no lines.
//
// The list keeps its text form as one buffer, so taking the text costs nothing and a file of
// hundreds of MB is one allocation, not millions. The index of line boundaries is built only when
// a caller asks for a line by number.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "simd/Kernels.hpp"

namespace ravelkin::text {

class StringList {
 public:
  StringList() = default;

  // Replaces the lines with those of `text`, split by the rules above.
  void setText(std::string_view text);
  // A list whose text form is `textForm`, taken over without a copy. The caller guarantees that
  // it is a text form: empty, or lines each followed by CR LF, with no CR or LF inside a line.
  static StringList fromTextForm(std::string&& textForm) noexcept;
  // Replaces the lines with those of `text`, split by the rules above. A text that is a text form
  // already (see isTextForm) becomes the list's buffer as it is; any other is copied in its text
  // form. Strong guarantee.
  void adoptText(std::string&& text);
  // Rewrites the text form with rewrite(text), then sets the list from the result by the
  // splitting rules. `rewrite` must either complete or throw with `text` unchanged; it returns
  // true if it knows that the result is a text form whenever its input was one (the result is
  // then taken as it is), false if the list should look. When the text form has no lone CR or
  // LF, rewrite works on the list's own buffer, else on a copy of it (as a fresh split of the
  // result must not lose the list if memory runs out). Strong guarantee, except when the rewrite
  // itself leaves a lone CR or LF in the list's own buffer and memory for the fresh split runs
  // out: the list then holds the rewritten text, split at CR LF only.
  template <class F>
  void rewriteText(F&& rewrite);
  // The text form: every line followed by CR LF.
  const std::string& text() const noexcept { return text_; }
  // Moves the text form out and leaves the list empty.
  std::string takeText() noexcept;

  // Appends one line as it is. A line may hold CR or LF of its own; it stays one line in the
  // list, and the text form carries those characters unchanged.
  void add(std::string_view line);
  // Appends every line of `other`.
  void addStrings(const StringList& other);
  // Appends the lines of `textForm`, which the caller guarantees to be a text form (empty, or
  // lines each followed by CR LF, with no CR or LF inside a line).
  void addTextForm(std::string_view textForm);

  void clear() noexcept;
  bool empty() const noexcept { return text_.empty(); }
  // The number of lines.
  std::size_t count();
  // Line `index` (0-based, less than count()), without its CR LF.
  std::string_view line(std::size_t index);

  // Calls f(line) for every line in order, without building the line index.
  template <class F>
  void forEachLine(F&& f) const;

 private:
  void buildIndex();

  std::string text_;
  // End offsets (past the CR LF) of every line. Absent while the lines are exactly the pieces of
  // text_ between CR LF pairs, which holds unless a line with a CR LF of its own was added.
  std::optional<std::vector<std::size_t>> ends_;
  // Whether text_ is known to be a text form (see isTextForm); false means it may not be.
  bool knownTextForm_ = true;
};

// Appends the text form of `text` (split by the rules above, each line followed by CR LF) to
// `out`. With closeLastLine false, a last line without a break is appended without one, so that
// a text can be converted piece by piece (a CR at the end of one piece followed by an LF at the
// start of the next must then be joined by the caller).
void appendTextForm(std::string_view text, std::string& out, bool closeLastLine = true);

// Whether `text` is a text form: empty, or ending in CR LF, with every CR followed by an LF and
// every LF preceded by a CR.
bool isTextForm(std::string_view text) noexcept;

template <class F>
void StringList::rewriteText(F&& rewrite) {
  if (!knownTextForm_) {
    if (!isTextForm(text_)) {
      std::string copy = text_;
      rewrite(copy);
      adoptText(std::move(copy));
      return;
    }
    knownTextForm_ = true;
  }
  const bool keptTextForm = rewrite(text_);
  ends_.reset();
  if (!keptTextForm && !isTextForm(text_)) {
    knownTextForm_ = false;
    std::string fresh;
    appendTextForm(text_, fresh);
    text_ = std::move(fresh);
    knownTextForm_ = true;
  }
}

template <class F>
void StringList::forEachLine(F&& f) const {
  const std::string_view all(text_);
  if (ends_) {
    std::size_t start = 0;
    for (std::size_t end : *ends_) {
      f(all.substr(start, end - start - 2));
      start = end;
    }
    return;
  }
  std::size_t start = 0;
  while (start < all.size()) {
    std::size_t crlf = all.find("\r\n", start);
    f(all.substr(start, crlf - start));
    start = crlf + 2;
  }
}

}  // namespace ravelkin::text
