/*
 * Turns one answer element into a flat record of texts and does the arithmetic on quantities,
 * limits and prices that the grid needs. A row leaves rowFromAnswer without a "Qty"; storedLimit
 * then rebases its limit, and from there checkOverBooking works out a quantity with its limit and
 * updateQty writes them into the row. Nothing is kept between calls: the row is the only state,
 * and its numbers are parsed from texts and written back as texts.
 */
#include "app/orders/MultiColorRows.h"

#include <nlohmann/json.hpp>
#include <stdexcept>

#include "app/core/AnswerForms.h"
#include "app/core/JsonClass.h"
#include "app/orders/OrderCart.h"
#include "app/orders/PriceAnswerCheck.h"
#include "app/orders/PriceClass.h"
#include "app/core/ServerValues.h"
#include "platform/foundation/Json.h"
#include "platform/foundation/Values.h"

namespace orvo::multicolor {

using nlohmann::json;
using cart::field;

namespace {

// With an operation, the key is first checked against the declared answer forms; the value that
// check returns is dropped, and the find below still decides whether the element has the key. With
// an empty operation only the find applies.
const json& require(const json& element, const char* key, std::string_view operation, std::string_view at = "[]") {
  if (!operation.empty()) answer_forms::declaredValue(operation, at, element, key);
  auto it = element.find(key);
  if (it == element.end()) {
    std::string reason = "the row has no \"";
    reason += key;
    reason += '"';
    throw std::runtime_error(reason);
  }
  return *it;
}

std::string textOf(const json& v) { return cart::lineText(v); }

std::string priceOf(const json& v) { return foundation::formatDouble(cart::doubleOf(v) + 0.0, 2); }  // no "-0.00"

}  // namespace

json rowFromAnswer(const json& element, std::string_view operation) {
  if (!element.is_object()) throw std::runtime_error("a row of the answer is no dictionary");
  json row = json::object();
  row["Kind"] = textOf(require(element, "Kind", operation));
  row["Barcode"] = textOf(require(element, "Code", operation));
  for (const char* key : {"Descript", "Eta", "EtaForPrint", "Ats", "AtsStatus", "Ots", "OtsStatus"})
    row[key] = textOf(require(element, key, operation));
  row["Id"] = "0";
  for (const char* key : {"Price", "OrgPrice", "MinPrice"}) row[key] = priceOf(require(element, key, operation));
  for (const char* key : {"Sum", "Color", "Style", "SizeCode", "Bundle", "PrepackInfo", "MultiColor", "BeforeOrderNum",
                          "BeforeTime", "BeforeTotal"})
    row[key] = textOf(require(element, key, operation));
  const json& overBooking = require(element, "OverBooking", operation);
  std::optional<json> ob;
  // The over-booking value is JSON inside a text, so it is parsed a second time. A value that is
  // no text leaves `ob` empty and ends in the same throw as an unreadable one.
  if (overBooking.is_string()) ob = JsonClass::readJSON(overBooking.get<std::string>());
  if (!ob || !ob->is_object()) throw std::runtime_error("the row's over-booking text is no dictionary");
  auto inner = [&](const char* key) -> const json& {
    if (!operation.empty()) return answer_forms::declaredValue(operation, "[]/OverBooking~", *ob, key);
    return foundation::valueForKey(*ob, key);
  };
  row["OverBookingMsg"] = textOf(inner("OverBookingMsg"));
  const json& limit = inner("OverBookingLimit");
  // A null limit becomes the exact word "False", which the functions below compare with before
  // they parse a number.
  row["OverBookingLimit"] = limit.is_null() ? std::string("False") : textOf(limit);
  // Every value must have the form its key gives it before it reaches the grid and the cart.
  // A price the server leaves empty is none (the row shows 0.00, as it always has).
  if (auto problem = price_answer::problem(element, true))
    throw std::runtime_error("the row of " + textOf(foundation::valueForKey(element, "Code")) + ": " + *problem);
  return row;
}

std::string storedLimit(const json& row, bool dupItemHandling, bool realTime) {
  const std::string limit = field(row, "OverBookingLimit");
  if (limit == "False") return limit;
  // With limit "5", "BeforeTotal" 3 and "Qty" 2, normal mode gives 5 + 3 - 2 = 6 and real-time
  // mode 5 + 3 = 8.
  long long adjusted = cart::intOf(limit);
  const int beforeTotal = cart::intOf(field(row, "BeforeTotal"));
  if (dupItemHandling && beforeTotal > 0) adjusted += beforeTotal;
  if (!realTime) adjusted -= cart::intOf(field(row, "Qty"));
  return std::to_string(cart::clampedInt(adjusted));
}

std::optional<int> largestQty(const json& row) {
  const std::string limit = field(row, "OverBookingLimit");
  if (limit == "False") return std::nullopt;
  return cart::clampedInt(static_cast<long long>(cart::intOf(limit)) + cart::intOf(field(row, "Qty")));
}

Booking checkOverBooking(int old, const std::string& limit, int n) {
  Booking b;
  b.result = n;
  if (limit == "False") {
    b.qty = n;
    return b;
  }
  // In 64 bits: a server limit near the largest int must not wrap into "fully booked".
  const long long L = cart::intOf(limit);
  // The ceiling for the whole quantity, not for the increase: holding 2 under limit 5 gives 7. It
  // can be zero or negative when the server reports overbooking.
  const long long largest = L + old;
  // Lowering is accepted even under a negative limit: holding 2 at -3 and asking for 1 stores 1
  // with limit -2.
  if (n < old) {
    b.qty = n;
    b.limit = std::to_string(cart::clampedInt(L + (old - static_cast<long long>(n))));
  } else if (n == old) {
    // Nothing changes.
  } else if (n <= largest) {
    b.qty = n;
    b.limit = std::to_string(cart::clampedInt(largest - n));
  } else {
    b.warn = true;
    if (largest > 0) {
      b.qty = cart::clampedInt(largest);
      b.limit.emplace(1, '0');
      b.result = cart::clampedInt(largest);
    } else {
      b.qty = 0;
      b.result = 0;
    }
  }
  return b;
}

void updateQty(json& row, const std::optional<std::string>& qty, const std::optional<std::string>& price,
               const std::optional<std::string>& limit) {
  // A price given without a quantity is not written, while a limit may come alone. The new price
  // must be in the row before the extended price is computed, as that reads it back from there.
  if (qty) {
    row["Qty"] = *qty;
    if (price) row["Price"] = *price;
    const long long pieces = static_cast<long long>(cart::intOf(field(row, "Sum"))) * cart::intOf(*qty);
    row["extPrice"] = centsToDecimal(cart::centsTimes(cart::centsOf(field(row, "Price")), pieces));
  }
  if (limit) row["OverBookingLimit"] = *limit;
}

Totals totals(const json& rows) {
  Totals t;
  for (const auto& row : rows) {
    long long q = cart::intOf(field(row, "Qty"));
    // The extended price needs no such factor, because updateQty has already multiplied it by
    // "Sum".
    if (field(row, "Kind") == "bundle") q *= cart::intOf(field(row, "Sum"));
    t.qty += q;
    t.cents = cart::centsPlus(t.cents, cart::centsOf(field(row, "extPrice")));
  }
  return t;
}

std::map<std::string, int> prepackRatio(const std::string& prepackInfo) {
  std::map<std::string, int> out;
  if (prepackInfo.empty()) return out;
  auto o = foundation::parseJson(prepackInfo);
  if (!o || !o->is_object()) return out;
  for (auto it = o->begin(); it != o->end(); ++it) out[it.key()] = cart::intOf(*it);
  return out;
}

}  // namespace orvo::multicolor
