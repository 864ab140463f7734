#include "oracle/Regex.hpp"

#include <bit>
#include <cstdint>
#include <cstring>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && defined(__GNUC__)
#define RAVELKIN_AVX2_SCAN 1
#include <immintrin.h>
#endif

namespace ravelkin::oracle {

namespace {

// ---------------------------------------------------------------------------------------------
// Pattern syntax
// ---------------------------------------------------------------------------------------------

enum class AtomKind { Literal, Space, NotSpace, Any };

struct Atom {
  AtomKind kind = AtomKind::Literal;
  char ch = 0;            // for Literal
  bool lazyStar = false;  // followed by *?
};

[[noreturn]] void unsupported(std::string_view pattern, std::string_view why) {
  throw RegexError("pattern \"" + std::string(pattern) +
                   "\" is not supported: " + std::string(why));
}

bool isAsciiAlnum(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// The atom after a backslash inside or outside a class; `i` is on the character after it.
Atom escapeAt(std::string_view pattern, std::size_t i) {
  if (i >= pattern.size()) unsupported(pattern, "it ends with a backslash");
  const char e = pattern[i];
  switch (e) {
    case 's': return {AtomKind::Space};
    case 'S': return {AtomKind::NotSpace};
    case 'n': return {AtomKind::Literal, '\n'};
    case 'r': return {AtomKind::Literal, '\r'};
    case 't': return {AtomKind::Literal, '\t'};
    case 'f': return {AtomKind::Literal, '\f'};
    case 'e': return {AtomKind::Literal, '\x1B'};
    case 'a': return {AtomKind::Literal, '\x07'};
    default: break;
  }
  if (isAsciiAlnum(e) || static_cast<unsigned char>(e) >= 0x80)
    unsupported(pattern, "the escape \\" + std::string(1, e) + " is not known");
  return {AtomKind::Literal, e};
}

// A bracket class starting at pattern[i] == '['. Only classes made of \s and \S are known.
// Returns the atom and moves `i` past the closing bracket.
Atom classAt(std::string_view pattern, std::size_t& i) {
  bool space = false;
  bool notSpace = false;
  std::size_t j = i + 1;
  while (true) {
    if (j >= pattern.size()) unsupported(pattern, "a class has no closing bracket");
    if (pattern[j] == ']' && j > i + 1) break;
    if (pattern[j] != '\\') unsupported(pattern, "only classes of \\s and \\S are known");
    const Atom a = escapeAt(pattern, j + 1);
    if (a.kind == AtomKind::Space) {
      space = true;
    } else if (a.kind == AtomKind::NotSpace) {
      notSpace = true;
    } else {
      unsupported(pattern, "only classes of \\s and \\S are known");
    }
    j += 2;
  }
  i = j + 1;
  if (space && notSpace) return {AtomKind::Any};
  return {space ? AtomKind::Space : AtomKind::NotSpace};
}

std::vector<Atom> parse(std::string_view pattern) {
  std::vector<Atom> atoms;
  std::size_t i = 0;
  while (i < pattern.size()) {
    const char c = pattern[i];
    if (c == '*') {
      if (atoms.empty() || atoms.back().lazyStar)
        unsupported(pattern, "a repetition has nothing to repeat");
      if (i + 1 >= pattern.size() || pattern[i + 1] != '?')
        unsupported(pattern, "only the lazy repetition *? is known");
      atoms.back().lazyStar = true;
      i += 2;
      continue;
    }
    switch (c) {
      case '\\':
        atoms.push_back(escapeAt(pattern, i + 1));
        i += 2;
        break;
      case '[':
        atoms.push_back(classAt(pattern, i));
        break;
      case '+':
      case '?':
      case '{':
        unsupported(pattern, "only the lazy repetition *? is known");
      case '.':
      case '^':
      case '$':
      case '|':
      case '(':
      case ')':
        unsupported(pattern, "the metacharacter '" + std::string(1, c) + "' is not known");
      default:
        atoms.push_back({AtomKind::Literal, c});
        ++i;
        break;
    }
  }
  return atoms;
}

// The pattern as a sequence of pieces: literal texts and lazily repeated classes.
struct Piece {
  bool literal = true;
  std::string text;                   // for a literal
  AtomKind repeated = AtomKind::Any;  // for a repetition
};

std::vector<Piece> piecesOf(std::string_view pattern, const std::vector<Atom>& atoms) {
  std::vector<Piece> pieces;
  for (const Atom& a : atoms) {
    if (a.kind == AtomKind::Literal && !a.lazyStar) {
      if (pieces.empty() || !pieces.back().literal) pieces.push_back({});
      pieces.back().text.push_back(a.ch);
    } else if (a.lazyStar && a.kind != AtomKind::Literal) {
      pieces.push_back({false, {}, a.kind});
    } else {
      unsupported(pattern, "it is not of the form START[\\s\\S]*?END or \\s*?WORD\\s*?END");
    }
  }
  return pieces;
}

// ---------------------------------------------------------------------------------------------
// Matching
// ---------------------------------------------------------------------------------------------

bool isSpace(char c) noexcept { return c == ' ' || (c >= '\t' && c <= '\r'); }

constexpr std::size_t npos = std::string_view::npos;

#if defined(RAVELKIN_AVX2_SCAN)
// The candidate loop of scanLiteral below with 32-byte vectors, for processors that have them:
// rounds of 64 positions from i while they fit before lastStart. Returns the accepted position,
// or npos with i at the first position not yet looked at.
template <class Found>
__attribute__((target("avx2"))) std::size_t scanRoundsAvx2(const char* p, std::size_t& i,
                                                           std::size_t lastStart, std::size_t k,
                                                           char first, char last, Found& found) {
  const __m256i vFirst = _mm256_set1_epi8(first);
  const __m256i vLast = _mm256_set1_epi8(last);
  while (i + 63 <= lastStart) {
    const __m256i a0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i));
    const __m256i b0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i + k - 1));
    const __m256i a1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i + 32));
    const __m256i b1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i + 32 + k - 1));
    const auto m0 = static_cast<unsigned>(_mm256_movemask_epi8(
        _mm256_and_si256(_mm256_cmpeq_epi8(a0, vFirst), _mm256_cmpeq_epi8(b0, vLast))));
    const auto m1 = static_cast<unsigned>(_mm256_movemask_epi8(
        _mm256_and_si256(_mm256_cmpeq_epi8(a1, vFirst), _mm256_cmpeq_epi8(b1, vLast))));
    std::uint64_t mask = m0 | (static_cast<std::uint64_t>(m1) << 32);
    while (mask != 0) {
      const std::size_t at = i + static_cast<std::size_t>(std::countr_zero(mask));
      if (found(at)) return at;
      mask &= mask - 1;
    }
    i += 64;
  }
  return npos;
}
#endif

