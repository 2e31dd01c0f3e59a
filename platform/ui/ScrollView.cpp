/*
 * Moves and scales content by changing one stored point, the bounds origin, and reports to a
 * weakly held delegate. Drags, key scrolling, zoomToRect and scrollRectToVisible work out a
 * target, clamp it between minimumOffset and maximumOffset and hand it to setContentOffset, which
 * stores it as given and sends the notifications. A drag runs beginDrag, dragBy, endDrag, with
 * pull_ carrying the distance pulled past the top between them.
 */
#include "platform/ui/ScrollView.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "platform/ui/Animation.h"

namespace ui {

void ScrollView::setContentOffset(Point p, bool animated) {
  if (animated) AnimationLog::shared().record("scroll", 0.3, kind());
  if (p == boundsOrigin_) return;
  boundsOrigin_ = p;
  offsetChanged();
  // Keeps a shared view alive if the delegate drops the last reference to it during the first
  // call.
  auto keep = weak_from_this().lock();
  if (auto d = delegate_.lock()) {
    d->scrollViewDidScroll(*this);
    if (animated) d->scrollViewDidEndScrollingAnimation(*this);
  }
}

Point ScrollView::minimumOffset() const { return {-inset_.left, -inset_.top}; }

Point ScrollView::maximumOffset() const {
  Point lo = minimumOffset();
  // Content smaller than the frame would put the maximum below the minimum, which std::clamp
  // doesn't allow. Without insets, content 1000 high in a 400 high frame gives 600, and content
  // 300 high gives 0.
  return {std::max(lo.x, contentSize_.width + inset_.right - frame().width()),
          std::max(lo.y, contentSize_.height + inset_.bottom - frame().height())};
}

void ScrollView::beginDrag() {
  pull_ = 0;
  if (auto d = delegate_.lock()) d->scrollViewWillBeginDragging(*this);
}

void ScrollView::dragBy(double dx, double dy) {
  Point lo = minimumOffset(), hi = maximumOffset();
  // Moving the finger down lowers the offset. With lo.y 0 and the offset at 10, a dy of 30 wants
  // -20: pull_ grows by 20 and the offset stops at 0.
  double wantY = boundsOrigin_.y - dy;
  // How far the finger pulls down past the top (the content itself stays at the top).
  if (bounces_ && dy > 0 && wantY < lo.y)
    pull_ += std::min(dy, lo.y - wantY);
  else if (dy < 0 && pull_ > 0)
    pull_ = std::max(0.0, pull_ + dy);
  Point p{std::clamp(boundsOrigin_.x - dx, lo.x, hi.x), std::clamp(wantY, lo.y, hi.y)};
  setContentOffset(p, false);
}

void ScrollView::endDrag() {
  if (paging_ && frame().width() > 0 && frame().height() > 0) {
    Point lo = minimumOffset(), hi = maximumOffset();
    // In a 320 wide frame, offset 500 is 1.56 pages, so it rounds to 2 and lands on 640, unless
    // the content ends sooner.
    double px = std::round(boundsOrigin_.x / frame().width()) * frame().width();
    double py = std::round(boundsOrigin_.y / frame().height()) * frame().height();
    setContentOffset({std::clamp(px, lo.x, hi.x), std::clamp(py, lo.y, hi.y)}, false);
  }
  auto keep = weak_from_this().lock();
  if (pull_ > 0) pulledDown(pull_);
  pull_ = 0;
  if (auto d = delegate_.lock()) {
    d->scrollViewDidEndDragging(*this, true);
    d->scrollViewDidEndDecelerating(*this);
  }
}

void ScrollView::applyZoom(double scale) {
  auto d = delegate_.lock();
  View* target = d ? d->viewForZoomingInScrollView(*this) : nullptr;
  scale = std::clamp(scale, minZoom_, maxZoom_);
  if (target) {
    // The target's size at scale 1. Later zooms multiply this base and not the current frame, so
    // rounding errors don't add up: a 200 wide view zoomed to 2 and then 3 becomes 400, then 600.
    if (zoom_ == 1 || zoomBase_.width == 0) zoomBase_ = {target->frame().width() / zoom_, target->frame().height() / zoom_};
    Rect f = target->frame();
    target->setFrame({f.x(), f.y(), zoomBase_.width * scale, zoomBase_.height * scale});
    contentSize_ = {zoomBase_.width * scale, zoomBase_.height * scale};
  }
  zoom_ = scale;
  if (d) d->scrollViewDidZoom(*this);
}

void ScrollView::setZoomScale(double scale, bool animated) {
  if (animated) AnimationLog::shared().record("zoom", 0.3, kind());
  applyZoom(scale);
  auto d = delegate_.lock();
  if (d) d->scrollViewDidEndZooming(*this, d->viewForZoomingInScrollView(*this), zoom_);
}

void ScrollView::zoomToRect(Rect rect, bool animated) {
  if (rect.isEmpty()) return;
  double scale = std::min(frame().width() / rect.width(), frame().height() / rect.height());
  setZoomScale(scale, animated);
  // Read after setZoomScale, which can change contentSize_ and so the limits. The origin below
  // uses zoom_, as the scale asked for may have been clamped.
  Point lo = minimumOffset(), hi = maximumOffset();
  setContentOffset({std::clamp(rect.x() * zoom_, lo.x, hi.x), std::clamp(rect.y() * zoom_, lo.y, hi.y)}, animated);
}

void ScrollView::scrollRectToVisible(Rect rect, bool animated) {
  Point o = boundsOrigin_;
  if (rect.maxY() > o.y + frame().height()) o.y = rect.maxY() - frame().height();
  // Tested after the bottom edge, so a rectangle taller than the frame ends with its top showing.
  if (rect.minY() < o.y) o.y = rect.minY();
  if (rect.maxX() > o.x + frame().width()) o.x = rect.maxX() - frame().width();
  if (rect.minX() < o.x) o.x = rect.minX();
  Point lo = minimumOffset(), hi = maximumOffset();
  setContentOffset({std::clamp(o.x, lo.x, hi.x), std::clamp(o.y, lo.y, hi.y)}, animated);
}

bool ScrollView::scrollByKey(KeyScroll how, int amount, double line) {
  const double lo = minimumOffset().y, hi = maximumOffset().y;
  if (hi <= lo || amount == 0) return false;
  line = std::max(1.0, line);
  const double from = boundsOrigin_.y;
  double to = from;
  switch (how) {
    case KeyScroll::Lines: to = from + amount * line; break;
    // Pages overlap by one line: a 400 high frame with 20 point lines moves 380. A very low frame
    // still moves one line.
    case KeyScroll::Pages: to = from + amount * std::max(line, frame().height() - line); break;
    case KeyScroll::Edge: to = amount < 0 ? lo : hi; break;
  }
  to = std::clamp(to, lo, hi);
  if (to == from) return false;
  setContentOffset({boundsOrigin_.x, to});
  return true;
}

std::string ScrollView::describe() const {
  std::string out;
  if (boundsOrigin_.x != 0 || boundsOrigin_.y != 0) {
    char buf[64];
    std::snprintf(buf, sizeof buf, " offset=%g,%g", boundsOrigin_.x, boundsOrigin_.y);
    out += buf;
  }
  return out + View::describe();
}

}  // namespace ui
