/*
 * Implements the responder chain and the view tree: parent links, coordinates, hit testing,
 * autoresizing and layout. One weak reference shared by all responders names the first responder,
 * and changes to it are reported to the key window. Edits to the tree keep subviews_ and
 * superview_ in step and then tell a subtree that its window changed, which is also where a first
 * responder leaving the screen is cleared. Resizing or adding a view marks it for layout, and
 * layoutIfNeeded does that work later, from parent to children.
 */
#include "platform/ui/View.h"

#include <algorithm>
#include <cstdio>

#include "platform/ui/Animation.h"
#include "platform/ui/Gesture.h"
#include "platform/ui/ViewController.h"
#include "platform/ui/Window.h"

namespace ui {
namespace {
// Being weak, it reads as no first responder once the responder is destroyed.
std::weak_ptr<Responder>& currentFirstResponder() {
  static std::weak_ptr<Responder> r;
  return r;
}
// True while one responder hands over to the next: the keyboard stays up in between.
bool handingOver = false;

// Silent during a handover, so the window does not react to the moment when there is no first
// responder.
void notifyWindow() {
  if (handingOver) return;
  if (Window* w = Window::keyWindow()) w->firstResponderChanged();
}
}  // namespace

Point Touch::locationIn(const View* view) const {
  return view ? view->convertFromWindow(windowLocation) : windowLocation;
}

// ---- Responder

Responder::~Responder() = default;

// The pointer is borrowed: the lock ends with this statement, so it stays valid only while
// something else owns the responder.
Responder* Responder::firstResponder() { return currentFirstResponder().lock().get(); }

bool Responder::isFirstResponder() const { return firstResponder() == this; }

bool Responder::becomeFirstResponder() {
  if (!canBecomeFirstResponder()) return false;
  Responder* old = firstResponder();
  if (old == this) return true;
  std::weak_ptr<Responder> self = weak_from_this();
  // Only a responder owned by a shared pointer can be recorded. This is checked before the old one
  // is asked to resign, so that a failure here changes nothing.
  if (self.expired()) return false;
  if (old) {
    handingOver = true;
    bool resigned = old->resignFirstResponder();
    // Must be reset before notifyWindow below, or the window would miss the new first responder
    // too.
    handingOver = false;
    if (!resigned) return false;
  }
  currentFirstResponder() = self;
  notifyWindow();
  return true;
}

// The default agrees to resign, and also returns true when this was not first responder. An
// override that returns false blocks the handover in becomeFirstResponder.
bool Responder::resignFirstResponder() {
  if (isFirstResponder()) {
    currentFirstResponder().reset();
    notifyWindow();
  }
  return true;
}

void Responder::clearFirstResponder(const Responder* r) {
  if (firstResponder() == r) {
    currentFirstResponder().reset();
    notifyWindow();
  }
}

void Responder::touchesBegan(const Touches& t) { if (auto n = nextResponder()) n->touchesBegan(t); }
void Responder::touchesMoved(const Touches& t) { if (auto n = nextResponder()) n->touchesMoved(t); }
void Responder::touchesEnded(const Touches& t) { if (auto n = nextResponder()) n->touchesEnded(t); }
void Responder::touchesCancelled(const Touches& t) { if (auto n = nextResponder()) n->touchesCancelled(t); }
void Responder::motionBegan(MotionType m) { if (auto n = nextResponder()) n->motionBegan(m); }
void Responder::motionEnded(MotionType m) { if (auto n = nextResponder()) n->motionEnded(m); }

// ---- View

View::View() = default;
View::View(Rect frame) : frame_(frame) {}

// Subviews and recognizers can outlive this view through other shared pointers, so their plain
// back pointers are cleared.
View::~View() {
  for (auto& s : subviews_) s->superview_ = nullptr;
  for (auto& g : gestures_) g->view_ = nullptr;
}

namespace {

// One axis of autoresizing: the flexible parts among the leading margin, the size and the
// trailing margin share `delta` in proportion to their sizes (equally when all are zero).
void resizeAxis(double& origin, double& size, double parentSize, double delta, bool flexLead, bool flexSize,
                bool flexTrail) {
  // Lead 20, size 100 and trail 80 fill a parent of 200. If it grows by 50 with both margins
  // flexible, the origin moves by 50 * 20 / 100 = 10, and the trailing margin gets the other 40
  // without being stored.
  const double lead = origin, trail = parentSize - origin - size;
  double parts[3] = {flexLead ? std::max(0.0, lead) : 0, flexSize ? std::max(0.0, size) : 0,
                     flexTrail ? std::max(0.0, trail) : 0};
  const int count = int(flexLead) + int(flexSize) + int(flexTrail);
  if (count == 0) return;
  double total = parts[0] + parts[1] + parts[2];
  // Nothing to be in proportion to, and dividing by zero must be avoided: each flexible part
  // counts as 1 instead.
  if (total <= 0) {
    parts[0] = flexLead, parts[1] = flexSize, parts[2] = flexTrail;
    total = count;
  }
  origin += delta * parts[0] / total;
  size = std::max(0.0, size + delta * parts[1] / total);
}

}  // namespace

// The order matters: subviews follow their masks first, then sizeChanged runs, then the frame
// handler, so both callbacks see resized subviews. Setting an equal frame triggers none of this,
// and a pure move calls only the handler.
void View::setFrame(Rect frame) {
  const Rect old = frame_;
  bool resized = frame.size != frame_.size;
  frame_ = frame;
  if (resized) {
    needsLayout_ = true;
    if (autoresizesSubviews_) {
      const double dw = frame.width() - old.width(), dh = frame.height() - old.height();
      // A copy, since setFrame on a subview can run a handler that changes this list.
      for (auto& sub : std::vector<std::shared_ptr<View>>(subviews_)) {
        const unsigned m = sub->autoresizingMask_;
        if (m == AutoresizingNone) continue;
        Rect f = sub->frame_;
        double x = f.x(), y = f.y(), w = f.width(), h = f.height();
        resizeAxis(x, w, old.width(), dw, m & FlexibleLeftMargin, m & FlexibleWidth, m & FlexibleRightMargin);
        resizeAxis(y, h, old.height(), dh, m & FlexibleTopMargin, m & FlexibleHeight, m & FlexibleBottomMargin);
        sub->setFrame({x, y, w, h});
      }
    }
    sizeChanged();
  }
  if (frameChanged_ && (resized || frame.origin != old.origin)) frameChanged_(*this, old);
}

// Goes through setFrame, so the frame handler and any override of setFrame see the move.
void View::setCenter(Point c) {
  setFrame({c.x - frame_.width() / 2, c.y - frame_.height() / 2, frame_.width(), frame_.height()});
}

// The nearest tint set on the way up wins. The system blue at the end means the result holds a
// colour even when no view sets one.
std::optional<Color> View::tintColor() const {
  for (const View* v = this; v; v = v->superview_)
    if (v->tint_) return v->tint_;
  return Color::systemBlue();
}

void View::addSubview(std::shared_ptr<View> view) { insertSubview(std::move(view), subviews_.size()); }

void View::insertSubview(std::shared_ptr<View> view, size_t index) {
  // A null view or the view itself is ignored; inserting a deeper ancestor is not checked for, so
  // callers must not create a cycle.
  if (!view || view.get() == this) return;
  if (view->superview_ == this) {
    auto it = std::find(subviews_.begin(), subviews_.end(), view);
    size_t old = static_cast<size_t>(it - subviews_.begin());
    subviews_.erase(it);
    // Erasing shifts later views down by one. Moving A to index 2 in [A, B, C] turns the index
    // into 1 and gives [B, A, C], so A still lands just before C.
    if (index > old) --index;
    subviews_.insert(subviews_.begin() + static_cast<std::ptrdiff_t>(std::min(index, subviews_.size())), view);
    return;
  }
  // Read before the view leaves its old parent, because window() follows the superview links.
  Window* oldWindow = view->window();
  if (view->superview_) view->removeFromSuperview();
  view->superview_ = this;
  subviews_.insert(subviews_.begin() + static_cast<std::ptrdiff_t>(std::min(index, subviews_.size())), view);
  needsLayout_ = true;
  if (window() != oldWindow) view->notifyMovedToWindow();
}

// When `sibling` is not a direct subview, the view goes to the front.
void View::insertSubviewAbove(std::shared_ptr<View> view, const View* sibling) {
  for (size_t i = 0; i < subviews_.size(); ++i)
    if (subviews_[i].get() == sibling) return insertSubview(std::move(view), i + 1);
  addSubview(std::move(view));
}

// When `sibling` is not a direct subview, the view goes to the back.
void View::insertSubviewBelow(std::shared_ptr<View> view, const View* sibling) {
  for (size_t i = 0; i < subviews_.size(); ++i)
    if (subviews_[i].get() == sibling) return insertSubview(std::move(view), i);
  insertSubview(std::move(view), 0);
}

void View::removeFromSuperview() {
  View* parent = superview_;
  if (!parent) return;
  // The parent's list may hold the last owner. This keeps the view alive through the erase and the
  // calls after it.
  auto keep = sharedView();
  bool hadWindow = window() != nullptr;
  auto& s = parent->subviews_;
  s.erase(std::remove(s.begin(), s.end(), keep), s.end());
  superview_ = nullptr;
  // The link is already cut, so window() answers null while the subtree is being told.
  if (hadWindow) notifyMovedToWindow();
  parent->didRemoveSubview(*this);
}

void View::notifyMovedToWindow() {
  if (!window()) {
    // A responder that leaves the screen stops being first responder.
    Responder* fr = firstResponder();
    if (auto* frView = dynamic_cast<View*>(fr); frView && (frView == this || frView->isDescendantOf(this)))
      clearFirstResponder(fr);
  }
  didMoveToWindow();
  // A copy, because didMoveToWindow in a subview may add or remove its siblings.
  auto copy = subviews_;
  for (auto& s : copy) s->notifyMovedToWindow();
}

void View::bringSubviewToFront(const View* view) {
  for (auto it = subviews_.begin(); it != subviews_.end(); ++it)
    if (it->get() == view) {
      // Held across the erase, which could otherwise destroy the view before it is put back.
      auto v = *it;
      subviews_.erase(it);
      subviews_.push_back(v);
      return;
    }
}

void View::sendSubviewToBack(const View* view) {
  for (auto it = subviews_.begin(); it != subviews_.end(); ++it)
    if (it->get() == view) {
      auto v = *it;
      subviews_.erase(it);
      subviews_.insert(subviews_.begin(), v);
      return;
    }
}

// Untagged views have tag 0, so a search for 0 stops at the first of them, often this view itself.
View* View::viewWithTag(int tag) {
  if (tag_ == tag) return this;
  for (auto& s : subviews_)
    if (View* v = s->viewWithTag(tag)) return v;
  return nullptr;
}

bool View::isDescendantOf(const View* ancestor) const {
  for (const View* v = this; v; v = v->superview_)
    if (v == ancestor) return true;
  return false;
}

// The window is the root of the tree, and a window answers itself. Any other root means the view
// is not in a window.
Window* View::window() const {
  const View* v = this;
  while (v->superview_) v = v->superview_;
  return dynamic_cast<Window*>(const_cast<View*>(v));
}

Point View::convertToWindow(Point p) const {
  // From bounds coordinates to the superview's, up to the top of the tree (the window,
  // whose coordinates are the screen's).
  for (const View* v = this; v->superview_; v = v->superview_) {
    // In a scroll view at y = 64 with offset 200, the content point y = 250 lies at 250 + 64 - 200
    // = 114 in the superview.
    p.x += v->frame_.x() - v->boundsOrigin_.x;
    p.y += v->frame_.y() - v->boundsOrigin_.y;
  }
  return p;
}

Point View::convertFromWindow(Point p) const {
  // The conversion only shifts points, so where (0, 0) lands is enough to undo it: in that example
  // 0 lands at -136, and 114 + 136 is 250 again.
  Point zero = convertToWindow({0, 0});
  return {p.x - zero.x, p.y - zero.y};
}

Rect View::convertRectToWindow(Rect r) const { return {convertToWindow(r.origin), r.size}; }

bool View::endEditing(bool force) {
  auto* fr = dynamic_cast<View*>(firstResponder());
  if (!fr || !(fr == this || fr->isDescendantOf(this))) return true;
  if (fr->resignFirstResponder()) return true;
  if (force) clearFirstResponder(fr);
  // Reached only after a refusal: with `force` the responder has just been cleared, without it the
  // responder stays.
  return force;
}

bool View::isVisibleOnScreen() const {
  Window* w = window();
  if (!w) return false;
  for (const View* v = this; v; v = v->superview_) {
    // Each alpha is tested by itself rather than multiplied, so 0.1 inside 0.1 still counts as
    // visible.
    if (v->hidden_ || v->alpha_ <= 0.01) return false;
    // The window is asked about its direct subview that holds this view, which v reaches just
    // before the window.
    if (v->superview_ == w && w->isCovered(v)) return false;
  }
  return true;
}

bool View::pointInside(Point p) const { return bounds().contains(p); }

View* View::hitTest(Point p) {
  if (hidden_ || !interaction_ || alpha_ <= 0.01) return nullptr;
  // Checked before the subviews, so a part of a subview that sticks out of this view gets no
  // touches, even when it is not clipped.
  if (!pointInside(p)) return nullptr;
  // Back to front order means the last subview is on top, so it is asked first.
  for (auto it = subviews_.rbegin(); it != subviews_.rend(); ++it) {
    View* s = it->get();
    // Into the subview's bounds: with its frame at (10, 20) and offset (0, 50), the point (15, 30)
    // becomes (5, 60).
    Point q{p.x - s->frame_.x() + s->boundsOrigin_.x, p.y - s->frame_.y() + s->boundsOrigin_.y};
    if (View* hit = s->hitTest(q)) return hit;
  }
  return this;
}

void View::layoutIfNeeded() {
  // A layout of this view asked for from inside its own (a callback of the layout that
  // changes focus, the keyboard or an offset) is deferred: the running one walks the
  // subviews again once it is done, so no layout runs inside itself.
  if (layingOut_) {
    layoutDeferred_ = true;
    return;
  }
  // A callback may drop the last owner of this view. Declared before `done`, it is released after
  // it, so the flag is still reset on a live view.
  auto keep = weak_from_this().lock();
  layingOut_ = true;
  // Resets the flag on every way out, an exception included. Left set, it would defer all later
  // layouts of this view.
  struct Done {
    View* view;
    ~Done() { view->layingOut_ = false; }
  } done{this};
  // Bounds the repeats when every pass makes a callback ask for another.
  constexpr int kMaxLayoutPasses = 8;
  for (int pass = 0; pass < kMaxLayoutPasses; ++pass) {
    layoutDeferred_ = false;
    if (needsLayout_ || layoutIsStale()) {
      // The controller goes first, so frames it changes here are picked up by layoutSubviews.
      if (controller_) controller_->viewWillLayoutSubviews();
      layoutSubviews();
      // Subviews added while laying out do not ask for another pass.
      needsLayout_ = false;
    }
    auto copy = subviews_;
    for (auto& s : copy) s->layoutIfNeeded();
    if (!layoutDeferred_) return;
  }
}

void View::addGestureRecognizer(std::shared_ptr<GestureRecognizer> g) {
  if (!g) return;
  g->view_ = this;
  gestures_.push_back(std::move(g));
}

void View::removeGestureRecognizer(const GestureRecognizer* g) {
  for (auto it = gestures_.begin(); it != gestures_.end(); ++it)
    if (it->get() == g) {
      (*it)->view_ = nullptr;
      // May destroy the recognizer, so its back pointer is cleared before this.
      gestures_.erase(it);
      return;
    }
}

Responder* View::nextResponder() const {
  // A controller's root view passes events to the controller first, not straight to its superview.
  if (controller_) return controller_;
  return superview_;
}

// Lists only what differs from the defaults, for example ` tag=3 alpha=0.50`.
std::string View::describe() const {
  std::string out;
  if (tag_ != 0) out += " tag=" + std::to_string(tag_);
  if (!accessibilityLabel_.empty()) out += " label=\"" + accessibilityLabel_ + "\"";
  if (alpha_ < 1) {
    char buf[32];
    std::snprintf(buf, sizeof buf, " alpha=%.2f", alpha_);
    out += buf;
  }
  return out;
}

void View::animate(double duration, const std::function<void()>& changes,
                   const std::function<void(bool)>& completion) {
  // Recorded before the changes run, so an animation started inside them comes later in the log.
  AnimationLog::shared().record("animate", duration);
  if (changes) changes();
  if (completion) completion(true);
}

// ---- AnimationLog

AnimationLog& AnimationLog::shared() {
  static AnimationLog log;
  return log;
}

void AnimationLog::record(std::string kind, double duration, std::string subject) {
  // Makes room before the push: a full log drops its oldest record, so it holds at most kLimit.
  if (records_.size() >= kLimit) records_.erase(records_.begin(), records_.begin() + long(records_.size() - kLimit + 1));
  records_.push_back({std::move(kind), duration, std::move(subject)});
}

}  // namespace ui
