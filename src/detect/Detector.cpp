#include "detect/Detector.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <optional>
#include <utility>

#include "simd/Reference.hpp"

namespace ravelkin::detect {
namespace {

constexpr std::size_t kContext = 24;          // ASCII bytes kept before a non-ASCII byte
constexpr std::size_t kRightContext = 16;     // ASCII bytes in a row that close a segment
constexpr std::size_t kSegmentSoftCap = 1024;  // closed at the next ASCII pair after this
constexpr std::size_t kSegmentHardCap = 4096;  // closed wherever it is

// Costs in eighths of a nat, as the models have them.
constexpr std::int64_t kBadCost = 240;      // U+FFFD: bytes the reading cannot map
constexpr std::int64_t kControlCost = 200;  // a C0 or C1 control, or a private-use character
constexpr std::int64_t kMixedMargin = 64;   // a segment read that much better by another page
constexpr std::int64_t kMixedGain = 320;    // what those segments must add up to
constexpr std::size_t kMixedReadings = 6;   // the best other readings compared so, at most

// A reading whose only non-ASCII characters are signs of ASCII text (plainSign) may be that
// rather than any language's: the cost of each such sign, and of one that touches a letter where
// such a sign does not (there it is rather a letter of another code page: DOS 850's o umlaut is
// Windows-1252's right double quote).
constexpr std::int64_t kSignCost = 40;
constexpr std::int64_t kSignInWordCost = 120;

// Symbols below 0x80 are the ASCII classes; these three never occur in the models. A line feed
// is a space to the characters and pairs, and ends a line for the words.
constexpr char32_t kLineSymbol = 0xFFFFFFFDu;
constexpr char32_t kBadSymbol = 0xFFFFFFFEu;
constexpr char32_t kControlSymbol = 0xFFFFFFFFu;

// How much less likely a file is to be in a code page than in the most likely one of its kind,
// before its content is looked at: what tells apart readings that are the same text, and what
// decides where a word or two is all the evidence. Western Windows-1252 is by far the most
// common legacy code page of these files; Central European and Cyrillic, then the CJK ones, come
// next; the code pages of the other scripts (Greek, Turkish, Baltic, Hebrew, Arabic, Thai,
// Vietnamese) are rarer still.
std::int64_t priorCost(std::int32_t codePage) noexcept {
  switch (codePage) {
    case 1252: return 0;
    case 28591: return 2;
    case 28605: return 3;
    case 54936: return 4;
    case 936: return 5;
    case 51936: return 6;
    case 950: return 4;
    case 51950: return 12;
    case 932: return 4;
    case 51932: return 6;
    case 51949: return 4;
    case 949: return 5;
    case 1250: return 8;
    case 1251: return 8;
    case 28592: return 12;
    case 20866: return 24;
    case 21866: return 28;
    case 850: return 40;
    case 866: return 40;
    case 852: return 40;
    case 28595: return 40;
    case 437: return 48;
    case 10000: return 48;
    default: return 32;
  }
}

constexpr char32_t classOf(unsigned char b) noexcept {
  if (b >= 'A' && b <= 'Z') return static_cast<char32_t>(b - 'A' + 'a');
  if (b >= 'a' && b <= 'z') return b;
  if (b >= '0' && b <= '9') return '0';
  if (b == '\n') return kLineSymbol;
  if (b == ' ' || (b >= '\t' && b <= '\r')) return ' ';
  if (b < 0x20 || b == 0x7F) return kControlSymbol;
  return '.';
}

constexpr std::array<char32_t, 128> kAsciiClasses = [] {
  std::array<char32_t, 128> classes{};
  for (unsigned b = 0; b < 128; ++b) classes[b] = classOf(static_cast<unsigned char>(b));
  return classes;
}();

// The symbol of an ASCII byte.
char32_t asciiClass(unsigned char b) noexcept { return kAsciiClasses[b & 0x7Fu]; }

// A hash of a reading's text as the sequence of its code points: the sum of (code point + 1)
// times kHashBase to the power of its position, so that a single-byte reading's hash can be summed
// from the positions of each byte value (SampleSkeleton) as well as read character by character.
constexpr std::uint64_t kHashBase = 0x9E3779B97F4A7C15ull;

std::uint64_t finishHash(std::uint64_t sum, std::uint64_t length) noexcept {
  return sum ^ (length * 0xD6E8FEB86659FD93ull);
}

class TextHash {
 public:
  void add(char32_t codePoint) noexcept {
    sum_ += (std::uint64_t{codePoint} + 1) * power_;
    power_ *= kHashBase;
    ++length_;
  }
  // Adds a whole text hashed on its own, as if each of its code points were added.
  void append(const TextHash& next) noexcept {
    sum_ += next.sum_ * power_;
    power_ *= next.power_;
    length_ += next.length_;
  }
  std::uint64_t value() const noexcept { return finishHash(sum_, length_); }

 private:
  std::uint64_t sum_ = 0;
  std::uint64_t power_ = 1;
  std::uint64_t length_ = 0;
};

// The symbol of a code point.
char32_t symbolOf(char32_t c) noexcept {
  if (c < 0x80) return asciiClass(static_cast<unsigned char>(c));
  if (c == 0xFFFD) return kBadSymbol;
  if (c < 0xA0 || (c >= 0xE000 && c < 0xF900)) return kControlSymbol;
  return c;
}

// Writes the symbols of a reading (its UTF-8 text, as decoders write it) to `out`, which has room
// for one a byte, adds its code points to `hash` and returns how many there are.
std::size_t symbolsOf(std::string_view text, char32_t* out, TextHash& hash) {
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t n = text.size();
  char32_t* o = out;
  for (std::size_t i = 0; i < n;) {
    const unsigned char b = s[i];
    if (b < 0x80) {
      hash.add(b);
      *o++ = kAsciiClasses[b];
      ++i;
      continue;
    }
    char32_t c;
    std::size_t len;
    if (b < 0xE0) {
      c = b & 0x1Fu;
      len = 2;
    } else if (b < 0xF0) {
      c = b & 0x0Fu;
      len = 3;
    } else {
      c = b & 0x07u;
      len = 4;
    }
    for (std::size_t k = 1; k < len && i + k < n; ++k) c = (c << 6) | (s[i + k] & 0x3Fu);
    i += len;
    hash.add(c);
    *o++ = symbolOf(c);
  }
  return static_cast<std::size_t>(o - out);
}

bool special(char32_t c) noexcept { return c == kBadSymbol || c == kControlSymbol; }

// A symbol as the characters and pairs see it.
char32_t plain(char32_t c) noexcept { return c == kLineSymbol ? U' ' : c; }

bool asciiLetter(char32_t c) noexcept { return c >= 'a' && c <= 'z'; }

// A letter of a word (the special symbols are none).
bool letter(char32_t c) noexcept {
  return asciiLetter(c) || (c >= 0x80 && c < 0x110000 && !isSign(c));
}

// Whether a run of ASCII letters that touches this symbol has its pairs scored: any non-ASCII
// symbol but a line feed (a bad or control one too, so that every reading through a table scores
// the same runs).
bool touches(char32_t c) noexcept { return c >= 0x80 && c != kLineSymbol; }

// Where a sign of ASCII text stands against the letters of the words: a letter may touch it on
// its left (a closing quote, an ellipsis), on its right (an opening quote, a section sign), on
// either, or stand between two (the apostrophe).
enum Touch : unsigned { kAlone = 0, kLeft = 1, kRight = 2, kEither = 3, kBetween = 7 };

// The signs of plain ASCII text, and where they touch letters; kNotASign for every other
// character.
constexpr unsigned kNotASign = 8;
unsigned plainSign(char32_t c) noexcept {
  switch (c) {
    case 0x00A0: return kEither;   // a no-break space (never between two letters)
    case 0x00A7: return kRight;    // section sign
    case 0x00AB: return kRight;    // left guillemet
    case 0x00B0: return kAlone;    // degree sign
    case 0x00BB: return kLeft;     // right guillemet
    case 0x00D7: return kAlone;    // multiplication sign
    case 0x2013: return kAlone;    // en dash
    case 0x2014: return kAlone;    // em dash
    case 0x2018: return kEither;   // left single quote, the German closing one
    case 0x2019: return kBetween;  // right single quote, the apostrophe
    case 0x201A: return kRight;    // low single quote
    case 0x201C: return kEither;   // left double quote, the German closing one
    case 0x201D: return kLeft;     // right double quote
    case 0x201E: return kRight;    // low double quote
    case 0x2022: return kAlone;    // bullet
    case 0x2026: return kLeft;     // ellipsis
    case 0x20AC: return kAlone;    // euro sign
    case 0x2122: return kLeft;     // trade mark sign
    default: return kNotASign;
  }
}

// How each word with a non-ASCII letter stands among the words of its line, as
// LanguageModel::wordCosts counts it: the words of a line are told one at a time by their kind (0
// none yet, 1 ASCII letters only, 2 with a non-ASCII letter), and a word of kind 2 is counted by
// the kinds of its neighbours (the word before and after it; 0 at the line's ends).
struct WordNeighbours {
  std::array<std::uint32_t, 9>& counts;
  int before = 0, pending = 0, current = 0;
  bool hasPending = false;

