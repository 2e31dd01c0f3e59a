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
