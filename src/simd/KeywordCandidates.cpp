#include "simd/KeywordCandidates.hpp"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(RAVELKIN_SIMD_AVX2)
#include <immintrin.h>
#endif

namespace ravelkin::simd::keywords {

#if defined(__SSE2__)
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

#if defined(RAVELKIN_SIMD_AVX2)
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


}  // namespace ravelkin::simd::keywords
