#include "app/core/AnswerForms.h"

#include <algorithm>
#include <cstdlib>
#include <limits>
#include <memory>
#include <nlohmann/json.hpp>
#include <unordered_map>

#include "app/core/ServerValues.h"
#include "platform/foundation/Json.h"
#include "platform/foundation/Values.h"

namespace orvo::answer_forms {

namespace {

using nlohmann::json;
using F = Form;
using M = Missing;
constexpr Wrong kMethod = Wrong::Method;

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

// The codes of an order's line, which go back with the order when it is saved: the item's
// own code is required.
std::vector<KeyForm> itemCodeKeys(std::string_view at) {
  return {{at, "Code", F::Id, M::Refused}, {at, "Style", F::Code, M::Left}, {at, "Color", F::Code, M::Left},
          {at, "SizeCode", F::Code, M::Left}, {at, "Bundle", F::Code, M::Left}, {at, "Kind", F::Line, M::Left}};
}

// The figures of an item that reach a line, a total, a question or a request: prices, the
// pack size, stock, earlier orders and the booking limit (JSON text of its own).
std::vector<KeyForm> figureKeys(std::string_view at, std::string_view overBooking, bool priceRequired) {
  return {{at, "Price", F::Money, priceRequired ? M::Refused : M::Left},
          {at, "OrgPrice", F::Money, M::Left},
          {at, "MinPrice", F::Money, M::Left},
          {at, "Sum", F::Count, priceRequired ? M::Refused : M::Left},
          {at, "Ats", F::Stock, M::Left},
          {at, "Ots", F::Stock, M::Left},
          {at, "BeforeTotal", F::Count, M::Left},
          {at, "BeforeTime", F::Count, M::Left},
          {at, "BeforeOrderNum", F::OrderNumber, M::Left},
          {at, "MultiColor", F::CodeListJson, M::Left},
          {at, "OverBooking", F::ObjectJson, M::Left},
          {overBooking, "OverBookingMsg", F::Text, M::Left},
          {overBooking, "OverBookingLimit", F::BookingLimit, M::Left}};
}

// The stock of a colour by size, only shown: each row's figures as one text of columns, and
// the totals, each one line (a total that is no number is shown as it came, coloured as 0).
std::vector<KeyForm> stockKeys(std::string_view at) {
  std::vector<KeyForm> keys;
  for (std::string_view row : {"SizeList", "OhList", "OrderList", "PoList", "AtsList", "OtsList", "AtaList"})
    keys.push_back({at, row, F::Text, M::Left});
  for (std::string_view total : {"Ohs", "Orders", "Pos", "Atses", "Otses", "Atas"})
    keys.push_back({at, total, F::Line, M::Left});
  return keys;
}

// What a looked-up record shows besides its stock: texts and dates as they came, the pack's
// units, the prices, and whether the colour is available now.
std::vector<KeyForm> lookupKeys() {
  std::vector<KeyForm> keys = {{"[]", "Error", F::Text, M::Left},  // a record whose "Error" is not null
                               {"[]", "Units", F::Count, M::Left},
                               {"[]", "AtsStatus", F::Flag, M::Left}};
  for (std::string_view shown :
       {"Type", "AvailDate", "Status", "Season", "Coo", "Bin", "Eta", "EtaOption", "SizeCode", "Bundle"})
    keys.push_back({"[]", shown, F::Line, M::Left});
  for (std::string_view price : {"Price1", "Price2", "Price3", "Price4", "Price5", "Msrp"})
    keys.push_back({"[]", price, F::Money, M::Left});
  return keys;
}

std::vector<KeyForm> methodKeys() {
  std::vector<KeyForm> keys;
  for (std::string_view list : {"Terms~/[]", "ShipVia~/[]", "PaymentCode~/[]", "State~/[]", "Country~/[]",
                                "SalesRep~/[]", "CustomerPriority~/[]"}) {
    keys.push_back({list, "Code", F::Code});
    keys.push_back({list, "Description", F::Text});
    // The list's text itself is stored as it came, for the header's wheels.
    keys.push_back({"", list.substr(0, list.find('~')), F::ListJson, M::Left});
  }
  return keys;
}

std::vector<KeyForm> joined(std::vector<KeyForm> a, const std::vector<KeyForm>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// The login's options (JSON text in "JsonOptions"): each a yes or no that sets a mode of the
// session; one that is absent is off.
std::vector<KeyForm> loginOptionKeys() {
  std::vector<KeyForm> keys;
  for (std::string_view key :
       {"ScanpackMode", "LinesheetMode", "UpcSizeMode", "UPCSIZE_MODE_INITIAL_PREPACK_QTY", "CameraScannerMode",
        "NewCustomerSalesRepOption", "CustomerPriorityOption", "PREV_ORDER_NOTI_OPEN",
        "PREV_ORDER_NOTI_WITH_INVDATE_INFO", "WEBSITE_NEWCUSTOMER", "CUSTOMER_CC_CVV", "CUSTOMER_CC_ZIPCODE",
        "CUSTOMER_CC_DEF_LIST", "EMAIL_IMGZIP", "EMAIL_SCHEDULE_SHOWSERVER", "PickScanVerification",
        "IpodWHforStockMode"})
    keys.push_back({"JsonOptions~", key, F::Flag, M::Left});
  return keys;
}

// Operations whose answer is read for its "Response" and "Error" only: the answer method
// says what they mean.
std::vector<KeyForm> outcomeOnly() {
  return {{"", "Response", F::Handler, M::Left}, {"", "Error", F::Handler, M::Left}};
}

// What a real-time answer gives back: the order the items are on, and an item's stock (at
// `at`: the answer itself, "Stocks~" for JSON text of one item, "Stocks~/{}~" for each code's text).
// Figures that cannot be read leave the line its own and the order on the device, with a
// message naming the item: a rule of the whole answer, the answer method's.
// An item's stock holds all five, wherever the answer gives it (under "Stocks" or at its
// top; a figure or status may be ""): one without them would wipe the line's stock.
std::vector<KeyForm> realTimeKeys(std::string_view at, std::string_view overBooking) {
  std::vector<KeyForm> keys = joined(outcomeOnly(), {{"", "OrderNumber", F::OrderNumber, M::Left, kMethod},
                                                     {at, "Ats", F::Stock, M::Required, kMethod},
                                                     {at, "AtsStatus", F::Line, M::Required, kMethod},
                                                     {at, "Ots", F::Stock, M::Required, kMethod},
                                                     {at, "OtsStatus", F::Line, M::Required, kMethod},
                                                     {at, "OverBooking", F::ObjectJson, M::Required, kMethod},
                                                     {overBooking, "OverBookingMsg", F::Text, M::Left, kMethod},
                                                     {overBooking, "OverBookingLimit", F::BookingLimit, M::Left,
                                                      kMethod}});
  if (!at.empty()) keys.push_back({"", "Stocks", F::ObjectJson, M::Left, kMethod});
  return keys;
}

std::vector<OperationForms> makeTable() {
  std::vector<OperationForms> t = {
      // The login: the price-edit level or the version of an update in "Id", options as JSON.
      {"AuthenticateUser",
       joined({{"", "Response", F::Handler, M::Left},
               {"", "Message", F::Handler, M::Left},
               {"", "Id", F::Handler, M::Left},
               {"", "JsonOptions", F::ObjectJson, M::Left, kMethod},  // options that cannot be read are off
               {"JsonOptions~", "ShowOrderDiscountRate", F::DiscountRate, M::Left}},
              loginOptionKeys())},
      {"GetDivision",
       {{"[]", "Code", F::Code, M::Refused},
        {"[]", "Descript", F::Text},
        {"[]", "Company", F::Text},
        {"[]", "Addr1", F::Text},
        {"[]", "MultiDivision", F::Line},
        {"[]", "PrintSoWithSignature", F::Line},
        {"[]", "Overbook", F::Line},
        {"[]", "AddShipDay", F::Line}},
       Refusal::ResponseNotFalse,
       {"Code", "Descript"}},
      {"GetWarehouse",
       {{"[]", "Code", F::Code, M::Refused}, {"[]", "Descript", F::Text}, {"[]", "Name", F::Text}, {"[]", "Addr1", F::Text}},
       Refusal::ResponseTrue,
       {"Code", "Name"}},
      // The logo's id is stored: an answer without one stores nothing.
      {"GetDivisionLogo", {{"", "Id", F::FileName, M::Refused}}},
      {"InsertLogo", {{"", "Id", F::Code, M::Refused}}},
      // The lists the header's wheels offer, each as JSON text: a code chosen there is sent
      // with the order.
      {"GetMethods", methodKeys()},
      {"GetSoOrderType", {{"[]", "Code", F::Code}, {"[]", "Descript", F::Text}}, Refusal::None,  // a row may lack either
       {"Code", "Descript"}},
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
        {"[]", "PriceLevel", F::PriceLevel}},
       Refusal::ResponseTrue,
       {"Code", "Name"}},
      {"GetStoreForCustomer",
       {{"[]", "StoreId", F::Code, M::Refused}, {"[]", "StoreName", F::Text}, {"[]", "Addr1", F::Text}},
       Refusal::ResponseNotFalse,
       {"StoreId", "StoreName"}},
      // The customers that match a new one, as JSON text in "Response" ("False": none).
      {"GetExistCustomerInfo",
       {{"", "Response", F::Handler, M::Left},  // "False", or the list (a rule of the answer method)
        {"Response~/[]", "Code", F::Code, M::Refused},
        {"Response~/[]", "Name", F::Text},
        {"Response~/[]", "Address1", F::Text},
        {"Response~/[]", "Phone1", F::Phone},
        {"Response~/[]", "PriceLevel", F::PriceLevel},
        {"Response~/[]", "OrderDiscountRate", F::DiscountRate, M::Left}},
       Refusal::None,
       {"Code", "Name"}},
      {"CheckCustomerCode", outcomeOnly()},
      // A new customer: its code in "Id", its price level in "Message" (kept for the order).
      {"InsertNewCustomerForManual",
       joined(outcomeOnly(), {{"", "Id", F::Id, M::Left, kMethod}, {"", "Message", F::PriceLevel, M::Left}})},
      {"InsertNewCustomerForBusinessCard",
       joined(outcomeOnly(), {{"", "Id", F::Id, M::Left, kMethod}, {"", "Message", F::PriceLevel, M::Left}})},
      {"SetMagentoNewCustomer", outcomeOnly()},
      // An item's price: an "Error" is the server's refusal; otherwise the item must be named
      // and priced. The earlier purchases come as JSON text of a list.
      {"GetPrice",
       joined(joined({{"", "Error", F::Text, M::Left},
                      {"", "Code", F::Code, M::Refused},
                      {"", "Kind", F::Line, M::Refused},
                      {"", "Style", F::Code, M::Refused},
                      {"", "Color", F::Code, M::Refused},
                      {"", "SizeCode", F::Code, M::Left},
                      {"", "Bundle", F::Code, M::Left},
                      {"", "Descript", F::Text, M::Left},
                      {"", "Eta", F::Line, M::Left},
                      {"", "EtaForPrint", F::Line, M::Left},
                      {"", "AtsStatus", F::Line, M::Left},
                      {"", "OtsStatus", F::Line, M::Left},
                      {"", "RealTime", F::OrderNumber, M::Left},
                      {"", "InvDateAndQtyJson", F::ListJson, M::Left},
                      {"InvDateAndQtyJson~/[]", "InvDate", F::Line, M::Left},
                      {"InvDateAndQtyJson~/[]", "InvBundleQty", F::Line, M::Left}},
                     figureKeys("", "OverBooking~", true)),
              {}),
       Refusal::ErrorGiven},
      // The colours of a style: every row becomes a line of the grid and of the cart.
      {"GetMultiColorList",
       joined(joined(itemKeys("[]"), figureKeys("[]", "[]/OverBooking~", false)),
              {{"[]", "PrepackInfo", F::PrepackRatio, M::Left}}),
       Refusal::None},
      {"GetStylesInfo", joined(itemKeys("[]"), {{"[]", "Price", F::Money, M::Left},
                                                 {"[]", "OrgPrice", F::Money, M::Left},
                                                 {"[]", "Ats", F::Stock, M::Left}})},
      // A list of records; the style and colour of the one shown name its pictures' files.
      {"GetStyleLookup",
       joined(joined({{"[]", "Style", F::Code, M::Left},
                      {"[]", "Color", F::Code, M::Left},
                      {"[]", "Descript", F::Text, M::Left}},
                     lookupKeys()),
              stockKeys("[]")),
       Refusal::None},
      // A colour's stock: a row of figures per size as columns of text, and their totals.
      {"getATS", joined(outcomeOnly(), stockKeys(""))},
      {"GetOrderInfo", headerKeys(false), Refusal::None},
      {"GetBeforeOrderInfo", headerKeys(true), Refusal::None},
      {"GetBeforeOrderNumberList",
       // A row without a number says there are none; one whose number has not its form stays
       // listed and is refused when it is opened or printed: rules of the list, in its method.
       {{"[]", "OrderNumber", F::OrderNumber, M::Left, kMethod},
        {"[]", "OrderDate", F::Line},
        {"[]", "UpdateDate", F::Line}},
       Refusal::None,
       {"OrderNumber", "OrderDate"}},
      // A saved order loaded to be edited or duplicated: a line is kept by the server under its
      // id and saved back with the values the device shows, so one value of the wrong form
      // refuses the whole order (nothing of it is loaded). Whether the head's customer must be
      // named (not for a copy) is the answer method's.
      {"GetPrevOrderList",
       joined(joined({{"", "Error", F::Handler, M::Left},
                      {"", "CustomerId", F::Code, M::Left},
                      {"", "StoreId", F::Code, M::Left},
                      {"", "CustomerOrderDiscountRate", F::DiscountRate, M::Left},
                      {"", "PriceLevel", F::PriceLevel, M::Left},
                      {"", "SohCancelDate", F::Date, M::Left},
                      {"", "EditOrderItemList", F::Handler, M::Left},  // a list: its step says so
                      {"EditOrderItemList/[]", "Id", F::Id, M::Refused},
                      {"EditOrderItemList/[]", "Qty", F::Count, M::Refused},
                      {"EditOrderItemList/[]", "AtsStatus", F::Line, M::Left},
                      {"EditOrderItemList/[]", "OtsStatus", F::Line, M::Left},
                      {"EditOrderItemList/[]", "CancelDate", F::Line, M::Left},  // "08/15/2026 (Immediate)"
                      {"EditOrderItemList/[]", "Descript", F::Text, M::Left}},
                     itemCodeKeys("EditOrderItemList/[]")),
              figureKeys("EditOrderItemList/[]", "EditOrderItemList/[]/OverBooking~", true)),
       Refusal::ErrorGiven},
      // A copy whose number cannot be read is left without one (never the original's): a rule
      // of the whole answer.
      {"InsertDupSO", joined(outcomeOnly(), {{"", "SO", F::OrderNumber, M::Left, kMethod}}), Refusal::ResponseNotFalse},
      {"CheckOrderNumber", outcomeOnly()},
      // The save: whether the totals may be taken is a rule of the whole answer.
      {"InsertOrder",
       {{"", "Error", F::Handler, M::Left},
        {"", "OrderNumber", F::OrderNumbers, M::Left, kMethod},
        {"", "Id", F::Line, M::Left},  // "0": the server's totals are the order's
        {"", "TotalQty", F::Money, M::Left, kMethod},
        {"", "TotalExtPrice", F::Money, M::Left, kMethod}},
       Refusal::ResponseNotFalse},
      // The saved order's customer and store are taken from the answer when it names them.
      {"EditOrder",
       {{"", "Error", F::Handler, M::Left},
        {"", "OrderNumber", F::OrderNumbers, M::Left, kMethod},
        {"", "Id", F::Line, M::Left},
        {"", "CustomerId", F::Code, M::Left},
        {"", "StoreId", F::Code, M::Left},
        {"", "TotalQty", F::Money, M::Left, kMethod},
        {"", "TotalExtPrice", F::Money, M::Left, kMethod}},
       Refusal::ResponseNotFalse},
      {"EditOrderInfo", outcomeOnly(), Refusal::ResponseNotFalse},
      // "FALSE", or the list of the orders the interrupted save made.
      {"CheckOrderProcessing", {{"[]", "", F::Handler, M::Left}}, Refusal::None},
      // As the real-time answers.
      {"GetNewSOnumberWithSOH", joined(outcomeOnly(), {{"", "OrderNumber", F::OrderNumber, M::Left, kMethod}})},
      // The real-time answers: each item's stock as JSON text, and the order they were put on.
      {"UpdateAllItemsForRealTime", realTimeKeys("Stocks~/{}~", "Stocks~/{}~/OverBooking~"), Refusal::ResponseNotFalse},
      {"UpdateItemInfoForRealTime", realTimeKeys("Stocks~", "Stocks~/OverBooking~"), Refusal::ResponseNotFalse},
      {"DeleteItemForRealTime", outcomeOnly(), Refusal::ResponseNotFalse},
      {"UpdateDupItemHandlingForRealTime", realTimeKeys("", "OverBooking~"), Refusal::ResponseNotFalse},
      {"DeleteSoForRealTime", outcomeOnly(), Refusal::ResponseNotFalse},
      // Documents the server made: their file names go into a URL and an attachment name.
      {"CreateSOpdf",
       joined(outcomeOnly(), {{"", "PrintFileName", F::ObjectJson, M::Left},
                              {"", "AttachmentFileNames", F::ObjectJson, M::Left},
                              {"PrintFileName~/{}", "", F::FileName, M::Left},
                              {"AttachmentFileNames~/{}~/[]", "", F::FileName, M::Left}})},
      {"CreateLineSheetPdf", joined(outcomeOnly(), {{"", "PrintFileName", F::ObjectJson, M::Left},
                                                    {"PrintFileName~/{}", "", F::FileName, M::Left}})},
      // The number printed; the screen says the one it sent when the answer names none.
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
      // A list that cannot be read lists no printer. Its rows are the printers' names, numbered
      // by place: a null row is a printer without a name (""), a row of another kind refuses
      // the list.
      {"GetPrinterList", joined(outcomeOnly(), {{"", "ResultValue", F::ListJson, M::Left, kMethod},
                                                {"ResultValue~/[]", "", F::Line}})},
      {"PrintTestPage", outcomeOnly()},
      {"GetCClist",
       {{"[]", "AccountId", F::Code, M::Refused},
        {"[]", "AccountNumber", F::Line},
        {"[]", "ExpDate", F::Line},
        {"[]", "CVV", F::Line},
        {"[]", "Name", F::Text},
        {"[]", "Memo", F::Text},
        {"[]", "CardType", F::Line},
        {"[]", "IsDefault", F::Flag, M::Left}},
       Refusal::ResponseNotFalse,
       {"AccountNumber", "Name"}},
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
        {"[]", "Memo", F::Text},
        {"[]", "IsChecked", F::Flag, M::Left}},  // checked when the list comes
       Refusal::ResponseNotFalse,
       {"PickNo", "PickDate"}},
      // The items to pick, matched to a scan's record by style and colour.
      {"GetPickupItems",
       {{"[]", "Bin", F::Line, M::Left},
        {"[]", "Style", F::Code, M::Left},
        {"[]", "Color", F::Code, M::Left},
        {"[]", "PickNOs", F::Line, M::Left},
        {"[]", "UnitArray", F::SizeUnits, M::Refused},
        {"[]", "SizeArray", F::SizeNames, M::Refused},
        {"[]", "SizeCount", F::Count, M::Left},
        {"[]", "TotalUnit", F::Count, M::Left},
        {"[]", "IsChecked", F::Line, M::Left}},  // "False" as it comes; the device marks the rest
       Refusal::None},
      {"GetQtyByBarcode",
       {{"", "Style", F::Code, M::Left}, {"", "Color", F::Code, M::Left}, {"", "BarcodeUnitArray", F::ScanUnits, M::Refused}},
       Refusal::None},
  };
  return t;
}

