// The order item list in real-time mode: the server keeps the order line by line. The whole
// cart ("UpdateAllItemsForRealTime", after a number for a new order,
// "GetNewSOnumberWithSOH"), one line ("UpdateItemInfoForRealTime", "DeleteItemForRealTime"),
// a duplicate item ("UpdateDupItemHandlingForRealTime"), and the whole order when it is left
// unsaved ("DeleteSoForRealTime").
//
// A per-line call that fails, times out or is refused changes nothing on the device; the
// server is then taken to be behind, and the next whole-cart send (the save of a line, a
// pull to refresh, or "Next" to the header, which waits for it) replaces the server's lines
// with the device's.
//
// A delete of the whole order that fails or goes unanswered keeps the user on the order;
// the server may have deleted it all the same, so when the next whole-cart send is refused
// the device's lines go to a new order.
#include <cstdint>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "app/core/AlertClass.h"
#include "app/core/AppException.h"
#include "app/core/AppNames.h"
#include "app/core/CoreScreens.h"
#include "app/core/JsonClass.h"
#include "app/core/OrvoMobileAppDelegate.h"
#include "app/core/ScreenRequest.h"
#include "app/orders/OrderCart.h"
#include "app/orders/OrderListViewController.h"
#include "app/core/ServerValues.h"
#include "platform/foundation/Json.h"
#include "platform/foundation/MainQueue.h"
#include "platform/foundation/Values.h"
#include "platform/ui/NavigationController.h"

