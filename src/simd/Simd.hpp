// The byte-scanning kernels and the one table that chooses them. Every kernel is written once, in
// simd/Kernels.hpp, over a small vector type, and compiled three times, each in its own
// translation unit for its own instruction set: Scalar.cpp (eight bytes in a 64-bit word, on
// every CPU), Sse2.cpp and Avx2.cpp (x86 only). What needs the byte shuffle only AVX2 has (the
// UTF-8 check by table look-ups, the keyword candidates by look-ups) is in Avx2.cpp alone; where
// a word offers nothing, the scalar path runs the byte loops. Each unit gives one Table of
// function pointers; the library takes table(), chosen once from what the CPU reports. Tests and
// benchmarks take a path of their choice from tableFor(), so one process can run and compare
// every path. Every path gives exactly the result of the byte-by-byte rules in
// simd/Reference.hpp.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace ravelkin::simd {

enum class Path : std::uint8_t { scalar, sse2, avx2 };

// Where the UTF-8 of a piece first goes wrong (RFC 3629: overlong forms, surrogates, values above
// U+10FFFF and truncated sequences are ill-formed).
struct Utf8Scan {
  std::size_t pos;  // first byte of the first ill-formed sequence, or the length if none
  bool truncated;   // that sequence is a valid beginning that runs past the end
  friend bool operator==(const Utf8Scan&, const Utf8Scan&) = default;
};

// The line breaks of a piece. A piece may start with the LF of a pair whose CR ended the piece
// before, and end with the CR of a pair whose LF starts the next: those two places are told
// apart, so that a reader can join the pairs across pieces.
struct LineBreaks {
  bool paired;         // every CR is followed by an LF and every LF preceded by a CR, leaving
                       // aside an LF that starts the piece and a CR that ends it
  bool startsWithLf;
  bool endsInCr;
  std::uint64_t lineFeeds;  // the number of LFs
  // CR LF pairs only: the piece is a text form but for, perhaps, an open last line.
  bool crlfOnly() const noexcept { return paired && !startsWithLf && !endsInCr; }
  friend bool operator==(const LineBreaks&, const LineBreaks&) = default;
};

struct PieceScan {
  Utf8Scan utf8;
  LineBreaks lines;  // over the whole piece, whatever its UTF-8
  friend bool operator==(const PieceScan&, const PieceScan&) = default;
};

// The breaks the text-form writer rewrote, by what they were.
struct FormedBreaks {
  std::uint64_t crlf = 0;  // CR LF pairs
  std::uint64_t lf = 0;    // lone LFs
  std::uint64_t cr = 0;    // lone CRs (a CR at the very end among them)
};

// The candidates of one block of a search: positions at + i for every bit i of `mask`, in order;
// `next` is the first position the search has not looked at. A mask of 0 ends the vector search,
// which leaves the positions from `next` on to the caller's byte loop.
struct Hits {
  std::size_t at;
  std::uint32_t mask;
  std::size_t next;
};

namespace ascii {
struct LineState;
}
namespace keywords {
struct Candidate;
struct Pass;
}  // namespace keywords

