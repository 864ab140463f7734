#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "text/Json.hpp"

namespace ravelkin {
namespace {

TEST(Json, EscapesWhatJsonCannotHoldAsItIs) {
  text::JsonWriter json;
  json.beginObject();
  json.key("s");
  json.string(std::string("q\"b\\\n\x01 \xC3\xA9 \xFF", 11));
  json.key("a");
  json.beginArray();
  json.number(std::uint64_t{1});
  json.null();
  json.boolean(false);
  json.endArray();
  json.endObject();
  EXPECT_EQ(json.text(),
            "{\"s\":\"q\\\"b\\\\\\u000a\\u0001 \xC3\xA9 \xEF\xBF\xBD\",\"a\":[1,null,false]}");
}

}  // namespace
}  // namespace ravelkin
