// The order item list: the backup of the unfinished order (OrderBackup). The cart's changes
// (cartInsert, cartReplace, cartErase) and a save's head values reach it as part of the step
// under way, each step one change of the store; a save writes the order head values that
// changed and the time, and the whole cart only when the backup does not follow this
// screen's cart yet (the first save, or after a clearing): then the cart as the step leaves
// it and every head value go in one record, so no cart is ever stored without the customer
// it is for. An order opened while the store holds another order's lines kept for the user
// (KeptLines.h) leaves them until its first change.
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
  // The stored order being read is followed line by line already; its head values are
  // written once they are read.
  if (storedComing_) return;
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
  storedComing_ = false;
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

OrderListViewController::StoredOrder OrderListViewController::readStoredOrder(std::optional<std::size_t> lastLines) {
  StoredOrder out;
  // What every item list takes up passes here: an order of another back office than the one in
  // force waits for its own first, whatever road led here (it is never this back office's).
  if (const std::string here = KeptLines::backOffice(); KeptLines::backOfficeMoveDue(OrderBackup::standard(), here))
    if (const KeptLines::Opening moved = KeptLines::awaitTheirBackOffice(OrderBackup::standard(), here); !moved.ok()) {
      out.unreadable = moved.problem();
      return out;
    }
  OrderBackup::Read read = OrderBackup::standard().read();
  if (!read.ok()) {
    out.unreadable = read.problem();
    return out;
  }
  out.values = std::move(read).values();
  if (auto lines = out.values.find(defaults::backupOrderListArray); lines != out.values.end() && lines->is_array()) {
    if (auto& all = lines->get_ref<json::array_t&>(); lastLines && all.size() > *lastLines)
      all.erase(all.begin(), all.end() - std::ptrdiff_t(*lastLines));
    out.index.emplace();
    out.index->assign(*lines);
    // The lines as the cart keeps them, built where they were read: the screen joins them whole.
    out.lines.emplace(std::move(*lines));
    out.values.erase(lines);
  }
  return out;
}

void OrderListViewController::AutoSaveFuncDataLoad() {
  CartStep step(*this);
  OrderBackup& backup = OrderBackup::standard();
  // Another order's lines kept for the user are not this order's: they stay as they are
  // until this order's first change.
  if (!storedOrder_ && KeptLines::incompleteStored(backup)) return;
  bool empty = orderListArray_.empty() && editedPriceArray_.empty();
  StoredOrder taken = storedOrder_ ? std::move(*storedOrder_) : readStoredOrder();
  storedOrder_.reset();
  if (!taken.unreadable.empty()) {
    storedOrderUnreadable(taken.unreadable);
    return;
  }
  json& stored = taken.values;
  auto value = [&](const char* key) -> const json& {
    static const json kNull;
    auto it = stored.find(key);
    return it == stored.end() ? kNull : *it;
  };
  auto linesAt = stored.find(defaults::backupOrderListArray);
  const bool hasLines = taken.lines || (linesAt != stored.end() && linesAt->is_array());
  if (taken.linesTaken) {
    // The cart was taken up as it was read (`takeStoredLines`), the backup following it; what
    // this screen put in besides (lines scanned meanwhile, a duplicate's) is a change.
    backupHead_ = json::object();
    for (const char* key : {defaults::backupEditedPriceArray, defaults::backupCustomerId, defaults::backupStoreId,
                            defaults::backupPriceLevel, defaults::backupOrderDiscountRate, defaults::backupOrderNumber})
      if (auto it = stored.find(key); it != stored.end()) backupHead_[key] = *it;
  } else if (!hasLines) {
    return;
  } else if (empty) {
    // The stored cart becomes this screen's as it is: nothing is written again, the line
    // changes that follow go on from it.
    if (taken.lines && taken.index)
      cartAssign(std::move(*taken.lines), std::move(*taken.index));
    else if (taken.lines)
      cartAssign(taken.lines->take());
    else if (taken.index)
      cartAssign(std::move(*linesAt), std::move(*taken.index));
    else
      cartAssign(std::move(*linesAt));
    backupToken_ = backup.resume();  // which stores the time of the take-up
    backupStore_ = &backup;
    backupHead_ = json::object();
    for (const char* key : {defaults::backupEditedPriceArray, defaults::backupCustomerId, defaults::backupStoreId,
                            defaults::backupPriceLevel, defaults::backupOrderDiscountRate, defaults::backupOrderNumber})
      if (auto it = stored.find(key); it != stored.end()) backupHead_[key] = *it;
  } else {
    // After lines already there (a duplicate's), in one batch.
    MadeLines made;
    if (taken.lines && taken.index) {
      made.built = std::move(*taken.lines);
      made.index = std::move(*taken.index);
    } else {
      made.lines = taken.lines ? taken.lines->take() : std::move(*linesAt);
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
  if (!IsEditOrderMode_ || so.orderNumber.empty()) {
    so.orderNumber = text(defaults::backupOrderNumber);
  } else if (text(defaults::backupOrderNumber) != so.orderNumber && backupStore_ == &backup &&
             backup.attached(backupToken_)) {
    // An order opened by its number stays that order whatever was stored (its save edits it,
    // never inserts a copy): the stored lines taken up are its lines from here on, and its
    // own lines are still being read, so the store says both.
    json head{{defaults::backupOrderNumber, so.orderNumber}};
    if (savedLinesComing_) head[OrderBackup::kLinesComing] = so.orderNumber;
    for (auto& [key, v] : head.items()) backupHead_[key] = v;
    stepChange(step).set(head);
  }
  // Taken up as stored, nothing changed; merged into lines already there, the cart did.
  if (taken.linesTaken)
    empty = taken.linesBefore == 0 && orderListArray_.size() == taken.takenLines &&
            editedPriceArray_ == backupHead_.value(defaults::backupEditedPriceArray, json::array());
  if (empty)
    showCart();
  else
    reloadTableInfo();
}

}  // namespace orvo
