#pragma once
// The box both kinds of alert show: title, message, text fields and buttons, laid out
// in the centre of the screen. Two buttons sit side by side, any other number stacked.
// The buttons are real buttons, so taps reach them like any other. While the window
// shows a keyboard (or an input view such as a number pad) the box is centred in the
// space above it instead, so its fields and buttons stay reachable; a box too tall for
// that space keeps its buttons just above the keyboard. A message taller than the room the
// screen leaves it scrolls inside the box (a drag, the mouse wheel, `scrollMessage`), its
// title, fields and buttons staying where they are, so every line of it can be read.
//
// A warning whose time runs has a countdown (`startCountdown`): it comes to the front over
// any other alert, which waits until it goes, and its time runs only while it can be seen and
// answered. Main thread.

#include <functional>
#include <memory>

#include "platform/foundation/Clock.h"
#include <string>
#include <vector>

#include "platform/ui/Button.h"
#include "platform/ui/Label.h"
#include "platform/ui/ScrollView.h"
#include "platform/ui/TextField.h"

namespace foundation {
class Timer;
}

namespace ui {

class AlertPanel : public View {
 public:
  static constexpr double kWidth = 270;
  AlertPanel();
  const char* kind() const override { return "Alert"; }

  const std::string& title() const { return title_->text(); }
  void setTitle(std::string t) { title_->setText(std::move(t)); setNeedsLayout(); }
  const std::string& message() const { return message_->text(); }
  void setMessage(std::string m) { message_->setText(std::move(m)); setNeedsLayout(); }
  Label& titleLabel() { return *title_; }
  Label& messageLabel() { return *message_; }
  // The scroll view the message lies in: as tall as the message, or as the room left for it.
  ScrollView& messageScroller() { return *scroller_; }
  // Whether the message is taller than the part of it that shows.
  bool messageScrolls() const;
  // Scrolls the message as a desktop key does, within its ends: `amount` lines of its text,
  // or pages (what shows of it less a line), or to its end (`Edge`, by the sign of
  // `amount`); a negative amount goes up. False when the message does not scroll or is
  // there already.
  using MessageScroll = ScrollView::KeyScroll;
  bool scrollMessage(MessageScroll how, int amount);

  // Buttons in their display order, each pressing `index` through `onButton`.
  void setButtons(const std::vector<std::string>& titles, int preferredIndex = -1);
  const std::vector<std::shared_ptr<Button>>& buttons() const { return buttons_; }
  std::vector<std::string> buttonTitles() const;
  // A field; with a `caption`, a label naming it stands on its left.
  std::shared_ptr<TextField> addTextField(const std::string& caption = {});
  void removeTextFields();
  const std::vector<std::shared_ptr<TextField>>& textFields() const { return fields_; }
  int preferredIndex() const { return preferred_; }
  // The buttons (display positions, -1: none) that a desktop keyboard's Return and Escape
  // take, as the alert's owner declares them: Escape's is an answer its caller declared to
  // change nothing (a cancel-style action, a cancel button) or the alert's only answer, never
  // one chosen by its title. Set after `setButtons`, which forgets them.
  void setKeyButtons(int defaultPosition, int cancelPosition);
  // A press of the default or the cancel button; false when there is none or it is disabled.
  bool pressDefaultButton() { return pressKeyButton(defaultKey_); }
  bool pressCancelButton() { return pressKeyButton(cancelKey_); }

  // Pressing the button at display position `index`.
  std::function<void(int index)> onButton;

  // Makes the alert a warning whose time runs: `tick` is called on the main run loop after
  // each `step` of the time the alert can be seen and answered (`canBeAnswered`). Behind
  // another alert, or out of its window, its time stands still, and a step begun starts over
  // when it shows again. Such an alert comes to the front over any alert without one (the
  // window settles it as it comes: `Window::settleAlerts`). A new countdown replaces the one
  // running; `stopCountdown` ends it.
  void startCountdown(foundation::Duration step, std::function<void()> tick);
  void stopCountdown();
  bool hasCountdown() const { return static_cast<bool>(tick_); }
  // Whether the alert shows now in front of every other: it is its window's front alert and
  // visible on the screen.
  bool canBeAnswered() const;
  // The window calls it after settling its alerts: the countdown runs, or stands still.
  void alertsSettled();

  void layoutSubviews() override;
  // True when the keyboard came, went or changed height since the last layout.
  bool layoutIsStale() const override;
  std::string describe() const override;

 protected:
  // Out of its window the countdown stands still.
  void didMoveToWindow() override { alertsSettled(); }

 private:
  // The top of the keyboard in window points (the window's height when none shows).
  double keyboardTop() const;
  bool pressKeyButton(int position);
  double laidOutAboveKeyboard_ = -1;
  std::shared_ptr<Label> title_;
  std::shared_ptr<Label> message_;
  std::shared_ptr<ScrollView> scroller_;
  std::vector<std::shared_ptr<Button>> buttons_;
  std::vector<std::shared_ptr<TextField>> fields_;
  std::vector<std::shared_ptr<Label>> captions_;  // by field; nullptr: none
  int preferred_ = -1;
  int defaultKey_ = -1, cancelKey_ = -1;
  foundation::Duration step_{};
  std::function<void()> tick_;
  std::shared_ptr<foundation::Timer> countdown_;  // running while the alert can be answered
};

}  // namespace ui
