// The code page of a file chosen from its content.
//
// A Detector is fed the file's bytes piece by piece and then says which of its candidate code
// pages reads the file best:
//   1. a byte-order mark (UTF-8, UTF-16, UTF-32) decides;
//   2. otherwise UTF-32 and UTF-16 without a mark are found from where their zero bytes fall;
//   3. otherwise a file that is all well-formed UTF-8 (plain ASCII included) is UTF-8;
//   4. otherwise every candidate decodes a sample of the file's non-ASCII text, and each reading
//      is scored under the language models of the candidate's family: how likely its characters
//      and their pairs are (a Latin letter inside an ASCII word is likely, a CJK character there
//      is not), and the pairs of ASCII letters next to a non-ASCII character, with heavy costs
//      for U+FFFD (bytes that map to nothing) and control characters. The cheapest reading wins.
// Memory stays bounded whatever the file's size: the sample is at most kSampleBudget bytes of
// non-ASCII text and its context, taken from pieces of the file spread over its whole length
// (the file is cut into blocks; once the sample is full every other block's part is dropped and
// only every other block sampled from then on), and besides, for every non-ASCII byte value the
// file has and the sample lacks, the first run of characters it occurs in (at most 128 runs of
// at most 512 bytes): a byte that tells two code pages apart is scored wherever it is. The UTF-8
// check reads every byte; the search for byte values stops once the sample has them all, or once
// it has found none for kRareSearch bytes (a value not met in the first megabytes of a file is
// not looked for in the rest but where blocks are sampled).
// A large file need not be read to its end: its start decides a mark and the zero-byte patterns,
// and past kFirstCheck bytes a file that is not UTF-8 and whose sample reads clearly one way is
// decided there (done()). Single-byte candidates are scored from a table of their bytes, not
// decoded.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "codecs/Decoder.hpp"
#include "codecs/Registry.hpp"
#include "detect/Models.hpp"

namespace ravelkin::detect {

// A code page the detector may choose: its number (Windows numbering), a way to make a lenient
// decoder for it (one U+FFFD per byte that starts no character), and its family, whose language
// models score its readings.
struct Candidate {
  std::int32_t codePage;
  std::function<std::unique_ptr<codecs::Decoder>()> makeDecoder;
  Family family;
  // Whether every byte is one character, ASCII itself: its readings are then scored from a
  // table of the bytes (read once from its decoder) rather than decoded; a decoder that does not
  // read so is decoded as any other.
  bool singleByte = false;
};

// How the choice was made.
enum class Basis : std::uint8_t {
  mark,       // a byte-order mark
  utf8,       // the whole file is well-formed UTF-8
  zeroBytes,  // UTF-16 or UTF-32 from the pattern of its zero bytes
  scored,     // the best-scored reading among the candidates
  fallback,   // no candidate: the first one (or 0 if there is none)
};

struct Detection {
  std::int32_t codePage = 0;
  // The best-scored candidate whose reading of the sample differs from the chosen one; 0 if
  // there is none (or the choice was not scored).
  std::int32_t runnerUp = 0;
  // How sure the choice is, 0.5 to 1: the winner's share of the probability of the two readings
  // under the models (1 for a mark, UTF-8 and zero-byte patterns; 1 if there is no runner-up).
  double confidence = 1.0;
  // The language of the best model ("de", "zh_CN"); empty if unscored, or if the reading has no
  // non-ASCII letters (only signs: a no-break space, dashes, quotes, an ellipsis).
  std::string_view language;
  Basis basis = Basis::fallback;
  std::size_t markLength = 0;  // bytes of a byte-order mark to skip
  // Another candidate that reads a part of the file clearly better than the chosen one (a file
  // of two encodings); 0 if none.
  std::int32_t mixedWith = 0;
  // Every scored reading, cheapest first: its code page, its cost in eighths of a nat (the
  // winner's is the smallest) and its best language. A decoded (multi-byte) reading whose cost
  // over part of the sample already puts it behind the winner, the runner-up and every reading
  // the mixed check compares is left off.
  struct Score {
    std::int32_t codePage;
    std::int64_t cost;
    std::string_view language;
  };
  std::vector<Score> scores;
};

class Detector {
 public:
  // The size of the sample, and of the blocks it is taken from.
  static constexpr std::size_t kSampleBudget = 128 * 1024;
  static constexpr std::size_t kBlockSize = 64 * 1024;
  static constexpr std::size_t kBlockQuota = 2 * 1024;
  // Where the start of a file decides a mark and the zero-byte patterns, where a choice may be
  // made before the end, and how far ahead the best reading must be for that.
  static constexpr std::size_t kHeadSize = 64 * 1024;
  static constexpr std::uint64_t kFirstCheck = 12 * 1024 * 1024;
  static constexpr std::int64_t kClearGap = 800;  // eighths of a nat

