// The pick-up screen's checking half: scans counted against the pick quantities, the
// picking state of items, the counters, typed quantities and the bin index swipes.
#include <nlohmann/json.hpp>

#include "app/core/AlertClass.h"
#include "app/core/AppException.h"
#include "app/core/JsonClass.h"
#include "app/core/OrvoMobileAppDelegate.h"
#include "app/core/ScreenRequest.h"
#include "app/core/Util.h"
#include "app/picking/PickUpViewController.h"

#include <algorithm>
#include "platform/foundation/Values.h"
#include "platform/ui/Gesture.h"
#include "platform/ui/Text.h"

namespace orvo {

using nlohmann::json;
namespace pk = pick;

namespace {

// Turns scanned barcodes and typed quantities into changes of the pick list. A scan asks the
// server for the barcode's style, colour and units per size, selects the matching item and adds
// the units to a copy, which storeSelected writes back. selectedItemDic_ mirrors the selected
// entry of listContent_, so a change to that item has to reach both. Single-item writes go through
// replaceItem, which keeps the footer's running counters in step, while the bulk edit calls
// recount. Typed quantities are stored on Done, and the checked state settles when the scan view
// closes.
const ui::Color kSaveEnabled = ui::Color::rgb(0.15, 0.41, 0.07, 1.0);
const ui::Color kSaveDisabled = ui::Color::rgb(0.5, 0.5, 0.5, 0.3);

}  // namespace

// ----- Scans

void PickUpViewController::callGetQtyByBarcode(const std::string& barcode) {
  ScreenRequest r;
  r.operation = "GetQtyByBarcode";
  r.url = Util::getServerInfo(true);
  r.params = {{"barcode", barcode}};
  // The answer is kept as text because it can be the bare word "False", which is not JSON.
  r.reading = AnswerReading::ResultText;
  r.requestMethod = "-[PickUpViewController callGetQtyByBarcode:]";
  r.answerMethod = "-[PickUpViewController getGetQtyByBarcodeResponseData:]";
  sendScreenRequest(
      *this, std::move(r), [this](const RequestAnswer& a) { getGetQtyByBarcodeResponseData(a); },
      [this](const ServiceFailure& f) { errorResponseData(f); });
}

void PickUpViewController::getGetQtyByBarcodeResponseData(const RequestAnswer& answer) {
  // This test has to come before the parse: "False" with a capital is not valid JSON and would end
  // in the parser's own error instead of this message.
  if (answer.text && *answer.text == "False") {
    scanAlert("There are some problems. Please check this barcode on Orvo.");
    return;
  }
  if (auto record = JsonClass::getJSONobj(answer.text)) updateScannedUnit(answer, *record);
}

// Works on a copy of the matched item and stores it through setCheck or setPartial. A record or
// unit list of the wrong type throws before the selection or the list is touched.
void PickUpViewController::updateScannedUnit(const RequestAnswer& answer, const json& record) {
  if (!record.is_object()) throw AppException("NSInvalidArgumentException", "the barcode record is not an object");
  // The units per size travel as JSON text; an answer that carries the array itself is
  // taken as it is.
  json units = answer.value(record, "BarcodeUnitArray");
  if (!units.is_array()) {
    auto parsed = JsonClass::getJSONobj(units.is_string() ? std::optional(units.get<std::string>()) : std::nullopt);
    if (!parsed) return;  // "JSON Error" has been shown
    if (!parsed->is_array()) throw AppException("NSInvalidArgumentException", "the barcode units are not an array");
    units = std::move(*parsed);
  }
  const std::string style = foundation::textValue(answer.value(record, pk::kStyle));
  const std::string color = foundation::textValue(answer.value(record, pk::kColor));
  // The selected item and the scanned units both take part in the choice, since one style and
  // colour can lie in two bins. With 2 units of S picked in B2 and 1 in A.1, the third scan of S
  // goes to A.1.
  auto index = pk::itemForScan(*listContent_, style, color, selectedItemIndex_, units);
  if (!index) {
    scanAlert("The scanned item is not listed. Please check and try again.");
    return;
  }
  // A copy is needed here: replaceItem compares the stored item with the new one, and an edit in
  // place would leave it no difference to add to the counters.
  json item = (*listContent_)[*index];
  json scanned;
  const pk::ScanResult result = pk::addScannedUnits(item, units, &scanned);
  // A scan that goes over the pick is dropped whole. With 2, 1 picked and 2, 1 already scanned,
  // one more S leaves 2, 1.
  if (result != pk::ScanResult::Over) item[pk::kScannedUnitArray] = std::move(scanned);
  // The selection moves first because storeSelected writes to the selected index; otherwise the
  // new units would land on the item selected before.
  selectItem(*index);
  *selectedItemDic_ = item;
  switch (result) {
    case pk::ScanResult::Complete: setCheck(item); break;
    case pk::ScanResult::Partial: setPartial(item); break;
    case pk::ScanResult::Over: scanAlert("These all items are scanned already."); break;
  }
  if (selectedIndexPath_) pickTableView_->scrollToRowAtIndexPath(*selectedIndexPath_, ui::ScrollPosition::Top, false);
  showScanView();
}

void PickUpViewController::btn_testScan() { callGetQtyByBarcode(kTestBarcode); }

void PickUpViewController::startBarcode() {
  if (orvoDelegate_) orvoDelegate_->startBarcode();
}

// Scanning stops while the alert is up and starts again when it is confirmed. The weak pointer
// lets the screen go away before the alert is answered.
void PickUpViewController::scanAlert(const std::string& title) {
  if (orvoDelegate_) orvoDelegate_->stopBarcode();
  std::weak_ptr<PickUpViewController> w = self<PickUpViewController>();
  AlertClass::AlertView(*this, 0, 1, title, "", [w] {
    if (auto s = w.lock()) s->startBarcode();
  }, nullptr);
}

// ----- Picking state

void PickUpViewController::storeSelected(json item, ui::RowAnimation animation) {
  // Without a selection, or with an index past the end of the list, nothing is stored and the
  // labels stay as they are.
  if (!selectedItemIndex_ || *selectedItemIndex_ >= listContent_->size()) return;
  const size_t index = *selectedItemIndex_;
  replaceItem(index, item);
  *selectedItemDic_ = std::move(item);
  // Every row that shows the item: its own bin's, and a bin written in other case.
  std::vector<ui::IndexPath> rows;
  if (index < itemSection_.size())
    for (int s : groupSections_[sectionGroup_[size_t(itemSection_[index])]]) rows.push_back({s, itemRow_[index]});
  // If the table rejects the row update, a full reload still shows the stored item; the animation
  // is lost but the data is not.
  try {
    pickTableView_->reloadRowsAtIndexPaths(rows, animation);
  } catch (const ui::TableUpdateError&) {
    pickTableView_->reloadData();
  }
  updatePickQty();
  updateSaveBtn();
}

void PickUpViewController::setCheck(json item) {
  item[pk::kIsChecked] = pk::kTrue;
  storeSelected(std::move(item), ui::RowAnimation::Middle);
}

// A partial item does not count as checked, but its scanned units still enter checkedUnits_.
void PickUpViewController::setPartial(json item) {
  item[pk::kIsChecked] = pk::kPartial;
  storeSelected(std::move(item), ui::RowAnimation::Middle);
}

void PickUpViewController::setUnCheck(json item, bool isClearScannedQty) {
  item[pk::kIsChecked] = pk::kFalse;
  // Erasing the key leaves the item as if it had never been scanned. btn_scanClose passes false,
  // so typed zeros stay in the list.
  if (isClearScannedQty && item.is_object()) item.erase(pk::kScannedUnitArray);
  storeSelected(std::move(item), ui::RowAnimation::None);
}

void PickUpViewController::checkAllFunc() {
  for (auto& item : *listContent_) {
    // The flag still holds the old state throughout the loop and flips afterwards, so all items go
    // the same way.
    if (!isCheckedAll_) {
      item[pk::kIsChecked] = pk::kTrue;
      item[pk::kScannedUnitArray] = pk::member(item, pk::kUnitArray);
    } else {
      item[pk::kIsChecked] = pk::kFalse;
      item.erase(pk::kScannedUnitArray);
    }
  }
  isCheckedAll_ = !isCheckedAll_;
  // The loop writes to the items directly, past replaceItem, so the counters are stale until this
  // recount and must be right before the labels and the save button read them.
  recount();
  updateCheckAllBtn();
  pickTableView_->reloadData();
  updatePickQty();
  updateSaveBtn();
}

void PickUpViewController::updateCheckAllBtn() {
  // The title names what the next tap will do, not the current state.
  checkAllItem_->setTitle(ui::localizedString(isCheckedAll_ ? "Uncheck All" : "Check All"));
  checkAllItem_->setTintColor(isCheckedAll_ ? ui::Color::red() : ui::Color::green());
}

// Resets the flag and the button alone; the items keep their checked state and scanned units.
void PickUpViewController::resetCheckAllBtn() {
  isCheckedAll_ = false;
  updateCheckAllBtn();
}

namespace {

// What one item adds to the footer's figures. The server's quantities are bounded first, so
// that no sum over a list of any length can overflow.
struct ItemCounts {
  // A long long reaches about 9.2e18, so roughly nine million items at this bound still add up
  // without overflow.
  static constexpr long long kLargest = 1'000'000'000'000;
  static long long bounded(long long v) { return std::clamp(v, -kLargest, kLargest); }
  long long checked = 0, total = 0, scanned = 0;
  explicit ItemCounts(const json& item)
      : checked(pk::checkedState(item) == pk::kTrue ? 1 : 0),
        total(bounded(foundation::longLongValue(pk::member(item, pk::kTotalUnit)))),
        scanned(bounded(pk::sumOfUnits(pk::member(item, pk::kScannedUnitArray)))) {}
};

}  // namespace

// A list that is not an array gives zero for all three figures.
PickUpViewController::Counts PickUpViewController::countsOf(const json& list) {
  Counts out;
  if (!list.is_array()) return out;
  for (const auto& item : list) {
    const ItemCounts c(item);
    out.checkedItems += c.checked;
    out.totalUnits += c.total;
    out.checkedUnits += c.scanned;
  }
  return out;
}

void PickUpViewController::recount() {
  const Counts c = countsOf(*listContent_);
  checkedItems_ = c.checkedItems;
  totalUnits_ = c.totalUnits;
  checkedUnits_ = c.checkedUnits;
}

// Adjusts the counters by the difference between old and new item instead of walking the list.
// Going from Partial with 1, 1 scanned to True with 2, 1 adds 1 to checkedItems_ and 1 to
// checkedUnits_. Both counts are taken before the move, which overwrites the old item and empties
// the new one. The index is not checked here, so callers must do it.
void PickUpViewController::replaceItem(size_t index, json item) {
  json& place = (*listContent_)[index];
  const ItemCounts before(place), after(item);
  checkedItems_ += after.checked - before.checked;
  totalUnits_ += after.total - before.total;
  checkedUnits_ += after.scanned - before.scanned;
  place = std::move(item);
}

long long PickUpViewController::getCheckedQty() const { return checkedItems_; }

long long PickUpViewController::getTotalUnitQty() const { return totalUnits_; }

long long PickUpViewController::getCheckedTotalUnit() const { return checkedUnits_; }

void PickUpViewController::updatePickQty() {
  const long long items = (long long)listContent_->size(), checked = getCheckedQty();
  const long long units = getTotalUnitQty();
  // The choice hangs on fully checked items, so scanned units of partial items stay hidden until
  // one item is complete. One checked item of 4, with 3 of 14 units scanned, reads "4 - 1 checked"
  // and "14 - 3 checked".
  if (checked == 0) {
    lbl_styleQty_->setText(std::to_string(items));
    lbl_pickQty_->setText(std::to_string(units));
  } else {
    lbl_styleQty_->setText(std::to_string(items) + " - " + std::to_string(checked) + " checked");
    lbl_pickQty_->setText(std::to_string(units) + " - " + std::to_string(getCheckedTotalUnit()) + " checked");
  }
}

// Saving needs at least one fully checked item; partial ones do not enable the button.
void PickUpViewController::updateSaveBtn() {
  const bool any = getCheckedQty() != 0;
  btn_save_->setEnabled(any);
  btn_save_->setBackgroundColor(any ? kSaveEnabled : kSaveDisabled);
  btn_save_->setTintColor(any ? ui::Color::whiteColor() : ui::Color::gray());
}

void PickUpViewController::btn_scanClose() {
  // This refers to the member that storeSelected overwrites. That works because setCheck,
  // setPartial and setUnCheck take the item by value and so hold their own copy.
  const json& item = *selectedItemDic_;
  const std::string state = pk::checkedState(item);
  // The state follows from the item's quantities and is stored only when it differs, which spares
  // a row reload on a plain close.
  switch (pk::stateOnClose(item)) {
    case pk::CloseState::Complete:
      if (state != pk::kTrue) setCheck(item);
      break;
    case pk::CloseState::Started:
      if (state != pk::kPartial) setPartial(item);
      break;
    case pk::CloseState::None:
      if (state == pk::kTrue || state == pk::kPartial) setUnCheck(item, false);
      break;
  }
  hideScanView();
}

// ----- Typed quantities

void PickUpViewController::initTextQtyDoneBtn() {
  // The toolbar is built once and shared by the overlay's scanned fields. Later calls just attach
  // the delegate and the toolbar again.
  if (!accessoryToolbar_) {
    accessoryToolbar_ = std::make_shared<ui::Toolbar>();
    accessoryToolbar_->setFrame({10.0, 0.0, 320.0, 26.0});
    auto done = ui::BarButtonItem::withTitle(ui::localizedString("Done"), ui::BarButtonItemStyle::Done,
                                             [this](ui::BarButtonItem&) { btn_qtyDone(); });
    accessoryToolbar_->setItems({ui::BarButtonItem::withSystemItem(ui::BarButtonSystemItem::FlexibleSpace), done});
  }
  if (!view_scanSizeQty_) return;
  for (auto& field : view_scanSizeQty_->grid().scanned) {
    field->setDelegate(self<ui::TextFieldDelegate>());
    field->setInputAccessoryView(accessoryToolbar_);
  }
}

bool PickUpViewController::shouldChangeCharactersInRange(ui::TextField& field, ui::Range range,
                                                         const std::string& replacement) {
  // The check runs on the text as it would be after the edit, because the field still holds the
  // old one. Typing 3 into an empty field with a maximum of 2 is refused, while deleting down to
  // "" reads as 0 and passes. Tags start at 100, so tag 102 is size index 2.
  const std::string proposed = ui::replacingUtf16Range(field.text(), range, replacement);
  return isRightQty(foundation::longLongValue(std::string_view(proposed)), field.tag() - 100);
}

bool PickUpViewController::isRightQty(long long qty, long long sizeIndex) {
  // The limit is the selected item's pick quantity for that size; a negative index allows nothing
  // but 0.
  const long long maximum =
      sizeIndex < 0 ? 0 : pk::unitAt(pk::member(*selectedItemDic_, pk::kUnitArray), size_t(sizeIndex));
  if (qty >= 0 && qty <= maximum) return true;
  scanAlert("You can enter the maxium Qty of " + std::to_string(maximum));
  return false;
}

void PickUpViewController::btn_qtyDone() {
  if (auto* responder = ui::Responder::firstResponder()) responder->resignFirstResponder();
  if (!view_scanSizeQty_ || !selectedItemIndex_ || *selectedItemIndex_ >= listContent_->size()) return;
  json scanned = json::array();
  // The whole array is rebuilt from the fields in size order, with a blank field stored as 0, so
  // positions keep matching the pick quantities.
  for (const auto& field : view_scanSizeQty_->grid().scanned) scanned.push_back(foundation::longLongValue(std::string_view(field->text())));
  json item = *selectedItemDic_;
  item[pk::kScannedUnitArray] = std::move(scanned);
  // replaceItem is used rather than storeSelected, so the counters follow the typed units while
  // the checked state waits for btn_scanClose.
  replaceItem(*selectedItemIndex_, item);
  *selectedItemDic_ = std::move(item);
  showScanView();
}

// ----- Bin index

void PickUpViewController::setSwipeGesture() {
  auto left = std::make_shared<ui::SwipeGestureRecognizer>([this](ui::GestureRecognizer&) { swipeleft(); });
  left->setDirection(ui::SwipeLeft);
  view().addGestureRecognizer(left);
  auto right = std::make_shared<ui::SwipeGestureRecognizer>([this](ui::GestureRecognizer&) { swiperight(); });
  right->setDirection(ui::SwipeRight);
  view().addGestureRecognizer(right);
}

void PickUpViewController::swipeleft() {
  // The flag changes before the reload, so that titles fetched by it can follow the new value.
  isShowIdx_ = true;
  pickTableView_->reloadSectionIndexTitles();
}

void PickUpViewController::swiperight() {
  isShowIdx_ = false;
  pickTableView_->reloadSectionIndexTitles();
}

}  // namespace orvo