  void endWord() {
    if (current == 0) return;
    if (hasPending) ++counts[static_cast<std::size_t>(pending * 3 + current)];
    hasPending = current == 2;
    pending = before;
    before = current;
    current = 0;
  }
  void endLine() {
    endWord();
    if (hasPending) ++counts[static_cast<std::size_t>(pending * 3)];
    hasPending = false;
    before = 0;
  }
  // Forgets everything of the words before (a new segment).
  void reset() {
    before = pending = current = 0;
    hasPending = false;
  }
};

// One pass over the symbols of a segment: calls event(a, b) for every scored pair (each pair
// with a non-ASCII symbol, once), counts how each word with a non-ASCII letter stands among the
// words of its line (LanguageModel::wordCosts) into `words`, adds the segment's cost as ASCII
// text with signs to `signs` (-1 if it has other non-ASCII characters; -1 stays), and returns
// the costs of its bad and control symbols.
template <class Event>
std::int64_t scanSegment(const char32_t* sym, std::size_t n, Event&& event,
                         std::array<std::uint32_t, 9>& words, std::int64_t& signs) {
  std::int64_t penalty = 0;
  std::int64_t segmentSigns = 0;
  WordNeighbours line{words};
  int& current = line.current;
  auto endWord = [&] { line.endWord(); };
  auto endLine = [&] { line.endLine(); };
  // The run of ASCII letters at the position: its pairs are scored where it touches a non-ASCII
  // character on either side.
  std::size_t run = 0;
  bool inRun = false;
  auto endRun = [&](std::size_t end, char32_t right) {
    if (!inRun) return;
    inRun = false;
    if (!(run > 0 && touches(sym[run - 1])) && !touches(right)) return;
    for (std::size_t k = run; k + 1 < end; ++k) event(sym[k], sym[k + 1]);
  };
  for (std::size_t i = 0; i < n; ++i) {
    const char32_t c = sym[i];
    if (c < 0x80 && asciiLetter(c)) {
      if (!inRun) run = i;
      inRun = true;
      current = std::max(current, 1);
      continue;
    }
    endRun(i, c);
    if (c < 0x80) {
      endWord();
      continue;
    }
    if (c == kLineSymbol) {
      endLine();
      continue;
    }
    if (c == kBadSymbol || c == kControlSymbol) {
      penalty += c == kBadSymbol ? kBadCost : kControlCost;
      endWord();
      continue;
    }
    const char32_t left = i > 0 ? sym[i - 1] : kBadSymbol;
    const char32_t right = i + 1 < n ? sym[i + 1] : kBadSymbol;
    // A sign between two letters belongs to their word ("l'homme" with a typographic apostrophe,
    // or a letter of another code page read as a sign: "pe\u00B3nego").
    if (letter(c) || (current != 0 && letter(right)))
      current = 2;
    else
      endWord();
    event(special(left) ? U' ' : plain(left), c);
    if (plain(right) < 0x80) event(c, plain(right));
    if (segmentSigns >= 0) {
      const unsigned touch = plainSign(c);
      if (touch == kNotASign) {
        segmentSigns = -1;
      } else {
        const bool l = asciiLetter(left);
        const bool r = asciiLetter(right);
        const bool fits = (!l || (touch & kLeft)) && (!r || (touch & kRight)) &&
                          (!(l && r) || touch == kBetween);
        segmentSigns += fits ? kSignCost : kSignInWordCost;
      }
    }
  }
  endRun(n, kLineSymbol);
  endLine();
  signs = signs < 0 || segmentSigns < 0 ? -1 : signs + segmentSigns;
  return penalty;
}

// The position of a symbol in a model's characters, or -1.
int indexIn(const LanguageModel& model, char32_t c) noexcept {
  const std::uint32_t key = static_cast<std::uint32_t>(c) << 8;
  const auto it = std::lower_bound(model.chars.begin(), model.chars.end(), key);
  if (it == model.chars.end() || (*it >> 8) != c) return -1;
  return static_cast<int>(it - model.chars.begin());
}

std::int64_t pairCost(const LanguageModel& model, char32_t a, char32_t b) noexcept {
  if (a < 0x80 && b < 0x80)  // two ASCII letters of a run that touches a non-ASCII character
    return model.asciiPairs[static_cast<std::size_t>(a - 'a') * 26 + (b - 'a')];
  const int ib = indexIn(model, b);
  if (ib < 0) return std::int64_t{model.unseenCost} + model.backoffCost;
  const int ia = indexIn(model, a);
  if (ia >= 0) {
    const std::uint32_t key =
        (static_cast<std::uint32_t>(ia) << 16) | static_cast<std::uint32_t>(ib);
    const auto it = std::lower_bound(model.pairs.begin(), model.pairs.end(), key);
    if (it != model.pairs.end() && *it == key)
      return model.pairCosts[static_cast<std::size_t>(it - model.pairs.begin())];
  }
  const std::int64_t cost = std::int64_t{model.chars[static_cast<std::size_t>(ib)] & 0xFFu} +
                            model.backoffCost + model.lift[symbolClass(a) * 6 + symbolClass(b)];
  return std::clamp<std::int64_t>(cost, 0, 255);
}

std::uint64_t eventKey(char32_t a, char32_t b) noexcept {
  return (std::uint64_t{a} << 32) | b;
}

// Counts of 64-bit keys, none of them 0 (a scored pair always has a non-ASCII symbol): open
// addressing, cleared for the next reading without giving back its slots.
class KeyCounts {
 public:
  void clear() noexcept {
    for (const std::uint32_t slot : used_) keys_[slot] = 0;
    used_.clear();
  }
  // The count of `key`, made 0 if it was not there.
  std::uint32_t& operator[](std::uint64_t key) {
    if ((used_.size() + 1) * 2 > keys_.size()) grow();
    std::size_t slot = slotOf(key);
    while (keys_[slot] != 0 && keys_[slot] != key) slot = (slot + 1) & (keys_.size() - 1);
    if (keys_[slot] == 0) {
      keys_[slot] = key;
      counts_[slot] = 0;
      used_.push_back(static_cast<std::uint32_t>(slot));
    }
    return counts_[slot];
  }
  std::size_t size() const noexcept { return used_.size(); }
  std::uint64_t keyAt(std::size_t k) const noexcept { return keys_[used_[k]]; }
  std::uint32_t countAt(std::size_t k) const noexcept { return counts_[used_[k]]; }
  // Whether `key` is there, and if so its count in `value`.
  bool find(std::uint64_t key, std::uint32_t& value) const noexcept {
    if (keys_.empty()) return false;
    std::size_t slot = slotOf(key);
    while (keys_[slot] != 0) {
      if (keys_[slot] == key) {
        value = counts_[slot];
        return true;
      }
      slot = (slot + 1) & (keys_.size() - 1);
    }
    return false;
  }

