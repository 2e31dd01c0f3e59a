/*
 * Builds the row's labels, quantity field and stepper once, then keeps the derived texts in step
 * with the quantity. The field's text is the source of truth: layout, a stepper press and the
 * keypad's Done button each end in updateItemInfo, which reads that text back. The stepper
 * supplies only the direction of a press, judged against oldValue_. New item info therefore shows
 * only after a layout pass or a call to updateItemInfo.
 */
#include "app/orders/CustomCellForMultiColor.h"

#include <cmath>
#include <cstdio>

#include "app/orders/OrderCart.h"
#include "app/orders/PriceClass.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/ui/Text.h"
#include "platform/ui/Toolbar.h"

namespace orvo {

namespace {

std::shared_ptr<ui::RowTextLabel> addLabel(ui::View& to, ui::Rect frame, double size, bool bold = false) {
  auto l = ui::makeView<ui::RowTextLabel>(frame);
  l->setFont(bold ? ui::Font::boldSystemFont(size) : ui::Font::systemFont(size));
  to.addSubview(l);
  return l;
}

}  // namespace

CustomCellForMultiColor::CustomCellForMultiColor() : ui::TableViewCell(ui::CellStyle::Default, "MultiColorCell") {
  ui::View& c = contentView();
  color_ = addLabel(c, {5, 4, 70, 22}, 14, true);
  color_->setTextColor(ui::Color::whiteColor());
  color_->setTextAlignment(ui::TextAlignment::Center);
  bundleUpc_ = addLabel(c, {80, 4, 110, 22}, 13, true);
  packOrUpc_ = addLabel(c, {195, 4, 120, 22}, 12, true);
  packOrUpc_->setTextColor(ui::Color::whiteColor());
  packOrUpc_->setTextAlignment(ui::TextAlignment::Center);
  price_ = addLabel(c, {5, 30, 120, 18}, 12);
  eta_ = addLabel(c, {130, 30, 88, 18}, 11);
  atsStatus_ = addLabel(c, {5, 50, 30, 18}, 11, true);
  atsStatus_->setText("ATS");
  ats_ = addLabel(c, {35, 50, 40, 18}, 11);
  otsStatus_ = addLabel(c, {80, 50, 30, 18}, 11, true);
  otsStatus_->setText("OTS");
  ots_ = addLabel(c, {110, 50, 40, 18}, 11);
  unitQty_ = addLabel(c, {150, 50, 40, 18}, 11);
  extPrice_ = addLabel(c, {5, 68, 150, 18}, 12, true);
  // The quantity box above its stepper, in one column right of the date.
  qty_ = ui::makeView<ui::TextField>({222, 28, ui::Stepper::kWidth, 26});
  qty_->setKeyboardType(ui::KeyboardType::NumberPad);
  qty_->setTextAlignment(ui::TextAlignment::Center);
  qty_->setBorderStyle(ui::BorderStyle::RoundedRect);
  qty_->setAccessibilityLabel("Quantity");
  c.addSubview(qty_);
  stepper_ = std::make_shared<ui::Stepper>();
  stepper_->setFrame({222, 57, ui::Stepper::kWidth, ui::Stepper::kHeight});
  stepper_->setMaximumValue(9999);
  // The callback holds a plain this, so the stepper must not fire once the cell is gone.
  stepper_->addTarget(this, [this](ui::Control&) { stepperQtyFunc(); }, ui::ValueChanged);
  c.addSubview(stepper_);
  warning1_ = addLabel(c, {5, 89, 310, 14}, 10);
  warning2_ = addLabel(c, {5, 103, 310, 14}, 10);
  // Nothing in the cell unhides these strips; whoever fills them must. The lower one ends at 103 +
  // 14 = 117, the least row height that shows both.
  for (auto* w : {warning1_.get(), warning2_.get()}) {
    w->setTextColor(ui::Color::whiteColor());
    w->setBackgroundColor(ui::Color::orange());
    w->setHidden(true);
  }
  // The number pad's "Done" bar.
  auto bar = std::make_shared<ui::Toolbar>();
  bar->setItems({ui::BarButtonItem::withSystemItem(ui::BarButtonSystemItem::FlexibleSpace),
                 ui::BarButtonItem::withTitle(ui::localizedString("Done"), ui::BarButtonItemStyle::Plain,
                                              [this](ui::BarButtonItem&) { doneClicked(); })});
  qty_->setInputAccessoryView(bar);
}

void CustomCellForMultiColor::doneClicked() {
  // Runs first, so the field already holds the normalised number when focus leaves.
  updateItemInfo();
  qty_->resignFirstResponder();
}

void CustomCellForMultiColor::layoutSubviews() {
  ui::TableViewCell::layoutSubviews();
  // Resynchronises after the quantity was set from outside; otherwise the next press would be
  // compared with a stale value.
  oldValue_ = cart::doubleOf(qty_->text());
  stepper_->setValue(oldValue_);
  updateItemInfo();
}

void CustomCellForMultiColor::stepperQtyFunc() {
  qty_->resignFirstResponder();
  const double cur = cart::doubleOf(qty_->text());
  if (stepper_->value() > oldValue_) {
    // The limit is tested against the quantity before the step: with a limit of 12, 11 may become
    // 12, but at 12 the press is refused. A flagged row with limit 0 refuses every step up.
    if (info_.overbookingLimitFlag && (info_.overbookingLimit <= 0 || double(info_.overbookingLimit) <= cur)) {
      stepper_->setValue(cur);
      foundation::NotificationCenter::defaultCenter().post(kShowOverbookedWarning, nullptr);
    } else {
      oldValue_ += 1;
      stepper_->setValue(cur + 1);
    }
  } else {
    oldValue_ -= 1;
    stepper_->setValue(cur - 1);
  }
  // Read back from the stepper, so the remembered value and the field match what it accepted.
  oldValue_ = stepper_->value();
  char text[32];
  std::snprintf(text, sizeof text, "%.f", stepper_->value());
  qty_->setText(text);
  updateItemInfo();
}

void CustomCellForMultiColor::updateItemInfo() {
  const int qty = cart::intOf(qty_->text());
  // Widened before multiplying, so a large quantity cannot overflow int.
  const long long units = static_cast<long long>(info_.unitSum) * qty;
  qty_->setText(std::to_string(qty));
  // Blank when pieces equal the quantity, as with packs of one or a quantity of 0.
  unitQty_->setText(units == qty ? std::string() : std::to_string(units));
  // Price is per piece: 3 packs of 6 at 12.50 give 18 pieces and 22500 cents, shown as 225.00.
  extPrice_->setText(PriceClass::stringToCurrency(centsToDecimal(cart::centsTimes(cart::centsOf(info_.price), units))));
  const ui::Color blue = ui::Color::blue(), red = ui::Color::red();
  atsStatus_->setTextColor(info_.ats_status ? blue : red);
  otsStatus_->setTextColor(info_.ots_status ? blue : red);
}

}  // namespace orvo
