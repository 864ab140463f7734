// The marks of a piece: every path finds exactly what a plain position-by-position reading of the
// marks' definitions finds, wherever in a vector, a chunk or the piece a mark falls; and marks
// are only ever read for the piece they were made for.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "CleanupStageSupport.hpp"
#include "pipeline/PieceIndex.hpp"
#include "platform/Services.hpp"

namespace ravelkin {
namespace {

using pipeline::Mark;
using pipeline::PieceIndex;
using simd::Path;
using Lists = std::array<std::vector<std::uint32_t>, pipeline::kMarkKinds>;

bool isSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

bool lowerEquals(std::string_view text, std::size_t at, std::string_view word) {
  if (text.size() - at < word.size()) return false;
  for (std::size_t k = 0; k < word.size(); ++k) {
    char c = text[at + k];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != word[k]) return false;
  }
  return true;
}

// The marks as their definitions read, one position and one kind at a time.
Lists expectedMarks(std::string_view text) {
  Lists lists;
  const auto add = [&](Mark mark, std::size_t at) {
    lists[static_cast<std::size_t>(mark)].push_back(static_cast<std::uint32_t>(at));
  };
  const std::pair<Mark, std::string_view> keywords[] = {
      {Mark::beginA2ml, "/begin A2ML"},      {Mark::endA2ml, "/end A2ML"},
      {Mark::commentOpen, "/*"},             {Mark::commentClose, "*/"},
      {Mark::beginIfData, "/begin IF_DATA"}, {Mark::endIfData, "/end IF_DATA"}};
  for (std::size_t at = 0; at < text.size(); ++at) {
    for (const auto& [mark, word] : keywords) {
      if (text.substr(at).starts_with(word)) add(mark, at);
    }
    if (text.substr(at).starts_with("0x") && (at + 2 == text.size() || isSpace(text[at + 2])))
      add(Mark::zeroX, at);
    if (lowerEquals(text, at, "/include")) add(Mark::include, at);
    const bool cr = text[at] == '\r';
    const bool lf = text[at] == '\n';
    if (cr && at + 1 < text.size() && text[at + 1] != '\n') add(Mark::loneBreak, at);
    if (lf && at > 0 && text[at - 1] != '\r') add(Mark::loneBreak, at);
  }
  return lists;
}

Lists marksOf(std::string_view text, Path path) {
  PieceIndex index;
  index.build(text, path);
  Lists lists;
  for (std::size_t k = 0; k < pipeline::kMarkKinds; ++k) lists[k] = index.marks(Mark(k));
  return lists;
}

// Text made of what the marks are made of, and keywords that almost match.
std::string randomText(std::mt19937& rng, std::size_t size) {
  static const std::string_view kPieces[] = {
      "/begin A2ML", "/end A2ML", "/begin IF_DATA", "/end IF_DATA", "/begin AXIS", "/end IF_",
      "/begin IF", "/*", "*/", "/*/", "0x", "0x1F", "0x \r\n", "/include", "/INCLUDE", "/Inc",
      "\r\n", "\r", "\n", "\n\r", " ", "\t", "\f", "\v", "/", "*", "0", "x", "A", "I", "b", "e",
      "é", "\xff", "abc", "/end A2M"};
  std::string text;
  std::uniform_int_distribution<std::size_t> pick(0, std::size(kPieces) - 1);
  while (text.size() < size) text.append(kPieces[pick(rng)]);
  text.resize(size);
  return text;
}

class PieceIndexPaths : public ::testing::TestWithParam<Path> {
 protected:
  void SetUp() override {
    if (!simd::supported(GetParam()))
      GTEST_SKIP() << simd::pathName(GetParam()) << " not on this CPU";
  }
};

TEST_P(PieceIndexPaths, FindsWhatTheDefinitionsSayInRandomTexts) {
  std::mt19937 rng(20261223);
  // Sizes around a vector's width and reach, and across the 16 KiB chunks.
  std::vector<std::size_t> sizes;
  for (std::size_t n = 0; n <= 80; ++n) sizes.push_back(n);
  for (const std::size_t n : {1000u, 16384u - 3, 16384u + 5, 3 * 16384u + 17, 70000u})
    sizes.push_back(n);
  for (const std::size_t size : sizes) {
    for (int round = 0; round < (size < 100 ? 20 : 3); ++round) {
      const std::string text = randomText(rng, size);
      ASSERT_EQ(marksOf(text, GetParam()), expectedMarks(text))
          << "size " << size << ": " << testing::PrintToString(text);
    }
  }
}

TEST_P(PieceIndexPaths, FindsEveryMarkAtEveryOffsetOfAVectorAndNearTheEnd) {
  const std::string_view marks[] = {"/begin A2ML", "/end IF_DATA", "*/", "0x\t", "0x",
                                    "/iNcLuDe",    "a\rb",         "a\nb"};
  for (const std::string_view mark : marks) {
    for (std::size_t at = 0; at < 70; ++at) {
      for (const std::size_t tail : {0u, 1u, 7u, 40u}) {
        std::string text(at, '.');
        text.append(mark);
        text.append(tail, '.');
        ASSERT_EQ(marksOf(text, GetParam()), expectedMarks(text))
            << testing::PrintToString(text);
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Paths, PieceIndexPaths,
                         ::testing::Values(Path::scalar, Path::sse2, Path::avx2),
                         [](const ::testing::TestParamInfo<Path>& p) {
                           return std::string(simd::pathName(p.param));
                         });

TEST(PieceIndex, MarksAreReadOnlyForThePieceWhileItsScopeLasts) {
  std::string buffer = "x /* y */ z";
  PieceIndex index;
  std::size_t offset = 0;
  {
    const PieceIndex::Scope scope(index, buffer);
    ASSERT_TRUE(index.locate(std::string_view(buffer).substr(2, 5), offset));
    EXPECT_EQ(offset, 2u);
    // A piece inside it is not marked anew, and the marks stay when its scope ends.
    const std::uint64_t generation = index.generation();
    { const PieceIndex::Scope inner(index, std::string_view(buffer).substr(2)); }
    EXPECT_EQ(index.generation(), generation);
    EXPECT_TRUE(index.locate(buffer, offset));
    // A text from elsewhere is not located.
    const std::string other = buffer;
    EXPECT_FALSE(index.locate(other, offset));
  }
  // The buffer may hold the next piece now: nothing is located through the old marks.
  EXPECT_FALSE(index.locate(buffer, offset));
  buffer = "x /* y */ z";
  {
    const PieceIndex::Scope scope(index, buffer);
    EXPECT_EQ(index.marks(Mark::commentOpen), std::vector<std::uint32_t>{2});
  }
}

TEST(PieceIndex, KeywordFinderGivesWhatTheScanGivesInsideAndOutsideThePiece) {
  const std::string piece = "/end IF_DATA a /end IF_DATA b /end IF_DATA";
  PieceIndex index;
  const PieceIndex::Scope scope(index, piece);
  pipeline::KeywordFinder finder(index, Mark::endIfData, simd::scan::Needle("/end IF_DATA"));
  const std::string_view whole(piece);
  // Looks front to back, as the rules do, then behind its last look, then in parts of the piece
  // that cut a keyword, and in a copy.
  EXPECT_EQ(finder.find(whole), 0u);
  EXPECT_EQ(finder.find(whole, 1), 15u);
  EXPECT_EQ(finder.find(whole, 16), 30u);
  EXPECT_EQ(finder.find(whole, 31), simd::scan::npos);
  EXPECT_EQ(finder.find(whole, 3), 15u);
  EXPECT_EQ(finder.find(whole.substr(1)), 14u);
  EXPECT_EQ(finder.find(whole.substr(0, 26)), 0u);
  EXPECT_EQ(finder.find(whole.substr(1, 25)), simd::scan::npos);
  const std::string copy(whole.substr(16));
  EXPECT_EQ(finder.find(copy), 14u);
}

// Marks take up to four bytes for each byte of a piece made of nothing else: a stage handed one
// long piece (PreProcessA2LStr hands over a whole list) marks it a slice at a time.
TEST(PieceIndex, AStageMarksALongPieceASliceAtATime) {
  std::string text;
  while (text.size() < 3 * platform::kPieceSize) text.append("0x ");
  test::Collect out;
  PieceIndex index;
  const auto stage = pipeline::makeCleanupStage(out, platform::realSysCalls(), nullptr,
                                                pipeline::kDefaultHoldBudget, &index);
  stage->write(text);
  stage->finish();
  // Nothing but the last "0x", which the closing line break ends, is a trailer.
  EXPECT_EQ(out.text, text.substr(0, text.size() - 4) + " 0 \r\n");
  EXPECT_LE(index.marks(Mark::zeroX).size(), platform::kPieceSize / 3 + 1);
}

}  // namespace
}  // namespace ravelkin
