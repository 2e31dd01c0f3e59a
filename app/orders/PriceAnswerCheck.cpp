/*
 * Tests the price, stock and count values of one item record, each through a shared lambda that
 * holds the note for the user. The first failure keeps its place: later checks still run but
 * cannot replace it, so the order of the checks decides which note is shown when several values
 * are wrong.
 */
#include "app/orders/PriceAnswerCheck.h"

#include <limits>
#include <nlohmann/json.hpp>

#include "app/core/JsonClass.h"
#include "app/orders/OrderCart.h"
#include "app/core/ServerValues.h"
#include "platform/foundation/Values.h"

namespace orvo::price_answer {

namespace {

using nlohmann::json;

bool blank(const json& v) { return v.is_null() || (v.is_string() && v.get_ref<const std::string&>().empty()); }

// A whole number of units the cart can count with its `int`s.
bool wholeUnits(const json& v) {
  // The form is tested first, so only a text that counts is turned into a number. The limit lets
  // 2147483647 through and refuses 2147483648.
  return server_values::countText(v) && cart::doubleOf(v) <= std::numeric_limits<int>::max();
}

}  // namespace

std::optional<std::string> problem(const json& item, bool blankPriceAllowed) {
  std::optional<std::string> found;
  auto check = [&](const char* key, const char* what, bool wellFormed, const json& v) {
    if (!wellFormed && !found)
      found = std::string("\"") + key + "\" is not " + what + ": " + server_values::shown(v);
  };
  for (const char* key : {"Price", "OrgPrice", "MinPrice"}) {
    const json& v = foundation::valueForKey(item, key);
    // When a blank "Price" is not allowed, it gets no exemption and must pass the money check
    // itself.
    const bool mayBeBlank = std::string_view(key) != "Price" || blankPriceAllowed;
    check(key, "a price", (mayBeBlank && blank(v)) || server_values::moneyText(v), v);
  }
  const json& sum = foundation::valueForKey(item, "Sum");
  check("Sum", "a number of units", wholeUnits(sum), sum);
  for (const char* key : {"Ats", "Ots"}) {
    const json& v = foundation::valueForKey(item, key);
    check(key, "a stock figure", server_values::stockText(v).has_value(), v);
  }
  for (const char* key : {"BeforeTotal", "BeforeTime"}) {
    const json& v = foundation::valueForKey(item, key);
    check(key, "a whole number", blank(v) || wholeUnits(v), v);
  }
  const json& before = foundation::valueForKey(item, "BeforeOrderNum");
  check("BeforeOrderNum", "an order number", blank(before) || server_values::orderNumberText(before), before);
  // The value is itself JSON inside a string; one that is no string, or does not read as an
  // object, is passed over without a note.
  if (const json& ob = foundation::valueForKey(item, "OverBooking"); ob.is_string())
    if (auto o = JsonClass::readJSON(ob.get_ref<const std::string&>()); o && o->is_object()) {
      const json& limit = foundation::valueForKey(*o, "OverBookingLimit");
      check("OverBookingLimit", "a booking limit", server_values::bookingLimitText(limit).has_value(), limit);
    }
  return found;
}

}  // namespace orvo::price_answer