// ----- The compiled declaration: one tree of steps per operation, walked once.

struct Node;
const char* refusalKey(Refusal r);

struct Edge {
  enum Kind { Member, List, Values } kind;
  std::string name;  // the member's key
  bool jsonText = false;
  std::unique_ptr<Node> to;
};

struct Node {
  // A row of a list, a value of a map or a member whose keys are read (any declared key,
  // required or not): it must be a record (an object), or the screen would take it as an
  // empty record that can be chosen, or read "(null)" from it.
  bool record = false;
  // Reached as a member (null there is a member not given, not a wrong record), as a value
  // of a map, or as a row of a list.
  bool member = false;
  bool mapValue = false;
  std::vector<Edge> edges;
  std::vector<std::pair<std::string, const KeyForm*>> members;  // keys of the object found here
  std::vector<const KeyForm*> selves;                           // forms of the value itself
  // Where the operation's refusal key falls among `members` (the first not before it).
  size_t ownAt = 0;
  // Whether a key is declared here more than once (with forms of its own each).
  bool keyRepeated = false;
  // The answer itself.
  bool root = false;
};

struct Compiled {
  const OperationForms* op = nullptr;
  Node root;
  std::vector<std::pair<std::string_view, std::string_view>> declared;  // (at, key), sorted
};