// The first occurrence `at` of `needle` (not empty) in s[i, n) for which accept(at) holds, or
// npos. Occurrences are offered in order, overlapping ones included.
template <class Accept>
std::size_t scanLiteral(std::string_view s, std::size_t i, std::string_view needle,
                        Accept&& accept) noexcept {
  const std::size_t n = s.size();
  const std::size_t k = needle.size();
  if (i > n || n - i < k) return npos;
  const char* const p = s.data();
  const char first = needle.front();
  const char last = needle.back();
  if (k == 1) {
    while (i < n) {
      const void* hit = std::memchr(p + i, first, n - i);
      if (hit == nullptr) return npos;
      const auto at = static_cast<std::size_t>(static_cast<const char*>(hit) - p);
      if (accept(at)) return at;
      i = at + 1;
    }
    return npos;
  }
  // Whether the needle's inner bytes (those between its first and last) sit at `at`.
  auto found = [&](std::size_t at) {
    return (k == 2 || std::memcmp(p + at + 1, needle.data() + 1, k - 2) == 0) && accept(at);
  };
  const std::size_t lastStart = n - k;  // the last position where the needle fits
#if defined(RAVELKIN_AVX2_SCAN)
  if (__builtin_cpu_supports("avx2")) {
    const std::size_t at = scanRoundsAvx2(p, i, lastStart, k, first, last, found);
    if (at != npos) return at;
  }
#endif
#if defined(__SSE2__)
  // Candidates are positions whose byte is the needle's first and whose byte k-1 further on is
  // its last; only those are compared in full. 16 positions per round (after the wider rounds
  // above, the rest of the text).
  const __m128i vFirst = _mm_set1_epi8(first);
  const __m128i vLast = _mm_set1_epi8(last);
  while (i + 15 <= lastStart) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i + k - 1));
    auto mask = static_cast<unsigned>(
        _mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(a, vFirst), _mm_cmpeq_epi8(b, vLast))));
    while (mask != 0) {
      const std::size_t at = i + static_cast<std::size_t>(std::countr_zero(mask));
      if (found(at)) return at;
      mask &= mask - 1;
    }
    i += 16;
  }
