// The forms of ids, codes, price levels, rates, dates, phone numbers and file names, and the
// per-operation check that holds an answer to them before any screen reads it.
#include "app/core/AnswerForms.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "app/core/ScreenRequest.h"
#include "app/core/ServerValues.h"
#include "platform/foundation/Json.h"
#include "testing/app/ServerValuesSweepSupport.h"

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
      {"C1003", true, false, false, false, true, true},
      {"C1003-2", true, false, false, false, true, true},
      {1003, true, false, false, false, false, false},
      {"3", true, true, true, false, true, true},
      {"AUTO", true, true, false, false, true, true},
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
      {"not a date", true, false, false, false, true, true},
      {"555-0100", true, false, false, false, true, true},
      {"(503) 555-0100 x12", true, false, false, false, true, true},
      // A phone as a back office keeps one: an extension written out, a number kept from before.
      {"555-0101 ext 4455", true, false, false, false, true, true},
      {"see memo", true, false, false, false, true, true},
      {"+49 30 1234-56 Durchwahl 7", true, false, false, false, true, true},
      {std::string(33, '5'), true, false, false, false, false, true},
      {"555-0101\text 44", false, false, false, false, false, false},
      {"[\"555-0101\"]", false, false, false, false, false, true},
      {"C10\n03", false, false, false, false, false, false},
      {"   ", false, false, false, false, true, false},
      {"True", false, true, false, false, false, true},
      {"(null)", false, false, false, false, false, true},
      {".hidden", true, false, false, false, true, false},
      {"..", true, false, false, false, true, false},
      {"a\\b", true, false, false, false, true, false},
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
  // JSON text of a list or a record is no code, read alone or in an answer.
  for (const json& v : {json(R"(["C1003"])"), json(R"({"Code":"C1003"})"), json("[")}) {
    EXPECT_FALSE(sv::codeText(v)) << v.dump();
    EXPECT_FALSE(answer_forms::hasForm(answer_forms::Form::Code, v)) << v.dump();
  }
  EXPECT_TRUE(answer_forms::hasForm(answer_forms::Form::Code, json("C[1003]")));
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

  // Inside a JSON text: filled in and written back; a row there with a wrong value is left
  // out of the matches, named.
  json matches = {{"Response", R"([{"Code":"C1009","PriceLevel":"2"}])"}};
  EXPECT_FALSE(answer_forms::checkAnswer("GetExistCustomerInfo", matches));
  const json inner = json::parse(matches["Response"].get<std::string>());
  EXPECT_EQ(inner[0]["Name"], "");
  EXPECT_EQ(inner[0]["Code"], "C1009");
  json wrong = {{"Response", R"([{"Code":"C1009","OrderDiscountRate":"1e400"}])"}};
  std::vector<std::string> leftOut;
  EXPECT_FALSE(answer_forms::checkAnswer("GetExistCustomerInfo", wrong, &leftOut));
  EXPECT_EQ(wrong["Response"], "[]");
  EXPECT_EQ(leftOut, std::vector<std::string>{"The row \"C1009\" of the server's answer to GetExistCustomerInfo is left "
                                              "out: \"OrderDiscountRate\" is not a discount rate from 0 to 100% "
                                              "(\"1e400\")."});
  json none = {{"Response", "False"}};
  EXPECT_FALSE(answer_forms::checkAnswer("GetExistCustomerInfo", none));

  // A required code that is missing, and a list where a code belongs (named, not printed): a
  // header's refuses the answer, a listed row is left out.
  json noDate = json::array({{{"Canceldate", "not a date"}}});
  EXPECT_EQ(answer_forms::checkAnswer("GetOrderInfo", noDate),
            "The server's answer to GetOrderInfo could not be used: \"Canceldate\" is not a date (MM/dd/yyyy) "
            "(\"not a date\").");
  json noCode = json::array({{{"Response", "True"}, {"StoreName", "Main"}}});
  EXPECT_FALSE(answer_forms::checkAnswer("GetStoreForCustomer", noCode, &leftOut));
  EXPECT_EQ(leftOut, std::vector<std::string>{"The row \"Main\" of the server's answer to GetStoreForCustomer is left "
                                              "out: \"StoreId\" is missing."});
  json listCode = json::array({{{"Response", "True"}, {"Code", json::array({"C1003"})}}});
  EXPECT_FALSE(answer_forms::checkAnswer("GetCustomer", listCode, &leftOut));
  EXPECT_EQ(leftOut, std::vector<std::string>{"Row 1 of the server's answer to GetCustomer is left out: \"Code\" is "
                                              "not a code (a list)."});
  // Documents: every file name of the answer's name map.
  json names = {{"Response", "True"}, {"PrintFileName", R"({"10001":"SO10001","10002":"../etc/x"})"}};
  EXPECT_EQ(answer_forms::checkAnswer("CreateSOpdf", names),
            "The server's answer to CreateSOpdf could not be used: \"10002\" is not a file name (\"../etc/x\").");
}

