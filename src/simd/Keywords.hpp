// The vector kernels of the A2L keyword marks (pipeline/PieceIndex.hpp): every position of a
// piece is tested at once for what may begin a mark, and the positions that may are handed back
// for the exact, scalar test.
#pragma once

#include <cstddef>
#include <cstdint>

#include "simd/Simd.hpp"

namespace ravelkin::simd::keywords {

// The positions a pass over a chunk found that may hold a mark: each vector's position and its
// mask, kept only if the mask has a bit set, without a branch. The kernels call nothing, so that
// their constants stay in registers; the positions are marked exactly afterwards by the scalar
// reference.
struct Candidate {
  std::uint32_t at;
  std::uint32_t mask;
};

// Appends a candidate for the vector at `at` with `mask` (kept only if a bit is set).
inline Candidate* put(Candidate* out, std::uint32_t mask, std::size_t at) noexcept {
  *out = {static_cast<std::uint32_t>(at), mask};
  return out + (mask != 0 ? 1 : 0);
}

// What a pass over a chunk gives: where it stopped, and the end of its candidates.
struct Pass {
  std::size_t stop;
  Candidate* end;
};

// The furthest byte after a position that the vector tests look at.
inline constexpr std::size_t kReach = 7;

// The vector kernels test every position of a chunk for what may begin a mark: '/' before
// "begin A", "begin I", "end A", "end I", '*', 'i' or 'I'; '*' before '/'; "0x" before white
// space (or a control character: the scalar test is the exact one); a CR without an LF, or an
// LF without a CR, after it.

// The positions [from, to) of the piece [p, p + n), a vector of positions at a time while every
// load stays in the piece; returns where it stopped (the scalar path stops at once). The SSE2 path
// compares bytes, the AVX2 one sorts them by table look-ups (see Avx2.cpp).
inline Pass candidates(const Table& kernels, const char* p, std::size_t from, std::size_t to,
                       std::size_t n, Candidate* out) noexcept {
  return kernels.keywordCandidates(p, from, to, n, out);
}

}  // namespace ravelkin::simd::keywords
