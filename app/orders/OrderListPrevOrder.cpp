// The order item list: the lines of an existing order loaded for editing or duplicating
// ("GetPrevOrderList"), and the server copy of a duplicate in real-time mode ("InsertDupSO").
#include <algorithm>
#include <limits>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "app/core/AlertClass.h"
#include "app/core/AppNames.h"
#include "app/core/JsonClass.h"
#include "app/core/OrderBackup.h"
#include "app/core/OrvoMobileAppDelegate.h"
#include "app/core/ScreenRequest.h"
#include "app/orders/OrderCart.h"
#include "app/orders/OrderListViewController.h"
#include "app/orders/PriceAnswerCheck.h"
#include "app/core/ServerValues.h"
#include "platform/foundation/Values.h"

namespace orvo {

using nlohmann::json;
using cart::field;

namespace {

// What cannot be taken of a loaded order whose values all have their forms (the table of
// answer forms refuses the whole order for one that has not): a loaded order, not a copy,
// must name its customer. The order is taken whole or not at all.
std::vector<std::string> unreadableParts(const RequestAnswer& a, const json& r, bool head) {
  std::vector<std::string> out;
  if (const json& v = a.value(r, "CustomerId"); head && !server_values::codeText(v))
    out.push_back("Customer: \"CustomerId\" is " + server_values::shown(v));
  return out;
}

// What the item list takes of a loaded order, made where the answer is read (off the main
// thread for a big order): what cannot be read in it, else its lines (as the cart keeps them)
// with their index, the edited prices among them and the cart encoded for the backup, so that
// the main thread only takes them.
struct LoadedOrder {
  std::vector<std::string> unreadable;
  OrderListViewController::MadeLines made;
  std::vector<json> editedPrices;
};

std::shared_ptr<void> loadOrder(const RequestAnswer& a, bool head) {
  auto out = std::make_shared<LoadedOrder>();
  static const json kNoRecord = json::object();
  const json& r = a.object && a.object->is_object() ? *a.object : kNoRecord;
  if (!r.contains("Error") || !a.value(r, "Error").is_null()) return out;
  out->unreadable = unreadableParts(a, r, head);
  if (!out->unreadable.empty()) return out;
  const json& items = a.value(r, "EditOrderItemList");
  json& lines = out->made.lines;
  if (items.is_array()) {
    lines.get_ref<json::array_t&>().reserve(items.size());
    for (const auto& item : items) lines.push_back(cart::lineOfOrderItem(item));
  }
  // One edited price a style and colour, as the edit-price panel keeps them (a later one of
  // the same style and colour would undo an edit made there): the last line's, as applying
  // them all in turn would leave it.
  std::map<std::pair<std::string, std::string>, std::size_t> edited;
  for (const auto& line : lines)
    // Prices are compared as the texts they are: "12.50" is no edit of "12.50", of "12.5" it is.
    if (field(line, "Price") != field(line, "OrgPrice")) {
      json price{{"Style", field(line, "Style")}, {"Color", field(line, "Color")}, {"EditedPrice", field(line, "Price")}};
      auto [at, added] = edited.try_emplace({field(line, "Style"), field(line, "Color")}, out->editedPrices.size());
      if (added)
        out->editedPrices.push_back(std::move(price));
      else
        out->editedPrices[at->second] = std::move(price);
    }
  out->made.index.assign(lines);
  out->made.backup = OrderBackup::prepareCart(lines);
  out->made.buildLines();
  return out;
}

}  // namespace

void OrderListViewController::GetPrevOrderList() {
  getPrevOrderListSoapFlag_ = true;
  const GlobalSO& so = orvoDelegate_->globalSO();
  ScreenRequest r;
  r.operation = "GetPrevOrderList";
  r.requestMethod = "-[OrderListViewController GetPrevOrderList]";
  r.answerMethod = "-[OrderListViewController GetPrevOrderListResponseData:]";
  r.params = {{"OrderNumber", so.orderNumber},
              SoapParam::integer("PriceEditLevel", so.priceEditLevel),
              {"WH", orvoDelegate_->settings().isStockWHMode ? so.warehouseCode : std::string()}};
  r.digest = [head = !orvoDelegate_->settings().duplicateSoFlag](const RequestAnswer& a) { return loadOrder(a, head); };
  sendScreenRequest(*this, std::move(r), [this](const RequestAnswer& a) { GetPrevOrderListResponseData(a); },
                    [this](const ServiceFailure& f) { errorResponseData(f); });
}

void OrderListViewController::GetPrevOrderListResponseData(const RequestAnswer& a) {
  Settings& settings = orvoDelegate_->settings();
  GlobalSO& so = orvoDelegate_->globalSO();
  bool done = false;
  try {
    if (!a.object) {
      // Unreadable (no result, or no JSON): its reading alert has been shown and one message
      // is enough. Nothing was loaded, so the list is left as after any order that could not be.
      if (settings.duplicateSoFlag) so.orderNumber.clear();
      stopBarcode();
      getPrevOrderListSoapFlag_ = false;
      yesAlertBackFunc();
      return;
    }
    // An answer of another shape (a list, a text) says no more than one without "Error".
    static const json kNoRecord = json::object();
    const json& r = a.object->is_object() ? *a.object : kNoRecord;
    const json& error = a.value(r, "Error");
    auto loaded = std::static_pointer_cast<LoadedOrder>(a.digest);
    if (!loaded) loaded = std::static_pointer_cast<LoadedOrder>(loadOrder(a, !settings.duplicateSoFlag));
    const std::vector<std::string>& unreadable = loaded->unreadable;
    if (!r.contains("Error") || !error.is_null() || !unreadable.empty()) {
      std::string message = r.contains("Error") ? itemText(error) : std::string("The order could not be loaded.");
      if (!unreadable.empty()) {
        message = "Order " + so.orderNumber + " could not be loaded: the server sent values that cannot be read.";
        const size_t shownLines = std::min<size_t>(unreadable.size(), 5);
        for (size_t i = 0; i < shownLines; ++i) message += "\n" + unreadable[i];
        if (unreadable.size() > shownLines)
          message += "\n... and " + std::to_string(unreadable.size() - shownLines) + " more";
        message += "\nNothing was loaded and the order on the server is unchanged.";
      }
      // A duplicate still holds the original order's number: leaving must not delete it.
      if (settings.duplicateSoFlag) so.orderNumber.clear();
      stopBarcode();
      AlertView(0, 1, kAppAlertTitle, message, [this] { yesAlertBackFunc(); });
    } else {
      if (!settings.duplicateSoFlag) {
        // Read in the forms they were checked in: a missing store is none (not "(null)"), a
        // rate is its number ("-0" is 0).
        so.customerID = server_values::codeText(a.value(r, "CustomerId")).value_or("");
        so.storeID = server_values::codeText(a.value(r, "StoreId")).value_or("");
        so.orderDiscountRate = server_values::discountRateOf(a.value(r, "CustomerOrderDiscountRate"));
        if (settings.showOrderDiscountRateFromServer > 0) so.orderDiscountRate = settings.showOrderDiscountRateFromServer;
        const std::string level = itemText(a.value(r, "PriceLevel"));
        so.priceLevel = level == " " ? std::string("1") : level;
        if (settings.multiSoFlag) sohCancelDate_ = itemText(a.value(r, "SohCancelDate"));
        SetTopOrderInfoMsg();
      }
      for (auto& e : loaded->editedPrices) editedPriceArray_.push_back(std::move(e));
      // The lines, their index and their backup text as they were made: into an empty cart
      // the cart is stored whole, in one record, with the order's next save; after lines
      // already there (a stored order taken up meanwhile) they go in one batch.
      takeLines(std::move(loaded->made));
      done = true;
    }
  } catch (...) {
    getPrevOrderListSoapFlag_ = false;
    throw;
  }
  getPrevOrderListSoapFlag_ = false;
  // The server's copy of a duplicate is made only from an order that loaded.
  if (done && settings.realtimeSoFlag && settings.duplicateSoFlag)
    InsertDupSO();
  else
    reloadTableInfo();
}

void OrderListViewController::InsertDupSO() {
  const GlobalSO& so = orvoDelegate_->globalSO();
  ScreenRequest r;
  r.operation = "InsertDupSO";
  r.requestMethod = "-[OrderListViewController InsertDupSO]";
  r.answerMethod = "-[OrderListViewController InsertDupSOResponseData:]";
  r.params = {{"login", so.loginID},
              {"pDupNum", so.pDupNum},
              {"customerId", so.customerID},
              {"storeId", so.storeID},
              {"priceLevel", so.priceLevel}};
  sendScreenRequest(*this, std::move(r), [this](const RequestAnswer& a) { InsertDupSOResponseData(a); },
                    [this](const ServiceFailure& f) { errorResponseData(f); });
}

void OrderListViewController::InsertDupSOResponseData(const RequestAnswer& a) {
  GlobalSO& so = orvoDelegate_->globalSO();
  const auto& answer = a.requireObject();
  // Only a readable answer that does not say "False" and names the copy by a number of
  // the form of an order number gives the copy's number.
  const bool readable = answer && answer->is_object();
  const bool refused = readable && a.refused(*answer);
  const json& sent = readable ? a.value(*answer, "SO") : json::object();
  if (readable && !refused && server_values::orderNumberText(sent)) {
    so.orderNumber = *server_values::orderNumberText(sent);
  } else {
    std::string message = "The duplicate order could not be made.";
    if (refused && !itemText(a.value(*answer, "Error")).empty())
      message = itemText(a.value(*answer, "Error"));
    else if (readable && !refused)
      message = "The duplicate order's number could not be read (" + server_values::shown(sent) + ").";
    // The number still held is the original order's: the copy must not work on it. The
    // copy goes on without a number, and the next whole-cart send asks for one.
    so.orderNumber.clear();
    realTimeBehind();
    AlertClass::displayAlert(self<ui::ViewController>(), 0, 1, "Error", message);
  }
  reloadTableInfo();
  SetTopOrderInfoMsg();
}

}  // namespace orvo
