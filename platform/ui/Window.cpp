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
#include "platform/ui/ViewController.h"

namespace ui {
namespace {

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

void Window::ensureLayers() {
  if (keyboardLayer_) return;
  keyboardLayer_ = std::make_shared<View>(Rect{0, frame().height(), frame().width(), 0});
  keyboardLayer_->setHidden(true);
  alertLayer_ = std::make_shared<View>(bounds());
  alertLayer_->setBackgroundColor(Color::black().withAlpha(0.4));
  alertLayer_->setHidden(true);
  toastLayer_ = std::make_shared<View>(bounds());
  toastLayer_->setUserInteractionEnabled(false);
  View::insertSubview(keyboardLayer_, subviews().size());
  View::insertSubview(alertLayer_, subviews().size());
  View::insertSubview(toastLayer_, subviews().size());
}

void Window::makeKeyAndVisible() {
  ensureLayers();
  keyWindowSlot() = this;
  if (!visible_) {
    visible_ = true;
    if (root_) {
      root_->beginAppearance(true, false);
      root_->endAppearance();
    }
  }
}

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
    View::insertSubview(vc->viewPtr(), 0);
  }
  if (visible_ && old) old->endAppearance();
  if (visible_ && vc) vc->endAppearance();
}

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

std::vector<View*> Window::screenViews() const {
  std::vector<View*> out;
  for (auto& s : subviews())
    for (auto& w : screens_)
      if (w.lock() == s) out.push_back(s.get());
  return out;
}

bool Window::isCovered(const View* view) const {
  auto screens = screenViews();
  bool seen = false;
  for (View* s : screens) {
    if (seen && coversScreen(s->viewController())) return true;
    if (s == view) seen = true;
  }
  return false;
}

void Window::attachScreenView(std::shared_ptr<View> view, const View*) {
  ensureLayers();
  // After the last screen view (screens stay below the application's overlays).
  size_t index = 0;
  auto screens = screenViews();
  if (!screens.empty())
    for (size_t i = 0; i < subviews().size(); ++i)
      if (subviews()[i].get() == screens.back()) index = i + 1;
  forgetGoneScreens(view.get());
  screens_.push_back(view);
  View::insertSubview(std::move(view), index);
}

void Window::forgetGoneScreens(const View* coming) {
  std::erase_if(screens_, [&](const std::weak_ptr<View>& w) {
    const auto v = w.lock();
    return !v || v.get() == coming || v->superview() != this;
  });
}

void Window::addSubview(std::shared_ptr<View> view) {
  ensureLayers();
  if (view == keyboardLayer_ || view == alertLayer_ || view == toastLayer_) return;
  for (size_t i = 0; i < subviews().size(); ++i)
    if (subviews()[i] == keyboardLayer_) return View::insertSubview(std::move(view), i);
  View::addSubview(std::move(view));
}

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

double luminance(Color c) { return 0.299 * c.r + 0.587 * c.g + 0.114 * c.b; }

// The front-most opaque background at window point `p` in `v` or its subviews (a
// navigation bar right below the status bar counts as reaching up behind it).
std::optional<Color> backdropAt(const View& v, Point p) {
  if (v.isHidden() || v.alpha() < 0.5) return std::nullopt;
  Rect reach{v.convertToWindow(v.bounds().origin), v.frame().size};
  auto* bar = dynamic_cast<const NavigationBar*>(&v);
  if (bar && bar->extendsUnderStatusBar()) reach = {reach.x(), 0, reach.width(), reach.maxY()};
  const bool inside = reach.contains(p);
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

Color Window::statusBarBackdrop() const {
  const Point middle{frame().width() / 2, kStatusBarHeight / 2};
  // The keyboard, alert and toast layers never reach the status bar.
  const View* layers[] = {keyboardLayer_.get(), alertLayer_.get(), toastLayer_.get()};
  const auto& subs = subviews();
  for (auto it = subs.rbegin(); it != subs.rend(); ++it) {
    const View* s = it->get();
    if (std::find(std::begin(layers), std::end(layers), s) != std::end(layers) || isCovered(s)) continue;
    if (auto c = backdropAt(*s, middle)) return *c;
  }
  return backgroundColor().value_or(Color::black());
}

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
    Point q{p.x - s->frame().x() + s->bounds().x(), p.y - s->frame().y() + s->bounds().y()};
    if (View* hit = s->hitTest(q)) return hit;
  }
  return this;
}

