// The byte-scanning kernels: the byte-by-byte rules against hand-made cases; every path's table
// (the scalar one too) against the rules, kernel by kernel, on pieces cut at every place of a
// window wider than a vector, on the fuzz corpora and on random texts; and the dispatch, which
// must take the path the CPU itself reports as the fastest it runs.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "simd/Ascii.hpp"
#include "simd/Reference.hpp"
#include "simd/Runs.hpp"
#include "simd/Scan.hpp"
#include "simd/Simd.hpp"

#ifndef RAVELKIN_TESTS_DIR
#error "RAVELKIN_TESTS_DIR must name the directory of the tests' sources"
#endif

namespace ravelkin::simd {

// Names the path in the messages of the tests that take it as their parameter.
void PrintTo(Path path, std::ostream* os);
void PrintTo(Path path, std::ostream* os) { *os << pathName(path); }

namespace {

using namespace std::string_literals;

struct Formed {
  std::string text;
  std::uint64_t crlf, lf, cr;
};

// The text form by `kernels`, or by the rules without them.
Formed formWith(std::string_view text, bool close, const Table* kernels) {
  const auto write = [&](char* dst, FormedBreaks* counts) {
    return kernels != nullptr ? kernels->writeTextForm(text, dst, close, counts)
                              : reference::writeTextForm(text, dst, close, counts);
  };
  // Exactly the room of the text form, and a guard behind it that must stay untouched.
  std::string scratch(2 * text.size() + 2, '\0');
  const std::size_t room = static_cast<std::size_t>(
      reference::writeTextForm(text, scratch.data(), close, nullptr) - scratch.data());
  const std::string guard(32, '\x55');
  std::string out(room, '\0');
  out += guard;
  FormedBreaks counts;
  char* end = write(out.data(), &counts);
  EXPECT_EQ(out.substr(room), guard) << "written past the text form";
  out.resize(static_cast<std::size_t>(end - out.data()));
  // Without counts the text must not change.
  std::string again(2 * text.size() + 2, '\0');
  again.resize(static_cast<std::size_t>(write(again.data(), nullptr) - again.data()));
  EXPECT_EQ(again, out);
  return {out, counts.crlf, counts.lf, counts.cr};
}

// ----- what the other kernels must give, byte by byte ------------------------------------------

bool pairsOnly(std::string_view text, std::uint64_t& pairs) {
  bool cr = false;
  std::uint64_t count = 0;
  for (const char c : text) {
    if ((c == '\n') != cr) return false;
    count += c == '\n' ? 1 : 0;
    cr = c == '\r';
  }
  if (cr) return false;
  pairs = count;
  return true;
}

template <class Keep>
std::size_t skipWhile(std::string_view text, std::size_t i, Keep keep) {
  while (i < text.size() && keep(static_cast<unsigned char>(text[i]))) ++i;
  return i;
}

// The first place at or after i where skipPairedBreaks must have stopped: a lone CR or LF, or
// a CR at the end.
std::size_t firstUnpaired(std::string_view text, std::size_t i) {
  for (; i < text.size(); ++i) {
    if (text[i] == '\n') return i;
    if (text[i] == '\r') {
      if (i + 1 == text.size() || text[i + 1] != '\n') return i;
      ++i;
    }
  }
  return text.size();
}

std::vector<std::size_t> everyOccurrence(const Table& kernels, std::string_view text,
                                         const scan::Needle& needle) {
  std::vector<std::size_t> offered;
  scan::detail::findIfWith(kernels, text, needle, 0, [&](std::size_t at) {
    offered.push_back(at);
    return false;
  });
  return offered;
}

std::vector<std::size_t> everySlashLetter(const Table& kernels, std::string_view text) {
  std::vector<std::size_t> offered;
  scan::detail::findSlashLetterWith(kernels, text, 'i', 0, [&](std::size_t at) {
    offered.push_back(at);
    return false;
  });
  return offered;
}

// Checks every kernel of `kernels` against the rules on `bytes`.
void expectSameAsReference(std::string_view bytes, const Table& kernels,
                           const std::string& what) {
  const auto* const s = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t n = bytes.size();
  const PieceScan want = reference::scanPiece(bytes);
  ASSERT_EQ(kernels.scanPiece(bytes), want) << what;
  ASSERT_EQ(kernels.scanLines(bytes), want.lines) << what << " (the line scan alone)";
  for (bool close : {false, true}) {
    const Formed a = formWith(bytes, close, nullptr);
    const Formed b = formWith(bytes, close, &kernels);
    ASSERT_EQ(b.text, a.text) << what << " close " << close;
    ASSERT_EQ(b.crlf, a.crlf) << what;
    ASSERT_EQ(b.lf, a.lf) << what;
    ASSERT_EQ(b.cr, a.cr) << what;
  }
  {
    const Formed a = formWith(bytes, false, nullptr);
    const FormedBreaks counted = kernels.countBreaks(bytes);
    ASSERT_EQ(counted.crlf, a.crlf) << what;
    ASSERT_EQ(counted.lf, a.lf) << what;
    ASSERT_EQ(counted.cr, a.cr) << what;
  }
  std::uint64_t wantPairs = 0;
  std::uint64_t pairs = 7;
  const bool only = pairsOnly(bytes, wantPairs);
  ASSERT_EQ(kernels.onlyCrLfPairs(bytes, &pairs), only) << what;
  if (only) {
    ASSERT_EQ(pairs, 7 + wantPairs) << what;
  }
  const std::size_t firstBreak =
      skipWhile(bytes, 0, [](unsigned c) { return c != '\r' && c != '\n'; });
  ASSERT_EQ(kernels.findLineBreak(bytes.data(), bytes.data() + n), bytes.data() + firstBreak)
      << what;

  for (const std::size_t from : {std::size_t{0}, std::min<std::size_t>(3, n)}) {
    const std::string at = what + " from " + std::to_string(from);
    const std::size_t ascii = skipWhile(bytes, from, [](unsigned c) { return c < 0x80; });
    ASSERT_EQ(kernels.skipAscii(s, from, n), ascii) << at;
    for (const bool crBefore : {false, true}) {
      ascii::LineState rules(crBefore);
      ascii::LineState got(crBefore);
      // The rules over the run, as a LineState.
      bool cr = crBefore;
      for (std::size_t i = from; i < ascii; ++i) {
        const bool isLf = s[i] == '\n';
        if (isLf != cr) rules.bad = true;
        if (isLf) ++rules.lineFeeds;
        cr = s[i] == '\r';
      }
      rules.crBefore = cr;
      ASSERT_EQ(kernels.skipAsciiCountingBreaks(s, from, n, got), ascii) << at;
      ASSERT_EQ(got.crBefore, rules.crBefore) << at;
      ASSERT_EQ(got.bad, rules.bad) << at;
      ASSERT_EQ(got.lineFeeds, rules.lineFeeds) << at;
    }
    // Room for all, and room that ends before the run does.
    for (const std::size_t room : {n + 8, std::size_t{5}, std::size_t{40}}) {
      std::string dst(room, '\0');
      std::size_t i = from;
      std::size_t used = 0;
      kernels.copyAscii(s, i, n, dst.data(), used, room);
      ASSERT_EQ(i - from, used) << at;
      ASSERT_EQ(i, std::min(ascii, from + room)) << at << " room " << room;
      ASSERT_EQ(dst.substr(0, used), bytes.substr(from, used)) << at;
    }
    ASSERT_EQ(kernels.skipUtf7Direct(s, from, n), skipWhile(bytes, from, runs::utf7Direct)) << at;
    ASSERT_EQ(kernels.skipIso2022Plain(s, from, n), skipWhile(bytes, from, runs::iso2022Plain))
        << at;
    const auto space = [](unsigned c) { return scan::isSpace(static_cast<char>(c)); };
    ASSERT_EQ(kernels.skipSpaces(bytes.data(), from, n), skipWhile(bytes, from, space)) << at;
    std::size_t runStart = n;
    while (runStart > from && scan::isSpace(bytes[runStart - 1])) --runStart;
    ASSERT_EQ(kernels.spaceRunStart(bytes.data(), from, n), runStart) << at;
    if (from == 0 || bytes[from - 1] != '\r') {
      const std::size_t stop = kernels.skipPairedBreaks(bytes.data(), from, n);
      ASSERT_GE(stop, from) << at;
      ASSERT_LE(stop, firstUnpaired(bytes, from)) << at;
    }
  }

  // The searches offer every candidate once, in order.
  for (const std::string_view text : {"\r\n", "/i", "\xE2\x82\xAC", "a", "\xE0\xA0\x80" "a\r"}) {
    const scan::Needle needle(text);
    std::vector<std::size_t> occurrences;
    for (std::size_t at = 0; at + text.size() <= n; ++at) {
      if (bytes.substr(at, text.size()) == text) occurrences.push_back(at);
    }
    ASSERT_EQ(everyOccurrence(kernels, bytes, needle), occurrences)
        << what << " needle " << text.size();
  }
  std::vector<std::size_t> slashes;
  for (std::size_t at = 0; at + 1 < n; ++at) {
    if (bytes[at] == '/' && (bytes[at + 1] | 0x20) == 'i') slashes.push_back(at);
  }
  ASSERT_EQ(everySlashLetter(kernels, bytes), slashes) << what;
}

// ----- the scalar reference --------------------------------------------------------------------

TEST(ReferenceRules, Utf8ErrorsAreFoundWhereTheyStart) {
  struct Case {
    std::string bytes;
    std::size_t pos;
    bool truncated;
  };
  const Case cases[] = {
      {"plain ascii", 11, false},
      {"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", 9, false},  // 2, 3 and 4 bytes
      {"ab\x80", 2, false},                                 // lone continuation
      {"ab\xC0\xAF", 2, false},                             // overlong 2
      {"ab\xC1\xBF", 2, false},
      {"ab\xE0\x9F\xBF", 2, false},                         // overlong 3
      {"ab\xF0\x8F\xBF\xBF", 2, false},                     // overlong 4
      {"ab\xED\xA0\x80", 2, false},                         // surrogate
      {"ab\xED\x9F\xBF", 5, false},                         // last before the surrogates
      {"ab\xF4\x90\x80\x80", 2, false},                     // above U+10FFFF
      {"ab\xF4\x8F\xBF\xBF", 6, false},                     // U+10FFFF
      {"ab\xF5\x80\x80\x80", 2, false},
      {"ab\xFF", 2, false},
      {"ab\xC3" "a", 2, false},                             // lead, then ASCII
      {"ab\xE2\x82" "a", 2, false},
      {"ab\xF0\x9F\x98" "a", 2, false},
      {"ab\xC3\xC3\xA9", 2, false},                         // lead, then lead
      {"ab\xC3", 2, true},                                  // cut at the end
      {"ab\xE2\x82", 2, true},
      {"ab\xF0\x9F\x98", 2, true},
      {"\xE0\x80", 0, false},                               // wrong before it is cut
  };
  for (const Case& c : cases) {
    const PieceScan s = reference::scanPiece(c.bytes);
    EXPECT_EQ(s.utf8, (Utf8Scan{c.pos, c.truncated})) << ::testing::PrintToString(c.bytes);
  }
}

TEST(ReferenceRules, LineBreaks) {
  struct Case {
    std::string bytes;
    LineBreaks lines;  // paired, startsWithLf, endsInCr, lineFeeds
    bool crlfOnly;
  };
  const Case cases[] = {
      {"", {true, false, false, 0}, true},
      {"a\r\nb\r\n", {true, false, false, 2}, true},
      {"a\r\nb", {true, false, false, 1}, true},
      // The halves of pairs cut by the piece ends.
      {"a\r\nb\r", {true, false, true, 1}, false},
      {"\na\r\n", {true, true, false, 2}, false},
      {"\n\r", {true, true, true, 1}, false},
      {"\n", {true, true, false, 1}, false},
      {"\r", {true, false, true, 0}, false},
      // Lone breaks anywhere else.
      {"\n\n", {false, true, false, 2}, false},
      {"a\nb", {false, false, false, 1}, false},
      {"a\rb", {false, false, false, 0}, false},
      {"\r\r", {false, false, true, 0}, false},
  };
  for (const Case& c : cases) {
    const PieceScan s = reference::scanPiece(c.bytes);
    EXPECT_EQ(s.lines, c.lines) << ::testing::PrintToString(c.bytes);
    EXPECT_EQ(s.lines.crlfOnly(), c.crlfOnly) << ::testing::PrintToString(c.bytes);
  }
}

TEST(ReferenceRules, TextFormOfEveryBreak) {
  struct Case {
    std::string text;
    bool close;
    std::string form;
    std::uint64_t crlf, lf, cr;
  };
  const Case cases[] = {
      {"", true, "", 0, 0, 0},
      {"a\rb\nc\r\n", true, "a\r\nb\r\nc\r\n", 1, 1, 1},
      {"a\r\r\n\n", false, "a\r\n\r\n\r\n", 1, 1, 1},
      {"abc", true, "abc\r\n", 0, 0, 0},
      {"abc", false, "abc", 0, 0, 0},
      {"abc\r", false, "abc\r\n", 0, 0, 1},  // a CR at the end counts as lone
  };
  for (const Case& c : cases) {
    const Formed f = formWith(c.text, c.close, nullptr);
    EXPECT_EQ(f.text, c.form) << ::testing::PrintToString(c.text);
    EXPECT_EQ(f.crlf, c.crlf);
    EXPECT_EQ(f.lf, c.lf);
    EXPECT_EQ(f.cr, c.cr);
  }
}

// ----- every path against the rules ---------------------------------------------------------

class EveryPath : public ::testing::TestWithParam<Path> {
 protected:
  void SetUp() override {
    kernels_ = tableFor(GetParam());
    if (kernels_ == nullptr) GTEST_SKIP() << pathName(GetParam()) << " not on this CPU";
    ASSERT_EQ(kernels_->path, GetParam());
  }
  const Table& kernels() const { return *kernels_; }