TEST(AnswerForms, TheFiguresFormsTakeWhatTheCartCanHoldAndNothingElse) {
  using answer_forms::Form;
  struct Case {
    json value;
    bool money, count, stock, orderNumber, bookingLimit, id;
  };
  const std::vector<Case> cases = {
      {"7.50", true, false, true, false, false, true},
      {"12", true, true, true, true, true, true},
      {12, true, true, true, true, true, true},
      {"-3", false, false, true, false, true, true},
      {"False", false, false, false, false, true, false},
      {"abc", false, false, false, false, false, true},
      {"1e400", false, false, false, false, false, true},
      {"SO-10001", false, false, false, true, false, true},
      {"(null)", false, false, false, false, false, false},
      {3000000000LL, true, false, true, true, true, true},  // more units than a line's count holds
      {json::array({1}), false, false, false, false, false, false},
      {json{{"c", 1}}, false, false, false, false, false, false},
      {true, false, false, false, false, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value.dump());
    EXPECT_EQ(answer_forms::hasForm(Form::Money, c.value), c.money);
    EXPECT_EQ(answer_forms::hasForm(Form::Count, c.value), c.count);
    EXPECT_EQ(answer_forms::hasForm(Form::Stock, c.value), c.stock);
    EXPECT_EQ(answer_forms::hasForm(Form::OrderNumber, c.value), c.orderNumber);
    EXPECT_EQ(answer_forms::hasForm(Form::BookingLimit, c.value), c.bookingLimit);
    EXPECT_EQ(answer_forms::hasForm(Form::Id, c.value), c.id);
  }
  // JSON text holding a list of codes; a prepack ratio of small whole numbers.
  for (auto [text, ok] : {std::pair{R"(["BLK","WHT"])", true}, {"[]", true}, {R"([{"c":1}])", false},
                          {R"x(["(null)"])x", false}, {R"(["BL\nK"])", false}, {R"({"c":1})", false}, {"BLK", false}})
    EXPECT_EQ(answer_forms::hasForm(Form::CodeListJson, json(text)), ok) << text;
  for (auto [text, ok] : {std::pair{R"({"S":2,"M":"3"})", true}, {"{}", true}, {R"({"S":99999999999})", false},
                          {R"({"S":-1})", false}, {R"({"S":1.5})", false}, {R"({"S":"1e3"})", false},
                          {R"(["S"])", false}, {"2", false}})
    EXPECT_EQ(answer_forms::hasForm(Form::PrepackRatio, json(text)), ok) << text;
}

// A pick item's units and size names, and a scan's units: whole counts up to the bound (and
// names of one line), exactly one per size of the item and no more than its grid's columns; the
// message names the key and the entry that is wrong, or the length. A scan counts a unit.
TEST(AnswerForms, ListsPerSizeNameTheWrongEntryOrTheirLength) {
  auto item = [](json units, json sizes, json count = 4) {
    return json::array({{{"Bin", "B2"}, {"Style", "TS100"}, {"Color", "BLK"}, {"SizeCount", count},
                         {"UnitArray", std::move(units)}, {"SizeArray", std::move(sizes)}, {"TotalUnit", 3}}});
  };
  auto scan = [](json units) { return json{{"Style", "TS100"}, {"Color", "BLK"}, {"BarcodeUnitArray", std::move(units)}}; };
  const json names = {"S", "M", "L", "XL"};
  struct Case {
    const char* operation;
    json answer;
    const char* problem;  // the end of the message; nothing: the answer may be read
  };
  const std::vector<Case> cases = {
      {"GetPickupItems", item({2, 1, 0, 0}, names), nullptr},
      {"GetPickupItems", item({"2", "1", 0, 0}, names, "4"), nullptr},
      // Every grid column, the hidden ones past the sizes holding no unit.
      {"GetPickupItems", item({"2", "1", 0, 0, 0}, json::array({"S", "M", "L", "XL", ""})), nullptr},
      {"GetPickupItems",
       item(json::array({2, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}),
            json::array({"S", "M", "L", "XL", "", "", "", "", "", "", "", "", "", "", ""})),
       nullptr},
      // A unit past the sizes could never be scanned: the item would stay partly picked.
      {"GetPickupItems", item({"2", "1", 0, 0, 3}, json::array({"S", "M", "L", "XL", ""})),
       "\"UnitArray\" is not a list of whole numbers of units, one for each size (at most 15) (3 units past the 4 "
       "sizes, at column 5)."},
      {"GetPickupItems", item({1}, {"S"}, nullptr), "(1 units past the 0 sizes, at column 1)."},
      {"GetPickupItems", item({2, 1, 0, 0}, {"S", "M", "L"}), "\"SizeArray\" is not a list of size names, one for "
                                                              "each size (at most 15) (3 entries for 4 sizes)."},
      {"GetPickupItems", item({2, 1, 0, 0}, {"S", "M", "L", "XL", "XXL"}), "(5 entries for 4 columns of units)."},
      {"GetPickupItems", item({2, 1, -5, 0}, names), "(-5 at size 3)."},
      {"GetPickupItems", item({2, 1, 2147483648LL, 0}, names), "(2147483648 at size 3)."},
      {"GetPickupItems", item({2, 1, 0}, names), "\"UnitArray\" is not a list of whole numbers of units, one for "
                                                 "each size (at most 15) (3 entries for 4 sizes)."},
      {"GetPickupItems", item({2, 1, 0, 0}, {"S", "M", 1, "XL"}), "\"SizeArray\" is not a list of size names, one "
                                                                 "for each size (at most 15) (1 at size 3)."},
      {"GetPickupItems", item(json::array({0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}), names),
       "(16 entries)."},
      {"GetPickupItems", item({2, 1, 0, 0}, names, 20), "(4 entries for 20 sizes)."},  // past the grid's columns
      {"GetPickupItems", item("[2,1,0,0]", names), "\"UnitArray\" is not a list of whole numbers of units, one for "
                                                   "each size (at most 15) (\"[2,1,0,0]\")."},
      {"GetQtyByBarcode", scan("[1,1,0]"), nullptr},
      {"GetQtyByBarcode", scan({0, 1}), nullptr},  // the list itself
      {"GetQtyByBarcode", scan("[0,0]"), "\"BarcodeUnitArray\" is not a list of whole numbers of units for at most 15 "
                                         "sizes that counts one unit at least (no unit)."},
      {"GetQtyByBarcode", scan("[]"), "(no entry)."},
      {"GetQtyByBarcode", scan("[1e300]"), "(1e+300 at size 1)."},
      {"GetQtyByBarcode", scan("[[1]]"), "(a list at size 1)."},
      {"GetQtyByBarcode", scan("x"), "(\"x\")."},
      {"GetQtyByBarcode", json{{"Style", "TS100"}, {"Color", "BLK"}}, "\"BarcodeUnitArray\" is missing."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.answer.dump());
    json answer = c.answer;
    const auto problem = answer_forms::checkAnswer(c.operation, answer);
    if (!c.problem) {
      EXPECT_EQ(problem, std::nullopt);
      continue;
    }
    ASSERT_TRUE(problem);
    EXPECT_TRUE(problem->ends_with(c.problem)) << *problem;
  }
}

