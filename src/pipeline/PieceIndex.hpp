// Everything the A2L stages look for in a piece of text, found in one pass over the piece: the
// rules' keywords, the "0x" a trailer may begin with, the include keyword and the line breaks
// that are not CR LF pairs. The stages then walk from mark to mark instead of each searching the
// text on its own; a text that lies outside the indexed piece (a held match, a replacement) is
// searched the plain way.
//
// An index is good only while the piece it was made for is: a stage makes it on entry to its
// write() with a Scope and it lapses when the Scope ends, so a buffer that is filled anew for the
// next piece is never read through marks of the old one.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "platform/Piece.hpp"
#include "simd/Scan.hpp"
#include "simd/Simd.hpp"

namespace ravelkin::pipeline {

enum class Mark : std::uint8_t {
  beginA2ml,     // "/begin A2ML"
  endA2ml,       // "/end A2ML"
  commentOpen,   // "/*"
  commentClose,  // "*/"
  beginIfData,   // "/begin IF_DATA"
  endIfData,     // "/end IF_DATA"
  zeroX,         // "0x" followed by white space or by the end of the piece
  include,       // "/include", letters in any case
  loneBreak,     // a CR not followed by an LF, or an LF not preceded by a CR; a CR that ends the
                 // piece and an LF that starts it are left out (what follows or went before
                 // decides about them)
};
inline constexpr std::size_t kMarkKinds = 9;

// A stage marks at most one piece (platform::kPieceSize) at once: a longer one is taken in slices
// of that size, so that the marks (up to four bytes for each byte of a piece made of nothing
// else) stay small whatever the caller hands in. Calls `each` with those slices, in order.
template <class Each>
void forEachSlice(std::string_view piece, Each&& each) {
  while (piece.size() > platform::kPieceSize) {
    each(piece.substr(0, platform::kPieceSize));
    piece.remove_prefix(platform::kPieceSize);
  }
  each(piece);
}

class PieceIndex {
 public:
  // Marks `piece` for as long as the scope lasts, unless the index is good for it already (an
  // earlier stage marked the piece it is part of). A piece longer than platform::kPieceSize is
  // not marked: its readers search it the plain way. Throws what allocation throws.
  class Scope {
   public:
    Scope(PieceIndex& index, std::string_view piece);
    ~Scope();
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;

   private:
    PieceIndex& index_;
    bool made_ = false;
  };

  // Marks `piece` (for tests and the scope). Throws what allocation throws; the index has then
  // lapsed.
  void build(std::string_view piece, simd::Path path = simd::bestPath());
  void lapse() noexcept { good_ = false; }

  // Where `text` starts in the marked piece, if the index is good and the text lies inside it.
  bool locate(std::string_view text, std::size_t& offset) const noexcept {
    if (!good_) return false;
    // The text may belong to any buffer: compared as addresses, not as pointers into the piece.
    const auto begin = reinterpret_cast<std::uintptr_t>(text.data());
    const auto base = reinterpret_cast<std::uintptr_t>(base_);
    if (begin < base || begin - base > size_ || text.size() > size_ - (begin - base)) return false;
    offset = static_cast<std::size_t>(begin - base);
    return true;
  }

  // The offsets of one kind of mark in the piece, in increasing order.
  const std::vector<std::uint32_t>& marks(Mark mark) const noexcept {
    return marks_[static_cast<std::size_t>(mark)];
  }
  // Changes with every build, so that a reader knows its place in the lists is stale.
  std::uint64_t generation() const noexcept { return generation_; }

 private:
  const char* base_ = nullptr;
  std::size_t size_ = 0;
  bool good_ = false;
  std::uint64_t generation_ = 0;
  std::array<std::vector<std::uint32_t>, kMarkKinds> marks_;
};

// One reader's place in one kind of marks: walks on from where its last look ended, as readers
// look at a piece front to back.
class MarkCursor {
 public:
  explicit MarkCursor(Mark mark) noexcept : mark_(mark) {}

  // The first mark at an offset in [from, until), or npos.
  std::size_t next(const PieceIndex& index, std::size_t from, std::size_t until) noexcept {
    const std::vector<std::uint32_t>& list = index.marks(mark_);
    if (generation_ != index.generation() || (at_ > 0 && list[at_ - 1] >= from)) seek(index, from);
    while (at_ < list.size() && list[at_] < from) ++at_;
    return at_ < list.size() && list[at_] < until ? list[at_] : simd::scan::npos;
  }

 private:
  // A new piece, or a look behind the last one: the place found by a search.
  void seek(const PieceIndex& index, std::size_t from) noexcept;

  Mark mark_;
  std::uint64_t generation_ = ~std::uint64_t{0};
  std::size_t at_ = 0;
};

// A keyword looked for in the texts a stage takes: through the index where the text lies in the
// marked piece, else by simd::scan::find. Gives what simd::scan::find gives.
class KeywordFinder {
 public:
  KeywordFinder(const PieceIndex& index, Mark mark, simd::scan::Needle needle) noexcept
      : index_(index), cursor_(mark), needle_(needle) {}

  std::size_t find(std::string_view text, std::size_t from = 0) noexcept {
    std::size_t offset = 0;
    if (!index_.locate(text, offset)) return simd::scan::find(text, needle_, from);
    const std::size_t k = needle_.size();
    if (from > text.size() || text.size() - from < k) return simd::scan::npos;
    const std::size_t at = cursor_.next(index_, offset + from, offset + text.size() - k + 1);
    return at == simd::scan::npos ? at : at - offset;
  }
  const simd::scan::Needle& needle() const noexcept { return needle_; }

 private:
  const PieceIndex& index_;
  MarkCursor cursor_;
  simd::scan::Needle needle_;
};

namespace detail {
using MarkLists = std::array<std::vector<std::uint32_t>, kMarkKinds>;
// The scalar reference: the marks at position `at` of the piece [p, p + n), appended to their
// lists.
void markAt(const char* p, std::size_t at, std::size_t n, MarkLists& marks);
}  // namespace detail

}  // namespace ravelkin::pipeline
