// The forms of ids, codes, price levels, rates, dates, phone numbers and file names, and the
// per-operation check that holds an answer to them before any screen reads it.
#include "app/core/AnswerForms.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "app/core/ServerValues.h"

namespace orvo {
namespace {
namespace answer_forms_test {

using nlohmann::json;
namespace sv = server_values;

TEST(ServerValueForms, EachFormTakesWhatTheServerWritesAndNothingElse) {
  struct Case {
    json value;
    bool code, priceLevel, rate, date, phone, fileName;
  };
  const std::vector<Case> cases = {
      {"C1003", true, false, false, false, false, true},
      {"C1003-2", true, false, false, false, false, true},
      {1003, true, false, false, false, false, false},
      {"3", true, true, true, false, true, true},
      {"AUTO", true, true, false, false, false, true},
      {" ", false, true, false, false, true, false},
      {"", false, true, true, true, true, false},
      {"2.5", true, false, true, false, true, true},
      {"100", true, true, true, false, true, true},
      {"250", true, true, false, false, true, true},
      {"-50", true, false, false, false, true, true},
      {-50, false, false, false, false, false, false},
      {"1e400", true, false, false, false, false, true},
      {"5e38", true, false, false, false, false, true},
      {1e300, false, false, false, false, false, false},
      {"12/31/2026", true, false, false, true, true, false},  // a '/' is no part of a file name
      {"02/29/2024", true, false, false, true, true, false},
      {"02/29/2026", true, false, false, false, true, false},
      {"13/45/2026", true, false, false, false, true, false},
      {"not a date", true, false, false, false, false, true},
      {"555-0100", true, false, false, false, true, true},
      {"(503) 555-0100 x12", true, false, false, false, true, true},
      {"C10\n03", false, false, false, false, false, false},
      {"   ", false, false, false, false, true, false},
      {"True", false, true, false, false, false, true},
      {"(null)", false, false, false, false, false, true},
      {".hidden", true, false, false, false, false, false},
      {"..", true, false, false, false, true, false},
      {"a\\b", true, false, false, false, false, false},
      {std::string(65, 'C'), false, false, false, false, false, true},
      {std::string(1 << 20, '7'), false, false, false, false, false, false},
      {true, false, false, false, false, false, false},
      {json::array({"C1003"}), false, false, false, false, false, false},
      {json{{"c", 1}}, false, false, false, false, false, false},
      {nullptr, false, false, false, false, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value.is_string() ? c.value.get<std::string>().substr(0, 40) : c.value.dump());
    EXPECT_EQ(sv::codeText(c.value).has_value(), c.code);
    EXPECT_EQ(sv::priceLevelText(c.value).has_value(), c.priceLevel);
    EXPECT_EQ(sv::discountRateText(c.value).has_value(), c.rate);
    EXPECT_EQ(sv::dateText(c.value).has_value(), c.date);
    EXPECT_EQ(sv::phoneText(c.value).has_value(), c.phone);
    EXPECT_EQ(sv::fileNameText(c.value).has_value(), c.fileName);
  }
  // A rate read as a single-precision float is still held to its range.
  EXPECT_TRUE(sv::discountRateReadable(double(2.3f)));
  EXPECT_FALSE(sv::discountRateReadable(double(float(1e39))));
  EXPECT_FALSE(sv::discountRateReadable(-0.5));
  EXPECT_EQ(sv::versionText(json("4.0.1")), "4.0.1");
  for (const json& v : {json("4.0.1/../x"), json("4..1"), json(".4"), json(4), json("4.0\n1")})
    EXPECT_FALSE(sv::versionText(v)) << v.dump();
}

TEST(ServerValueForms, AFileNameIsOnePathSegmentOfAnAddress) {
  EXPECT_EQ(sv::urlPathEscaped("SO10001"), "SO10001");
  EXPECT_EQ(sv::urlPathEscaped("LINESHEET-DEFAULT10001"), "LINESHEET-DEFAULT10001");
  EXPECT_EQ(sv::urlPathEscaped("a b?c#d%e/f"), "a%20b%3Fc%23d%25e%2Ff");
  EXPECT_EQ(sv::urlPathEscaped("caf\xC3\xA9"), "caf%C3%A9");
}

TEST(AnswerForms, MissingTextsBecomeEmptyAndRefusalsAreLeftToTheScreen) {
  // A customer row without the texts the list shows: each is "", none "(null)".
  json rows = json::array({{{"Response", "True"}, {"Code", "C1001"}}, {{"Response", "False"}}});
  EXPECT_FALSE(answer_forms::checkAnswer("GetCustomer", rows));
  EXPECT_EQ(rows[0]["Name"], "");
  EXPECT_EQ(rows[0]["Phone1"], "");
  EXPECT_FALSE(rows[0].contains("OrderDiscountRate"));  // a number: absent stays absent
  EXPECT_EQ(rows[1], json({{"Response", "False"}}));     // the refusal row is the screen's

  // Inside a JSON text: filled in and written back; a wrong value there refuses the answer.
  json matches = {{"Response", R"([{"Code":"C1009","PriceLevel":"2"}])"}};
  EXPECT_FALSE(answer_forms::checkAnswer("GetExistCustomerInfo", matches));
  const json inner = json::parse(matches["Response"].get<std::string>());
  EXPECT_EQ(inner[0]["Name"], "");
  EXPECT_EQ(inner[0]["Code"], "C1009");
  json wrong = {{"Response", R"([{"Code":"C1009","OrderDiscountRate":"1e400"}])"}};
  const auto message = answer_forms::checkAnswer("GetExistCustomerInfo", wrong);
  ASSERT_TRUE(message);
  EXPECT_EQ(*message,
            "The server's answer to GetExistCustomerInfo could not be used: \"OrderDiscountRate\" is not a "
            "discount rate from 0 to 100% (\"1e400\").");
  json none = {{"Response", "False"}};
  EXPECT_FALSE(answer_forms::checkAnswer("GetExistCustomerInfo", none));

  // A required code that is missing, and a list where a code belongs (named, not printed).
  json noCode = json::array({{{"Response", "True"}, {"StoreName", "Main"}}});
  EXPECT_EQ(answer_forms::checkAnswer("GetStoreForCustomer", noCode),
            "The server's answer to GetStoreForCustomer could not be used: \"StoreId\" is missing.");
  json listCode = json::array({{{"Response", "True"}, {"Code", json::array({"C1003"})}}});
  EXPECT_EQ(answer_forms::checkAnswer("GetCustomer", listCode),
            "The server's answer to GetCustomer could not be used: \"Code\" is not a code (a list).");
  // Documents: every file name of the answer's name map.
  json names = {{"Response", "True"}, {"PrintFileName", R"({"10001":"SO10001","10002":"../etc/x"})"}};
  EXPECT_EQ(answer_forms::checkAnswer("CreateSOpdf", names),
            "The server's answer to CreateSOpdf could not be used: \"10002\" is not a file name (\"../etc/x\").");
}

}  // namespace answer_forms_test
}  // namespace
}  // namespace orvo