// A price answer as the server gives one.
json priceAnswer() {
  return {{"Error", nullptr}, {"Code", "400000000003"}, {"Kind", "upc"}, {"Style", "TS100"}, {"Color", "BLK"},
          {"MultiColor", R"(["BLK","WHT"])"}, {"Sum", "1"}, {"Price", "7.50"}, {"OrgPrice", "8.00"},
          {"MinPrice", "6.40"}, {"Ats", "10"}, {"Ots", "10"}, {"SizeCode", "L"}, {"BeforeTotal", 0},
          {"BeforeTime", 0}, {"BeforeOrderNum", ""}, {"InvDateAndQtyJson", R"([{"InvDate":"01/02/2026","InvBundleQty":"2"}])"},
          {"OverBooking", R"({"OverBookingMsg":"","OverBookingLimit":"False"})"}, {"Bundle", nullptr}};
}

TEST(AnswerForms, ARefusalIsWhatTheOperationDeclaresAndEveryOtherRowIsHeldToItsForms) {
  // A "Response" other than the plain refusal switches nothing off: the row is data.
  for (const json& response : {json("No"), json("false"), json(""), json()}) {
    SCOPED_TRACE(response.dump());
    json store = {{"StoreId", {{"s", 1}}}, {"StoreName", "Main"}};
    if (!response.is_null()) store["Response"] = response;
    json rows = json::array({{{"Response", "True"}, {"StoreId", "C1002-1"}}, store});
    std::vector<std::string> leftOut;
    EXPECT_FALSE(answer_forms::checkAnswer("GetStoreForCustomer", rows, &leftOut));
    EXPECT_EQ(rows.size(), 1u);
    EXPECT_EQ(leftOut, std::vector<std::string>{"The row \"Main\" of the server's answer to GetStoreForCustomer is "
                                                "left out: \"StoreId\" is not a code (an object)."});
    EXPECT_FALSE(answer_forms::refused("GetStoreForCustomer", store));
    // A price answer has no "Response" of its own: the key changes nothing.
    json price = priceAnswer();
    price["Color"] = "(null)";
    if (!response.is_null()) price["Response"] = response;
    EXPECT_EQ(answer_forms::checkAnswer("GetPrice", price),
              "The server's answer to GetPrice could not be used: \"Color\" is not a code (\"(null)\").");
    EXPECT_FALSE(answer_forms::refused("GetPrice", price));
  }
  // The plain refusal is left to the screen, which never takes it as data.
  json refusal = json::array({{{"Response", "False"}, {"Error", "No stores"}}});
  EXPECT_FALSE(answer_forms::checkAnswer("GetStoreForCustomer", refusal));
  EXPECT_TRUE(answer_forms::refused("GetStoreForCustomer", refusal[0]));
  json priceError = {{"Error", "Item not found"}};
  EXPECT_FALSE(answer_forms::checkAnswer("GetPrice", priceError));
  EXPECT_TRUE(answer_forms::refused("GetPrice", priceError));
  // Where the screen takes only "True", anything else is its refusal, though still checked.
  EXPECT_TRUE(answer_forms::refused("GetWarehouse", json{{"Response", "No"}, {"Code", "W1"}}));
  EXPECT_FALSE(answer_forms::refused("GetWarehouse", json{{"Response", "True"}, {"Code", "W1"}}));
}

