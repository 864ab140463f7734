#include "detect/Detector.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <unordered_map>
#include <utility>

#include "simd/Reference.hpp"

namespace ravelkin::detect {
namespace {

constexpr std::size_t kHeadSize = 64 * 1024;  // what the zero-byte patterns look at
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

char32_t asciiClass(unsigned char b) noexcept {
  if (b >= 'A' && b <= 'Z') return static_cast<char32_t>(b - 'A' + 'a');
  if (b >= 'a' && b <= 'z') return b;
  if (b >= '0' && b <= '9') return '0';
  if (b == '\n') return kLineSymbol;
  if (b == ' ' || (b >= '\t' && b <= '\r')) return ' ';
  if (b < 0x20 || b == 0x7F) return kControlSymbol;
  return '.';
}

// The symbols of a reading (its UTF-8 text, as decoders write it).
void symbolsOf(std::string_view text, std::vector<char32_t>& out) {
  out.clear();
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t n = text.size();
  for (std::size_t i = 0; i < n;) {
    const unsigned char b = s[i];
    if (b < 0x80) {
      out.push_back(asciiClass(b));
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
    if (c == 0xFFFD)
      out.push_back(kBadSymbol);
    else if (c < 0xA0 || (c >= 0xE000 && c < 0xF900))
      out.push_back(kControlSymbol);
    else
      out.push_back(c);
  }
}

bool special(char32_t c) noexcept { return c == kBadSymbol || c == kControlSymbol; }

// A symbol as the characters and pairs see it.
char32_t plain(char32_t c) noexcept { return c == kLineSymbol ? U' ' : c; }

bool asciiLetter(char32_t c) noexcept { return c >= 'a' && c <= 'z'; }

// A letter of a word (the special symbols are none).
bool letter(char32_t c) noexcept {
  return asciiLetter(c) || (c >= 0x80 && c < 0x110000 && !isSign(c));
}

// Calls event(a, b) for every scored pair of a run of symbols (each pair with a non-ASCII
// symbol, once) and returns the costs of its bad and control symbols.
template <class Event>
std::int64_t forEachEvent(const char32_t* sym, std::size_t n, Event&& event) {
  std::int64_t penalty = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const char32_t c = sym[i];
    if (c == kBadSymbol) {
      penalty += kBadCost;
      continue;
    }
    if (c == kControlSymbol) {
      penalty += kControlCost;
      continue;
    }
    if (c < 0x80 || c == kLineSymbol) continue;
    const char32_t prev = i > 0 && !special(sym[i - 1]) ? plain(sym[i - 1]) : U' ';
    event(prev, c);
    if (i + 1 < n && plain(sym[i + 1]) < 0x80) event(c, plain(sym[i + 1]));
  }
  return penalty;
}

// Counts, for every word of a run of symbols with a non-ASCII letter, how it stands among the
// words of its line (LanguageModel::wordCosts).
void countWords(const char32_t* sym, std::size_t n, std::array<std::uint32_t, 9>& counts) {
  int before = 0;   // the word before the one being read: 0 none, 1 ASCII, 2 non-ASCII
  int pending = 0;  // the `before` of a non-ASCII word whose next word is not known yet
  bool hasPending = false;
  int current = 0;  // the word being read: 0 none yet, else as `before`
  auto endWord = [&] {
    if (current == 0) return;
    if (hasPending) ++counts[static_cast<std::size_t>(pending * 3 + current)];
    hasPending = current == 2;
    pending = before;
    before = current;
    current = 0;
  };
  auto endLine = [&] {
    endWord();
    if (hasPending) ++counts[static_cast<std::size_t>(pending * 3)];
    hasPending = false;
    before = 0;
  };
  for (std::size_t i = 0; i < n; ++i) {
    const char32_t c = sym[i];
    if (c == kLineSymbol)
      endLine();
    else if (letter(c))
      current = std::max(current, c >= 0x80 ? 2 : 1);
    else
      endWord();
  }
  endLine();
}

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

// The cost of a run of symbols as ASCII text with signs, or -1 if it has other non-ASCII
// characters.
std::int64_t plainSignsCost(const char32_t* sym, std::size_t n) noexcept {
  std::int64_t cost = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const char32_t c = sym[i];
    if (c < 0x80 || c == kLineSymbol || special(c)) continue;
    const unsigned touch = plainSign(c);
    if (touch == kNotASign) return -1;
    const bool left = i > 0 && asciiLetter(sym[i - 1]);
    const bool right = i + 1 < n && asciiLetter(sym[i + 1]);
    const bool fits = (!left || (touch & kLeft)) && (!right || (touch & kRight)) &&
                      (!(left && right) || touch == kBetween);
    cost += fits ? kSignCost : kSignInWordCost;
  }
  return cost;
}

// The position of a symbol in a model's characters, or -1.
int indexIn(const LanguageModel& model, char32_t c) noexcept {
  const std::uint32_t key = static_cast<std::uint32_t>(c) << 8;
  const auto it = std::lower_bound(model.chars.begin(), model.chars.end(), key);
  if (it == model.chars.end() || (*it >> 8) != c) return -1;
  return static_cast<int>(it - model.chars.begin());
}

std::int64_t pairCost(const LanguageModel& model, char32_t a, char32_t b) noexcept {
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

std::uint64_t hashOf(std::string_view text) noexcept {
  std::uint64_t h = 0xCBF29CE484222325ull;
  for (const char ch : text) {
    h ^= static_cast<unsigned char>(ch);
    h *= 0x100000001B3ull;
  }
  return h;
}

std::uint64_t eventKey(char32_t a, char32_t b) noexcept {
  return (std::uint64_t{a} << 32) | b;
}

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
  if (head_.size() < kHeadSize) head_.append(bytes.substr(0, kHeadSize - head_.size()));
  if (utf8_) checkUtf8(bytes);
  sample(bytes);
  offset_ += bytes.size();
}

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

Detection Detector::finish() {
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
  };
  std::vector<Reading> readings;
  std::string text;
  std::vector<std::size_t> ends;  // where each segment's text ends in `text`
  std::vector<char32_t> symbols;
  std::vector<std::size_t> symbolEnds;  // where each segment's symbols end in `symbols`
  std::vector<char32_t> part;
  std::unordered_map<std::uint64_t, std::pair<std::uint32_t, std::int64_t>> events;