Node& stepTo(Node& node, Edge::Kind kind, std::string_view name, bool jsonText) {
  for (auto& e : node.edges)
    if (e.kind == kind && e.name == name && e.jsonText == jsonText) return *e.to;
  node.edges.push_back({kind, std::string(name), jsonText, std::make_unique<Node>()});
  node.edges.back().to->member = kind == Edge::Member;
  node.edges.back().to->mapValue = kind == Edge::Values;
  return *node.edges.back().to;
}

void compileKey(Node& root, const KeyForm& k) {
  Node* node = &root;
  std::string_view steps = k.at;
  while (!steps.empty()) {
    const size_t slash = steps.find('/');
    std::string_view step = steps.substr(0, slash);
    steps = slash == std::string_view::npos ? std::string_view() : steps.substr(slash + 1);
    const bool jsonText = !step.empty() && step.back() == '~';
    if (jsonText) step.remove_suffix(1);
    const Edge::Kind kind = step == "[]" ? Edge::List : step == "{}" ? Edge::Values : Edge::Member;
    // Every step read by key, here or further in, is a record: a row of a list, a value of
    // a map, a member (the answer itself excepted, which may be a list or a record).
    if (node != &root && kind == Edge::Member) node->record = true;
    node = &stepTo(*node, kind, kind == Edge::Member ? step : std::string_view(), jsonText);
  }
  if (node != &root && !k.key.empty()) node->record = true;
  if (k.form == F::Handler) return;
  if (k.key.empty())
    node->selves.push_back(&k);
  else
    node->members.emplace_back(std::string(k.key), &k);
}

