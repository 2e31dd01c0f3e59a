/*
 * Chooses between two kinds of alert and builds their buttons. The `displayAlert` calls report
 * presses through a delegate and a tag, and a plain message uses a controller when it can. The
 * `AlertView` calls put the caller's functions into controller actions and show them through
 * `present`, which has a fallback when the screen refuses. `exceptionAlert` formats an exception
 * and sends it down the plain message path.
 */
#include "app/core/AlertClass.h"

#include "app/core/AppException.h"
#include "app/core/ScreenNavigation.h"
#include "platform/foundation/Values.h"
#include "platform/ui/AlertController.h"
#include "platform/ui/Application.h"

namespace orvo {

namespace {

// Alert controllers exist from system version 8.0 on.
bool hasAlertControllers() {
  // Compared as numbers, because as text "10.0" would sort before "8.0".
  return foundation::doubleValue(ui::Device::current().systemVersion()) >= 8.0;
}

}  // namespace

bool AlertClass::present(ui::ViewController& presenter, const std::shared_ptr<ui::AlertController>& alert) {
  if (!alert) return false;
  // Alerts with text fields leave here and never reach the legacy fallback, which could not hold
  // their fields.
  if (!alert->textFields().empty()) return presentScreen(presenter, alert, true);
  if (presenter.presentViewController(alert, true)) return true;
  alert->showOverEverything();
  // False here does not mean that nothing was shown: the fallback has just been asked to show the
  // alert, only not as a controller.
  return false;
}

std::shared_ptr<ui::AlertView> AlertClass::showLegacy(const std::string& title,
                                                      const std::string& message,
                                                      const std::string& button,
                                                      std::weak_ptr<ui::AlertViewDelegate> delegate,
                                                      int tag) {
  auto alert = std::make_shared<ui::AlertView>(title, message, std::move(delegate), button,
                                               std::vector<std::string>{});
  alert->setTag(tag);
  alert->show();
  return alert;
}

std::shared_ptr<ui::AlertView> AlertClass::displayAlert(AlertTarget target, int tag, MessageButtons btnCount,
                                                       const std::string& title, const std::string& message) {
  if (btnCount.count() == 1) {
    // A nonzero tag forces the legacy view even on new systems, since the controller built here
    // has no action handler to tell the delegate. Tag 0 with a presenter tries the controller
    // first; tag 5 with the same presenter goes straight to `showLegacy`.
    if (hasAlertControllers() && tag == 0 && target.presenter) {
      auto alert = ui::AlertController::make(title, message);
      alert->addAction(ui::AlertAction::make("OK", ui::AlertActionStyle::Default));
      // A target that cannot present now (not on screen, or already presenting) still
      // gets the message shown, as a legacy alert.
      if (target.presenter->presentViewController(alert, true)) return nullptr;
    }
    return showLegacy(title, message, "Ok", tag != 0 ? target.delegate : std::weak_ptr<ui::AlertViewDelegate>(),
                      tag);
  }
  // Null has two meanings for the caller: the controller was presented, or the count was not 1 and
  // nothing was shown.
  return nullptr;
}

std::shared_ptr<ui::AlertView> AlertClass::displayAlert(AlertTarget target, int tag, QuestionButtons,
                                                       const std::string& title, const std::string& message,
                                                       AnswerEffect no) {
  // The indexes stay "Yes" 0 and "No" 1 for the delegate; the cancel button is the declaration.
  auto alert = std::make_shared<ui::AlertView>(title, message, target.delegate, std::string(),
                                               std::vector<std::string>{"Yes", "No"});
  // 1 is the index of "No" in the list above, so cancelling counts as "No" only when that changes
  // nothing. With -1 neither button is marked as the cancel button.
  alert->setCancelButtonIndex(no == AnswerEffect::ChangesNothing ? 1 : -1);
  alert->setTag(tag);
  alert->show();
  return alert;
}

void AlertClass::AlertView(ui::ViewController& target, int tag, MessageButtons btnCount,
                           const std::string& title, const std::string& message,
                           std::function<void()> okFunc, std::function<void()>) {
  auto alert = ui::AlertController::make(title, message);
  alert->view().setTag(tag);
  // The handler keeps its own copy of `okFunc`, because it runs on the press, after this call has
  // returned. An empty function just lets the alert close.
  alert->addAction(ui::AlertAction::make(btnCount.count() == 1 ? "OK" : "Yes", ui::AlertActionStyle::Default,
                                         [okFunc](ui::AlertAction&) {
                                           if (okFunc) okFunc();
                                         }));
  present(target, alert);
}

void AlertClass::AlertView(ui::ViewController& target, int tag, QuestionButtons, const std::string& title,
                           const std::string& message, std::function<void()> yesFunc, Answer no) {
  auto alert = ui::AlertController::make(title, message);
  alert->view().setTag(tag);
  alert->addAction(ui::AlertAction::make("Yes", ui::AlertActionStyle::Default, [yesFunc](ui::AlertAction&) {
    if (yesFunc) yesFunc();
  }));
  // Read before `no` is moved into the handler; within one call the order in which arguments are
  // evaluated is not fixed.
  const ui::AlertActionStyle noStyle = no.actionStyle();
  alert->addAction(ui::AlertAction::make("No", noStyle, [no = std::move(no)](ui::AlertAction&) { no.run(); }));
  present(target, alert);
}

std::string AlertClass::exceptionMessage(const std::string& method, const std::string& name,
                                         const std::string& reason) {
  return "[F]" + method + "\n[N]" + name + "\n[M]" + reason;
}

void AlertClass::exceptionAlert(AlertTarget target, const std::string& method,
                                const std::exception& e) {
  // Five arguments and the count 1 select the message overload. Tag 0 means that no delegate is
  // told of the press, so the caller gets no callback from this alert.
  displayAlert(std::move(target), 0, 1, "Error", exceptionMessage(method, exceptionName(e), e.what()));
}

}  // namespace orvo
