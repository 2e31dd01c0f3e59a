// The order item list: putting the item on display into the cart, the booking limit, the
// detail panel's save and delete, and the screen's request-failure prompt.
#include <nlohmann/json.hpp>

#include "app/core/AppNames.h"
#include "app/core/OrvoMobileAppDelegate.h"
#include "app/orders/OrderCart.h"
#include "app/orders/OrderListViewController.h"
#include "platform/foundation/Values.h"
#include "platform/net/HttpClient.h"
#include "platform/ui/Text.h"

namespace orvo {

using nlohmann::json;
using cart::field;

// Quantity changes of the item on display pass through here, whether from a scan, a typed digit,
// or the panel's Next and Delete. scannedItem_ holds that item, and the cart line is found by its
// code each time. A scan enters at saveItem: an item without a line gets one, while an existing
// line goes through the booking check, which corrects the field and scannedItem_ before the line
// is rewritten. Typed digits take the same check. Each entry opens one CartStep and hands it down
// to the methods that change the cart. With realtimeSoFlag set, the order's server is told after
// the device's line has changed.
void OrderListViewController::saveItem(const CartStep& step, bool keep) {
  json line = getItemDicByBarcode(itemText(scannedItem_.Code));
  if (field(line, "NewItem") == "True") {
    AddNewItemIntoOrderListArray(step);
    return;
  }
  // The display already counts the unit being added, so the line's own quantity goes back in as
  // the starting point. With 3 on the line, updateDisplayQtyInOrderView left "4" here; it becomes
  // "3" again, and 4 is then requested once.
  scannedItem_.Qty = field(line, "Qty");
  int q = cart::intOf(field(line, "Qty"));
  // keep is for yesDupItemHandlingAlert, which has already given a new line its full quantity, so
  // no unit is added. Otherwise the sum is made in long long and clamped, as a plain int would
  // overflow at its maximum.
  checkOverBookingLimit(step, keep ? q : cart::clampedInt(q + 1LL));
}

// Expects scannedItem_.Qty to hold the quantity before the change, since the check compares it
// with newQty. The result is false on every path, which shouldChangeCharactersInRange relies on.
bool OrderListViewController::checkOverBookingLimit(const CartStep& step, int newQty) {
  const int q = cart::intOf(itemText(scannedItem_.Qty));
  auto r = cart::checkOverBooking(q, itemText(scannedItem_.OverBookingLimit), newQty, overBookingMsgFlag_);
  if (r.refused) {
    stopBarcode();
    // A refusal puts the old quantity back in the field and leaves scannedItem_ and the line
    // untouched.
    showQty(itemText(scannedItem_.Qty));
  } else {
    if (r.clearMsg) scannedItem_.OverBookingMsg = "";
    scannedItem_.OverBookingLimit = r.limit;
    showQty(std::to_string(r.qty));
    // Must come before the line is updated, because updateQtyAndOverbookingLimit takes the
    // quantity from scannedItem_.
    scannedItem_.Qty = txt_Qty_->text();
    if (r.changed) updateQtyAndOverbookingLimit(step);
  }
  if (r.prompt) {
    stopBarcode();
    AlertView(0, 1, kAppAlertTitle, "All ATS has been booked. \nYou can't order this item more.",
              [this] { yesOverbookingStartBarcode(); });
  }
  // checkAlarmThenSaveItem raises this flag when its warning includes the item's booking message.
  // It stays up across checks until one reports limited.
  if (r.limited) overBookingMsgFlag_ = false;
  return false;
}

// For the quantity field the edit is worked out here and the answer is false, because showQty has
// already written the resulting text; answering true would apply the key a second time. Other
// fields edit normally.
bool OrderListViewController::shouldChangeCharactersInRange(ui::TextField& field, ui::Range range,
                                                             const std::string& replacement) {
  if (&field != txt_Qty_.get()) return true;
  const std::string proposed = ui::replacingUtf16Range(field.text(), range, replacement);
  for (char c : proposed)
    if (c < '0' || c > '9') return false;  // a quantity is digits only
  // While a quantity is typed only the device's line follows it; the line reaches a
  // real-time order's server when it is saved (an emptied field is no deletion).
  typingQty_ = true;
  CartStep step(*this);  // the key's change of the line
  const bool accepted = checkOverBookingLimit(step, proposed.empty() ? 0 : cart::intOf(proposed));
  typingQty_ = false;
  return accepted;
}

void OrderListViewController::updateQtyAndOverbookingLimit(const CartStep& step) {
  updateItemInfo(step, itemText(scannedItem_.Qty), std::nullopt, itemText(scannedItem_.OverBookingLimit));
  if (!orvoDelegate_->settings().realtimeSoFlag) return;
  if (typingQty_) {
    serverMayBeBehind();
    return;
  }
  const std::string& number = orvoDelegate_->globalSO().orderNumber;
  // A quantity below 1 is a deletion for the server, although the call above only wrote that
  // quantity to the device's line.
  if (cart::intOf(itemText(scannedItem_.Qty)) < 1)
    deleteItemForRealTime(number, itemText(scannedItem_.Code));
  else
    updateItemInfoForRealTime(number, itemText(scannedItem_.Code), itemText(scannedItem_.Price),
                              itemText(scannedItem_.Qty));
}

// The change is made on a copy, and the cart is touched only if the copy differs, so rewriting
// equal values causes no replacement. An item without a line is silently skipped.
void OrderListViewController::replaceLineOfCurrentItem(const CartStep& step, const std::function<void(json&)>& change) {
  int i = getItemIdxByBarcode(itemText(scannedItem_.Code));
  if (i < 0) return;
  json line = orderListArray_[size_t(i)];
  change(line);
  if (line != orderListArray_[size_t(i)]) cartReplace(step, size_t(i), std::move(line));
}

// An argument left as nullopt keeps the line's present value. A new quantity also recalculates
// extPrice, so the two cannot drift apart.
void OrderListViewController::updateItemInfo(const CartStep& step, const std::optional<std::string>& qty,
                                             const std::optional<std::string>& beforeOrderNum,
                                             const std::optional<std::string>& overBookingLimit) {
  replaceLineOfCurrentItem(step, [&](json& line) {
    if (qty) {
      // Compared before the assignment below, which would make both sides equal. A change of the
      // limit or the earlier order number alone does not call cartChanged.
      if (line["Qty"] != *qty) cartChanged();
      line["Qty"] = *qty;
      // Of the line's own price, which the quantity change keeps (an order's line may be priced
      // unlike the item on display): what the line shows, sums and sends agree.
      line["extPrice"] = cart::extPrice(field(line, "Kind"), field(line, "Price"), cart::intOf(field(line, "Sum")),
                                        cart::intOf(*qty));
    }
    if (beforeOrderNum) line["BeforeOrderNum"] = *beforeOrderNum;
    if (overBookingLimit) line["OverBookingLimit"] = *overBookingLimit;
  });
}

// Takes quantity and limit from scannedItem_ as they stand, so callers settle both first. Values
// are stored as text, the form in which field comparisons such as "True" and "False" expect them.
json OrderListViewController::newLineFromScannedItem() const {
  const ScannedItem& s = scannedItem_;
  json line = json::object();
  auto put = [&](const char* key, const json& v) { line[key] = itemText(v); };
  put("Kind", s.Kind);
  put("Barcode", s.Code);
  put("Descript", s.Descript);
  put("Ats", s.Ats);
  put("AtsStatus", s.AtsStatus);
  put("Ots", s.Ots);
  put("OtsStatus", s.OtsStatus);
  line["Id"] = "0";
  put("Eta", s.Eta);
  put("EtaForPrint", s.EtaForPrint);
  put("Qty", s.Qty);
  put("Price", s.Price);
  put("OrgPrice", s.OrgPrice);
  put("MinPrice", s.MinPrice);
  line["extPrice"] = getExtPrice(cart::intOf(itemText(s.Qty)));
  put("Sum", s.Sum);
  put("Color", s.Color);
  put("MultiColor", s.MultiColor);
  put("Style", s.Style);
  put("SizeCode", s.SizeCode);
  put("Bundle", s.Bundle);
  put("BeforeOrderNum", s.BeforeOrderNum);
  put("OverBookingMsg", s.OverBookingMsg);
  put("OverBookingLimit", s.OverBookingLimit);
  return line;
}

// Starts a line with one unit. "False" means the item has no booking limit; a limit below 1 leaves
// the quantity at 0 and adds no line.
bool OrderListViewController::AddNewItemIntoOrderListArray(const CartStep& step) {
  const std::string limit = itemText(scannedItem_.OverBookingLimit);
  if (limit != "False") {
    const int L = cart::intOf(limit);
    if (L < 1) {
      showQty("0");
      scannedItem_.Qty = "0";
      return false;
    }
    // The limit on a line counts what may still be added. An allowance of 5 is stored as quantity
    // 1 with limit 4.
    scannedItem_.OverBookingLimit = std::to_string(L - 1);
  }
  showQty("1");
  scannedItem_.Qty = txt_Qty_->text();
  InsertNewItemDicIntoOrderListArray(step, newLineFromScannedItem());
  return true;
}

void OrderListViewController::InsertNewItemDicIntoOrderListArray(const CartStep& step, json line) {
  cartChanged();
  // Right after the last line of its style, or at the end (as cart::insertAfterStyle).
  const int last = cartIndex_.lastIndexOfStyle(field(line, "Style"));
  // With styles A, A, B in the cart, a new A goes to index 2, while a new C goes to index 3, the
  // end.
  cartInsert(step, last < 0 ? orderListArray_.size() : size_t(last) + 1, std::move(line));
}

// Writes the field's text to an existing line; an item without a line is left alone, even if a
// quantity is showing. Here an empty field does remove the line, unlike while typing.
void OrderListViewController::UpdateItemQtyInOrderListArray(const CartStep& step) {
  json line = getItemDicByBarcode(itemText(scannedItem_.Code));
  if (field(line, "NewItem") == "True") return;
  const std::string text = txt_Qty_->text();
  if (text.empty() || text == "0") {
    RemoveCurrentItemFromOrderListArray(step);
    return;
  }
  // Quantity and limit move together, so that their sum stays what the server allowed.
  const std::string limit = cart::limitAfterQuantityChange(field(line, "OverBookingLimit"),
                                                           cart::intOf(field(line, "Qty")),
                                                           cart::intOf(text));
  updateItemInfo(step, text, std::nullopt, limit);
}

// scanedCode calls this before it handles the next code, so a quantity still in the open panel is
// not lost when scannedItem_ is refilled.
void OrderListViewController::SaveTempItem(const CartStep& step) {
  if (isDetailShowing()) UpdateItemQtyInOrderListArray(step);
}

void OrderListViewController::RemoveCurrentItemFromOrderListArray(const CartStep& step) {
  // Runs even when the item has no line in the cart.
  editPriceArrayDelete(itemText(scannedItem_.Style), itemText(scannedItem_.Color));
  int i = getItemIdxByBarcode(itemText(scannedItem_.Code));
  if (i >= 0) {
    cartChanged();
    cartErase(step, size_t(i));
  }
}

void OrderListViewController::btn_NextForSaveItem() {
  CartStep step(*this);
  if (!IsRowEditMode_) {
    UpdateItemQtyInOrderListArray(step);
  } else {
    const std::string text = txt_Qty_->text();
    if (text.empty() || text == "0")
      RemoveCurrentItemFromOrderListArray(step);
    else
      UpdateItemQtyInOrderListArray(step);
    IsRowEditMode_ = false;
  }
  NavItemBackManualAndCameraForOrderListScan();
  reloadTableInfo();
  // Comes after the cart has its final quantities, so that the server receives the saved state.
  if (orvoDelegate_->settings().realtimeSoFlag) updateAllItemsForRealTime();
  OrderDetailView_->setHidden(true);
  txt_Qty_->resignFirstResponder();
}

void OrderListViewController::DeleteCurrentItemByDeleteNavBtn() {
  CartStep step(*this);
  RemoveCurrentItemFromOrderListArray(step);
  if (orvoDelegate_->settings().realtimeSoFlag) {
    // Row editing removes just this item on the server; scannedItem_ still holds its code after
    // the line is gone. The mode is read here and therefore reset only further down.
    if (IsRowEditMode_)
      deleteItemForRealTime(orvoDelegate_->globalSO().orderNumber, itemText(scannedItem_.Code));
    else
      updateAllItemsForRealTime();
  }
  if (IsRowEditMode_) {
    IsRowEditMode_ = false;
    startBarcode();
  }
  NavItemBackManualAndCameraForOrderListScan();
  OrderDetailView_->setHidden(true);
  txt_Qty_->resignFirstResponder();
  reloadTableInfo();
}

// The activity display is ended first on both paths. With no error object the message is built
// from the HTTP status. yesSoapError runs in either case, at once or after the prompt's OK.
void OrderListViewController::errorResponseData(const ServiceFailure& failure) {
  orvoDelegate_->hideActivityViewer();
  orvoDelegate_->networkActivityStopped();
  if (failure.notSent) {
    // Nothing was sent and the user has been told; restore as after the prompt's OK.
    yesSoapError();
    return;
  }
  std::string message;
  if (failure.error) {
    const foundation::Error& e = *failure.error;
    if (e.code == net::kUrlErrorCannotConnectToHost || e.code == net::kUrlErrorCannotFindHost)
      message = e.text + "\nPlease check your Server IP.";
    else if (e.code == net::kUrlErrorTimedOut)
      message = e.text + "\nPlease try it again.";
    else
      message = e.text;
  } else {
    message = "Webservice Server Error : " + std::to_string(failure.httpStatus) + "\n Please check your server.";
  }
  AlertView(0, 1, kAppAlertTitle, message, [this] { yesSoapError(); });
}

}  // namespace orvo
