/*
 * Runs the top of the view tree: it stacks the screens, routes touches and keys, and shows the
 * keyboard for the first responder. Its subviews lie, from back to front, as screens, application
 * overlays, the keyboard layer and the alert layer, and the insertion methods keep that order.
 * `screens_` marks which subviews are screens, and hit testing, key input, the status bar and the
 * keyboard all use it to decide what is hidden behind something else. A touch is a sequence kept
 * in `seq_` from Began to Ended or Cancelled. Changes of first responder or of screens lead to
 * updateKeyboard, which rebuilds the keyboard layer and posts the notifications.
 */
#include "platform/ui/Window.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <nlohmann/json.hpp>

#include "platform/foundation/Clock.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/ui/AlertController.h"
#include "platform/ui/AlertPanel.h"
#include "platform/ui/Application.h"
#include "platform/ui/Gesture.h"
#include "platform/ui/Keyboard.h"
#include "platform/ui/KeyboardAvoidance.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/NumberPad.h"
#include "platform/ui/PickerView.h"
#include "platform/ui/ScrollView.h"
#include "platform/ui/TableView.h"
#include "platform/ui/TextField.h"
#include "platform/ui/TextView.h"
#include "platform/ui/ViewController.h"

namespace ui {
namespace {

// Returns a reference so that callers can both read and set the pointer. It owns nothing, which is
// why the destructor clears it when the key window goes.
Window*& keyWindowSlot() {
  static Window* w = nullptr;
  return w;
}

// A tap within this time and distance of the previous one counts as the next tap.
constexpr double kMultiTapSeconds = 0.35;
constexpr double kMultiTapDistance = 20;
// A finger that moves this far stops being a tap and may start a scroll.
constexpr double kDragThreshold = 10;

nlohmann::json frameJson(Rect r) {
  return {{"x", r.x()}, {"y", r.y()}, {"width", r.width()}, {"height", r.height()}};
}

// The view a responder stands in: itself, or a screen's root view (nullptr when not loaded).
const View* viewOf(const Responder* r) {
  if (auto* v = dynamic_cast<const View*>(r)) return v;
  auto* vc = dynamic_cast<const ViewController*>(r);
  return vc && vc->isViewLoaded() ? &const_cast<ViewController*>(vc)->view() : nullptr;
}

// Only a presented controller can cover what is behind it; a root never does, whatever its style.
// Styles other than these three leave the screen behind open to touches.
bool coversScreen(const ViewController* vc) {
  if (!vc || !vc->presentingViewController()) return false;
  auto s = vc->modalPresentationStyle();
  return s == ModalPresentationStyle::FullScreen || s == ModalPresentationStyle::PageSheet ||
         s == ModalPresentationStyle::FormSheet;
}

}  // namespace

Window::Window() : Window(Rect{0, 0, kScreenWidth, kScreenHeight}) {}

Window::Window(Rect frame) : View(frame) { setBackgroundColor(Color::black()); }

Window::~Window() {
  if (keyWindowSlot() == this) keyWindowSlot() = nullptr;
}

Window* Window::keyWindow() { return keyWindowSlot(); }

// Makes both layers on first use, so methods that rely on them call this first. They go in through
// View directly, because this class's addSubview ignores these two views.
void Window::ensureLayers() {
  if (keyboardLayer_) return;
  keyboardLayer_ = std::make_shared<View>(Rect{0, frame().height(), frame().width(), 0});
  keyboardLayer_->setHidden(true);
  alertLayer_ = std::make_shared<View>(bounds());
  alertLayer_->setBackgroundColor(Color::black().withAlpha(0.4));
  alertLayer_->setHidden(true);
  View::insertSubview(keyboardLayer_, subviews().size());
  View::insertSubview(alertLayer_, subviews().size());
}

void Window::makeKeyAndVisible() {
  ensureLayers();
  keyWindowSlot() = this;
  // The root gets its appearance calls only the first time. A root set later gets them from
  // setRootViewController, because `visible_` is then true.
  if (!visible_) {
    visible_ = true;
    if (root_) {
      root_->beginAppearance(true, false);
      root_->endAppearance();
    }
  }
}

// The view hierarchy changes between the begin and end appearance calls of both controllers, so
// begin still sees the old arrangement and end sees the new one. `root_` is set before that, so
// callbacks asking the window already find the new root. A null controller just removes the old
// one.
void Window::setRootViewController(std::shared_ptr<ViewController> vc) {
  ensureLayers();
  if (vc == root_) return;
  auto old = root_;
  root_ = vc;
  if (vc) vc->viewPtr()->setFrame(bounds());
  if (visible_ && old) old->beginAppearance(false, false);
  if (visible_ && vc) vc->beginAppearance(true, false);
  if (old && old->isViewLoaded()) old->view().removeFromSuperview();
  forgetGoneScreens(vc ? vc->viewPtr().get() : nullptr);
  if (vc) {
    screens_.insert(screens_.begin(), vc->viewPtr());
    // At the very back, so screens presented earlier and overlays stay above the new root.
    View::insertSubview(vc->viewPtr(), 0);
  }
  screensChanged();
  if (visible_ && old) old->endAppearance();
  if (visible_ && vc) vc->endAppearance();
}

// Goes up the chain of presented controllers first, then down into containers such as a navigation
// controller, until a controller names itself or nothing as its visible one.
ViewController* Window::topViewController() const {
  if (!root_) return nullptr;
  ViewController* v = root_.get();
  while (v->presentedViewController()) v = v->presentedViewController();
  ViewController* inner = v->visibleViewController();
  while (inner && inner != v) {
    v = inner;
    inner = v->visibleViewController();
  }
  return v;
}

// Follows the order of the subviews, not of `screens_`, so the result runs from back to front and
// its last element is the front screen.
std::vector<View*> Window::screenViews() const {
  std::vector<View*> out;
  for (auto& s : subviews())
    for (auto& w : screens_)
      if (w.lock() == s) out.push_back(s.get());
  return out;
}

// True when a covering screen lies above `view`, which must itself be a screen view; any other
// view gives false. `seen` is set after the test, so a screen does not cover itself. With a root
// and a full-screen sheet, the root is covered and the sheet is not.
bool Window::isCovered(const View* view) const {
  auto screens = screenViews();
  bool seen = false;
  for (View* s : screens) {
    if (seen && coversScreen(s->viewController())) return true;
    if (s == view) seen = true;
  }
  return false;
}

// Unlike isCovered, this takes a view at any depth and counts every screen in front, whatever its
// presentation style. Views in overlays belong to no screen and give false.
bool Window::isBehindFrontScreen(const View* view) const {
  if (!view || view->window() != this) return false;
  const auto screens = screenViews();
  // Written as i + 1 < size because size - 1 would wrap around for an empty list.
  for (size_t i = 0; i + 1 < screens.size(); ++i)
    if (view->isDescendantOf(screens[i])) return true;
  return false;
}

void Window::attachScreenView(std::shared_ptr<View> view, const View*) {
  ensureLayers();
  // After the last screen view (screens stay below the application's overlays).
  size_t index = 0;
  auto screens = screenViews();
  // With subviews root, overlay, keyboard, alert the index is 1, and the new screen lands between
  // the root and the overlay. With no screens yet it is 0.
  if (!screens.empty())
    for (size_t i = 0; i < subviews().size(); ++i)
      if (subviews()[i].get() == screens.back()) index = i + 1;
  forgetGoneScreens(view.get());
  screens_.push_back(view);
  View::insertSubview(std::move(view), index);
  screensChanged();
}

void Window::didRemoveSubview(View& subview) {
  (void)subview;
  // A dismissed screen's view has gone: the screen behind it may be in front again.
  screensChanged();
}

// Compares what should be shown with what is shown, and rebuilds only on a difference. A screen
// change that does not affect the first responder thus causes no new keyboard and no
// notifications.
void Window::screensChanged() {
  if (!keyboardLayer_) return;
  Responder* fr = Responder::firstResponder();
  const bool due = keyboardDueFor(fr);
  if (due != isKeyboardVisible() || (due && shownFor_ != fr)) updateKeyboard();
}

// `coming` is dropped too, because the caller adds it again right after; with two entries
// screenViews would list the view twice.
void Window::forgetGoneScreens(const View* coming) {
  std::erase_if(screens_, [&](const std::weak_ptr<View>& w) {
    const auto v = w.lock();
    return !v || v.get() == coming || v->superview() != this;
  });
}

// Adding puts a view just below the keyboard layer rather than on top, so overlays never hide the
// keyboard or an alert.
void Window::addSubview(std::shared_ptr<View> view) {
  ensureLayers();
  if (view == keyboardLayer_ || view == alertLayer_) return;
  for (size_t i = 0; i < subviews().size(); ++i)
    if (subviews()[i] == keyboardLayer_) return View::insertSubview(std::move(view), i);
  View::addSubview(std::move(view));
}

// `shownKeyboard_` does not own its view; the keyboard layer does, as its subview.
View* Window::keyboardView() const { return keyboardLayer_ && !keyboardLayer_->isHidden() ? shownKeyboard_ : nullptr; }

View* Window::inputViewShownFor(const Responder* responder) const {
  return responder && shownFor_ == responder ? keyboardView() : nullptr;
}

bool Window::statusBarHidden() const {
  if (Application::shared().isStatusBarHidden()) return true;
  ViewController* top = topViewController();
  return top && top->prefersStatusBarHidden();
}

namespace {

// A weighted sum in which green counts most, from 0 for black to 1 for white.
double luminance(Color c) { return 0.299 * c.r + 0.587 * c.g + 0.114 * c.b; }

// The front-most opaque background at window point `p` in `v` or its subviews (a
// navigation bar right below the status bar counts as reaching up behind it).
std::optional<Color> backdropAt(const View& v, Point p) {
  // Leaves out the whole subtree, since a hidden or faint parent hides its children as well.
  if (v.isHidden() || v.alpha() < 0.5) return std::nullopt;
  Rect reach{v.convertToWindow(v.bounds().origin), v.frame().size};
  auto* bar = dynamic_cast<const NavigationBar*>(&v);
  // A bar at y 20 and 44 high is taken to reach from 0 to 64.
  if (bar && bar->extendsUnderStatusBar()) reach = {reach.x(), 0, reach.width(), reach.maxY()};
  const bool inside = reach.contains(p);
  // Subviews of a view that does not clip may show outside it, so they are searched even when the
  // point is not inside the view itself. The front-most subview is asked first.
  if (inside || !v.clipsToBounds()) {
    const auto& subs = v.subviews();
    for (auto it = subs.rbegin(); it != subs.rend(); ++it)
      if (auto c = backdropAt(**it, p)) return c;
  }
  std::optional<Color> own = bar ? std::optional<Color>(bar->effectiveBackground()) : v.backgroundColor();
  if (inside && own && own->a >= 0.5) return own;
  return std::nullopt;
}

}  // namespace

// Samples one point, the middle of the status bar, going from the front subview to the back and
// skipping screens that are covered. The window's own background is the last resort.
Color Window::statusBarBackdrop() const {
  const Point middle{frame().width() / 2, kStatusBarHeight / 2};
  // The keyboard and alert layers never reach the status bar.
  const View* layers[] = {keyboardLayer_.get(), alertLayer_.get()};
  const auto& subs = subviews();
  for (auto it = subs.rbegin(); it != subs.rend(); ++it) {
    const View* s = it->get();
    if (std::find(std::begin(layers), std::end(layers), s) != std::end(layers) || isCovered(s)) continue;
    if (auto c = backdropAt(*s, middle)) return *c;
  }
  return backgroundColor().value_or(Color::black());
}

// Dark backdrops get light text and light ones dark text. Pure red gives 0.299 and so light
// content; pure green gives 0.587, between the two limits, where the application's own choice
// decides.
StatusBarStyle Window::effectiveStatusBarStyle() const {
  const double l = luminance(statusBarBackdrop());
  if (l < 0.35) return StatusBarStyle::LightContent;
  if (l > 0.65) return StatusBarStyle::Default;
  return Application::shared().statusBarStyle();
}

void Window::layoutSubviews() {
  ensureLayers();
  settleAlerts();
  for (auto& s : screenViews()) {
    (void)s;
  }
}

View* Window::hitTest(Point p) {
  if (isHidden() || !pointInside(p)) return nullptr;
  const auto& subs = subviews();
  for (auto it = subs.rbegin(); it != subs.rend(); ++it) {
    View* s = it->get();
    if (isCovered(s)) continue;
    // Into the subview's own coordinates: for a scroll view at y 100 scrolled by 50, a touch at y
    // 130 becomes 80.
    Point q{p.x - s->frame().x() + s->bounds().x(), p.y - s->frame().y() + s->bounds().y()};
    if (View* hit = s->hitTest(q)) return hit;
  }
  // The window itself means that nothing was hit, and sendTouch then starts no sequence.
  return this;
}

// ---- Input

void Window::sendTouch(TouchPhase phase, Point p) {
  layoutIfNeeded();
  if (phase == TouchPhase::Began) {
    // A new touch first closes one still open, so its view and recognizers always hear an end.
    if (seq_) sendTouch(TouchPhase::Cancelled, p);
    View* hit = hitTest(p);
    // Set again on each touch down, even one that hits nothing, so it never tells of an earlier
    // touch.
    pointedTextView_.reset();
    for (View* v = hit; v; v = v->superview())
      if (dynamic_cast<TextView*>(v)) {
        pointedTextView_ = v->sharedView();
        break;
      }
    if (!hit || hit == this) return;
    Sequence s;
    // Views and recognizers are held weakly: a handler may remove them in the middle of a touch,
    // and each is locked again before use.
    s.view = hit->sharedView();
    s.start = p;
    s.last = p;
    // Recognizers of the view and its ancestors; a control keeps its taps to itself.
    for (View* v = hit; v; v = v->superview())
      for (auto& g : v->gestureRecognizers()) {
        if (!g->isEnabled()) continue;
        if (v != hit && dynamic_cast<Control*>(hit) && dynamic_cast<TapGestureRecognizer*>(g.get())) continue;
        s.gestures.push_back(g);
      }
    const auto now = foundation::Clock::current().now().time_since_epoch();
    const int64_t ticks = std::chrono::duration_cast<std::chrono::microseconds>(now).count();
    double dist = std::hypot(p.x - lastTapPoint_.x, p.y - lastTapPoint_.y);
    // Measured from one touch down to the next: a second touch 0.30 seconds later and 12 points
    // away gives count 2, one 0.40 seconds later starts again at 1. A count of 0, left by a drag,
    // also starts again.
    if (tapCount_ > 0 && (ticks - lastTapTicks_) <= kMultiTapSeconds * 1e6 && dist <= kMultiTapDistance)
      ++tapCount_;
    else
      tapCount_ = 1;
    lastTapTicks_ = ticks;
    lastTapPoint_ = p;
    seq_ = s;
    Touch t{p, phase, tapCount_};
    for (auto& g : s.gestures)
      if (auto gl = g.lock()) gl->touchBegan(t);
    hit->touchesBegan({t});
    return;
  }
  if (!seq_) return;
  // A copy from before this event. Changes made during the event go to `seq_`, which is why the
  // scrolling test further down reads that one.
  Sequence s = *seq_;
  auto view = s.view.lock();
  Touch t{p, phase, tapCount_};
  if (phase == TouchPhase::Moved) {
    double dx = p.x - s.start.x, dy = p.y - s.start.y;
    if (!s.scrolling && std::hypot(dx, dy) > kDragThreshold && view) {
      // A scroll view that can move along the finger's main direction takes the drag.
      const bool horizontal = std::fabs(dx) > std::fabs(dy);
      // The innermost scroll view that can move wins; one with no room in this direction passes
      // the drag to the next one outside. If none can, the next move tries again.
      for (View* v = view.get(); v; v = v->superview()) {
        auto* sc = dynamic_cast<ScrollView*>(v);
        if (!sc || !sc->isScrollEnabled()) continue;
        Point lo = sc->minimumOffset(), hi = sc->maximumOffset();
        // A table with a refresh control can be pulled down even when its rows fit.
        auto* table = dynamic_cast<TableView*>(sc);
        const bool pullable = table && table->refreshControl() && sc->bounces();
        bool can = horizontal ? hi.x > lo.x : hi.y > lo.y || pullable;
        if (!can) continue;
        seq_->scrolling = true;
        seq_->scroller = sc->sharedView();
        // Recognizers and the view are cancelled before the drag begins, so a button under the
        // finger does not fire when it lifts. They hear nothing more of this sequence.
        for (auto& g : s.gestures)
          if (auto gl = g.lock()) gl->touchCancelled(t);
        Touch c = t;
        c.phase = TouchPhase::Cancelled;
        view->touchesCancelled({c});
        sc->beginDrag();
        break;
      }
    }
    if (seq_->scrolling) {
      if (auto sc = std::dynamic_pointer_cast<ScrollView>(seq_->scroller.lock())) {
        // Moves by the step since the last event, not since the start. From y 100 to 108 the
        // finger is within the threshold; at 115 it is 15 away, scrolling starts, and the first
        // step is 7.
        sc->dragBy(p.x - seq_->last.x, p.y - seq_->last.y);
      }
      seq_->last = p;
      return;
    }
    seq_->last = p;
    for (auto& g : s.gestures)
      if (auto gl = g.lock()) gl->touchMoved(t);
    if (view) view->touchesMoved({t});
    return;
  }
  // Closed before any handler runs, so one that sends a new touch does not find this sequence open
  // and cancel it.
  seq_.reset();
  if (s.scrolling) {
    if (auto sc = std::dynamic_pointer_cast<ScrollView>(s.scroller.lock())) sc->endDrag();
    tapCount_ = 0;
    return;
  }
  if (std::hypot(p.x - s.start.x, p.y - s.start.y) > kDragThreshold) tapCount_ = 0;
  bool cancelTouches = false;
  // Recognizers finish before the view is told, because one that recognized may turn the view's
  // end into a cancel.
  for (auto& g : s.gestures)
    if (auto gl = g.lock()) {
      if (phase == TouchPhase::Ended) {
        gl->touchEnded(t);
        if (gl->recognizedInSequence() && gl->cancelsTouchesInView()) cancelTouches = true;
      } else {
        gl->touchCancelled(t);
      }
    }
  if (!view) return;
  if (phase == TouchPhase::Cancelled || cancelTouches) {
    t.phase = TouchPhase::Cancelled;
    view->touchesCancelled({t});
  } else {
    view->touchesEnded({t});
  }
}

void Window::tap(Point p) {
  sendTouch(TouchPhase::Began, p);
  sendTouch(TouchPhase::Ended, p);
}

// With 4 steps from 0 to 100 the moves go to 25, 50, 75 and 100, and the end is at 100 too. At
// least one step is made, which also avoids dividing by zero.
void Window::drag(Point from, Point to, int steps) {
  sendTouch(TouchPhase::Began, from);
  steps = std::max(1, steps);
  for (int i = 1; i <= steps; ++i) {
    double k = static_cast<double>(i) / steps;
    sendTouch(TouchPhase::Moved, {from.x + (to.x - from.x) * k, from.y + (to.y - from.y) * k});
  }
  sendTouch(TouchPhase::Ended, to);
}

TextInput* Window::activeTextInput() const { return dynamic_cast<TextInput*>(Responder::firstResponder()); }

bool Window::heldByOverlay(const View* view) {
  if (!view || view->window() != this) return false;
  // An application overlay (the activity viewer) above the screens holds the keys meant for
  // what it covers as it holds the taps there: a tap at the view's middle would stop at it.
  const auto screens = screenViews();
  // A view inside an overlay belongs to no screen, so it is not held and keeps its keys.
  if (std::none_of(screens.begin(), screens.end(), [&](View* s) { return view->isDescendantOf(s); })) return false;
  layoutIfNeeded();
  const Rect r = view->convertRectToWindow(view->bounds());
  View* hit = hitTest({r.x() + r.width() / 2, r.y() + r.height() / 2});
  // No hit at all, as when the view's middle lies outside the window, does not count as held.
  return hit &&
         std::none_of(screens.begin(), screens.end(), [&](View* s) { return hit == s || hit->isDescendantOf(s); });
}

Responder* Window::frontResponder() const {
  Responder* r = Responder::firstResponder();
  return r && isBehindFrontScreen(viewOf(r)) ? nullptr : r;
}

// The input that typed keys go to, or nullptr when it is behind another screen or held by an
// overlay. The methods below then drop the key.
TextInput* Window::keyInput() {
  auto* in = dynamic_cast<TextInput*>(frontResponder());
  return in && heldByOverlay(dynamic_cast<View*>(in)) ? nullptr : in;
}

void Window::insertText(const std::string& text) {
  if (TextInput* in = keyInput()) in->insertText(text);
}

void Window::paste(const std::string& text) {
  if (text.empty()) return;  // nothing to bring: the selection stays
  if (TextInput* in = keyInput()) in->paste(text);
}

void Window::deleteBackward() {
  if (TextInput* in = keyInput()) in->deleteBackward();
}

void Window::pressReturn() {
  if (TextInput* in = keyInput()) in->pressReturn();
}

void Window::shake() {
  // As the platform routes motion: to the first responder; with none (or one held behind the
  // screen in front), to the screen the user sees, whose chain leads through its containers to
  // the window and the delegate.
  Responder* r = frontResponder();
  if (!r) r = topViewController();
  if (!r) r = this;
  // Both calls go to the responder chosen above, even if the first one changes the first
  // responder.
  r->motionBegan(MotionType::Shake);
  r->motionEnded(MotionType::Shake);
}

// Where a shake ends up when no responder before the window has kept it.
void Window::motionEnded(MotionType motion) {
  if (motion != MotionType::Shake) return;
  auto& app = Application::shared();
  if (auto d = app.delegate()) d->motionEnded(app);
}

void Window::firstResponderChanged() { updateKeyboard(); }

bool Window::keyboardDueFor(Responder* fr) const {
  if (!fr) return false;
  auto* frView = dynamic_cast<View*>(fr);
  if ((frView && frView->window() != this) || isBehindFrontScreen(viewOf(fr))) return false;
  // Asked last: a responder may make its input view anew each time it is asked.
  return dynamic_cast<TextInput*>(fr) || fr->inputView();
}

// Builds the keyboard layer from scratch for the current first responder, or hides it when none is
// due. A responder's own input view comes before the standard keyboards, which only text inputs
// get.
void Window::updateKeyboard() {
  ensureLayers();
  Responder* fr = Responder::firstResponder();
  auto* input = dynamic_cast<TextInput*>(fr);
  auto* frView = dynamic_cast<View*>(fr);
  std::shared_ptr<View> kb, accessory;
  if (keyboardDueFor(fr)) {
    kb = fr->inputView();
    if (!kb && input) {
      KeyboardType type = input->keyboardType();
      if (type == KeyboardType::NumberPad || type == KeyboardType::DecimalPad || type == KeyboardType::PhonePad)
        kb = std::make_shared<NumberPad>(type == KeyboardType::DecimalPad);
      else
        kb = std::make_shared<KeyboardView>(type);
    }
    accessory = fr->inputAccessoryView();
  }
  // Visibility and frame are read before the layer is emptied, since the notifications report
  // where the keyboard was.
  const bool wasVisible = isKeyboardVisible();
  const Rect oldFrame = keyboardLayer_->frame();
  // Goes through a copy, because removing a view changes the list being walked.
  for (auto s : std::vector<std::shared_ptr<View>>(keyboardLayer_->subviews())) s->removeFromSuperview();
  shownKeyboard_ = nullptr;
  auto& center = foundation::NotificationCenter::defaultCenter();
  if (!kb) {
    shownFor_ = nullptr;
    keyboardLayer_->setHidden(true);
    // Nothing is posted when no keyboard was up, so observers get a hide only after a show.
    if (wasVisible) {
      nlohmann::json info = {{kKeyboardAnimationDurationUserInfoKey, kKeyboardAnimationDuration},
                             {kKeyboardFrameBeginUserInfoKey, frameJson(oldFrame)},
                             {kKeyboardFrameEndUserInfoKey, frameJson({0, frame().height(), frame().width(), oldFrame.height()})}};
      center.post(kKeyboardWillHideNotification, nullptr, info);
      center.post(kKeyboardDidHideNotification, nullptr, info);
    }
    // Those the window kept have given their insets back; the next keyboard makes new ones.
    avoidances_.clear();
    return;
  }
  // A view without a height gets the standard one. In a window 480 high, a 216 high keyboard with
  // a bar of no height makes a layer 260 high at y 220, the bar in its top 44 and the keyboard
  // below it.
  double kbh = kb->frame().height() > 0 ? kb->frame().height() : kKeyboardHeight;
  double acch = accessory ? (accessory->frame().height() > 0 ? accessory->frame().height() : 44) : 0;
  Rect f{0, frame().height() - kbh - acch, frame().width(), kbh + acch};
  keyboardLayer_->setFrame(f);
  keyboardLayer_->setHidden(false);
  if (accessory) {
    accessory->setFrame({0, 0, f.width(), acch});
    keyboardLayer_->addSubview(accessory);
  }
  kb->setFrame({0, acch, f.width(), kbh});
  keyboardLayer_->addSubview(kb);
  shownKeyboard_ = kb.get();
  // Every responder that brings a keyboard announces it, also when the frame stays.
  const bool newResponder = shownFor_ != fr;
  shownFor_ = fr;
  if (!wasVisible || oldFrame != f || newResponder) {
    // Done before the notifications are posted, so the avoidance for this field already exists
    // when they go out.
    avoidKeyboardAround(frView);
    nlohmann::json info = {{kKeyboardAnimationDurationUserInfoKey, kKeyboardAnimationDuration},
                           {kKeyboardFrameBeginUserInfoKey, frameJson(wasVisible ? oldFrame : Rect{0, frame().height(), f.width(), f.height()})},
                           {kKeyboardFrameEndUserInfoKey, frameJson(f)}};
    center.post(kKeyboardWillShowNotification, nullptr, info);
    center.post(kKeyboardDidShowNotification, nullptr, info);
  }
}

void Window::avoidKeyboardAround(View* field) {
  // Avoidances whose scroll view has gone are dropped first, also when there is no field to look
  // after.
  std::erase_if(avoidances_, [](const std::unique_ptr<KeyboardAvoidance>& a) { return !a->scrollView(); });
  if (!field) return;
  // The nearest scroll view around the field, unless its screen looks after one of them.
  ScrollView* nearest = nullptr;
  // Starts at the parent, so a field that scrolls itself is not chosen. It goes on past the
  // nearest scroll view up to the window, because one further out that is already looked after
  // also rules out a second avoidance.
  for (View* v = field->superview(); v && v != this; v = v->superview()) {
    auto* scroller = dynamic_cast<ScrollView*>(v);
    if (!scroller) continue;
    if (KeyboardAvoidance::isAvoiding(scroller)) return;
    if (!nearest) nearest = scroller;
  }
  if (nearest)
    avoidances_.push_back(
        std::make_unique<KeyboardAvoidance>(std::static_pointer_cast<ScrollView>(nearest->shared_from_this())));
}

}  // namespace ui