// One path's kernels. What each does is told where the library calls it: the functions below,
// simd/Ascii.hpp, simd/Runs.hpp, simd/Scan.hpp and simd/Keywords.hpp.
struct Table {
  Path path;
  PieceScan (*scanPiece)(std::string_view bytes) noexcept;
  LineBreaks (*scanLines)(std::string_view bytes) noexcept;
  char* (*writeTextForm)(std::string_view text, char* dst, bool closeLastLine,
                         FormedBreaks* counts) noexcept;
  bool (*onlyCrLfPairs)(std::string_view text, std::uint64_t* pairs) noexcept;
  FormedBreaks (*countBreaks)(std::string_view text) noexcept;
  const char* (*findLineBreak)(const char* p, const char* end) noexcept;
  std::size_t (*skipAscii)(const unsigned char* s, std::size_t i, std::size_t n) noexcept;
  std::size_t (*skipAsciiCountingBreaks)(const unsigned char* s, std::size_t i, std::size_t n,
                                         ascii::LineState& lines) noexcept;
  void (*copyAscii)(const unsigned char* s, std::size_t& i, std::size_t n, char* dst,
                    std::size_t& used, std::size_t size) noexcept;
  std::size_t (*skipUtf7Direct)(const unsigned char* s, std::size_t i, std::size_t n) noexcept;
  std::size_t (*skipIso2022Plain)(const unsigned char* s, std::size_t i, std::size_t n) noexcept;
  // The candidates of a needle of k bytes whose bytes 0, probe and k - 1 are first, middle and
  // last, among the positions from i to lastStart.
  Hits (*needleHits)(const char* p, std::size_t i, std::size_t lastStart, std::size_t k,
                     std::size_t probe, char first, char middle, char last) noexcept;
  std::size_t (*skipPairedBreaks)(const char* p, std::size_t i, std::size_t n) noexcept;
  std::size_t (*skipSpaces)(const char* p, std::size_t i, std::size_t n) noexcept;
  std::size_t (*spaceRunStart)(const char* p, std::size_t from, std::size_t at) noexcept;
  // The positions from i, before n - 1, of a '/' followed by `lower` in either case.
  Hits (*slashLetterHits)(const char* p, std::size_t i, std::size_t n, char lower) noexcept;
  keywords::Pass (*keywordCandidates)(const char* p, std::size_t from, std::size_t to,
                                      std::size_t n, keywords::Candidate* out) noexcept;
};

namespace scalar {
const Table& table() noexcept;
}
#if defined(__x86_64__) || defined(__i386__)
namespace sse2 {
const Table& table() noexcept;
}
namespace avx2 {
const Table& table() noexcept;
}
#endif

// Whether this CPU (and this build) can run `path`: SSE2 on x86 where the CPU has it; AVX2 (with
// POPCNT) where the CPU has it and the system saves its registers.
bool supported(Path path) noexcept;
std::string_view pathName(Path path) noexcept;

// The table of `path`, or null where this CPU cannot run it: for tests and benchmarks.
const Table* tableFor(Path path) noexcept;

// The fastest path this CPU runs, decided on the first call and kept.
const Table& chooseTable() noexcept;
inline const Table& table() noexcept {
  static const Table& chosen = chooseTable();
  return chosen;
}
inline Path bestPath() noexcept { return table().path; }

// One pass over `bytes`, which starts at a character boundary.
inline PieceScan scanPiece(std::string_view bytes) noexcept { return table().scanPiece(bytes); }

// The line breaks of `bytes`, as scanPiece() gives them, without the rest of its work.
inline LineBreaks scanLines(std::string_view bytes) noexcept { return table().scanLines(bytes); }

// Writes the text form of `text` at `dst`, which must have room for it (2 * text.size() + 2
// bytes always do), and returns the end of what was written; no path writes past the text form.
// Every CR LF, lone CR and lone LF becomes CR LF; with closeLastLine a last line without a break
// gains one. With `counts`, adds the breaks found (a CR at the very end counts as a lone CR).
inline char* writeTextForm(std::string_view text, char* dst, bool closeLastLine,
                           FormedBreaks* counts) noexcept {
  return table().writeTextForm(text, dst, closeLastLine, counts);
}

// True if every CR in `text` is followed by an LF and every LF preceded by a CR, and the text
// does not end in a CR: it is already in text form but for, perhaps, an open last line. Adds the
// number of CR LF pairs to *pairs.
inline bool onlyCrLfPairs(std::string_view text, std::uint64_t* pairs) noexcept {
  return table().onlyCrLfPairs(text, pairs);
}

// The breaks of `text` by what they are, as writeTextForm() counts them.
inline FormedBreaks countBreaks(std::string_view text) noexcept {
  return table().countBreaks(text);
}

// The first CR or LF in [p, end), or end.
inline const char* findLineBreak(const char* p, const char* end) noexcept {
  return table().findLineBreak(p, end);
}

}  // namespace ravelkin::simd