 private:
  std::size_t slotOf(std::uint64_t key) const noexcept {
    return static_cast<std::size_t>((key * 0x9E3779B97F4A7C15ull) >> (64 - bits_));
  }
  void grow() {
    std::vector<std::uint64_t> keys = std::move(keys_);
    std::vector<std::uint32_t> counts = std::move(counts_);
    std::vector<std::uint32_t> used = std::move(used_);
    bits_ = keys.empty() ? 10 : bits_ + 1;
    keys_.assign(std::size_t{1} << bits_, 0);
    counts_.assign(keys_.size(), 0);
    used_.clear();
    for (const std::uint32_t slot : used) (*this)[keys[slot]] = counts[slot];
  }

  std::vector<std::uint64_t> keys_;
  std::vector<std::uint32_t> counts_;
  std::vector<std::uint32_t> used_;  // the slots taken, in the order they were
  unsigned bits_ = 0;
};

// How a single-byte code page reads each byte: its code point and its symbol.
struct ByteTable {
  std::array<char32_t, 256> codePoint;
  std::array<char32_t, 256> symbol;
};

// The table of a single-byte candidate, read from its decoder: false if it has no decoder here;
// `table` left empty where the decoder does not read every byte as one character, ASCII as
// itself and every other byte as a character above ASCII (the reading is then decoded as any
// other).
bool byteTableOf(const Candidate& candidate, std::optional<ByteTable>& table) {
  std::unique_ptr<codecs::Decoder> decoder;
  try {
    decoder = candidate.makeDecoder();
  } catch (const std::exception&) {
    return false;  // not available on this platform
  }
  if (!decoder) return false;
  std::string probe(256, '\0');
  for (std::size_t b = 0; b < 256; ++b) probe[b] = static_cast<char>(b);
  std::string text;
  decoder->decode(probe, true, text);
  ByteTable t{};
  std::size_t count = 0;
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  for (std::size_t i = 0; i < text.size() && count <= 256;) {
    const unsigned char lead = s[i];
    const std::size_t len = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    if (count < 256) {
      char32_t c = len == 1 ? lead : lead & (0x7Fu >> len);
      for (std::size_t k = 1; k < len && i + k < text.size(); ++k)
        c = (c << 6) | (s[i + k] & 0x3Fu);
      t.codePoint[count] = c;
      t.symbol[count] = symbolOf(c);
    }
    ++count;
    i += len;
  }
  if (count != 256) return true;
  for (std::size_t b = 0; b < 256; ++b)
    if (b < 0x80 ? t.codePoint[b] != b : t.codePoint[b] < 0x80) return true;
  table = t;
  return true;
}

// What every single-byte reading of the sample shares: the ASCII bytes read as themselves, so a
// reading is told by how its table reads the other bytes. Kept for each non-ASCII byte: what
// stands before it (an ASCII symbol, the start of its segment, another non-ASCII byte) and after
// it, counted together; the words' outline (runs of ASCII letters, of other ASCII, line feeds,
// the non-ASCII bytes); where each byte value stands, for the hash.
class SampleSkeleton {
 public:
  // The next segment, with the line feed after it.
  void add(std::string_view segment) {
    const auto* s = reinterpret_cast<const unsigned char*>(segment.data());
    const std::size_t n = segment.size();
    std::uint16_t last = kEnd;
    auto token = [&](std::uint16_t t) {
      if (t != last || t >= kHigh) tokens_.push_back(t);
      last = t;
    };
    // The pairs of a run of ASCII letters next to a non-ASCII byte.
    std::size_t run = 0;
    bool inRun = false;
    auto endRun = [&](std::size_t end) {
      if (!inRun) return;
      inRun = false;
      if (!(run > 0 && s[run - 1] >= 0x80) && !(end < n && s[end] >= 0x80)) return;
      for (std::size_t k = run; k + 1 < end; ++k)
        ++runPairs_[(asciiClass(s[k]) - 'a') * 26 + (asciiClass(s[k + 1]) - 'a')];
    };
    for (std::size_t i = 0; i < n; ++i) {
      const unsigned char b = s[i];
      if (b < 0x80 && asciiLetter(asciiClass(b))) {
        if (!inRun) run = i;
        inRun = true;
      } else {
        endRun(i);
      }
      if (b < 0x80) {
        asciiSum_ += (std::uint64_t{b} + 1) * power_;
        const char32_t symbol = asciiClass(b);
        if (symbol == kControlSymbol) ++asciiControls_;
        token(symbol == kLineSymbol ? kLine : asciiLetter(symbol) ? kLetter : kOther);
      } else {
        weight_[b - 0x80] += power_;
        present_[b - 0x80] = true;
        const std::uint64_t before = i == 0 ? kStart : s[i - 1] < 0x80 ? codeOf(s[i - 1])
                                                                        : kAfterHigh + s[i - 1];
        const std::uint64_t after = i + 1 == n ? kStart : s[i + 1] < 0x80 ? codeOf(s[i + 1])
                                                                           : kBeforeHigh;
        ++around_[(std::uint64_t{1} << 40) | (before << 20) | (std::uint64_t{b} << 8) | after];
        token(static_cast<std::uint16_t>(kHigh + b));
      }
      power_ *= kHashBase;
      ++length_;
    }
    endRun(n);
    tokens_.push_back(kEnd);
  }

  std::uint64_t hash(const ByteTable& table) const noexcept {
    std::uint64_t sum = asciiSum_;
    for (std::size_t v = 0; v < 128; ++v)
      if (present_[v]) sum += (std::uint64_t{table.codePoint[0x80 + v]} + 1) * weight_[v];
    return finishHash(sum, length_);
  }

  // The pairs of ASCII letters that every reading through a table has (scanSegment's pairs of
  // two ASCII letters), which score() leaves out.
  const std::array<std::uint32_t, 676>& runPairs() const noexcept { return runPairs_; }

