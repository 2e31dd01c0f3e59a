#include "app/core/AnswerForms.h"

#include <nlohmann/json.hpp>

#include "app/core/ServerValues.h"
#include "platform/foundation/Json.h"

namespace orvo::answer_forms {

namespace {

using nlohmann::json;
using F = Form;
using M = Missing;

// The keys of an order header, as the new order's and the saved order's answers give them.
// The sales rep and the priority come back as the order was saved: "(null)" when the
// option was off, so they are lines of text, and the wheels take only what they list.
std::vector<KeyForm> headerKeys(bool saved) {
  std::vector<KeyForm> keys = {
      {"[]", "Canceldate", F::Date},     {"[]", "Shipdate", F::Date},        {"[]", "Email1", F::Line},
      {"[]", "Phone1", F::Phone},        {"[]", "Paymentcode", F::Code},     {"[]", "Shipvia", F::Code},
      {"[]", "Term", F::Code},           {"[]", "SalesRepCode", F::Line},    {"[]", "CustomerPriority", F::Line},
      {"[]", "Status", F::Line},
  };
  if (saved) {
    keys.push_back({"[]", "Po", F::Line});
    keys.push_back({"[]", "Ordertype", F::Code});
    keys.push_back({"[]", "Memo", F::Text, M::Left});  // null is an empty memo, said by the screen
    keys.push_back({"[]", "CcSign", F::Picture});
  }
  return keys;
}

// The item keys that become a cart line's and go back with every later request.
std::vector<KeyForm> itemKeys(std::string_view at) {
  return {{at, "Code", F::Code, M::Left},     {at, "Style", F::Code, M::Left},  {at, "Color", F::Code, M::Left},
          {at, "SizeCode", F::Code, M::Left}, {at, "Bundle", F::Code, M::Left}, {at, "Kind", F::Line, M::Left},
          {at, "Descript", F::Text, M::Left}, {at, "Eta", F::Line, M::Left},    {at, "EtaForPrint", F::Line, M::Left},
          {at, "AtsStatus", F::Line, M::Left}, {at, "OtsStatus", F::Line, M::Left}};
}

std::vector<KeyForm> methodKeys() {
  std::vector<KeyForm> keys;
  for (std::string_view list : {"Terms~/[]", "ShipVia~/[]", "PaymentCode~/[]", "State~/[]", "Country~/[]",
                                "SalesRep~/[]", "CustomerPriority~/[]"}) {
    keys.push_back({list, "Code", F::Code});
    keys.push_back({list, "Description", F::Text});
  }
  return keys;
}

std::vector<KeyForm> joined(std::vector<KeyForm> a, const std::vector<KeyForm>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Operations whose answer is read for its "Response" and "Error" only: the answer method
// says what they mean.
std::vector<KeyForm> outcomeOnly() {
  return {{"", "Response", F::Handler, M::Left}, {"", "Error", F::Handler, M::Left}};
}

std::vector<OperationForms> makeTable() {
  std::vector<OperationForms> t = {
      // The login: the price-edit level or the version of an update in "Id", options as JSON.
      {"AuthenticateUser",
       {{"", "Response", F::Handler, M::Left},
        {"", "Message", F::Handler, M::Left},
        {"", "Id", F::Handler, M::Left},
        {"JsonOptions~", "ShowOrderDiscountRate", F::DiscountRate, M::Left}}},
      {"GetDivision",
       {{"[]", "Code", F::Code, M::Refused},
        {"[]", "Descript", F::Text},
        {"[]", "Company", F::Text},
        {"[]", "Addr1", F::Text},
        {"[]", "MultiDivision", F::Line},
        {"[]", "PrintSoWithSignature", F::Line},
        {"[]", "Overbook", F::Line},
        {"[]", "AddShipDay", F::Line}}},
      {"GetWarehouse",
       {{"[]", "Code", F::Code, M::Refused}, {"[]", "Descript", F::Text}, {"[]", "Name", F::Text}, {"[]", "Addr1", F::Text}}},
      {"GetDivisionLogo", {{"", "Id", F::FileName, M::Left}}},
      {"InsertLogo", {{"", "Id", F::Code, M::Left}}},
      // The lists the header's wheels offer, each as JSON text: a code chosen there is sent
      // with the order.
      {"GetMethods", methodKeys()},
      {"GetSoOrderType", {{"[]", "Code", F::Code}, {"[]", "Descript", F::Text}}},  // a row may lack either
      {"GetCustomer",
       {{"[]", "Code", F::Code, M::Refused},
        {"[]", "Name", F::Text},
        {"[]", "Contact1", F::Text},
        {"[]", "Phone1", F::Phone},
        {"[]", "Address1", F::Text},
        {"[]", "Priority", F::Line},
        {"[]", "Memo", F::Text},
        {"[]", "Status", F::Line},
        {"[]", "OrderDiscountRate", F::DiscountRate, M::Left},
        {"[]", "PriceLevel", F::PriceLevel}}},
      {"GetStoreForCustomer",
       {{"[]", "StoreId", F::Code, M::Refused}, {"[]", "StoreName", F::Text}, {"[]", "Addr1", F::Text}}},
      // The customers that match a new one, as JSON text in "Response" ("False": none).
      {"GetExistCustomerInfo",
       {{"Response~/[]", "Code", F::Code, M::Refused},
        {"Response~/[]", "Name", F::Text},
        {"Response~/[]", "Address1", F::Text},
        {"Response~/[]", "Phone1", F::Phone},
        {"Response~/[]", "PriceLevel", F::PriceLevel},
        {"Response~/[]", "OrderDiscountRate", F::DiscountRate, M::Left}}},
      {"CheckCustomerCode", outcomeOnly()},
      // A new customer: its code in "Id", its price level in "Message" (kept for the order).
      {"InsertNewCustomerForManual",
       joined(outcomeOnly(), {{"", "Id", F::Handler, M::Left}, {"", "Message", F::PriceLevel, M::Left}})},
      {"InsertNewCustomerForBusinessCard",
       joined(outcomeOnly(), {{"", "Id", F::Handler, M::Left}, {"", "Message", F::PriceLevel, M::Left}})},
      {"SetMagentoNewCustomer", outcomeOnly()},
      {"GetPrice",
       joined(itemKeys(""),
              {{"", "Price", F::Handler, M::Left},
               {"", "OrgPrice", F::Handler, M::Left},
               {"", "MinPrice", F::Handler, M::Left},
               {"", "Sum", F::Handler, M::Left},
               {"", "Ats", F::Handler, M::Left},
               {"", "Ots", F::Handler, M::Left},
               {"", "BeforeTotal", F::Handler, M::Left},
               {"", "BeforeTime", F::Handler, M::Left},
               {"", "BeforeOrderNum", F::Handler, M::Left},
               {"", "RealTime", F::Handler, M::Left},
               {"", "OverBooking", F::Handler, M::Left}})},
      {"GetMultiColorList", itemKeys("[]")},
      {"GetStylesInfo", itemKeys("[]")},
      // A list of records; the style and colour of the one shown name its pictures' files.
      {"GetStyleLookup",
       {{"[]", "Style", F::Code, M::Left}, {"[]", "Color", F::Code, M::Left}, {"[]", "Descript", F::Text, M::Left}}},
      {"getATS", outcomeOnly()},
      {"GetOrderInfo", headerKeys(false)},
      {"GetBeforeOrderInfo", headerKeys(true)},
      {"GetBeforeOrderNumberList",
       {{"[]", "OrderNumber", F::Handler, M::Left}, {"[]", "OrderDate", F::Line}, {"[]", "UpdateDate", F::Line}}},
      // A saved order loaded to be edited or duplicated: the answer method reads the whole
      // order before it takes any of it, and says every value that cannot be read.
      {"GetPrevOrderList",
       {{"", "Error", F::Handler, M::Left},
        {"", "CustomerId", F::Handler, M::Left},
        {"", "StoreId", F::Handler, M::Left},
        {"", "CustomerOrderDiscountRate", F::Handler, M::Left},
        {"", "PriceLevel", F::Handler, M::Left},
        {"", "SohCancelDate", F::Handler, M::Left},
        {"", "EditOrderItemList", F::Handler, M::Left},
        {"EditOrderItemList/[]", "Code", F::Handler, M::Left},
        {"EditOrderItemList/[]", "Style", F::Handler, M::Left},
        {"EditOrderItemList/[]", "Color", F::Handler, M::Left},
        {"EditOrderItemList/[]", "SizeCode", F::Handler, M::Left},
        {"EditOrderItemList/[]", "Bundle", F::Handler, M::Left}}},
      {"InsertDupSO", joined(outcomeOnly(), {{"", "SO", F::Handler, M::Left}})},
      {"CheckOrderNumber", outcomeOnly()},
      {"InsertOrder",
       {{"", "Error", F::Handler, M::Left},
        {"", "OrderNumber", F::Handler, M::Left},
        {"", "TotalQty", F::Handler, M::Left},
        {"", "TotalExtPrice", F::Handler, M::Left}}},
      // The saved order's customer and store are taken from the answer when it names them.
      {"EditOrder",
       {{"", "Error", F::Handler, M::Left},
        {"", "OrderNumber", F::Handler, M::Left},
        {"", "CustomerId", F::Code, M::Left},
        {"", "StoreId", F::Code, M::Left},
        {"", "TotalQty", F::Handler, M::Left},
        {"", "TotalExtPrice", F::Handler, M::Left}}},
      {"EditOrderInfo", outcomeOnly()},
      // "FALSE", or the list of the orders the interrupted save made.
      {"CheckOrderProcessing", {{"[]", "", F::Handler, M::Left}}},
      {"GetNewSOnumberWithSOH", joined(outcomeOnly(), {{"", "OrderNumber", F::Handler, M::Left}})},
      {"UpdateAllItemsForRealTime", joined(outcomeOnly(), {{"", "Stocks", F::Handler, M::Left}})},
      {"UpdateItemInfoForRealTime", outcomeOnly()},
      {"DeleteItemForRealTime", outcomeOnly()},
      {"UpdateDupItemHandlingForRealTime", outcomeOnly()},
      {"DeleteSoForRealTime", outcomeOnly()},
      // Documents the server made: their file names go into a URL and an attachment name.
      {"CreateSOpdf",
       joined(outcomeOnly(), {{"PrintFileName~/{}", "", F::FileName, M::Left},
                              {"AttachmentFileNames~/{}~/[]", "", F::FileName, M::Left}})},
      {"CreateLineSheetPdf", joined(outcomeOnly(), {{"PrintFileName~/{}", "", F::FileName, M::Left}})},
      {"PrintSOdirectly", joined(outcomeOnly(), {{"", "SO", F::Code, M::Left}})},
      {"PrintSObyServer", outcomeOnly()},
      {"PrintCCbyServer", outcomeOnly()},
      {"SendSOEmail", outcomeOnly()},
      {"PrintSOandEmailbyServer", outcomeOnly()},
      {"PrintALLandEmailbyServer", outcomeOnly()},
      {"SetServerLog", {}},  // sent without a screen; its answer is not read
      {"PrintDocument", outcomeOnly()},
      {"SendLineSheetEmail", outcomeOnly()},
      {"setPrintCountInSOH", outcomeOnly()},
      {"GetPrinterList", joined(outcomeOnly(), {{"", "ResultValue", F::Handler, M::Left}})},
      {"PrintTestPage", outcomeOnly()},
      {"GetCClist",
       {{"[]", "AccountId", F::Code, M::Refused},
        {"[]", "AccountNumber", F::Line},
        {"[]", "ExpDate", F::Line},
        {"[]", "CVV", F::Line},
        {"[]", "Name", F::Text},
        {"[]", "Memo", F::Text},
        {"[]", "CardType", F::Line},
        {"[]", "IsDefault", F::Handler, M::Left}}},
      {"SetDefaultCC", outcomeOnly()},
      {"InsertCC", joined(outcomeOnly(), {{"", "Id", F::Code, M::Left}})},
      {"InsertSOsign", outcomeOnly()},
      // Pick tickets: the numbers of the ones checked go back to have their items listed.
      {"GetPickList",
       {{"[]", "PickNo", F::Code, M::Refused},
        {"[]", "PickDate", F::Line},
        {"[]", "Customer", F::Line},
        {"[]", "So", F::Line},
        {"[]", "Warehouse", F::Line},
        {"[]", "Shipvia", F::Line},
        {"[]", "Memo", F::Text}}},
      // The items to pick, matched to a scan's record by style and colour.
      {"GetPickupItems",
       {{"[]", "Bin", F::Line, M::Left},
        {"[]", "Style", F::Code, M::Left},
        {"[]", "Color", F::Code, M::Left},
        {"[]", "PickNOs", F::Line, M::Left},
        {"[]", "UnitArray", F::Handler, M::Left},
        {"[]", "SizeArray", F::Handler, M::Left}}},
      {"GetQtyByBarcode",
       {{"", "Style", F::Code, M::Left}, {"", "Color", F::Code, M::Left}, {"", "BarcodeUnitArray", F::Handler, M::Left}}},
  };
  return t;
}

bool refusal(const json& o) {
  if (!o.is_object()) return false;
  auto it = o.find("Response");
  return it != o.end() && it->is_string() && it->get_ref<const std::string&>() != "True";
}

std::string described(const json& v) {
  if (v.is_string() || v.is_number()) return server_values::shown(v);
  return server_values::kindOf(v);
}

bool emptyText(const json& v) { return v.is_string() && v.get_ref<const std::string&>().empty(); }

struct Walk {
  std::string_view operation;
  const KeyForm& form;
  std::optional<std::string> problem;
  bool filled = false;  // a missing text was written as ""

  void fail(std::string what) {
    if (!problem)
      problem = "The server's answer to " + std::string(operation) + " could not be used: " + std::move(what) + ".";
  }

  // One value at the end of the steps: a member of `holder` (or, without a key, `value`).
  void check(json& holder, json* value, const std::string& name) {
    if (!value || value->is_null() || (emptyText(*value) && form.form != F::Handler)) {
      if (form.missing == M::Refused) {
        fail("\"" + name + "\" is missing");
      } else if (form.missing == M::Empty && holder.is_object() && !form.key.empty()) {
        if (!value || !value->is_string()) filled = true;
        holder[std::string(form.key)] = "";
      }
      return;
    }
    if (!hasForm(form.form, *value))
      fail("\"" + name + "\" is not " + formName(form.form) + " (" + described(*value) + ")");
  }

  // Follows `steps` from `node`.
  void follow(json& node, std::string_view steps) {
    if (problem) return;
    if (steps.empty()) {
      if (form.key.empty()) return;  // "{}" and "[]" reach the values themselves
      if (!node.is_object() || refusal(node)) return;
      auto it = node.find(std::string(form.key));
      check(node, it == node.end() ? nullptr : &*it, std::string(form.key));
      return;
    }
    const size_t slash = steps.find('/');
    std::string_view step = steps.substr(0, slash);
    const std::string_view rest = slash == std::string_view::npos ? std::string_view() : steps.substr(slash + 1);
    const bool jsonText = !step.empty() && step.back() == '~';
    if (jsonText) step.remove_suffix(1);
    if (step == "[]" || step == "{}") {
      // Another shape than the step's is the answer method's to report.
      if ((step == "[]" && !node.is_array()) || (step == "{}" && !node.is_object())) return;
      if (step == "{}" && refusal(node)) return;
      for (auto it = node.begin(); it != node.end() && !problem; ++it) {
        if (rest.empty() && form.key.empty() && !jsonText)
          check(node, &*it, step == "{}" ? it.key() : std::string(operation));
        else
          enter(*it, rest, jsonText);
      }
      return;
    }
    if (!node.is_object()) return;
    auto it = node.find(std::string(step));
    if (it != node.end()) enter(*it, rest, jsonText);
  }

  // Goes on from `child`; with `jsonText` its text is JSON of its own: read, held to its
  // forms, and written back when a missing text was filled in. A text that is no JSON is
  // the answer method's to report; a value that is already a list or an object is walked.
  void enter(json& child, std::string_view rest, bool jsonText) {
    if (!jsonText || !child.is_string()) {
      follow(child, rest);
      return;
    }
    auto inner = foundation::parseJson(child.get_ref<const std::string&>());
    if (!inner) return;
    const bool filledBefore = filled;
    filled = false;
    follow(*inner, rest);
    if (!problem && filled) child = foundation::compactJson(*inner);
    filled = filled || filledBefore;
  }
};

}  // namespace

const std::vector<OperationForms>& table() {
  static const std::vector<OperationForms> t = makeTable();
  return t;
}

const OperationForms* formsOf(std::string_view operation) {
  for (const auto& op : table())
    if (op.operation == operation) return &op;
  return nullptr;
}

std::string formName(Form form) {
  switch (form) {
    case F::Code: return "a code";
    case F::Text: return "a text";
    case F::Line: return "one line of text";
    case F::PriceLevel: return "a price level";
    case F::DiscountRate: return "a discount rate from 0 to 100%";
    case F::Date: return "a date (MM/dd/yyyy)";
    case F::Phone: return "a phone number";
    case F::FileName: return "a file name";
    case F::Picture: return "a picture";
    case F::Handler: return "a value";
  }
  return "a value";
}

bool hasForm(Form form, const json& v) {
  namespace sv = server_values;
  switch (form) {
    case F::Code: return sv::codeText(v).has_value();
    case F::Text: return sv::plainText(v).has_value();
    case F::Line: {
      auto t = sv::plainText(v);
      return t && t->size() <= 4 * sv::kLongestCode && t->find_first_of("\r\n\t") == std::string::npos;
    }
    case F::PriceLevel: return sv::priceLevelText(v).has_value();
    case F::DiscountRate: return sv::discountRateText(v).has_value();
    case F::Date: return sv::dateText(v).has_value();
    case F::Phone: return sv::phoneText(v).has_value();
    case F::FileName: return sv::fileNameText(v).has_value();
    case F::Picture: {
      if (!v.is_string()) return false;
      const std::string& s = v.get_ref<const std::string&>();
      if (s.size() > 512 * 1024) return false;
      for (char c : s) {
        const bool base64 = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
                            c == '/' || c == '=' || c == '\r' || c == '\n';
        if (!base64) return false;
      }
      return true;
    }
    case F::Handler: return true;
  }
  return false;
}

std::optional<std::string> checkAnswer(std::string_view operation, json& answer) {
  const OperationForms* forms = formsOf(operation);
  if (!forms) return std::nullopt;
  for (const KeyForm& k : forms->keys) {
    if (k.form == F::Handler) continue;
    Walk walk{operation, k, std::nullopt};
    if (k.at.empty()) {
      if (!refusal(answer)) walk.follow(answer, "");
    } else {
      walk.follow(answer, k.at);
    }
    if (walk.problem) return walk.problem;
  }
  return std::nullopt;
}

}  // namespace orvo::answer_forms
