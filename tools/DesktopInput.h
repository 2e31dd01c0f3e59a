#pragma once
// What a desktop user does to the host's screen widget, for the desktop tests: keys pressed
// and text typed into the widget, and clicks at a view of the screen model where the widget
// draws it. Events go through Qt's event delivery to the widget, as a person's do. Test code.

#include <QCoreApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <string>

#include "platform/ui/harness/Harness.h"
#include "platform/ui/qt/ScreenWidget.h"

namespace desktop_test {

inline void press(QWidget& w, int key, Qt::KeyboardModifiers mods = Qt::NoModifier, const QString& text = {}) {
  QKeyEvent e(QEvent::KeyPress, key, mods, text);
  QCoreApplication::sendEvent(&w, &e);
}

inline void typeKeys(QWidget& w, const std::string& s) {
  for (char c : s) press(w, 0, Qt::NoModifier, QString(QChar(c)));
}

inline void click(QWidget& w, QPointF at) {
  QMouseEvent down(QEvent::MouseButtonPress, at, at, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
  QMouseEvent up(QEvent::MouseButtonRelease, at, at, Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
  QCoreApplication::sendEvent(&w, &down);
  QCoreApplication::sendEvent(&w, &up);
}

// Drags the mouse with its button held from `from` to `to` (window points of the screen)
// in `steps` moves.
inline void drag(ui::qt::ScreenWidget& screen, ui::Point from, ui::Point to, int steps = 8) {
  auto at = [&](double x, double y) { return screen.origin() + QPointF(x * screen.scale(), y * screen.scale()); };
  const QPointF start = at(from.x, from.y);
  QMouseEvent down(QEvent::MouseButtonPress, start, start, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(&screen, &down);
  for (int i = 1; i <= steps; ++i) {
    const double k = double(i) / steps;
    const QPointF p = at(from.x + (to.x - from.x) * k, from.y + (to.y - from.y) * k);
    QMouseEvent move(QEvent::MouseMove, p, p, Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&screen, &move);
  }
  const QPointF end = at(to.x, to.y);
  QMouseEvent up(QEvent::MouseButtonRelease, end, end, Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
  QCoreApplication::sendEvent(&screen, &up);
}

// Clicks `view` where the widget draws it, at the point a finger would touch it. False
// (nothing clicked) when no such point shows: the view is hidden, covered or scrolled away.
inline bool clickView(ui::qt::ScreenWidget& screen, const ui::harness::Harness& h, ui::View* view) {
  if (!view) return false;
  h.window().layoutIfNeeded();
  const auto at = h.touchPoint(view);
  if (!at) return false;
  click(screen, screen.origin() + QPointF(at->x * screen.scale(), at->y * screen.scale()));
  return true;
}

}  // namespace desktop_test
