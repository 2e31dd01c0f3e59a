#include "platform/ui/Window.h"

#include <algorithm>

#include "platform/ui/AlertController.h"
#include "platform/ui/AlertPanel.h"
#include "platform/ui/ViewController.h"

// The window's alerts: which one shows in front, which wait.

namespace ui {

AlertPanel* Window::frontAlert() const {
  if (alertLayer_ && !alertLayer_->isHidden())
    for (auto it = alertLayer_->subviews().rbegin(); it != alertLayer_->subviews().rend(); ++it)
      if (auto* panel = dynamic_cast<AlertPanel*>(it->get()); panel && !panel->isHidden()) return panel;
  if (auto* alert = dynamic_cast<AlertController*>(topViewController());
      alert && alert->isViewLoaded() && !alert->view().isHidden())
    return alert->panel();
  return nullptr;
}

namespace {

// The alert screens presented in the window now, in the order they were presented.
std::vector<AlertController*> presentedAlerts(const std::shared_ptr<ViewController>& root) {
  std::vector<AlertController*> out;
  for (ViewController* v = root ? root->presentedViewController() : nullptr; v; v = v->presentedViewController())
    if (auto* alert = dynamic_cast<AlertController*>(v); alert && alert->isViewLoaded()) out.push_back(alert);
  return out;
}

}  // namespace

void Window::settleAlerts() {
  ensureLayers();
  AlertPanel* before = frontAlert();
  std::vector<AlertPanel*> views;  // oldest first
  for (auto& v : alertLayer_->subviews())
    if (auto* panel = dynamic_cast<AlertPanel*>(v.get())) views.push_back(panel);
  const auto screens = presentedAlerts(root_);
  // A warning whose time runs stands in front of every other alert: the newest such alert
  // view, else the last such alert screen. The others wait behind it as they stood.
  AlertPanel* timedView = nullptr;
  for (AlertPanel* p : views)
    if (p->hasCountdown()) timedView = p;
  AlertController* timedScreen = nullptr;
  if (!timedView)
    for (AlertController* a : screens)
      if (a->panel()->hasCountdown()) timedScreen = a;
  for (AlertController* a : screens) a->setHeldBack(timedView || (timedScreen && a != timedScreen));
  if (timedScreen) timedScreen->setWaitingForAlert(false);
  // Alert views among themselves: the warning, else the newest, shows; the older ones wait.
  AlertPanel* shownView = timedView ? timedView : views.empty() ? nullptr : views.back();
  for (AlertPanel* p : views) p->setHidden(p != shownView);
  if (timedView) {
    alertLayer_->setHidden(false);
  } else if (timedScreen || std::any_of(screens.begin(), screens.end(), [](AlertController* a) {
               return !a->isWaitingForAlert();
             })) {
    // An alert screen stands: alert views wait below it (their layer, with its dimming, hidden).
    alertLayer_->setHidden(true);
  } else {
    alertLayer_->setHidden(views.empty());
    // Alert screens presented while an alert view shows wait for it; without one they show.
    for (AlertController* a : screens) a->setWaitingForAlert(!views.empty());
  }
  AlertPanel* front = frontAlert();
  if (front != before) {
    // The caret leaves an alert that went behind, and comes to the field of the one in front.
    auto* focused = dynamic_cast<View*>(Responder::firstResponder());
    for (AlertPanel* p : views)
      if (p != front && focused && focused->isDescendantOf(p)) focused->resignFirstResponder();
    focused = dynamic_cast<View*>(Responder::firstResponder());
    if (front && !front->textFields().empty() && (!focused || !focused->isDescendantOf(front)))
      front->textFields().front()->becomeFirstResponder();
  }
  // Countdowns run only in front.
  for (AlertPanel* p : views) p->alertsSettled();
  for (AlertController* a : screens) a->panel()->alertsSettled();
}

void Window::alertScreenCame(AlertController& alert) {
  ensureLayers();
  const auto& layer = alertLayer_->subviews();
  if (!alertLayer_->isHidden() &&
      std::any_of(layer.begin(), layer.end(), [](const auto& v) { return dynamic_cast<AlertPanel*>(v.get()); }))
    alert.setWaitingForAlert(true);
  settleAlerts();
}

}  // namespace ui
