/*
 * Gives one scroll view extra bottom inset while the keyboard overlaps it. The constructor
 * registers for the will-show and will-hide notifications; their handlers measure the overlap in
 * window coordinates and pass it to setAdded, which keeps the running amount. A list shared by the
 * live objects answers isAvoiding, so construction and destruction must keep it in step.
 */
#include "platform/ui/KeyboardAvoidance.h"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <vector>

#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/Values.h"
#include "platform/ui/Keyboard.h"
#include "platform/ui/ScrollView.h"

namespace ui {
namespace {

// The avoidances alive now.
std::vector<const KeyboardAvoidance*>& liveAvoidances() {
  static std::vector<const KeyboardAvoidance*> live;
  return live;
}

}  // namespace

KeyboardAvoidance::KeyboardAvoidance(std::weak_ptr<ScrollView> scrollView) : scrollView_(std::move(scrollView)) {
  liveAvoidances().push_back(this);
  auto& center = foundation::NotificationCenter::defaultCenter();
  center.addObserver(this, kKeyboardWillShowNotification, nullptr,
                     [this](const foundation::Notification& n) { keyboardWillShow(n.userInfo); });
  center.addObserver(this, kKeyboardWillHideNotification, nullptr,
                     [this](const foundation::Notification&) { keyboardWillHide(); });
}

KeyboardAvoidance::~KeyboardAvoidance() {
  // The observer blocks capture a raw this, and the live list holds raw pointers, so both must let
  // go before the object does.
  foundation::NotificationCenter::defaultCenter().removeObserver(this);
  std::erase(liveAvoidances(), this);
}

bool KeyboardAvoidance::isAvoiding(const ScrollView* scrollView) {
  for (const KeyboardAvoidance* a : liveAvoidances())
    if (a->scrollView_.lock().get() == scrollView) return true;
  return false;
}

void KeyboardAvoidance::setAdded(double added) {
  auto view = scrollView_.lock();
  if (!view) return;
  EdgeInsets inset = view->contentInset();
  // Only the difference is applied, so bottom inset set by others survives: going from 100 added
  // to 250 raises the bottom by 150, and setAdded(0) takes back exactly what was given.
  inset.bottom += added - added_;
  added_ = added;
  view->setContentInset(inset);
}

void KeyboardAvoidance::keyboardWillShow(const nlohmann::json& userInfo) {
  auto view = scrollView_.lock();
  if (!view || !view->window()) return;
  const nlohmann::json& end = foundation::valueForKey(userInfo, kKeyboardFrameEndUserInfoKey);
  const double keyboardTop = foundation::doubleValue(foundation::valueForKey(end, "y"));
  const Rect inWindow = view->convertRectToWindow(view->bounds());
  // A view ending at 568 under a keyboard top of 352 gets 216; a keyboard wholly below it gives 0.
  setAdded(std::clamp(inWindow.maxY() - keyboardTop, 0.0, inWindow.height()));

  // The field being edited, when it is inside this scroll view, goes where it shows.
  auto* focused = dynamic_cast<View*>(Responder::firstResponder());
  if (!focused || !focused->isDescendantOf(view.get())) return;
  const Rect field = focused->convertRectToWindow(focused->bounds());
  const double shownBottom = std::min(inWindow.maxY(), keyboardTop);
  Point offset = view->contentOffset();
  if (field.maxY() > shownBottom) offset.y += field.maxY() - shownBottom;
  else if (field.minY() < inWindow.minY()) offset.y -= inWindow.minY() - field.minY();
  else return;
  // The limits are read after setAdded has changed the inset.
  offset.y = std::clamp(offset.y, view->minimumOffset().y, view->maximumOffset().y);
  view->setContentOffset(offset, false);
}

void KeyboardAvoidance::keyboardWillHide() {
  auto view = scrollView_.lock();
  if (!view) return;
  setAdded(0);
  Point offset = view->contentOffset();
  const double clamped = std::clamp(offset.y, view->minimumOffset().y, view->maximumOffset().y);
  if (clamped != offset.y) view->setContentOffset({offset.x, clamped}, false);
}

}  // namespace ui
