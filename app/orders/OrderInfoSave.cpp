// The order header's save: the choice of operation, the four requests and their answers,
// the processing flag that guards an interrupted insert, and the way out to the last screen.
#include "app/core/AlertClass.h"
#include "app/core/AppNames.h"
#include "app/core/CoreScreens.h"
#include "app/core/JsonClass.h"
#include "app/core/OrderBackup.h"
#include "app/core/OrvoMobileAppDelegate.h"
#include "app/core/AnswerForms.h"
#include "app/core/ScreenNavigation.h"
#include "app/core/ScreenRequest.h"
#include "app/core/UserDefaultsKeys.h"
#include "app/core/Util.h"
#include "app/orders/OrderInfoViewController.h"
#include "app/orders/OrderSaveItems.h"
#include "app/orders/OrderScreens.h"
#include "app/orders/PriceClass.h"
#include "app/orders/SavedLines.h"
#include "app/core/ServerValues.h"
#include "app/core/SoapEnvelope.h"
#include "platform/foundation/BackgroundQueue.h"
#include "platform/foundation/MainQueue.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/foundation/Values.h"
#include "platform/ui/NavigationController.h"

namespace orvo {

using nlohmann::json;

namespace {

// What the platform's string formatting writes for a value that is not there.
constexpr const char* kMissingValueText = "(null)";
constexpr const char* kRecheck = "*Please recheck your order information at Orvo.";

std::string savedMessage(const std::string& qty, const std::string& ext) {
  return "Your sales order has been saved.\nTotal Qty : " + PriceClass::stringToComma(qty) +
         " \nTotal Ext. Price : " + PriceClass::stringToCurrency(ext);
}

std::string markedMessage(const std::string& qty, const std::string& ext, const char* mark) {
  return "Total Qty : " + PriceClass::stringToComma(qty) + "\nTotal Ext. Price : " +
         PriceClass::stringToCurrency(ext) + "\n" + kRecheck + " " + mark;
}

}  // namespace

// ----- Save button and the choice

void OrderInfoViewController::btn_saveFunc() {
  dateRefused_ = false;
  allDismissKeyboard();
  // The fields exist only once the header has been loaded; Save is hidden until then.
  if (!txt_Email_ || btn_Save_->isHidden()) return;
  // A date being typed that is no day was refused as its field gave up the keyboard, and the
  // user told: the order is not sent with the date put back unseen.
  if (dateRefused_) return;
  const std::string email = txt_Email_->text();
  if (email.empty() || Util::validEmail(email)) {
    AlertClass::AlertView(*this, 0, 2, kAppAlertTitle, "Are you sure you want to save?",
                          [this] { yesInsertOrderAlert(); }, Answer::changesNothing());
  } else {
    AlertClass::AlertView(*this, 0, 1, kAppAlertTitle, "Your email address is invalid.\nPlease enter a valid address.",
                          [this] { yesCheckEmailAddress(); }, nullptr);
  }
}

void OrderInfoViewController::yesCheckEmailAddress() {
  if (txt_Email_) txt_Email_->becomeFirstResponder();
}

void OrderInfoViewController::yesInsertOrderAlert() {
  const GlobalSO& so = orvoDelegate_->globalSO();
  if (!so.orderNumber.empty()) {
    if (orvoDelegate_->settings().realtimeSoFlag)
      EditOrderInfo();
    else
      editOrder();
    return;
  }
  // An insert of this order whose outcome is not known (its guard, in the order's store since
  // before it left: what the back office may hold, BackOfficeHold.h) is asked about first, so
  // that the back office never gets the order twice.
  if (OrderBackup::standard().backOfficeHold().saveUnderWay())
    checkOrderProcessing();
  else
    insertOrder();
}

nlohmann::json OrderInfoViewController::memoBackup() const {
  // Before the header has loaded there is no memo on screen: the stored one stays.
  if (!txt_Memo_) return json::object();
  // The memo as typed (only the placeholder is no memo): what goes to the server is
  // adapted when it is sent, not in the backup the header fills itself from again. It is kept
  // with the order in its store, so that the order's end takes it with the rest in one change.
  const std::string memo = txt_Memo_->text();
  return {{defaults::backupSOmemo, memo == kMemoPlaceholder ? std::string() : memo}};
}

void OrderInfoViewController::backupSOmemo() {
  if (json memo = memoBackup(); !memo.empty()) OrderBackup::standard().update(memo);
}

// ----- Requests

std::vector<std::pair<std::string, std::string>> OrderInfoViewController::headerParams() const {
  return {{"canceldate", fieldText(kTagCancelDate)},
          {"shipdate", fieldText(kTagShipDate)},
          {"term", fieldText(kTagTerms)},
          {"paymentcode", fieldText(kTagPayMethod)},
          {"shipvia", fieldText(kTagShipVia)},
          {"ordertype", fieldText(kTagOrderType)},
          {"email1", fieldText(kTagEmail)},
          {"phone1", fieldText(kTagPhone)},
          {"pono", fieldText(kTagCustomerPo)},
          {"soHold", getSoHoldForWS()},
          {"customerPriority", getCustomerPriorityCodeForWS().value_or(kMissingValueText)},
          {"memo", getMemoForWS()},
          {"salesRepCode", getSalesRepForWS().value_or(kMissingValueText)}};
}

namespace {

void appendParams(std::vector<SoapParam>& out, const std::vector<std::pair<std::string, std::string>>& in) {
  for (const auto& [k, v] : in) out.emplace_back(k, v);
}

}  // namespace

void OrderInfoViewController::sendWithOrderItems(ScreenRequest r, std::string itemsKey,
                                                 std::function<std::string(const json&)> make, AnswerHandler onAnswer,
                                                 FailureHandler onFailure) {
  std::shared_ptr<const json> lines = orvoDelegate_->globalSO().lastOrderListArray;
  std::shared_ptr<const std::string> packed = orvoDelegate_->globalSO().lastOrderListPacked;
  if (!packed && lines->size() < kOffMainThreadRequestLines) {
    r.prepare = [head = std::move(r.prepare), key = std::move(itemsKey), make = std::move(make),
                 lines](ScreenRequest& req) {
      if (head) head(req);
      req.params.emplace_back(key, make(*lines));
    };
    sendScreenRequest(*this, std::move(r), std::move(onAnswer), std::move(onFailure));
    return;
  }
  const auto sendFailed = [](OrderInfoViewController& screen, const ScreenRequest& req, const std::exception& e) {
    if (req.onSendException)
      req.onSendException(e);
    else
      AlertClass::exceptionAlert(screen.self<ui::ViewController>(), req.requestMethod, e);
  };
  // The parameters are read here, from the screen and the order as the user left them; the
  // worker reads nothing of either.
  try {
    if (r.prepare) r.prepare(r);
  } catch (const std::exception& e) {
    sendFailed(*this, r, e);
    return;
  }
  r.prepare = nullptr;
  auto viewer = orvoDelegate_->holdActivityViewer("Preparing the order...");
  std::weak_ptr<OrderInfoViewController> weak = self<OrderInfoViewController>();
  auto request = std::make_shared<ScreenRequest>(std::move(r));
  foundation::BackgroundQueue::post([weak, viewer, lines, packed, request, key = std::move(itemsKey), make = std::move(make),
                                     onAnswer = std::move(onAnswer), onFailure = std::move(onFailure),
                                     sendFailed]() mutable {
    std::exception_ptr failed;
    try {
      request->params.emplace_back(std::move(key), make(*savedLines(lines, packed)));
      request->envelope = soapEnvelope(request->operation, request->params, request->lineFeedAfterEachChild);
      request->params.clear();  // the envelope holds them; their megabytes go here
    } catch (...) {
      failed = std::current_exception();
    }
    foundation::MainQueue::post([weak, viewer, request, failed, onAnswer = std::move(onAnswer),
                                 onFailure = std::move(onFailure), sendFailed]() mutable {
      // The preparing ends here (also when the screen went meanwhile); the request sent
      // holds the viewer on its own.
      struct Ends {
        std::shared_ptr<OrvoMobileAppDelegate::ActivityHold> hold;
        ~Ends() { hold->release(); }
      } ends{viewer};
      auto self = weak.lock();
      if (!self) return;
      if (!failed) {
        sendScreenRequest(*self, std::move(*request), std::move(onAnswer), std::move(onFailure));
        return;
      }
      try {
        std::rethrow_exception(failed);
      } catch (const std::exception& e) {
        sendFailed(*self, *request, e);
      } catch (...) {
      }
    });
  });
}

// An order goes to the server only once what guards it is on the disk: the guard of an
// insert (with the values it sends) or the number an edit is for, behind every change of the
// order before it. Otherwise the request does not leave, the user is told, and the order
// stays as it is, to be saved when there is room.
bool OrderInfoViewController::guardSave(const json& guard) {
  if (OrderBackup::standard().commit(guard)) return true;
  AlertClass::displayAlert(self<ui::ViewController>(), 0, 1, kOrderNotSavedTitle,
                           orderNotSavedMessage(OrderBackup::standard().writeError()));
  return false;
}

void OrderInfoViewController::insertOrder() {
  // Until this insert's outcome is known, the processing check must ask about what it
  // sends, not about the order as the user goes on changing it: the guard and those values
  // are stored with the order's backup, in one record, before it leaves.
  json sent = json::object();
  for (const auto& [k, v] : processingCheckValues()) sent[k] = v;
  json guard = memoBackup();
  guard[defaults::OrderProcessingFlag] = true;
  guard[defaults::OrderProcessingInsert] = std::move(sent);
  if (!guardSave(guard)) return;
  const bool dup = orvoDelegate_->settings().dupItemHandlingFlag;
  ScreenRequest r;
  r.operation = "InsertOrder";
  r.requestMethod = "-[OrderInfoViewController insertOrder]";
  r.answerMethod = "-[OrderInfoViewController insertOrderResponseData:]";
  r.prepare = [this](ScreenRequest& req) {
    const GlobalSO& so = orvoDelegate_->globalSO();
    const Settings& settings = orvoDelegate_->settings();
    req.params = {SoapParam::integer("multiSO", settings.multiSoFlag ? 1 : 0),
                  {"priceLevel", so.priceLevel},
                  {"divisionCode", so.divisionCode},
                  {"warehouseCode", so.warehouseCode},
                  {"loginId", so.loginID},
                  {"customerCode", so.customerID},
                  {"store", so.storeID}};
    appendParams(req.params, headerParams());
    req.params.emplace_back("pdupnum", so.pDupNum);
  };
  sendWithOrderItems(std::move(r), "orderitems", [dup](const json& lines) { return insertOrderItemsJson(lines, dup); },
                     [this](const RequestAnswer& a) { insertOrderResponseData(a); },
                     [this](const ServiceFailure& f) { orvoDelegate_->errorResponseData(f); });
}

void OrderInfoViewController::editOrder() {
  if (!guardSave({{defaults::backupOrderNumber, orvoDelegate_->globalSO().orderNumber}})) return;
  const bool dup = orvoDelegate_->settings().dupItemHandlingFlag;
  ScreenRequest r;
  r.operation = "EditOrder";
  r.requestMethod = "-[OrderInfoViewController editOrder]";
  r.answerMethod = "-[OrderInfoViewController editOrderResponseData:]";
  r.prepare = [this](ScreenRequest& req) {
    const GlobalSO& so = orvoDelegate_->globalSO();
    req.params = {{"orderNumber", so.orderNumber}, {"loginId", so.loginID}};
    appendParams(req.params, headerParams());
  };
  sendWithOrderItems(std::move(r), "editorderitems", [dup](const json& lines) { return editOrderItemsJson(lines, dup); },
                     [this](const RequestAnswer& a) { editOrderResponseData(a); },
                     [this](const ServiceFailure& f) { orvoDelegate_->errorResponseData(f); });
}

void OrderInfoViewController::EditOrderInfo() {
  ScreenRequest r;
  r.operation = "EditOrderInfo";
  r.requestMethod = "-[OrderInfoViewController EditOrderInfo]";
  r.answerMethod = "-[OrderInfoViewController EditOrderInfoResponseData:]";
  r.prepare = [this](ScreenRequest& req) {
    const GlobalSO& so = orvoDelegate_->globalSO();
    req.params = {{"orderNumber", so.orderNumber}, {"loginId", so.loginID}};
    appendParams(req.params, headerParams());
  };
  sendScreenRequest(*this, std::move(r), [this](const RequestAnswer& a) { EditOrderInfoResponseData(a); },
                    [this](const ServiceFailure& f) { orvoDelegate_->errorResponseData(f); });
}

void OrderInfoViewController::checkOrderProcessing() {
  ScreenRequest r;
  r.operation = "CheckOrderProcessing";
  r.reading = AnswerReading::ResultText;
  r.requestMethod = "-[OrderInfoViewController checkOrderProcessing]";
  r.answerMethod = "-[OrderInfoViewController checkOrderProcessingResponseData:]";
  r.prepare = [this](ScreenRequest& req) {
    // The values the interrupted insert sent; the order as it is now only when no insert
    // has recorded them.
    const json sent = OrderBackup::standard().headValue(defaults::OrderProcessingInsert);
    req.params.clear();
    for (auto& [k, v] : processingCheckValues()) {
      const auto it = sent.is_object() ? sent.find(k) : sent.end();
      req.params.emplace_back(k, it != sent.end() && it->is_string() ? it->get<std::string>() : v);
    }
  };
  sendScreenRequest(*this, std::move(r), [this](const RequestAnswer& a) { checkOrderProcessingResponseData(a); },
                    [this](const ServiceFailure& f) { orvoDelegate_->errorResponseData(f); });
}

std::vector<std::pair<std::string, std::string>> OrderInfoViewController::processingCheckValues() const {
  const GlobalSO& so = orvoDelegate_->globalSO();
  return {{"loginId", so.loginID},
          {"divisionCode", so.divisionCode},
          {"customerId", so.customerID},
          {"storeId", so.storeID},
          {"pDupNum", so.pDupNum},
          {"orderType", fieldText(kTagOrderType)},
          {"memo", getMemoForWS()},
          {"totalQty", so.orderTotalQty},
          {"totalExtPrice", so.orderTotalExtPrice}};
}

// ----- Answers

void OrderInfoViewController::insertOrderResponseData(const RequestAnswer& a) { saveAnswer(a, true); }
void OrderInfoViewController::editOrderResponseData(const RequestAnswer& a) { saveAnswer(a, false); }

void OrderInfoViewController::copyHeaderIntoOrder() {
  GlobalSO& so = orvoDelegate_->globalSO();
  so.orderEmail1 = fieldText(kTagEmail);
  so.orderCustomerPo = fieldText(kTagCustomerPo);
  orvoDelegate_->settings().soHoldFlag = soStateFlag_;
}

void OrderInfoViewController::saveAnswer(const RequestAnswer& a, bool insert) {
  try {
    GlobalSO& so = orvoDelegate_->globalSO();
    const auto& answer = a.requireObject();
    const json* error = nullptr;
    static const json missing;  // an answer without "Error", or one that could not be read
    if (!answer || !answer->is_object())
      error = &missing;
    else if (const json& e = a.value(*answer, "Error"); !answer->contains("Error"))
      error = &missing;
    else if (!e.is_null())
      error = &e;
    // A success without a readable order number (absent, empty, a list, an object) is no
    // save the order can go on from; the processing check finds it if the server made one.
    else if (!server_values::orderNumberListText(a.value(*answer, "OrderNumber")))
      error = &missing;
    if (error) {
      AlertClass::displayAlert(self<ui::ViewController>(), 0, 1, insert ? "Insert Order Items Error" : "Insert Order Error",
                               shownText(*error));
      return;
    }
    const json& o = *answer;
    so.orderNumber = *server_values::orderNumberListText(a.value(o, "OrderNumber"));
    settleOrderNumber();
    if (!insert) {
      // The order's customer and store as the server saved them, when it names them (their
      // form was checked as the answer came); without them the order keeps its own.
      if (auto id = server_values::codeText(a.value(o, "CustomerId"))) so.customerID = *id;
      if (auto id = server_values::codeText(a.value(o, "StoreId"))) so.storeID = *id;
    }
    copyHeaderIntoOrder();
    const auto serverQty = server_values::quantityText(a.value(o, "TotalQty"));
    const auto serverExt = server_values::moneyText(a.value(o, "TotalExtPrice"));
    std::string message;
    if (!serverQty || !serverExt) {
      // The order is saved, but its totals are missing or no numbers: the application's
      // own totals stand, and the user is asked to check the order.
      message = markedMessage(so.orderTotalQty, so.orderTotalExtPrice, "[T]");
    } else if (foundation::textValue(a.value(o, "Id")) == "0") {
      so.orderTotalQty = *serverQty;
      so.orderTotalExtPrice = *serverExt;
      message = markedMessage(so.orderTotalQty, so.orderTotalExtPrice, insert ? "[I]" : "[E]");
    } else if (so.orderTotalQty != *serverQty || so.orderTotalExtPrice != *serverExt) {
      so.orderTotalQty = *serverQty;
      so.orderTotalExtPrice = *serverExt;
      message = markedMessage(so.orderTotalQty, so.orderTotalExtPrice, "[T]");
    } else {
      message = savedMessage(so.orderTotalQty, so.orderTotalExtPrice);
    }
    showSavedAlert(message);
  } catch (...) {
    soapErrorFlag_ = true;
    throw;
  }
}

void OrderInfoViewController::EditOrderInfoResponseData(const RequestAnswer& a) {
  try {
    const auto& answer = a.requireObject();
    // Saved only when the server said so: an answer that could not be read, or one without
    // "Response", is not a save.
    const bool saved = answer && answer->is_object() && answer->contains("Response") &&
                       !a.refused(*answer);
    if (!saved) {
      std::string error;
      if (answer && answer->is_object())
        if (auto it = answer->find("Error"); it != answer->end()) error = shownText(*it);
      AlertClass::displayAlert(self<ui::ViewController>(), 0, 1, "Insert Order Error", error);
      return;
    }
    copyHeaderIntoOrder();
    const GlobalSO& so = orvoDelegate_->globalSO();
    showSavedAlert(savedMessage(so.orderTotalQty, so.orderTotalExtPrice));
  } catch (...) {
    soapErrorFlag_ = true;
    throw;
  }
}

void OrderInfoViewController::checkOrderProcessingResponseData(const RequestAnswer& a) {
  orvoDelegate_->hideActivityViewer();
  orvoDelegate_->networkActivityStopped();
  // The follow-up request starts on the next turn, after this answer's viewer has gone.
  std::weak_ptr<OrderInfoViewController> weak = self<OrderInfoViewController>();
  auto then = [weak](void (OrderInfoViewController::*request)()) {
    foundation::MainQueue::post([weak, request] {
      if (auto s = weak.lock()) (s.get()->*request)();
    });
  };
  const std::string text = a.text.value_or("");
  if (text == "FALSE") {
    then(&OrderInfoViewController::insertOrder);
    return;
  }
  if (!a.text) return;  // the reading alert has been shown
  // Any answer other than "FALSE" or a list of order numbers (an empty list, an entry that
  // is no order number) is not read at all: the user is told (a text that is no JSON, or is
  // nested too deep, by the reading's own alert), the order stays on the device and the next
  // Save asks again.
  auto unreadable = [this] {
    AlertClass::displayAlert(self<ui::ViewController>(), 0, 1, "Insert Order Items Error",
                             "The server could not tell whether this order was saved. Please save again.");
  };
  auto answer = JsonClass::getJSONobj(text);
  if (!answer) return;
  if (!answer->is_array() && !answer_forms::listRefusal(*answer)) return unreadable();
  const ListAnswer list = ListAnswer::of(*answer, "CheckOrderProcessing");
  if (list.refused()) {
    // The server's refusal to look, in its own words: still nobody knows.
    const std::string words = list.refusalText("");
    if (words.empty()) return unreadable();
    AlertClass::displayAlert(self<ui::ViewController>(), 0, 1, "Insert Order Items Error",
                             words + "\nPlease save again.");
    return;
  }
  const json& numbers = *list.rows();
  if (numbers.empty()) return unreadable();
  std::vector<std::string> found;
  for (const auto& n : numbers) {
    auto number = server_values::orderNumberText(n);
    if (!number) return unreadable();
    found.push_back(std::move(*number));
  }
  GlobalSO& so = orvoDelegate_->globalSO();
  if (found.size() == 1) {
    so.orderNumber = found[0];
    settleOrderNumber();
    then(&OrderInfoViewController::editOrder);
    return;
  }
  for (const auto& number : found) so.orderNumber = so.orderNumber.empty() ? number : so.orderNumber + "," + number;
  showSavedAlert(savedMessage(so.orderTotalQty, so.orderTotalExtPrice));
}

// The server has the order under `orderNumber`: the number goes to the backup beside the
// save guard (which stays until the order is cleared), so a restart from here edits that order.
void OrderInfoViewController::settleOrderNumber() {
  OrderBackup::standard().update({{defaults::backupOrderNumber, orvoDelegate_->globalSO().orderNumber}});
}

void OrderInfoViewController::showSavedAlert(const std::string& message) {
  AlertClass::AlertView(*this, 0, 1, "SO# " + orvoDelegate_->globalSO().orderNumber, message,
                        [this] { yesAfterInsertOrderAlert(); }, nullptr);
}

// ----- After the save

void OrderInfoViewController::yesAfterInsertOrderAlert() {
  if (printSoWithSignFlag_) {
    showSignatureView();
    return;
  }
  if (orvoDelegate_->settings().duplicateSoFlag)
    moveLastSelectorViewForDuplicateSO();
  else
    moveLastSelectorView();
}

void OrderInfoViewController::showSignatureView() {
  auto pad = makeScreen("CcSignatureViewController");
  if (!pad) return;
  pad->setModalTransitionStyle(ui::ModalTransitionStyle::CrossDissolve);
  pad->setModalPresentationStyle(ui::ModalPresentationStyle::FullScreen);
  if (auto* signing = dynamic_cast<SignaturePad*>(pad.get())) signing->setSoSignFlag(true);
  // A pad that cannot come now is said so, and the screen stays as after a cleared signature.
  if (!presentScreen(*this, pad)) return;
}

void OrderInfoViewController::successSignatureForSo(const json& userInfo) {
  foundation::NotificationCenter::defaultCenter().removeObserver(&observerToken_, "getSignatureForSo");
  const std::string isClear = foundation::textForKey(userInfo, "isClear");  // not an answer: a notification
  if (isClear == "true" || isClear == "1" || isClear == "YES") return;
  if (orvoDelegate_->settings().duplicateSoFlag)
    moveLastSelectorViewForDuplicateSO();
  else
    moveLastSelectorView();
}

void OrderInfoViewController::yesSoapError() { backFunc(); }

}  // namespace orvo
