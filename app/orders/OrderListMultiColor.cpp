// The order item list: the multi-colour grid of the item on display, the colour picker that
// a size item ("upc") passes first, and the merge of the grid's rows into the cart.
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "app/core/AppNames.h"
#include "app/core/CoreScreens.h"
#include "app/core/JsonClass.h"
#include "app/core/OrvoMobileAppDelegate.h"
#include "app/core/ScreenNavigation.h"
#include "app/orders/OrderCart.h"
#include "app/orders/OrderListViewController.h"
#include "app/orders/OrderScreens.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/ui/Toolbar.h"

namespace orvo {

using nlohmann::json;
using cart::field;

void OrderListViewController::ShowMultiColorBtn() {
  const Settings& settings = orvoDelegate_->settings();
  if (!settings.multiColorSoFlag) return;
  const bool hasColours = !itemText(scannedItem_.MultiColor).empty();
  btn_multiColor_->setHidden(!(hasColours || (settings.isUpcSizeMode && itemText(scannedItem_.Kind) == "upc")));
}

void OrderListViewController::setPickerView() {
  pickerViewTextField_ = ui::makeView<ui::TextField>({0, 0, 0, 0});
  colorPickerView_ = std::make_shared<ui::PickerView>();
  colorPickerView_->setShowsSelectionIndicator(true);
  colorPickerView_->setDataSource(self<ui::PickerViewDataSource>());
  colorPickerView_->setDelegate(self<ui::PickerViewDelegate>());
  pickerViewTextField_->setInputView(colorPickerView_);
  auto bar = std::make_shared<ui::Toolbar>();
  bar->setFrame({0, 0, 320, 44});
  bar->setItems({ui::BarButtonItem::withSystemItem(ui::BarButtonSystemItem::Cancel,
                                                   [this](ui::BarButtonItem&) { cancelTouched(); }),
                 ui::BarButtonItem::withSystemItem(ui::BarButtonSystemItem::FlexibleSpace),
                 ui::BarButtonItem::withSystemItem(ui::BarButtonSystemItem::Done,
                                                   [this](ui::BarButtonItem&) { doneTouched(); })});
  pickerViewTextField_->setInputAccessoryView(bar);
  view().addSubview(pickerViewTextField_);
}

std::string OrderListViewController::titleForRow(ui::PickerView&, int row, int) {
  return row >= 0 && row < int(multiColorUpcArray_.size()) ? multiColorUpcArray_[size_t(row)] : std::string();
}

void OrderListViewController::btn_multiColorFunc() {
  // The quantity on the panel reaches its line before the grid shows the style's lines.
  CartStep step(*this);
  txt_Qty_->resignFirstResponder();
  std::weak_ptr<OrderListViewController> weak = self<OrderListViewController>();
  foundation::NotificationCenter::defaultCenter().addUniqueObserver(
      &multiColorToken_, kMultiColorNextBtn, nullptr, [weak](const foundation::Notification& n) {
        if (auto s = weak.lock()) s->updateMultiColorItems(n);
      });
  beforeBarcode_ = itemText(scannedItem_.Code);
  SaveTempItem(step);
  const std::string style = itemText(scannedItem_.Style);
  if (itemText(scannedItem_.Kind) == "bundle") {
    json rows = json::array();
    for (std::size_t i : cartIndex_.linesOfStyle(style)) {
      const json& line = lineAt(i);
      rows.push_back({{"Barcode", field(line, "Barcode")},
                      {"Color", field(line, "Color")},
                      {"Bundle", field(line, "Bundle")},
                      {"Price", field(line, "Price")},
                      {"Qty", field(line, "Qty")}});
    }
    showMultiColor(itemText(scannedItem_.Color), rows);
    return;
  }
  stopBarcode();
  multiColorUpcArray_.clear();
  const std::string colours = itemText(scannedItem_.MultiColor);
  if (orvoDelegate_->settings().isUpcSizeMode && colours.empty()) {
    multiColorUpcArray_.push_back(itemText(scannedItem_.Color));
  } else if (auto list = JsonClass::getJSONobj(colours); list && list->is_array()) {
    for (const auto& c : *list) multiColorUpcArray_.push_back(cart::lineText(c));
  }
  colorPickerView_->reloadAllComponents();
  for (size_t i = 0; i < multiColorUpcArray_.size(); ++i)
    if (multiColorUpcArray_[i] == itemText(scannedItem_.Color)) colorPickerView_->selectRow(int(i), 0, true);
  showUpcColorPicker();
}

void OrderListViewController::showUpcColorPicker() {
  orvoDelegate_->showOV();
  pickerViewTextField_->becomeFirstResponder();
}

void OrderListViewController::hideUpcColorPicker() {
  pickerViewTextField_->resignFirstResponder();
  orvoDelegate_->hideOV();
}

std::string OrderListViewController::getSelectedUpcColor() const {
  if (multiColorUpcArray_.empty()) return {};
  const int row = colorPickerView_->selectedRowInComponent(0);
  return row >= 0 && row < int(multiColorUpcArray_.size()) ? multiColorUpcArray_[size_t(row)] : std::string();
}

void OrderListViewController::doneTouched() {
  hideUpcColorPicker();
  const std::string color = getSelectedUpcColor();
  showMultiColor(color, gridLinesOf(itemText(scannedItem_.Style), color));
}

json OrderListViewController::gridLinesOf(const std::string& style, const std::string& color) const {
  json rows = json::array();
  for (std::size_t i : cartIndex_.linesOfStyle(style)) {
    const json& line = lineAt(i);
    if (field(line, "Color") == color)
      rows.push_back({{"Barcode", field(line, "Barcode")},
                      {"Color", field(line, "Color")},
                      {"SizeCode", field(line, "SizeCode")},
                      {"Price", field(line, "Price")},
                      {"Qty", field(line, "Qty")}});
  }
  return rows;
}

void OrderListViewController::cancelTouched() {
  hideUpcColorPicker();
  if (!IsRowEditMode_) startBarcode();
  txt_Qty_->becomeFirstResponder();
  if (orvoDelegate_->settings().isUpcSizeMode && itemText(scannedItem_.Kind) == "upc" && !IsRowEditMode_) {
    // A freshly scanned size item whose colour choice was refused: kept by its quantity.
    if (cart::intOf(txt_Qty_->text()) < 1)
      btn_BackOrDeleteFunc();
    else
      btn_NextForSaveItem();
  }
}

void OrderListViewController::showMultiColor(const std::string& color, const json& rows) {
  auto grid = makeScreen("MultiColorTableView");
  if (auto* receiver = dynamic_cast<MultiColorReceiver*>(grid.get())) {
    receiver->setKind(itemText(scannedItem_.Kind));
    receiver->setColor(color);
    receiver->setStyle(itemText(scannedItem_.Style));
    receiver->setOrderListArray(rows);
  }
  // A grid that cannot come now is said so; nothing waits for its rows then.
  if (!presentInNewNavigation(*this, grid)) foundation::NotificationCenter::defaultCenter().removeObserver(&multiColorToken_);
}

void OrderListViewController::updateMultiColorItems(const foundation::Notification& note) {
  foundation::NotificationCenter::defaultCenter().removeObserver(&multiColorToken_);
  json rows = json::array();
  if (note.object)
    rows = *static_cast<const json*>(note.object);
  else if (note.userInfo.is_array())
    rows = note.userInfo;
  if (!rows.is_array()) rows = json::array();
  mergeMultiColorRows(rows);
}

void OrderListViewController::mergeMultiColorRows(const json& rows) {
  // The grid's rows and the panel's save after them are one step: one change of the store.
  CartStep step(*this);
  takeBackCart(false);
  const bool bundle = itemText(scannedItem_.Kind) == "bundle";
  const char* codeKey = bundle ? "Bundle" : "SizeCode";
  const std::string style = itemText(scannedItem_.Style), color = itemText(scannedItem_.Color);
  const std::string code = itemText(bundle ? scannedItem_.Bundle : scannedItem_.SizeCode);
  // A size item of another colour than the one just edited keeps its quantity.
  const bool otherColour = !bundle && color != getSelectedUpcColor();
  bool currentKept = otherColour;
  // The cart's lines of each style the rows name, by colour and code, as the cart holds them
  // before the merge: found through the index, so the merge reads the lines its rows name and
  // no other (a style's lines are the few its grid shows, whatever the cart's size). A line
  // that a row replaces keeps its place, style, colour and code, so the places stay as found
  // until the lines that go are taken out, after every row.
  using Slot = std::pair<std::string, std::string>;  // colour, code
  std::map<std::string, std::map<Slot, std::vector<std::size_t>>> linesOfStyle;
  auto linesOf = [&](const json& row) -> const std::vector<std::size_t>* {
    const std::string rowStyle = field(row, "Style");
    auto found = linesOfStyle.find(rowStyle);
    if (found == linesOfStyle.end()) {
      found = linesOfStyle.emplace(rowStyle, std::map<Slot, std::vector<std::size_t>>()).first;
      for (std::size_t i : cartIndex_.linesOfStyle(rowStyle)) {
        const json& line = orderListArray_[i];
        found->second[{field(line, "Color"), field(line, codeKey)}].push_back(i);
      }
    }
    auto slot = found->second.find({field(row, "Color"), field(row, codeKey)});
    return slot == found->second.end() ? nullptr : &slot->second;
  };
  std::set<std::size_t> remove;
  json newRows = json::array();
  for (const auto& row : rows) {
    const bool current = field(row, "Style") == style && field(row, "Color") == color && field(row, codeKey) == code;
    if (current) {
      showQty(field(row, "Qty"));
      scannedItem_.Qty = field(row, "Qty");
      currentKept = true;
    }
    const std::vector<std::size_t>* lines = linesOf(row);
    if (!lines) {
      if (cart::intOf(field(row, "Qty")) > 0) newRows.push_back(row);
      continue;
    }
    for (std::size_t i : *lines) {
      if (cart::intOf(field(row, "Qty")) == 0 && !current) remove.insert(i);
      if (orderListArray_[i] != row) {
        cartChanged();
        cartReplace(step, i, row);
      }
    }
  }
  if (!currentKept) {
    showQty("0");
    scannedItem_.Qty = "0";
  }
  for (auto i = remove.rbegin(); i != remove.rend(); ++i) {
    cartChanged();
    cartErase(step, *i);
  }
  for (const auto& row : newRows) InsertNewItemDicIntoOrderListArray(step, row);
  btn_NextForSaveItem();
}

}  // namespace orvo
