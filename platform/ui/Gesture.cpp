/*
 * Turns the touches fed to each recognizer into state changes and action calls. A touch sequence
 * starts in touchBegan, which resets the state; the subclasses then judge travel, tap count or
 * time held, and a match goes through fire while a mismatch ends as Failed. Two decisions are made
 * later, by timers on the main queue: a tap that defers to another recognizer and the start of a
 * long press. Those timers hold weak pointers and check the state again when they run.
 */
#include "platform/ui/Gesture.h"

#include <cmath>

#include "platform/foundation/MainQueue.h"

namespace ui {
namespace {
// How long a single tap waits for a double tap that would take precedence.
constexpr auto kDoubleTapWait = std::chrono::milliseconds(350);
// A tap moves less than this.
constexpr double kTapSlop = 10;
}  // namespace

GestureRecognizer::GestureRecognizer(Action action) {
  if (action) actions_.push_back(std::move(action));
}

Point GestureRecognizer::locationInView(const View* v) const { return v ? v->convertFromWindow(last_) : last_; }

void GestureRecognizer::touchBegan(const Touch& t) {
  start_ = last_ = t.windowLocation;
  state_ = GestureState::Possible;
  recognizedInSequence_ = false;
}

void GestureRecognizer::touchMoved(const Touch& t) { last_ = t.windowLocation; }

void GestureRecognizer::touchEnded(const Touch& t) {
  last_ = t.windowLocation;
  if (state_ == GestureState::Possible) state_ = GestureState::Failed;
}

void GestureRecognizer::touchCancelled(const Touch& t) {
  last_ = t.windowLocation;
  state_ = GestureState::Cancelled;
}

// Began and Ended both raise the count, so one long press adds two; the tap timer only compares
// counts for inequality.
void GestureRecognizer::fire(GestureState s) {
  state_ = s;
  if (s == GestureState::Ended || s == GestureState::Began) {
    ++recognitions_;
    recognizedInSequence_ = true;
  }
  if (s == GestureState::Began || s == GestureState::Changed || s == GestureState::Ended) {
    // An action may drop the last outside reference to this recognizer or add a target, so the
    // object is held and a copy of the list is walked.
    auto keep = shared_from_this();
    auto copy = actions_;
    for (auto& a : copy) a(*this);
  }
}

void TapGestureRecognizer::touchEnded(const Touch& t) {
  last_ = t.windowLocation;
  bool still = std::hypot(last_.x - start_.x, last_.y - start_.y) <= kTapSlop;
  if (!still || t.tapCount != numberOfTapsRequired()) {
    GestureRecognizer::touchEnded(t);
    return;
  }
  auto other = mustFail_.lock();
  if (!other) {
    fire(GestureState::Ended);
    return;
  }
  // Wait to see whether the other recognizer takes these taps.
  std::weak_ptr<TapGestureRecognizer> self = std::static_pointer_cast<TapGestureRecognizer>(shared_from_this());
  std::weak_ptr<GestureRecognizer> weakOther = other;
  uint64_t before = other->recognitionCount();
  // Set before the outcome is known, because the window asks when the sequence ends, not when the
  // timer runs.
  recognizedInSequence_ = true;
  foundation::MainQueue::postAfter(kDoubleTapWait, [self, weakOther, before] {
    auto me = self.lock();
    auto o = weakOther.lock();
    if (!me || !me->view()) return;
    if (o && o->recognitionCount() != before) return;
    me->fire(GestureState::Ended);
  });
}

void LongPressGestureRecognizer::touchBegan(const Touch& t) {
  GestureRecognizer::touchBegan(t);
  down_ = true;
  const uint64_t press = ++press_;
  std::weak_ptr<LongPressGestureRecognizer> self =
      std::static_pointer_cast<LongPressGestureRecognizer>(shared_from_this());
  foundation::MainQueue::postAfter(kMinimumPressDuration, [self, press] {
    auto me = self.lock();
    // The press number rejects a stale timer: if a second touch begins 300 ms after the first, the
    // first timer finds press_ one higher than its own and does nothing.
    if (!me || me->press_ != press || !me->down_ || !me->view() || me->state() != GestureState::Possible) return;
    if (!me->isEnabled() || !me->shouldBegin()) return me->fail();
    me->fire(GestureState::Began);
  });
}

void LongPressGestureRecognizer::touchMoved(const Touch& t) {
  GestureRecognizer::touchMoved(t);
  if (state() == GestureState::Possible && std::hypot(last_.x - start_.x, last_.y - start_.y) > kTapSlop) fail();
}

void LongPressGestureRecognizer::touchEnded(const Touch& t) {
  down_ = false;
  if (state() == GestureState::Began || state() == GestureState::Changed) {
    last_ = t.windowLocation;
    fire(GestureState::Ended);
    return;
  }
  GestureRecognizer::touchEnded(t);
}

void LongPressGestureRecognizer::touchCancelled(const Touch& t) {
  down_ = false;
  GestureRecognizer::touchCancelled(t);
}

void SwipeGestureRecognizer::touchEnded(const Touch& t) {
  last_ = t.windowLocation;
  double dx = last_.x - start_.x, dy = last_.y - start_.y;
  int dir = 0;
  // One axis must exceed twice the other: 50 across and 20 down is a swipe, 50 and 30 is not.
  if (std::fabs(dx) >= kMinimumDistance && std::fabs(dx) > std::fabs(dy) * 2) dir = dx > 0 ? SwipeRight : SwipeLeft;
  if (std::fabs(dy) >= kMinimumDistance && std::fabs(dy) > std::fabs(dx) * 2) dir = dy > 0 ? SwipeDown : SwipeUp;
  // direction_ is a bit mask, so SwipeRight | SwipeLeft accepts either way.
  if (dir & direction_)
    fire(GestureState::Ended);
  else
    GestureRecognizer::touchEnded(t);
}

void PinchGestureRecognizer::pinch(double scale) {
  if (!isEnabled()) return;
  scale_ = 1;
  velocity_ = 0;
  fire(GestureState::Began);
  // Relative to the starting scale of 1: a pinch to 1.5 reports 0.5.
  velocity_ = scale - 1;
  scale_ = scale;
  fire(GestureState::Changed);
  fire(GestureState::Ended);
}

}  // namespace ui
