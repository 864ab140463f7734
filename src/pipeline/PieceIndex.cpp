#include "pipeline/PieceIndex.hpp"

#include <algorithm>
#include <bit>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(RAVELKIN_PIPELINE_AVX2)
#include <immintrin.h>
#endif

namespace ravelkin::pipeline {

namespace {

using Lists = std::array<std::vector<std::uint32_t>, kMarkKinds>;

void push(Lists& marks, Mark mark, std::size_t at) {
  marks[static_cast<std::size_t>(mark)].push_back(static_cast<std::uint32_t>(at));
}

bool startsWith(const char* p, std::size_t left, std::string_view text) noexcept {
  return left >= text.size() && std::memcmp(p, text.data(), text.size()) == 0;
}

// p[0] is '/' and p[1] a 'b' or an 'e'.
void markBlockKeyword(const char* p, std::size_t at, std::size_t left, Lists& marks) {
  if (p[1] == 'b') {
    if (startsWith(p, left, "/begin A2ML")) {
      push(marks, Mark::beginA2ml, at);
    } else if (startsWith(p, left, "/begin IF_DATA")) {
      push(marks, Mark::beginIfData, at);
    }
  } else if (startsWith(p, left, "/end A2ML")) {
    push(marks, Mark::endA2ml, at);
  } else if (startsWith(p, left, "/end IF_DATA")) {
    push(marks, Mark::endIfData, at);
  }
}

// p[0] is '/' and p[1] an 'i' or an 'I'.
void markInclude(const char* p, std::size_t at, std::size_t left, Lists& marks) {
  constexpr std::string_view keyword = "/include";
  if (left < keyword.size()) return;
  for (std::size_t k = 2; k < keyword.size(); ++k) {
    const char c = p[k] >= 'A' && p[k] <= 'Z' ? static_cast<char>(p[k] - 'A' + 'a') : p[k];
    if (c != keyword[k]) return;
  }
  push(marks, Mark::include, at);
}

// p[0] is a CR not followed by an LF, or p[1] an LF not preceded by a CR.
void markLoneBreak(const char* p, std::size_t at, Lists& marks) {
  push(marks, Mark::loneBreak, p[0] == '\r' ? at : at + 1);
}

// The positions a pass over a chunk found that may hold a mark: each vector's position and its
// mask, kept only if the mask has a bit set, without a branch. The kernels call nothing, so that
// their constants stay in registers; the positions are marked exactly afterwards by the scalar
// reference.
struct Candidate {
  std::uint32_t at;
  std::uint32_t mask;
};
constexpr std::size_t kChunk = std::size_t{16} << 10;
using ChunkCandidates = std::array<Candidate, kChunk / 16>;  // one per vector of the narrowest

inline Candidate* put(Candidate* out, std::uint32_t mask, std::size_t at) noexcept {
  *out = {static_cast<std::uint32_t>(at), mask};
  return out + (mask != 0 ? 1 : 0);
}

void markCandidates(const Candidate* begin, const Candidate* end, const char* p, std::size_t n,
                    Lists& marks) {
  for (const Candidate* v = begin; v != end; ++v) {
    for (std::uint32_t mask = v->mask; mask != 0; mask &= mask - 1)
      detail::markAt(p, v->at + static_cast<std::size_t>(std::countr_zero(mask)), n, marks);
  }
}

// What a pass over a chunk gives: where it stopped, and the end of its candidates.
struct Pass {
  std::size_t stop;
  Candidate* end;
};

// The furthest byte after a position that the vector tests look at.
constexpr std::size_t kReach = 7;

// The vector kernels test every position of a chunk for what may begin a mark: '/' before
// "begin A", "begin I", "end A", "end I", '*', 'i' or 'I'; '*' before '/'; "0x" before white
// space (or a control character: the scalar test is the exact one); a CR without an LF, or an
// LF without a CR, after it.

#if defined(__SSE2__)
// The positions [from, to) of the piece [p, p + n), sixteen at a time while every load stays in
// the piece; returns where it stopped.
Pass candidatesSse2(const char* p, std::size_t from, std::size_t to, std::size_t n,
                    Candidate* out) {
  constexpr std::size_t kWidth = 16;
  const __m128i slashes = _mm_set1_epi8('/');
  const __m128i stars = _mm_set1_epi8('*');
  const __m128i letterB = _mm_set1_epi8('b');
  const __m128i letterE = _mm_set1_epi8('e');
  const __m128i letterI = _mm_set1_epi8('I');  // 'A' | 8 is 'I' too
  const __m128i eight = _mm_set1_epi8(8);
  const __m128i caseBit = _mm_set1_epi8(0x20);  // also the space
  const __m128i lowerI = _mm_set1_epi8('i');
  const __m128i zeros = _mm_set1_epi8('0');
  const __m128i letterX = _mm_set1_epi8('x');
  const __m128i crs = _mm_set1_epi8('\r');
  const __m128i lfs = _mm_set1_epi8('\n');
  std::size_t i = from;
  for (; to - i >= kWidth && n - i >= kWidth + kReach; i += kWidth) {
    const char* const q = p + i;
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(q));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(q + 1));
    const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(q + 2));
    const __m128i e5 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(q + 5));
    const __m128i e7 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(q + 7));
    const __m128i block = _mm_or_si128(
        _mm_and_si128(_mm_cmpeq_epi8(b, letterB),
                      _mm_cmpeq_epi8(_mm_or_si128(e7, eight), letterI)),
        _mm_and_si128(_mm_cmpeq_epi8(b, letterE),
                      _mm_cmpeq_epi8(_mm_or_si128(e5, eight), letterI)));
    const __m128i afterSlash =
        _mm_or_si128(_mm_or_si128(block, _mm_cmpeq_epi8(b, stars)),
                     _mm_cmpeq_epi8(_mm_or_si128(b, caseBit), lowerI));
    const __m128i keyword =
        _mm_or_si128(_mm_and_si128(_mm_cmpeq_epi8(a, slashes), afterSlash),
                     _mm_and_si128(_mm_cmpeq_epi8(a, stars), _mm_cmpeq_epi8(b, slashes)));
    // A space or a control character (the exact test is the scalar one's).
    const __m128i space = _mm_cmpeq_epi8(_mm_min_epu8(c, caseBit), c);
    const __m128i zeroX = _mm_and_si128(
        _mm_and_si128(_mm_cmpeq_epi8(a, zeros), _mm_cmpeq_epi8(b, letterX)), space);
    const __m128i lone = _mm_xor_si128(_mm_cmpeq_epi8(a, crs), _mm_cmpeq_epi8(b, lfs));
    const __m128i any = _mm_or_si128(keyword, _mm_or_si128(zeroX, lone));
    out = put(out, static_cast<std::uint32_t>(_mm_movemask_epi8(any)), i);
  }
  return {i, out};
}
#endif

