// The byte-scanning kernels: the scalar reference against hand-made cases, and every vector path
// against the scalar one on the fuzz corpora and on texts whose interesting bytes sit at every
// offset of a vector block and of a piece.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "simd/Kernels.hpp"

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

Formed formWith(std::string_view text, bool close, Path path) {
  // Exactly the room of the text form, and a guard behind it that must stay untouched.
  std::string scratch(2 * text.size() + 2, '\0');
  const std::size_t room = static_cast<std::size_t>(
      scalar::writeTextForm(text, scratch.data(), close, nullptr) - scratch.data());
  const std::string guard(32, '\x55');
  std::string out(room, '\0');
  out += guard;
  simd::LineEndCounts counts;
  char* end = writeTextForm(text, out.data(), close, &counts, path);
  EXPECT_EQ(out.substr(room), guard) << "written past the text form";
  out.resize(static_cast<std::size_t>(end - out.data()));
  // Without counts the text must not change.
  std::string again(2 * text.size() + 2, '\0');
  again.resize(static_cast<std::size_t>(
      writeTextForm(text, again.data(), close, nullptr, path) - again.data()));
  EXPECT_EQ(again, out);
  return {out, counts.crlf, counts.lf, counts.cr};
}

// Checks every kernel of `path` against the scalar reference on `bytes`.
void expectSameAsScalar(std::string_view bytes, Path path, const std::string& what) {
  const PieceScan want = scanPiece(bytes, Path::scalar);
  const PieceScan got = scanPiece(bytes, path);
  ASSERT_EQ(got.utf8.pos, want.utf8.pos) << what;
  ASSERT_EQ(got.utf8.truncated, want.utf8.truncated) << what;
  ASSERT_EQ(got.lines.paired, want.lines.paired) << what;
  ASSERT_EQ(got.lines.startsWithLf, want.lines.startsWithLf) << what;
  ASSERT_EQ(got.lines.endsInCr, want.lines.endsInCr) << what;
  ASSERT_EQ(got.lines.lineFeeds, want.lines.lineFeeds) << what;
  ASSERT_EQ(scanLines(bytes, path), want.lines) << what << " (the line scan alone)";
  for (bool close : {false, true}) {
    const Formed a = formWith(bytes, close, Path::scalar);
    const Formed b = formWith(bytes, close, path);
    ASSERT_EQ(b.text, a.text) << what << " close " << close;
    ASSERT_EQ(b.crlf, a.crlf) << what;
    ASSERT_EQ(b.lf, a.lf) << what;
    ASSERT_EQ(b.cr, a.cr) << what;
  }
}

// ----- the scalar reference --------------------------------------------------------------------

TEST(ScalarKernels, Utf8ErrorsAreFoundWhereTheyStart) {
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
    const PieceScan s = scanPiece(c.bytes, Path::scalar);
    EXPECT_EQ(s.utf8, (Utf8Scan{c.pos, c.truncated})) << ::testing::PrintToString(c.bytes);
  }
}

TEST(ScalarKernels, LineBreaks) {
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
    const PieceScan s = scanPiece(c.bytes, Path::scalar);
    EXPECT_EQ(s.lines, c.lines) << ::testing::PrintToString(c.bytes);
    EXPECT_EQ(s.lines.crlfOnly(), c.crlfOnly) << ::testing::PrintToString(c.bytes);
  }
}

TEST(ScalarKernels, TextFormOfEveryBreak) {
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
    const Formed f = formWith(c.text, c.close, Path::scalar);
    EXPECT_EQ(f.text, c.form) << ::testing::PrintToString(c.text);
    EXPECT_EQ(f.crlf, c.crlf);
    EXPECT_EQ(f.lf, c.lf);
    EXPECT_EQ(f.cr, c.cr);
  }
}

// ----- every vector path against the scalar one -----------------------------------------------

class VectorKernels : public ::testing::TestWithParam<Path> {
 protected:
  void SetUp() override {
    if (!supported(GetParam())) GTEST_SKIP() << pathName(GetParam()) << " not on this CPU";
  }
};

