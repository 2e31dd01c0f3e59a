/*
 * Answers the operations that save, edit, look up, print and e-mail sales orders, all against the
 * State in memory. The table at the end ties each operation name and its parameter list to a
 * handler, which reads its parameters by name and returns JSON or bare text. Orders live in
 * salesOrders under their number; insertOrder adds them, and the edit, print and e-mail handlers
 * need a number that is already there. Printing and e-mailing through recordOn leave entries on
 * the order, while createSOpdf puts its files into documents. What an insert carried is kept apart
 * from the editable header, so that checkOrderProcessing can still recognise the order after an
 * edit.
 */
#include "testing/backoffice/OrderSaveOperations.h"

#include "testing/backoffice/DocumentOperations.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <sstream>

namespace backoffice {

namespace {

using nlohmann::json;

// The two decimals are part of the contract: checkOrderProcessing compares totals as text, so 51
// must be written "51.00" to match.
std::string saveMoney(double v) {
  char b[64];
  std::snprintf(b, sizeof b, "%.2f", v);
  return b;
}

// The time is UTC, not the server's local time. gmtime_r fills the caller's own struct, so no
// static buffer is shared between threads.
std::string saveNow() {
  const std::time_t t = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
  std::tm tm{};
  gmtime_r(&t, &tm);
  char b[32];
  std::strftime(b, sizeof b, "%m/%d/%Y %H:%M:%S", &tm);
  return b;
}

// Parts are kept as they are, with any spaces. Empty text gives no parts, "1,2" gives two, "1,,2"
// has an empty part in the middle, and a comma at the end adds nothing.
std::vector<std::string> splitNumbers(const std::string& numbers) {
  std::vector<std::string> out;
  std::stringstream in(numbers);
  for (std::string part; std::getline(in, part, ',');) out.push_back(part);
  return out;
}

// The code must match exactly, including case. The pointer leads into the catalogue's own row, so
// it holds only as long as the customers are not reloaded or changed; null means no such code.
const json* findSaveCustomer(const State& s, const std::string& code) {
  for (const auto& cu : s.catalogue.customers)
    if (rowText(cu, "Code") == code) return &cu;
  return nullptr;
}

// Units of one line: a prepack's units, else 1.
int unitsOf(const State& s, const std::string& barcode) {
  // Searches the prepacks of every style, and the first with this barcode wins. A prepack without
  // a Units value counts as 1, the same as a barcode that belongs to no prepack.
  for (const auto& st : s.catalogue.styles)
    for (const auto& pp : listOf(st, "Prepacks"))
      if (rowText(pp, "Barcode") == barcode) return pp.value("Units", 1);
  return 1;
}

// Quantity in single units and the money amount before rounding; rounding happens once, in
// saveMoney.
struct Totals {
  long qty = 0;
  double ext = 0;
};

// Price is per unit, not per pack. For a line of 3 prepacks with 6 units each at 8.50, qty grows
// by 18 and ext by 153.00. Text that does not start with a number is read as 0 by atol and atof,
// so such a line adds nothing to the amount.
Totals totalsOf(const State& s, const json& items) {
  Totals t;
  for (const auto& line : items) {
    const long qty = std::atol(rowText(line, "Qty").c_str()) * unitsOf(s, rowText(line, "Barcode"));
    t.qty += qty;
    t.ext += double(qty) * std::atof(rowText(line, "Price").c_str());
  }
  return t;
}

// The header elements every save carries, by element name.
const std::vector<std::string>& headerNames() {
  // This one list drives both the stored header and the parameter lists of InsertOrder, EditOrder
  // and EditOrderInfo. Adding, removing or moving a name changes what those three operations
  // accept, and getBeforeOrderInfo reads the stored header by these same names.
  static const std::vector<std::string> names = {"canceldate", "shipdate", "term",  "paymentcode", "shipvia",
                                                 "ordertype",  "email1",   "phone1", "pono",       "soHold",
                                                 "customerPriority", "memo", "salesRepCode"};
  return names;
}

// Builds the header anew from the call, so an edit replaces the whole header and does not merge
// into the old one.
json headerOf(const Call& c) {
  json h = json::object();
  for (const auto& name : headerNames()) h[name] = c.param(name);
  return h;
}

// Reads the items text; nothing when it is not a JSON array.
std::optional<json> itemsOf(const std::string& itemsText) {
  // With exceptions turned off, broken text parses to a discarded value, which is not an array
  // either, so one test covers both cases. An empty array passes; whether that is allowed is up to
  // the caller.
  json items = json::parse(itemsText, nullptr, false);
  if (!items.is_array()) return std::nullopt;
  return items;
}

// Error is null on success, while a refused save has only an Error text. The totals go out as
// text, the quantity in units.
json saveAnswer(const std::string& numbers, const Totals& t) {
  return json{{"Error", nullptr},
              {"OrderNumber", numbers},
              {"Id", "1"},
              {"TotalQty", std::to_string(t.qty)},
              {"TotalExtPrice", saveMoney(t.ext)}};
}

// Parameters: multiSO, priceLevel, divisionCode, warehouseCode, loginId, customerCode, store,
// the header, pdupnum, orderitems.
Answer insertOrder(const Call& c, State& s) {
  // The checks come before the order counter is touched, so a refused save uses up no number and
  // stores nothing.
  auto items = itemsOf(c.param("orderitems"));
  if (!items) return json{{"Error", "The order items could not be read."}};
  if (items->empty()) return json{{"Error", "The order has no items."}};
  if (!findSaveCustomer(s, c.param("customerCode")))
    return json{{"Error", "Customer " + c.param("customerCode") + " is not found."}};
  // Multi SO: one order per style, in the order the styles first come.
  std::vector<json> groups;
  if (c.param("multiSO") == "1") {
    std::vector<std::string> styles;
    for (const auto& line : *items) {
      const std::string style = rowText(line, "Style");
      // styles and groups grow together, so an index found in one is valid in the other. Lines of
      // styles A, B, A give the groups [A, A] and [B]; a new style takes the index at the end,
      // which exists by the time the line is added.
      size_t at = 0;
      while (at < styles.size() && styles[at] != style) ++at;
      if (at == styles.size()) {
        styles.push_back(style);
        groups.push_back(json::array());
      }
      groups[at].push_back(line);
    }
  } else {
    groups.push_back(*items);
  }
  std::string numbers;
  // Taken once before the loop, so all orders of a split save bear the same time, and OrderDate
  // equals UpdateDate until the first edit.
  const std::string stamp = saveNow();
  for (auto& group : groups) {
    const std::string number = std::to_string(s.nextSalesOrder++);
    // The Inserted totals are those of the whole cart, not of the group. With 2 units of A at 5.00
    // and 3 of B at 4.00, both orders store "5" and "22.00", so a check with the cart's totals
    // finds every order of the split. These fields must stay as written here; edits change only
    // Header, Items and UpdateDate.
    json order{{"OrderNumber", number},
               {"LoginId", c.param("loginId")},
               {"DivisionCode", c.param("divisionCode")},
               {"WarehouseCode", c.param("warehouseCode")},
               {"PriceLevel", c.param("priceLevel")},
               {"CustomerId", c.param("customerCode")},
               {"StoreId", c.param("store")},
               {"PDupNum", c.param("pdupnum")},
               {"Header", headerOf(c)},
               {"Items", group},
               {"InsertedOrderType", c.param("ordertype")},
               {"InsertedMemo", c.param("memo")},
               {"InsertedTotalQty", std::to_string(totalsOf(s, *items).qty)},
               {"InsertedTotalExtPrice", saveMoney(totalsOf(s, *items).ext)},
               {"OrderDate", stamp},
               {"UpdateDate", stamp},
               {"Signature", ""},
               {"PrintCount", 0},
               {"Printed", json::array()},
               {"Emailed", json::array()}};
    s.salesOrders[number] = std::move(order);
    // A split save answers with its numbers joined by commas, the form that splitNumbers takes
    // apart when the orders are printed or e-mailed.
    numbers += (numbers.empty() ? "" : ",") + number;
  }
  return saveAnswer(numbers, totalsOf(s, *items));
}

// Parameters: orderNumber, loginId, the header, editorderitems.
Answer editOrder(const Call& c, State& s) {
  // Both checks come before the first write, so a refused edit leaves the order untouched. Unlike
  // an insert, an edit accepts an empty array, which leaves an order without lines and totals of
  // "0" and "0.00".
  auto it = s.salesOrders.find(c.param("orderNumber"));
  if (it == s.salesOrders.end()) return json{{"Error", "SO# " + c.param("orderNumber") + " is not found."}};
  auto items = itemsOf(c.param("editorderitems"));
  if (!items) return json{{"Error", "The order items could not be read."}};
  (*it)["Header"] = headerOf(c);
  (*it)["Items"] = *items;
  (*it)["UpdateDate"] = saveNow();
  json answer = saveAnswer(c.param("orderNumber"), totalsOf(s, *items));
  // The edit call carries no customer or store, so both are taken from the stored order.
  answer["CustomerId"] = (*it)["CustomerId"];
  answer["StoreId"] = (*it)["StoreId"];
  return answer;
}

// Parameters: orderNumber, loginId, the header.
Answer editOrderInfo(const Call& c, State& s) {
  // Changes the header but leaves the lines alone. Its success answer has Response and Error, not
  // the totals that editOrder returns.
  auto it = s.salesOrders.find(c.param("orderNumber"));
  if (it == s.salesOrders.end()) return operationFailure("SO# " + c.param("orderNumber") + " is not found.");
  (*it)["Header"] = headerOf(c);
  (*it)["UpdateDate"] = saveNow();
  return json{{"Response", "True"}, {"Error", ""}};
}

// Parameters: loginId, divisionCode, customerId, storeId, pDupNum, orderType, memo, totalQty,
// totalExtPrice. The bare text "FALSE", or the numbers of the matching orders. An order is
// matched by what its insert carried, so a later edit of it does not hide it.
Answer checkOrderProcessing(const Call& c, State& s) {
  json numbers = json::array();
  for (const auto& [number, o] : s.salesOrders.items()) {
    const json& h = o["Header"];
    // An order stored without the Inserted fields is matched by its present header instead.
    const std::string orderType = o.contains("InsertedOrderType") ? rowText(o, "InsertedOrderType") : rowText(h, "ordertype");
    const std::string memo = o.contains("InsertedMemo") ? rowText(o, "InsertedMemo") : rowText(h, "memo");
    // Everything is compared as text and all nine values must agree. A total sent as "22" does not
    // match a stored "22.00".
    if (rowText(o, "LoginId") == c.param("loginId") && rowText(o, "DivisionCode") == c.param("divisionCode") &&
        rowText(o, "CustomerId") == c.param("customerId") && rowText(o, "StoreId") == c.param("storeId") &&
        rowText(o, "PDupNum") == c.param("pDupNum") && orderType == c.param("orderType") &&
        memo == c.param("memo") && rowText(o, "InsertedTotalQty") == c.param("totalQty") &&
        rowText(o, "InsertedTotalExtPrice") == c.param("totalExtPrice"))
      numbers.push_back(number);
  }
  // The std::string picks the text alternative of Answer, so the caller gets bare text here and a
  // JSON array in the other case.
  if (numbers.empty()) return std::string("FALSE");
  return numbers;
}

// Wraps the row in an array of one, so a caller reads the first element, and an unknown customer
// or order can be told by an empty array. The brace lists passed in are key and value pairs, which
// json turns into an object.
json headerAnswer(json row) { return json::array({std::move(row)}); }

// Parameters: customerID, divisionCode, orderItems. The customer's defaults.
Answer getOrderInfo(const Call& c, State& s) {
  const json* cu = findSaveCustomer(s, c.param("customerID"));
  if (!cu) return json::array();
  // The fallbacks for payment, shipping and sales rep depend on whether the key exists, not on its
  // value: a customer without PaymentCode gets "CHK", one with an empty PaymentCode does not. The
  // two dates are fixed and do not follow the clock.
  return headerAnswer({{"Canceldate", "09/30/2026"},
                       {"Shipdate", "09/01/2026"},
                       {"Email1", rowText(*cu, "Email")},
                       {"Phone1", rowText(*cu, "Phone")},
                       {"Paymentcode", cu->contains("PaymentCode") ? rowText(*cu, "PaymentCode") : "CHK"},
                       {"Shipvia", cu->contains("ShipVia") ? rowText(*cu, "ShipVia") : "UPS"},
                       {"Term", rowText(*cu, "Terms")},
                       {"SalesRepCode", cu->contains("SalesRep") ? rowText(*cu, "SalesRep") : "R01"},
                       {"CustomerPriority", rowText(*cu, "Priority")},
                       {"Status", "Open"},
                       {"Po", ""},
                       {"Ordertype", ""},
                       {"Memo", ""},
                       {"CcSign", ""}});
}

// Parameters: orderNumber, divisionCode, orderItems. The saved header; an empty memo is null.
Answer getBeforeOrderInfo(const Call& c, State& s) {
  auto it = s.salesOrders.find(c.param("orderNumber"));
  if (it == s.salesOrders.end()) return json::array();
  const json& h = (*it)["Header"];
  // The header may hold the literal text "(null)" as priority; it is turned into empty text below,
  // so it does not appear as a value.
  const std::string priority = rowText(h, "customerPriority");
  // Some answer keys differ from the stored names: Status comes from soHold and Po from pono,
  // while CcSign comes from the order itself and not from its header. Both branches of the memo
  // are wrapped in json because the conditional needs one common type.
  return headerAnswer({{"Canceldate", rowText(h, "canceldate")},
                       {"Shipdate", rowText(h, "shipdate")},
                       {"Email1", rowText(h, "email1")},
                       {"Phone1", rowText(h, "phone1")},
                       {"Paymentcode", rowText(h, "paymentcode")},
                       {"Shipvia", rowText(h, "shipvia")},
                       {"Term", rowText(h, "term")},
                       {"SalesRepCode", rowText(h, "salesRepCode")},
                       {"CustomerPriority", priority == "(null)" ? "" : priority},
                       {"Status", rowText(h, "soHold")},
                       {"Po", rowText(h, "pono")},
                       {"Ordertype", rowText(h, "ordertype")},
                       {"Memo", rowText(h, "memo").empty() ? json(nullptr) : json(rowText(h, "memo"))},
                       {"CcSign", rowText(*it, "Signature")}});
}

// Parameters: customerID, storeID. A customer and store without orders: one row of nulls.
Answer getBeforeOrderNumberList(const Call& c, State& s) {
  json rows = json::array();
  for (const auto& [number, o] : s.salesOrders.items())
    if (rowText(o, "CustomerId") == c.param("customerID") && rowText(o, "StoreId") == c.param("storeID"))
      rows.push_back({{"OrderNumber", number}, {"OrderDate", o["OrderDate"]}, {"UpdateDate", o["UpdateDate"]}});
  // The array is thus never empty, and a caller has to test OrderNumber for null instead of
  // counting rows.
  if (rows.empty()) rows.push_back({{"OrderNumber", nullptr}, {"OrderDate", nullptr}, {"UpdateDate", nullptr}});
  return rows;
}

// Parameter: orderNumber.
Answer checkOrderNumber(const Call& c, State& s) {
  if (s.salesOrders.contains(c.param("orderNumber"))) return json{{"Response", "True"}, {"Message", ""}};
  return json{{"Response", "False"}, {"Message", "SO# " + c.param("orderNumber") + " does not exist."}};
}

// The saved orders named by an order-number text ("1,2"); nothing when one is not known.
std::optional<std::vector<std::string>> knownOrders(const State& s, const std::string& numbers) {
  // All or nothing: one unknown number refuses the whole text, so the handlers change no order in
  // that case. The given order and repeats are kept, and empty text is refused as well.
  auto list = splitNumbers(numbers);
  if (list.empty()) return std::nullopt;
  for (const auto& n : list)
    if (!s.salesOrders.contains(n)) return std::nullopt;
  return list;
}

// Parameters: orderNumber[, airPrintFlag]. Makes "pdf/SO<n>.pdf" per SO and the card form
// "pdf/CC<orderNumber>.pdf".
Answer createSOpdf(const Call& c, State& s) {
  auto list = knownOrders(s, c.param("orderNumber"));
  if (!list) return operationFailure("SO# " + c.param("orderNumber") + " is not found.");
  // Both objects are keyed by order number and go out as JSON text within the answer, so the
  // receiver has to parse them separately.
  json names = json::object(), attachments = json::object();
  for (const auto& n : *list) {
    const json& o = s.salesOrders[n];
    std::vector<std::string> lines = {"Sales Order SO# " + n, "Customer " + rowText(o, "CustomerId") + " / " +
                                                                  rowText(o, "StoreId")};
    for (const auto& line : o["Items"])
      lines.push_back(rowText(line, "Style") + " " + rowText(line, "Color") + " " + rowText(line, "SizeCode") + " x " +
                      rowText(line, "Qty") + " @ " + rowText(line, "Price"));
    // Documents are stored by path, so making the PDF again replaces the earlier one, with the
    // lines as they are now.
    s.documents["pdf/SO" + n + ".pdf"] = simplePdf(lines);
    names[n] = n;
    attachments[n] = orderAttachmentNames(s, n).dump();
  }
  // The card form is made once for the whole text: "1,2" gives two order files but a single
  // "pdf/CC1,2.pdf".
  s.documents["pdf/CC" + c.param("orderNumber") + ".pdf"] =
      simplePdf({"Credit card authorization", "SO# " + c.param("orderNumber")});
  return json{{"Response", "True"},
              {"PrintFileName", names.dump()},
              {"AttachmentFileNames", attachments.dump()},
              {"Error", ""}};
}

bool knownPrinter(const State& s, const std::string& no) {
  for (const auto& p : s.catalogue.printers)
    if (rowText(p, "PrinterNo") == no) return true;
  return false;
}

// Records a print or e-mail on every SO of `numbers`.
Answer recordOn(const Call& c, State& s, const char* what, bool print, bool email) {
  // All checks run before the loop, so a refusal records nothing on any of the orders. The printer
  // is checked only for a print and the address only for an e-mail.
  auto list = knownOrders(s, c.param("orderNumber"));
  if (!list) return operationFailure("SO# " + c.param("orderNumber") + " is not found.");
  if (print && !knownPrinter(s, c.param("printerNo")))
    return operationFailure("Printer " + c.param("printerNo") + " is not set up on the server.");
  if (email && c.param("customerEmail").empty()) return operationFailure("The customer has no e-mail address.");
  for (const auto& n : *list) {
    // The entry keeps the operation's name and every parameter of the call, so it can be seen
    // later exactly what was asked for.
    json entry{{"Operation", what}};
    for (const auto& [k, v] : c.params) entry[k] = v;
    // An e-mail alone goes to Emailed and a print alone to Printed; an operation that does both
    // adds the same entry to each list. push_back turns a missing list into an array, so an order
    // stored without these lists works too.
    s.salesOrders[n][email && !print ? "Emailed" : "Printed"].push_back(entry);
    if (email && print) s.salesOrders[n]["Emailed"].push_back(entry);
  }
  return json{{"Response", "True"}, {"SO", c.param("orderNumber")}, {"Error", ""}};
}

// These wrappers give recordOn the signature that the operation table expects. The two flags say
// whether the operation prints and whether it e-mails, and the text is the name kept in the entry.
Answer printSOdirectly(const Call& c, State& s) { return recordOn(c, s, "PrintSOdirectly", true, false); }
Answer printSObyServer(const Call& c, State& s) {
  // Line sheets come through this same operation. When printLineSheet gives an answer it is final,
  // and the order lookup and the print entry of recordOn are skipped.
  if (auto lineSheet = printLineSheet(c, s)) return *lineSheet;
  return recordOn(c, s, "PrintSObyServer", true, false);
}
Answer printCCbyServer(const Call& c, State& s) { return recordOn(c, s, "PrintCCbyServer", true, false); }
Answer sendSOEmail(const Call& c, State& s) { return recordOn(c, s, "SendSOEmail", false, true); }
Answer printSOandEmail(const Call& c, State& s) { return recordOn(c, s, "PrintSOandEmailbyServer", true, true); }
Answer printALLandEmail(const Call& c, State& s) { return recordOn(c, s, "PrintALLandEmailbyServer", true, true); }

// Parameters: orderNumber, copyMode.
Answer setPrintCountInSOH(const Call& c, State& s) {
  auto list = knownOrders(s, c.param("orderNumber"));
  if (!list) return operationFailure("SO# " + c.param("orderNumber") + " is not found.");
  for (const auto& n : *list) {
    json& o = s.salesOrders[n];
    // Copy mode "1" counts as two prints and any other mode as one, so a count of 3 becomes 5 or
    // 4. A missing count starts at 0, and a number listed twice is counted twice.
    o["PrintCount"] = o.value("PrintCount", 0) + (c.param("copyMode") == "1" ? 2 : 1);
  }
  return json{{"Response", "True"}};
}

// Parameters: customerCode, email. A sentence.
Answer setMagentoNewCustomer(const Call& c, State& s) {
  // Both outcomes are plain sentences, so only the wording tells them apart. Nothing is stored,
  // and a second call for the same customer gives the same answer.
  if (!findSaveCustomer(s, c.param("customerCode"))) return "Customer " + c.param("customerCode") + " is not found.";
  return "Customer " + c.param("customerCode") + " has been created in the web shop" +
         (c.param("email").empty() ? std::string(".") : " with " + c.param("email") + ".");
}

}  // namespace

// Builds a one-page PDF by hand: the text stream first, then the numbered objects, then a table of
// their byte positions. Readers find objects through those positions, so nothing may be inserted
// into the text once its offsets are taken.
std::string simplePdf(const std::vector<std::string>& lines) {
  std::string content = "BT /F1 12 Tf 40 780 Td 16 TL\n";
  for (const auto& line : lines) {
    std::string escaped;
    for (char ch : line) {
      // Round brackets delimit a PDF string and the backslash escapes, so all three need a
      // backslash before them; "(A)" becomes "\(A\)".
      if (ch == '(' || ch == ')' || ch == '\\') escaped += '\\';
      escaped += ch;
    }
    content += "(" + escaped + ") Tj T*\n";
  }
  content += "ET\n";
  // An object's number is its index plus 1, and references such as "5 0 R" rely on that, so the
  // order must stay. Length must be the exact byte count of the stream, which is why content is
  // finished before this list is built.
  const std::vector<std::string> objects = {
      "<< /Type /Catalog /Pages 2 0 R >>",
      "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 4 0 R >> >> "
      "/Contents 5 0 R >>",
      "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
      "<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "endstream"};
  std::string pdf = "%PDF-1.4\n";
  std::vector<size_t> offsets;
  for (size_t i = 0; i < objects.size(); ++i) {
    // Taken before the object is appended, so it points at the object's first byte. The first is
    // 9, the length of the header line with its line break.
    offsets.push_back(pdf.size());
    pdf += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
  }
  const size_t xref = pdf.size();
  // The count is one more than the objects because entry 0, the head of the free list, is part of
  // the table: five objects give 6.
  pdf += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
  for (size_t off : offsets) {
    char b[24];
    // Each entry must be exactly 20 bytes, including the space before the line break, since
    // readers jump to an entry by its number. Offset 9 is written as 0000000009.
    std::snprintf(b, sizeof b, "%010zu 00000 n \n", off);
    pdf += b;
  }
  pdf += "trailer\n<< /Size " + std::to_string(objects.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
         std::to_string(xref) + "\n%%EOF\n";
  return pdf;
}

// The handlers rely on these parameter names, and each list also fixes the order in which the
// parameters are expected. A question mark at the end of a name marks a parameter that may be left
// out.
std::vector<Operation> orderSaveOperations() {
  using SK = ServiceKind;
  const std::vector<std::string>& header = headerNames();
  // Takes the first list by value and appends to that copy, so the shared header list stays
  // unchanged. Nested, it puts the header in the middle: InsertOrder gets 7 + 13 + 2 = 22
  // parameters.
  auto with = [](std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  // Shared by the two operations that both print and e-mail. SendSOEmail has its own shorter list
  // without copyMode and printerNo, which fits recordOn, as that looks at the printer only when
  // printing.
  const std::vector<std::string> email = {"orderNumber", "copyMode", "printerNo", "company",
                                          "customerName", "customerEmail", "setEmailFlag"};
  return {
      {"GetOrderInfo", SK::Mobile, {"customerID", "divisionCode", "orderItems"}, getOrderInfo},
      {"GetBeforeOrderInfo", SK::Mobile, {"orderNumber", "divisionCode", "orderItems"}, getBeforeOrderInfo},
      {"GetBeforeOrderNumberList", SK::Mobile, {"customerID", "storeID"}, getBeforeOrderNumberList},
      {"CheckOrderNumber", SK::Mobile, {"orderNumber"}, checkOrderNumber},
      {"InsertOrder", SK::Mobile,
       with(with({"multiSO", "priceLevel", "divisionCode", "warehouseCode", "loginId", "customerCode", "store"},
                 header),
            {"pdupnum", "orderitems"}),
       insertOrder},
      {"EditOrder", SK::Mobile, with(with({"orderNumber", "loginId"}, header), {"editorderitems"}), editOrder},
      {"EditOrderInfo", SK::Mobile, with({"orderNumber", "loginId"}, header), editOrderInfo},
      {"CheckOrderProcessing", SK::Mobile,
       {"loginId", "divisionCode", "customerId", "storeId", "pDupNum", "orderType", "memo", "totalQty",
        "totalExtPrice"},
       checkOrderProcessing},
      {"CreateSOpdf", SK::Mobile, {"orderNumber", "airPrintFlag?"}, createSOpdf},
      {"PrintSOdirectly", SK::Mobile, {"orderNumber", "copyMode", "printerNo"}, printSOdirectly},
      {"PrintSObyServer", SK::Mobile, {"orderNumber", "copyMode", "printerNo", "type?"}, printSObyServer},
      {"PrintCCbyServer", SK::Mobile, {"orderNumber", "printerNo"}, printCCbyServer},
      {"SendSOEmail", SK::Mobile, {"orderNumber", "company", "customerName", "customerEmail", "setEmailFlag"},
       sendSOEmail},
      {"PrintSOandEmailbyServer", SK::Mobile, email, printSOandEmail},
      {"PrintALLandEmailbyServer", SK::Mobile, email, printALLandEmail},
      {"setPrintCountInSOH", SK::Mobile, {"orderNumber", "copyMode"}, setPrintCountInSOH},
      {"SetMagentoNewCustomer", SK::Mobile, {"customerCode", "email"}, setMagentoNewCustomer},
  };
}

}  // namespace backoffice