void sortMembers(Node& node, std::string_view ownKey) {
  std::stable_sort(node.members.begin(), node.members.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  node.keyRepeated = std::adjacent_find(node.members.begin(), node.members.end(), [](const auto& a, const auto& b) {
                       return a.first == b.first;
                     }) != node.members.end();
  node.ownAt = size_t(std::partition_point(node.members.begin(), node.members.end(),
                                           [&](const auto& m) { return std::string_view(m.first) < ownKey; }) -
                      node.members.begin());
  for (auto& e : node.edges) sortMembers(*e.to, ownKey);
}

const std::unordered_map<std::string_view, Compiled>& compiledTable() {
  static const std::unordered_map<std::string_view, Compiled> compiled = [] {
    std::unordered_map<std::string_view, Compiled> out;
    for (const auto& op : table()) {
      Compiled& c = out[op.operation];
      c.op = &op;
      c.root.root = true;
      for (const auto& k : op.keys) {
        compileKey(c.root, k);
        c.declared.emplace_back(k.at, k.key);
      }
      const char* own = refusalKey(op.refusal);
      sortMembers(c.root, own ? own : "");
      std::sort(c.declared.begin(), c.declared.end());
    }
    return out;
  }();
  return compiled;
}

const Compiled* compiledOf(std::string_view operation) {
  const auto& t = compiledTable();
  auto it = t.find(operation);
  return it == t.end() ? nullptr : &it->second;
}

// The member `key` of an object, or null: looked up with the key's length known (no string
// is built and no length counted per comparison; this runs for every row of an answer).
const json* memberOf(const json& o, std::string_view key) {
  if (!o.is_object()) return nullptr;
  const auto& members = o.get_ref<const json::object_t&>();
  auto it = members.find(key);
  return it == members.end() ? nullptr : &it->second;
}

bool textIs(const json& o, std::string_view key, std::string_view text) {
  const json* v = memberOf(o, key);
  const auto* s = v ? v->get_ptr<const std::string*>() : nullptr;
  return s && *s == text;
}

// The key that says a refusal, for the check: only a plain refusal leaves its row unchecked.
const char* refusalKey(Refusal r) {
  switch (r) {
    case Refusal::None: return nullptr;
    case Refusal::ResponseTrue:
    case Refusal::ResponseNotFalse: return "Response";
    case Refusal::ErrorGiven: return "Error";
  }
  return nullptr;
}

// Whether key `a` comes before `b` in an object's order (a byte-wise comparison, as the
// object's own).
// Keys are short: compared byte by byte in line rather than by a library call each.
inline int keyOrder(std::string_view a, std::string_view b) {
  const size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i)
    if (a[i] != b[i]) return static_cast<unsigned char>(a[i]) < static_cast<unsigned char>(b[i]) ? -1 : 1;
  return a.size() < b.size() ? -1 : a.size() > b.size() ? 1 : 0;
}
inline bool sameKey(std::string_view a, std::string_view b) { return a.size() == b.size() && keyOrder(a, b) == 0; }

bool plainRefusal(Refusal r, const json& o) {
  if (!o.is_object()) return false;
  switch (r) {
    case Refusal::None: return false;
    case Refusal::ResponseTrue:
    case Refusal::ResponseNotFalse: return textIs(o, "Response", "False");
    case Refusal::ErrorGiven: {
      const json* error = memberOf(o, "Error");
      return error && !error->is_null();
    }
  }
  return false;
}

std::string described(const json& v) {
  if (v.is_string() || v.is_number()) return server_values::shown(v);
  return server_values::kindOf(v);
}

bool emptyText(const json& v) {
  const auto* s = v.get_ptr<const std::string*>();
  return s && s->empty();
}

bool sizeList(Form form);
size_t sizesOfRow(const json& row);
std::optional<std::string> sizeListProblem(Form form, const json& v, size_t sizes,
                                           std::optional<size_t> unitColumns = std::nullopt);
// The columns of a pick item's "UnitArray" of `sizes` sizes, when it has its form (when it
// has not, its own check names it).
std::optional<size_t> unitColumnsOfRow(const json& row, size_t sizes) {
  const json* units = row.is_object() ? memberOf(row, "UnitArray") : nullptr;
  if (!units || !units->is_array() || sizeListProblem(F::SizeUnits, *units, sizes)) return std::nullopt;
  return units->size();
}

// Takes the rows at `indices` (ascending) out of the list `rows`; whether any went.
bool eraseRows(json& rows, const std::vector<std::size_t>& indices) {
  if (indices.empty() || !rows.is_array()) return false;
  json kept = json::array();
  auto& all = rows.get_ref<json::array_t&>();
  kept.get_ref<json::array_t&>().reserve(all.size() - indices.size());
  std::size_t next = 0;
  for (std::size_t i = 0; i < all.size(); ++i) {
    if (next < indices.size() && indices[next] == i) {
      ++next;
      continue;
    }
    kept.push_back(std::move(all[i]));
  }
  rows = std::move(kept);
  return true;
}

