/*
 * Replaces the typed keyboard with a wheel of states: asking for the input view builds a picker
 * whose rows come from the shared state list, and a delayed step returns it to the remembered row.
 */
#include "app/customers/StatePickerKeyboard.h"

#include <chrono>

#include "app/core/OrvoMobileAppDelegate.h"
#include "app/core/ScreenSupport.h"
#include "platform/foundation/MainQueue.h"
#include "platform/foundation/Values.h"

namespace orvo {

std::shared_ptr<ui::View> StatePickerKeyboard::inputView() const {
  if (!orvoDelegate_) orvoDelegate_ = OrvoMobileAppDelegate::shared();
  auto self = std::const_pointer_cast<StatePickerKeyboard>(
      std::dynamic_pointer_cast<const StatePickerKeyboard>(shared_from_this()));
  auto [picker, holder] = keyboardPicker(self);
  picker_ = picker;
  std::weak_ptr<const StatePickerKeyboard> weak = self;
  // A field destroyed during the 200 ms wait makes this step do nothing. Since picker_ is read
  // when the step runs, the newest picker gets the row.
  foundation::MainQueue::postAfter(std::chrono::milliseconds(200), [weak] {
    if (auto s = weak.lock()) s->setSelectedRow();
  });
  return holder;
}

void StatePickerKeyboard::setSelectedRow() const {
  // A remembered row past the end, such as row 4 of 3, is not selected.
  if (picker_ && initRow_ < picker_->numberOfRowsInComponent(0)) picker_->selectRow(initRow_, 0, false);
}

int StatePickerKeyboard::numberOfRowsInComponent(ui::PickerView&, int) {
  return orvoDelegate_ ? int(orvoDelegate_->globalSO().stateArray.size()) : 0;
}

std::string StatePickerKeyboard::titleForRow(ui::PickerView&, int row, int) {
  if (!orvoDelegate_) return {};
  const auto& states = orvoDelegate_->globalSO().stateArray;
  if (row < 0 || row >= int(states.size())) return {};
  return foundation::textValue(states[size_t(row)]);
}

void StatePickerKeyboard::didSelectRow(ui::PickerView& p, int row, int component) {
  selectedString_ = titleForRow(p, row, component);
  initRow_ = row;
}

}  // namespace orvo
