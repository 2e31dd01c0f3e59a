// Numbers, order numbers, codes and texts from the back office are checked for form before
// they reach the cart, a total or an alert: the readers on their own.
#include "app/core/ServerValues.h"

#include <gtest/gtest.h>

#include <limits>
#include <nlohmann/json.hpp>

namespace orvo {
namespace {

using nlohmann::json;

// Runs each value through four readers at once, since one value may be good for one and not
// another: "99999999999999" is beyond the largest amount and too long for a count, yet a proper
// order number.
TEST(ServerValues, MoneyQuantityCountAndOrderNumberForms) {
  struct Case {
    json value;
    std::optional<std::string> money, quantity, count, orderNumber;
  };
  using std::nullopt;
  // The columns follow the fields of `Case`, and nullopt means the reader must refuse the value.
  // The raw text with braces is a JSON string that only looks like an object, unlike the real
  // object above it.
  const std::vector<Case> cases = {
      {"7.87", "7.87", "7.87", nullopt, nullopt},
      {"12", "12", "12", "12", "12"},
      {"0", "0", "0", "0", nullopt},
      {7.5, "7.50", "7.5", nullopt, nullopt},
      {12, "12.00", "12", "12", "12"},
      {"abc", nullopt, nullopt, nullopt, nullopt},
      {"12.3.4", nullopt, nullopt, nullopt, nullopt},
      {"1e400", nullopt, nullopt, nullopt, nullopt},
      {"1e2", nullopt, nullopt, nullopt, nullopt},
      {1e308, nullopt, nullopt, nullopt, nullopt},
      {"99999999999999", nullopt, nullopt, nullopt, "99999999999999"},
      {"-3.50", nullopt, nullopt, nullopt, nullopt},
      {-2, nullopt, nullopt, nullopt, nullopt},
      {"", nullopt, nullopt, nullopt, nullopt},
      {" 5", nullopt, nullopt, nullopt, nullopt},
      {"5.", nullopt, nullopt, nullopt, nullopt},
      {".5", nullopt, nullopt, nullopt, nullopt},
      {nullptr, nullopt, nullopt, nullopt, nullopt},
      {true, nullopt, nullopt, nullopt, nullopt},
      {json::array({"10001"}), nullopt, nullopt, nullopt, nullopt},
      {json::array({json::array({"10001"})}), nullopt, nullopt, nullopt, nullopt},
      {json{{"OrderNumber", "10001"}}, nullopt, nullopt, nullopt, nullopt},
      {"100\n01", nullopt, nullopt, nullopt, nullopt},
      {6.0, "6.00", "6", "6", nullopt},
      {"False", nullopt, nullopt, nullopt, nullopt},
      {"SO-10001", nullopt, nullopt, nullopt, "SO-10001"},
      {"000", "000", "000", "000", nullopt},
      {"  ", nullopt, nullopt, nullopt, nullopt},
      {R"({"Error":"no order"})", nullopt, nullopt, nullopt, nullopt},
      {"123456789012345678901", nullopt, nullopt, nullopt, nullopt},
      {0, "0.00", "0", "0", nullopt},
      {6.5, "6.50", "6.5", nullopt, nullopt},
      // A zero is never negative, whichever way it is written.
      {"-0", "0", "0", nullopt, nullopt},
      {"-0.00", "0.00", "0.00", nullopt, nullopt},
      {-0.0, "0.00", "0", "0", nullopt},
      // Long texts: room for any amount with its decimals, not for hundreds of digits.
      {"0.12345678", "0.12345678", "0.12345678", nullopt, nullopt},
      {"0.123456789", nullopt, nullopt, nullopt, nullopt},
      {"1." + std::string(21, '5'), nullopt, nullopt, nullopt, nullopt},
      {"000000000000001234.5678", "000000000000001234.5678", "000000000000001234.5678", nullopt, nullopt},
      {std::string(399, '0') + "1", nullopt, nullopt, nullopt, nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value.dump());
    EXPECT_EQ(server_values::moneyText(c.value), c.money);
    // Has no column of its own: the quick check must agree with whether `moneyText` gives a text,
    // in every row.
    EXPECT_EQ(server_values::amountForm(c.value, false), c.money.has_value());
    EXPECT_EQ(server_values::quantityText(c.value), c.quantity);
    EXPECT_EQ(server_values::countText(c.value), c.count);
    EXPECT_EQ(server_values::orderNumberText(c.value), c.orderNumber);
  }
  // The table uses only the default, which refuses negatives; these two cover the other setting,
  // where "-3.50" is kept and "-0" still loses its minus.
  EXPECT_EQ(server_values::moneyText("-3.50", true), "-3.50");
  EXPECT_EQ(server_values::moneyText("-0", true), "0");
}

// The form check of an amount answers as reading the amount does, without reading it where
// the text is short enough: around the largest amount, with leading zeros, signs and zeros.
TEST(ServerValues, AnAmountsFormIsKnownAsReadingItWouldTell) {
  // Builds every mix of whole part, decimals and sign instead of listing expected answers.
  // `moneyText` is the reference, so this shows that the two functions agree, not that either is
  // right; the table above does that.
  std::vector<std::string> texts;
  // Lies around the step from twelve to thirteen digits, where `amountForm` stops judging by
  // length and reads the number. 999999999999.99999999 rounds to exactly 1e12 as a double, which
  // is not above the limit, so both ways accept it. The long run of zeros passes alone but is too
  // long with eight decimals.
  for (const std::string whole : {"0", "000", "7", "999999999999", "1000000000000", "0001000000000000",
                                  "000999999999999", "9999999999999", "1000000000001", "00000000000000000"})
    for (const std::string fraction : {"", ".0", ".00", ".5", ".00000001", ".99999999", ".999999999"})
      for (const std::string sign : {"", "-"}) texts.push_back(sign + whole + fraction);
  // None of these has the decimal form, so both functions must refuse them whether negatives are
  // allowed or not.
  for (const std::string odd : {"-", "-.5", "1-", "--1", "1..0", "0.", ".", "1 ", "+1", "1e3", "0x10"})
    texts.push_back(odd);
  for (const auto& text : texts) {
    SCOPED_TRACE(text);
    for (const bool negative : {false, true})
      EXPECT_EQ(server_values::amountForm(text, negative), server_values::moneyText(text, negative).has_value());
  }
}

// Shows where three readers part: null is an empty stock figure, a booking limit of "False" and no
// id at all, while "-3.5" is a stock figure and an id but no limit.
TEST(ServerValues, StockFiguresBookingLimitsAndIds) {
  struct Case {
    json value;
    std::optional<std::string> stock, limit, id;
  };
  using std::nullopt;
  // An id needs no numeric form, so "12.3.4" and "1e400" are refused as figures but pass as ids.
  // An integer id has no upper limit either, which is why 2^64-1 passes only in the last column.
  const std::vector<Case> cases = {
      {"12", "12", "12", "12"},
      {"-3", "-3", "-3", "-3"},
      {"-3.5", "-3.5", nullopt, "-3.5"},
      {7, "7", "7", "7"},
      {-7, "-7", "-7", nullopt},
      {nullptr, "", "False", nullopt},
      {"", "", nullopt, nullopt},
      {"False", nullopt, "False", nullopt},
      {"True", nullopt, nullopt, nullopt},
      {"C1001", nullopt, nullopt, "C1001"},
      {"  ", nullopt, nullopt, nullopt},
      {"12.3.4", nullopt, nullopt, "12.3.4"},
      {"1e400", nullopt, nullopt, "1e400"},
      {1e308, nullopt, nullopt, nullopt},
      {true, nullopt, nullopt, nullopt},
      {json::array({"5"}), nullopt, nullopt, nullopt},
      {json{{"Id", "5"}}, nullopt, nullopt, nullopt},
      {"C1\n001", nullopt, nullopt, nullopt},
      {"-0", "0", "-0", "-0"},
      // Whole numbers past the limit, also those a signed reading turns small or negative.
      {1000000000000LL, "1000000000000", "1000000000000", "1000000000000"},
      {-1000000000000LL, "-1000000000000", "-1000000000000", nullopt},
      {1000000000001LL, nullopt, nullopt, "1000000000001"},
      {18446744073709551615ULL, nullopt, nullopt, "18446744073709551615"},
      {std::numeric_limits<long long>::min(), nullopt, nullopt, nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value.dump());
    EXPECT_EQ(server_values::stockText(c.value), c.stock);
    EXPECT_EQ(server_values::bookingLimitText(c.value), c.limit);
    EXPECT_EQ(server_values::idText(c.value), c.id);
  }
  // The accepted list comes back as one unchanged text, not split; a JSON integer takes the path
  // of a single number.
  EXPECT_EQ(server_values::orderNumberListText("10001,10002"), "10001,10002");
  EXPECT_EQ(server_values::orderNumberListText("10001"), "10001");
  EXPECT_EQ(server_values::orderNumberListText(10001), "10001");
  // Each has one piece that is no order number: an empty one, one with a leading blank, or a word
  // without digits.
  for (const char* bad : {"10001,", ",10001", "10001,,10002", "10001, 10002", "10001,False"})
    EXPECT_EQ(server_values::orderNumberListText(bad), std::nullopt) << bad;
  EXPECT_EQ(server_values::shown(json::array({"77"})), R"(["77"])");
  EXPECT_EQ(server_values::shown("12\n34"), "\"12 34\"");
  EXPECT_EQ(server_values::shown(json()), "missing");
  EXPECT_EQ(server_values::shown(json{{"n", 3}, {"s", "a"}}), R"({"n":3,"s":"a"})");
  // Of the 2^20 characters only 48 are copied and 40 shown; the quotes stand outside the dots.
  EXPECT_EQ(server_values::shown(std::string(1 << 20, 'x')), "\"" + std::string(40, 'x') + "...\"");
  // A value nested far deeper than any answer may be (built by hand; a reader refuses it) is
  // shown by its start, without walking it.
  json deep = json::array();
  // Moving hands the nest built so far to its new outer array; a copy in each round would walk the
  // whole nest again.
  for (int i = 0; i < 200000; ++i) deep = json::array({std::move(deep)});
  // The walk stops after 49 opening brackets, and the cut to 40 leaves none of the closing ones.
  EXPECT_EQ(server_values::shown(deep), std::string(40, '[') + "...");
  json wide = json::array();
  for (int i = 0; i < 100000; ++i) wide.push_back(i);
  EXPECT_EQ(server_values::shown(wide).substr(0, 10), "[0,1,2,3,4");
  // 40 characters and three dots, without quotes because the value is not a text.
  EXPECT_EQ(server_values::shown(wide).size(), 43u);
}

}  // namespace
}  // namespace orvo