  // Decodes the sample as a candidate reads it into text and symbols; false if the candidate
  // has no decoder here.
  auto read = [&](const Candidate& candidate) {
    std::unique_ptr<codecs::Decoder> decoder;
    try {
      decoder = candidate.makeDecoder();
    } catch (const std::exception&) {
      return false;  // not available on this platform
    }
    if (!decoder) return false;
    text.clear();
    ends.clear();
    for (std::size_t k = 0; k < segments_.size(); ++k) {
      const Segment& seg = segments_[k];
      decoder->decode(std::string_view(sample_).substr(seg.begin, seg.size + 1),
                      k + 1 == segments_.size(), text);
      ends.push_back(text.size());
    }
    symbols.clear();
    symbolEnds.clear();
    std::size_t from = 0;
    for (const std::size_t end : ends) {
      symbolsOf(std::string_view(text).substr(from, end - from), part);
      symbols.insert(symbols.end(), part.begin(), part.end());
      symbolEnds.push_back(symbols.size());
      from = end;
    }
    return true;
  };
  auto wordCost = [](const LanguageModel& model, const std::array<std::uint32_t, 9>& counts) {
    std::int64_t sum = 0;
    for (std::size_t k = 0; k < counts.size(); ++k) sum += counts[k] * model.wordCosts[k];
    return sum;
  };

