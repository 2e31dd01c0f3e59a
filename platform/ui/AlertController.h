#pragma once
// The alert controller: a screen presented over the full screen (the screen beneath gets
// no appearance calls) with a title, a message, actions and optional text fields. Pressing
// an action dismisses the alert, then runs the action's handler. An action's style is its
// caller's word on what it does: a cancel-style action changes nothing, and it alone (or an
// alert's lone action that is not destructive) is what a desktop's Escape takes; an alert
// without one stays up on Escape. Main thread.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/ui/AlertPanel.h"
#include "platform/ui/ViewController.h"

namespace ui {

enum class AlertActionStyle { Default, Cancel, Destructive };
enum class AlertControllerStyle { Alert, ActionSheet };

class AlertAction {
 public:
  using Handler = std::function<void(AlertAction&)>;
  static std::shared_ptr<AlertAction> make(std::string title, AlertActionStyle style, Handler handler = nullptr);
  const std::string& title() const { return title_; }
  AlertActionStyle style() const { return style_; }
  bool isEnabled() const { return enabled_; }
  void setEnabled(bool e) { enabled_ = e; }
  void run() { if (handler_) handler_(*this); }

 private:
  std::string title_;
  AlertActionStyle style_ = AlertActionStyle::Default;
  Handler handler_;
  bool enabled_ = true;
};

class AlertController : public ViewController {
 public:
  AlertController(std::string title, std::string message, AlertControllerStyle style = AlertControllerStyle::Alert);
  static std::shared_ptr<AlertController> make(std::string title, std::string message,
                                               AlertControllerStyle style = AlertControllerStyle::Alert);

  const std::string& alertTitle() const { return alertTitle_; }
  const std::string& message() const { return message_; }
  AlertControllerStyle preferredStyle() const { return style_; }
  void addAction(std::shared_ptr<AlertAction> action);
  const std::vector<std::shared_ptr<AlertAction>>& actions() const { return actions_; }
  // Adds a text field; `configure` runs on it at once (placeholder, secure entry, ...). With
  // a `caption`, a label naming the field stands on its left.
  void addTextField(const std::function<void(TextField&)>& configure = nullptr, const std::string& caption = {});
  const std::vector<std::shared_ptr<TextField>>& textFields() const { return fields_; }
  // Seconds the presentation and dismissal take (recorded with the animation).
  double transitionDuration() const { return duration_; }
  void setTransitionDuration(double d) { duration_ = d; }

  // A user's press of the action titled `title` (first match) or at `index`. False when
  // there is none or it is disabled.
  bool pressAction(const std::string& title);
  bool pressActionAtIndex(size_t index);
  AlertPanel* panel() const { return panel_.get(); }

  // For an alert that no screen can present now (its screen is not shown, or presents
  // another): shows its title, message and actions as a legacy alert over everything (the
  // window's alert layer), each button running its action, so the alert is never lost. False,
  // and nothing shown, for an alert with text fields (only the controller holds them).
  bool showOverEverything();

  // Whether it waits, hidden, for an alert view that came before it (see
  // `Window::settleAlerts`, which sets it): it shows once that alert goes.
  bool isWaitingForAlert() const { return waiting_; }
  void setWaitingForAlert(bool waiting);
  // Whether it waits, hidden, behind a warning whose time runs (an alert with a countdown,
  // which comes to the front over any other; set by `Window::settleAlerts`). It shows again,
  // as it was, once that warning goes.
  bool isHeldBack() const { return heldBack_; }
  void setHeldBack(bool held);

  void loadView() override;
  // Puts the caret in the first text field, as the platform does (once it shows).
  void viewDidAppear(bool animated) override;
  // The alert views that waited for it come.
  void viewDidDisappear(bool animated) override;

 private:
  std::string alertTitle_, message_;
  AlertControllerStyle style_;
  std::vector<std::shared_ptr<AlertAction>> actions_;
  std::vector<std::shared_ptr<TextField>> fields_;
  std::shared_ptr<AlertPanel> panel_;
  double duration_ = 0.5;
  bool pressed_ = false;
  bool waiting_ = false;
  bool heldBack_ = false;
  // Hides or shows its view as it waits or not, and moves the caret out of or into its field.
  void applyWaiting(bool wasHidden);
  // The action a desktop's Escape takes (-1: none): the cancel-style action, else a lone
  // action that is not destructive.
  int escapeIndex() const;
  std::weak_ptr<View> window_;  // the window it was presented in
};

}  // namespace ui