  // What scanSegment finds in the reading through `table`, over all segments: its pairs into
  // `events`, its words into `words`, its cost as ASCII text with signs into `signs` (-1 if it
  // is not that); returns the cost of its bad and control symbols.
  std::int64_t score(const ByteTable& table, KeyCounts& events,
                     std::array<std::uint32_t, 9>& words, std::int64_t& signs) {
    std::int64_t penalty = static_cast<std::int64_t>(asciiControls_) * kControlCost;
    signs = 0;
    for (std::size_t k = 0; k < around_.size(); ++k) {
      const std::uint64_t key = around_.keyAt(k);
      const std::uint32_t count = around_.countAt(k);
      const auto before = static_cast<std::uint32_t>((key >> 20) & 0xFFFFF);
      const auto after = static_cast<std::uint32_t>(key & 0xFF);
      const char32_t c = table.symbol[(key >> 8) & 0xFF];
      if (c == kBadSymbol) {
        penalty += std::int64_t{count} * kBadCost;
        continue;
      }
      if (c == kControlSymbol) {
        penalty += std::int64_t{count} * kControlCost;
        continue;
      }
      char32_t prev = U' ';
      if (before < 0x80) {
        prev = before;
      } else if (before >= kAfterHigh) {
        const char32_t p = table.symbol[before - kAfterHigh];
        if (!special(p)) prev = p;
      }
      events[eventKey(prev, c)] += count;
      if (after < 0x80) events[eventKey(c, after)] += count;
      if (after == kLineCode) events[eventKey(c, U' ')] += count;
      if (signs >= 0) {
        const unsigned touch = plainSign(c);
        if (touch == kNotASign) {
          signs = -1;
        } else {
          const bool left = before < 0x80 && asciiLetter(before);
          const bool right = after < 0x80 && asciiLetter(after);
          const bool fits = (!left || (touch & kLeft)) && (!right || (touch & kRight)) &&
                            (!(left && right) || touch == kBetween);
          signs += std::int64_t{count} * (fits ? kSignCost : kSignInWordCost);
        }
      }
    }
    words = wordsOf(table);
    return penalty;
  }

 private:
  // Tokens of the outline; codes of what stands around a non-ASCII byte.
  static constexpr std::uint16_t kLetter = 0, kOther = 1, kLine = 2, kEnd = 3, kHigh = 0x100;
  static constexpr std::uint32_t kLineCode = 0x80, kControlCode = 0x81, kStart = 0x82;
  static constexpr std::uint32_t kBeforeHigh = 0x83, kAfterHigh = 0x100;

  static std::uint32_t codeOf(unsigned char b) noexcept {
    const char32_t symbol = asciiClass(b);
    return symbol == kLineSymbol ? kLineCode : symbol == kControlSymbol ? kControlCode : symbol;
  }

  // The words of every segment, from the outline: the words depend only on which non-ASCII
  // bytes the table reads as letters and which as signs, so readings that agree on that share
  // them.
  std::array<std::uint32_t, 9> wordsOf(const ByteTable& table) {
    // Which non-ASCII bytes read as letters, and which as signs.
    std::array<std::uint64_t, 4> kinds{};
    for (std::size_t v = 0; v < 128; ++v) {
      if (!present_[v]) continue;
      const char32_t c = table.symbol[0x80 + v];
      if (letter(c)) kinds[v / 64] |= std::uint64_t{1} << (v % 64);
      if (!letter(c) && !special(c)) kinds[2 + v / 64] |= std::uint64_t{1} << (v % 64);
    }
    auto has = [&](std::size_t set, std::uint16_t t) {
      const std::size_t v = t - kHigh - 0x80;
      return ((kinds[2 * set + v / 64] >> (v % 64)) & 1u) != 0;
    };
    for (const auto& [key, counts] : wordCache_)
      if (key == kinds) return counts;
    std::array<std::uint32_t, 9> counts{};
    WordNeighbours line{counts};
    int& current = line.current;
    auto endWord = [&] { line.endWord(); };
    auto endLine = [&] { line.endLine(); };
    for (std::size_t k = 0; k < tokens_.size(); ++k) {
      const std::uint16_t t = tokens_[k];
      if (t >= kHigh) {
        const std::uint16_t next = tokens_[k + 1];  // the segment's end token comes after it
        const bool letterNext = next == kLetter || (next >= kHigh && has(0, next));
        if (has(0, t) || (has(1, t) && current != 0 && letterNext))
          current = 2;
        else
          endWord();
      } else if (t == kLetter) {
        current = std::max(current, 1);
      } else if (t == kOther) {
        endWord();
      } else if (t == kLine) {
        endLine();
      } else {
        endLine();
        line.reset();
      }
    }
    wordCache_.push_back({kinds, counts});
    return counts;
  }