 private:
  const Table* kernels_ = nullptr;
};

// Byte strings that each exercise something: breaks, every UTF-8 lead and continuation class,
// whole valid and invalid sequences, and what the searches and runs stop at.
const std::vector<std::string>& interesting() {
  static const std::vector<std::string> all = {
      "\r", "\n", "\r\n", "\n\r", "/", "/i", "/I", "i", "\x80", "\xBF", "\xC0", "\xC1\xBF",
      "\xC2", "\xC3\xA9", "\xDF\xBF", "\xE0", "\xE0\xA0\x80", "\xE0\x9F\xBF", "\xE2\x82\xAC",
      "\xED\x9F\xBF", "\xED\xA0\x80", "\xEF\xBB\xBF", "\xF0", "\xF0\x90\x80\x80",
      "\xF0\x8F\xBF\xBF", "\xF4\x8F\xBF\xBF", "\xF4\x90\x80\x80", "\xF5\x80\x80\x80", "\xF8",
      "\xFF", "\xE2\x82", "\xF0\x9F\x98", " ", "\t", "\v", "\x1B", "\x0E", "\x0F", "+", "\\",
      "~", "\x7D", "\x7F", "0x ", "\r\r\n",
  };
  return all;
}

TEST_P(EveryPath, AgreeWithTheRulesForEveryPieceAndOffset) {
  // Each interesting string at every offset of two 64-byte spans (so at every place of a vector
  // and across vector ends), in fillers that are ASCII, CR LF text and valid multi-byte text;
  // and the pieces cut to every length around the string.
  const std::string fillers[] = {std::string(160, 'a'), "ab\r\ncd\r\n"s,
                                 "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80" "a"s, " \t /i"s};
  for (const std::string& unit : fillers) {
    std::string filler;
    while (filler.size() < 160) filler += unit;
    filler.resize(160);
    for (const std::string& thing : interesting()) {
      for (std::size_t at = 0; at < 128; ++at) {
        std::string text = filler;
        text.replace(at, thing.size(), thing);
        expectSameAsReference(text, kernels(), "at " + std::to_string(at));
        if (HasFatalFailure()) return;
        // The piece ends just before, inside and just after the string.
        for (std::size_t cut = at; cut <= at + thing.size() + 1 && cut <= text.size(); ++cut) {
          expectSameAsReference(std::string_view(text).substr(0, cut), kernels(),
                                "cut " + std::to_string(cut) + " at " + std::to_string(at));
          if (HasFatalFailure()) return;
        }
      }
    }
  }
}

TEST_P(EveryPath, AgreeWithTheRulesOnEveryPieceOfAWindow) {
  // Texts of every kind of byte the kernels look at, cut at every pair of places within a window
  // of 64 bytes and a little more: every start and end of a piece against every vector end.
  const std::string texts[] = {
      "ab\r\ncd\nef\rgh\r\n\r\n\n\n\r\r\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80 \t\v\f/i/I/x"
      "0x \x1B\x0E\x0F+\\~\x7F\xFF\xC0\xED\xA0\x80\xF4\x90\x80\x80\xE0\x9F\r\n  \r\n\n"s,
      std::string(40, ' ') + "\r\n" + std::string(40, '\t') + "\xE2\x82\xAC\r" +
          std::string(8, '/'),
      std::string(70, 'x') + "\xF0\x9F\x98",
  };
  for (const std::string& text : texts) {
    const std::size_t end = std::min<std::size_t>(text.size(), 80);
    for (std::size_t from = 0; from <= end; ++from) {
      for (std::size_t to = from; to <= end; ++to) {
        std::string what = "piece from ";
        what.append(std::to_string(from)).append(" to ").append(std::to_string(to));
        expectSameAsReference(std::string_view(text).substr(from, to - from), kernels(), what);
        if (HasFatalFailure()) return;
      }
    }
  }
}

TEST_P(EveryPath, AgreeWithTheRulesOnRandomTexts) {
  // Texts made of the interesting strings and ASCII, of random lengths up to a few blocks and
  // one longer than the counters of a vector lane hold (255 blocks), every one also as a piece
  // that starts one to three bytes in.
  std::mt19937 random(12345);
  const auto& parts = interesting();
  for (int round = 0; round < 3000; ++round) {
    std::string text;
    const std::size_t target = round == 0 ? 20000 : random() % 300;
    while (text.size() < target) {
      if (random() % 3 == 0)
        text += parts[random() % parts.size()];
      else
        text.append(random() % 20, static_cast<char>('a' + random() % 26));
    }
    for (std::size_t skip = 0; skip < 4 && skip <= text.size(); ++skip) {
      expectSameAsReference(std::string_view(text).substr(skip), kernels(),
                         "round " + std::to_string(round));
      if (HasFatalFailure()) return;
    }
  }
}

TEST_P(EveryPath, AgreeWithTheRulesOnTheFuzzCorpora) {
  namespace fs = std::filesystem;
  const fs::path root = fs::path(RAVELKIN_TESTS_DIR) / "fuzz" / "corpus";
  std::size_t files = 0;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (!entry.is_regular_file()) continue;
    std::string bytes(static_cast<std::size_t>(entry.file_size()), '\0');
    std::ifstream(entry.path(), std::ios::binary)
        .read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    ++files;
    for (std::size_t skip = 0; skip < 33 && skip <= bytes.size(); ++skip) {
      expectSameAsReference(std::string_view(bytes).substr(skip), kernels(),
                         entry.path().string() + " from " + std::to_string(skip));
      if (HasFatalFailure()) return;
    }
  }
  EXPECT_GT(files, 50u) << "the corpora under " << root.string() << " are missing";
}

TEST_P(EveryPath, AgreeOnLongLfAndCrLfTexts) {
  // Whole pieces as the converter meets them: lines of every length up to three blocks.
  std::string lf, crlf, mixed;
  for (std::size_t len = 0; len < 100; ++len) {
    const std::string line(len, static_cast<char>('A' + len % 26));
    lf += line + "\n";
    crlf += line + "\r\n";
    mixed += line + (len % 3 == 0 ? "\r" : len % 3 == 1 ? "\n" : "\r\n");
  }
  // Nothing but breaks, for longer than a byte counter of a vector lane goes.
  std::string lfs(8000, '\n');
  std::string pairs;
  for (int i = 0; i < 4000; ++i) pairs += "\r\n";
  for (const std::string* text : {&lf, &crlf, &mixed, &lfs, &pairs}) {
    expectSameAsReference(*text, kernels(), "lines");
    if (HasFatalFailure()) return;
  }
}

INSTANTIATE_TEST_SUITE_P(Paths, EveryPath,
                         ::testing::Values(Path::scalar, Path::sse2, Path::avx2),
                         [](const ::testing::TestParamInfo<Path>& p) {
                           return std::string(pathName(p.param));
                         });

// The dispatch takes the fastest path the CPU runs, and says which paths it runs as the CPU
// itself reports them: a path wrongly taken for missing would leave the product on a slower one
// and its tests above skipped, with every output still right; a table of one path under the name
// of another would leave a path untested.
TEST(KernelDispatch, TakesTheFastestPathTheCpuRuns) {
  ASSERT_NE(tableFor(Path::scalar), nullptr);
  for (const Path path : {Path::scalar, Path::sse2, Path::avx2}) {
    EXPECT_EQ(supported(path), tableFor(path) != nullptr) << pathName(path);
    if (const Table* kernels = tableFor(path)) {
      EXPECT_EQ(kernels->path, path);
      EXPECT_EQ(tableFor(path), kernels) << "the same table every time";
    }
  }
  // The paths' tables are their own: no two share the kernel they differ most in.
  for (const Path a : {Path::sse2, Path::avx2}) {
    const Table* kernels = tableFor(a);
    if (kernels == nullptr) continue;
    EXPECT_NE(kernels->scanPiece, tableFor(Path::scalar)->scanPiece) << pathName(a);
    EXPECT_NE(kernels->skipAscii, tableFor(Path::scalar)->skipAscii) << pathName(a);
  }
  if (tableFor(Path::sse2) != nullptr && tableFor(Path::avx2) != nullptr) {
    EXPECT_NE(tableFor(Path::sse2)->scanPiece, tableFor(Path::avx2)->scanPiece);
    EXPECT_NE(tableFor(Path::sse2)->skipAscii, tableFor(Path::avx2)->skipAscii);
  }
#if defined(__x86_64__) || defined(__i386__)
  // SSE2 on every x86 CPU that runs the library's systems, the 32-bit DLL's included; AVX2
  // (with POPCNT) wherever the CPU and the system give it, as the compiler's own CPU check sees
  // them.
  __builtin_cpu_init();
  EXPECT_TRUE(supported(Path::sse2));
  const bool avx2 = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("popcnt");
  EXPECT_EQ(supported(Path::avx2), avx2);
  const Path expected = avx2 ? Path::avx2 : Path::sse2;
#else
  EXPECT_FALSE(supported(Path::sse2));
  EXPECT_FALSE(supported(Path::avx2));
  const Path expected = Path::scalar;
#endif
  EXPECT_EQ(&table(), tableFor(expected)) << pathName(table().path);
  EXPECT_EQ(bestPath(), expected) << pathName(bestPath());
  // The calls the library makes go through the chosen table.
  EXPECT_EQ(&chooseTable(), &table());
}

}  // namespace
}  // namespace ravelkin::simd
