#include "platform/ui/qt/ScreenWidget.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QWheelEvent>
#include <algorithm>

#include "platform/ui/Gesture.h"
#include "platform/ui/TextField.h"
#include "platform/ui/qt/Painter.h"

namespace ui::qt {

ScreenWidget::ScreenWidget(Window* window, double scale, QWidget* parent)
    : QWidget(parent), window_(window), startScale_(scale > 0 ? scale : 1) {
  resize(sizeHint());
  // Small enough for any desktop; the screen shrinks with the widget.
  setMinimumSize(int(Window::kScreenWidth / 2), int(Window::kScreenHeight / 2));
  setFocusPolicy(Qt::StrongFocus);
  setMouseTracking(false);
  setAttribute(Qt::WA_OpaquePaintEvent);
}

double ScreenWidget::scaleToFit(double scale, QSize available) {
  constexpr double kSmallest = 0.25;
  if (available.width() <= 0 || available.height() <= 0) return scale;
  const double fits = std::min(available.width() / Window::kScreenWidth, available.height() / Window::kScreenHeight);
  return std::max(kSmallest, std::min(scale, fits));
}

QSize ScreenWidget::sizeHint() const {
  return {int(Window::kScreenWidth * startScale_ + 0.5), int(Window::kScreenHeight * startScale_ + 0.5)};
}

Window* ScreenWidget::window() const { return window_ ? window_ : Window::keyWindow(); }

double ScreenWidget::scale() const {
  return std::max(0.01, std::min(width() / Window::kScreenWidth, height() / Window::kScreenHeight));
}

QPointF ScreenWidget::origin() const {
  const double k = scale();
  return {(width() - Window::kScreenWidth * k) / 2, (height() - Window::kScreenHeight * k) / 2};
}

Point ScreenWidget::toModel(const QPointF& p) const {
  const double k = scale();
  const QPointF o = origin();
  return {(p.x() - o.x()) / k, (p.y() - o.y()) / k};
}

void ScreenWidget::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), Qt::black);
  p.setRenderHint(QPainter::TextAntialiasing, true);
  // The painter works in device-independent pixels; Qt maps them onto the display's own
  // pixels, so text and lines stay sharp on a high-density display.
  const double k = scale();
  const QPointF o = origin();
  p.translate(o);
  p.scale(k, k);
  p.setClipRect(QRectF(0, 0, Window::kScreenWidth, Window::kScreenHeight));
  if (Window* w = window()) paintWindow(p, *w);
}

void ScreenWidget::mousePressEvent(QMouseEvent* e) {
  if (e->button() != Qt::LeftButton) return;
  pressed_ = true;
  if (Window* w = window()) w->sendTouch(TouchPhase::Began, toModel(e->position()));
  update();
}

void ScreenWidget::mouseMoveEvent(QMouseEvent* e) {
  if (!pressed_) return;
  if (Window* w = window()) w->sendTouch(TouchPhase::Moved, toModel(e->position()));
  update();
}

void ScreenWidget::mouseReleaseEvent(QMouseEvent* e) {
  if (e->button() != Qt::LeftButton || !pressed_) return;
  pressed_ = false;
  if (Window* w = window()) w->sendTouch(TouchPhase::Ended, toModel(e->position()));
  update();
}

bool ScreenWidget::focusNextPrevChild(bool) { return false; }

bool ScreenWidget::wheelKey(Window& w, QKeyEvent* e) {
  if (e->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::ShiftModifier)) return false;
  switch (e->key()) {
    case Qt::Key_Up: return w.turnInputWheel(-1, false);
    case Qt::Key_Down: return w.turnInputWheel(1, false);
    case Qt::Key_PageUp: return w.turnInputWheel(-1, true);
    case Qt::Key_PageDown: return w.turnInputWheel(1, true);
    default: return false;
  }
}

bool ScreenWidget::scrollKey(Window& w, QKeyEvent* e) {
  const auto mods = e->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::ShiftModifier);
  using Key = Window::ScrollKey;
  if (mods == Qt::ControlModifier) {
    if (e->key() == Qt::Key_Home) return w.pressScrollKey(Key::Top);
    if (e->key() == Qt::Key_End) return w.pressScrollKey(Key::Bottom);
    return false;
  }
  if (mods) return false;
  switch (e->key()) {
    case Qt::Key_Up: return w.pressScrollKey(Key::Up);
    case Qt::Key_Down: return w.pressScrollKey(Key::Down);
    case Qt::Key_PageUp: return w.pressScrollKey(Key::PageUp);
    case Qt::Key_PageDown: return w.pressScrollKey(Key::PageDown);
    case Qt::Key_Home: return w.pressScrollKey(Key::Home);
    case Qt::Key_End: return w.pressScrollKey(Key::End);
    default: return false;
  }
}

