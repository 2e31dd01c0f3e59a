/*
 * Builds the alert's box, measures and places its parts, and runs its countdown. Changes to text
 * fields and buttons only ask for layout; `layoutSubviews` then stacks the parts from the top
 * down, which yields the box's height, and places the box last. A touch and a key press both
 * arrive as a button's TouchUpInside, which hands the display position to `onButton`, and the
 * owner maps that to its own index. The countdown's timer exists only between calls of
 * `alertsSettled` that find the alert answerable, so whatever changes which alert is in front must
 * end in that call. `setKeyButtons` has to follow `setButtons`, which clears the key positions.
 */
#include "platform/ui/AlertPanel.h"

#include <algorithm>
#include <cmath>

#include "platform/foundation/RunLoop.h"
#include "platform/foundation/Timer.h"
#include "platform/ui/Text.h"
#include "platform/ui/Window.h"

namespace ui {
namespace {

class AlertButton : public Button {
 public:
  const char* kind() const override { return "AlertButton"; }
};

constexpr double kButtonHeight = 44;
constexpr double kFieldHeight = 28;

// The message's scroll view; while the message is taller than what shows of it, a thin bar
// at its right edge shows where the part shown lies in it, as a system alert's does.
class MessageScroller : public ScrollView {
 public:
  MessageScroller() {
    bar_ = std::make_shared<View>();
    bar_->setBackgroundColor(Color::black().withAlpha(0.35));
    bar_->setCornerRadius(1.5);
    bar_->setUserInteractionEnabled(false);
    bar_->setHidden(true);
  }
  const char* kind() const override { return "AlertMessageScroller"; }
  void placeBar() {
    if (!bar_->superview()) addSubview(bar_);
    const double shown = frame().height(), whole = contentSize().height;
    // Half a point of slack keeps a rounding difference from showing a bar. Past this test `whole`
    // is above zero, so the division below is sound.
    bar_->setHidden(whole <= shown + 0.5 || shown <= 0);
    if (bar_->isHidden()) return;
    // With 100 points shown of 400, the bar is 25 long; scrolled 150 of the 300 points of travel,
    // it lies at 0.5 * 75 = 37.5 below the top of what shows.
    const double length = std::max(12.0, shown * shown / whole);
    const double travel = maximumOffset().y - minimumOffset().y;
    const double at = travel > 0 ? (contentOffset().y - minimumOffset().y) / travel : 0;
    // The bar is a subview of the scrolled content, so the offset is added to its y to hold it
    // still on the screen.
    bar_->setFrame({frame().width() - 3, contentOffset().y + std::clamp(at, 0.0, 1.0) * (shown - length), 3, length});
  }

 protected:
  void offsetChanged() override { placeBar(); }

