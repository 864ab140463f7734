// PreProcessA2LStr when memory runs out: for every N, the N-th allocation of the call fails. The
// call must return 0 without crashing or leaking, and leave the list as it was before some rule
// began: the lines unchanged, or as one of the rules completed left them.
//
// Its own program, because it replaces the global allocation functions.
#include <gtest/gtest.h>

#include <cstdlib>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "api/StringListApi.hpp"
#include "oracle/CleanupRules.hpp"
#include "oracle/WholeText.hpp"
#include "text/StringList.hpp"
#include "units/uA2LPreprocessor.hpp"

namespace {

// Armed: the allocation with this number (1-based, counted from arming) fails, and so does
// every later one until the call returns. 0: nothing fails. One thread only.
long gFailAt = 0;
long gCount = 0;

}  // namespace

void* operator new(std::size_t size) {
  if (gFailAt > 0 && ++gCount >= gFailAt) throw std::bad_alloc();
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t size) { return ::operator new(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  try {
    return ::operator new(size);
  } catch (...) {
    return nullptr;
  }
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  return ::operator new(size, std::nothrow);
}
// These deletes are the pairs of the news above, which take their memory from malloc; GCC cannot
// see that and warns of a mismatch.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

namespace ravelkin {
namespace {

// Every rule matches, and rule 4 needs the re-split after rule 1 (a lone CR in a line).
const std::vector<std::string> kLines = {
    "/begin A2ML x",        "  block /end A2ML tail",  "a /* comment */ b",
    "/begin IF_DATA XCP",   "  content",               "/end IF_DATA",
    "ECU_ADDRESS   0x",     "  0x",                    "line with\ra lone CR",
    "last",
};

std::string textOf(ravelkin_string_list* list) {
  std::size_t length = 0;
  const char* text = api::stringListGetText(list, &length);
  return text == nullptr ? std::string() : std::string(text, length);
}

ravelkin_string_list* makeList() {
  ravelkin_string_list* list = api::stringListCreate();
  for (const std::string& line : kLines) api::stringListAdd(list, line.data(), line.size());
  return list;
}

TEST(CleanupOutOfMemory, EveryFailedAllocationLeavesAStateARuleBoundaryGives) {
  // The five states: before the first rule, and after each rule.
  std::vector<std::string> states;
  {
    text::StringList lines;
    for (const std::string& line : kLines) lines.add(line);
    states.push_back(lines.text());
    for (const oracle::CleanupRule& rule : oracle::A2LCleanupRules) {
      oracle::ApplyCleanupRule(lines, rule.pattern, rule.replacement);
      states.push_back(lines.text());
    }
  }
  for (std::size_t i = 1; i < states.size(); ++i)
    ASSERT_NE(states[i], states[i - 1]) << "rule " << i << " must match";

  bool completed = false;
  for (long n = 1; n < 100000 && !completed; ++n) {
    ravelkin_string_list* list = makeList();
    gCount = 0;
    gFailAt = n;
    const ravelkin_bool ok = api::preProcessA2LStr(list);
    const long used = gCount;
    gFailAt = 0;
    const std::string after = textOf(list);
    api::stringListFree(list);
    if (ok == 1) {
      // The first N the call does not reach: it completed.
      EXPECT_GT(n, 1) << "the call allocates nothing";
      EXPECT_EQ(after, states.back());
      EXPECT_LT(used, n);
      completed = true;
      break;
    }
    bool known = false;
    for (const std::string& state : states) known = known || after == state;
    EXPECT_TRUE(known) << "allocation " << n << " left a list no rule boundary gives:\n" << after;
  }
  EXPECT_TRUE(completed);
}

}  // namespace
}  // namespace ravelkin
