/*
 * Keeps real-time orders in State::salesOrders and answers the calls that create, copy, read,
 * change and delete them, along with the colour and size grid of a style. Item figures come from
 * priceOf, which runs the "GetPrice" handler from the operation table. createOrder is the one
 * place here that hands out a number and stores a record; the handlers then reach that record
 * through findOrder and change its "Items" in place. beginRealTimeOrder lets a price request start
 * an order by the same route, so the price handler and this code call each other.
 */
#include "testing/backoffice/OrderDepthOperations.h"

#include <chrono>
#include <cstdio>
#include <ctime>

namespace backoffice {

namespace {

using nlohmann::json;

// The time is UTC, so stamps don't depend on the time zone of the machine. The form is month
// first, such as "09/01/2026 14:05:00".
std::string now() {
  const std::time_t t = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
  std::tm tm{};
  gmtime_r(&t, &tm);
  char b[32];
  std::strftime(b, sizeof b, "%m/%d/%Y %H:%M:%S", &tm);
  return b;
}

// The pointer leads into the catalogue's own list, so it holds only while that list is unchanged.
// The code must match exactly, including case.
const json* findDepthCustomer(const State& s, const std::string& code) {
  for (const auto& cu : s.catalogue.customers)
    if (rowText(cu, "Code") == code) return &cu;
  return nullptr;
}

// The "GetPrice" answer for `code` as the given customer, store and price level would get
// it; an object with "Error" when the code is not known.
json priceOf(State& s, const std::string& code, const std::string& customer, const std::string& store,
             const std::string& priceLevel, const std::string& discountRate = "0") {
  // "JsonItemsForRealtime" is left out on purpose of this call: the price handler starts a new
  // order when that text holds "NEWSO", and a mere look at an item's figures must not add one to
  // State::salesOrders.
  Call c{"GetPrice",
         {{"ItemCode", code},
          {"CustomerCode", customer},
          {"StoreCode", store},
          {"PriceEditLevel", "0"},
          {"PriceLevel", priceLevel},
          {"OrderDiscountRate", discountRate},
          {"DupItemHandlingMode", "0"},
          {"EditOrderNum", ""},
          {"WH", ""}}};
  // The result is used without a null test, so "GetPrice" has to stay in the table under the
  // Mobile service with this exact name.
  const Operation* op = findOperation(ServiceKind::Mobile, "GetPrice");
  // The handler is called directly, with no step here that adds the inner call to State::received.
  Answer a = op->handler(c, s);
  if (auto* j = std::get_if<json>(&a)) return *j;
  return json{{"Error", "no price"}};
}

// A new order record of the same form as a saved one, without lines.
json newOrder(const std::string& number, const json& head) {
  // Taken once so that "OrderDate" and "UpdateDate" of a new order are equal.
  const std::string stamp = now();
  // Each header field is present from the start as "", so readers of the record find the full set
  // before a header has been saved.
  json header = json::object();
  for (const char* name : {"canceldate", "shipdate", "term", "paymentcode", "shipvia", "ordertype", "email1", "phone1",
                           "pono", "soHold", "customerPriority", "memo", "salesRepCode"})
    header[name] = "";
  // Has to follow the loop, which sets "ordertype" to "" along with the others. It is the only
  // header field taken from the head; the other values from the head go to the top level of the
  // record, some under new names, such as "CustomerCode" to "CustomerId".
  header["ordertype"] = rowText(head, "OrderType");
  return json{{"OrderNumber", number},
              {"RealTime", true},
              {"LoginId", rowText(head, "LoginUser")},
              {"DivisionCode", rowText(head, "DivisionCode")},
              {"WarehouseCode", rowText(head, "WarehouseCode")},
              {"PriceLevel", rowText(head, "PriceLevel")},
              {"CustomerId", rowText(head, "CustomerCode")},
              {"StoreId", rowText(head, "StoreCode")},
              {"PDupNum", ""},
              {"Header", header},
              {"Items", json::array()},
              {"OrderDate", stamp},
              {"UpdateDate", stamp},
              {"Signature", ""},
              {"PrintCount", 0},
              {"Printed", json::array()},
              {"Emailed", json::array()}};
}

// Numbers come from a counter that only goes up here, so deleting an order doesn't free its
// number. With the starting value of 10001, the first order is "10001" and the next "10002". An
// existing record under the same number would be replaced.
std::string createOrder(State& s, const json& head) {
  const std::string number = std::to_string(s.nextSalesOrder++);
  s.salesOrders[number] = newOrder(number, head);
  return number;
}

json* findOrder(State& s, const std::string& number) {
  // The contains test must come before the lookup below, because operator[] on a non-const object
  // would add a null entry for an unknown number. An empty number counts as not found.
  if (number.empty() || !s.salesOrders.contains(number)) return nullptr;
  return &s.salesOrders[number];
}

// A line as the order keeps it: the code's style, colour, size and prepack, and what the
// device sent.
json orderLine(State& s, const json& order, const std::string& code, const std::string& qty, const std::string& price) {
  // Priced with the order's own customer, store and price level, so the same code can give other
  // figures in another order. For a code the catalogue doesn't know, the answer has only "Error",
  // and style, colour, size and prepack become "".
  const json p = priceOf(s, code, rowText(order, "CustomerId"), rowText(order, "StoreId"), rowText(order, "PriceLevel"));
  // "Qty" and "Price" are kept as the device sent them; the price worked out by the server isn't
  // put in their place. "Prepack" is filled only for a code of kind "bundle".
  return json{{"Barcode", code},
              {"Style", rowText(p, "Style")},
              {"Color", rowText(p, "Color")},
              {"SizeCode", rowText(p, "SizeCode")},
              {"Prepack", rowText(p, "Kind") == "bundle" ? rowText(p, "Bundle") : std::string()},
              {"Qty", qty},
              {"Price", price}};
}

// Puts `line` in place of the order's line of the same code, or at the end.
void upsertLine(json& order, json line) {
  // The search stops at the first line with the same barcode, and the new line takes over its
  // position, so the device's order of lines is kept. If lines A, B, C are held and B is sent
  // again, the result is A, the new B, C. Only an unknown barcode makes the list longer.
  json& items = order["Items"];
  for (auto& l : items)
    if (rowText(l, "Barcode") == rowText(line, "Barcode")) {
      // The line is replaced whole, so marks such as "DupItemHandling" on the old line are lost
      // unless the new line carries them.
      l = std::move(line);
      order["UpdateDate"] = now();
      return;
    }
  items.push_back(std::move(line));
  order["UpdateDate"] = now();
}

// The stock figures of `code` for the order's customer: "Ats", "AtsStatus", "Ots",
// "OtsStatus" and "OverBooking" (JSON text of its own).
json stocksOf(State& s, const json& order, const std::string& code) {
  // The figures are read afresh from the price handler on each call; none are stored in the order.
  // The quantities already on the order aren't taken off them.
  const json p = priceOf(s, code, rowText(order, "CustomerId"), rowText(order, "StoreId"), rowText(order, "PriceLevel"));
  return json{{"Ats", rowText(p, "Ats")},
              {"AtsStatus", rowText(p, "AtsStatus")},
              {"Ots", rowText(p, "Ots")},
              {"OtsStatus", rowText(p, "OtsStatus")},
              {"OverBooking", p.contains("OverBooking") ? rowText(p, "OverBooking")
                                                        : R"({"OverBookingMsg":"","OverBookingLimit":"False"})"}};
}

// Returns a pointer into the catalogue, or null for an unknown style; the comparison is exact.
const json* findDepthStyle(const State& s, const std::string& style) {
  for (const auto& st : s.catalogue.styles)
    if (rowText(st, "Style") == style) return &st;
  return nullptr;
}

// Parameters: Type, Color, Style, CustomerCode, StoreCode, PriceEditLevel, PriceLevel,
// OrderDiscountRate, DupItemMode, EditOrderNum, OrderList, WH. One row per prepack of the
// style in each of its colours ("bundle"), or per size of the colour (any other type). A
// style with prepacks gives its size rows the first prepack's ratio ("PrepackInfo").
Answer getMultiColorList(const Call& c, State& s) {
  json rows = json::array();
  const json* st = findDepthStyle(s, c.param("Style"));
  // An unknown style gives an empty array, not a refusal with "Error".
  if (!st) return rows;
  // The barcodes are gathered first and priced in one loop below, so prepacks and sizes get rows
  // of the same form.
  std::vector<std::string> codes;
  const json& prepacks = st->value("Prepacks", json::array());
  std::string prepackInfo;
  if (c.param("Type") == "bundle") {
    for (const auto& pp : prepacks) codes.push_back(rowText(pp, "Barcode"));
  } else {
    // An unknown colour adds no codes and so ends in an empty answer.
    for (const auto& co : st->value("Colors", json::array()))
      if (rowText(co, "Color") == c.param("Color"))
        for (const auto& z : co.value("Sizes", json::array())) codes.push_back(rowText(z, "Barcode"));
    if (!prepacks.empty()) {
      // Pairs size names with the pieces per pack by position: sizes "S", "M", "L" with the ratio
      // 1, 2, 1 give {"S":1,"M":2,"L":1}. The loop stops at the shorter of the two lists, so sizes
      // without a ratio are left out.
      json ratio = json::object();
      const json& sizes = st->value("SizeList", json::array());
      const json& r = prepacks[0].value("Ratio", json::array());
      for (size_t i = 0; i < sizes.size() && i < r.size(); ++i) ratio[sizes[i].get<std::string>()] = r[i];
      prepackInfo = ratio.dump();
    }
  }
  for (const auto& code : codes) {
    const json p = priceOf(s, code, c.param("CustomerCode"), c.param("StoreCode"), c.param("PriceLevel"),
                           c.param("OrderDiscountRate"));
    // A priced item has "Error" too, but set to null, so the test has to look at the value and not
    // just at the key. Codes that can't be priced are dropped without a row.
    if (p.contains("Error") && !p["Error"].is_null()) continue;
    json row = json::object();
    // These values are copied with their JSON type, so a price the handler gives as a number stays
    // a number. A key that is missing or null, such as "Bundle" for a single size, becomes "".
    for (const char* key : {"Kind", "Code", "Descript", "Eta", "EtaForPrint", "Ats", "AtsStatus", "Ots", "OtsStatus",
                            "Price", "OrgPrice", "MinPrice", "Sum", "Color", "Style", "SizeCode", "Bundle"})
      row[key] = p.contains(key) && !p[key].is_null() ? p[key] : json("");
    // Empty for "bundle" rows and for styles without prepacks. Otherwise it is JSON text inside a
    // string, the same for each row.
    row["PrepackInfo"] = prepackInfo;
    row["MultiColor"] = rowText(p, "MultiColor");
    row["BeforeOrderNum"] = rowText(p, "BeforeOrderNum");
    row["BeforeTime"] = rowText(p, "BeforeTime");
    row["BeforeTotal"] = rowText(p, "BeforeTotal");
    row["OverBooking"] = p.contains("OverBooking") ? p["OverBooking"]
                                                   : json(R"({"OverBookingMsg":"","OverBookingLimit":"False"})");
    rows.push_back(std::move(row));
  }
  return rows;
}

// Parameters: OrderNumber, PriceEditLevel, WH. The saved (or real-time) order's head and
// lines; an order that is not known answers its "Error".
Answer getPrevOrderList(const Call& c, State& s) {
  json* order = findOrder(s, c.param("OrderNumber"));
  if (!order) return json{{"Error", "SO# " + c.param("OrderNumber") + " is not found."}};
  // May be null when the customer is no longer in the catalogue; the order is still answered, with
  // a discount rate of "0.00".
  const json* cu = findDepthCustomer(s, rowText(*order, "CustomerId"));
  const std::string level = rowText(*order, "PriceLevel");
  json lines = json::array();
  // Ids are numbered from 1 in the order of the lines and made anew for each answer, so they
  // aren't lasting keys.
  int id = 1;
  const json& header = (*order)["Header"];
  for (const auto& item : (*order)["Items"]) {
    const std::string code = rowText(item, "Barcode");
    // Stock, minimum price and description are today's figures for the item, while "Qty" and
    // "Price" further down come from the order line itself. A code that is no longer known keeps
    // its line, with the item fields set to "".
    const json p = priceOf(s, code, rowText(*order, "CustomerId"), rowText(*order, "StoreId"), level);
    json line{{"Code", code}, {"Id", std::to_string(id++)}};
    for (const char* key : {"Kind", "Descript", "Ats", "AtsStatus", "Ots", "OtsStatus", "Sum"}) line[key] = rowText(p, key);
    line["Qty"] = rowText(item, "Qty");
    line["Price"] = item.contains("Price") ? item["Price"] : json("");
    for (const char* key : {"OrgPrice", "MinPrice", "Color", "MultiColor", "Bundle", "Style"}) line[key] = rowText(p, key);
    const std::string cancel = rowText(header, "canceldate");
    // The order's own cancel date goes before the item's. Without one, the item's printed date is
    // used, which can carry a suffix, as in "09/01/2026 (Immediate)".
    line["CancelDate"] = cancel.empty() ? rowText(p, "EtaForPrint") : cancel;
    line["SizeCode"] = rowText(p, "SizeCode");
    line["OverBooking"] = p.contains("OverBooking") ? rowText(p, "OverBooking")
                                                    : R"({"OverBookingMsg":"","OverBookingLimit":"False"})";
    lines.push_back(std::move(line));
  }
  char rate[32];
  // The rate is the customer's present one from the catalogue, not one kept with the order; 5 is
  // sent as "5.00".
  std::snprintf(rate, sizeof rate, "%.2f", cu ? cu->value("OrderDiscountRate", 0.0) : 0.0);
  // "Error" set to null marks success here; there is no "Response" field. An empty price level
  // goes out as a single space.
  return json{{"Error", nullptr},
              {"CustomerId", rowText(*order, "CustomerId")},
              {"StoreId", rowText(*order, "StoreId")},
              {"CustomerOrderDiscountRate", rate},
              {"PriceLevel", level.empty() ? " " : level},
              {"SohCancelDate", rowText(header, "canceldate")},
              {"EditOrderItemList", lines}};
}

// Parameters: login, pDupNum, customerId, storeId, priceLevel. A real-time copy of order
// `pDupNum` for the customer and store; "SO" is its number.
Answer insertDupSO(const Call& c, State& s) {
  json* from = findOrder(s, c.param("pDupNum"));
  if (!from) return operationFailure("SO# " + c.param("pDupNum") + " is not found.");
  if (!findDepthCustomer(s, c.param("customerId"))) return operationFailure("Customer " + c.param("customerId") + " is not found.");
  // Copied before createOrder adds the new record to the same container, so nothing is read
  // through `from` after that. The copy also keeps the two orders apart: later changes to one
  // don't reach the other.
  const json items = (*from)["Items"];
  const std::string division = rowText(*from, "DivisionCode"), warehouse = rowText(*from, "WarehouseCode");
  // Division and warehouse come from the source order, while user, customer, store and price level
  // come from the call. The header isn't copied, so the new order starts with empty header fields
  // apart from what createOrder sets.
  const std::string number = createOrder(s, {{"DivisionCode", division},
                                             {"WarehouseCode", warehouse},
                                             {"LoginUser", c.param("login")},
                                             {"CustomerCode", c.param("customerId")},
                                             {"StoreCode", c.param("storeId")},
                                             {"PriceLevel", c.param("priceLevel")}});
  json& order = s.salesOrders[number];
  order["PDupNum"] = c.param("pDupNum");
  // The lines go over as they stand, with their old prices, even if the new customer or price
  // level would give others.
  order["Items"] = items;
  return json{{"Response", "True"}, {"SO", number}, {"Error", ""}};
}

// Parameter: JsonSOHinfo. The bare number of the new order, or "0" when its head cannot be
// read or names an unknown customer.
Answer getNewSOnumberWithSOH(const Call& c, State& s) {
  // With exceptions turned off, text that isn't JSON parses to a discarded value, which then fails
  // the is_object test.
  json head = json::parse(c.param("JsonSOHinfo"), nullptr, false);
  // Written as std::string so that the Answer holds its text form and the result is a bare 0, not
  // a JSON value.
  if (!head.is_object() || !findDepthCustomer(s, rowText(head, "CustomerCode"))) return std::string("0");
  return createOrder(s, head);
}

// Parameters: OrderNum, JsonItemsForRealtime, WH. The order's lines become the ones sent;
// "Stocks" holds each code's figures.
Answer updateAllItemsForRealTime(const Call& c, State& s) {
  const std::string number = c.param("OrderNum");
  json* order = findOrder(s, number);
  if (!order) return operationFailure("SO# " + number + " is not found.");
  json sent = json::parse(c.param("JsonItemsForRealtime"), nullptr, false);
  if (!sent.is_array()) return operationFailure("The order items could not be read.");
  // The new lines are collected apart from the order and put in place only after the whole list
  // has been read. A bad entry in the middle therefore returns with the order's old lines
  // untouched.
  json items = json::array();
  json stocks = json::object();
  for (const auto& e : sent) {
    // Each entry wraps its line in the order number, as in {"10001": {"Barcode": "123", "Qty":
    // "12", "Price": "9.50"}}. The contains test must come first, since operator[] on a const
    // object requires the key to exist.
    if (!e.is_object() || !e.contains(number) || !e[number].is_object()) return operationFailure("An item is not of SO# " + number + ".");
    const json& l = e[number];
    json line = orderLine(s, *order, rowText(l, "Barcode"), rowText(l, "Qty"), rowText(l, "Price"));
    // The marks are copied only when sent, so a line without the key differs from one where it is
    // empty.
    if (l.contains("DupItemHandling")) line["DupItemHandling"] = rowText(l, "DupItemHandling");
    if (l.contains("BeforeOrderNum")) line["BeforeOrderNum"] = rowText(l, "BeforeOrderNum");
    // The figures are turned into text here and the whole object once more in the answer, so a
    // reader of "Stocks" has to parse twice. A code sent twice gives two lines but one entry here.
    stocks[rowText(l, "Barcode")] = stocksOf(s, *order, rowText(l, "Barcode")).dump();
    items.push_back(std::move(line));
  }
  (*order)["Items"] = std::move(items);
  (*order)["UpdateDate"] = now();
  return json{{"Response", "True"}, {"Stocks", stocks.dump()}};
}

// Parameters: OrderNumber, Barcode, Price, Qty, WH.
Answer updateItemInfoForRealTime(const Call& c, State& s) {
  json* order = findOrder(s, c.param("OrderNumber"));
  if (!order) return operationFailure("SO# " + c.param("OrderNumber") + " is not found.");
  // The line is made in full before upsertLine touches the list, so the order sees either the old
  // line or the complete new one.
  upsertLine(*order, orderLine(s, *order, c.param("Barcode"), c.param("Qty"), c.param("Price")));
  return json{{"Response", "True"}, {"Stocks", stocksOf(s, *order, c.param("Barcode")).dump()}};
}

// Parameters: OrderNumber, Barcode.
Answer deleteItemForRealTime(const Call& c, State& s) {
  json* order = findOrder(s, c.param("OrderNumber"));
  if (!order) return operationFailure("SO# " + c.param("OrderNumber") + " is not found.");
  // Keeps the lines whose barcode differs, so each line with the given code goes, not just the
  // first. A code that isn't on the order still answers "True" and renews "UpdateDate".
  json kept = json::array();
  for (const auto& l : (*order)["Items"])
    if (rowText(l, "Barcode") != c.param("Barcode")) kept.push_back(l);
  (*order)["Items"] = std::move(kept);
  (*order)["UpdateDate"] = now();
  return json{{"Response", "True"}};
}

// Parameters: OrderNumber, Barcode, Qty, Price, PrevOrderNum, NewSOinfo, WH. Without an
// order number the head in "NewSOinfo" ({"NEWSO": {...}}) makes the order first.
Answer updateDupItemHandlingForRealTime(const Call& c, State& s) {
  std::string number = c.param("OrderNumber");
  if (number.empty()) {
    json info = json::parse(c.param("NewSOinfo"), nullptr, false);
    if (!info.is_object() || !info.contains("NEWSO")) return operationFailure("The new order's head could not be read.");
    // From here on the new number is used just like one that was sent, and it goes back in
    // "OrderNumber" so the device can use it for its next calls.
    number = createOrder(s, info["NEWSO"]);
  }
  json* order = findOrder(s, number);
  if (!order) return operationFailure("SO# " + number + " is not found.");
  json line = orderLine(s, *order, c.param("Barcode"), c.param("Qty"), c.param("Price"));
  // Both marks must be set before upsertLine, which moves the line into the order.
  line["DupItemHandling"] = "true";
  line["BeforeOrderNum"] = c.param("PrevOrderNum");
  upsertLine(*order, std::move(line));
  // The stock figures sit at the top level of this answer, not as text under "Stocks" as in the
  // other line updates.
  json answer = stocksOf(s, *order, c.param("Barcode"));
  answer["Response"] = "True";
  answer["OrderNumber"] = number;
  return answer;
}

// Parameter: OrderNumber.
Answer deleteSoForRealTime(const Call& c, State& s) {
  if (!findOrder(s, c.param("OrderNumber"))) return operationFailure("SO# " + c.param("OrderNumber") + " is not found.");
  // Removes the record itself, so later calls with this number answer that it is not found.
  s.salesOrders.erase(c.param("OrderNumber"));
  return json{{"Response", "True"}};
}

}  // namespace

// Only the first entry of the items is looked at for "NEWSO". If the text can't be read or has no
// such entry, the order is still made, with a head that holds just the price level. No lines are
// added; they arrive with later calls.
std::string beginRealTimeOrder(State& s, const Call& priceCall, const std::string& itemsText) {
  json head = json::object();
  json items = json::parse(itemsText, nullptr, false);
  if (items.is_array() && !items.empty() && items[0].is_object() && items[0].contains("NEWSO"))
    head = items[0]["NEWSO"];
  // A level named in the head wins; the one from the price request only fills the gap.
  if (!head.contains("PriceLevel")) head["PriceLevel"] = priceCall.param("PriceLevel");
  return createOrder(s, head);
}

// The names must be spelled and ordered as the application sends them, since paramsInOrder
// compares them one by one. They differ between operations: one entry has "OrderNum" where others
// have "OrderNumber", and the handlers read the same spelling.
std::vector<Operation> orderDepthOperations() {
  using SK = ServiceKind;
  return {
      {"GetMultiColorList", SK::Mobile,
       {"Type", "Color", "Style", "CustomerCode", "StoreCode", "PriceEditLevel", "PriceLevel", "OrderDiscountRate",
        "DupItemMode", "EditOrderNum", "OrderList", "WH"},
       getMultiColorList},
      {"GetPrevOrderList", SK::Mobile, {"OrderNumber", "PriceEditLevel", "WH"}, getPrevOrderList},
      {"InsertDupSO", SK::Mobile, {"login", "pDupNum", "customerId", "storeId", "priceLevel"}, insertDupSO},
      {"GetNewSOnumberWithSOH", SK::Mobile, {"JsonSOHinfo"}, getNewSOnumberWithSOH},
      {"UpdateAllItemsForRealTime", SK::Mobile, {"OrderNum", "JsonItemsForRealtime", "WH"}, updateAllItemsForRealTime},
      {"UpdateItemInfoForRealTime", SK::Mobile, {"OrderNumber", "Barcode", "Price", "Qty", "WH"},
       updateItemInfoForRealTime},
      {"DeleteItemForRealTime", SK::Mobile, {"OrderNumber", "Barcode"}, deleteItemForRealTime},
      {"UpdateDupItemHandlingForRealTime", SK::Mobile,
       {"OrderNumber", "Barcode", "Qty", "Price", "PrevOrderNum", "NewSOinfo", "WH"},
       updateDupItemHandlingForRealTime},
      {"DeleteSoForRealTime", SK::Mobile, {"OrderNumber"}, deleteSoForRealTime},
  };
}

}  // namespace backoffice
