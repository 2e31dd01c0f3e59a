// The order item list: the backup of the unfinished order (OrderBackup). The cart's changes
// (cartInsert, cartReplace, cartErase) and a save's head values reach it as part of the step
// under way, each step one change of the store; a save writes the order head values that
// changed and the time, and the whole cart only when the backup does not follow this
// screen's cart yet (the first save, or after a clearing): then the cart as the step leaves
// it and every head value go in one record, so no cart is ever stored without the customer
// it is for. A stored order is taken up only as the selector's offer hands it over
// (OfferedOrder.h). An order opened while the store holds another order's lines kept for the
// user (KeptLines.h), or an order that waits for its place, leaves them until its first change,
// which keeps them (`KeptLines::firstChange`).
#include <nlohmann/json.hpp>

#include "app/core/AppNames.h"
#include "app/core/OrderBackup.h"
#include "app/core/OrvoMobileAppDelegate.h"
#include "app/core/UserDefaultsKeys.h"
#include "app/orders/KeptLines.h"
#include "app/orders/OrderListViewController.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/DateFormat.h"
#include "platform/foundation/Values.h"

namespace orvo {

using nlohmann::json;

void OrderListViewController::AutoSaveFuncDataSave() {
  // The stored order could not be read: nothing of this screen's goes over it.
  if (storedUnreadable_) return;
  // The user left the order: its store was cleared, and stays so.
  if (orderLeft_) return;
  CartStep step(*this);
  OrderBackup& backup = OrderBackup::standard();
  GlobalSO& so = orvoDelegate_->globalSO();
  const Settings& settings = orvoDelegate_->settings();
  const bool fresh = !backup.attached(backupToken_);
  if (fresh) backupHead_ = json::object();
  // Only what changed since the last save is written, with the time of this one; a value is
  // compared where it is and copied only when it changed (the edited prices of a big order
  // may be many).
  json changes = json::object();
  auto put = [&](const char* key, const json& value) {
    if (!fresh)
      if (auto it = backupHead_.find(key); it != backupHead_.end() && *it == value) return;
    changes[key] = value;
    backupHead_[key] = value;
  };
  put(defaults::backupEditedPriceArray, editedPriceArray_);
  put(defaults::backupCustomerId, so.customerID);
  put(defaults::backupStoreId, so.storeID);
  put(defaults::backupPriceLevel, so.priceLevel);
  put(defaults::backupOrderDiscountRate, so.orderDiscountRate);
  // The back office the order is of, as its customer is: lines it leaves kept for the user
  // name it (KeptLines.h).
  put(OrderBackup::kBackOffice, KeptLines::backOffice());
  // A duplicate that is not real-time goes on as an order without a number.
  if (settings.duplicateSoFlag && !settings.realtimeSoFlag) so.orderNumber.clear();
  if (!so.orderNumber.empty()) put(defaults::backupOrderNumber, so.orderNumber);
  // The order's other lines are still being read: what is stored is not the whole order.
  if (savedLinesComing_) put(OrderBackup::kLinesComing, so.orderNumber.empty() ? json(true) : json(so.orderNumber));
  changes[defaults::backupDateTime] = foundation::isoDate(foundation::Clock::current().wallNow());
  if (fresh) {
    // The first change of this order: lines kept for the user that it ends go in the same
    // record (another order's incomplete lines, with their values, and lines kept to enter
    // again in another order), once the order holds a line (`endStep`; until then the store
    // stays as it is, and the cart's first line stores it).
    KeptLines::FirstChange first = KeptLines::firstChange(backup, so.orderNumber);
    if (!first.problem.empty()) {
      storedOrderUnreadable(first.problem);
      return;
    }
    json& head = first.head;
    head.update(changes);
    awaitsALine_ = false;
    // The line changes that follow go to this store, without looking it up for each.
    backupStore_ = &backup;
    if (preparedCart_ && !(first.endsKept && orderListArray_.empty())) {
      // The cart as it was made, not changed since (any change drops its text): stored at
      // once from that text, the step's changes after it.
      backupToken_ = backup.attach(*preparedCart_, head);
      preparedCart_.reset();
    } else {
      // The cart as the step leaves it, its changes in it, when the step ends (encoded and
      // written off this thread by the store's record thread when it is big).
      Step& now = currentStep(step);
      if (!now.storeWholeWith) now.storeWholeWith = json::object();
      now.storeWholeWith->update(head);
      now.endsKept = now.endsKept || first.endsKept;
    }
  } else {
    stepChange(step).set(changes);
  }
}

void OrderListViewController::storedOrderUnreadable(const std::string& problem) {
  storedUnreadable_ = true;
  // Lines scanned while it was read reached the store before its lines; no more go there.
  backupToken_ = 0;
  backupStore_ = nullptr;
  preparedCart_.reset();
  stopBarcode();
  AlertView(0, 1, kAppAlertTitle, problem + " Please try again later.", [this] {
    popupForStopBarcodeFlag_ = false;
    if (auto* nav = navigationController()) nav->popViewControllerAnimated(true);
  });
}

void OrderListViewController::AutoSaveFuncDataLoad() {
  // A stored order becomes this screen's only as the selector's offer answered Yes hands it
  // over (`takeOffered`): every other opening (New, a duplicate, an order by its number) leaves
  // what the store holds as it is, for the selector to offer (OfferedOrder.h).
  if (!offered_) return;
  CartStep step(*this);
  OrderBackup& backup = OrderBackup::standard();
  bool empty = orderListArray_.empty() && editedPriceArray_.empty();
  StoredOrder taken = std::move(*offered_).take();
  offered_.reset();
  json& stored = taken.values;
  auto value = [&](const char* key) -> const json& {
    static const json kNull;
    auto it = stored.find(key);
    return it == stored.end() ? kNull : *it;
  };
  if (!taken.lines) return;
  if (empty) {
    // The stored cart becomes this screen's as it is: nothing is written again, the line
    // changes that follow go on from it.
    if (taken.index)
      cartAssign(std::move(*taken.lines), std::move(*taken.index));
    else
      cartAssign(taken.lines->take());
    backupToken_ = backup.resume();  // which stores the time of the take-up
    backupStore_ = &backup;
    backupHead_ = json::object();
    for (const char* key : {defaults::backupEditedPriceArray, defaults::backupCustomerId, defaults::backupStoreId,
                            defaults::backupPriceLevel, defaults::backupOrderDiscountRate, defaults::backupOrderNumber})
      if (auto it = stored.find(key); it != stored.end()) backupHead_[key] = *it;
  } else {
    // After lines already there, in one batch.
    MadeLines made;
    if (taken.index) {
      made.built = std::move(*taken.lines);
      made.index = std::move(*taken.index);
    } else {
      made.lines = taken.lines->take();
      made.index.assign(made.lines);
    }
    takeLines(std::move(made));
  }
  const json& prices = value(defaults::backupEditedPriceArray);
  if (prices.is_array())
    for (const auto& e : prices) editedPriceArray_.push_back(e);
  auto text = [&](const char* key) {
    const json& v = value(key);
    return v.is_string() || v.is_number() || v.is_boolean() ? foundation::textValue(v) : std::string();
  };
  GlobalSO& so = orvoDelegate_->globalSO();
  so.customerID = text(defaults::backupCustomerId);
  so.storeID = text(defaults::backupStoreId);
  so.priceLevel = text(defaults::backupPriceLevel);
  so.orderDiscountRate = foundation::doubleValue(value(defaults::backupOrderDiscountRate));
  // The number the back office holds it under, as the offer read it (BackOfficeHold.h).
  so.orderNumber = taken.hold.number();
  // Taken up as stored, nothing changed; merged into lines already there, the cart did.
  if (empty)
    showCart();
  else
    reloadTableInfo();
}

}  // namespace orvo
