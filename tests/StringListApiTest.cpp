#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "api/StringListApi.hpp"

namespace ravelkin {
namespace {

// ---------------------------------------------------------------------------------------------
// The C boundary
// ---------------------------------------------------------------------------------------------

struct ListHandle {
  ravelkin_string_list* p = api::stringListCreate();
  ~ListHandle() { api::stringListFree(p); }
};

std::string lineAt(ravelkin_string_list* list, std::size_t index) {
  std::size_t length = 99;
  const char* bytes = api::stringListGet(list, index, &length);
  if (bytes == nullptr) {
    EXPECT_EQ(length, 0u);
    return "<null>";
  }
  return std::string(bytes, length);
}

TEST(StringListApi, LinesAreByteStringsWithExplicitLengths) {
  ListHandle list;
  ASSERT_NE(list.p, nullptr);
  EXPECT_EQ(api::stringListCount(list.p), 0u);
  EXPECT_EQ(lineAt(list.p, 0), "<null>");

  const char withNul[] = {'a', '\0', 'b'};
  EXPECT_EQ(api::stringListAdd(list.p, withNul, 3), 1);
  EXPECT_EQ(api::stringListAdd(list.p, nullptr, 0), 1);  // an empty line
  EXPECT_EQ(api::stringListAdd(list.p, "x\r\ny", 4), 1);
  ASSERT_EQ(api::stringListCount(list.p), 3u);
  EXPECT_EQ(lineAt(list.p, 0), std::string("a\0b", 3));
  EXPECT_EQ(lineAt(list.p, 1), "");
  EXPECT_EQ(lineAt(list.p, 2), "x\r\ny");
  EXPECT_EQ(lineAt(list.p, 3), "<null>");

  // A line added from the list's own bytes.
  std::size_t length = 0;
  const char* own = api::stringListGet(list.p, 2, &length);
  EXPECT_EQ(api::stringListAdd(list.p, own, length), 1);
  EXPECT_EQ(lineAt(list.p, 3), "x\r\ny");

  const char* text = api::stringListGetText(list.p, &length);
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(std::string(text, length), std::string("a\0b\r\n\r\nx\r\ny\r\nx\r\ny\r\n", 19));
  EXPECT_EQ(text[length], '\0');

  EXPECT_EQ(api::stringListSetText(list.p, "one\ntwo\rthree", 13), 1);
  EXPECT_EQ(api::stringListCount(list.p), 3u);
  EXPECT_EQ(lineAt(list.p, 2), "three");
  EXPECT_EQ(api::stringListSetText(list.p, nullptr, 0), 1);
  EXPECT_EQ(api::stringListCount(list.p), 0u);
}

TEST(StringListApi, NullArgumentsAreRefused) {
  std::size_t length = 7;
  EXPECT_EQ(api::stringListAdd(nullptr, "a", 1), 0);
  EXPECT_EQ(api::stringListCount(nullptr), 0u);
  EXPECT_EQ(api::stringListGet(nullptr, 0, &length), nullptr);
  EXPECT_EQ(length, 0u);
  length = 7;
  EXPECT_EQ(api::stringListGetText(nullptr, &length), nullptr);
  EXPECT_EQ(length, 0u);
  EXPECT_EQ(api::stringListSetText(nullptr, "a", 1), 0);
  EXPECT_EQ(api::preProcessA2LStr(nullptr), 0);
  api::stringListFree(nullptr);

  ListHandle list;
  EXPECT_EQ(api::stringListAdd(list.p, nullptr, 1), 0);
  EXPECT_EQ(api::stringListSetText(list.p, nullptr, 1), 0);
  EXPECT_EQ(api::stringListCount(list.p), 0u);
}

TEST(StringListApi, PreProcessCleansTheListInPlace) {
  ListHandle list;
  for (const char* line : {"A", "/begin IF_DATA", "x", "/end IF_DATA /* c */", "  0x", "B"})
    api::stringListAdd(list.p, line, std::strlen(line));
  EXPECT_EQ(api::preProcessA2LStr(list.p), 1);
  ASSERT_EQ(api::stringListCount(list.p), 2u);
  EXPECT_EQ(lineAt(list.p, 0), "A 0 ");
  EXPECT_EQ(lineAt(list.p, 1), "B");
}

}  // namespace
}  // namespace ravelkin