// Where a list answer's rows belong there are rows or the server's refusal of the whole list
// (an "Error" given, or "Response" "False", whatever the operation's row refusals), with its
// own words; anything else is no answer to use.
TEST(AnswerForms, AListAnswerIsItsRowsOrTheServersRefusalOfTheWholeList) {
  struct Case {
    const char* operation;
    const char* answer;
    std::optional<std::string> refusal;  // nothing: refused by the check
  };
  const Case cases[] = {
      {"GetBeforeOrderNumberList", R"({"Error":"The database is not available."})", "The database is not available."},
      {"GetBeforeOrderNumberList", R"({"Response":"False"})", ""},
      {"GetDivision", R"({"Response":"False","Message":"No divisions yet."})", "No divisions yet."},
      {"GetWarehouse", R"({"Response":"False","Error":"No warehouse is set up."})", "No warehouse is set up."},
      {"GetSoOrderType", R"({"Error":404})", "404"},
      {"GetCustomer", R"({"Error":{"text":"nested"}})", ""},
      {"GetCustomer", R"({"Error":null})", std::nullopt},
      {"GetCustomer", R"({"Response":"No"})", std::nullopt},
      {"GetPickList", R"(null)", std::nullopt},
      {"GetCClist", R"("False")", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.operation) + " " + c.answer);
    json answer = json::parse(c.answer);
    const auto problem = answer_forms::checkAnswer(c.operation, answer);
    if (!c.refusal) {
      ASSERT_TRUE(problem);
      EXPECT_NE(problem->find("the answer is not a list"), std::string::npos) << *problem;
      continue;
    }
    EXPECT_FALSE(problem) << *problem;
    EXPECT_EQ(answer_forms::listRefusal(answer), c.refusal);
  }
  // Rows are no refusal, even when they are the server's refusal rows.
  EXPECT_FALSE(answer_forms::listRefusal(json::parse(R"([{"Response":"False","Error":"x"}])")));
}

TEST(AnswerForms, EveryRowAndEveryInnerTextIsCheckedAndAListStepRefusesOneObject) {
  json rows = json::array();
  for (int i = 0; i < 50; ++i) rows.push_back({{"Code", "PRE" + std::to_string(i)}, {"Descript", "Pre-book"}});
  EXPECT_FALSE(answer_forms::checkAnswer("GetSoOrderType", rows));
  rows[49]["Code"] = json::array({"PRE"});
  std::vector<std::string> leftOut;
  EXPECT_FALSE(answer_forms::checkAnswer("GetSoOrderType", rows, &leftOut));
  EXPECT_EQ(rows.size(), 49u);
  EXPECT_EQ(leftOut, std::vector<std::string>{"The row \"Pre-book\" of the server's answer to GetSoOrderType is left "
                                              "out: \"Code\" is not a code (a list)."});
  // Where the rows are one thing together (the colours of a style), one refuses the answer.
  json styles = json::array();
  for (int i = 0; i < 50; ++i) styles.push_back({{"Code", std::to_string(i)}, {"Style", "ST1"}, {"Price", "1.00"}});
  styles[49]["Style"] = json::array({"ST1"});
  EXPECT_EQ(answer_forms::checkAnswer("GetStylesInfo", styles),
            "The server's answer to GetStylesInfo could not be used: \"Style\" is not a code (a list).");

  // An order header that is one object where its list belongs.
  json header = {{"Canceldate", "not a date"}, {"Shipdate", "11/01/2026"}};
  EXPECT_EQ(answer_forms::checkAnswer("GetOrderInfo", header),
            "The server's answer to GetOrderInfo could not be used: the answer is not a list (an object).");

  // The keys inside a price answer's JSON texts, and the colours and the prepack of a grid row.
  for (auto [key, value, message] :
       {std::tuple{"OverBooking", json(R"({"OverBookingLimit":"lots"})"),
                   "\"OverBookingLimit\" is not a booking limit (\"lots\")"},
        {"InvDateAndQtyJson", json(R"([{"InvDate":{"d":1}}])"), "\"InvDate\" is not one line of text (an object)"},
        {"InvDateAndQtyJson", json(R"({"InvDate":"x"})"), R"("InvDateAndQtyJson" is not a list ("{"InvDate":"x"}"))"},
        {"MultiColor", json(R"([{"c":1}])"), R"("MultiColor" is not a list of codes ("[{"c":1}]"))"},
        {"Price", json("-0.5"), "\"Price\" is not an amount (\"-0.5\")"},
        {"Sum", json(3000000000LL), "\"Sum\" is not a whole number of units (3000000000)"}}) {
    SCOPED_TRACE(key);
    json price = priceAnswer();
    price[key] = value;
    EXPECT_EQ(answer_forms::checkAnswer("GetPrice", price),
              std::string("The server's answer to GetPrice could not be used: ") + message + ".");
  }
  json grid = json::array({priceAnswer(), priceAnswer()});
  grid[1]["PrepackInfo"] = R"({"BLK":99999999999})";
  const auto message = answer_forms::checkAnswer("GetMultiColorList", grid);
  ASSERT_TRUE(message);
  EXPECT_NE(message->find("\"PrepackInfo\" is not a prepack ratio"), std::string::npos) << *message;
}