// ---- Input

void Window::sendTouch(TouchPhase phase, Point p) {
  layoutIfNeeded();
  if (phase == TouchPhase::Began) {
    if (seq_) sendTouch(TouchPhase::Cancelled, p);
    View* hit = hitTest(p);
    if (!hit || hit == this) return;
    Sequence s;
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
  Sequence s = *seq_;
  auto view = s.view.lock();
  Touch t{p, phase, tapCount_};
  if (phase == TouchPhase::Moved) {
    double dx = p.x - s.start.x, dy = p.y - s.start.y;
    if (!s.scrolling && std::hypot(dx, dy) > kDragThreshold && view) {
      // A scroll view that can move along the finger's main direction takes the drag.
      const bool horizontal = std::fabs(dx) > std::fabs(dy);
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
  seq_.reset();
  if (s.scrolling) {
    if (auto sc = std::dynamic_pointer_cast<ScrollView>(s.scroller.lock())) sc->endDrag();
    tapCount_ = 0;
    return;
  }
  if (std::hypot(p.x - s.start.x, p.y - s.start.y) > kDragThreshold) tapCount_ = 0;
  bool cancelTouches = false;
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
  if (std::none_of(screens.begin(), screens.end(), [&](View* s) { return view->isDescendantOf(s); })) return false;
  layoutIfNeeded();
  const Rect r = view->convertRectToWindow(view->bounds());
  View* hit = hitTest({r.x() + r.width() / 2, r.y() + r.height() / 2});
  return hit &&
         std::none_of(screens.begin(), screens.end(), [&](View* s) { return hit == s || hit->isDescendantOf(s); });
}

TextInput* Window::keyInput() {
  TextInput* in = activeTextInput();
  return in && heldByOverlay(dynamic_cast<View*>(in)) ? nullptr : in;
}

void Window::insertText(const std::string& text) {
  if (TextInput* in = keyInput()) in->insertText(text);
}

void Window::deleteBackward() {
  if (TextInput* in = keyInput()) in->deleteBackward();
}

void Window::pressReturn() {
  if (TextInput* in = keyInput()) in->pressReturn();
}

AlertPanel* Window::frontAlert() const {
  if (alertLayer_ && !alertLayer_->isHidden())
    for (auto it = alertLayer_->subviews().rbegin(); it != alertLayer_->subviews().rend(); ++it)
      if (auto* panel = dynamic_cast<AlertPanel*>(it->get()); panel && !panel->isHidden()) return panel;
  if (auto* alert = dynamic_cast<AlertController*>(topViewController());
      alert && alert->isViewLoaded() && !alert->view().isHidden())
    return alert->panel();
  return nullptr;
}

bool Window::pressScrollKey(ScrollKey key) {
  layoutIfNeeded();
  AlertPanel* alert = frontAlert();
  if (!alert || !alert->messageScrolls()) return false;
  auto* focused = dynamic_cast<View*>(Responder::firstResponder());
  const bool editing = focused && focused->isDescendantOf(alert);
  using How = AlertPanel::MessageScroll;
  switch (key) {
    case ScrollKey::Up: return !editing && alert->scrollMessage(How::Lines, -1);
    case ScrollKey::Down: return !editing && alert->scrollMessage(How::Lines, 1);
    case ScrollKey::PageUp: return alert->scrollMessage(How::Pages, -1);
    case ScrollKey::PageDown: return alert->scrollMessage(How::Pages, 1);
    case ScrollKey::Home: return !editing && alert->scrollMessage(How::Edge, -1);
    case ScrollKey::End: return !editing && alert->scrollMessage(How::Edge, 1);
  }
  return false;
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
  const auto& layer = alertLayer_->subviews();
  const bool alertViews =
      std::any_of(layer.begin(), layer.end(), [](const auto& v) { return dynamic_cast<AlertPanel*>(v.get()); });
  const auto screens = presentedAlerts(root_);
  const bool screenStands =
      std::any_of(screens.begin(), screens.end(), [](AlertController* a) { return !a->isWaitingForAlert(); });
  if (screenStands) {
    // Alert views wait below it (their layer, with its dimming, hidden).
    alertLayer_->setHidden(true);
    return;
  }
  const bool wasHidden = alertLayer_->isHidden();
  alertLayer_->setHidden(layer.empty());
  // Alert screens presented while an alert view shows wait for it; without one they show.
  for (AlertController* a : screens) a->setWaitingForAlert(alertViews);
  // An alert view that waited with a field gets the caret as it comes.
  if (wasHidden && !alertLayer_->isHidden())
    if (AlertPanel* front = frontAlert(); front && !front->textFields().empty()) {
      auto* focused = dynamic_cast<View*>(Responder::firstResponder());
      if (!focused || !focused->isDescendantOf(front)) front->textFields().front()->becomeFirstResponder();
    }
}

void Window::alertScreenCame(AlertController& alert) {
  ensureLayers();
  const auto& layer = alertLayer_->subviews();
  if (!alertLayer_->isHidden() &&
      std::any_of(layer.begin(), layer.end(), [](const auto& v) { return dynamic_cast<AlertPanel*>(v.get()); }))
    alert.setWaitingForAlert(true);
  settleAlerts();
}

bool Window::pressReturnKey() {
  if (AlertPanel* alert = frontAlert()) {
    if (alert->pressDefaultButton()) return true;
    // Without a default button, Return still ends the alert's own field.
    auto* focused = dynamic_cast<View*>(Responder::firstResponder());
    if (!focused || !focused->isDescendantOf(alert)) return false;
  }
  TextInput* in = keyInput();
  if (!in) return false;
  in->pressReturn();
  return true;
}

bool Window::pressEscapeKey() {
  AlertPanel* alert = frontAlert();
  return alert && alert->pressCancelButton();
}

View* Window::tabScope() {
  if (View* alert = frontAlert()) return alert;
  auto screens = screenViews();
  return screens.empty() || heldByOverlay(screens.back()) ? nullptr : screens.back();
}

namespace {

// The text fields and text views under `root` that can be edited, in screen order (top to
// bottom, left to right). Hidden, transparent or untouchable branches hold none.
std::vector<View*> editableFieldsIn(View& root) {
  struct Entry {
    View* view;
    Rect frame;
  };
  std::vector<Entry> found;
  std::vector<View*> pending{&root};
  while (!pending.empty()) {
    View* v = pending.back();
    pending.pop_back();
    if (v->isHidden() || v->alpha() <= 0.01 || !v->isUserInteractionEnabled()) continue;
    if (dynamic_cast<TextInput*>(v) && v->canBecomeFirstResponder() && v->isVisibleOnScreen())
      found.push_back({v, v->convertRectToWindow(v->bounds())});
    for (auto& sub : v->subviews()) pending.push_back(sub.get());
  }
  std::stable_sort(found.begin(), found.end(), [](const Entry& a, const Entry& b) {
    const double ay = std::round(a.frame.minY()), by = std::round(b.frame.minY());
    return ay != by ? ay < by : a.frame.minX() < b.frame.minX();
  });
  std::vector<View*> out;
  for (auto& e : found) out.push_back(e.view);
  return out;
}

// The table row that `field` sits in (its nearest cell inside `scope`), or nullptr.
TableViewCell* rowCellOf(const View* field, const View* scope) {
  for (View* v = field->superview(); v && v != scope; v = v->superview())
    if (auto* cell = dynamic_cast<TableViewCell*>(v); cell && cell->tableView()) return cell;
  return nullptr;
}

// The row after (before) `ip` in `table`, across sections; nullopt past the end.
std::optional<IndexPath> adjacentRow(const TableView& table, IndexPath ip, bool backward) {
  if (!backward) {
    for (int s = ip.section, r = ip.row + 1; s < table.numberOfSections(); ++s, r = 0)
      if (r < table.numberOfRowsInSection(s)) return IndexPath{s, r};
    return std::nullopt;
  }
  for (int s = ip.section, r = ip.row - 1; s >= 0; --s) {
    if (r >= 0 && r < table.numberOfRowsInSection(s)) return IndexPath{s, r};
    if (s > 0) r = table.numberOfRowsInSection(s - 1) - 1;
  }
  return std::nullopt;
}

// The first row (last, `backward`) of `table`; nullopt when it has none.
std::optional<IndexPath> edgeRow(const TableView& table, bool backward) {
  if (!backward) return adjacentRow(table, {0, -1}, false);
  const int last = table.numberOfSections() - 1;
  if (last < 0) return std::nullopt;
  return adjacentRow(table, {last, table.numberOfRowsInSection(last)}, true);
}

// Makes the first field (last, `backward`) of row `ip` that takes it the first responder,
// scrolling the row in when it is out of view (its cell made as scrolling makes it).
bool focusRow(TableView& table, IndexPath ip, bool backward) {
  TableViewCell* cell = table.cellForRowAtIndexPath(ip);
  if (!cell) {
    table.scrollToRowAtIndexPath(ip, ScrollPosition::None, false);
    table.layoutIfNeeded();
    cell = table.cellForRowAtIndexPath(ip);
  }
  if (!cell) return false;
  std::vector<View*> fields = editableFieldsIn(*cell);
  if (backward) std::reverse(fields.begin(), fields.end());
  for (View* f : fields)
    if (f->becomeFirstResponder()) return true;
  return false;
}

// Walks the rows of `table` from `from` (exclusive; nullopt: from the edge) towards its end
// (its start, `backward`) and focuses the first field found. A table whose remaining rows
// hold none is left scrolled as it was.
bool focusNextRow(TableView& table, std::optional<IndexPath> from, bool backward) {
  const Point offset = table.contentOffset();
  for (auto ip = from ? adjacentRow(table, *from, backward) : edgeRow(table, backward); ip;
       ip = adjacentRow(table, *ip, backward))
    if (focusRow(table, *ip, backward)) return true;
  if (table.contentOffset() != offset) {
    table.setContentOffset(offset);
    table.layoutIfNeeded();
  }
  return false;
}

}  // namespace

std::vector<View*> Window::tabOrder() {
  layoutIfNeeded();
  View* scope = tabScope();
  return scope ? editableFieldsIn(*scope) : std::vector<View*>{};
}

namespace {

// Turns `wheel` (a picker or a date picker) by `steps`, as Window::turnInputWheel says.
bool turnWheel(View& wheel, int steps, bool large) {
  if (auto* dates = dynamic_cast<DatePicker*>(&wheel)) {
    if (!dates->isEnabled()) return false;
    large ? dates->userTurn(0, steps) : dates->userTurn(steps);
    return true;
  }
  if (auto* rows = dynamic_cast<PickerView*>(&wheel)) return rows->userTurn(large ? steps * 5 : steps);
  return false;
}

}  // namespace

bool Window::turnInputWheel(int steps, bool large) {
  auto* field = dynamic_cast<TextField*>(keyInput());
  View* shown = keyboardView();
  if (!field || !shown || field->window() != this || field->inputView().get() != shown) return false;
  return turnWheel(*shown, steps, large);
}

bool Window::turnWheelAt(Point at, int steps) {
  layoutIfNeeded();
  for (View* v = hitTest(at); v; v = v->superview())
    if (dynamic_cast<DatePicker*>(v) || dynamic_cast<PickerView*>(v)) return turnWheel(*v, steps, false);
  return false;
}

bool Window::pressTabKey(bool backward) {
  const std::vector<View*> order = tabOrder();
  View* scope = tabScope();
  if (order.empty() || !scope) return false;
  // The stops of the walk, in screen order: each field outside a table's rows, and each
  // table whose rows hold fields, once, where its first field shows. A table's rows are
  // walked one by one, also those scrolled out of view, whose cells do not exist until
  // they are scrolled in.
  struct Stop {
    View* field = nullptr;
    TableView* table = nullptr;
  };
  std::vector<Stop> stops;
  auto* focused = dynamic_cast<View*>(Responder::firstResponder());
  long at = -1;
  for (View* f : order) {
    TableViewCell* cell = rowCellOf(f, scope);
    auto it = stops.end();
    if (cell)
      it = std::find_if(stops.begin(), stops.end(), [&](const Stop& s) { return s.table == cell->tableView(); });
    if (it == stops.end()) {
      stops.push_back(cell ? Stop{nullptr, cell->tableView()} : Stop{f, nullptr});
      it = stops.end() - 1;
    }
    if (f == focused) at = it - stops.begin();
  }
  const auto n = static_cast<long>(stops.size());
  // Within the focused field's table first: the fields after it in its row, then the rows
  // that follow.
  if (at >= 0 && stops[static_cast<size_t>(at)].table) {
    TableView& table = *stops[static_cast<size_t>(at)].table;
    TableViewCell* cell = rowCellOf(focused, scope);
    std::vector<View*> inRow = editableFieldsIn(*cell);
    if (backward) std::reverse(inRow.begin(), inRow.end());
    auto self = std::find(inRow.begin(), inRow.end(), focused);
    for (auto it = self == inRow.end() ? self : self + 1; it != inRow.end(); ++it)
      if ((*it)->becomeFirstResponder()) return true;
    if (auto row = table.indexPathForCell(cell); row && focusNextRow(table, row, backward)) return true;
  }
  if (at < 0) at = backward ? 0 : n - 1;  // so that the first step lands on the first (last) stop
  // A field that refuses to begin editing is passed over; a table is entered at its edge.
  for (long step = 1; step <= n; ++step) {
    const Stop& next = stops[static_cast<size_t>(((at + (backward ? -step : step)) % n + n) % n)];
    if (next.table) {
      if (focusNextRow(*next.table, std::nullopt, backward)) return true;
      continue;
    }
    if (next.field == focused) return true;
    if (next.field->becomeFirstResponder()) return true;
  }
  return false;
}

void Window::shake() {
  // As the platform routes motion: to the first responder; with none, to the screen the
  // user sees, whose chain leads through its containers to the window and the delegate.
  Responder* r = Responder::firstResponder();
  if (!r) r = topViewController();
  if (!r) r = this;
  r->motionBegan(MotionType::Shake);
  r->motionEnded(MotionType::Shake);
}

void Window::motionEnded(MotionType motion) {
  if (motion != MotionType::Shake) return;
  auto& app = Application::shared();
  if (auto d = app.delegate()) d->motionEnded(app);
}

void Window::firstResponderChanged() { updateKeyboard(); }

void Window::updateKeyboard() {
  ensureLayers();
  Responder* fr = Responder::firstResponder();
  auto* input = dynamic_cast<TextInput*>(fr);
  auto* frView = dynamic_cast<View*>(fr);
  std::shared_ptr<View> kb, accessory;
  if (fr && (input || fr->inputView()) && (!frView || frView->window() == this)) {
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
  const bool wasVisible = isKeyboardVisible();
  const Rect oldFrame = keyboardLayer_->frame();
  for (auto s : std::vector<std::shared_ptr<View>>(keyboardLayer_->subviews())) s->removeFromSuperview();
  shownKeyboard_ = nullptr;
  auto& center = foundation::NotificationCenter::defaultCenter();
  if (!kb) {
    shownFor_ = nullptr;
    keyboardLayer_->setHidden(true);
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
    avoidKeyboardAround(frView);
    nlohmann::json info = {{kKeyboardAnimationDurationUserInfoKey, kKeyboardAnimationDuration},
                           {kKeyboardFrameBeginUserInfoKey, frameJson(wasVisible ? oldFrame : Rect{0, frame().height(), f.width(), f.height()})},
                           {kKeyboardFrameEndUserInfoKey, frameJson(f)}};
    center.post(kKeyboardWillShowNotification, nullptr, info);
    center.post(kKeyboardDidShowNotification, nullptr, info);
  }
}

void Window::avoidKeyboardAround(View* field) {
  std::erase_if(avoidances_, [](const std::unique_ptr<KeyboardAvoidance>& a) { return !a->scrollView(); });
  if (!field) return;
  // The nearest scroll view around the field, unless its screen looks after one of them.
  ScrollView* nearest = nullptr;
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