struct Walk {
  std::string_view operation;
  Refusal refusal;
  std::optional<std::string> problem;
  bool filled = false;  // a missing text was written as ""
  std::vector<json*> found_;  // the declared values of the objects being walked (no allocation per row)
  std::string_view mapName_;  // the map whose value is being entered
  // The keys that name a row of a listed list (`OperationForms::rowsNamedBy`); empty: none is left out.
  const std::vector<std::string_view>* rowNames = nullptr;
  std::string what_;                  // what `problem` says was wrong, without its opening words
  std::vector<std::string> leftOut;   // the sentences naming the rows left out (at most `kRowsNamed`)
  std::size_t leftOutCount = 0;       // every row left out
  std::size_t listedRows = 0;         // every row of a listed list walked, those left out too

  // Whether a row of the list `e` that holds a value not of its form is left out.
  bool leavesOut(const Edge& e) const { return rowNames && !rowNames->empty() && e.to->record; }

  // The row `row`, at `index` of its list, is left out for what `problem` says: named for the
  // user, and the walk goes on with the next row.
  void leaveOut(const json& row, std::size_t index) {
    ++leftOutCount;
    if (leftOut.size() < kRowsNamed) {
      std::string names;
      for (std::string_view key : *rowNames) {
        const json* v = memberOf(row, key);
        if (!v || !(v->is_number_integer() || v->is_number_unsigned() || (v->is_string() && hasForm(F::Line, *v))))
          continue;
        const std::string text = foundation::textValue(*v);
        if (text.find_first_not_of(' ') == std::string::npos) continue;
        names += (names.empty() ? "" : " ") + text;
      }
      const std::string which = names.empty() ? "Row " + std::to_string(index + 1) + " of"
                                              : "The row " + server_values::shown(json(names)) + " of";
      leftOut.push_back(which + " the server's answer to " + std::string(operation) + " is left out: " + what_ + ".");
    }
    problem.reset();
    what_.clear();
  }

  // The sentences of the rows left out, those past `kRowsNamed` counted in one more.
  std::vector<std::string> leftOutSentences() const {
    std::vector<std::string> out = leftOut;
    if (leftOutCount > leftOut.size())
      out.push_back(std::to_string(leftOutCount - leftOut.size()) + " more rows of the server's answer to " +
                    std::string(operation) + " are left out, each holding a value not of its form.");
    return out;
  }

  // Whether an object whose refusal key holds `own` (nothing: no such key) is a plain refusal.
  bool refusedBy(const json* own) const {
    switch (refusal) {
      case Refusal::None: return false;
      case Refusal::ResponseTrue:
      case Refusal::ResponseNotFalse:
        return own && own->is_string() && *own->get_ptr<const std::string*>() == "False";
      case Refusal::ErrorGiven: return own && !own->is_null();
    }
    return false;
  }

  void fail(std::string what) {
    if (problem) return;
    problem = "The server's answer to " + std::string(operation) + " could not be used: " + what + ".";
    what_ = std::move(what);
  }

  // `v`, reached as `name`, where a record belongs.
  void notRecord(const Node& node, const json& v, std::string_view name) {
    if (node.mapValue)
      fail("a value of \"" + std::string(mapName_) + "\" (" + std::string(name) + ") is not a record (" + described(v) +
           ")");
    else if (name == operation)
      fail("a row of the answer is not a record (" + described(v) + ")");
    else if (node.member)
      fail("\"" + std::string(name) + "\" is not a record (" + described(v) + ")");
    else
      fail("a row of \"" + std::string(name) + "\" is not a record (" + described(v) + ")");
  }

  // One declared value: `value` is the member `name` of `holder` (nothing: missing).
  void check(const KeyForm& form, json& holder, json* value, std::string_view name) {
    if (form.missing == M::Required && (!value || value->is_null())) {
      fail("\"" + std::string(name) + "\" is missing");
      return;
    }
    if (!value || value->is_null() || emptyText(*value)) {
      if (form.missing == M::Refused) {
        fail("\"" + std::string(name) + "\" is missing");
      } else if (form.missing == M::Empty && holder.is_object() && !form.key.empty()) {
        if (!value || !value->is_string()) {
          filled = true;
          holder[std::string(form.key)] = "";
        }
      } else if (form.missing == M::Empty && form.key.empty() && value && value->is_null()) {
        // A row or a map's value that is itself a text: null there is "" too.
        filled = true;
        *value = "";
      }
      return;
    }
    if (form.wrong != Wrong::Refused) return;
    if (sizeList(form.form)) {
      // A list per size is held to the sizes of its row, and the message says which entry.
      const size_t sizes = sizesOfRow(holder);
      const auto columns = form.form == F::SizeNames ? unitColumnsOfRow(holder, sizes) : std::nullopt;
      if (auto what = sizeListProblem(form.form, *value, sizes, columns))
        fail("\"" + std::string(name) + "\" is not " + formName(form.form) + " (" + *what + ")");
      return;
    }
    if (!hasForm(form.form, *value))
      fail("\"" + std::string(name) + "\" is not " + formName(form.form) + " (" + described(*value) + ")");
  }

  // The value `v`, reached as `name` (a key, or the operation for the answer itself).
  void walk(const Node& node, json& v, std::string_view name) {
    if (problem) return;
    if (node.record && !v.is_object() && !(node.member && v.is_null())) {
      // A word, a number, null or a list among the records has none of the keys a record
      // must hold, and would reach the screen as an empty record that can be chosen.
      notRecord(node, v, name);
      return;
    }
    for (const KeyForm* form : node.selves) {
      check(*form, v, &v, name);
      if (problem) return;
    }
    bool refused = false;
    if (v.is_object() && !node.members.empty()) {
      const char* ownKey = refusalKey(refusal);
      const std::string_view own = ownKey ? ownKey : "";
      // The declared keys are sorted as the object's are: one walk along both finds each
      // declared value and the refusal's own key (no search per row), into `found_`; then
      // the refusal is known and the values are checked.
      auto& members = v.get_ref<json::object_t&>();
      auto it = members.begin();
      // The first member not before `key`, when it is `key`; a declared key found is passed,
      // as the next one comes after it (unless the key is declared twice; the refusal's own
      // key may be declared as well).
      auto seek = [&](std::string_view key, bool pass) -> json* {
        int order = 1;
        while (it != members.end() && (order = keyOrder(it->first, key)) < 0) ++it;
        if (it == members.end() || order != 0) return nullptr;
        json* value = &it->second;
        if (pass) ++it;
        return value;
      };
      const size_t first = found_.size(), count = node.members.size();
      found_.resize(first + count);
      json** found = found_.data() + first;
      const json* ownValue = nullptr;
      for (size_t i = 0; i < count; ++i) {
        if (ownKey && i == node.ownAt) ownValue = seek(own, false);
        found[i] = seek(node.members[i].first, !node.keyRepeated);
      }
      if (ownKey && node.ownAt == count) ownValue = seek(own, false);
      refused = refusedBy(ownValue);
      for (size_t i = 0; i < node.members.size() && !problem; ++i) {
        const auto& [key, form] = node.members[i];
        // A refusal's rows are not data: only the refusal's own key is held to its form.
        if (refused && (!ownKey || !sameKey(key, own))) continue;
        check(*form, v, found[i], key);
      }
      found_.resize(first);
      if (problem) return;
    } else {
      refused = plainRefusal(refusal, v);
    }
    for (const Edge& e : node.edges) {
      switch (e.kind) {
        case Edge::Member: {
          if (!v.is_object() || refused) break;
          auto it = v.find(e.name);
          if (it != v.end()) enter(e, *it, e.name);
          break;
        }
        case Edge::List:
          if (v.is_array()) {
            const bool leaving = leavesOut(e);
            std::vector<std::size_t> out;
            std::size_t index = 0;
            for (auto& row : v) {
              if (leaving) ++listedRows;
              enter(e, row, name);
              if (problem) {
                // A row that is no record is no row of the list at all: the answer is refused.
                if (!leaving || !row.is_object()) return;
                leaveOut(row, index);
                out.push_back(index);
              }
              ++index;
            }
            if (eraseRows(v, out)) filled = true;
          } else if (node.root ? !listRefusal(v)
                               : !v.is_null() && !refused && !(v.is_object() && v.contains("Error"))) {
            // What stands where the answer's rows belong is the server's refusal of the whole
            // list, or no answer to use (null included). Deeper, one object where the rows
            // belong is refused, unless it is the server's error record (an "Error" of any
            // value), which its answer method reads as such.
            fail(name == operation ? "the answer is not a list (" + described(v) + ")"
                                   : "\"" + std::string(name) + "\" is not a list (" + described(v) + ")");
          }
          break;
        case Edge::Values:
          if (refused) break;
          if (!v.is_object()) {
            // A map of records that is something else (a list, a word) holds none of them.
            if (!v.is_null() && e.to->record) fail("\"" + std::string(name) + "\" is not a map (" + described(v) + ")");
            break;
          }
          for (auto it = v.begin(); it != v.end() && !problem; ++it) {
            mapName_ = name;
            enter(e, *it, it.key());
          }
          break;
      }
      if (problem) return;
    }
  }