// A row of a list of records is a record: a word, a number, null, a Boolean or a list where a
// row must hold a key refuses the answer (it would be an empty record that can be chosen),
// whether the list is the answer or JSON text inside it; and such a row is never data to a
// screen that asks whether it was refused.
TEST(AnswerForms, ARowOfAListOfRecordsIsARecordOrTheAnswerIsRefused) {
  const json store = {{"Response", "True"}, {"StoreId", "C1002-1"}, {"StoreName", "Main"}};
  const json division = {{"Code", "01"}, {"Descript", "Main"}};
  const json match = {{"Code", "C1009"}, {"PriceLevel", "2"}};
  for (const json& row : {json("x"), json(5), json(nullptr), json(true), json::array({"C1003"})}) {
    SCOPED_TRACE(row.dump());
    json stores = json::array({store, row});
    auto message = answer_forms::checkAnswer("GetStoreForCustomer", stores);
    ASSERT_TRUE(message);
    EXPECT_EQ(message->rfind("The server's answer to GetStoreForCustomer could not be used: "
                             "a row of the answer is not a record (",
                             0),
              0u)
        << *message;
    json divisions = json::array({row, division});
    message = answer_forms::checkAnswer("GetDivision", divisions);
    ASSERT_TRUE(message);
    EXPECT_NE(message->find("is not a record"), std::string::npos) << *message;
    json matches = {{"Response", json::array({match, row}).dump()}};
    message = answer_forms::checkAnswer("GetExistCustomerInfo", matches);
    ASSERT_TRUE(message);
    EXPECT_NE(message->find("a row of \"Response\" is not a record"), std::string::npos) << *message;
    // Read along the reading too.
    answer_forms::AnswerCheck check("GetStoreForCustomer");
    json along = json::array({store, row});
    for (auto& r : along) check.row(r);
    EXPECT_EQ(check.finish(along), answer_forms::checkAnswer("GetStoreForCustomer", stores));
    for (const char* op : {"GetStoreForCustomer", "GetDivision", "GetPrice", "GetCustomer"})
      EXPECT_TRUE(answer_forms::refused(op, row)) << op;
  }
  // A list whose rows are read by no key may be of plain values (the orders of an
  // interrupted save); a wheel's list is read by key even where no key is required.
  json orders = json::array({"FALSE"});
  EXPECT_FALSE(answer_forms::checkAnswer("CheckOrderProcessing", orders));
  json methods = {{"Country", R"(["US","CA"])"}};
  EXPECT_TRUE(answer_forms::checkAnswer("GetMethods", methods));
}

// A value of `form` that the check takes, for the keys a holder must have.
json acceptedValueOf(answer_forms::Form form) {
  using F = answer_forms::Form;
  switch (form) {
    case F::Code: return "A1";
    case F::Id: return "17";
    case F::Line:
    case F::Text: return "Top";
    case F::Count: return "1";
    case F::Money: return "1.50";
    case F::SizeUnits:
    case F::SizeNames: return json::array();  // for a row of no sizes
    case F::ScanUnits: return "[1]";
    case F::Stock: return "-2";
    case F::ObjectJson: return "{}";
    default: return nullptr;
  }
}

// An object with the keys that one at `path` of an answer of `op` must hold.
json requiredAt(const answer_forms::OperationForms& op, const std::string& path) {
  json holder = json::object();
  for (const auto& k : op.keys)
    if (k.at == path && !k.key.empty() &&
        (k.missing == answer_forms::Missing::Refused || k.missing == answer_forms::Missing::Required)) {
      const json v = acceptedValueOf(k.form);
      EXPECT_FALSE(v.is_null()) << op.operation << " \"" << k.key << "\": no accepted value of its form";
      holder[std::string(k.key)] = v;
    }
  return holder;
}

