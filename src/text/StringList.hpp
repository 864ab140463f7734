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

#include "simd/Simd.hpp"

namespace ravelkin::text {

class StringList {
 public:
  StringList() = default;

  // Replaces the lines with those of `text`, split by the rules above.
  void setText(std::string_view text);
  // Replaces the lines with those of `text`, split by the rules above. A text that is a text form
  // already (see isTextForm) becomes the list's buffer as it is; any other is copied in its text
  // form. Strong guarantee.
  void adoptText(std::string&& text);
  // The text form: every line followed by CR LF.
  const std::string& text() const noexcept { return text_; }

  // Appends one line as it is. A line may hold CR or LF of its own; it stays one line in the
  // list, and the text form carries those characters unchanged.
  void add(std::string_view line);

  void clear() noexcept;
  bool empty() const noexcept { return text_.empty(); }
  // The number of lines.
  std::size_t count();
  // Line `index` (0-based, less than count()), without its CR LF.
  std::string_view line(std::size_t index);

 private:
  void buildIndex();

  std::string text_;
  // End offsets (past the CR LF) of every line. Absent while the lines are exactly the pieces of
  // text_ between CR LF pairs, which holds unless a line with a CR LF of its own was added.
  std::optional<std::vector<std::size_t>> ends_;
};

// Appends the text form of `text` (split by the rules above, each line followed by CR LF) to
// `out`. With closeLastLine false, a last line without a break is appended without one, so that
// a text can be converted piece by piece (a CR at the end of one piece followed by an LF at the
// start of the next must then be joined by the caller).
void appendTextForm(std::string_view text, std::string& out, bool closeLastLine = true);

// Whether `text` is a text form: empty, or ending in CR LF, with every CR followed by an LF and
// every LF preceded by a CR.
bool isTextForm(std::string_view text) noexcept;

}  // namespace ravelkin::text
