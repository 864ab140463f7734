// The AVX2 path: the kernels 32 bytes at a time. UTF-8 is validated with three table look-ups
// per block (the high and low nibble of each byte and the high nibble of the next one give the
// errors of every two-byte pattern), and a check that the third and fourth bytes of longer
// sequences are continuations; the line breaks come from the same loads. Any error sends the
// piece to the scalar rules, which find its exact place.
//
// The validation by three nibble look-ups is the method of John Keiser and Daniel Lemire,
// "Validating UTF-8 in less than one instruction per byte", Software: Practice and Experience
// 51(5), 2021 (doi:10.1002/spe.2920).
#if defined(__x86_64__) || defined(__i386__)

#define RAVELKIN_KERNELS_AVX2 1
#include "simd/Kernels.hpp"

namespace ravelkin::simd::avx2 {

namespace {

struct Avx2 {
  static constexpr std::size_t kWidth = 32;
  static constexpr std::uint32_t kFull = 0xFFFFFFFFu;

  static Avx2 load(const void* p) noexcept {
    return {_mm256_loadu_si256(static_cast<const __m256i*>(p))};
  }
  void store(void* p) const noexcept { _mm256_storeu_si256(static_cast<__m256i*>(p), v); }
  static Avx2 splat(char c) noexcept { return {_mm256_set1_epi8(c)}; }

  Avx2 operator==(Avx2 b) const noexcept { return {_mm256_cmpeq_epi8(v, b.v)}; }
  Avx2 operator|(Avx2 b) const noexcept { return {_mm256_or_si256(v, b.v)}; }
  Avx2 operator&(Avx2 b) const noexcept { return {_mm256_and_si256(v, b.v)}; }
  Avx2 operator^(Avx2 b) const noexcept { return {_mm256_xor_si256(v, b.v)}; }
  Avx2 operator-(Avx2 b) const noexcept { return {_mm256_sub_epi8(v, b.v)}; }
  static Avx2 andNot(Avx2 a, Avx2 b) noexcept { return {_mm256_andnot_si256(a.v, b.v)}; }
  static Avx2 minU(Avx2 a, Avx2 b) noexcept { return {_mm256_min_epu8(a.v, b.v)}; }
  static Avx2 greater(Avx2 a, Avx2 b) noexcept { return {_mm256_cmpgt_epi8(a.v, b.v)}; }

  std::uint32_t mask() const noexcept {
    return static_cast<std::uint32_t>(_mm256_movemask_epi8(v));
  }
  bool anyHigh() const noexcept { return mask() != 0; }
  static std::uint64_t countBits(std::uint32_t x) noexcept {
    return static_cast<unsigned>(__builtin_popcount(x));
  }

  struct Tally {
    void add(Avx2, std::uint32_t lfs) noexcept { total += countBits(lfs); }
    std::uint64_t take() noexcept {
      const std::uint64_t t = total;
      total = 0;
      return t;
    }
    std::uint64_t total = 0;
  };

