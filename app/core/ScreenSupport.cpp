/*
 * Builds image bar buttons, presents alerts from screens that may not be in a window yet, words
 * the message of a failed settings write, and limits what can be typed into a field. The alert
 * functions all end in the overload taking a controller, which waits for the first frame and then
 * tries again over turns of the main queue. Settings messages come from one function that
 * synchronizes the defaults, called at once or when a postponed write has been made. Both
 * typed-value functions share one maker of the check.
 */
#include "app/core/ScreenSupport.h"

#include "app/core/AlertClass.h"
#include "app/core/AnswerForms.h"
#include "app/core/AppNames.h"
#include "app/core/JsonClass.h"
#include "app/core/OrvoMobileAppDelegate.h"
#include "app/core/ScreenNavigation.h"
#include "platform/foundation/FirstFrame.h"
#include "platform/foundation/MainQueue.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/ui/AlertController.h"
#include "platform/ui/Button.h"
#include "platform/ui/Image.h"

namespace orvo {

std::shared_ptr<ui::BarButtonItem> barImageButton(const std::string& imageName, const std::string& title,
                                                  std::function<void()> action) {
  auto image = ui::Image::named(imageName);
  // Without an image the button gets a fixed 60 by 30 frame for its title. The title is the
  // accessibility label in either case, so an image button can still be told by name.
  ui::Size size = image ? image->size() : ui::Size{60, 30};
  auto button = ui::Button::make(image ? "" : title, ui::Rect(0, 0, size.width, size.height), ui::ButtonType::Custom);
  if (image) button->setImage(image);
  button->setTitleColor(ui::Color::whiteColor());
  button->setAccessibilityLabel(title);
  // The closure holds the action and not the button, which would otherwise keep itself alive. An
  // empty action makes a touch do nothing.
  button->addTarget(button.get(), [action](ui::Control&) { if (action) action(); }, ui::TouchUpInside);
  return ui::BarButtonItem::withCustomView(button);
}

namespace {

// Tries once and posts itself again with one try fewer. A start value of 20 gives 20 ordinary
// tries, then a last call with 0 that takes the branch for the final one. If the presenter has
// gone in between, the controller is let go without being shown.
void presentWithRetries(std::weak_ptr<ui::ViewController> weakPresenter, std::shared_ptr<ui::ViewController> vc,
                        int triesLeft) {
  auto presenter = weakPresenter.lock();
  if (!presenter) return;
  if (triesLeft <= 0) {
    // The last try is never silent: an alert is shown over everything all the same, and a
    // screen that cannot come is said so.
    if (auto alert = std::dynamic_pointer_cast<ui::AlertController>(vc)) {
      AlertClass::present(*presenter, alert);
    } else {
      [[maybe_unused]] const bool shown = presentScreen(*presenter, vc);  // a refusal has been told
    }
    return;
  }
  // The order matters: `view()` is asked for only once the view is loaded, and presenting is tried
  // only inside a window. A refused presentation counts as a failed try.
  if (presenter->isViewLoaded() && presenter->view().window() && presenter->presentViewController(vc, true)) return;
  // Posting instead of looping lets the main queue do other work between tries, such as bringing
  // the presenter on screen.
  foundation::MainQueue::post([weakPresenter, vc, triesLeft] { presentWithRetries(weakPresenter, vc, triesLeft - 1); });
}

}  // namespace

void presentAlertWhenOnScreen(ui::ViewController& presenter, std::shared_ptr<ui::ViewController> vc) {
  // Raised while the app starts (the login's check of the settings), it comes in the frame
  // after the first: the first screen is painted without waiting for the alert's making.
  std::weak_ptr<ui::ViewController> weakPresenter = presenter.self<ui::ViewController>();
  foundation::FirstFrame::runAfter(
      [weakPresenter, vc = std::move(vc)] { presentWithRetries(weakPresenter, vc, 20); });
}

void presentAlertWhenOnScreen(ui::ViewController& presenter, int tag, const std::string& title,
                              const std::string& message, std::function<void()> okFunc) {
  auto alert = ui::AlertController::make(title, message);
  alert->view().setTag(tag);
  alert->addAction(ui::AlertAction::make("OK", ui::AlertActionStyle::Default, [okFunc](ui::AlertAction&) {
    if (okFunc) okFunc();
  }));
  presentAlertWhenOnScreen(presenter, alert);
}

void showMessageWhenOnScreen(ui::ViewController& presenter, const std::string& message) {
  presentAlertWhenOnScreen(presenter, 0, kAppAlertTitle, message, nullptr);
}

std::string settingsNotSavedMessage(const std::string& what) {
  auto& d = foundation::UserDefaults::standard();
  // The write is attempted here, so the problem read below is that of this attempt. With "Settings
  // have" and no stated problem, the text runs "Settings have not been saved. The settings file
  // ... could not be written."
  if (d.synchronize().written()) return {};
  std::string problem = d.saveProblem();
  if (problem.empty()) problem = "The settings file " + d.file().string() + " could not be written.";
  return what + " not been saved. " + problem;
}

// `then` is called without a check, so it must hold a function. For a failed write it runs before
// this function returns; otherwise the defaults call it, and `what` is copied because the caller
// may have returned by then.
void whenSettingsWritten(foundation::DefaultsWrite write, const std::string& what,
                         std::function<void(const std::string& failed)> then) {
  if (write.failed()) {
    then(settingsNotSavedMessage(what));
    return;
  }
  foundation::UserDefaults::standard().whenWritten([what, then = std::move(then)](bool held) {
    then(held ? std::string() : settingsNotSavedMessage(what));
  });
}

namespace {

// Gives a null form when no forms are declared for the parameter. The views are copied into
// strings because the check lives on in the field after the caller's text may have gone.
ui::TextForm typedForm(std::string_view operation, std::string_view param) {
  if (answer_forms::typedForms(operation, param).empty()) return nullptr;
  return [operation = std::string(operation), param = std::string(param)](const std::string& text) {
    return answer_forms::typedReadable(operation, param, text);
  };
}

}  // namespace

void holdTypedValue(ui::TextField& field, std::string_view operation, std::string_view param) {
  field.setTextForm(typedForm(operation, param));
}

void holdTypedValue(ui::TextView& view, std::string_view operation, std::string_view param) {
  view.setTextForm(typedForm(operation, param));
}

}  // namespace orvo
