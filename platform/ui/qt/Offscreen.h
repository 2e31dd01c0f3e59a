#pragma once
// For programs and tests that render without showing a window: makes a QApplication if
// there is none (on the "offscreen" platform when no QT_QPA_PLATFORM is set and there is
// no display) and installs Qt text metrics. Main thread.
//
// Everything here is free of Qt types, so that code outside this folder renders and drives
// the desktop host without including Qt.

#include <memory>
#include <string>

#include "platform/ui/Color.h"
#include "platform/ui/Geometry.h"
#include "platform/ui/Image.h"
#include "platform/ui/Window.h"

namespace ui::qt {

class ScreenWidget;

void ensureGuiApplication();

// `window` (laid out first) painted into an image of its size times `scale`.
Image renderWindowImage(Window& window, double scale = 1);

// The desktop host's screen widget (ScreenWidget.h) showing `window`, driven as a desktop
// user drives it: keys, typed text, clicks at widget pixels, a resized window, the system
// clipboard. Main thread, with a GUI application made (`ensureGuiApplication`).
class DesktopScreen {
 public:
  // `Shake` is Ctrl+Z, the desktop's shake of the phone.
  enum class Key {
    Tab, Backtab, Return, Escape, SelectAll, Paste, Backspace, Up, Down, PageUp, PageDown, Home, End, CtrlHome,
    CtrlEnd, Shake
  };

  explicit DesktopScreen(Window& window, double scale = 1);
  ~DesktopScreen();
  DesktopScreen(const DesktopScreen&) = delete;
  DesktopScreen& operator=(const DesktopScreen&) = delete;

  void press(Key key);
  // Each character as the text of one key press.
  void type(const std::string& text);
  // A left-button press and release at `at` in widget pixels.
  void click(Point at);
  // Where the widget draws the window point `p`, in widget pixels.
  Point widgetPoint(Point p) const;
  // The mouse wheel rolled `notches` notches at the window point `at`: towards the user
  // (a list scrolls on) when positive.
  void wheel(Point at, int notches);
  // Drags with the button held from `from` to `to` (window points) in `steps` moves.
  void drag(Point from, Point to, int steps = 8);
  // Shows the widget as a window of the desktop.
  void show();
  void resize(int width, int height);
  Size size() const;
  // Widget pixels per screen point, and where the screen's top-left corner is drawn.
  double scale() const;
  Point origin() const;
  // The widget as it paints now.
  Image grab() const;
  static void setClipboardText(const std::string& text);
  // The GUI application's platform ("offscreen", "xcb", ...); empty while there is none.
  static std::string platformName();

 private:
  std::unique_ptr<ScreenWidget> widget_;
};

}  // namespace ui::qt
