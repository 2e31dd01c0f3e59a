// The order item list: extended prices, fresh stock figures of a line, the stock pop-up
// hand-off, the unit-price editor and the totals.
#include <algorithm>
#include <nlohmann/json.hpp>

#include "app/core/AlertClass.h"
#include "app/core/AppNames.h"
#include "app/core/CoreScreens.h"
#include "app/core/JsonClass.h"
#include "app/core/OrvoMobileAppDelegate.h"
#include "app/core/ScreenNavigation.h"
#include "app/orders/OrderCart.h"
#include "app/orders/OrderListViewController.h"
#include "app/core/ServerValues.h"
#include "app/orders/OrderScreens.h"
#include "platform/foundation/Values.h"

namespace orvo {

using nlohmann::json;
using cart::field;

// Prices qty units of the item on display, not of a cart line. setEditPriceOrderListArray uses the
// same cart::extPrice for the lines, so the panel and a line agree when kind, price, Sum and
// quantity are equal.
std::string OrderListViewController::getExtPrice(int qty) const {
  return cart::extPrice(itemText(scannedItem_.Kind), itemText(scannedItem_.Price),
                        cart::intOf(itemText(scannedItem_.Sum)), qty);
}

// Brings the stock figures of one code into its cart line. The caller opens the CartStep, so the
// figures of many codes can count as one change; takeStockFigures does this for a whole turn.
void OrderListViewController::updateItemStocks(const CartStep& step, const std::string& code, const std::string& ats,
                                               const std::string& atsStatus, const std::string& ots,
                                               const std::string& otsStatus, const std::string& overBookingMsg,
                                               const std::string& overBookingLimit) {
  int i = getItemIdxByBarcode(code);
  // An answer can name a code the cart does not hold, such as a line deleted while the request was
  // on its way; its figures are dropped.
  if (i < 0) return;
  const std::pair<const char*, const std::string*> figures[] = {
      {"Ats", &ats}, {"AtsStatus", &atsStatus}, {"Ots", &ots}, {"OtsStatus", &otsStatus},
      {"OverBookingMsg", &overBookingMsg}, {"OverBookingLimit", &overBookingLimit}};
  // Only the figures the line does not hold already are set (a whole cart's answer gives
  // every line's figures, most of them often unchanged); a line that holds them all is left
  // as it is, without a copy of it.
  const json& current = lineAt(size_t(i));
  // Stays null until a first figure differs, which is what the is_null test below relies on. A
  // line with Ats "12" and Ots "5", given "12" and "3", yields only {"Ots": "3"} for those two.
  json fields;
  for (const auto& [key, value] : figures) {
    auto it = current.find(key);
    // The is_string test must come before get_ref, which throws on a value of another type. A
    // figure held as a number is therefore replaced by its text.
    if (it == current.end() || !it->is_string() || it->get_ref<const std::string&>() != *value) fields[key] = *value;
  }
  if (fields.is_null()) return;
  cartSetFields(step, size_t(i), std::move(fields));
}

void OrderListViewController::btn_ATS() {
  txt_Qty_->resignFirstResponder();
  auto ats = makeScreen("AtsViewController");
  // This typed quantity reaches the pop-up only for a bundle; for other kinds it is replaced below
  // by a list of sizes.
  std::string ordered = txt_Qty_->text().empty() ? "0" : txt_Qty_->text();
  std::string bundle, caption;
  if (itemText(scannedItem_.Kind) == "bundle") {
    bundle = itemText(scannedItem_.Bundle);
    caption = "Bundle  ";
  } else {
    bundle = itemText(scannedItem_.SizeCode);
    caption = "SizeCode  ";
    json sizes = json::array();
    for (std::size_t i : cartIndex_.linesOfStyle(itemText(scannedItem_.Style))) {
      // Each matching line becomes an object with the size as its key: S with 3 and M with 2 give
      // [{"S":"3"},{"M":"2"}]. The quantities come from the cart lines, so one typed but not yet
      // stored is not in the list.
      const json& line = lineAt(i);
      if (field(line, "Kind") == "upc" && field(line, "Color") == itemText(scannedItem_.Color))
        sizes.push_back(json{{field(line, "SizeCode"), field(line, "Qty")}});
    }
    ordered = JsonClass::setJSONstringFromObj(sizes);
  }
  // The values are handed over before the screen is presented. A screen that is no
  // StockPopupReceiver is still presented, without them.
  if (auto* receiver = dynamic_cast<StockPopupReceiver*>(ats.get())) {
    receiver->setBarcode(itemText(scannedItem_.Code));
    receiver->setStyle(itemText(scannedItem_.Style));
    receiver->setColor(itemText(scannedItem_.Color));
    receiver->setOrderedQty(ordered);
    receiver->setBundle(bundle);
    receiver->setBundle_lbl(caption);
  }
  if (!presentInNewNavigation(*this, ats)) return;  // refused: the user has been told
}

void OrderListViewController::btn_EditPrice() {
  const std::string qty = txt_Qty_->text();
  if (qty.empty() || qty == "0") {
    AlertClass::displayAlert(self<ui::ViewController>(), 0, 1, kAppAlertTitle,
                             "Please check you quantity before edit unit price.");
    return;
  }
  NavNoItemBtnForNoScan("Edit Unit Price");
  if (!IsRowEditMode_) {
    // The quantity on the panel reaches its line first: a change of its own.
    CartStep step(*this);
    UpdateItemQtyInOrderListArray(step);
  }
  txt_editPrice_->setText(itemText(scannedItem_.Price));
  // True for a style and colour with no edited price yet; saving sets it to false when it finds a
  // record to replace.
  editPriceNewFlag_ = true;
  ShowViewWithAnimation(*editPriceView_);
  txt_editPrice_->setKeyboardType(ui::KeyboardType::DecimalPad);
  txt_editPrice_->becomeFirstResponder();
  txt_editPrice_->selectAll();
}

// Checks the typed price in order: its form, the largest price, the amounts it would lead to, then
// the item's minimum. A refusal puts the old price back in the field and returns with the panel
// open, before the cart or the edited prices are touched.
void OrderListViewController::btn_editPriceSave() {
  // The price on every line of the style and colour, and the edited prices: one change.
  CartStep step(*this);
  try {
    // The typed price must be a decimal the order's money fields hold: no word, no second
    // point, nothing that makes an extended price or a total past the largest amount.
    const std::string typed = txt_editPrice_->text();
    const auto typedPrice = server_values::moneyText(json(typed));
    // The 0 only stands in for an unreadable price: without typedPrice one of the first two
    // branches below refuses, so it never reaches the minimum check.
    const double p = typedPrice ? cart::doubleOf(*typedPrice) : 0;
    const double m = cart::doubleOf(itemText(scannedItem_.MinPrice));
    std::string refusal;
    // Consulted only when typedPrice is empty, to choose the message: "1.2.3" is reported as no
    // price, while digits that moneyText does not take are reported as too large.
    const bool decimal = !typed.empty() && typed.find_first_not_of("0123456789.") == std::string::npos &&
                         std::count(typed.begin(), typed.end(), '.') <= 1 && typed != ".";
    if (!typedPrice && !decimal) {
      refusal = typed.empty() ? "Please enter a unit price." : "The unit price \"" + typed + "\" is not a price.";
    } else if (!typedPrice || p > server_values::kLargestPrice) {
      refusal = "The unit price should be $" + foundation::formatDouble(server_values::kLargestPrice, 2) + " or less.";
    } else {
      // Every line of the style and colour takes the price: its extended price and the
      // order's total must stay within the largest amount.
      double units = 0;
      const std::string style = itemText(scannedItem_.Style), color = itemText(scannedItem_.Color);
      for (size_t i : cartIndex_.linesOfStyle(style))
        if (field(orderListArray_[i], "Color") == color) units += double(cart::lineUnits(orderListArray_[i]));
      const double total = cart::doubleOf(orvoDelegate_->globalSO().orderTotalExtPrice);
      // The total still counts these lines at their old price, so the sum tested is an upper
      // bound. With 10 units at 5.00 as the whole order, typing 6.00 tests 50.00 + 60.00 = 110.00,
      // though the new total would be 60.00.
      if (p * units > server_values::kLargestAmount || total + p * units > server_values::kLargestAmount)
        refusal = "The unit price $" + foundation::formatDouble(p, 2) + " is too large for the quantity ordered.";
    }
    if (!refusal.empty()) {
      AlertClass::displayAlert(self<ui::ViewController>(), 0, 1, kAppAlertTitle, refusal);
      txt_editPrice_->setText(itemText(scannedItem_.Price));
      return;
    }
    if (p < m) {
      AlertClass::displayAlert(self<ui::ViewController>(), 0, 1, kAppAlertTitle,
                               "The unit price should be $" + foundation::formatDouble(m, 2) + " or more.");
      txt_editPrice_->setText(itemText(scannedItem_.Price));
      return;
    }
    // One text form for the record, the label, the lines and the server: a typed "12.5" becomes
    // "12.50" in all of them.
    const std::string price = foundation::formatDouble(p, 2);
    txt_editPrice_->setText(price);
    const std::string style = itemText(scannedItem_.Style), color = itemText(scannedItem_.Color);
    json record{{"Style", style}, {"Color", color}, {"EditedPrice", price}};
    bool found = false;
    for (auto& e : editedPriceArray_)
      if (field(e, "Style") == style && field(e, "Color") == color) {
        editPriceNewFlag_ = false;
        e = record;
        found = true;
        break;
      }
    if (!found) editedPriceArray_.push_back(record);
    // Changed only after the last check, because the refusals above restore the field from it.
    scannedItem_.Price = price;
    lbl_price_->setText("$" + price);
    PriceClass::SetStyledDiscountPrice(*lbl_price_, price, itemText(scannedItem_.OrgPrice));
    // Needs the record stored above: it takes its prices from editedPriceArray_, not from
    // scannedItem_.
    setEditPriceOrderListArray(step);
    txt_editPrice_->resignFirstResponder();
    // Sends only the item on display. Other lines of the style and colour reach the server with
    // the next whole-cart send, since cartChanged has marked the server as behind for each changed
    // price.
    if (orvoDelegate_->settings().realtimeSoFlag)
      updateItemInfoForRealTime(orvoDelegate_->globalSO().orderNumber, itemText(scannedItem_.Code), price,
                                txt_Qty_->text());
    editPriceView_->setHidden(true);
    if (IsRowEditMode_)
      NavItemDeleteNextForEdit();
    else
      NavItemDeleteNextForScan();
    reloadTableInfo();
  } catch (const std::exception& e) {
    AlertClass::exceptionAlert(self<ui::ViewController>(), "-[OrderListViewController btn_editPriceSave:]", e);
    txt_editPrice_->setText(itemText(scannedItem_.Price));
  }
}

void OrderListViewController::btn_editPriceClose() { closeEditPriceView(); }

// Leaves without saving: neither the lines, the edited prices nor scannedItem_ change, and typing
// goes back to the quantity.
void OrderListViewController::closeEditPriceView() {
  if (IsRowEditMode_)
    NavItemDeleteNextForEdit();
  else
    NavItemDeleteNextForScan();
  txt_editPrice_->resignFirstResponder();
  HideViewWithAnimation(*editPriceView_);
  txt_Qty_->becomeFirstResponder();
}

// Applies every edited price to the cart, not just the latest. Lines that already hold the price
// and its extended price are not replaced, so running it again changes nothing.
void OrderListViewController::setEditPriceOrderListArray(const CartStep& step) {
  for (const auto& e : editedPriceArray_) {
    const std::string style = field(e, "Style"), color = field(e, "Color"), price = field(e, "EditedPrice");
    // Held as a copy, so replacing lines inside the loop cannot disturb the list being walked.
    const std::vector<size_t> ofStyle = cartIndex_.linesOfStyle(style);
    for (size_t i : ofStyle) {
      const json& current = orderListArray_[i];
      if (field(current, "Color") != color) continue;
      // Only a changed price puts the server behind; a corrected extPrice alone does not, as the
      // whole-cart request sends barcode, quantity and price but no extended price.
      if (field(current, "Price") != price) cartChanged();
      // Edited as a copy so that it can be compared with the stored line and handed to cartReplace
      // with the step. The reference current must not be used after that call.
      json line = current;
      line["Price"] = price;
      line["extPrice"] = cart::extPrice(field(line, "Kind"), price, cart::intOf(field(line, "Sum")),
                                        cart::intOf(field(line, "Qty")));
      if (line != current) cartReplace(step, i, std::move(line));
    }
  }
}

// Forgets the edited price of a style and colour; lines in the cart keep the price they have.
void OrderListViewController::editPriceArrayDelete(const std::string& style, const std::string& color) {
  // The test comes before the decrement takes effect in the body, so three records are visited as
  // 2, 1, 0 and an empty array is not entered, without the unsigned index wrapping inside the
  // loop.
  for (size_t i = editedPriceArray_.size(); i-- > 0;)
    if (field(editedPriceArray_[i], "Style") == style && field(editedPriceArray_[i], "Color") == color) {
      editedPriceArray_.erase(editedPriceArray_.begin() + long(i));
      break;
    }
  // Cleared even when no record matched.
  beforeBarcode_.clear();
}

// Takes the totals from the cart index instead of adding up the lines here. With save false the
// totals and labels are refreshed without a save being asked for.
void OrderListViewController::getTotal(bool save) {
  const cart::Totals t = cartIndex_.totals();
  GlobalSO& so = orvoDelegate_->globalSO();
  so.orderTotalQty = std::to_string(t.units);
  // Kept as a plain decimal because btn_editPriceSave reads it back as a number; the currency form
  // goes only to the label.
  so.orderTotalExtPrice = centsToDecimal(t.cents);
  lbl_tUnites_->setText(PriceClass::stringToComma(so.orderTotalQty));
  lbl_tPrice_->setText(PriceClass::stringToCurrency(so.orderTotalExtPrice));
  // Depends on there being lines, not on units: a cart whose lines total 0 units still shows the
  // button.
  btn_Next_->setHidden(orderListArray_.empty());
  if (save) AutoSaveFuncDataSave();
}

}  // namespace orvo
