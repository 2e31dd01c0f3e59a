#pragma once
// What a desktop user does to the host's screen widget, for the desktop tests: keys pressed
// and text typed into the widget, and clicks at a view of the screen model where the widget
// draws it. Events go through Qt's event delivery to the widget, as a person's do
// (`ui::qt::DesktopScreen`, which keeps Qt inside platform/ui/qt). Test code.

#include <string>

#include "platform/ui/harness/Harness.h"
#include "platform/ui/qt/Offscreen.h"

namespace desktop_test {

using Key = ui::qt::DesktopScreen::Key;

inline void press(ui::qt::DesktopScreen& screen, Key key) { screen.press(key); }
inline void typeKeys(ui::qt::DesktopScreen& screen, const std::string& s) { screen.type(s); }
// A click at `at` in widget pixels.
inline void click(ui::qt::DesktopScreen& screen, ui::Point at) { screen.click(at); }

// Drags the mouse with its button held from `from` to `to` (window points of the screen)
// in `steps` moves.
inline void drag(ui::qt::DesktopScreen& screen, ui::Point from, ui::Point to, int steps = 8) {
  screen.drag(from, to, steps);
}

// Rolls the mouse wheel `notches` notches (towards the user when positive) over `view`,
// where a finger would touch it. False when no such point shows.
inline bool wheelOver(ui::qt::DesktopScreen& screen, const ui::harness::Harness& h, ui::View* view, int notches) {
  if (!view) return false;
  h.window().layoutIfNeeded();
  const auto at = h.touchPoint(view);
  if (!at) return false;
  screen.wheel(*at, notches);
  return true;
}

// Clicks `view` where the widget draws it, at the point a finger would touch it. False
// (nothing clicked) when no such point shows: the view is hidden, covered or scrolled away.
inline bool clickView(ui::qt::DesktopScreen& screen, const ui::harness::Harness& h, ui::View* view) {
  if (!view) return false;
  h.window().layoutIfNeeded();
  const auto at = h.touchPoint(view);
  if (!at) return false;
  screen.click(screen.widgetPoint(*at));
  return true;
}

}  // namespace desktop_test