namespace orvo {

using nlohmann::json;
using cart::field;

namespace {

// An object read from a JSON text held in an answer, or given as one ({} when it is neither;
// the answer's check has refused a record of another shape).
json objectOfText(const json& v) {
  if (v.is_object()) return v;
  if (!v.is_string()) return json::object();
  auto o = JsonClass::readJSON(v.get<std::string>());
  return o && o->is_object() ? *o : json::object();
}

// The stock figures of one item as an answer gives them: "Ats", "AtsStatus", "Ots",
// "OtsStatus" in `s`, the booking message and limit in `ob`. None when a figure has not the
// form of a number (it is named in `why`), so that nothing of it reaches the cart. `s` and
// `ob` are read through the declaration of `a`'s operation, where it places them.
struct StockFigures {
  std::string ats, atsStatus, ots, otsStatus, overBookingMsg, overBookingLimit;
};
std::optional<StockFigures> stockFigures(const RequestAnswer& a, const json& s, std::string_view sAt, const json& ob,
                                         std::string_view obAt, std::string& why) {
  StockFigures f;
  for (auto [key, out] : {std::pair{"Ats", &f.ats}, std::pair{"Ots", &f.ots}}) {
    const json& v = a.value(s, key, sAt);
    auto text = server_values::stockText(v);
    if (!text) {
      why = std::string("\"") + key + "\" is " + server_values::shown(v);
      return std::nullopt;
    }
    *out = *text;
  }
  const json& limit = a.value(ob, "OverBookingLimit", obAt);
  auto limitText = server_values::bookingLimitText(limit);
  if (!limitText) {
    why = "\"OverBookingLimit\" is " + server_values::shown(limit);
    return std::nullopt;
  }
  f.overBookingLimit = *limitText;
  // A text not given is empty, never "(null)".
  auto text = [&](const json& holder, const char* key, std::string_view at) {
    const json& v = a.value(holder, key, at);
    return shownText(v);
  };
  f.atsStatus = text(s, "AtsStatus", sAt);
  f.otsStatus = text(s, "OtsStatus", sAt);
  f.overBookingMsg = text(ob, "OverBookingMsg", obAt);
  return f;
}

std::string unreadableStocks(const std::string& code, const std::string& why) {
  return "The server sent stock figures for " + code + " that could not be read (" + why +
         "). The item's stock figures stay as they were.";
}

// The stock figures of a whole-cart answer, code by code, made where the answer was read (a
// worker, for a big cart's answer): the answer method only takes them.
struct CartStocks {
  std::vector<std::pair<std::string, StockFigures>> figures;
  std::string unread;  // the message for the first item whose figures could not be read
};

std::size_t figuresATurnForTesting = 0;
std::function<bool()> figureTurnGoesOnForTesting;

std::shared_ptr<void> cartStocksOf(const RequestAnswer& a) {
  auto out = std::make_shared<CartStocks>();
  if (!a.object || !a.object->is_object() || !a.object->contains("Stocks")) return out;
  const json stocks = objectOfText(a.value(*a.object, "Stocks"));
  out->figures.reserve(stocks.size());
  for (auto it = stocks.begin(); it != stocks.end(); ++it) {
    const json s = objectOfText(it.value());
    const json ob = objectOfText(a.value(s, "OverBooking", "Stocks~/{}~"));
    std::string why;
    if (auto f = stockFigures(a, s, "Stocks~/{}~", ob, "Stocks~/{}~/OverBooking~", why))
      out->figures.emplace_back(it.key(), std::move(*f));
    else if (out->unread.empty())
      out->unread = unreadableStocks(it.key(), why);
  }
  return out;
}

}  // namespace

void OrderListViewController::serverMayBeBehind() {
  realTimeOutOfStep_ = true;
  ++realTimeChanges_;
}

void OrderListViewController::cartChanged() {
  if (orvoDelegate_->settings().realtimeSoFlag) serverMayBeBehind();
}

// The server is behind the device: the device's lines are what counts, so its backup is
// brought up to them (a count raised by a rescan has not been written yet).
void OrderListViewController::realTimeBehind() {
  serverMayBeBehind();
  pushHeaderAfterSend_ = false;
  AutoSaveFuncDataSave();
}

void OrderListViewController::realTimeFailed(const ServiceFailure& failure) {
  realTimeBehind();
  errorResponseData(failure);
}

bool OrderListViewController::realTimeAnswerOk(const RequestAnswer& a) {
  const auto& answer = a.requireObject();
  if (answer && answer->is_object() && !a.refused(*answer)) return true;
  realTimeBehind();
  if (answer && answer->is_object())
    AlertClass::displayAlert(self<ui::ViewController>(), 0, 1, "Error", itemText(a.value(*answer, "Error")));
  else if (answer)
    AlertClass::displayAlert(self<ui::ViewController>(), 0, 1, "Error", "The server's answer could not be read.");
  return false;
}

// ----- The whole cart

namespace {

// What the whole-cart request says of one line.
struct SentLine {
  std::string barcode, qty, price, beforeOrderNum;
};

// The values sent of each line of `lines` (the cart, or its lines lent to a worker).
template <class Lines>
std::vector<SentLine> sentLines(const Lines& lines, bool dup) {
  std::vector<SentLine> out;
  out.reserve(lines.size());
  for (const auto& line : lines) {
    SentLine& l = out.emplace_back();
    l.barcode = field(line, "Barcode");
    l.qty = field(line, "Qty");
    l.price = field(line, "Price");
    if (dup) l.beforeOrderNum = line.contains("BeforeOrderNum") ? field(line, "BeforeOrderNum") : std::string("[]");
  }
  return out;
}

// "JsonItemsForRealtime": one entry a line, in cart order, each the line's values under the
// order's number, written as the platform's JSON writer pretty-prints it, as it has always
// reached the server.
std::string sentLinesText(const std::vector<SentLine>& lines, const std::string& number, bool dup) {
  nlohmann::ordered_json items = nlohmann::ordered_json::array();
  for (const SentLine& line : lines) {
    nlohmann::ordered_json o;
    o["Barcode"] = line.barcode;
    o["Qty"] = line.qty;
    o["Price"] = line.price;
    if (dup) {
      o["DupItemHandling"] = "true";
      o["BeforeOrderNum"] = line.beforeOrderNum;
    }
    nlohmann::ordered_json e;
    e[number] = std::move(o);
    items.push_back(std::move(e));
  }
  return foundation::prettyJson(items);
}

}  // namespace

void OrderListViewController::updateAllItemsForRealTime() {
  const GlobalSO& so = orvoDelegate_->globalSO();
  if (so.orderNumber.empty()) {
    GetNewSOnumberWithSOH();
    return;
  }
  const bool dup = orvoDelegate_->settings().dupItemHandlingFlag;
  ScreenRequest r;
  r.operation = "UpdateAllItemsForRealTime";
  r.requestMethod = "-[OrderListViewController updateAllItemsForRealTime]";
  r.answerMethod = "-[OrderListViewController updateAllItemsForRealTimeResponseData:]";
  r.digest = cartStocksOf;
  // The lines sent are the cart as it is now (read as the request is sent, below): a change
  // after it leaves the server behind, whatever its answer says.
  const std::uint64_t sentAt = realTimeChanges_;
  r.prepare = [this, dup](ScreenRequest& req) {
    const GlobalSO& g = orvoDelegate_->globalSO();
    std::string number = g.orderNumber;
    std::string wh = orvoDelegate_->settings().isStockWHMode ? g.warehouseCode : std::string();
    if (orderListArray_.size() < kOffMainThreadRequestLines) {
      req.params = {{"OrderNum", number},
                    {"JsonItemsForRealtime", sentLinesText(sentLines(orderListArray_, dup), number, dup)},
                    {"WH", wh}};
      return;
    }
    // A big cart's text and envelope are made on a worker, from its lines lent as they are now
    // (`cart::Lines::share`: no copy) and let go as soon as their values are read; scans and
    // changes meanwhile go to the cart by its rules, and leave the server behind until the
    // next whole-cart send.
    req.prepareAside = [lines = orderListArray_.share(), number = std::move(number), wh = std::move(wh),
                        dup](ScreenRequest& made) mutable {
      auto values = sentLines(*lines, dup);
      lines.reset();
      made.params = {{"OrderNum", number}, {"JsonItemsForRealtime", sentLinesText(values, number, dup)}, {"WH", wh}};
    };
  };
  sendScreenRequest(
      *this, std::move(r), [this, sentAt](const RequestAnswer& a) { updateAllItemsForRealTimeResponseData(a, sentAt); },
      [this](const ServiceFailure& f) { realTimeFailed(f); });
}

void OrderListViewController::updateAllItemsForRealTimeResponseData(const RequestAnswer& a, std::uint64_t sentAt) {
  if (orderMayBeGone_ && a.object && a.object->is_object()) {
    orderMayBeGone_ = false;
    if (a.refused(*a.object)) {
      // The server no longer takes the order that the user had asked it to delete: the
      // device's lines start a new one.
      orvoDelegate_->globalSO().orderNumber.clear();
      SetTopOrderInfoMsg();
      GetNewSOnumberWithSOH();
      return;
    }
  }
  if (!realTimeAnswerOk(a)) return;
  // The server holds the lines sent; it holds the device's only when none changed since.
  if (realTimeChanges_ == sentAt) realTimeOutOfStep_ = false;
  const json& answer = *a.object;
  const bool pushHeader = std::exchange(pushHeaderAfterSend_, false);
  if (answer.contains("Stocks") && orvoDelegate_->settings().realtimeSoFlag) {
    auto pending = std::make_shared<PendingFigures>();
    pending->stocks = a.digest ? a.digest : cartStocksOf(a);
    // These figures are newer than any left of an earlier answer, and "Next" waits for them.
    pending->pushHeader = pushHeader || (pendingFigures_ && pendingFigures_->pushHeader);
    pendingFigures_ = pending;
    takeStockFigures(pending);
    return;
  }
  if (pushHeader) btn_NextToGoToOrderInfoView();
}

void OrderListViewController::setFigureTurnsForTesting(std::size_t perTurn, std::function<bool()> goOn) {
  figuresATurnForTesting = perTurn;
  figureTurnGoesOnForTesting = std::move(goOn);
}

void OrderListViewController::postFigureTurn(const std::shared_ptr<PendingFigures>& pending) {
  std::weak_ptr<OrderListViewController> weak = self<OrderListViewController>();
  foundation::MainQueue::post([weak, pending] {
    auto s = weak.lock();
    if (!s || s->pendingFigures_ != pending) return;
    if (figureTurnGoesOnForTesting && !figureTurnGoesOnForTesting()) {
      s->postFigureTurn(pending);
      return;
    }
    CartStep step(*s);  // the turn's figures and the save after them: one change
    s->takeStockFigures(pending);
    s->reloadTableInfo();
  });
}

void OrderListViewController::takeStockFigures(const std::shared_ptr<PendingFigures>& pending) {
  if (pendingFigures_ != pending) return;
  const CartStocks& stocks = *std::static_pointer_cast<const CartStocks>(pending->stocks);
  const auto& figures = stocks.figures;
  const std::size_t aTurn = figuresATurnForTesting > 0 ? figuresATurnForTesting : kFiguresATurn;
  const std::size_t end = std::min(figures.size(), pending->next + aTurn);
  {
    // The lines a turn changes are one change of the backup.
    CartStep step(*this);
    for (; pending->next < end; ++pending->next) {
      const auto& [code, f] = figures[pending->next];
      if (!pending->newer.count(code))
        updateItemStocks(step, code, f.ats, f.atsStatus, f.ots, f.otsStatus, f.overBookingMsg, f.overBookingLimit);
    }
  }
  if (pending->next < figures.size()) {
    postFigureTurn(pending);
    return;
  }
  pendingFigures_.reset();
  if (!stocks.unread.empty()) AlertClass::displayAlert(self<ui::ViewController>(), 0, 1, "Error", stocks.unread);
  if (pending->pushHeader) btn_NextToGoToOrderInfoView();
}

void OrderListViewController::GetNewSOnumberWithSOH() {
  // One new order per cart: a second send while the number is on its way waits for it.
  if (newNumberPending_) return;
  const GlobalSO& so = orvoDelegate_->globalSO();
  nlohmann::ordered_json head;
  head["DivisionCode"] = so.divisionCode;
  head["WarehouseCode"] = so.warehouseCode;
  head["LoginUser"] = so.loginID;
  head["CustomerCode"] = so.customerID;
  head["StoreCode"] = so.storeID;
  head["OrderType"] = so.orderTypeCode;
  head["PriceLevel"] = so.priceLevel;
  ScreenRequest r;
  r.operation = "GetNewSOnumberWithSOH";
  r.reading = AnswerReading::ResultText;
  r.requestMethod = "-[OrderListViewController GetNewSOnumberWithSOH]";
  r.answerMethod = "-[OrderListViewController GetNewSOnumberWithSOHResponseData:]";
  r.params = {{"JsonSOHinfo", foundation::prettyJson(head)}};
  newNumberPending_ = true;
  auto sent = sendScreenRequest(*this, std::move(r), [this](const RequestAnswer& a) { GetNewSOnumberWithSOHResponseData(a); },
                                [this](const ServiceFailure& f) {
                                  newNumberPending_ = false;
                                  realTimeFailed(f);
                                });
  if (!sent) newNumberPending_ = false;
}

void OrderListViewController::GetNewSOnumberWithSOHResponseData(const RequestAnswer& a) {
  newNumberPending_ = false;
  if (!a.text) throw AppException("NSInvalidArgumentException", "data parameter is nil");
  const std::string& text = *a.text;
  const auto number = server_values::orderNumberText(json(text));
  if (!number) {
    // "0" is the server's refusal; any other text that is no order number (a word, an
    // error text, blanks) is one too: the order goes on without a number, and the next
    // whole-cart send or the header's Save asks again.
    realTimeBehind();
    std::string message = "There are some issues so your order will be saved after you tap the 'Save' button.";
    if (text != "0" && !text.empty()) {
      auto o = JsonClass::readJSON(text);
      const std::string serverText =
          o && o->is_object() && a.value(*o, "Error").is_string() ? foundation::textValue(a.value(*o, "Error")) : "";
      message = (serverText.empty() ? "The server's new order number could not be read (" +
                                          server_values::shown(json(text)) + ")."
                                    : serverText) +
                "\n" + message;
    }
    AlertClass::displayAlert(self<ui::ViewController>(), 0, 1, "Error", message);
    return;
  }
  orvoDelegate_->globalSO().orderNumber = *number;
  reloadTableInfo();
  SetTopOrderInfoMsg();
  updateAllItemsForRealTime();
}

// ----- One line

void OrderListViewController::updateItemInfoForRealTime(const std::string& orderNumber, const std::string& barcode,
                                                         const std::string& price, const std::string& qty) {
  stopBarcode();
  if (txt_Qty_->isFirstResponder()) txt_Qty_->resignFirstResponder();
  if (orderNumber.empty()) {
    // No order on the server yet: the line goes with the whole cart once there is one.
    serverMayBeBehind();
    return;
  }
  ScreenRequest r;
  r.operation = "UpdateItemInfoForRealTime";
  r.requestMethod = "-[OrderListViewController updateItemInfoForRealTime:Barcode:Price:Qty:]";
  r.answerMethod = "-[OrderListViewController updateItemInfoForRealTimeResponseData:]";
  const GlobalSO& so = orvoDelegate_->globalSO();
  r.params = {{"OrderNumber", orderNumber},
              {"Barcode", barcode},
              {"Price", price},
              {"Qty", qty},
              {"WH", orvoDelegate_->settings().isStockWHMode ? so.warehouseCode : std::string()}};
  sendScreenRequest(*this, std::move(r),
                    [this, barcode](const RequestAnswer& a) { updateItemInfoForRealTimeResponseData(a, barcode); },
                    [this](const ServiceFailure& f) { realTimeFailed(f); });
}

void OrderListViewController::updateItemInfoForRealTimeResponseData(const RequestAnswer& a, const std::string& barcode) {
  CartStep step(*this);  // the line's stock figures
  if (realTimeAnswerOk(a)) {
    const json& answer = *a.object;
    if (answer.contains("Stocks") && orvoDelegate_->settings().realtimeSoFlag) {
      const json s = objectOfText(a.value(answer, "Stocks"));
      const json ob = objectOfText(a.value(s, "OverBooking", "Stocks~"));
      std::string why;
      if (auto f = stockFigures(a, s, "Stocks~", ob, "Stocks~/OverBooking~", why))
        updateStockInfo(step, barcode, f->ats, f->atsStatus, f->ots, f->otsStatus, f->overBookingMsg,
                        f->overBookingLimit);
      else
        AlertClass::displayAlert(self<ui::ViewController>(), 0, 1, "Error", unreadableStocks(barcode, why));
    }
  }
  orvoDelegate_->hideActivityViewer();
  orvoDelegate_->networkActivityStopped();
  txt_Qty_->becomeFirstResponder();
  if (!IsRowEditMode_ && !popupForStopBarcodeFlag_) startBarcode();
}

void OrderListViewController::deleteItemForRealTime(const std::string& orderNumber, const std::string& barcode) {
  if (txt_Qty_->isFirstResponder()) txt_Qty_->resignFirstResponder();
  if (orderNumber.empty()) {
    serverMayBeBehind();
    return;
  }
  ScreenRequest r;
  r.operation = "DeleteItemForRealTime";
  r.requestMethod = "-[OrderListViewController deleteItemForRealTime:Barcode:]";
  r.answerMethod = "-[OrderListViewController deleteItemForRealTimeResponseData:]";
  r.params = {{"OrderNumber", orderNumber}, {"Barcode", barcode}};
  sendScreenRequest(*this, std::move(r), [this](const RequestAnswer& a) { deleteItemForRealTimeResponseData(a); },
                    [this](const ServiceFailure& f) { realTimeFailed(f); });
}

void OrderListViewController::deleteItemForRealTimeResponseData(const RequestAnswer& a) {
  realTimeAnswerOk(a);
  orvoDelegate_->hideActivityViewer();
  orvoDelegate_->networkActivityStopped();
  if (isDetailShowing()) txt_Qty_->becomeFirstResponder();
}

void OrderListViewController::updateDupItemHandlingForRealTime(const std::string& orderNumber,
                                                               const std::string& barcode, const std::string& qty,
                                                               const std::string& price,
                                                               const std::string& prevOrderNum,
                                                               const std::string& newSOinfo) {
  txt_Qty_->resignFirstResponder();
  ScreenRequest r;
  r.operation = "UpdateDupItemHandlingForRealTime";
  r.requestMethod =
      "-[OrderListViewController updateDupItemHandlingForRealTime:Barcode:Qty:Price:PrevOrderNum:NewSOinfo:]";
  r.answerMethod = "-[OrderListViewController updateDupItemHandlingForRealTimeResponseData:]";
  const GlobalSO& so = orvoDelegate_->globalSO();
  r.params = {{"OrderNumber", orderNumber}, {"Barcode", barcode},        {"Qty", qty},
              {"Price", price},             {"PrevOrderNum", prevOrderNum}, {"NewSOinfo", newSOinfo},
              {"WH", orvoDelegate_->settings().isStockWHMode ? so.warehouseCode : std::string()}};
  sendScreenRequest(*this, std::move(r),
                    [this, barcode](const RequestAnswer& a) { updateDupItemHandlingForRealTimeResponseData(a, barcode); },
                    [this](const ServiceFailure& f) { realTimeFailed(f); });
}

void OrderListViewController::updateDupItemHandlingForRealTimeResponseData(const RequestAnswer& a,
                                                                           const std::string& barcode) {
  CartStep step(*this);  // the line's stock figures and its save
  if (realTimeAnswerOk(a)) {
    const json& answer = *a.object;
    const json ob = objectOfText(a.value(answer, "OverBooking"));
    GlobalSO& so = orvoDelegate_->globalSO();
    const json& n = a.value(answer, "OrderNumber");
    const auto number = server_values::orderNumberText(n);
    std::string why;
    if (so.orderNumber.empty() && !number) {
      // The server made an order but names it in no readable form: the line stays on the
      // device, and the next whole-cart send asks for a number of its own.
      realTimeBehind();
      AlertClass::displayAlert(self<ui::ViewController>(), 0, 1, "Error",
                               "The server's new order number could not be read (" + server_values::shown(n) +
                                   "). The item stays on this device and is sent again with the order.");
    } else {
      if (so.orderNumber.empty()) {
        so.orderNumber = *number;
        SetTopOrderInfoMsg();
      }
      if (auto f = stockFigures(a, answer, "", ob, "OverBooking~", why))
        updateStockInfo(step, barcode, f->ats, f->atsStatus, f->ots, f->otsStatus, f->overBookingMsg,
                        f->overBookingLimit);
      else
        AlertClass::displayAlert(self<ui::ViewController>(), 0, 1, "Error", unreadableStocks(barcode, why));
    }
  }
  orvoDelegate_->hideActivityViewer();
  orvoDelegate_->networkActivityStopped();
  txt_Qty_->becomeFirstResponder();
  saveItem(step, true);
}

void OrderListViewController::updateStockInfo(const CartStep& step, const std::string& barcode, const std::string& ats,
                                              const std::string& atsStatus, const std::string& ots,
                                              const std::string& otsStatus, const std::string& overBookingMsg,
                                              const std::string& overBookingLimit) {
  // The figures are the code's that was sent; the item on display takes them only when it
  // is still that item. They are newer than a whole-cart answer's still to come.
  if (pendingFigures_) pendingFigures_->newer.insert(barcode);
  if (itemText(scannedItem_.Code) == barcode) {
    scannedItem_.Ats = ats;
    scannedItem_.AtsStatus = atsStatus;
    scannedItem_.Ots = ots;
    scannedItem_.OtsStatus = otsStatus;
    scannedItem_.OverBookingMsg = overBookingMsg;
    scannedItem_.OverBookingLimit = overBookingLimit;
    lbl_ats_->setText(ats);
    lbl_ots_->setText(ots);
    SetStockColorStyle();
  }
  updateItemStocks(step, barcode, ats, atsStatus, ots, otsStatus, overBookingMsg, overBookingLimit);
}

// ----- The whole order

void OrderListViewController::DeleteSoForRealTime(const std::string& orderNumber) {
  ScreenRequest r;
  r.operation = "DeleteSoForRealTime";
  r.requestMethod = "-[OrderListViewController DeleteSoForRealTime:]";
  r.answerMethod = "-[OrderListViewController DeleteSoForRealTimeResponseData:]";
  r.params = {{"OrderNumber", orderNumber}};
  sendScreenRequest(*this, std::move(r), [this](const RequestAnswer& a) { DeleteSoForRealTimeResponseData(a); },
                    [this](const ServiceFailure& f) {
                      deleteSoUnsettled(!f.notSent);
                      errorResponseData(f);
                    });
}

void OrderListViewController::deleteSoUnsettled(bool mayHaveReachedServer) {
  // The user stays on the order: its backup, cleared on the way out, is written again, and
  // the server may hold the order or not, so the next whole-cart send settles it.
  orderLeft_ = false;
  realTimeBehind();
  if (mayHaveReachedServer) orderMayBeGone_ = true;
}

void OrderListViewController::DeleteSoForRealTimeResponseData(const RequestAnswer& a) {
  const auto& answer = a.requireObject();
  if (!answer || !answer->is_object()) {
    // Nobody knows whether the server still holds the order: its number stays, so "Back"
    // can ask again.
    deleteSoUnsettled(true);
    AlertView(0, 1, kAppAlertTitle, "The order could not be deleted on the server. Please try again.",
              [this] { noAlertBackFunc(); });
    return;
  }
  if (!a.refused(*answer)) {
    deleteSoFinalAction();
    return;
  }
  AlertView(0, 1, kAppAlertTitle, itemText(a.value(*answer, "Error")), [this] { deleteSoFinalAction(); });
}

void OrderListViewController::deleteSoFinalAction() {
  pendingFigures_.reset();  // the order is left: its figures still to come go with it
  orvoDelegate_->hideActivityViewer();
  orvoDelegate_->networkActivityStopped();
  orvoDelegate_->globalSO().orderNumber.clear();
  if (auto* nav = navigationController()) nav->popViewControllerAnimated(true);
}

}  // namespace orvo