#if defined(RAVELKIN_PIPELINE_AVX2)
namespace avx2 {
// A table of sixteen bytes in both halves of a vector, as the byte shuffle looks up per half.
__attribute__((target("avx2"))) inline __m256i table(__m128i half) {
  return _mm256_broadcastsi128_si256(half);
}
// The class of each byte of `v`: the entries for its low and its high half, ANDed.
__attribute__((target("avx2"))) inline __m256i classOf(__m256i low, __m256i high,
                                                       __m256i lowHalf, __m256i v) {
  return _mm256_and_si256(
      _mm256_shuffle_epi8(low, v),
      _mm256_shuffle_epi8(high, _mm256_and_si256(_mm256_srli_epi16(v, 4), lowHalf)));
}
}  // namespace avx2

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
__attribute__((target("avx2"))) Pass candidatesAvx2(const char* p, std::size_t from,
                                                    std::size_t to, std::size_t n,
                                                    Candidate* out) {
  constexpr std::size_t kWidth = 32;
  // Indexed by the low half of a byte, and by its high half.
  const __m256i firstLow = avx2::table(
      _mm_setr_epi8(0x10, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x08, 0, 0, 0x20, 0, 0x07));
  const __m256i firstHigh = avx2::table(
      _mm_setr_epi8(0x20, 0, 0x0F, 0x10, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0));
  const __m256i secondLow = avx2::table(
      _mm_setr_epi8(0, 0, 0x02, 0, 0, 0x04, 0, 0, 0x10, 0x01, 0x21, 0, 0, 0, 0, 0x08));
  const __m256i secondHigh = avx2::table(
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
  for (; to - i >= kWidth && n - i >= kWidth + kReach; i += kWidth) {
    const char* const q = p + i;
    const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(q));
    const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(q + 1));
    const __m256i c = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(q + 2));
    const __m256i e5 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(q + 5));
    const __m256i e7 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(q + 7));
    const __m256i first = avx2::classOf(firstLow, firstHigh, lowHalf, a);
    const __m256i second = avx2::classOf(secondLow, secondHigh, lowHalf, b);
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
    out = put(out, ~static_cast<std::uint32_t>(_mm256_movemask_epi8(none)), i);
  }
  return {i, out};
}
#endif

}  // namespace