// The value at `path` of an answer of `op` whose list at the end of `rest` holds `row` alone;
// every object on the way holds the keys that it must hold.
json answerAround(const answer_forms::OperationForms& op, const std::string& path, std::string_view rest,
                  const json& row) {
  if (rest.empty()) return row;
  const size_t slash = rest.find('/');
  const std::string step(rest.substr(0, slash));
  const std::string_view after = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
  const std::string next = path.empty() ? step : path + "/" + step;
  const bool text = step.back() == '~';
  auto written = [text](json v) { return text ? json(v.dump()) : v; };
  if (step == "[]") return json::array({answerAround(op, next, after, row)});
  if (step.substr(0, 2) == "{}") return json{{"k", written(answerAround(op, next, after, row))}};
  json holder = requiredAt(op, path);
  holder[step.substr(0, step.size() - (text ? 1 : 0))] = written(answerAround(op, next, after, row));
  return holder;
}

// Every list and map of the table whose rows or values a screen reads by key (found from the
// declarations, so one added later is swept too) refuses a row that is no record, with a message, where
// the answer is read: the wheels' lists and the order types included, whose rows need no key.
TEST(AnswerForms, EveryListOfRecordsInTheTableRefusesARowThatIsNoRecord) {
  std::vector<std::string> swept;
  for (const auto& op : answer_forms::table()) {
    for (const std::string& list : test_support::server_values_sweep::recordListsOf(op)) {
      swept.push_back(std::string(op.operation) + " " + list);
      for (const json& row : {json("x"), json(5), json(nullptr), json(true), json::array({"NET60"})}) {
        SCOPED_TRACE(std::string(op.operation) + " " + list + " with the row " + row.dump());
        json answer = answerAround(op, "", list, row);
        const auto message = answer_forms::checkAnswer(op.operation, answer);
        ASSERT_TRUE(message);
        EXPECT_EQ(message->rfind("The server's answer to " + std::string(op.operation) + " could not be used: ", 0), 0u)
            << *message;
        EXPECT_NE(message->find("is not a record ("), std::string::npos) << *message;
        // The same answer with a record in the row's place is read.
        json good = answerAround(op, "", list, requiredAt(op, list));
        EXPECT_FALSE(answer_forms::checkAnswer(op.operation, good)) << good.dump();
      }
    }
  }
  for (const char* expected :
       {"GetMethods Terms~/[]", "GetMethods ShipVia~/[]", "GetMethods PaymentCode~/[]", "GetMethods State~/[]",
        "GetMethods Country~/[]", "GetMethods SalesRep~/[]", "GetMethods CustomerPriority~/[]", "GetSoOrderType []",
        "GetMultiColorList []", "GetStylesInfo []", "GetStyleLookup []", "GetOrderInfo []", "GetBeforeOrderInfo []",
        "GetBeforeOrderNumberList []", "GetPickupItems []", "GetPrevOrderList EditOrderItemList/[]",
        "GetExistCustomerInfo Response~/[]", "GetPrice InvDateAndQtyJson~/[]",
        "UpdateAllItemsForRealTime Stocks~/{}~"})
    EXPECT_NE(std::find(swept.begin(), swept.end(), expected), swept.end()) << expected;
}

// A style list of `rows` rows; row `wrong` (none when -1) has a price that is no amount.
std::string longStyleList(int rows, int wrong) {
  json list = json::array();
  for (int i = 0; i < rows; ++i)
    list.push_back({{"Response", "True"}, {"Code", std::to_string(1000 + i)}, {"Price", i == wrong ? "1,50" : "1.50"}});
  return list.dump();
}

