#include "detect/Detector.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <unordered_map>
#include <utility>

#include "simd/Kernels.hpp"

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

// Symbols below 0x80 are the ASCII classes; these two never occur in the models.
constexpr char32_t kBadSymbol = 0xFFFFFFFEu;
constexpr char32_t kControlSymbol = 0xFFFFFFFFu;

// How much less likely a file is to be in a code page than in the most likely one of its kind,
// before its content is looked at: what tells apart readings that are the same text.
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
    default: return 16;
  }
}

char32_t asciiClass(unsigned char b) noexcept {
  if (b >= 'A' && b <= 'Z') return static_cast<char32_t>(b - 'A' + 'a');
  if (b >= 'a' && b <= 'z') return b;
  if (b >= '0' && b <= '9') return '0';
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
    if (c < 0x80) continue;
    const char32_t prev = i > 0 && !special(sym[i - 1]) ? sym[i - 1] : U' ';
    event(prev, c);
    if (i + 1 < n && sym[i + 1] < 0x80) event(c, sym[i + 1]);
  }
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
  return std::int64_t{model.chars[static_cast<std::size_t>(ib)] & 0xFFu} + model.backoffCost;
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
      if (!blockOpen_ && unseen_ == 0) {
        // Every byte value of the file so far is in the sample: nothing more to look for here.
        asciiRun_ = 0;
        context_.clear();
        i = blockEnd;
        continue;
      }
      const std::size_t j = simd::scalar::skipAscii(s, i, blockEnd);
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
    std::uint64_t hash;
    std::vector<std::int64_t> segmentCost;
    std::vector<std::uint64_t> segmentHash;
  };
  std::vector<Reading> readings;
  std::string text;
  std::vector<std::size_t> ends;  // where each segment's text ends in `text`
  std::vector<char32_t> symbols;
  std::vector<std::size_t> symbolEnds;
  std::unordered_map<std::uint64_t, std::pair<std::uint32_t, std::int64_t>> events;

  for (std::size_t c = 0; c < candidates_.size(); ++c) {
    const Candidate& candidate = candidates_[c];
    std::unique_ptr<codecs::Decoder> decoder;
    try {
      decoder = candidate.makeDecoder();
    } catch (const std::exception&) {
      continue;  // not available on this platform
    }
    if (!decoder) continue;
    text.clear();
    ends.clear();
    for (std::size_t k = 0; k < segments_.size(); ++k) {
      const Segment& seg = segments_[k];
      decoder->decode(std::string_view(sample_).substr(seg.begin, seg.size + 1),
                      k + 1 == segments_.size(), text);
      ends.push_back(text.size());
    }
    // The symbols, segment by segment.
    symbols.clear();
    symbolEnds.clear();
    std::vector<char32_t> part;
    std::size_t from = 0;
    for (const std::size_t end : ends) {
      symbolsOf(std::string_view(text).substr(from, end - from), part);
      symbols.insert(symbols.end(), part.begin(), part.end());
      symbolEnds.push_back(symbols.size());
      from = end;
    }
    events.clear();
    std::int64_t penalty = 0;
    std::size_t at = 0;
    for (const std::size_t end : symbolEnds) {
      penalty += forEachEvent(symbols.data() + at, end - at, [&](char32_t a, char32_t b) {
        ++events[eventKey(a, b)].first;
      });
      at = end;
    }
    // The best language of the family.
    std::int64_t best = std::numeric_limits<std::int64_t>::max();
    std::size_t bestModel = 0;
    for (std::size_t m = 0; m < models.size(); ++m) {
      if (models[m].family != candidate.family) continue;
      std::int64_t sum = 0;
      for (const auto& [key, value] : events)
        sum += value.first * pairCost(models[m], static_cast<char32_t>(key >> 32),
                                      static_cast<char32_t>(key & 0xFFFFFFFFu));
      if (sum < best) {
        best = sum;
        bestModel = m;
      }
    }
    if (best == std::numeric_limits<std::int64_t>::max()) continue;  // no model of its family
    for (auto& [key, value] : events)
      value.second = pairCost(models[bestModel], static_cast<char32_t>(key >> 32),
                              static_cast<char32_t>(key & 0xFFFFFFFFu));
    Reading reading{c, best + penalty + priorCost(candidate.codePage), bestModel, hashOf(text),
                    {}, {}};
    at = 0;
    from = 0;
    for (std::size_t k = 0; k < symbolEnds.size(); ++k) {
      std::int64_t cost = 0;
      const std::int64_t segmentPenalty =
          forEachEvent(symbols.data() + at, symbolEnds[k] - at, [&](char32_t a, char32_t b) {
            cost += events.find(eventKey(a, b))->second.second;
          });
      cost += segmentPenalty;
      reading.segmentCost.push_back(cost);
      reading.segmentHash.push_back(hashOf(std::string_view(text).substr(from, ends[k] - from)));
      at = symbolEnds[k];
      from = ends[k];
    }
    readings.push_back(std::move(reading));
  }
  if (readings.empty()) return d;

  std::stable_sort(readings.begin(), readings.end(),
                   [](const Reading& a, const Reading& b) { return a.total < b.total; });
  const Reading& winner = readings.front();
  d.codePage = candidates_[winner.candidate].codePage;
  d.language = models[winner.model].name;
  d.basis = Basis::scored;
  for (const Reading& r : readings)
    d.scores.push_back({candidates_[r.candidate].codePage, r.total, models[r.model].name});
  for (std::size_t r = 1; r < readings.size(); ++r) {
    if (readings[r].hash == winner.hash) continue;
    d.runnerUp = candidates_[readings[r].candidate].codePage;
    const double gap = static_cast<double>(readings[r].total - winner.total) / 8.0;
    d.confidence = 1.0 / (1.0 + std::exp(-gap));
    break;
  }
  // A part of the file that another code page reads clearly better.
  std::int64_t bestGain = 0;
  for (std::size_t r = 1; r < readings.size(); ++r) {
    std::int64_t gain = 0;
    std::size_t parts = 0;
    for (std::size_t k = 0; k < segments_.size(); ++k) {
      const std::int64_t better = winner.segmentCost[k] - readings[r].segmentCost[k];
      if (better > kMixedMargin && readings[r].segmentHash[k] != winner.segmentHash[k]) {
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