namespace detail {

void markAt(const char* p, std::size_t at, std::size_t n, Lists& marks) {
  const char* const q = p + at;
  const std::size_t left = n - at;
  if (left < 2) return;
  const char c = q[0];
  const char d = q[1];
  if (c == '/') {
    if (d == 'b' || d == 'e') {
      markBlockKeyword(q, at, left, marks);
    } else if (d == '*') {
      push(marks, Mark::commentOpen, at);
    } else if (d == 'i' || d == 'I') {
      markInclude(q, at, left, marks);
    }
  } else if (c == '*' && d == '/') {
    push(marks, Mark::commentClose, at);
  } else if (c == '0' && d == 'x' && (left == 2 || simd::scan::isSpace(q[2]))) {
    push(marks, Mark::zeroX, at);
  }
  if ((c == '\r') != (d == '\n')) markLoneBreak(q, at, marks);
}

}  // namespace detail

void PieceIndex::build(std::string_view piece, simd::Path path) {
  good_ = false;
  ++generation_;
  for (auto& list : marks_) list.clear();
  base_ = piece.data();
  size_ = piece.size();
  const char* const p = piece.data();
  const std::size_t n = piece.size();
  // Chunk by chunk, with room for every vector's candidates. The last positions, whose tests
  // would read past the piece, are left to the scalar reference.
  ChunkCandidates candidates;
  for (std::size_t from = 0; from < n; from += kChunk) {
    const std::size_t to = std::min(n, from + kChunk);
    Pass pass{from, candidates.data()};
    switch (path) {
      case simd::Path::avx2:
#if defined(RAVELKIN_PIPELINE_AVX2)
        pass = candidatesAvx2(p, from, to, n, candidates.data());
        break;
#else
        // A build without the AVX2 kernel takes the SSE2 one.
        [[fallthrough]];
#endif
      case simd::Path::sse2:
#if defined(__SSE2__)
        pass = candidatesSse2(p, from, to, n, candidates.data());
#endif
        break;
      case simd::Path::scalar:
        break;
    }
    markCandidates(candidates.data(), pass.end, p, n, marks_);
    for (std::size_t i = pass.stop; i < to; ++i) detail::markAt(p, i, n, marks_);
  }
  good_ = true;
}

PieceIndex::Scope::Scope(PieceIndex& index, std::string_view piece) : index_(index) {
  std::size_t offset = 0;
  if (index.locate(piece, offset) || piece.size() > kMarkedSliceSize) return;
  made_ = true;
  index.build(piece);
}

PieceIndex::Scope::~Scope() {
  if (made_) index_.lapse();
}

void MarkCursor::seek(const PieceIndex& index, std::size_t from) noexcept {
  const std::vector<std::uint32_t>& list = index.marks(mark_);
  generation_ = index.generation();
  at_ = static_cast<std::size_t>(std::lower_bound(list.begin(), list.end(), from) - list.begin());
}

}  // namespace ravelkin::pipeline