  __m256i v;
};

// Error classes of a pair of bytes (first, second).
constexpr std::uint8_t kTooShort = 1 << 0;    // lead byte or ASCII, then a lead byte
                                              // (or a lead byte, then ASCII)
constexpr std::uint8_t kTooLong = 1 << 1;     // ASCII, then a continuation
constexpr std::uint8_t kOverlong3 = 1 << 2;   // E0 80..9F
constexpr std::uint8_t kTooLarge = 1 << 3;    // F4 90..BF, F5..FF 90..BF
constexpr std::uint8_t kSurrogate = 1 << 4;   // ED A0..BF
constexpr std::uint8_t kOverlong2 = 1 << 5;   // C0 or C1, then a continuation
constexpr std::uint8_t kTooLarge1000 = 1 << 6;  // F5..FF 80..8F
constexpr std::uint8_t kOverlong4 = 1 << 6;   // F0 80..8F
constexpr std::uint8_t kTwoConts = 1 << 7;    // continuation, then continuation
constexpr std::uint8_t kCarry = kTooShort | kTooLong | kTwoConts;

inline __m256i table(std::uint8_t a0, std::uint8_t a1, std::uint8_t a2,
                                   std::uint8_t a3, std::uint8_t a4, std::uint8_t a5,
                                   std::uint8_t a6, std::uint8_t a7, std::uint8_t a8,
                                   std::uint8_t a9, std::uint8_t a10, std::uint8_t a11,
                                   std::uint8_t a12, std::uint8_t a13, std::uint8_t a14,
                                   std::uint8_t a15) noexcept {
  const __m128i t = _mm_setr_epi8(
      static_cast<char>(a0), static_cast<char>(a1), static_cast<char>(a2),
      static_cast<char>(a3), static_cast<char>(a4), static_cast<char>(a5),
      static_cast<char>(a6), static_cast<char>(a7), static_cast<char>(a8),
      static_cast<char>(a9), static_cast<char>(a10), static_cast<char>(a11),
      static_cast<char>(a12), static_cast<char>(a13), static_cast<char>(a14),
      static_cast<char>(a15));
  return _mm256_broadcastsi128_si256(t);
}

inline __m256i highNibbles(__m256i v) noexcept {
  return _mm256_and_si256(_mm256_srli_epi16(v, 4), _mm256_set1_epi8(0x0F));
}

// The UTF-8 tables and constants, built once per call of the kernel.
struct Utf8Tables {
  __m256i byte1High, byte1Low, byte2High, incompleteLimit;
};

inline Utf8Tables makeTables() noexcept {
  Utf8Tables t;
  t.byte1High = table(
      // 0_______: ASCII first
      kTooLong, kTooLong, kTooLong, kTooLong, kTooLong, kTooLong, kTooLong, kTooLong,
      // 10______: continuation first
      kTwoConts, kTwoConts, kTwoConts, kTwoConts,
      // 1100____, 1101____: two-byte lead
      kTooShort | kOverlong2, kTooShort,
      // 1110____: three-byte lead
      kTooShort | kOverlong3 | kSurrogate,
      // 1111____: four-byte lead (or worse)
      kTooShort | kTooLarge | kTooLarge1000 | kOverlong4);
  t.byte1Low = table(
      kCarry | kOverlong3 | kOverlong2 | kOverlong4,  // ____0000
      kCarry | kOverlong2,                            // ____0001
      kCarry, kCarry,                                 // ____001_
      kCarry | kTooLarge,                             // ____0100
      kCarry | kTooLarge | kTooLarge1000,             // ____0101
      kCarry | kTooLarge | kTooLarge1000, kCarry | kTooLarge | kTooLarge1000,  // ____011_
      kCarry | kTooLarge | kTooLarge1000, kCarry | kTooLarge | kTooLarge1000,  // ____1___
      kCarry | kTooLarge | kTooLarge1000, kCarry | kTooLarge | kTooLarge1000,
      kCarry | kTooLarge | kTooLarge1000,
      kCarry | kTooLarge | kTooLarge1000 | kSurrogate,  // ____1101
      kCarry | kTooLarge | kTooLarge1000, kCarry | kTooLarge | kTooLarge1000);
  t.byte2High = table(
      // ________ 0_______: ASCII second
      kTooShort, kTooShort, kTooShort, kTooShort, kTooShort, kTooShort, kTooShort, kTooShort,
      // ________ 1000____
      kTooLong | kOverlong2 | kTwoConts | kOverlong3 | kTooLarge1000 | kOverlong4,
      // ________ 1001____
      kTooLong | kOverlong2 | kTwoConts | kOverlong3 | kTooLarge,
      // ________ 101_____
      kTooLong | kOverlong2 | kTwoConts | kSurrogate | kTooLarge,
      kTooLong | kOverlong2 | kTwoConts | kSurrogate | kTooLarge,
      // ________ 11______: lead byte second
      kTooShort, kTooShort, kTooShort, kTooShort);
  // A block that ends in the first byte(s) of a sequence: its last byte >= C0, the one before
  // >= E0 or the one before that >= F0.
  t.incompleteLimit = _mm256_setr_epi8(
      -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1,
      -1, -1, -1, -1, -1, -1, -1, static_cast<char>(0xF0 - 1), static_cast<char>(0xE0 - 1),
      static_cast<char>(0xC0 - 1));
  return t;
}

// Non-zero bytes where the block `v`, after the block `prev`, is not well-formed (leaving aside
// a sequence that `v` ends inside).
inline __m256i blockErrors(const Utf8Tables& t, __m256i v, __m256i prev) noexcept {
  // The 32 bytes before each byte of v, shifted in from prev: one, two and three places back.
  const __m256i back = _mm256_permute2x128_si256(prev, v, 0x21);
  const __m256i prev1 = _mm256_alignr_epi8(v, back, 15);
  const __m256i prev2 = _mm256_alignr_epi8(v, back, 14);
  const __m256i prev3 = _mm256_alignr_epi8(v, back, 13);
  const __m256i lowNibbleMask = _mm256_set1_epi8(0x0F);
  const __m256i special = _mm256_and_si256(
      _mm256_and_si256(_mm256_shuffle_epi8(t.byte1High, highNibbles(prev1)),
                       _mm256_shuffle_epi8(t.byte1Low, _mm256_and_si256(prev1, lowNibbleMask))),
      _mm256_shuffle_epi8(t.byte2High, highNibbles(v)));
  // Bytes two places after a lead of 3 or 4 bytes, or three after a lead of 4, must be
  // continuations: exactly there a "two continuations" pattern is right, elsewhere wrong.
  const __m256i third = _mm256_subs_epu8(prev2, _mm256_set1_epi8(0xE0 - 0x80));
  const __m256i fourth = _mm256_subs_epu8(prev3, _mm256_set1_epi8(0xF0 - 0x80));
  const __m256i must = _mm256_and_si256(_mm256_or_si256(third, fourth),
                                        _mm256_set1_epi8(static_cast<char>(0x80)));
  return _mm256_xor_si256(must, special);
}

// UTF-8 checked by the look-ups, a block at a time; any error sends the piece to the rules.
class Utf8ByLookups {
 public:
  Utf8ByLookups(const unsigned char* s, std::size_t n) noexcept
      : s_(s),
        n_(n),
        t_(makeTables()),
        errors_(_mm256_setzero_si256()),
        prev_(_mm256_setzero_si256()),
        prevIncomplete_(_mm256_setzero_si256()) {}

