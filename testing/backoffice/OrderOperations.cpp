/*
 * Answers the calls a device needs while taking an order: order types, printers, customers and
 * their stores, and above all the price and stock of an item. getPrice finds the code through
 * findItem, which tries the bulk range, then single sizes and prepacks, and fills an Item. It then
 * adds price levels, booking limits and the customer's history from the catalogue. The handlers
 * here only read the catalogue; the one change they make to State is a new real-time order,
 * started by getPrice through beginRealTimeOrder.
 */
#include "testing/backoffice/OrderOperations.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "testing/backoffice/OrderDepthOperations.h"

namespace backoffice {

namespace {

using nlohmann::json;

std::string lower(std::string s) {
  // The cast matters: tolower is undefined for negative values, which a plain char can hold for
  // bytes above 127.
  for (auto& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Lets the handlers read a field without knowing its type: a number 5 gives "5", and a missing or
// null field gives "".
std::string text(const json& row, const char* key) {
  auto it = row.find(key);
  if (it == row.end() || it->is_null()) return {};
  if (it->is_string()) return it->get<std::string>();
  return it->dump();
}

// Prices and rates go out as text with two decimals, so 12.5 becomes "12.50".
std::string money(double v) {
  char b[64];
  std::snprintf(b, sizeof b, "%.2f", v);
  return b;
}

// "2026/09/01" as "09/01/2026".
std::string usDate(const std::string& ymd) {
  // The pieces are cut by position, so text of another length, the empty one included, is passed
  // through unchanged.
  if (ymd.size() != 10) return ymd;
  return ymd.substr(5, 2) + "/" + ymd.substr(8, 2) + "/" + ymd.substr(0, 4);
}

// Tells whether the catalogue asks for a special form of answer for this code. Without the form,
// or without the section at all, the list is empty and the result is false. Codes are compared as
// JSON strings, so one written as a number in the list doesn't match.
bool listed(const json& pricing, const char* form, const std::string& code) {
  const json& forms = pricing.value("answerForms", json::object());
  const json& codes = forms.value(form, json::array());
  return std::find(codes.begin(), codes.end(), json(code)) != codes.end();
}

// Parameters: none. Rows "Code", "Descript".
Answer getSoOrderType(const Call&, State& s) {
  json rows = json::array();
  for (const auto& t : s.catalogue.orderTypes)
    rows.push_back({{"Code", text(t, "Code")}, {"Descript", text(t, "Descript")}});
  return rows;
}

// Parameters: none. "ResultValue" is the JSON text of the printers' names in number order.
Answer getPrinterList(const Call&, State& s) {
  json names = json::array();
  for (const auto& p : s.catalogue.printers) names.push_back(text(p, "Name"));
  return json{{"Response", "True"}, {"ResultValue", names.dump()}, {"Error", nullptr}};
}

// Parameter: printerNo. The answer is a sentence, not JSON.
Answer printTestPage(const Call& c, State& s) {
  // The number is compared as text, so "01" doesn't find printer "1".
  const std::string& no = c.param("printerNo");
  for (const auto& p : s.catalogue.printers)
    if (text(p, "PrinterNo") == no) return "The test page was sent to printer " + no + " (" + text(p, "Name") + ").";
  return "Printer " + no + " is not set up on the server.";
}

// Parameters: customerName, optionIndex. Scope 0 finds the text anywhere in the name,
// 1 at the start of the code, 2 in the phone number; all ignore case. An empty text finds
// every customer. Nothing found: one row with "Response" "False".
Answer getCustomer(const Call& c, State& s) {
  const std::string key = lower(c.param("customerName"));
  // atoi gives 0 for empty or unreadable text, so such a call searches the names.
  const int scope = std::atoi(c.param("optionIndex").c_str());
  json rows = json::array();
  for (const auto& cu : s.catalogue.customers) {
    std::string field = scope == 1 ? text(cu, "Code") : scope == 2 ? text(cu, "Phone") : text(cu, "Name");
    field = lower(field);
    // rfind with position 0 can match only at the very start, which makes it a prefix test: "ab"
    // finds the code "abc" but not "cab". The other scopes accept a match at any position.
    bool match = key.empty() || (scope == 1 ? field.rfind(key, 0) == 0 : field.find(key) != std::string::npos);
    if (!match) continue;
    double rate = cu.value("OrderDiscountRate", 0.0);
    std::string status = text(cu, "Status");
    // A customer without a status counts as "ACTIVE", and one without a discount rate gets "0.00".
    rows.push_back({{"Response", "True"},
                    {"Code", text(cu, "Code")},
                    {"Name", text(cu, "Name")},
                    {"Status", status.empty() ? "ACTIVE" : status},
                    {"PriceLevel", text(cu, "PriceLevel")},
                    {"OrderDiscountRate", money(rate)},
                    {"Contact1", text(cu, "Contact1")},
                    {"Phone1", text(cu, "Phone")},
                    {"Address1", text(cu, "Addr1") + ", " + text(cu, "City") + ", " + text(cu, "State")},
                    {"Memo", text(cu, "Memo")},
                    {"Priority", text(cu, "Priority")}});
  }
  if (rows.empty()) rows.push_back({{"Response", "False"}});
  return rows;
}

// Exact match on the code, unlike the search in getCustomer. The pointer leads into the catalogue,
// and null means unknown.
const json* findCustomer(const State& s, const std::string& code) {
  for (const auto& cu : s.catalogue.customers)
    if (text(cu, "Code") == code) return &cu;
  return nullptr;
}

// Parameter: customerCode. Rows "StoreName", "StoreId", "Addr1"; a customer without stores
// (or an unknown one) gets one row with "Response" "False".
Answer getStoreForCustomer(const Call& c, State& s) {
  json rows = json::array();
  if (const json* cu = findCustomer(s, c.param("customerCode"))) {
    for (const auto& st : cu->value("Stores", json::array()))
      rows.push_back({{"Response", "True"},
                      {"StoreName", text(st, "Name")},
                      {"StoreId", text(st, "StoreId")},
                      {"Addr1", text(st, "City") + ", " + text(st, "State")}});
  }
  // Reached with no rows both for an unknown customer and for one without stores, so the answer
  // doesn't tell them apart.
  if (rows.empty()) rows.push_back({{"Response", "False"}});
  return rows;
}

// The colours of a style as JSON text (["BLK","WHT"]).
std::string styleColors(const json& st) {
  json colors = json::array();
  for (const auto& co : st.value("Colors", json::array())) colors.push_back(text(co, "Color"));
  return colors.dump();
}

// An item code of the catalogue: one size of one colour ("upc"), or a prepack ("bundle").
struct Item {
  // Points into the catalogue and isn't owned, so an Item must not outlive the style list. It is
  // set whenever findItem returns true.
  const json* style = nullptr;
  std::string kind, color, sizeCode, bundle;
  // Pieces per unit sold: 1 for a single size, the prepack's "Units" for a bundle.
  int sum = 1;
  long ats = 0, ots = 0;
};

// One of the catalogue's items made up in bulk (`Catalogue::bulk`).
bool findBulkItem(const State& s, const std::string& code, Item& out) {
  const Catalogue::BulkItems& bulk = s.catalogue.bulk;
  // Only plain digits can be a bulk code. The limit of 18 characters keeps the number within a
  // long long, so atoll below can't overflow.
  if (bulk.count <= 0 || code.empty() || code.size() > 18 ||
      !std::all_of(code.begin(), code.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return false;
  const long long n = std::atoll(code.c_str());
  // The range is half open: with first 1000 and count 50, the codes 1000 to 1049 belong to it.
  // Taking the difference instead of adding first and count avoids an overflow near the top of the
  // range.
  if (n < bulk.first || n - bulk.first >= bulk.count) return false;
  // All bulk codes share one style, colour, size and stock. If that style isn't in the catalogue,
  // the code isn't found as a bulk item.
  for (const auto& st : s.catalogue.styles)
    if (text(st, "Style") == bulk.style) {
      out = {&st, "upc", bulk.color, bulk.size, "", 1, bulk.ats, bulk.ots};
      return true;
    }
  return false;
}

bool findItem(const State& s, const std::string& code, Item& out) {
  // The bulk range goes first and needs no walk through the barcodes, so a code inside it hides a
  // barcode of the same digits in a style.
  if (findBulkItem(s, code, out)) return true;
  for (const auto& st : s.catalogue.styles) {
    // Uses listOf, which returns references, so the search copies no lists however many styles
    // there are.
    for (const auto& co : listOf(st, "Colors"))
      for (const auto& z : listOf(co, "Sizes"))
        if (text(z, "Barcode") == code) {
          out = {&st, "upc", text(co, "Color"), text(z, "Size"), "", 1, z.value("Ats", 0L), z.value("Ots", 0L)};
          return true;
        }
    for (const auto& pp : listOf(st, "Prepacks"))
      if (text(pp, "Barcode") == code) {
        const std::string bundle = text(pp, "Bundle");
        // Gives the colour of a bundle by its name, for prepacks without a colour of their own. A
        // bundle that isn't listed gets an empty colour.
        const json& colors = s.catalogue.pricing.value("bundleColors", json::object());
        // A prepack made in another colour than its bundle's names that colour itself.
        std::string color = pp.contains("Color") ? text(pp, "Color") : colors.value(bundle, std::string());
        // Packs available: the fewest packs that the stock of each size allows.
        long ats = 1L << 30, ots = 1L << 30;
        const json ratio = pp.value("Ratio", json::array());
        for (const auto& co : st.value("Colors", json::array())) {
          if (text(co, "Color") != color) continue;
          const json& sizes = co.value("Sizes", json::array());
          for (size_t i = 0; i < sizes.size() && i < ratio.size(); ++i) {
            // A ratio of 0 is treated as 1, which keeps the divisions below from dividing by zero.
            long r = std::max(1L, ratio[i].get<long>());
            // With 24 pieces of S and 10 of M and a ratio of 2 to 1, S allows 12 packs and M
            // allows 10, so 10 packs are available. Whole-number division drops packs that can't
            // be filled.
            ats = std::min(ats, sizes[i].value("Ats", 0L) / r);
            ots = std::min(ots, sizes[i].value("Ots", 0L) / r);
          }
        }
        // The starting value is still there when no size was counted, for example because the
        // colour isn't one of the style's. That means no stock, not an endless one.
        if (ats == (1L << 30)) ats = ots = 0;
        out = {&st, "bundle", color, text(st, "SizeCode"), bundle, pp.value("Units", 1), ats, ots};
        return true;
      }
  }
  return false;
}

// Parameters: ItemCode, CustomerCode, StoreCode, PriceEditLevel, PriceLevel,
// OrderDiscountRate, DupItemHandlingMode, EditOrderNum, [JsonItemsForRealtime,] WH.
// The price is the style's price of the level less the order discount; "OrgPrice" the
// price of the level. A real-time call whose items start a new order ("NEWSO") gets a new
// order number in "RealTime".
Answer getPrice(const Call& c, State& s) {
  const std::string code = c.param("ItemCode");
  Item item;
  // This answer holds only "Error"; a priced item has the same key set to null, so callers must
  // test the value.
  if (!findItem(s, code, item)) return json{{"Error", "Item " + code + " is not found."}};
  const json& st = *item.style;
  const json& pricing = s.catalogue.pricing;

  int level = std::atoi(c.param("PriceLevel").c_str());
  // A missing, unreadable or out-of-range level falls back to 1, so the key built below is one of
  // "Price1" to "Price5".
  if (level < 1 || level > 5) level = 1;
  const double levelPrice = st.value("Price" + std::to_string(level), 0.0);
  const double rate = std::atof(c.param("OrderDiscountRate").c_str());
  // Multiplying by a percentage already gives cents, so rounding here rounds to the cent: 12.99 at
  // 10 percent off is 12.99 * 90 = 1169.1, rounded to 1169, which gives 11.69.
  const double price = std::round(levelPrice * (100.0 - rate)) / 100.0;
  // Based on the level's price before the discount: with the default ratio of 0.8, 12.99 gives
  // 10.39.
  const double minPrice = std::round(levelPrice * pricing.value("minPriceRatio", 0.8) * 100.0) / 100.0;

  std::string realTime = c.param("EditOrderNum");
  const std::string& items = c.param("JsonItemsForRealtime");
  // Comes after the item lookup, so a request for an unknown code doesn't start an order. When the
  // parameter is absent its text is empty, and the answer repeats "EditOrderNum".
  if (items.find("\"NEWSO\"") != std::string::npos) realTime = beginRealTimeOrder(s, c, items);

  // "OverBookingLimit" is either the word "False", meaning no limit is set for the code, or the
  // limit as text, such as "24".
  json overBooking{{"OverBookingMsg", ""}, {"OverBookingLimit", "False"}};
  const json& limits = pricing.value("overBooking", json::object());
  if (auto it = limits.find(code); it != limits.end())
    overBooking = {{"OverBookingMsg", it->value("msg", std::string())},
                   {"OverBookingLimit", std::to_string(it->value("limit", 0))}};

  // Gives the defaults for a customer who hasn't bought the item. update() overwrites only the
  // keys the history entry has, so the reads further down find all four.
  json before{{"BeforeTotal", 0}, {"BeforeTime", 0}, {"BeforeOrderNum", ""}, {"InvDateAndQty", json::array()}};
  const json& history = pricing.value("history", json::object());
  if (auto cu = history.find(c.param("CustomerCode")); cu != history.end())
    if (auto it = cu->find(code); it != cu->end()) before.update(*it);

  // Stock above zero means the item ships from stock and shows its available date; otherwise the
  // expected date is shown.
  const bool immediate = item.ats > 0;
  const std::string eta = usDate(text(st, immediate ? "AvailDate" : "Eta"));
  const bool numbers = listed(pricing, "numbers", code);
  // Figures normally go out as text, money as "12.50" and counts as "24". Codes listed under
  // "numbers" get JSON numbers instead, counts included, which lets a test cover both forms.
  auto num = [&](double v, bool isMoney) -> json {
    if (numbers) return v;
    return isMoney ? json(money(v)) : json(std::to_string(long(v)));
  };
  // The stock statuses are "False" only below zero, so an item with exactly 0 left still has
  // "True". "OverBooking" and "InvDateAndQtyJson" are JSON text inside strings and must be parsed
  // again.
  json a{{"Error", nullptr},
         {"RealTime", realTime},
         {"Code", code},
         {"Kind", item.kind},
         {"Style", text(st, "Style")},
         {"Color", item.color},
         {"MultiColor", styleColors(st)},
         {"Sum", num(item.sum, false)},
         {"Price", num(price, true)},
         {"OrgPrice", num(levelPrice, true)},
         {"MinPrice", num(minPrice, true)},
         {"Ats", num(double(item.ats), false)},
         {"AtsStatus", item.ats < 0 ? "False" : "True"},
         {"Ots", num(double(item.ots), false)},
         {"OtsStatus", item.ots < 0 ? "False" : "True"},
         {"Eta", eta},
         {"EtaForPrint", immediate ? eta + " (Immediate)" : eta},
         {"SizeCode", item.sizeCode},
         {"Descript", text(st, "Descript")},
         {"BeforeTotal", before["BeforeTotal"]},
         {"BeforeTime", before["BeforeTime"]},
         {"BeforeOrderNum", before["BeforeOrderNum"]},
         {"InvDateAndQtyJson", before["InvDateAndQty"].dump()},
         {"OverBooking", overBooking.dump()},
         {"Bundle", item.bundle.empty() ? json(nullptr) : json(item.bundle)}};
  // The special forms are applied last, on the finished answer, so they override what was worked
  // out above. A code can be in more than one of the lists.
  if (listed(pricing, "nullPrice", code)) a["Price"] = nullptr;
  if (listed(pricing, "missingKeys", code))
    for (const char* k : {"Ats", "AtsStatus", "Ots", "OtsStatus", "OverBooking", "MinPrice", "OrgPrice"}) a.erase(k);
  return a;
}

}  // namespace

// "GetPrice" is also looked up by this name by the order code that prices lines, so renaming it
// here affects more than the device's own calls.
std::vector<Operation> orderOperations() {
  using SK = ServiceKind;
  return {
      {"GetSoOrderType", SK::Mobile, {}, getSoOrderType},
      {"GetPrinterList", SK::Mobile, {}, getPrinterList},
      {"PrintTestPage", SK::Mobile, {"printerNo"}, printTestPage},
      {"GetCustomer", SK::Mobile, {"customerName", "optionIndex"}, getCustomer},
      {"GetStoreForCustomer", SK::Mobile, {"customerCode"}, getStoreForCustomer},
      {"GetPrice", SK::Mobile,
       {"ItemCode", "CustomerCode", "StoreCode", "PriceEditLevel", "PriceLevel", "OrderDiscountRate",
        "DupItemHandlingMode", "EditOrderNum", "JsonItemsForRealtime?", "WH"},
       getPrice},
  };
}

}  // namespace backoffice
