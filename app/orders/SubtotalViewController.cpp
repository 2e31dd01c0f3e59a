/*
 * Turns sums by date into sorted display rows, shown in a table above a footer of totals. The sums
 * arrive in totals_ through either setter, and setSubtotalData rebuilds listContent_ from them;
 * the table's rows, their count and isInCanceldate read that array. Neither setter refreshes the
 * screen: viewDidLoad calls setSubtotalData once, so sums that arrive later show only after
 * another call to it, which needs the view loaded.
 */
#include "app/orders/SubtotalViewController.h"

#include <algorithm>
#include <chrono>
#include <cstdio>

#include "app/orders/OrderCart.h"
#include "app/orders/OrderCells.h"
#include "app/orders/PriceClass.h"
#include "platform/ui/BarButtonItem.h"
#include "platform/ui/Text.h"
#include "platform/ui/Window.h"

namespace orvo {

using nlohmann::json;
using cart::field;

namespace {

// Twelve characters with its leading space; getSortCancelDate cuts that many off the end, so the
// two must change together.
constexpr const char* kImmediate = " (Immediate)";
constexpr double kSubtotalFooterHeight = 60;

// A range that runs past the end gives false instead of reading outside the string. Passing this
// check is what lets std::stoi below parse without throwing.
bool digits(const std::string& s, size_t from, size_t n) {
  for (size_t i = from; i < from + n; ++i)
    if (i >= s.size() || s[i] < '0' || s[i] > '9') return false;
  return true;
}

}  // namespace

std::string SubtotalViewController::getSortCancelDate(const std::string& cancelDate) {
  std::string date = cancelDate;
  const bool immediate = date.find(kImmediate) != std::string::npos;
  // The marker is searched for anywhere but cut from the end, so text after it leaves a remainder
  // that fails the shape check below.
  if (immediate) date = date.substr(0, date.size() >= 12 ? date.size() - 12 : 0);
  if (date.size() != 10 || date[2] != '/' || date[5] != '/' || !digits(date, 0, 2) || !digits(date, 3, 2) ||
      !digits(date, 6, 4))
    return "";
  using namespace std::chrono;
  year_month_day ymd{year(std::stoi(date.substr(6, 4))), month(unsigned(std::stoi(date.substr(0, 2)))),
                     day(unsigned(std::stoi(date.substr(3, 2))))};
  // The shape check lets 13/45/2024 through; ok() rejects dates the calendar does not have.
  if (!ymd.ok()) return "";
  // Going through sys_days carries the step back across months and years: 03/01/2024 becomes
  // 2024/02/29.
  if (immediate) ymd = year_month_day{sys_days(ymd) - days(1)};
  char out[16];
  // Year first and zero padded, so comparing two keys as text compares them as dates.
  std::snprintf(out, sizeof out, "%04d/%02u/%02u", int(ymd.year()), unsigned(ymd.month()), unsigned(ymd.day()));
  return out;
}

int SubtotalViewController::isInCanceldate(const std::string& cancelDate) const {
  // Compares the whole text, marker included, so 05/01/2024 does not find the row of 05/01/2024
  // (Immediate). The index follows the sorted order and holds until the rows are rebuilt.
  for (size_t i = 0; i < listContent_.size(); ++i)
    if (field(listContent_[i], "EtaForPrint") == cancelDate) return int(i);
  return -1;
}

void SubtotalViewController::viewDidLoad() {
  setTitle(ui::localizedString("Subtotal"));
  listContent_ = json::array();
  ui::View& root = view();
  root.setBackgroundColor(ui::Color::whiteColor());
  const double height = ui::Window::kScreenHeight - 64;
  table_ = ui::makeView<ui::TableView>({0, 0, ui::Window::kScreenWidth, height - kSubtotalFooterHeight});
  table_->setAllowsSelection(false);
  table_->registerCellFactory("SubtotalCell", [] { return std::make_shared<CustomCellForSubtotal>(); });
  root.addSubview(table_);
  auto footer = ui::makeView<ui::View>({0, height - kSubtotalFooterHeight, ui::Window::kScreenWidth, kSubtotalFooterHeight});
  footer->setBackgroundColor(ui::Color::white(0.15));
  auto caption = ui::makeView<ui::Label>(ui::Rect{10, 5, 100, 20});
  caption->setText(ui::localizedString("Total"));
  caption->setTextColor(ui::Color::whiteColor());
  footer->addSubview(caption);
  totalQty_ = ui::makeView<ui::Label>(ui::Rect{10, 25, 120, 30});
  totalExtPrice_ = ui::makeView<ui::Label>(ui::Rect{140, 25, 170, 30});
  for (auto* l : {totalQty_.get(), totalExtPrice_.get()}) {
    l->setFont(ui::Font::boldSystemFont(17));
    l->setTextColor(ui::Color::whiteColor());
  }
  totalExtPrice_->setTextAlignment(ui::TextAlignment::Right);
  footer->addSubview(totalQty_);
  footer->addSubview(totalExtPrice_);
  root.addSubview(footer);
  navigationItem().setLeftBarButtonItem(ui::BarButtonItem::withTitle(
      ui::localizedString("Close"), ui::BarButtonItemStyle::Plain, [this](ui::BarButtonItem&) { backFunc(); }));
  table_->setDataSource(self<ui::TableViewDataSource>());
  table_->setDelegate(self<ui::TableViewDelegate>());
  // Comes last because it writes to the labels and reloads the table made above.
  setSubtotalData();
}

void SubtotalViewController::setOrderListArray(const json& lines) {
  // Starting from empty sums makes a second call replace the first cart instead of adding to it.
  totals_ = cart::DateTotals();
  if (lines.is_array())
    for (const auto& line : lines) totals_.add(line);
}

void SubtotalViewController::setSubtotalData() {
  listContent_ = json::array();
  for (const auto& row : totals_.rows())
    listContent_.push_back(json{{"CancelDateForSort", getSortCancelDate(row.etaForPrint)},
                                {"EtaForPrint", row.etaForPrint},
                                {"Qty", std::to_string(row.packs)},
                                {"extPrice", centsToDecimal(row.cents)},
                                {"Units", std::to_string(row.units)}});
  // Keys can tie: 05/02/2024 (Immediate) and 05/01/2024 both give 2024/05/01. The stable sort then
  // keeps the order of totals_.rows().
  std::stable_sort(listContent_.begin(), listContent_.end(), [](const json& a, const json& b) {
    return field(a, "CancelDateForSort") < field(b, "CancelDateForSort");
  });
  // Taken from the sums themselves, so nothing has to be parsed back from the formatted row texts.
  const cart::Totals total = totals_.totals();
  totalQty_->setText(PriceClass::stringToComma(std::to_string(total.units)));
  totalExtPrice_->setText(PriceClass::stringToCurrency(centsToDecimal(total.cents)));
  table_->reloadData();
}

std::shared_ptr<ui::TableViewCell> SubtotalViewController::cellForRowAtIndexPath(ui::TableView& table,
                                                                                  ui::IndexPath ip) {
  auto cell = std::dynamic_pointer_cast<CustomCellForSubtotal>(table.dequeueReusableCellWithIdentifier("SubtotalCell"));
  if (!cell) cell = std::make_shared<CustomCellForSubtotal>();
  // A row outside the list leaves the cell unfilled instead of indexing past the array.
  if (ip.row >= 0 && ip.row < int(listContent_.size())) cell->fill(listContent_[size_t(ip.row)]);
  return cell;
}

void SubtotalViewController::backFunc() { dismissViewControllerAnimated(true); }

}  // namespace orvo