bool ScreenWidget::editingKey(Window& w, QKeyEvent* e) {
  if (e->key() == Qt::Key_Tab) return w.pressTabKey(e->modifiers() & Qt::ShiftModifier), true;
  if (e->key() == Qt::Key_Backtab) return w.pressTabKey(true), true;
  if (e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter) return w.pressReturnKey(), true;
  if (e->key() == Qt::Key_Escape) return w.pressEscapeKey(), true;
  // Through the window's gate, as typed text goes: under an overlay no key edits the field.
  TextInput* in = w.keyInput();
  if (!in) return w.activeTextInput() != nullptr;  // held: taken, and nothing done
  QClipboard* clipboard = QGuiApplication::clipboard();
  if (e->matches(QKeySequence::SelectAll)) {
    in->selectAll();
  } else if (e->matches(QKeySequence::Copy)) {
    if (std::string s = in->selectedText(); !s.empty()) clipboard->setText(QString::fromStdString(s));
  } else if (e->matches(QKeySequence::Cut)) {
    if (std::string s = in->selectedText(); !s.empty()) {
      clipboard->setText(QString::fromStdString(s));
      in->insertText("");
    }
  } else if (e->matches(QKeySequence::Paste)) {
    // The clipboard's text as it is: the window's paste is the one road (the harness's too) that
    // decides what the field takes of it.
    w.paste(clipboard->text().toStdString());
  } else if (e->key() == Qt::Key_Backspace) {
    in->deleteBackward();
  } else if (e->key() == Qt::Key_Delete) {
    in->deleteForward();
  } else {
    const bool extend = e->modifiers() & Qt::ShiftModifier;
    switch (e->key()) {
      case Qt::Key_Left: in->moveCaret(CaretMove::Left, extend); break;
      case Qt::Key_Right: in->moveCaret(CaretMove::Right, extend); break;
      case Qt::Key_Up:
      case Qt::Key_Home: in->moveCaret(CaretMove::Start, extend); break;
      case Qt::Key_Down:
      case Qt::Key_End: in->moveCaret(CaretMove::End, extend); break;
      default: return false;
    }
  }
  return true;
}

void ScreenWidget::keyPressEvent(QKeyEvent* e) {
  Window* w = window();
  if (!w) return;
  if (e->key() == Qt::Key_Z && (e->modifiers() & Qt::ControlModifier)) {
    w->shake();
  } else if (scrollKey(*w, e)) {
    // the alert's message or a text view scrolled
  } else if (wheelKey(*w, e)) {
    // taken by the wheel shown for the field
  } else if (editingKey(*w, e)) {
    // taken
  } else if (!e->text().isEmpty() && e->text().at(0).isPrint() && !(e->modifiers() & Qt::ControlModifier)) {
    w->insertText(e->text().toStdString());
  } else {
    QWidget::keyPressEvent(e);
    return;
  }
  update();
}

void ScreenWidget::wheelEvent(QWheelEvent* e) {
  Window* w = window();
  if (!w) return;
  w->layoutIfNeeded();
  Point at = toModel(e->position());
  View* hit = w->hitTest(at);
  double dy = e->angleDelta().y() / 8.0;  // degrees; one notch is 15
  if (e->modifiers() & Qt::ControlModifier) {
    for (View* v = hit; v; v = v->superview())
      for (auto& g : v->gestureRecognizers())
        if (auto* pinch = dynamic_cast<PinchGestureRecognizer*>(g.get())) {
          pinch->pinch(dy > 0 ? 1.25 : 0.8);
          update();
          return;
        }
    return;
  }
  // A wheel of choices or dates under the pointer turns a row (a day) a notch, onwards as the
  // wheel is rolled towards the user; a notch is 120 of Qt's eighths of a degree, which a
  // fine-grained wheel sends in parts.
  wheelTurn_ += e->angleDelta().y();
  const int notches = wheelTurn_ / 120;
  wheelTurn_ -= notches * 120;
  if (notches != 0 && w->turnWheelAt(at, -notches)) {
    update();
    return;
  }
  if (w->scrollWheelAt(at, -e->angleDelta().x() / 3.0, dy * 2)) update();
}

}  // namespace ui::qt