  void block(Avx2 v, std::size_t) noexcept {
    if (v.mask() == 0) {
      // ASCII: right unless the block before ended inside a sequence.
      errors_ = _mm256_or_si256(errors_, prevIncomplete_);
      prevIncomplete_ = _mm256_setzero_si256();
    } else {
      errors_ = _mm256_or_si256(errors_, blockErrors(t_, v.v, prev_));
      prevIncomplete_ = _mm256_subs_epu8(v.v, t_.incompleteLimit);
    }
    prev_ = v.v;
  }

  Utf8Scan finish(std::size_t b) const noexcept {
    if (_mm256_testz_si256(errors_, errors_) == 0) return reference::scanUtf8(s_, n_);
    // The blocks hold no error, but the last may end inside a sequence, which its lead byte
    // (at most three places back) starts: the rules go on from there.
    std::size_t from = b;
    for (std::size_t k = 1; k <= 3 && k <= b; ++k) {
      if (s_[b - k] >= 0xC0) {
        from = b - k;
        break;
      }
      if (s_[b - k] < 0x80) break;
    }
    return reference::scanUtf8From(s_, from, n_);
  }

 private:
  const unsigned char* s_;
  std::size_t n_;
  Utf8Tables t_;
  __m256i errors_;
  __m256i prev_;
  __m256i prevIncomplete_;
};

// A table of sixteen bytes in both halves of a vector, as the byte shuffle looks up per half.
inline __m256i table16(__m128i half) {
  return _mm256_broadcastsi128_si256(half);
}
// The class of each byte of `v`: the entries for its low and its high half, ANDed.
inline __m256i classOf(__m256i low, __m256i high,
                                                       __m256i lowHalf, __m256i v) {
  return _mm256_and_si256(
      _mm256_shuffle_epi8(low, v),
      _mm256_shuffle_epi8(high, _mm256_and_si256(_mm256_srli_epi16(v, 4), lowHalf)));
}

// The same, thirty-two positions at a time, with the bytes sorted by table look-ups of their two
// halves: what a byte may begin (its class as the first of a pair) and what may follow (its class
// as the second), one bit for each kind of pair, set in both only for these pairs:
//   bit 0  '/' then '*', 'i' or 'I' (or ')', 'j', 'J', which the scalar test sorts out)
//   bit 1  '/' then 'b', kept if the byte 7 on is an 'A' or an 'I' ("/begin A2ML", "IF_DATA")
//   bit 2  '/' then 'e', kept if the byte 5 on is an 'A' or an 'I' ("/end A2ML", "IF_DATA")
//   bit 3  '*' then '/'
//   bit 4  '0' then 'x', kept if a space or a control character follows
//   bit 5  CR then LF: where only one of the two is there, a lone break
// A byte outside ASCII is in no class (the look-up of an index with its top bit set gives 0).
keywords::Pass keywordsByLookups(const char* p, std::size_t from, std::size_t to,
                                 std::size_t n, keywords::Candidate* out) noexcept {
  constexpr std::size_t kWidth = 32;
  // Indexed by the low half of a byte, and by its high half.
  const __m256i firstLow = table16(
      _mm_setr_epi8(0x10, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x08, 0, 0, 0x20, 0, 0x07));
  const __m256i firstHigh = table16(
      _mm_setr_epi8(0x20, 0, 0x0F, 0x10, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0));
  const __m256i secondLow = table16(
      _mm_setr_epi8(0, 0, 0x02, 0, 0, 0x04, 0, 0, 0x10, 0x01, 0x21, 0, 0, 0, 0, 0x08));
  const __m256i secondHigh = table16(
      _mm_setr_epi8(0x20, 0, 0x09, 0, 0x01, 0, 0x07, 0x10, 0, 0, 0, 0, 0, 0, 0, 0));
  const __m256i lowHalf = _mm256_set1_epi8(0x0F);
  const __m256i eight = _mm256_set1_epi8(8);
  const __m256i letterI = _mm256_set1_epi8('I');  // 'A' | 8 is 'I' too
  const __m256i bit1 = _mm256_set1_epi8(0x02);
  const __m256i bit2 = _mm256_set1_epi8(0x04);
  const __m256i bit4 = _mm256_set1_epi8(0x10);
  const __m256i bit5 = _mm256_set1_epi8(0x20);  // also the space
  const __m256i always = _mm256_set1_epi8(0x09);
  std::size_t i = from;
  for (; to - i >= kWidth && n - i >= kWidth + keywords::kReach; i += kWidth) {
    const char* const q = p + i;
    const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(q));
    const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(q + 1));
    const __m256i c = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(q + 2));
    const __m256i e5 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(q + 5));
    const __m256i e7 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(q + 7));
    const __m256i first = classOf(firstLow, firstHigh, lowHalf, a);
    const __m256i second = classOf(secondLow, secondHigh, lowHalf, b);
    const __m256i begin =
        _mm256_and_si256(_mm256_cmpeq_epi8(_mm256_or_si256(e7, eight), letterI), bit1);
    const __m256i end =
        _mm256_and_si256(_mm256_cmpeq_epi8(_mm256_or_si256(e5, eight), letterI), bit2);
    const __m256i space = _mm256_and_si256(_mm256_cmpeq_epi8(_mm256_min_epu8(c, bit5), c), bit4);
    const __m256i kept =
        _mm256_or_si256(_mm256_or_si256(always, begin), _mm256_or_si256(end, space));
    const __m256i pairs = _mm256_and_si256(_mm256_and_si256(first, second), kept);
    const __m256i lone = _mm256_and_si256(_mm256_xor_si256(first, second), bit5);
    const __m256i none = _mm256_cmpeq_epi8(_mm256_or_si256(pairs, lone), _mm256_setzero_si256());
    out = keywords::put(out, ~static_cast<std::uint32_t>(_mm256_movemask_epi8(none)), i);
  }
  return {i, out};
}

