#include "platform/foundation/Json.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace foundation {
namespace {

// The reader builds exactly what the library's own reader builds.
TEST(JsonTest, ReadsWhatTheLibraryReads) {
  const char* texts[] = {
      "{}", "[]", "null", "true", "-12", "18446744073709551615", "1.5e3", "\"t\\u00e9xt\"",
      R"({"b":[1,{"x":null},"s"],"a":{"k":[[],{}]},"c":false})",
      R"({"z":1,"a":2,"m":3})",
      R"([{"Code":"1","Descript":"Knit top & skirt <set>","Price":"10.50"}])",
  };
  for (const char* text : texts) {
    SCOPED_TRACE(text);
    auto value = parseJson(text);
    ASSERT_TRUE(value);
    EXPECT_EQ(*value, nlohmann::json::parse(text));
  }
}

TEST(JsonTest, RepeatedKeyKeepsTheLastValue) {
  auto value = parseJson(R"({"a":1,"b":[1],"a":{"c":2}})");
  ASSERT_TRUE(value);
  EXPECT_EQ(*value, nlohmann::json::parse(R"({"a":{"c":2},"b":[1]})"));
}

TEST(JsonTest, MalformedTextIsAnErrorWithThePosition) {
  for (const char* text : {"", "{", "[1,]", "{\"a\" 1}", "[1] x", "nul"}) {
    SCOPED_TRACE(text);
    Error error;
    EXPECT_FALSE(parseJson(text, &error));
    EXPECT_EQ(error.domain, kJsonErrorDomain);
    EXPECT_EQ(error.code, 3840);
    EXPECT_NE(error.text.find("parse error"), std::string::npos) << error.text;
  }
}

// Reading itself costs no stack: a caller that allows it gets any depth.
TEST(JsonTest, DeepNestingIsReadAndFreed) {
  constexpr int kDepth = 100'000;
  const std::string text = std::string(kDepth, '[') + std::string(kDepth, ']');
  auto value = parseJson(text, nullptr, kDepth);
  ASSERT_TRUE(value);
  EXPECT_TRUE(value->is_array());
}

std::string nested(size_t depth, const std::string& open, const std::string& inner, const std::string& close) {
  std::string text;
  for (size_t i = 0; i < depth; ++i) text += open;
  text += inner;
  for (size_t i = 0; i < depth; ++i) text += close;
  return text;
}

// Up to the bound a value is read; one level more, anywhere in the text, is refused with an
// error that says why, also by the reader that keeps the order of keys.
TEST(JsonTest, NestingPastTheBoundIsRefused) {
  const size_t bound = kMaxJsonDepth;
  struct Case {
    std::string text;
    bool read;
  };
  const Case cases[] = {
      {nested(bound, "[", "1", "]"), true},
      {nested(bound, "{\"k\":", "1", "}"), true},
      {nested(bound + 1, "[", "", "]"), false},
      {nested(bound, "{\"k\":", "{}", "}"), false},
      {"{\"a\":[1,2],\"b\":" + nested(bound, "[", "", "]") + "}", false},
      {"[\"" + std::string(200, '[') + "\"]", true},  // brackets inside a text do not count
      {nested(100'000, "[", "", "]"), false},
      {nested(100'000, "[", "", ""), false},  // never closed
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text.substr(0, 80));
    Error error;
    EXPECT_EQ(parseJson(c.text, &error).has_value(), c.read);
    Error orderedError;
    EXPECT_EQ(parseOrderedJson(c.text, &orderedError).has_value(), c.read);
    if (c.read) continue;
    EXPECT_EQ(error.domain, kJsonErrorDomain);
    EXPECT_EQ(error.code, 3840);
    EXPECT_NE(error.text.find("nested deeper than 64"), std::string::npos) << error.text;
    EXPECT_EQ(orderedError.text, error.text);
  }
  // A caller with its own bound gets exactly that bound.
  EXPECT_TRUE(parseJson(nested(3, "[", "", "]"), nullptr, 3));
  EXPECT_FALSE(parseJson(nested(4, "[", "", "]"), nullptr, 3));
}

}  // namespace
}  // namespace foundation
