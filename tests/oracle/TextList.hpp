// What the tests and the whole-text route do with a string list beyond what the library needs of
// it, written over the list's own interface: a text form taken in, appended or rewritten, another
// list appended, every line visited.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>

#include "text/StringList.hpp"

namespace ravelkin::oracle {

// A list whose text form is `textForm` (taken over without a copy when it is one).
inline text::StringList fromTextForm(std::string&& textForm) {
  text::StringList list;
  list.adoptText(std::move(textForm));
  return list;
}

// Appends the lines of `textForm`, which the caller guarantees to be a text form (empty, or lines
// each followed by CR LF, with no CR or LF inside a line).
inline void addTextForm(text::StringList& list, std::string_view textForm) {
  for (std::size_t from = 0; from < textForm.size();) {
    const std::size_t crlf = textForm.find("\r\n", from);
    list.add(textForm.substr(from, crlf - from));
    from = crlf + 2;
  }
}

// Appends every line of `other`, each staying one line.
inline void addStrings(text::StringList& list, text::StringList other) {
  for (std::size_t i = 0; i < other.count(); ++i) list.add(other.line(i));
}

// Calls f(line) for every line in order.
template <class F>
void forEachLine(text::StringList& list, F&& f) {
  for (std::size_t i = 0; i < list.count(); ++i) f(list.line(i));
}

// Rewrites a copy of the text form with rewrite(text), then sets the list from the result by the
// splitting rules. If `rewrite` throws (or memory for the copy or the split runs out), the list
// is as it was.
template <class F>
void rewriteText(text::StringList& list, F&& rewrite) {
  std::string copy = list.text();
  rewrite(copy);
  list.adoptText(std::move(copy));
}

}  // namespace ravelkin::oracle