  KeyCounts around_;
  // How often each pair of ASCII letters is in the runs next to a non-ASCII byte, as
  // LanguageModel::asciiPairs counts them: every reading through a table has these runs.
  std::array<std::uint32_t, 676> runPairs_{};
  std::vector<std::uint16_t> tokens_;
  std::array<std::uint64_t, 128> weight_{};  // for each non-ASCII byte value: kHashBase^position
  std::array<bool, 128> present_{};
  std::uint64_t asciiSum_ = 0;
  std::uint64_t power_ = 1;
  std::uint64_t length_ = 0;
  std::uint64_t asciiControls_ = 0;
  std::vector<std::pair<std::array<std::uint64_t, 4>, std::array<std::uint32_t, 9>>> wordCache_;
};

// A valid beginning of a UTF-8 sequence that the end of a piece cut.
bool cutSequence(std::string_view tail) noexcept {
  const auto lead = static_cast<unsigned char>(tail[0]);
  std::size_t need;
  if (lead >= 0xC2 && lead <= 0xDF) need = 2;
  else if (lead >= 0xE0 && lead <= 0xEF) need = 3;
  else if (lead >= 0xF0 && lead <= 0xF4) need = 4;
  else return false;
  if (tail.size() >= need) return false;
  for (std::size_t k = 1; k < tail.size(); ++k) {
    const auto b = static_cast<unsigned char>(tail[k]);
    unsigned lo = 0x80, hi = 0xBF;
    if (k == 1) {
      if (lead == 0xE0) lo = 0xA0;
      if (lead == 0xED) hi = 0x9F;
      if (lead == 0xF0) lo = 0x90;
      if (lead == 0xF4) hi = 0x8F;
    }
    if (b < lo || b > hi) return false;
  }
  return true;
}

std::size_t sequenceLength(unsigned char lead) noexcept {
  return lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
}

// UTF-32 (12000 little-endian, 12001 big-endian) or UTF-16 (1200, 1201) from where the zero
// bytes of the start of the file fall; 0 if neither fits. Text in an 8-bit or multi-byte code
// page has no zero bytes; UTF-16 has them in the high byte of every ASCII character, UTF-32 in
// the two high bytes of every character.
std::int32_t byZeroBytes(std::string_view head) noexcept {
  const auto* s = reinterpret_cast<const unsigned char*>(head.data());
  const std::size_t units4 = head.size() / 4;
  if (units4 >= 4) {
    for (const bool big : {false, true}) {
      std::size_t bad = 0, controls = 0;
      for (std::size_t u = 0; u < units4; ++u) {
        const unsigned char* p = s + 4 * u;
        const std::uint32_t v = big ? (std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 |
                                       std::uint32_t{p[2]} << 8 | p[3])
                                    : (std::uint32_t{p[3]} << 24 | std::uint32_t{p[2]} << 16 |
                                       std::uint32_t{p[1]} << 8 | p[0]);
        if (v > 0x10FFFF || (v >= 0xD800 && v < 0xE000)) ++bad;
        else if (v < 0x20 && v != '\t' && v != '\n' && v != '\r' && v != '\f') ++controls;
      }
      if (bad * 100 <= units4 && controls * 20 <= units4) return big ? 12001 : 12000;
    }
  }
  const std::size_t units2 = head.size() / 2;
  if (units2 < 4) return 0;
  for (const bool big : {false, true}) {
    std::size_t highZero = 0, lowZero = 0, bothZero = 0, controls = 0, unpaired = 0;
    bool pendingHigh = false;
    for (std::size_t u = 0; u < units2; ++u) {
      const unsigned char lo = s[2 * u + (big ? 1 : 0)];
      const unsigned char hi = s[2 * u + (big ? 0 : 1)];
      const unsigned v = static_cast<unsigned>(hi) << 8 | lo;
      if (hi == 0 && lo == 0) ++bothZero;
      else if (hi == 0) ++highZero;
      else if (lo == 0) ++lowZero;
      if (v < 0x20 && v != '\t' && v != '\n' && v != '\r' && v != '\f') ++controls;
      if (v >= 0xD800 && v < 0xDC00) {
        if (pendingHigh) ++unpaired;
        pendingHigh = true;
      } else {
        if (v >= 0xDC00 && v < 0xE000 && !pendingHigh) ++unpaired;
        pendingHigh = false;
      }
    }
    if (highZero * 50 >= units2 && highZero >= 2 && lowZero * 4 <= highZero &&
        bothZero * 100 <= units2 && controls * 20 <= units2 && unpaired * 100 <= units2)
      return big ? 1201 : 1200;
  }
  return 0;
}

}  // namespace

Detector::Detector(std::vector<Candidate> candidates) : candidates_(std::move(candidates)) {}
Detector::~Detector() = default;

void Detector::feed(std::string_view bytes) {
  while (!bytes.empty() && !decided_) {
    // Up to the next point where the choice may be made: the same points whatever the pieces.
    const std::uint64_t until = head_.size() < kHeadSize ? kHeadSize : nextCheck_;
    const std::string_view part =
        bytes.substr(0, static_cast<std::size_t>(std::min<std::uint64_t>(bytes.size(),
                                                                          until - offset_)));
    bytes.remove_prefix(part.size());
    if (head_.size() < kHeadSize) head_.append(part.substr(0, kHeadSize - head_.size()));
    if (utf8_) checkUtf8(part);
    sample(part);
    offset_ += part.size();
    if (offset_ == kHeadSize) {
      // A mark or the zero bytes of UTF-16 or UTF-32 decide from the start of the file alone.
      decided_ = byHead();
    } else if (offset_ == nextCheck_) {
      nextCheck_ *= 2;
      checkEarly();
    }
  }
}

void Detector::checkEarly() {
  // Only a file that is not UTF-8 is scored, and only once the search for byte values it lacks
  // is over: what the rest of the file would add to the sample is then more of the same kind.
  if (utf8_ || !(unseen_ == 0 || offset_ - lastNewValue_ > kRareSearch)) return;
  Detection d = score();
  if (d.basis != Basis::scored || d.runnerUp == 0 || d.mixedWith != 0) return;
  const std::int64_t best = d.scores.front().cost;
  for (const Detection::Score& s : d.scores) {
    if (s.codePage != d.runnerUp) continue;
    if (s.cost - best >= kClearGap) decided_ = std::move(d);
    return;
  }
}

bool Detector::done() const noexcept { return decided_.has_value(); }

void Detector::checkUtf8(std::string_view bytes) {
  if (!utf8Carry_.empty()) {
    const std::size_t need = sequenceLength(static_cast<unsigned char>(utf8Carry_[0]));
    const std::size_t take = std::min(bytes.size(), need - utf8Carry_.size());
    utf8Carry_.append(bytes.substr(0, take));
    bytes.remove_prefix(take);
    if (utf8Carry_.size() < need) {
      utf8_ = cutSequence(utf8Carry_);
      return;
    }
    utf8_ = codecs::findInvalidUtf8(utf8Carry_) == utf8Carry_.size();
    utf8Carry_.clear();
    if (!utf8_) return;
  }
  const std::size_t bad = codecs::findInvalidUtf8(bytes);
  if (bad == bytes.size()) return;
  if (bytes.size() - bad < 4 && cutSequence(bytes.substr(bad))) {
    utf8Carry_.assign(bytes.substr(bad));
    return;
  }
  utf8_ = false;
}

void Detector::sample(std::string_view bytes) {
  const auto* s = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t n = bytes.size();
  std::size_t i = 0;
  // Where the run of non-ASCII characters at the position started in this piece (after an ASCII
  // pair, so at a character), and the context before it; kNone if it did not start in it.
  constexpr std::size_t kNone = static_cast<std::size_t>(-1);
  std::size_t runStart = kNone;
  std::string runContext;
  while (i < n) {
    const std::uint64_t pos = offset_ + i;
    const std::size_t block = static_cast<std::size_t>(pos / kBlockSize);
    if (block != block_) {
      block_ = block;
      blockTaken_ = 0;
      blockOpen_ = block % stride_ == 0;
    }
    const std::size_t blockEnd =
        static_cast<std::size_t>(std::min<std::uint64_t>(n, (block + 1) * kBlockSize - offset_));
    if (!inSegment_) {
      if (!blockOpen_ && (unseen_ == 0 || pos - lastNewValue_ > kRareSearch)) {
        // Every byte value of the file so far is in the sample, or the search for those it lacks
        // has found none for a long way: nothing more to look for here.
        asciiRun_ = 0;
        context_.clear();
        i = blockEnd;
        continue;
      }
      const std::size_t j = simd::reference::skipAscii(s, i, blockEnd);
      if (j > i) {
        asciiRun_ = std::min<std::size_t>(asciiRun_ + (j - i), kSegmentHardCap);
        const std::size_t keep = std::min(j - i, kContext);
        context_.append(bytes.substr(j - keep, keep));
        if (context_.size() > kContext) context_.erase(0, context_.size() - kContext);
        i = j;
      }
      if (i == blockEnd) continue;
      if (blockOpen_) {
        if (asciiRun_ < 2) {
          // Inside a run of multi-byte characters whose start was not seen.
          asciiRun_ = 0;
          context_.clear();
          ++i;
          continue;
        }
        rare_ = false;
        openSegment();
      } else {
        // A block not sampled: only a run with a byte value the sample lacks is taken, so that
        // the bytes that tell code pages apart are scored wherever in the file they are.
        if (asciiRun_ >= 2) {
          runStart = i;
          runContext = context_;
        }
        if (seen_[s[i]] || runStart == kNone || i - runStart > kRareRun) {
          asciiRun_ = 0;
          context_.clear();
          ++i;
          continue;
        }
        i = runStart;
        context_ = runContext;
        asciiRun_ = context_.size() + 2;
        runStart = kNone;
        rare_ = true;
        openSegment();
      }
    }
    const std::size_t softCap = rare_ ? kRareRun : kSegmentSoftCap;
    const std::size_t hardCap = rare_ ? 2 * kRareRun : kSegmentHardCap;
    while (i < n) {
      const unsigned char b = s[i++];
      sample_.push_back(static_cast<char>(b));
      const std::size_t size = sample_.size() - segmentBegin_;
      if (b < 0x80) {
        ++asciiRun_;
        if (b == '\n' && asciiRun_ >= 2) {
          // A line is a segment of its own: a file of two encodings mostly mixes them by line.
          context_.clear();
          closeSegment();
          break;
        }
        if (asciiRun_ >= kRightContext || (size >= softCap && asciiRun_ >= 2)) {
          const std::size_t keep = std::min({asciiRun_, kContext, size});
          context_.assign(sample_, sample_.size() - keep, keep);
          closeSegment();
          break;
        }
      } else {
        asciiRun_ = 0;
        if (size >= hardCap) {
          context_.clear();
          closeSegment();
          break;
        }
      }
    }
  }
}

void Detector::openSegment() {
  inSegment_ = true;
  segmentBegin_ = sample_.size();
  // The first byte of the run may be the last of a character before it.
  const std::size_t keep = std::min(context_.size(), asciiRun_ - 1);
  sample_.append(context_, context_.size() - keep, keep);
  context_.clear();
  asciiRun_ = 0;
}

void Detector::closeSegment() {
  inSegment_ = false;
  const std::size_t size = sample_.size() - segmentBegin_;
  for (std::size_t k = segmentBegin_; k < sample_.size(); ++k) {
    const auto b = static_cast<unsigned char>(sample_[k]);
    if (b >= 0x80 && !seen_[b]) {
      seen_[b] = true;
      --unseen_;
      lastNewValue_ = offset_;
    }
  }
  sample_.push_back('\n');
  segments_.push_back({segmentBegin_, size, rare_ ? kRareBlock : block_});
  if (rare_) return;
  sampled_ += size + 1;
  blockTaken_ += size;
  if (blockTaken_ >= kBlockQuota) blockOpen_ = false;
  if (sampled_ > kSampleBudget) thin();
}

void Detector::thin() {
  while (sampled_ > kSampleBudget) {
    stride_ *= 2;
    std::size_t to = 0;
    sampled_ = 0;
    std::vector<Segment> kept;
    for (const Segment& seg : segments_) {
      const bool rare = seg.block == kRareBlock;
      if (!rare && seg.block % stride_ != 0) continue;
      sample_.replace(to, seg.size + 1, sample_, seg.begin, seg.size + 1);
      kept.push_back({to, seg.size, seg.block});
      to += seg.size + 1;
      if (!rare) sampled_ += seg.size + 1;
    }
    sample_.resize(to);
    segments_ = std::move(kept);
    if (block_ % stride_ != 0) blockOpen_ = false;
  }
}

std::optional<Detection> Detector::byHead() const {
  Detection d;
  const std::string_view head = head_;
  struct Mark {
    std::string_view bytes;
    std::int32_t codePage;
  };
  static constexpr Mark kMarks[] = {
      {std::string_view("\xEF\xBB\xBF", 3), codecs::kUtf8CodePage},
      {std::string_view("\xFF\xFE\0\0", 4), 12000},
      {std::string_view("\0\0\xFE\xFF", 4), 12001},
      {std::string_view("\xFF\xFE", 2), codecs::kUtf16LeCodePage},
      {std::string_view("\xFE\xFF", 2), codecs::kUtf16BeCodePage},
  };
  for (const Mark& mark : kMarks) {
    if (head.starts_with(mark.bytes)) {
      d.codePage = mark.codePage;
      d.markLength = mark.bytes.size();
      d.basis = Basis::mark;
      return d;
    }
  }
  // Before UTF-8: UTF-16 of ASCII text is well-formed UTF-8 too, with a NUL in every other byte.
  if (const std::int32_t wide = byZeroBytes(head)) {
    d.codePage = wide;
    d.basis = Basis::zeroBytes;
    return d;
  }
  return std::nullopt;
}

Detection Detector::finish() {
  if (decided_) return std::move(*decided_);
  if (std::optional<Detection> byMarks = byHead()) return std::move(*byMarks);
  Detection d;
  if (utf8_ && utf8Carry_.empty()) {
    d.codePage = codecs::kUtf8CodePage;
    d.basis = Basis::utf8;
    return d;
  }
  if (inSegment_) closeSegment();
  return score();
}

Detection Detector::score() const {
  Detection d;
  if (candidates_.empty()) return d;
  d.codePage = candidates_.front().codePage;
  const auto models = languageModels();

  struct Reading {
    std::size_t candidate;
    std::int64_t total;
    std::size_t model;
    bool plainSigns;  // scored as ASCII text with signs, not under the model
    std::uint64_t hash;
    std::int64_t score;  // the total without the prior
  };
  std::vector<Reading> readings;
  std::string text;
  std::vector<char32_t> symbols;  // of the segment at hand
  KeyCounts events;

  // The single-byte candidates' tables, and what their readings share.
  std::vector<std::optional<ByteTable>> tables(candidates_.size());
  std::vector<bool> usable(candidates_.size(), true);
  std::optional<SampleSkeleton> skeleton;
  for (std::size_t c = 0; c < candidates_.size(); ++c) {
    if (!candidates_[c].singleByte) continue;
    usable[c] = byteTableOf(candidates_[c], tables[c]);
    if (tables[c] && !skeleton) {
      skeleton.emplace();
      for (const Segment& seg : segments_)
        skeleton->add(std::string_view(sample_).substr(seg.begin, seg.size + 1));
    }
  }

  // Reads the sample as candidate c does, segment by segment: calls onSegment(segment, symbols,
  // count, hash of the segment's text) for each and returns the hash of the whole text; nothing
  // if the candidate has no decoder here (or if onSegment returned false to stop). A reading
  // through a table may skip the segments that `only` (if given) leaves out; its hash is then
  // not that of the whole text.
  auto read = [&](std::size_t c, auto&& onSegment,
                  const std::vector<char>* only = nullptr) -> std::optional<std::uint64_t> {
    TextHash whole;
    if (tables[c]) {
      const ByteTable& table = *tables[c];
      for (std::size_t s = 0; s < segments_.size(); ++s) {
        if (only != nullptr && !(*only)[s]) continue;
        const Segment& seg = segments_[s];
        TextHash part;
        if (symbols.size() < seg.size + 1) symbols.resize(seg.size + 1);
        for (std::size_t k = 0; k <= seg.size; ++k) {
          const auto b = static_cast<unsigned char>(sample_[seg.begin + k]);
          symbols[k] = table.symbol[b];
          part.add(table.codePoint[b]);
        }
        whole.append(part);
        if (!onSegment(s, symbols.data(), seg.size + 1, part.value())) return std::nullopt;
      }
      return whole.value();
    }
    if (!usable[c]) return std::nullopt;
    std::unique_ptr<codecs::Decoder> decoder;
    try {
      decoder = candidates_[c].makeDecoder();
    } catch (const std::exception&) {
      return std::nullopt;  // not available on this platform
    }
    if (!decoder) return std::nullopt;
    for (std::size_t k = 0; k < segments_.size(); ++k) {
      const Segment& seg = segments_[k];
      text.clear();
      decoder->decode(std::string_view(sample_).substr(seg.begin, seg.size + 1),
                      k + 1 == segments_.size(), text);
      TextHash part;
      if (symbols.size() < text.size()) symbols.resize(text.size());
      const std::size_t count = symbolsOf(text, symbols.data(), part);
      whole.append(part);
      if (!onSegment(k, symbols.data(), count, part.value())) return std::nullopt;
    }
    return whole.value();
  };
  auto wordCost = [](const LanguageModel& model, const std::array<std::uint32_t, 9>& counts) {
    std::int64_t sum = 0;
    for (std::size_t k = 0; k < counts.size(); ++k) sum += counts[k] * model.wordCosts[k];
    return sum;
  };

  // The best language of a family for a reading's words and pairs: its cost, its model and the
  // cost of the runs of ASCII letters under it; the cost is the largest number if the family has
  // no model.
  struct Best {
    std::int64_t cost = std::numeric_limits<std::int64_t>::max();
    std::size_t model = 0;
    std::int64_t runs = 0;
  };
  // A reading through a table: its pairs in `events`, and the runs of ASCII letters that every
  // such reading has, whose cost under each model is added up once.
  std::vector<std::int64_t> runCosts(models.size(), -1);
  auto bestOf = [&](Family family, const std::array<std::uint32_t, 9>& words) {
    Best best;
    for (std::size_t m = 0; m < models.size(); ++m) {
      if (models[m].family != family) continue;
      if (runCosts[m] < 0) {
        runCosts[m] = 0;
        for (std::size_t k = 0; k < 676; ++k)
          runCosts[m] += std::int64_t{skeleton->runPairs()[k]} * models[m].asciiPairs[k];
      }
      std::int64_t sum = wordCost(models[m], words) + runCosts[m];
      for (std::size_t k = 0; k < events.size(); ++k) {
        const std::uint64_t key = events.keyAt(k);
        sum += std::int64_t{events.countAt(k)} *
               pairCost(models[m], static_cast<char32_t>(key >> 32),
                        static_cast<char32_t>(key & 0xFFFFFFFFu));
      }
      if (sum < best.cost) best = {sum, m, runCosts[m]};
    }
    return best;
  };
  // Readings in the order of their totals, the candidates' order among equal ones.
  auto cheaper = [](const Reading& a, const Reading& b) {
    return a.total < b.total || (a.total == b.total && a.candidate < b.candidate);
  };
  // The total past which a reading matters to nothing the detection says: behind it are the
  // winner, the runner-up and the kMixedReadings readings the mixed check compares, whichever of
  // the readings so far they turn out to be (those of the largest group of one text may all be
  // the winner's twins, which the runner-up and the mixed check pass over). A reading's cost
  // only grows as its segments are added, so one whose cost so far is past this is left off.
  auto irrelevantAbove = [&] {
    std::int64_t limit = std::numeric_limits<std::int64_t>::max();
    if (readings.size() <= kMixedReadings) return limit;
    std::vector<Reading> sorted = readings;
    std::sort(sorted.begin(), sorted.end(), cheaper);
    for (std::size_t k = 0; k < sorted.size(); ++k) {
      std::size_t largestGroup = 0;
      for (std::size_t i = 0; i <= k; ++i) {
        std::size_t group = 0;
        for (std::size_t j = 0; j <= k; ++j)
          if (sorted[j].hash == sorted[i].hash) ++group;
        largestGroup = std::max(largestGroup, group);
      }
      if (k + 1 - largestGroup >= kMixedReadings) return sorted[k].total;
    }
    return limit;
  };
  // The models of each family, in their order.
  std::vector<std::size_t> familyModels;
  std::vector<KeyCounts> pairCosts;  // for each model of the family: the cost of each pair met
  // Readings through tables first (they are cheap), so that the decoded ones, which cost most
  // to score, can be left off as soon as they are far enough behind.
  for (const bool decoded : {false, true}) {
    for (std::size_t c = 0; c < candidates_.size(); ++c) {
      if (tables[c].has_value() == decoded) continue;
      const Candidate& candidate = candidates_[c];
      const std::int64_t prior = priorCost(candidate.codePage);
      std::int64_t penalty = 0;
      std::int64_t signs = 0;  // the reading as ASCII text with signs; -1 if it is not that
      std::array<std::uint32_t, 9> words{};
      std::uint64_t hash;
      // A decoded reading's cost under each model of its family, added up segment by segment.
      familyModels.clear();
      std::vector<std::int64_t> sums;
      std::vector<std::int64_t> runSums;  // of the pairs of ASCII letters alone
      if (tables[c]) {
        // Told from the table and what the sample has around each non-ASCII byte.
        events.clear();
        hash = skeleton->hash(*tables[c]);
        penalty = skeleton->score(*tables[c], events, words, signs);
      } else {
        for (std::size_t m = 0; m < models.size(); ++m)
          if (models[m].family == candidate.family) familyModels.push_back(m);
        if (familyModels.empty()) continue;  // no model of its family
        if (pairCosts.size() < familyModels.size()) pairCosts.resize(familyModels.size());
        for (std::size_t m = 0; m < familyModels.size(); ++m) pairCosts[m].clear();
        sums.assign(familyModels.size(), 0);
        runSums.assign(familyModels.size(), 0);
        const std::int64_t limit = irrelevantAbove();
        const std::optional<std::uint64_t> whole =
            read(c, [&](std::size_t, const char32_t* sym, std::size_t n, std::uint64_t) {
              penalty += scanSegment(
                  sym, n,
                  [&](char32_t a, char32_t b) {
                    if (a < 0x80 && b < 0x80) {
                      for (std::size_t m = 0; m < familyModels.size(); ++m) {
                        const std::int64_t pair = pairCost(models[familyModels[m]], a, b);
                        sums[m] += pair;
                        runSums[m] += pair;
                      }
                      return;
                    }
                    const std::uint64_t key = eventKey(a, b);
                    for (std::size_t m = 0; m < familyModels.size(); ++m) {
                      std::uint32_t pair;
                      if (!pairCosts[m].find(key, pair))
                        pairCosts[m][key] = pair = static_cast<std::uint32_t>(
                            pairCost(models[familyModels[m]], a, b));
                      sums[m] += pair;
                    }
                  },
                  words, signs);
              std::int64_t least = std::numeric_limits<std::int64_t>::max();
              std::int64_t leastRuns = least;
              for (std::size_t m = 0; m < familyModels.size(); ++m) {
                least = std::min(least, sums[m] + wordCost(models[familyModels[m]], words));
                leastRuns = std::min(leastRuns, runSums[m]);
              }
              if (signs >= 0) least = std::min(least, signs + leastRuns);
              return least + penalty + prior <= limit;
            });
        if (!whole) continue;  // no decoder here, or left off
        hash = *whole;
      }
      // The same text under the same models scores the same: only the prior tells them apart.
      const auto same = std::find_if(readings.begin(), readings.end(), [&](const Reading& r) {
        return r.hash == hash && candidates_[r.candidate].family == candidate.family;
      });
      if (same != readings.end()) {
        const Reading twin = *same;
        readings.push_back({c, twin.score + prior, twin.model, twin.plainSigns, hash, twin.score});
        continue;
      }
      // The best language of the family.
      Best found;
      if (tables[c]) {
        found = bestOf(candidate.family, words);
      } else {
        for (std::size_t m = 0; m < familyModels.size(); ++m) {
          const std::int64_t sum = sums[m] + wordCost(models[familyModels[m]], words);
          if (sum < found.cost) found = {sum, familyModels[m], runSums[m]};
        }
      }
      const std::int64_t best = found.cost;
      const std::size_t bestModel = found.model;
      if (best == std::numeric_limits<std::int64_t>::max()) continue;  // no model of its family
      // Signs alone say nothing of a language: a reading that is ASCII text and signs is scored
      // as that where it costs less so (its runs of ASCII letters next to a sign still under the
      // best language).
      const bool plainSigns = signs >= 0 && signs + found.runs < best;
      const std::int64_t score = (plainSigns ? signs + found.runs : best) + penalty;
      readings.push_back({c, score + prior, bestModel, plainSigns, hash, score});
    }
  }
  if (readings.empty()) return d;

  std::sort(readings.begin(), readings.end(), cheaper);
  const Reading& winner = readings.front();
  auto languageOf = [&](const Reading& r) {
    return r.plainSigns ? std::string_view() : models[r.model].name;
  };
  d.codePage = candidates_[winner.candidate].codePage;
  d.language = languageOf(winner);
  d.basis = Basis::scored;
  for (const Reading& r : readings)
    d.scores.push_back({candidates_[r.candidate].codePage, r.total, languageOf(r)});
  for (std::size_t r = 1; r < readings.size(); ++r) {
    if (readings[r].hash == winner.hash) continue;
    d.runnerUp = candidates_[readings[r].candidate].codePage;
    const double gap = static_cast<double>(readings[r].total - winner.total) / 8.0;
    d.confidence = 1.0 / (1.0 + std::exp(-gap));
    break;
  }
  if (segments_.size() < 2) return d;

  // A part of the file that another code page reads clearly better: every segment's cost under
  // each reading, a reading of the winner's family under the winner's language (the two code
  // pages of one file are mostly of one language; the other's best language for the whole file
  // is what the winner's part of the file looks like in it).
  const Family winnerFamily = candidates_[winner.candidate].family;
  KeyCounts known;  // the cost of each pair met under the model of the reading at hand
  auto segmentCosts = [&](const Reading& r, std::vector<std::int64_t>& cost,
                          std::vector<std::uint64_t>& hash, const std::vector<char>* only) {
    cost.assign(segments_.size(), 0);
    hash.assign(segments_.size(), 0);
    const bool signsOnly = r.plainSigns;
    const LanguageModel& model =
        models[candidates_[r.candidate].family == winnerFamily && !winner.plainSigns ? winner.model
                                                                                    : r.model];
    known.clear();
    auto onSegment = [&](std::size_t k, const char32_t* sym, std::size_t n,
                         std::uint64_t segment) {
      std::int64_t sum = 0;
      std::int64_t runs = 0;  // of the pairs of ASCII letters alone
      std::array<std::uint32_t, 9> words{};
      std::int64_t signs = 0;
      const std::int64_t penalty = scanSegment(
          sym, n,
          [&](char32_t a, char32_t b) {
            if (a < 0x80 && b < 0x80) {
              const std::int64_t pair = pairCost(model, a, b);
              sum += pair;
              runs += pair;
              return;
            }
            const std::uint64_t key = eventKey(a, b);
            std::uint32_t pair;
            if (!known.find(key, pair))
              known[key] = pair = static_cast<std::uint32_t>(pairCost(model, a, b));
            sum += pair;
          },
          words, signs);
      cost[k] = (signsOnly ? signs + runs : sum + wordCost(model, words)) + penalty;
      hash[k] = segment;
      return true;
    };
    return read(r.candidate, onSegment, only).has_value();
  };
  std::vector<std::int64_t> winnerCost, otherCost;
  std::vector<std::uint64_t> winnerHash, otherHash;
  std::vector<char> differs(segments_.size());
  if (!segmentCosts(winner, winnerCost, winnerHash, nullptr)) return d;
  std::int64_t bestGain = 0;
  std::size_t compared = 0;
  for (std::size_t r = 1; r < readings.size() && compared < kMixedReadings; ++r) {
    const Reading& other = readings[r];
    if (other.hash == winner.hash) continue;
    // Two readings through tables differ in a segment exactly where it has a byte that the
    // tables read apart: only those segments need the other reading.
    const std::vector<char>* only = nullptr;
    if (tables[winner.candidate] && tables[other.candidate]) {
      std::array<bool, 256> apart{};
      for (std::size_t b = 0x80; b < 256; ++b)
        apart[b] = tables[winner.candidate]->codePoint[b] != tables[other.candidate]->codePoint[b];
      for (std::size_t k = 0; k < segments_.size(); ++k) {
        const Segment& seg = segments_[k];
        differs[k] = 0;
        for (std::size_t i = seg.begin; i < seg.begin + seg.size && !differs[k]; ++i)
          differs[k] = apart[static_cast<unsigned char>(sample_[i])] ? 1 : 0;
      }
      only = &differs;
    }
    if (!segmentCosts(other, otherCost, otherHash, only)) continue;
    ++compared;
    std::int64_t gain = 0;
    std::size_t parts = 0;
    for (std::size_t k = 0; k < otherCost.size(); ++k) {
      const bool readApart = only != nullptr ? differs[k] != 0 : otherHash[k] != winnerHash[k];
      const std::int64_t better = winnerCost[k] - otherCost[k];
      if (better > kMixedMargin && readApart) {
        gain += better;
        ++parts;
      }
    }
    if (parts >= 2 && gain >= kMixedGain && gain > bestGain) {
      bestGain = gain;
      d.mixedWith = candidates_[readings[r].candidate].codePage;
    }
  }
  return d;
}

Detection detect(std::string_view bytes, std::vector<Candidate> candidates) {
  Detector detector(std::move(candidates));
  detector.feed(bytes);
  return detector.finish();
}

std::optional<Family> familyOf(codecs::Script script) noexcept {
  using codecs::Script;
  switch (script) {
    case Script::Unicode: return std::nullopt;
    case Script::Western: return Family::western;
    case Script::CentralEuropean: return Family::central;
    case Script::Cyrillic: return Family::cyrillic;
    case Script::Greek: return Family::greek;
    case Script::Turkish: return Family::turkish;
    case Script::Hebrew: return Family::hebrew;
    case Script::Arabic: return Family::arabic;
    case Script::Baltic: return Family::baltic;
    case Script::Vietnamese: return Family::vietnamese;
    case Script::Thai: return Family::thai;
    case Script::Japanese: return Family::japanese;
    case Script::ChineseSimplified: return Family::chineseSimplified;
    case Script::ChineseTraditional: return Family::chineseTraditional;
    case Script::Korean: return Family::korean;
  }
  return std::nullopt;
}

std::vector<Candidate> registryCandidates() {
  std::vector<Candidate> out;
  for (const codecs::CodePage& cp : codecs::kCodePages) {
    const std::optional<Family> family = familyOf(cp.script);
    if (!family || cp.number == 20127 || cp.number == 50227) continue;
    out.push_back({cp.number, [number = cp.number] { return codecs::makeDecoder(number); },
                   *family, cp.highBytes != nullptr});
  }
  return out;
}

std::string_view familyName(Family family) noexcept {
  switch (family) {
    case Family::western: return "Western";
    case Family::central: return "Central European";
    case Family::cyrillic: return "Cyrillic";
    case Family::greek: return "Greek";
    case Family::turkish: return "Turkish";
    case Family::baltic: return "Baltic";
    case Family::hebrew: return "Hebrew";
    case Family::arabic: return "Arabic";
    case Family::thai: return "Thai";
    case Family::vietnamese: return "Vietnamese";
    case Family::japanese: return "Japanese";
    case Family::chineseSimplified: return "Chinese (simplified)";
    case Family::chineseTraditional: return "Chinese (traditional)";
    case Family::korean: return "Korean";
  }
  return "";
}

}  // namespace ravelkin::detect
