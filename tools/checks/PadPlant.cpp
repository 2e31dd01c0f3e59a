// Planted places that set a text input's pad, and their look-alikes, for the pads' list
// (scripts/pad-plant) and the check of rows (scripts/check-pad-rows-test). Parsed by the build
// with the checks by type; compiled into nothing.
#include <memory>

#include "platform/ui/NumberPad.h"
#include "platform/ui/PickerView.h"
#include "platform/ui/TextField.h"
#include "platform/ui/TextView.h"

namespace planted {

// A number pad set on a field of the screen: listed, with the field in its row's name.
class Form {
 public:
  void build() {
    number_->setKeyboardType(ui::KeyboardType::NumberPad);
    email_->setKeyboardType(ui::KeyboardType::EmailAddress);  // a keyboard of letters: no pad
    number_->setPlaceholder("Qty");                           // sets no pad
  }

 private:
  std::shared_ptr<ui::TextField> number_ = std::make_shared<ui::TextField>();
  std::shared_ptr<ui::TextField> email_ = std::make_shared<ui::TextField>();
};

// A number pad as the input view of a field made here, and a picker as another's.
std::shared_ptr<ui::TextField> codeField(bool point) {
  auto field = std::make_shared<ui::TextField>();
  field->setInputView(std::make_shared<ui::NumberPad>(point));
  return field;
}
std::shared_ptr<ui::TextField> choiceField() {
  auto field = std::make_shared<ui::TextField>();
  field->setInputView(std::make_shared<ui::PickerView>());  // a wheel: no pad
  field->setInputAccessoryView(std::make_shared<ui::NumberPad>());  // the bar above: no pad
  return field;
}

// A keyboard type chosen at run time: the compiler cannot tell, so it is a pad's until a row
// shows otherwise.
void chosen(ui::TextField& field, ui::KeyboardType type) { field.setKeyboardType(type); }

// A view whose own input view is a pad, by an override.
class PadText : public ui::TextView {
 public:
  std::shared_ptr<ui::View> inputView() const override { return pad_; }

 private:
  std::shared_ptr<ui::NumberPad> pad_ = std::make_shared<ui::NumberPad>();
};

// A decimal pad with its row.
void rowed(ui::TextField& field) { field.setKeyboardType(ui::KeyboardType::DecimalPad); }

}  // namespace planted
