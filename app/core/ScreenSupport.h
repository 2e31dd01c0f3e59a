#pragma once
// Helpers shared by the screens: image bar buttons, a picker in a keyboard's place, and presenting an alert or screen from
// a screen that may not be on screen yet (a screen that is still loading presents on the
// next turn of the main queue). Main thread.

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "platform/foundation/DefaultsWrite.h"
#include "platform/ui/BarButtonItem.h"
#include "platform/ui/PickerView.h"
#include "platform/ui/TextField.h"
#include "platform/ui/TextView.h"
#include "platform/ui/ViewController.h"

namespace orvo {

// A bar button item holding a custom button with the named image (its frame the image's
// size at the origin), calling `action` on touch-up-inside. Without the image the button
// shows `title`.
std::shared_ptr<ui::BarButtonItem> barImageButton(const std::string& imageName, const std::string& title,
                                                  std::function<void()> action);

// A picker in a keyboard's place (320 x 216) fed and watched by `owner`, and the view that
// holds it (a text field's input view).
struct KeyboardPicker {
  std::shared_ptr<ui::PickerView> picker;
  std::shared_ptr<ui::View> holder;
};
template <class Owner>
KeyboardPicker keyboardPicker(const std::shared_ptr<Owner>& owner) {
  KeyboardPicker k{std::make_shared<ui::PickerView>(), std::make_shared<ui::View>()};
  k.picker->setFrame({0, 0, 320, 216});
  k.picker->setDelegate(std::static_pointer_cast<ui::PickerViewDelegate>(owner));
  k.picker->setDataSource(std::static_pointer_cast<ui::PickerViewDataSource>(owner));
  k.picker->setShowsSelectionIndicator(true);
  k.holder->setFrame({0, 0, 320, 216});
  k.holder->addSubview(k.picker);
  return k;
}

// Presents `vc` from `presenter` now, or on the next turns of the main queue while the
// presenter is not on screen or still presenting something else. While the app starts under
// a window, after the window's first frame (`foundation::FirstFrame`). When the tries run
// out, an alert is shown over everything all the same (`AlertClass::present`), and a screen
// that cannot come is said so (`presentScreen`).
void presentAlertWhenOnScreen(ui::ViewController& presenter, std::shared_ptr<ui::ViewController> vc);
// A one-button alert controller ("OK" running `okFunc`) presented that way.
void presentAlertWhenOnScreen(ui::ViewController& presenter, int tag, const std::string& title,
                              const std::string& message, std::function<void()> okFunc);
// The application's one-button message ("Orvo Mobile", "OK") presented that way.
void showMessageWhenOnScreen(ui::ViewController& presenter, const std::string& message);

// The message of a settings write the settings file does not hold: `what` ("Settings have"),
// " not been saved. ", then which file and why. Empty when the file holds every change. A
// write the file cannot hold is taken back by the user defaults; this says so to the user.
std::string settingsNotSavedMessage(const std::string& what);
// Runs `then` with that message for `write` (empty when the file holds it): at once, or, for a
// write put off until the first frame, once it has been made. For a screen that says "saved".
void whenSettingsWritten(foundation::DefaultsWrite write, const std::string& what,
                         std::function<void(const std::string& failed)> then);

// Holds what the user types into `field` (or `view`) to the forms the back office's answers
// read back the value that `operation` sends as `param` (`answer_forms::typedValues`): a typed
// or pasted edit whose text would not have them is not taken, as a character the field's
// keyboard lacks is not. A parameter no answer gives back holds nothing.
void holdTypedValue(ui::TextField& field, std::string_view operation, std::string_view param);
void holdTypedValue(ui::TextView& view, std::string_view operation, std::string_view param);

}  // namespace orvo
