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
      // Escapes, surrogate pairs and UTF-8 as written; keys out of order and with escapes.
      R"(["a\"b\\c\/d\b\f\n\r\t", "\ud83d\ude00", "\u0000x", "caf\u00e9"])",
      "[\"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80\"]",
      R"({"b\u0041":1, "a":2, "b":3, " ":{"\n":[true,false,null]}})",
      // Numbers at and past the limits of 64 bits, fractions and exponents.
      "[0, -0, 9223372036854775807, -9223372036854775808, -9223372036854775809, 18446744073709551616]",
      "[1e-400, -1e-400, 4.9e-324, 1.7976931348623157e308, 0.1, -2.5E-3, 1E+2, 123456789012345678901234567890]",
      " \t\r\n[ 1 , { \"k\" : \"v\" } ] \n",
      "\xEF\xBB\xBF{\"bom\":1}",
  };
  for (const char* text : texts) {
    SCOPED_TRACE(text);
    auto value = parseJson(text);
    ASSERT_TRUE(value);
    const auto expected = nlohmann::json::parse(text);
    EXPECT_EQ(*value, expected);
    EXPECT_EQ(value->dump(), expected.dump());  // the same kinds of numbers too
  }
}

TEST(JsonTest, TheErrorNamesLineAndColumn) {
  Error error;
  EXPECT_FALSE(parseJson("[1,\n  x]", &error));
  EXPECT_NE(error.text.find("line 2, column 3"), std::string::npos) << error.text;
}

// As for the library's reader, a NUL byte outside a string ends the text.
TEST(JsonTest, ANulByteEndsTheText) {
  const std::string text("[1]\0 after", 10);
  auto value = parseJson(text);
  ASSERT_TRUE(value);
  EXPECT_EQ(*value, nlohmann::json::parse(text));
  EXPECT_FALSE(parseJson(std::string("[1\0]", 4)));
  // Both readers, and the depth that bounds the ordered one, end there alike: what follows
  // is never read, however deep it would nest.
  const std::string deepAfter = "17" + std::string(1, '\0') + std::string(kMaxJsonDepth + 10, '[');
  EXPECT_EQ(jsonNestingDepth(deepAfter), 0u);
  ASSERT_TRUE(parseOrderedJson(deepAfter));
  EXPECT_EQ(nlohmann::json(*parseOrderedJson(deepAfter)), *parseJson(deepAfter));
  EXPECT_EQ(jsonNestingDepth(std::string("[\"\0[[\"]", 6)), 1u);
}

TEST(JsonTest, RepeatedKeyKeepsTheLastValue) {
  auto value = parseJson(R"({"a":1,"b":[1],"a":{"c":2}})");
  ASSERT_TRUE(value);
  EXPECT_EQ(*value, nlohmann::json::parse(R"({"a":{"c":2},"b":[1]})"));
}

TEST(JsonTest, MalformedTextIsAnErrorWithThePosition) {
  const std::string texts[] = {"", "{", "[1,]", "{\"a\" 1}", "[1] x", "nul", "tru", "[01]", "[1.]", "[-]", "[.5]",
                               "[1e]", "[+1]", "{\"a\":1,}", "{1:2}", "[\"a]", "[\"\\x\"]", "[\"\\u12\"]",
                               "[\"\\ud800\"]", "[\"\\udc00\"]", "[\"\\ud800\\u0041\"]", "[\"\xC0\xAF\"]",
                               "[\"\xED\xA0\x80\"]", "[\"\xF4\x90\x80\x80\"]", "[\"\xE2\x82\"]",
                               std::string("[\"a\x01\"]"), std::string("[\"a\0b\"]", 7), " \xEF\xBB\xBF[]",
                               "[1]]", "/* no comments */ []", "[NaN]", "'a'",
                               "[1e400]", "[-1e400]", "[184467440e7098]"};
  for (const std::string& text : texts) {
    SCOPED_TRACE(text);
    EXPECT_TRUE(nlohmann::json::parse(text, nullptr, false).is_discarded());  // the library refuses it too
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

// Each element of a top-level array reaches the hook once, in order, whole (nested arrays
// and objects read); what the hook changes is kept. Elements of nested arrays and the members
// of a top-level object are not handed on.
TEST(JsonTest, TheElementHookGetsEachTopLevelElementOnceInOrder) {
  for (const int count : {0, 1, 200}) {
    SCOPED_TRACE(count);
    nlohmann::json rows = nlohmann::json::array();
    for (int i = 0; i < count; ++i) rows.push_back({{"n", i}, {"sizes", {i, {i, "x"}}}});
    std::vector<int> seen;
    auto read = parseJson(rows.dump(), nullptr, kMaxJsonDepth, [&](nlohmann::json& row) {
      EXPECT_EQ(row["sizes"], nlohmann::json({row["n"], {row["n"], "x"}}));
      seen.push_back(row["n"].get<int>());
      row["seen"] = true;
    });
    ASSERT_TRUE(read);
    ASSERT_EQ(seen.size(), size_t(count));
    for (int i = 0; i < count; ++i) {
      EXPECT_EQ(seen[size_t(i)], i);
      EXPECT_EQ((*read)[size_t(i)]["seen"], true);
    }
  }
  int calls = 0;
  const JsonElementHook counting = [&](nlohmann::json&) { ++calls; };
  EXPECT_TRUE(parseJson(R"({"a":[1,2,3],"b":{"c":[4]}})", nullptr, kMaxJsonDepth, counting));
  EXPECT_EQ(calls, 0);
  // Text found malformed after many elements gives nothing, as without the hook.
  std::string broken = "[";
  for (int i = 0; i < 150; ++i) broken += std::to_string(i) + ",";
  broken += "x]";
  EXPECT_FALSE(parseJson(broken, nullptr, kMaxJsonDepth, counting));
}

}  // namespace
}  // namespace foundation
