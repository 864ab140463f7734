// The streaming clean-up stage against the whole-text route, for arbitrary text cut into pieces
// at random places. The first two bytes of an input steer the run: the seed of the cut points,
// the longest piece, whether held matches spill at once (a budget of a few bytes), and whether
// the text is one line holding its own breaks (which the first rule then sees as they are) or is
// split into lines. The rest is the text, cut at 64 KB.
#include <cstdint>
#include <string>

#include "CleanupStageSupport.hpp"
#include "FuzzSupport.hpp"
#include "text/StringList.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace ravelkin;
  if (size < 2) return 0;
  const unsigned control = data[0] | (unsigned{data[1]} << 8);
  const std::string_view text =
      fuzz::bytesOf(data + 2, size - 2 < 65536 ? size - 2 : 65536);

  text::StringList list;
  if ((control & 1u) != 0) {
    list.add(text);
  } else {
    list.setText(text);
  }
  CleanupCounts expectedCounts{};
  const std::string expected = test::wholeTextCleanup(list, &expectedCounts);

  const std::size_t budget = (control & 2u) != 0 ? 1 + ((control >> 2) & 15u) : 1u << 20;
  const std::size_t longest = 1 + ((control >> 6) & 63u);
  std::uint32_t state = control * 2654435761u + 1u;
  const test::PieceSizes sizes = [&](std::size_t left) {
    state = state * 1664525u + 1013904223u;
    const std::size_t n = 1 + (state >> 16) % longest;
    return n < left ? n : left;
  };
  CleanupCounts counts{};
  const std::string got =
      test::runStage(list.text(), sizes, budget, platform::realSysCalls(), &counts);
  FUZZ_CHECK(got == expected);
  FUZZ_CHECK(counts == expectedCounts);
  return 0;
}