  // Goes on along `e` to `child`; with `jsonText` its text is JSON of its own: read, held
  // to its forms, and written back when a missing text was filled in. A text that is no
  // JSON is the answer method's to report (or its key's own form refuses it); a value that
  // is already a list or an object is walked as it is.
  void enter(const Edge& e, json& child, std::string_view name) {
    if (!e.jsonText || !child.is_string()) {
      walk(*e.to, child, name);
      return;
    }
    auto inner = foundation::parseJson(child.get_ref<const std::string&>());
    if (!inner) {
      // A record's text, or a map of records', that is no JSON: none of its keys can be read.
      // An empty member is one not given.
      const bool empty = child.get_ref<const std::string&>().empty();
      if (e.to->member && empty) return;
      if (e.to->record)
        notRecord(*e.to, child, name);
      else if (std::any_of(e.to->edges.begin(), e.to->edges.end(),
                           [](const Edge& in) { return in.kind == Edge::Values && in.to->record; }))
        fail("\"" + std::string(name) + "\" is not a map (" + described(child) + ")");
      return;
    }
    const bool filledBefore = filled;
    filled = false;
    walk(*e.to, *inner, name);
    if (!problem && filled) child = foundation::compactJson(*inner);
    filled = filled || filledBefore;
  }
};

// A whole number of units that fits the cart's `int` counts.
bool wholeUnits(const json& v) {
  if (!server_values::countText(v)) return false;
  const double d = v.is_string() ? std::strtod(v.get_ref<const std::string&>().c_str(), nullptr) : v.get<double>();
  return d <= std::numeric_limits<int>::max();
}

std::optional<json> jsonOfText(const json& v) {
  if (!v.is_string()) return std::nullopt;
  return foundation::parseJson(v.get_ref<const std::string&>());
}

bool sizeList(Form form) { return form == F::SizeUnits || form == F::SizeNames || form == F::ScanUnits; }

// The sizes a pick item's row says it has ("SizeCount"): none when it says nothing (the
// screen shows no size then); any when it says nothing readable (its own form reports that).
constexpr size_t kAnySizes = std::numeric_limits<size_t>::max();
size_t sizesOfRow(const json& row) {
  const json* count = row.is_object() ? memberOf(row, "SizeCount") : nullptr;
  if (!count || count->is_null() || emptyText(*count)) return 0;
  if (!wholeUnits(*count)) return kAnySizes;
  return size_t(foundation::longLongValue(*count));
}

// What is wrong with `v` as a list of `form` for an item of `sizes` sizes (the entry, or the
// length); nothing when it has the form. Entries are bounded (`wholeUnits`), so that no sum
// of a list, and no sum of a scan's units and the units scanned before, can overflow.
std::optional<std::string> sizeListProblem(Form form, const json& v, size_t sizes,
                                           std::optional<size_t> unitColumns) {
  std::optional<json> read;
  const json* list = &v;
  if (form == F::ScanUnits && v.is_string()) {
    read = foundation::parseJson(v.get_ref<const std::string&>());
    if (!read) return described(v);
    list = &*read;
  }
  if (!list->is_array()) return described(*list);
  if (list->size() > kSizeColumns) return std::to_string(list->size()) + " entries";
  if (sizes != kAnySizes && list->size() < sizes)
    return std::to_string(list->size()) + " entries for " + std::to_string(sizes) + " sizes";
  // An item's size names go with its units, column by column (the hidden columns past its
  // sizes included).
  if (form == F::SizeNames && unitColumns && list->size() != *unitColumns)
    return std::to_string(list->size()) + " entries for " + std::to_string(*unitColumns) + " columns of units";
  long long units = 0;
  for (size_t i = 0; i < list->size(); ++i) {
    const json& e = (*list)[i];
    const bool right = form == F::SizeNames ? e.is_string() && hasForm(F::Line, e) : wholeUnits(e);
    if (!right) return described(e) + " at size " + std::to_string(i + 1);
    if (form == F::SizeNames) continue;
    const long long n = foundation::longLongValue(e);
    // A unit in a hidden column, past the item's sizes, could never be scanned: the item
    // would stay partly picked for good.
    if (form == F::SizeUnits && sizes != kAnySizes && i >= sizes && n != 0)
      return std::to_string(n) + " units past the " + std::to_string(sizes) + " sizes, at column " + std::to_string(i + 1);
    units += n;
  }
  if (form == F::ScanUnits && units == 0) return list->empty() ? "no entry" : "no unit";
  return std::nullopt;
}

bool smallWhole(const json& v) {
  if (v.is_number_unsigned() || v.is_number_integer()) {
    const long long n = v.is_number_unsigned() ? (v.get<unsigned long long>() > 1'000'000 ? -1 : v.get<long long>())
                                               : v.get<long long>();
    return n >= 0 && n <= kLargestRatio;
  }
  if (!v.is_string()) return false;
  const std::string& s = v.get_ref<const std::string&>();
  if (s.empty() || s.size() > 3) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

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
    case F::Money: return "an amount";
    case F::Count: return "a whole number of units";
    case F::Stock: return "a stock figure";
    case F::OrderNumber: return "an order number";
    case F::OrderNumbers: return "order numbers";
    case F::BookingLimit: return "a booking limit";
    case F::Id: return "an id";
    case F::CodeListJson: return "a list of codes";
    case F::ListJson: return "a list";
    case F::ObjectJson: return "a record";
    case F::PrepackRatio: return "a prepack ratio of whole numbers from 0 to " + std::to_string(kLargestRatio);
    case F::Flag: return "a yes or no";
    case F::SizeUnits:
      return "a list of whole numbers of units, one for each size (at most " + std::to_string(kSizeColumns) + ")";
    case F::SizeNames: return "a list of size names, one for each size (at most " + std::to_string(kSizeColumns) + ")";
    case F::ScanUnits:
      return "a list of whole numbers of units for at most " + std::to_string(kSizeColumns) +
             " sizes that counts one unit at least";
    case F::Handler: return "a value";
  }
  return "a value";
}