#endif
  for (; i <= lastStart; ++i) {
    if (p[i] == first && p[i + k - 1] == last && found(i)) return i;
  }
  return npos;
}

// The first occurrence of `needle` (not empty) in s[i, n).
std::size_t findText(std::string_view s, std::size_t i, std::string_view needle) noexcept {
  return scanLiteral(s, i, needle, [](std::size_t) { return true; });
}

// START[\s\S]*?END: START at the leftmost place, then the nearest END that begins after it. When
// no END follows the first START, none follows any later START either: there is no match.
std::optional<RegexMatch> findSpan(std::string_view s, std::size_t from, std::string_view start,
                                   std::string_view end) noexcept {
  const std::size_t begin = findText(s, from, start);
  if (begin == npos) return std::nullopt;
  const std::size_t close = findText(s, begin + start.size(), end);
  if (close == npos) return std::nullopt;
  return RegexMatch{begin, close + end.size()};
}

// \s*?WORD\s*?END. A match that starts at position p takes the whole run of white space from p,
// since WORD does not start with white space; so the run must end exactly at an occurrence of
// WORD. After WORD, the lazy \s*? takes the fewest white-space characters after which END
// follows. Every start inside one run of white space leads to the same WORD, so the leftmost
// match belongs to the first occurrence of WORD that END follows in this way, and it starts where
// that run of white space starts (but not before `from`). A tail scan covers only the white space
// after one occurrence, and no position lies in the tails of more than |WORD| occurrences, so the
// search is linear.
std::optional<RegexMatch> findTrailer(std::string_view s, std::size_t from, std::string_view word,
                                      std::string_view end) noexcept {
  const std::size_t n = s.size();
  std::size_t matchEnd = 0;
  // The lazy tail: the fewest white-space characters after WORD after which END follows.
  auto tailFollows = [&](std::size_t at) {
    for (std::size_t t = at + word.size();; ++t) {
      if (n - t >= end.size() && s.compare(t, end.size(), end) == 0) {
        matchEnd = t + end.size();
        return true;
      }
      if (t >= n || !isSpace(s[t])) return false;
    }
  };
  const std::size_t at = scanLiteral(s, from, word, tailFollows);
  if (at == npos) return std::nullopt;
  std::size_t begin = at;
  while (begin > from && isSpace(s[begin - 1])) --begin;
  return RegexMatch{begin, matchEnd};
}

}  // namespace

Regex::Regex(std::string_view pattern, RegexOptions options) : pattern_(pattern) {
  if (options.ignoreCase) unsupported(pattern, "caseless matching is not supported");
  if (options.extended) unsupported(pattern, "the extended syntax is not supported");
  const std::vector<Piece> pieces = piecesOf(pattern, parse(pattern));

  if (pieces.size() == 3 && pieces[0].literal && !pieces[1].literal && pieces[2].literal &&
      pieces[1].repeated == AtomKind::Any) {
    shape_ = Shape::Span;
    first_ = pieces[0].text;
    second_ = pieces[2].text;
    return;
  }
  if (pieces.size() == 4 && !pieces[0].literal && pieces[0].repeated == AtomKind::Space &&
      pieces[1].literal && !pieces[2].literal && pieces[2].repeated == AtomKind::Space &&
      pieces[3].literal) {
    if (isSpace(pieces[1].text.front()))
      unsupported(pattern, "the word after \\s*? starts with white space");
    shape_ = Shape::Trailer;
    first_ = pieces[1].text;
    second_ = pieces[3].text;
    return;
  }
  unsupported(pattern, "it is not of the form START[\\s\\S]*?END or \\s*?WORD\\s*?END");
}

std::optional<RegexMatch> Regex::find(std::string_view subject, std::size_t from) const noexcept {
  if (shape_ == Shape::Span) return findSpan(subject, from, first_, second_);
  return findTrailer(subject, from, first_, second_);
}

