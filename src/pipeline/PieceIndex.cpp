#include "pipeline/PieceIndex.hpp"

#include <algorithm>
#include <bit>
#include <cstring>

#include "simd/Keywords.hpp"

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

constexpr std::size_t kChunk = std::size_t{16} << 10;
// One candidate per vector of the narrowest kernel.
using ChunkCandidates = std::array<simd::keywords::Candidate, kChunk / 16>;

void markCandidates(const simd::keywords::Candidate* begin, const simd::keywords::Candidate* end,
                    const char* p, std::size_t n, Lists& marks) {
  for (const simd::keywords::Candidate* v = begin; v != end; ++v) {
    for (std::uint32_t mask = v->mask; mask != 0; mask &= mask - 1)
      detail::markAt(p, v->at + static_cast<std::size_t>(std::countr_zero(mask)), n, marks);
  }
}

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
  const simd::Table& kernels = *simd::tableFor(path);
  for (std::size_t from = 0; from < n; from += kChunk) {
    const std::size_t to = std::min(n, from + kChunk);
    const simd::keywords::Pass pass =
        simd::keywords::candidates(kernels, p, from, to, n, candidates.data());
    markCandidates(candidates.data(), pass.end, p, n, marks_);
    for (std::size_t i = pass.stop; i < to; ++i) detail::markAt(p, i, n, marks_);
  }
  good_ = true;
}

PieceIndex::Scope::Scope(PieceIndex& index, std::string_view piece) : index_(index) {
  std::size_t offset = 0;
  if (index.locate(piece, offset) || piece.size() > platform::kPieceSize) return;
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
