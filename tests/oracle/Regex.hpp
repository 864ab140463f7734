// Regular expressions: compile a pattern with options, replace every match with literal text.
//
// The engine is not a general backtracking matcher. It recognises the two pattern shapes the
// library uses and runs a dedicated matcher for each, with the semantics of a Perl-compatible
// engine (leftmost match, lazy repetition, matches never overlap, the scan goes on after each
// match), in time linear in the subject and without any match limit:
//
//   START[\s\S]*?END            START, then the nearest END after it; START and END are literal
//                               texts, not empty.
//   \s*?WORD\s*?END             WORD with the run of white space right before it, then white
//                               space up to the nearest END; WORD and END are literal texts,
//                               not empty, and WORD does not start with white space.
//
// `\s` is the ASCII white-space class: space, tab, LF, VT, FF and CR. `[\S\s]` is the same as
// `[\s\S]`. In literal texts, `\` before an ASCII character that is neither a letter nor a digit
// stands for that character, and `\n`, `\r`, `\t`, `\f`, `\e` and `\a` stand for LF, CR, tab, FF,
// ESC and BEL. Subjects and literals are bytes (UTF-8 text needs nothing more, as every literal
// byte sequence matches only at character boundaries of valid UTF-8).
//
// Any other pattern, and the caseless and extended options, raise a RegexError at construction:
// a pattern is never silently treated as one it is not.
#pragma once

#include <cstddef>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace ravelkin::oracle {

// A pattern or option outside what the engine supports; the message names the pattern and why.
class RegexError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct RegexOptions {
  bool ignoreCase = false;  // caseless matching (not supported)
  bool multiLine = false;   // ^ and $ at line breaks (no effect: the shapes hold no anchors)
  bool singleLine = false;  // . matches line breaks too (no effect: the shapes hold no dot)
  bool extended = false;    // white space and # comments in the pattern ignored (not supported)
  bool notEmpty = false;    // empty matches rejected (no effect: no shape matches empty)
};

// One match: the bytes [begin, end) of the subject.
struct RegexMatch {
  std::size_t begin = 0;
  std::size_t end = 0;
  friend bool operator==(const RegexMatch&, const RegexMatch&) = default;
};

class Regex {
 public:
  // Throws RegexError for a pattern or option outside what the engine supports.
  Regex(std::string_view pattern, RegexOptions options);

  // The leftmost match that starts at or after `from`, if any.
  std::optional<RegexMatch> find(std::string_view subject, std::size_t from = 0) const noexcept;

  // Replaces every match in `subject` by `replacement`, taken literally. Works in the subject's
  // own buffer when no replacement makes the text longer than it was up to that point, else
  // builds the result in one exactly sized buffer. Strong guarantee: if memory runs out, the
  // subject is unchanged.
  //
  // Returns whether the result is a text form (every line break a CR LF pair, the text empty or
  // ending in one; see StringList) on the premise that the subject was one. That needs no pass
  // over the text: it shows where the kept pieces and the replacements meet.
  // With `count`, adds the number of matches replaced to *count.
  bool replaceAll(std::string& subject, std::string_view replacement,
                  std::size_t* count = nullptr) const;

  const std::string& pattern() const noexcept { return pattern_; }

 private:
  enum class Shape { Span, Trailer };

  template <class Find>
  bool replaceAllWith(std::string& subject, std::string_view replacement, Find find,
                      std::size_t* count) const;

  std::string pattern_;
  Shape shape_ = Shape::Span;
  std::string first_;   // START or WORD
  std::string second_;  // END
};

}  // namespace ravelkin::oracle