namespace {

// Follows the line breaks where the pieces of a result meet. Pieces copied from a subject that
// is a text form can hold a CR without its LF, or an LF without its CR, only at their two ends;
// so whether the result is a text form as well shows at the joins alone.
class TextFormJoins {
 public:
  explicit TextFormJoins(std::string_view replacement) noexcept
      : replacement_(replacement), replacementPaired_(innerBreaksPaired(replacement)) {}

  void kept(std::string_view s, std::size_t from, std::size_t to) noexcept {
    if (from < to) piece(s[from], s[to - 1]);
  }
  void replaced() noexcept {
    ok_ = ok_ && replacementPaired_;
    if (!replacement_.empty()) piece(replacement_.front(), replacement_.back());
  }
  bool textForm() const noexcept { return ok_ && (empty_ || last_ == '\n'); }

 private:
  // Every CR but a last one followed by an LF, every LF but a first one preceded by a CR.
  static bool innerBreaksPaired(std::string_view r) noexcept {
    for (std::size_t i = 0; i < r.size(); ++i) {
      if (r[i] == '\r' && i + 1 < r.size() && r[i + 1] != '\n') return false;
      if (r[i] == '\n' && i > 0 && r[i - 1] != '\r') return false;
    }
    return true;
  }
  void piece(char first, char last) noexcept {
    ok_ = ok_ && (empty_ ? first != '\n' : (last_ == '\r') == (first == '\n'));
    last_ = last;
    empty_ = false;
  }

  std::string_view replacement_;
  bool replacementPaired_;
  bool ok_ = true;
  bool empty_ = true;
  char last_ = 0;
};

}  // namespace

template <class Find>
bool Regex::replaceAllWith(std::string& subject, std::string_view replacement, Find find,
                           std::size_t* count) const {
  const std::string_view s(subject);
  std::size_t matches = 0;
  // Every match is at least as long as the two literals together.
  bool inPlace = replacement.size() <= first_.size() + second_.size();
  std::size_t resultSize = 0;
  if (!inPlace) {
    // The result can grow: measure it first. Writing into the subject's own buffer is safe as
    // long as the result never runs ahead of the subject.
    std::size_t pos = 0;
    std::size_t written = 0;
    inPlace = true;
    while (const std::optional<RegexMatch> m = find(s, pos)) {
      written += (m->begin - pos) + replacement.size();
      pos = m->end;
      if (written > pos) inPlace = false;
    }
    resultSize = written + (s.size() - pos);
  }

  TextFormJoins joins(replacement);
  if (inPlace) {
    char* const d = subject.data();
    std::size_t pos = 0;
    std::size_t written = 0;
    while (const std::optional<RegexMatch> m = find(s, pos)) {
      const std::size_t kept = m->begin - pos;
      joins.kept(s, pos, m->begin);  // before the bytes are overwritten
      joins.replaced();
      ++matches;
      if (written != pos) std::memmove(d + written, d + pos, kept);
      written += kept;
      if (!replacement.empty()) std::memcpy(d + written, replacement.data(), replacement.size());
      written += replacement.size();
      pos = m->end;
    }
    joins.kept(s, pos, s.size());
    if (written != pos) {
      std::memmove(d + written, d + pos, s.size() - pos);
      subject.resize(written + (s.size() - pos));
    }
    if (count != nullptr) *count += matches;
    return joins.textForm();
  }

  std::string result;
  result.reserve(resultSize);
  std::size_t pos = 0;
  while (const std::optional<RegexMatch> m = find(s, pos)) {
    joins.kept(s, pos, m->begin);
    joins.replaced();
    ++matches;
    result.append(s.substr(pos, m->begin - pos));
    result.append(replacement);
    pos = m->end;
  }
  joins.kept(s, pos, s.size());
  result.append(s.substr(pos));
  subject.swap(result);
  if (count != nullptr) *count += matches;
  return joins.textForm();
}

bool Regex::replaceAll(std::string& subject, std::string_view replacement,
                       std::size_t* count) const {
  if (shape_ == Shape::Span) {
    return replaceAllWith(
        subject, replacement,
        [this](std::string_view s, std::size_t from) { return findSpan(s, from, first_, second_); },
        count);
  }
  return replaceAllWith(
      subject, replacement,
      [this](std::string_view s, std::size_t from) {
        return findTrailer(s, from, first_, second_);
      },
      count);
}

}  // namespace ravelkin::oracle
