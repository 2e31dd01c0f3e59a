#include "platform/ui/AlertController.h"

#include "platform/ui/AlertView.h"
#include "platform/ui/Window.h"

namespace ui {

std::shared_ptr<AlertAction> AlertAction::make(std::string title, AlertActionStyle style, Handler handler) {
  auto a = std::make_shared<AlertAction>();
  a->title_ = std::move(title);
  a->style_ = style;
  a->handler_ = std::move(handler);
  return a;
}

AlertController::AlertController(std::string title, std::string message, AlertControllerStyle style)
    : alertTitle_(std::move(title)), message_(std::move(message)), style_(style) {
  setModalPresentationStyle(ModalPresentationStyle::OverFullScreen);
  setModalTransitionStyle(ModalTransitionStyle::CrossDissolve);
  panel_ = std::make_shared<AlertPanel>();
  panel_->setTitle(alertTitle_);
  panel_->setMessage(message_);
}

std::shared_ptr<AlertController> AlertController::make(std::string title, std::string message,
                                                       AlertControllerStyle style) {
  return std::make_shared<AlertController>(std::move(title), std::move(message), style);
}

void AlertController::addAction(std::shared_ptr<AlertAction> action) {
  if (!action) return;
  actions_.push_back(std::move(action));
  // Two actions sit side by side with the cancel action on the left; otherwise in order.
  std::vector<std::string> titles;
  for (auto& a : actions_) titles.push_back(a->title());
  int preferred = -1;
  panel_->setButtons(titles, preferred);
  panel_->onButton = [this](int index) { pressActionAtIndex(static_cast<size_t>(index)); };
  // Return takes the first default-style action of an alert that Escape does not take.
  const int cancelKey = escapeIndex();
  int defaultKey = -1;
  for (size_t i = 0; i < actions_.size() && defaultKey < 0 && style_ == AlertControllerStyle::Alert; ++i)
    if (actions_[i]->style() == AlertActionStyle::Default && static_cast<int>(i) != cancelKey)
      defaultKey = static_cast<int>(i);
  if (actions_.size() == 1 && cancelKey == 0) defaultKey = 0;
  panel_->setKeyButtons(defaultKey, cancelKey);
}

int AlertController::escapeIndex() const {
  // The cancel-style action is its caller's word that it changes nothing; a title ("No",
  // "Cancel") says nothing of what an action does. A lone action that destroys nothing is the
  // only answer there is.
  for (size_t i = 0; i < actions_.size(); ++i)
    if (actions_[i]->style() == AlertActionStyle::Cancel) return static_cast<int>(i);
  if (actions_.size() == 1 && actions_[0]->style() != AlertActionStyle::Destructive) return 0;
  return -1;
}

void AlertController::addTextField(const std::function<void(TextField&)>& configure, const std::string& caption) {
  auto f = panel_->addTextField(caption);
  fields_.push_back(f);
  if (configure) configure(*f);
}

void AlertController::loadView() {
  auto v = std::make_shared<View>(Rect{0, 0, Window::kScreenWidth, Window::kScreenHeight});
  v->setBackgroundColor(Color::black().withAlpha(0.4));
  v->addSubview(panel_);
  panel_->setNeedsLayout();
  setView(v);
}

void AlertController::viewDidAppear(bool) {
  if (Window* w = view().window()) {
    window_ = w->sharedView();
    w->alertScreenCame(*this);
  }
  if (!waiting_ && !heldBack_ && !fields_.empty()) fields_.front()->becomeFirstResponder();
}

void AlertController::viewDidDisappear(bool) {
  waiting_ = false;
  heldBack_ = false;
  if (auto w = std::dynamic_pointer_cast<Window>(window_.lock())) w->settleAlerts();
}

void AlertController::setWaitingForAlert(bool waiting) {
  if (waiting == waiting_) return;
  const bool wasHidden = waiting_ || heldBack_;
  waiting_ = waiting;
  applyWaiting(wasHidden);
}

void AlertController::setHeldBack(bool held) {
  if (held == heldBack_) return;
  const bool wasHidden = waiting_ || heldBack_;
  heldBack_ = held;
  applyWaiting(wasHidden);
}

void AlertController::applyWaiting(bool wasHidden) {
  const bool hidden = waiting_ || heldBack_;
  if (!isViewLoaded() || hidden == wasHidden) return;
  view().setHidden(hidden);
  if (hidden) {
    for (auto& f : fields_)
      if (f->isFirstResponder()) f->resignFirstResponder();
  } else if (!fields_.empty() && isVisible()) {
    fields_.front()->becomeFirstResponder();
  }
}

bool AlertController::pressAction(const std::string& title) {
  for (size_t i = 0; i < actions_.size(); ++i)
    if (actions_[i]->title() == title) return pressActionAtIndex(i);
  return false;
}

bool AlertController::pressActionAtIndex(size_t index) {
  if (index >= actions_.size() || !actions_[index]->isEnabled() || pressed_) return false;
  pressed_ = true;
  auto keep = self<AlertController>();
  auto action = actions_[index];
  for (auto& f : fields_)
    if (f->isFirstResponder()) f->resignFirstResponder();
  dismissViewControllerAnimated(true, [action] { action->run(); });
  return true;
}

namespace {

// Runs the actions of an alert shown as a legacy alert: button `i` is action `i`. It keeps
// itself alive until the alert goes (the alert holds its delegate weakly).
class ActionsDelegate : public AlertViewDelegate {
 public:
  explicit ActionsDelegate(std::vector<std::shared_ptr<AlertAction>> actions) : actions_(std::move(actions)) {}
  void keepUntilDismissed(std::shared_ptr<ActionsDelegate> self) { self_ = std::move(self); }
  void clickedButtonAtIndex(AlertView&, int index) override {
    if (index >= 0 && size_t(index) < actions_.size() && actions_[size_t(index)]->isEnabled())
      actions_[size_t(index)]->run();
  }
  void didDismissWithButtonIndex(AlertView&, int) override { self_.reset(); }

 private:
  std::vector<std::shared_ptr<AlertAction>> actions_;
  std::shared_ptr<ActionsDelegate> self_;
};

}  // namespace

bool AlertController::showOverEverything() {
  if (!fields_.empty()) return false;
  std::vector<std::string> titles;
  for (auto& a : actions_) titles.push_back(a->title());
  if (titles.empty()) titles.push_back("OK");
  auto delegate = std::make_shared<ActionsDelegate>(actions_);
  delegate->keepUntilDismissed(delegate);
  // Button `i` is action `i`; the cancel button is the action Escape takes here, or none.
  auto legacy = std::make_shared<AlertView>(alertTitle_, message_, delegate, std::string(), std::move(titles));
  legacy->setCancelButtonIndex(actions_.empty() ? 0 : escapeIndex());
  legacy->setTag(isViewLoaded() ? view().tag() : 0);
  legacy->show();
  return true;
}

}  // namespace ui