// The check run row by row while the answer is read gives the whole walk's verdict and leaves
// the answer as the whole walk leaves it: missing texts filled in, the first wrong row named,
// refusal rows left alone, an object where the list belongs refused, other answers walked whole.
TEST(AnswerForms, TheCheckAlongTheReadingIsTheWholeCheck) {
  const std::vector<std::pair<std::string, std::string>> answers = {
      {"GetCustomer", R"([{"Response":"True","Code":"C1001"},{"Response":"False"}])"},
      {"GetCustomer", R"([{"Response":"True","Code":"C1"},{"Response":"True","Code":["C2"]},{"Code":{"x":1}}])"},
      {"GetCustomer", R"([{"Response":"False","Code":["C2"]},{"Response":"True","Code":"C3"}])"},
      {"GetCustomer", R"({"Response":"True","Code":"C1"})"},
      {"GetCustomer", R"({"Error":"none"})"},
      {"GetCustomer", R"([])"},
      {"GetCustomer", R"([1,"x",null,[]])"},
      {"GetStoreForCustomer", R"([{"Response":"True","StoreName":"Main"}])"},
      {"GetSoOrderType", R"([{"Code":"PRE1","Descript":"Pre-book"},{"Code":"PRE2","Descript":"a\u0001b"}])"},
      {"GetStylesInfo", R"([{"Code":"1","Price":"10.50","Ats":"-3"},{"Code":"2","Price":"-1"}])"},
      {"GetOrderInfo", R"({"Canceldate":"not a date"})"},
      {"GetExistCustomerInfo", R"({"Response":"[{\"Code\":\"C1009\",\"PriceLevel\":\"2\"}]"})"},
      {"GetPrice", R"j({"Color":"(null)","Price":"1.00"})j"},
      {"NoSuchOperation", R"([{"Code":["x"]}])"},
      // A long list: a wrong value far down is found.
      {"GetStylesInfo", longStyleList(200, -1)},
      {"GetStylesInfo", longStyleList(200, 199)},
  };
  for (const auto& [operation, text] : answers) {
    SCOPED_TRACE(operation + " " + text);
    json whole = json::parse(text);
    const auto expected = answer_forms::checkAnswer(operation, whole);

    answer_forms::AnswerCheck check(operation);
    int rows = 0;
    auto read = foundation::parseJson(text, nullptr, foundation::kMaxJsonDepth, [&](json& row) {
      ++rows;
      check.row(row);
    });
    ASSERT_TRUE(read);
    EXPECT_EQ(rows, read->is_array() ? int(read->size()) : 0);
    EXPECT_EQ(check.finish(*read), expected);
    EXPECT_EQ(*read, whole);
  }
}

TEST(AnswerForms, AnAnswerMethodReadsOnlyTheKeysItsOperationDeclares) {
  RequestAnswer a;
  a.operation = "GetPrice";
  const json price = priceAnswer();
  EXPECT_EQ(a.value(price, "Price"), "7.50");
  EXPECT_TRUE(a.value(price, "RealTime").is_null());  // declared, and absent
  EXPECT_EQ(a.value(json::parse(price["OverBooking"].get<std::string>()), "OverBookingLimit", "OverBooking~"), "False");
  EXPECT_THROW(a.value(price, "Discount"), answer_forms::UndeclaredKey);
  EXPECT_THROW(a.value(price, "OverBookingLimit"), answer_forms::UndeclaredKey);  // declared elsewhere only
  a.operation = "GetOrderInfo";
  EXPECT_THROW(a.value(json::object(), "Price"), answer_forms::UndeclaredKey);
  // Every key the table names can be read where it names it.
  for (const auto& op : answer_forms::table())
    for (const auto& k : op.keys)
      if (!k.key.empty()) {
        EXPECT_TRUE(answer_forms::declared(op.operation, k.at, k.key)) << op.operation << " " << k.key;
      }
}

// A row of a listed list (customers, their matches, stores, cards, ...) holding a value of the
// wrong form is left out and named, and the other rows are read, whether the row is the
// answer's or inside its JSON text, and whether the check goes along the reading or walks the
// whole answer. The row is named by its naming keys' values, or by its place when they cannot
// be shown; past `kRowsNamed` rows, the others are counted. A row that is no record still
// refuses the answer, and so does a wrong value in a list whose rows are one thing together.
TEST(AnswerForms, AListedRowOfTheWrongFormIsLeftOutNamedAndTheOthersAreRead) {
  const auto customer = [](const std::string& code, const std::string& name, const json& phone) {
    return json{{"Response", "True"}, {"Code", code}, {"Name", name}, {"Phone1", phone}, {"PriceLevel", "1"}};
  };
  struct Case {
    const char* name;
    json rows;
    std::vector<std::string> codesRead;
    std::vector<std::string> leftOut;
  };
  const Case cases[] = {
      {"one unreadable phone",
       json::array({customer("C1001", "Maple Goods", "555-0100"), customer("C1098", "Broken Phone Co", "555\n0142"),
                    customer("C1002", "Harbor", "555-0101 ext 4455")}),
       {"C1001", "C1002"},
       {"The row \"C1098 Broken Phone Co\" of the server's answer to GetCustomer is left out: \"Phone1\" is not a "
        "phone number (\"555 0142\")."}},
      {"a name that cannot be shown names the row by its code",
       json::array({customer("C1003", std::string(5000, 'n'), "555-0100"), customer("C1004", "Plain", "555")}),
       {"C1004"},
       {"The row \"C1003\" of the server's answer to GetCustomer is left out: \"Name\" is not a text (\"" +
        std::string(40, 'n') + "...\")."}},
      {"a row without its code, named by its place",
       json::array({customer("C1005", "Ok", "1"), json{{"Response", "True"}, {"Code", json::array({"x"})}}}),
       {"C1005"},
       {"Row 2 of the server's answer to GetCustomer is left out: \"Code\" is not a code (a list)."}},
      {"every row left out", json::array({customer("C1006", "A", 1e300)}), {},
       {"The row \"C1006 A\" of the server's answer to GetCustomer is left out: \"Phone1\" is not a phone number (1e+300)."}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    json whole = c.rows;
    std::vector<std::string> leftOut;
    EXPECT_FALSE(answer_forms::checkAnswer("GetCustomer", whole, &leftOut));
    std::vector<std::string> read;
    for (const auto& row : whole) read.push_back(row["Code"].get<std::string>());
    EXPECT_EQ(read, c.codesRead);
    EXPECT_EQ(leftOut, c.leftOut);
    // Along the reading, the same.
    answer_forms::AnswerCheck check("GetCustomer");
    auto along = foundation::parseJson(c.rows.dump(), nullptr, foundation::kMaxJsonDepth, [&](json& row) { check.row(row); });
    ASSERT_TRUE(along);
    EXPECT_FALSE(check.finish(*along));
    EXPECT_EQ(*along, whole);
    EXPECT_EQ(check.leftOut(), c.leftOut);
  }

  // The matches of a new customer, inside the answer's JSON text: the text is written again
  // without the row.
  json matches = {{"Response", json::array({{{"Code", "C1009"}, {"Name", "Bad"}, {"Phone1", "1\t2"}},
                                            {{"Code", "C1010"}, {"Name", "Good"}, {"Phone1", "555"}}})
                                   .dump()}};
  std::vector<std::string> leftOut;
  EXPECT_FALSE(answer_forms::checkAnswer("GetExistCustomerInfo", matches, &leftOut));
  const json inner = json::parse(matches["Response"].get<std::string>());
  ASSERT_EQ(inner.size(), 1u);
  EXPECT_EQ(inner[0]["Code"], "C1010");
  ASSERT_EQ(leftOut.size(), 1u);
  EXPECT_NE(leftOut[0].find("\"C1009 Bad\""), std::string::npos) << leftOut[0];

  // Past the rows named one by one, the others are counted.
  json many = json::array();
  for (int i = 0; i < 30; ++i) many.push_back(customer("C" + std::to_string(2000 + i), "N", "1\t"));
  many.push_back(customer("C3000", "Kept", "1"));
  leftOut.clear();
  EXPECT_FALSE(answer_forms::checkAnswer("GetCustomer", many, &leftOut));
  EXPECT_EQ(many.size(), 1u);
  ASSERT_EQ(leftOut.size(), answer_forms::kRowsNamed + 1);
  EXPECT_EQ(leftOut.back(), "10 more rows of the server's answer to GetCustomer are left out, each holding a value "
                            "not of its form.");

  // A row that is no record refuses the answer; so does a wrong value where the rows are one thing.
  json words = json::array({customer("C1001", "Maple", "1"), "C1002"});
  EXPECT_TRUE(answer_forms::checkAnswer("GetCustomer", words, &leftOut));
  json header = json::array({{{"Phone1", "1\n2"}}});
  EXPECT_TRUE(answer_forms::checkAnswer("GetBeforeOrderInfo", header, &leftOut));
  json grid = json::array({priceAnswer(), priceAnswer()});
  grid[1]["Price"] = "1,50";
  EXPECT_TRUE(answer_forms::checkAnswer("GetMultiColorList", grid, &leftOut));
}

// Every value declared as typed and given back names a key the answers' table declares where
// it says (so its form is the answer's own), and a typed text is readable when every answer
// that gives it back reads it.
TEST(AnswerForms, ATypedValueIsHeldToTheFormsOfEveryAnswerThatGivesItBack) {
  for (const auto& v : answer_forms::typedValues()) {
    ASSERT_FALSE(v.readBy.empty()) << v.param;
    for (const auto& r : v.readBy)
      EXPECT_TRUE(answer_forms::declared(r.operation, r.at, r.key))
          << v.param << " is read back by " << r.operation << " \"" << r.key << "\" at " << r.at;
    for (std::string_view op : v.sentBy) EXPECT_FALSE(answer_forms::typedForms(op, v.param).empty()) << op;
  }
  struct Case {
    const char* operation;
    const char* param;
    std::string text;
    bool readable;
  };
  const Case cases[] = {
      {"InsertOrder", "phone1", "555-0101 ext 4455", true},
      {"EditOrder", "phone1", std::string(33, '5'), false},
      {"InsertNewCustomerForManual", "phone1", "555-0142\t7", false},
      {"InsertNewCustomerForManual", "code", "   ", false},   // the customer search reads a code
      {"InsertNewCustomerForManual", "name", "Maple\tGoods", true},
      {"InsertNewCustomerForManual", "email1", "a\tb@c", false},  // one line of text
      {"InsertOrder", "pono", std::string(257, 'P'), false},
      {"InsertOrder", "memo", "line\nline", true},
      {"InsertOrder", "canceldate", "02/30/2026", false},
      {"InsertOrder", "anything", "\n", true},            // given back by no answer
      {"InsertOrder", "phone1", "", true},                  // no value
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.operation) + " " + c.param);
    EXPECT_EQ(answer_forms::typedReadable(c.operation, c.param, c.text), c.readable);
    EXPECT_EQ(answer_forms::sentValueProblem(c.operation, c.param, c.text).has_value(), !c.readable);
  }
}

}  // namespace answer_forms_test
}  // namespace
}  // namespace orvo