  for (std::size_t c = 0; c < candidates_.size(); ++c) {
    const Candidate& candidate = candidates_[c];
    if (!read(candidate)) continue;
    events.clear();
    std::int64_t penalty = 0;
    std::int64_t signs = 0;  // the reading as ASCII text with signs; -1 if it is not that
    std::array<std::uint32_t, 9> words{};
    std::size_t at = 0;
    for (const std::size_t end : symbolEnds) {
      penalty += forEachEvent(symbols.data() + at, end - at, [&](char32_t a, char32_t b) {
        ++events[eventKey(a, b)].first;
      });
      countWords(symbols.data() + at, end - at, words);
      const std::int64_t segmentSigns = plainSignsCost(symbols.data() + at, end - at);
      signs = signs < 0 || segmentSigns < 0 ? -1 : signs + segmentSigns;
      at = end;
    }
    // The best language of the family.
    std::int64_t best = std::numeric_limits<std::int64_t>::max();
    std::size_t bestModel = 0;
    for (std::size_t m = 0; m < models.size(); ++m) {
      if (models[m].family != candidate.family) continue;
      std::int64_t sum = wordCost(models[m], words);
      for (const auto& [key, value] : events)
        sum += value.first * pairCost(models[m], static_cast<char32_t>(key >> 32),
                                      static_cast<char32_t>(key & 0xFFFFFFFFu));
      if (sum < best) {
        best = sum;
        bestModel = m;
      }
    }
    if (best == std::numeric_limits<std::int64_t>::max()) continue;  // no model of its family
    // Signs alone say nothing of a language: a reading that is ASCII text and signs is scored as
    // that where it costs less so.
    const bool plainSigns = signs >= 0 && signs < best;
    const std::int64_t total =
        (plainSigns ? signs : best) + penalty + priorCost(candidate.codePage);
    readings.push_back({c, total, bestModel, plainSigns, hashOf(text)});
  }
  if (readings.empty()) return d;

  std::stable_sort(readings.begin(), readings.end(),
                   [](const Reading& a, const Reading& b) { return a.total < b.total; });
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
  auto segmentCosts = [&](const Reading& r, std::vector<std::int64_t>& cost,
                          std::vector<std::uint64_t>& hash) {
    cost.clear();
    hash.clear();
    if (!read(candidates_[r.candidate])) return false;
    const bool signsOnly = r.plainSigns;
    const LanguageModel& model =
        models[candidates_[r.candidate].family == winnerFamily && !winner.plainSigns ? winner.model
                                                                                    : r.model];
    std::size_t at = 0;
    std::size_t from = 0;
    for (std::size_t k = 0; k < symbolEnds.size(); ++k) {
      const char32_t* sym = symbols.data() + at;
      const std::size_t n = symbolEnds[k] - at;
      std::int64_t sum = 0;
      const std::int64_t penalty =
          forEachEvent(sym, n, [&](char32_t a, char32_t b) { sum += pairCost(model, a, b); });
      if (signsOnly) {
        sum = plainSignsCost(sym, n);
      } else {
        std::array<std::uint32_t, 9> words{};
        countWords(sym, n, words);
        sum += wordCost(model, words);
      }
      cost.push_back(sum + penalty);
      hash.push_back(hashOf(std::string_view(text).substr(from, ends[k] - from)));
      at = symbolEnds[k];
      from = ends[k];
    }
    return true;
  };
  std::vector<std::int64_t> winnerCost, otherCost;
  std::vector<std::uint64_t> winnerHash, otherHash;
  if (!segmentCosts(winner, winnerCost, winnerHash)) return d;
  std::int64_t bestGain = 0;
  std::size_t compared = 0;
  for (std::size_t r = 1; r < readings.size() && compared < kMixedReadings; ++r) {
    if (readings[r].hash == winner.hash || !segmentCosts(readings[r], otherCost, otherHash))
      continue;
    ++compared;
    std::int64_t gain = 0;
    std::size_t parts = 0;
    for (std::size_t k = 0; k < otherCost.size(); ++k) {
      const std::int64_t better = winnerCost[k] - otherCost[k];
      if (better > kMixedMargin && otherHash[k] != winnerHash[k]) {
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
                   *family});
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
