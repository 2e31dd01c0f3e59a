/*
 * Gives a field a wheel of transaction types as its keyboard: asking for the input view fills the
 * rows and preselects one, and choosing a row stores its code, not its title.
 */
#include "app/payments/SettingPickerKeyboard.h"

#include "app/core/OrvoMobileAppDelegate.h"
#include "app/core/ScreenSupport.h"

namespace orvo {

std::shared_ptr<ui::View> SettingPickerKeyboard::inputView() const {
  if (!orvoDelegate_) orvoDelegate_ = OrvoMobileAppDelegate::shared();
  // The method is const but the picker takes a mutable owner; shared_from_this needs this object
  // to be held by a shared_ptr already.
  auto self = std::const_pointer_cast<SettingPickerKeyboard>(
      std::dynamic_pointer_cast<const SettingPickerKeyboard>(shared_from_this()));
  auto [picker, holder] = keyboardPicker(self);
  picker_ = picker;
  if (transactionTypeArray_.empty()) transactionTypeArray_ = {kAuthorizationOnlyTitle, kAuthorizationAndCaptureTitle};
  // The owner may set any row; one the picker does not have leaves the first row showing.
  if (initRow_ >= 0 && initRow_ < int(transactionTypeArray_.size())) picker_->selectRow(initRow_, 0, false);
  return holder;
}

int SettingPickerKeyboard::numberOfRowsInComponent(ui::PickerView&, int) { return int(transactionTypeArray_.size()); }

std::string SettingPickerKeyboard::titleForRow(ui::PickerView&, int row, int) {
  if (row < 0 || row >= int(transactionTypeArray_.size())) return {};
  return transactionTypeArray_[size_t(row)];
}

void SettingPickerKeyboard::didSelectRow(ui::PickerView& p, int row, int component) {
  // Goes by title, not row number, so row order is free; every title other than
  // kAuthorizationOnlyTitle gives the capture code.
  selectedString_ = titleForRow(p, row, component) == kAuthorizationOnlyTitle ? kAuthorizationOnlyCode
                                                                              : kAuthorizationAndCaptureCode;
}

}  // namespace orvo