constexpr Table kTable{
    .path = Path::avx2,
    .scanPiece = kernels::scan<Avx2, Utf8ByLookups>,
    .scanLines = kernels::scanLines<Avx2>,
    .writeTextForm = kernels::textFormAroundLfs<Avx2>,
    .onlyCrLfPairs = kernels::onlyCrLfPairs<Avx2>,
    .countBreaks = kernels::countBreaks<Avx2>,
    .findLineBreak = kernels::findLineBreak<Avx2>,
    .skipAscii = kernels::skipAscii<Avx2>,
    .skipAsciiCountingBreaks = kernels::skipAsciiCountingBreaks<Avx2>,
    .copyAscii = kernels::copyAscii<Avx2>,
    .skipUtf7Direct = kernels::skipUtf7Direct<Avx2>,
    .skipIso2022Plain = kernels::skipIso2022Plain<Avx2>,
    .needleHits = kernels::needleHits<Avx2>,
    .skipPairedBreaks = kernels::skipPairedBreaks<Avx2>,
    .skipSpaces = kernels::skipSpaces<Avx2>,
    .spaceRunStart = kernels::spaceRunStart<Avx2>,
    .slashLetterHits = kernels::slashLetterHits<Avx2>,
    .keywordCandidates = keywordsByLookups,
};

}  // namespace

const Table& table() noexcept { return kTable; }

}  // namespace ravelkin::simd::avx2

RAVELKIN_KERNELS_END

#endif