bool hasForm(Form form, const json& v) {
  namespace sv = server_values;
  // The texts of most keys are read in place (the readers give a copy): the same rules.
  if (v.is_string() && (form == F::Code || form == F::Text || form == F::Line)) {
    const std::string& t = *v.get_ptr<const std::string*>();
    const size_t longest = form == F::Code ? sv::kLongestCode : form == F::Line ? 4 * sv::kLongestCode : sv::kLongestText;
    if (t.size() > longest) return false;
    // One pass without branches over the bytes (the compiler does it many at a time): whether
    // any is a control character and whether any shows. Only a text with a control character
    // is looked at again, since a text may hold line ends and tabs.
    unsigned control = 0, shown = 0;
    for (unsigned char c : t) {
      control |= unsigned(c < 0x20) | unsigned(c == 0x7f);
      shown |= unsigned(c != ' ');
    }
    if (control) {
      if (form != F::Text) return false;
      for (unsigned char c : t)
        if ((c < 0x20 || c == 0x7f) && c != '\n' && c != '\r' && c != '\t') return false;
    }
    if (form != F::Code) return true;
    // A code has no control character (refused above): it shows when a byte is not a space.
    const std::string_view code = t;  // compared with its length known, no length counted
    return shown && code != "True" && code != "False" && code != "null" && code != "(null)" &&
           code.front() != '[' && code.front() != '{';
  }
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
    case F::Money: return sv::amountForm(v, false);
    case F::Count: return wholeUnits(v);
    case F::Stock: return v.is_null() || (v.is_string() && v.get_ref<const std::string&>().empty()) || sv::amountForm(v, true);
    case F::OrderNumber: return sv::orderNumberText(v).has_value();
    case F::OrderNumbers: return sv::orderNumberListText(v).has_value();
    case F::BookingLimit: return sv::bookingLimitText(v).has_value();
    case F::Id: return sv::idText(v).has_value() && !(v.is_string() && v.get_ref<const std::string&>() == "(null)");
    case F::CodeListJson: {
      auto list = jsonOfText(v);
      if (!list || !list->is_array() || list->size() > 1000) return false;
      for (const auto& c : *list)
        if (!sv::codeText(c)) return false;
      return true;
    }
    case F::ListJson: {
      auto list = jsonOfText(v);
      return list && list->is_array();
    }
    case F::ObjectJson: {
      auto o = jsonOfText(v);
      return o && o->is_object();
    }
    case F::PrepackRatio: {
      auto o = jsonOfText(v);
      if (!o || !o->is_object() || o->size() > 1000) return false;
      for (auto it = o->begin(); it != o->end(); ++it)
        if (!sv::codeText(json(it.key())) || !smallWhole(*it)) return false;
      return true;
    }
    case F::Flag: return v.is_boolean() || v.is_number_integer() || hasForm(F::Line, v);
    case F::SizeUnits:
    case F::SizeNames:
    case F::ScanUnits: return !sizeListProblem(form, v, kAnySizes);
    case F::Handler: return true;
  }
  return false;
}

namespace {

// A walk of `operation`'s answer (`c`: its compiled declaration, or none).
Walk walkOf(std::string_view operation, const Compiled* c) {
  Walk walk{operation, c ? c->op->refusal : Refusal::None, std::nullopt, false, {}, {}, nullptr, {}, {}, 0, 0};
  if (c) walk.rowNames = &c->op->rowsNamedBy;
  walk.found_.reserve(64);
  return walk;
}

}  // namespace

std::optional<std::string> checkAnswer(std::string_view operation, json& answer, std::vector<std::string>* leftOut) {
  const Compiled* c = compiledOf(operation);
  if (!c) return std::nullopt;
  Walk walk = walkOf(operation, c);
  walk.walk(c->root, answer, operation);
  if (leftOut && !walk.problem) *leftOut = walk.leftOutSentences();
  return walk.problem;
}

struct AnswerCheck::State {
  std::string_view operation;
  const Compiled* compiled = nullptr;
  const Edge* rows = nullptr;  // the answer's list step, when its rows may be checked one by one
  Walk walk;
  bool rowsChecked = false;
  std::size_t rowsSeen = 0;                // the rows walked one by one, whatever they held
  std::vector<std::size_t> rowsLeftOut;    // where they were in the list, in order
  std::vector<std::string> leftOut;        // as `finish` leaves them
  std::size_t rowsKept = 0;                // as `finish` leaves them
};

AnswerCheck::AnswerCheck(std::string_view operation)
    : state_(std::make_unique<State>(
          State{operation, compiledOf(operation), nullptr, walkOf(operation, compiledOf(operation)), false, 0, {}, {}, 0})) {
  State& s = *state_;
  if (!s.compiled) return;
  // A list answer meets nothing on the way to its rows but its one list step (an array has no
  // members, and a refusal is an object): then each row is walked alone, as the whole walk
  // would walk it, in the same order.
  const Node& root = s.compiled->root;
  if (root.selves.empty() && root.edges.size() == 1 && root.edges.front().kind == Edge::List)
    s.rows = &root.edges.front();
}

AnswerCheck::~AnswerCheck() = default;

void AnswerCheck::row(json& row) {
  State& s = *state_;
  if (!s.rows) return;
  s.rowsChecked = true;
  const std::size_t index = s.rowsSeen++;
  if (s.walk.problem) return;
  s.walk.enter(*s.rows, row, s.operation);
  // As the whole walk does: a record holding a value not of its form is left out of a listed list.
  if (s.walk.problem && s.walk.leavesOut(*s.rows) && row.is_object()) {
    s.walk.leaveOut(row, index);
    s.rowsLeftOut.push_back(index);
  }
}

std::optional<std::string> AnswerCheck::finish(json& answer) {
  State& s = *state_;
  s.leftOut.clear();
  s.rowsKept = 0;
  if (!s.compiled) return std::nullopt;
  // Rows seen one by one, and the answer is the list they came in: checked already (the rows
  // left out are taken out now). An empty list has no rows to check. Anything else is walked
  // whole.
  if (s.rows && answer.is_array() && (s.rowsChecked || answer.empty()) && s.rowsSeen == answer.size()) {
    if (!s.walk.problem) {
      eraseRows(answer, s.rowsLeftOut);
      s.leftOut = s.walk.leftOutSentences();
      if (s.walk.leavesOut(*s.rows)) s.rowsKept = s.rowsSeen - s.rowsLeftOut.size();
    }
    return s.walk.problem;
  }
  Walk walk = walkOf(s.operation, s.compiled);
  walk.walk(s.compiled->root, answer, s.operation);
  if (!walk.problem) {
    s.leftOut = walk.leftOutSentences();
    s.rowsKept = walk.listedRows - walk.leftOutCount;
  }
  return walk.problem;
}

