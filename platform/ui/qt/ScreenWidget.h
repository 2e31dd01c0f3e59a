#pragma once
// A Qt widget that shows a window of the screen model and feeds it input: mouse presses,
// drags and releases become one-finger touches; the wheel turns a wheel of choices or dates
// under the pointer (a row or a day a notch), else scrolls the scroll view under it (the one
// around it once it is at its end), and Ctrl+wheel pinches; Ctrl+Z shakes the phone. While
// the field being edited shows a wheel, Up and Down turn it a row (a day), Page Up and Page
// Down a month (five rows).
//
// The keys a desktop user expects: typed text, Backspace, Delete, the arrows (Up and Home
// to the start, Down and End to the end; with Shift they select), select-all, cut, copy and
// paste (with the system clipboard; a paste hands its text as it is to `Window::paste`, the
// harness's road too) go to the first responder; Return takes the front alert's default
// button or the field's return action; Escape takes the alert's cancel button; Tab and
// Shift+Tab move between the fields in screen order. The arrows, Page Up,
// Page Down, Home, End, Ctrl+Home and Ctrl+End scroll a long alert message or a text view
// (`Window::pressScrollKey`).
//
// The widget can take any size: the screen is drawn as large as fits, keeping its
// proportions, centred on black, at the display's own pixel density. The starting size is
// the screen's at `scale`. Main thread.

#include <QWidget>
#include <memory>

#include "platform/ui/Window.h"

namespace ui::qt {

class ScreenWidget : public QWidget {
 public:
  // Shows `window`, or the key window at paint time when nullptr.
  explicit ScreenWidget(Window* window = nullptr, double scale = 1, QWidget* parent = nullptr);
  Window* window() const;
  // Widget pixels per screen point now, and where the screen's top-left corner is drawn.
  double scale() const;
  QPointF origin() const;
  QSize sizeHint() const override;
  // The largest scale up to `scale` at which the whole screen fits in `available` (a
  // display's free area less the window's frame), so that a window opened at `scale` on a
  // smaller display shows all of the screen; never below a quarter.
  static double scaleToFit(double scale, QSize available);

 protected:
  void paintEvent(QPaintEvent* e) override;
  void mousePressEvent(QMouseEvent* e) override;
  void mouseMoveEvent(QMouseEvent* e) override;
  void mouseReleaseEvent(QMouseEvent* e) override;
  void keyPressEvent(QKeyEvent* e) override;
  void wheelEvent(QWheelEvent* e) override;
  // Tab and Shift+Tab belong to the screen's fields, not to Qt's focus chain.
  bool focusNextPrevChild(bool next) override;

 private:
  Point toModel(const QPointF& p) const;
  // Up, Down, Page Up and Page Down turning the wheel shown for the field being edited;
  // false when none shows (the arrows then move the caret).
  bool wheelKey(Window& w, QKeyEvent* e);
  // Up, Down, Page Up, Page Down, Home, End, Ctrl+Home and Ctrl+End scrolling the message of
  // the alert in front or a text view (`Window::pressScrollKey`); false when nothing scrolls.
  bool scrollKey(Window& w, QKeyEvent* e);
  // The editing and navigation keys; false for a key they do not know. They reach the field
  // only through `Window::keyInput`: while an overlay holds the field they are taken and do
  // nothing.
  bool editingKey(Window& w, QKeyEvent* e);
  Window* window_;
  double startScale_;
  bool pressed_ = false;
  int wheelTurn_ = 0;  // the mouse wheel's turn not yet a whole notch, in eighths of a degree
};

}  // namespace ui::qt