// Byte strings that each exercise something: breaks, every UTF-8 lead and
// continuation class, and whole valid and invalid sequences.
const std::vector<std::string>& interesting() {
  static const std::vector<std::string> all = {
      "\r", "\n", "\r\n", "\n\r", "/", "/i", "/I", "i", "\x80", "\xBF", "\xC0", "\xC1\xBF",
      "\xC2", "\xC3\xA9", "\xDF\xBF", "\xE0", "\xE0\xA0\x80", "\xE0\x9F\xBF", "\xE2\x82\xAC",
      "\xED\x9F\xBF", "\xED\xA0\x80", "\xEF\xBB\xBF", "\xF0", "\xF0\x90\x80\x80",
      "\xF0\x8F\xBF\xBF", "\xF4\x8F\xBF\xBF", "\xF4\x90\x80\x80", "\xF5\x80\x80\x80", "\xF8",
      "\xFF", "\xE2\x82", "\xF0\x9F\x98",
  };
  return all;
}

TEST_P(VectorKernels, AgreeWithScalarForEveryPieceAndOffset) {
  // Each interesting string at every offset of two 64-byte spans (so at every place of a
  // 16- and a 32-byte block and across block ends), in fillers that are ASCII, CR LF text and
  // valid multi-byte text; and the pieces cut to every length around the string.
  const std::string fillers[] = {std::string(160, 'a'), "ab\r\ncd\r\n"s,
                                 "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80" "a"s};
  for (const std::string& unit : fillers) {
    std::string filler;
    while (filler.size() < 160) filler += unit;
    filler.resize(160);
    for (const std::string& thing : interesting()) {
      for (std::size_t at = 0; at < 128; ++at) {
        std::string text = filler;
        text.replace(at, thing.size(), thing);
        expectSameAsScalar(text, GetParam(), "at " + std::to_string(at));
        if (HasFatalFailure()) return;
        // The piece ends just before, inside and just after the string.
        for (std::size_t cut = at; cut <= at + thing.size() + 1 && cut <= text.size(); ++cut) {
          expectSameAsScalar(std::string_view(text).substr(0, cut), GetParam(),
                             "cut " + std::to_string(cut) + " at " + std::to_string(at));
          if (HasFatalFailure()) return;
        }
      }
    }
  }
}

TEST_P(VectorKernels, AgreeWithScalarOnRandomTexts) {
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
      expectSameAsScalar(std::string_view(text).substr(skip), GetParam(),
                         "round " + std::to_string(round));
      if (HasFatalFailure()) return;
    }
  }
}

TEST_P(VectorKernels, AgreeWithScalarOnTheFuzzCorpora) {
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
      expectSameAsScalar(std::string_view(bytes).substr(skip), GetParam(),
                         entry.path().string() + " from " + std::to_string(skip));
      if (HasFatalFailure()) return;
    }
  }
  EXPECT_GT(files, 50u) << "the corpora under " << root.string() << " are missing";
}

TEST_P(VectorKernels, AgreeOnLongLfAndCrLfTexts) {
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
    expectSameAsScalar(*text, GetParam(), "lines");
    if (HasFatalFailure()) return;
  }
}

INSTANTIATE_TEST_SUITE_P(Paths, VectorKernels, ::testing::Values(Path::sse2, Path::avx2),
                         [](const ::testing::TestParamInfo<Path>& p) {
                           return std::string(pathName(p.param));
                         });

// The dispatch takes the fastest path the CPU runs, and says which paths it runs as the CPU
// itself reports them: a path wrongly taken for missing would leave the product on a slower one
// and its vector tests above skipped, with every output still right.
TEST(KernelDispatch, TakesTheFastestPathTheCpuRuns) {
  const Path best = bestPath();
  EXPECT_TRUE(supported(best)) << pathName(best);
  EXPECT_TRUE(supported(Path::scalar));
  for (const Path path : {Path::sse2, Path::avx2})
    EXPECT_TRUE(path <= best || !supported(path)) << pathName(path) << " runs here too";
#if defined(__x86_64__) || defined(__i386__)
  // SSE2 in every x86 build, the 32-bit DLL's included; AVX2 (with POPCNT) wherever the CPU and
  // the system give it, as the compiler's own CPU check sees them.
  __builtin_cpu_init();
  EXPECT_TRUE(supported(Path::sse2));
  const bool avx2 = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("popcnt");
  EXPECT_EQ(supported(Path::avx2), avx2);
  EXPECT_EQ(best, avx2 ? Path::avx2 : Path::sse2) << pathName(best);
#else
  EXPECT_EQ(best, Path::scalar) << pathName(best);
#endif
}

}  // namespace
}  // namespace ravelkin::simd