const std::vector<std::string>& AnswerCheck::leftOut() const { return state_->leftOut; }

std::size_t AnswerCheck::rowsKept() const { return state_->rowsKept; }

std::optional<std::string> listRefusal(const json& answer) {
  if (!answer.is_object()) return std::nullopt;
  const json* error = memberOf(answer, "Error");
  if (!(error && !error->is_null()) && !textIs(answer, "Response", "False")) return std::nullopt;
  // The server's words: a text as it came, a number in its digits; anything else says nothing.
  auto words = [](const json* v) -> std::string {
    if (!v) return {};
    if (const auto* s = v->get_ptr<const std::string*>()) return *s;
    if (v->is_number()) return server_values::shown(*v);
    return {};
  };
  std::string text = words(error);
  if (text.empty()) text = words(memberOf(answer, "Message"));
  return text;
}

bool refused(std::string_view operation, const json& holder) {
  const OperationForms* op = formsOf(operation);
  const Refusal r = op ? op->refusal : Refusal::ResponseTrue;
  // What is no record is never data where the server can refuse.
  if (!holder.is_object()) return r != Refusal::None;
  switch (r) {
    case Refusal::None: return false;
    case Refusal::ResponseTrue: return !textIs(holder, "Response", "True");
    case Refusal::ResponseNotFalse: return textIs(holder, "Response", "False");
    case Refusal::ErrorGiven: {
      auto it = holder.find("Error");
      return it != holder.end() && !it->is_null();
    }
  }
  return false;
}

bool declared(std::string_view operation, std::string_view at, std::string_view key) {
  const Compiled* c = compiledOf(operation);
  if (!c) return false;
  // The refusal and its reason may always be read where the refusal is declared.
  if (c->op->refusal != Refusal::None && (key == "Error" || key == refusalKey(c->op->refusal))) return true;
  return std::binary_search(c->declared.begin(), c->declared.end(), std::pair{at, key});
}

const json& declaredValue(std::string_view operation, std::string_view at, const json& holder, std::string_view key) {
  if (!declared(operation, at, key))
    throw UndeclaredKey("the answer to " + std::string(operation) + " has no declared key \"" + std::string(key) +
                        "\"" + (at.empty() ? std::string() : " at " + std::string(at)));
  static const json kNull;
  if (!holder.is_object()) return kNull;
  auto it = holder.find(key);
  return it == holder.end() ? kNull : *it;
}

// ----- What the user types that an answer gives back

// Found from the table above: every key an answer gives back that holds what the device sent
// from a user's typing (the back office keeps the request's parameter and answers it under the
// key), with the request that sends it. What the user picks from a wheel (a code of a stored
// list, a state, a sales rep) and what the device makes itself (a card's mask, a quantity or a
// price the cart writes from its own figures) have their forms by construction and are not here.
const std::vector<TypedValue>& typedValues() {
  static const std::vector<TypedValue> values = [] {
    const std::vector<std::string_view> header = {"InsertOrder", "EditOrder", "EditOrderInfo"};
    const std::vector<std::string_view> customer = {"InsertNewCustomerForManual"};
    return std::vector<TypedValue>{
        // The order header, as the saved order's header gives it back.
        {header, "email1", {{"GetBeforeOrderInfo", "[]", "Email1"}}},
        {header, "phone1", {{"GetBeforeOrderInfo", "[]", "Phone1"}}},
        {header, "pono", {{"GetBeforeOrderInfo", "[]", "Po"}}},
        {header, "memo", {{"GetBeforeOrderInfo", "[]", "Memo"}}},
        {header, "canceldate", {{"GetBeforeOrderInfo", "[]", "Canceldate"}}},
        {header, "shipdate", {{"GetBeforeOrderInfo", "[]", "Shipdate"}}},
        // A new customer, as the customer search, the matches of the next new customer, the
        // store list (a new customer's one store has its code and name) and a new order's
        // header give it back.
        {customer,
         "code",
         {{"GetCustomer", "[]", "Code"},
          {"GetExistCustomerInfo", "Response~/[]", "Code"},
          {"GetStoreForCustomer", "[]", "StoreId"}}},
        {customer,
         "name",
         {{"GetCustomer", "[]", "Name"},
          {"GetExistCustomerInfo", "Response~/[]", "Name"},
          {"GetStoreForCustomer", "[]", "StoreName"}}},
        {customer, "address1", {{"GetCustomer", "[]", "Address1"}, {"GetExistCustomerInfo", "Response~/[]", "Address1"}}},
        // The search shows the address with the city (and the state of its wheel).
        {customer, "city", {{"GetCustomer", "[]", "Address1"}}},
        {customer,
         "phone1",
         {{"GetCustomer", "[]", "Phone1"},
          {"GetExistCustomerInfo", "Response~/[]", "Phone1"},
          {"GetOrderInfo", "[]", "Phone1"}}},
        {customer, "email1", {{"GetOrderInfo", "[]", "Email1"}}},
        {customer, "contact1", {{"GetCustomer", "[]", "Contact1"}}},
        {customer, "memo", {{"GetCustomer", "[]", "Memo"}}},
        // A customer made from a business card is named after its code until the card is read.
        {{"InsertNewCustomerForBusinessCard"},
         "code",
         {{"GetCustomer", "[]", "Code"}, {"GetCustomer", "[]", "Name"}, {"GetStoreForCustomer", "[]", "StoreId"}}},
        // A card's holder, as the cards on file give it back.
        {{"InsertCC"}, "ccName", {{"GetCClist", "[]", "Name"}}},
    };
  }();
  return values;
}

std::vector<Form> typedForms(std::string_view operation, std::string_view param) {
  std::vector<Form> forms;
  for (const TypedValue& v : typedValues()) {
    if (v.param != param || std::find(v.sentBy.begin(), v.sentBy.end(), operation) == v.sentBy.end()) continue;
    for (const ReadBack& r : v.readBy)
      if (const OperationForms* op = formsOf(r.operation))
        for (const KeyForm& k : op->keys)
          if (k.at == r.at && k.key == r.key && std::find(forms.begin(), forms.end(), k.form) == forms.end())
            forms.push_back(k.form);
  }
  return forms;
}

bool typedReadable(std::string_view operation, std::string_view param, const std::string& text) {
  if (text.empty()) return true;
  const json value = text;
  for (Form form : typedForms(operation, param))
    if (!hasForm(form, value)) return false;
  return true;
}

std::optional<std::string> sentValueProblem(std::string_view operation, std::string_view param,
                                            const std::string& value) {
  if (value.empty()) return std::nullopt;
  const json v = value;
  for (Form form : typedForms(operation, param))
    if (!hasForm(form, v))
      return "The value of \"" + std::string(param) + "\" was not sent to the server: " + std::string(operation) +
             " would store it, and the server's answer reads it back only as " + formName(form) + ".";
  return std::nullopt;
}

}  // namespace orvo::answer_forms