 private:
  std::shared_ptr<View> bar_;
};

}  // namespace

AlertPanel::AlertPanel() {
  setBackgroundColor(Color::white(0.97));
  setCornerRadius(12);
  setClipsToBounds(true);
  title_ = std::make_shared<Label>();
  title_->setFont(Font::boldSystemFont(17));
  title_->setTextAlignment(TextAlignment::Center);
  title_->setNumberOfLines(0);
  message_ = std::make_shared<Label>();
  message_->setFont(Font::systemFont(13));
  message_->setTextAlignment(TextAlignment::Center);
  message_->setNumberOfLines(0);
  scroller_ = std::make_shared<MessageScroller>();
  scroller_->setClipsToBounds(true);
  scroller_->setBounces(false);
  scroller_->addSubview(message_);
  addSubview(title_);
  addSubview(scroller_);
}

// Goes by the limits of the last layout: after a new message the answer is current only once the
// panel is laid out again.
bool AlertPanel::messageScrolls() const {
  return scroller_->maximumOffset().y > scroller_->minimumOffset().y;
}

bool AlertPanel::scrollMessage(MessageScroll how, int amount) {
  // The limits scrolled within come from layout, so a message set just before must be laid out
  // first.
  layoutIfNeeded();
  return scroller_->scrollByKey(how, amount, measureText("X", message_->font()).height);
}

void AlertPanel::setButtons(const std::vector<std::string>& titles, int preferredIndex) {
  for (auto& b : buttons_) b->removeFromSuperview();
  buttons_.clear();
  preferred_ = preferredIndex;
  // The old positions could point at different buttons in the new list.
  defaultKey_ = cancelKey_ = -1;
  for (size_t i = 0; i < titles.size(); ++i) {
    auto b = std::make_shared<AlertButton>();
    b->setTitle(titles[i]);
    if (static_cast<int>(i) == preferredIndex) b->setTitleFont(Font::boldSystemFont(17));
    int index = static_cast<int>(i);
    b->addTarget(this, [this, index](Control&) {
      if (onButton) onButton(index);
    }, TouchUpInside);
    buttons_.push_back(b);
    addSubview(b);
  }
  setNeedsLayout();
}

void AlertPanel::setKeyButtons(int defaultPosition, int cancelPosition) {
  defaultKey_ = defaultPosition;
  cancelKey_ = cancelPosition;
}

bool AlertPanel::pressKeyButton(int position) {
  if (position < 0 || position >= static_cast<int>(buttons_.size())) return false;
  // The press may dismiss the alert or replace its buttons; these two references keep the panel
  // and the button alive until the call returns.
  auto keep = weak_from_this().lock();
  auto button = buttons_[static_cast<size_t>(position)];
  if (!button->isEnabled()) return false;
  button->sendActionsForControlEvents(TouchUpInside);
  return true;
}

void AlertPanel::startCountdown(foundation::Duration step, std::function<void()> tick) {
  // Ends the old timer first, so the new step is not left waiting on a timer that still runs at
  // the old one. `tick_` is set before the window settles its alerts, as `hasCountdown` reads it.
  stopCountdown();
  step_ = step;
  tick_ = std::move(tick);
  // Comes to the front (the window starts its time once it shows there).
  if (Window* w = window()) w->settleAlerts();
  alertsSettled();
}

void AlertPanel::stopCountdown() {
  if (countdown_) countdown_->invalidate();
  countdown_.reset();
  tick_ = nullptr;
}

bool AlertPanel::canBeAnswered() const {
  Window* w = window();
  return w && w->frontAlert() == this && isVisibleOnScreen();
}

// Brings the timer in line with `canBeAnswered`. When the two already agree it returns, so
// repeated calls do not restart a step under way; stopping drops the timer, and with it the part
// of the step that had passed.
void AlertPanel::alertsSettled() {
  if (!tick_) return;
  const bool runs = countdown_ && countdown_->isValid();
  if (canBeAnswered() == runs) return;
  if (runs) {
    countdown_->invalidate();
    countdown_.reset();
    return;
  }
  // The panel owns the timer, so a strong reference in the timer's function would form a cycle and
  // keep both alive.
  std::weak_ptr<View> weak = sharedView();
  countdown_ = foundation::Timer::scheduled(
      step_, true,
      [weak](foundation::Timer&) {
        auto self = std::static_pointer_cast<AlertPanel>(weak.lock());
        if (!self || !self->tick_) return;
        // The caller's tick may end the countdown or the alert; hold what it calls.
        auto tick = self->tick_;
        tick();
      },
      &foundation::RunLoop::main());
}

std::vector<std::string> AlertPanel::buttonTitles() const {
  std::vector<std::string> out;
  for (auto& b : buttons_) out.push_back(b->currentTitle());
  return out;
}

std::shared_ptr<TextField> AlertPanel::addTextField(const std::string& caption) {
  auto f = std::make_shared<TextField>();
  f->setFont(Font::systemFont(13));
  f->setBorderStyle(BorderStyle::Line);
  fields_.push_back(f);
  addSubview(f);
  std::shared_ptr<Label> label;
  if (!caption.empty()) {
    label = std::make_shared<Label>();
    label->setText(caption);
    label->setFont(Font::systemFont(13));
    addSubview(label);
  }
  // Pushed even when null: `captions_` and `fields_` share their indexes, and layout reads both
  // with one.
  captions_.push_back(label);
  setNeedsLayout();
  return f;
}

void AlertPanel::removeTextFields() {
  for (auto& f : fields_) f->removeFromSuperview();
  for (auto& c : captions_)
    if (c) c->removeFromSuperview();
  fields_.clear();
  captions_.clear();
  setNeedsLayout();
}

void AlertPanel::layoutSubviews() {
  const double w = kWidth, pad = 16;
  double y = 20;
  if (!title_->text().empty()) {
    Size s = measureText(title_->text(), title_->font(), w - 2 * pad);
    title_->setFrame({pad, y, w - 2 * pad, s.height});
    y += s.height + 4;
  } else {
    title_->setFrame({pad, y, w - 2 * pad, 0});
  }
  if (!message_->text().empty()) {
    // A message taller than the room the screen leaves it scrolls in that room (its buttons
    // stay on the screen, where a finger reaches them), as a long text scrolls inside a
    // system alert; at least a few lines of it show.
    const double fieldsHeight = fields_.empty() ? 0 : fields_.size() * (kFieldHeight + 6) + 6;
    const double buttonsHeight = buttons_.size() == 2 ? kButtonHeight : buttons_.size() * kButtonHeight;
    double screenHeight = superview() ? superview()->bounds().height() : 568;
    if (Window* win = window(); win && win->isKeyboardVisible() && superview()) {
      // Above the keyboard, below the status bar.
      const double originY = superview()->convertToWindow({0, 0}).y;
      screenHeight = std::min(screenHeight, keyboardTop() - originY) - std::max(0.0, Window::kStatusBarHeight - originY) + 20;
    }
    const double line = measureText("X", message_->font()).height;
    // Leaves 20 points above and below the box. On a 568-point screen with no title, no fields and
    // two buttons, the room is 568 - 40 - (20 + 12 + 44) = 452, and the full box is 528 high.
    // Three lines are kept even where that makes the box taller than the space.
    const double room = std::max(3 * line, screenHeight - 40 - (y + 12 + fieldsHeight + buttonsHeight));
    Size s = measureText(message_->text(), message_->font(), w - 2 * pad);
    const double height = std::min(s.height, room);
    const Rect shown{pad, y, w - 2 * pad, height};
    if (scroller_->frame() != shown) scroller_->setFrame(shown);
    scroller_->setContentSize({w - 2 * pad, s.height});
    message_->setFrame({0, 0, w - 2 * pad, s.height});
    // Within its ends, also after the message or the room changed.
    const Point lo = scroller_->minimumOffset(), hi = scroller_->maximumOffset();
    const Point at = scroller_->contentOffset();
    if (at.y < lo.y || at.y > hi.y) scroller_->setContentOffset({at.x, std::clamp(at.y, lo.y, hi.y)});
    // Needed besides `offsetChanged`, since the sizes can change while the offset stays. The cast
    // holds because the constructor makes `scroller_` a MessageScroller.
    static_cast<MessageScroller&>(*scroller_).placeBar();
    y += height;
  } else {
    scroller_->setFrame({pad, y, w - 2 * pad, 0});
    scroller_->setContentSize({w - 2 * pad, 0});
    scroller_->setContentOffset({0, 0});
    message_->setFrame({0, 0, w - 2 * pad, 0});
  }
  y += 12;
  // Captions take one column, as wide as the widest of them.
  double captionWidth = 0;
  for (auto& c : captions_)
    if (c) captionWidth = std::max(captionWidth, std::ceil(measureText(c->text(), c->font()).width) + 6);
  // Fields without a caption are indented too, so all line up. If the widest caption measures
  // 50.3, the column is 51 + 6 = 57: fields start at 73 and are 181 wide.
  for (size_t i = 0; i < fields_.size(); ++i) {
    if (captions_[i]) captions_[i]->setFrame({pad, y, captionWidth - 6, kFieldHeight});
    fields_[i]->setFrame({pad + captionWidth, y, w - 2 * pad - captionWidth, kFieldHeight});
    y += kFieldHeight + 6;
  }
  if (!fields_.empty()) y += 6;
  if (buttons_.size() == 2) {
    buttons_[0]->setFrame({0, y, w / 2, kButtonHeight});
    buttons_[1]->setFrame({w / 2, y, w / 2, kButtonHeight});
    y += kButtonHeight;
  } else {
    for (auto& b : buttons_) {
      b->setFrame({0, y, w, kButtonHeight});
      y += kButtonHeight;
    }
  }
  // Centred in the superview (the screen), or in the part of it above the keyboard.
  laidOutAboveKeyboard_ = keyboardTop();
  double sh = superview() ? superview()->bounds().height() : 568;
  double sw = superview() ? superview()->bounds().width() : 320;
  double py = std::max(20.0, (sh - y) / 2);
  if (Window* win = window(); win && win->isKeyboardVisible() && superview()) {
    // The space between the status bar and the keyboard, in the superview's coordinates.
    const double originY = superview()->convertToWindow({0, 0}).y;
    const double top = std::max(0.0, Window::kStatusBarHeight - originY);
    const double bottom = std::min(sh, laidOutAboveKeyboard_ - originY);
    // With the space running from 20 to 352 and a box 312 high, the top is (20 + 352 - 312) / 2 =
    // 30, leaving 10 points at either end.
    py = std::max(top, (top + bottom - y) / 2);
    // For a space from 20 to 300 and a box 320 high, the top becomes -20: the upper part gives
    // way, not the buttons.
    if (py + y > bottom) py = bottom - y;  // too tall: the buttons stay above the keyboard
  }
  Rect f{(sw - w) / 2, py, w, y};
  if (frame() != f) setFrame(f);
}

double AlertPanel::keyboardTop() const {
  Window* win = window();
  if (!win) return -1;
  if (!win->isKeyboardVisible()) return win->frame().height();
  return win->keyboardLayer().frame().y();
}

// Compares with the value the last layout stored, so a keyboard change needs no notice to the
// panel. Out of a window it is never stale.
bool AlertPanel::layoutIsStale() const { return window() && keyboardTop() != laidOutAboveKeyboard_; }

std::string AlertPanel::describe() const {
  std::string out = " \"" + title_->text() + "\"";
  if (!message_->text().empty()) out += " message=\"" + message_->text() + "\"";
  return out + View::describe();
}

}  // namespace ui
