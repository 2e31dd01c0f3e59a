#pragma once
// A text field whose keyboard is a picker of the card transaction type ("Authorization Only",
// "Authorization & Capture"). The chosen type is kept as its code in `selectedString`
// ("AUTH Only" or "AUTH & CAPT"; empty until a row is chosen); the field's own text is left
// alone, because its owner reads the code. The owner sets `initRow`, the row the picker opens
// on. Each time the keyboard is asked for, a new picker is made. Main thread.

#include <memory>
#include <string>
#include <vector>

#include "platform/ui/PickerView.h"
#include "platform/ui/TextField.h"

namespace orvo {

class OrvoMobileAppDelegate;

class SettingPickerKeyboard : public ui::TextField, public ui::PickerViewDataSource, public ui::PickerViewDelegate {
 public:
  static constexpr const char* kAuthorizationOnlyTitle = "Authorization Only";
  static constexpr const char* kAuthorizationAndCaptureTitle = "Authorization & Capture";
  static constexpr const char* kAuthorizationOnlyCode = "AUTH Only";
  static constexpr const char* kAuthorizationAndCaptureCode = "AUTH & CAPT";

  std::shared_ptr<ui::View> inputView() const override;

  int numberOfComponentsInPickerView(ui::PickerView&) override { return 1; }
  int numberOfRowsInComponent(ui::PickerView&, int component) override;
  std::string titleForRow(ui::PickerView&, int row, int component) override;
  void didSelectRow(ui::PickerView&, int row, int component) override;

  const std::string& selectedString() const { return selectedString_; }
  void setSelectedString(std::string s) { selectedString_ = std::move(s); }
  int initRow() const { return initRow_; }
  void setInitRow(int row) { initRow_ = row; }
  ui::PickerView* picker() const { return picker_.get(); }
  const std::vector<std::string>& transactionTypeArray() const { return transactionTypeArray_; }

 private:
  mutable OrvoMobileAppDelegate* orvoDelegate_ = nullptr;
  mutable std::shared_ptr<ui::PickerView> picker_;
  mutable std::vector<std::string> transactionTypeArray_;
  std::string selectedString_;
  int initRow_ = 0;
};

}  // namespace orvo