  explicit Detector(std::vector<Candidate> candidates);
  ~Detector();
  Detector(const Detector&) = delete;
  Detector& operator=(const Detector&) = delete;

  // The next piece of the file; pieces may have any size.
  void feed(std::string_view bytes);
  // Whether the choice is made and the rest of the file need not be fed (what is fed is then
  // ignored): after the first kHeadSize bytes where they have a byte-order mark or the zero bytes
  // of UTF-16 or UTF-32; at kFirstCheck bytes and every doubling of it, where the file is not
  // UTF-8, its sample has had all the byte values it is going to look for (see kRareSearch) and
  // its best reading is ahead of every other by kClearGap with no part read better by another.
  bool done() const noexcept;
  // The choice, once the whole file has been fed (or done() has said so). Call once.
  Detection finish();

 private:
  struct Segment {
    std::size_t begin;  // in sample_
    std::size_t size;   // without the separator after it
    std::size_t block;  // kRareBlock: taken for a byte value, never thinned out
  };

  void checkUtf8(std::string_view bytes);
  void sample(std::string_view bytes);
  void openSegment();
  void closeSegment();
  void thin();
  void checkEarly();
  std::optional<Detection> byHead() const;
  Detection score() const;

  std::vector<Candidate> candidates_;
  std::string head_;  // the first bytes, for the marks and the zero-byte patterns
  std::uint64_t offset_ = 0;
  std::uint64_t nextCheck_ = kFirstCheck;
  std::optional<Detection> decided_;  // the choice made before the end of the file

  bool utf8_ = true;
  std::string utf8Carry_;  // a sequence cut by the end of a piece

  std::string sample_;  // the segments, each followed by a line feed
  std::vector<Segment> segments_;
  static constexpr std::size_t kRareBlock = static_cast<std::size_t>(-1);
  static constexpr std::size_t kRareRun = 256;  // the longest run taken for a byte it has

  // The search for byte values the sample lacks ends this far past where it last found one.
  static constexpr std::uint64_t kRareSearch = 4 * 1024 * 1024;
  std::uint64_t lastNewValue_ = 0;  // about where the sample last got a byte value it lacked

  std::size_t sampled_ = 0;      // bytes of sample_ from sampled blocks
  std::array<bool, 256> seen_{};  // byte values the sample has
  unsigned unseen_ = 128;         // non-ASCII byte values it lacks
  bool rare_ = false;             // the open segment was taken for a byte value it has
  std::size_t stride_ = 1;       // blocks sampled: those whose number is a multiple of this
  std::size_t block_ = 0;        // the block being read
  std::size_t blockTaken_ = 0;   // bytes of segments taken from it
  bool blockOpen_ = true;        // whether this block is still sampled
  std::string context_;          // the last ASCII bytes before the position, at most kContext
  // ASCII bytes in a row before the position (capped); the start of the file counts as two, as
  // a character starts there.
  std::size_t asciiRun_ = 2;
  bool inSegment_ = false;
  std::size_t segmentBegin_ = 0;  // where the open segment starts in sample_
};

// Detects the code page of a whole text in memory.
Detection detect(std::string_view bytes, std::vector<Candidate> candidates);

// The family of language models that scores the readings of a code page of `script`; none for
// the Unicode encodings, which marks, zero bytes and the UTF-8 check find.
std::optional<Family> familyOf(codecs::Script script) noexcept;

// Every code page of the registry the detector chooses among, in the registry's order: all but
// the Unicode ones, US-ASCII and ISO-2022-CN (seven-bit code pages, whose every reading of a
// non-ASCII byte is U+FFFD), each with the registry's decoder and the family of its script.
std::vector<Candidate> registryCandidates();

// The name of a family's script ("Western", "Central European", ...).
std::string_view familyName(Family family) noexcept;

}  // namespace ravelkin::detect
