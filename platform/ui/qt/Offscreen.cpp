/*
 * Makes the Qt application for programs without a visible window, and turns Qt pictures and input
 * into calls free of Qt types. An image comes either straight from the painter or from a live
 * widget's grab, and both paths end in the same pixel conversion. Simulated keys, mouse and wheel
 * are built as Qt events and sent synchronously, so the widget has handled each one when the call
 * returns and its picture can be grabbed next. The application must exist before a widget is made.
 */
#include "platform/ui/qt/Offscreen.h"

#include <QApplication>
#include <QClipboard>
#include <QImage>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QWheelEvent>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "platform/ui/qt/Painter.h"
#include "platform/ui/qt/RuntimeFolder.h"
#include "platform/ui/qt/ScreenWidget.h"

// Fontconfig keeps its caches until the process ends; leak checking in sanitizer builds
// should not report them for every program that renders text.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig\n"; }

namespace ui::qt {

void ensureGuiApplication() {
  // An application made elsewhere is left as it is: neither its platform nor the text metrics are
  // touched here.
  if (QCoreApplication::instance()) return;
  const bool display = std::getenv("DISPLAY") || std::getenv("WAYLAND_DISPLAY");
  // Qt picks its platform while the QApplication is constructed, so the variable must be set
  // before that. A value already in the environment wins, even without a display.
  if (!std::getenv("QT_QPA_PLATFORM") && !display) qputenv("QT_QPA_PLATFORM", "offscreen");
  // A non-empty result is only reported; start-up goes on.
  if (const std::string refused = keepRefusedRuntimeFolderFromQt(); !refused.empty())
    std::fprintf(stderr, "%s\n", refused.c_str());
  // QApplication keeps references to argc and argv for its whole life, so they are static rather
  // than locals.
  static int argc = 1;
  static char name[] = "kestra-ui";
  static char* argv[] = {name, nullptr};
  new QApplication(argc, argv);  // lives until the process ends
  installTextMetrics();
}

namespace {

// The conversion also undoes premultiplied alpha, which `renderWindow` paints with. Rows are
// copied one at a time into a tightly packed buffer: a 3 by 2 image takes 24 bytes and its second
// row starts at byte 12.
Image modelImage(const QImage& from) {
  const QImage img = from.convertToFormat(QImage::Format_RGBA8888);
  std::vector<uint8_t> rgba(size_t(img.width()) * size_t(img.height()) * 4);
  for (int y = 0; y < img.height(); ++y)
    std::copy_n(img.constScanLine(y), size_t(img.width()) * 4, rgba.begin() + ptrdiff_t(y) * img.width() * 4);
  return Image(img.width(), img.height(), std::move(rgba));
}

// Sends a press with no matching release.
void sendKey(QWidget& w, int key, Qt::KeyboardModifiers mods, const QString& text = {}) {
  QKeyEvent e(QEvent::KeyPress, key, mods, text);
  QCoreApplication::sendEvent(&w, &e);
}

}  // namespace

// Each side is rounded to the nearest pixel: 375 points at scale 0.5 give 188.
Image renderWindowImage(Window& window, double scale) { return modelImage(renderWindow(window, scale)); }

DesktopScreen::DesktopScreen(Window& window, double scale)
    : widget_(std::make_unique<ScreenWidget>(&window, scale)) {}
// Defined here because the header only forward-declares ScreenWidget, and unique_ptr needs the
// complete type to delete it.
DesktopScreen::~DesktopScreen() = default;

void DesktopScreen::press(Key key) {
  switch (key) {
    case Key::Tab: return sendKey(*widget_, Qt::Key_Tab, Qt::NoModifier);
    // Qt reports Shift+Tab as a key of its own with Shift still held, so both are given.
    case Key::Backtab: return sendKey(*widget_, Qt::Key_Backtab, Qt::ShiftModifier);
    case Key::Return: return sendKey(*widget_, Qt::Key_Return, Qt::NoModifier);
    case Key::Escape: return sendKey(*widget_, Qt::Key_Escape, Qt::NoModifier);
    case Key::SelectAll: return sendKey(*widget_, Qt::Key_A, Qt::ControlModifier);
    case Key::Paste: return sendKey(*widget_, Qt::Key_V, Qt::ControlModifier);
    case Key::Backspace: return sendKey(*widget_, Qt::Key_Backspace, Qt::NoModifier);
    case Key::Up: return sendKey(*widget_, Qt::Key_Up, Qt::NoModifier);
    case Key::Down: return sendKey(*widget_, Qt::Key_Down, Qt::NoModifier);
    case Key::PageUp: return sendKey(*widget_, Qt::Key_PageUp, Qt::NoModifier);
    case Key::PageDown: return sendKey(*widget_, Qt::Key_PageDown, Qt::NoModifier);
    case Key::Home: return sendKey(*widget_, Qt::Key_Home, Qt::NoModifier);
    case Key::End: return sendKey(*widget_, Qt::Key_End, Qt::NoModifier);
    case Key::CtrlHome: return sendKey(*widget_, Qt::Key_Home, Qt::ControlModifier);
    case Key::CtrlEnd: return sendKey(*widget_, Qt::Key_End, Qt::ControlModifier);
    case Key::Shake: return sendKey(*widget_, Qt::Key_Z, Qt::ControlModifier);
  }
}

// The key code is 0, so the text alone tells the widget what was typed.
void DesktopScreen::type(const std::string& text) {
  for (const QChar c : QString::fromStdString(text)) sendKey(*widget_, 0, Qt::NoModifier, QString(c));
}

// `at` is used unconverted, while `wheel` and `drag` take window points and go through
// `widgetPoint`.
void DesktopScreen::click(Point at) {
  const QPointF p(at.x, at.y);
  QMouseEvent down(QEvent::MouseButtonPress, p, p, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
  // Qt's `buttons` is the state after the event, hence none on release.
  QMouseEvent up(QEvent::MouseButtonRelease, p, p, Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
  QCoreApplication::sendEvent(widget_.get(), &down);
  QCoreApplication::sendEvent(widget_.get(), &up);
}

// With the origin at (10, 0) and scale 2, window point (5, 20) lands at (20, 40).
Point DesktopScreen::widgetPoint(Point p) const {
  const double k = widget_->scale();
  return {widget_->origin().x() + p.x * k, widget_->origin().y() + p.y * k};
}

void DesktopScreen::wheel(Point at, int notches) {
  const Point w = widgetPoint(at);
  const QPointF p(w.x, w.y);
  // A notch is 120 eighths of a degree; rolled towards the user the wheel turns negative.
  QWheelEvent e(p, widget_->mapToGlobal(p), QPoint(), QPoint(0, -120 * notches), Qt::NoButton, Qt::NoModifier,
                Qt::NoScrollPhase, false);
  QCoreApplication::sendEvent(widget_.get(), &e);
}

void DesktopScreen::drag(Point from, Point to, int steps) {
  auto at = [&](double x, double y) {
    const Point w = widgetPoint({x, y});
    return QPointF(w.x, w.y);
  };
  const QPointF start = at(from.x, from.y);
  QMouseEvent down(QEvent::MouseButtonPress, start, start, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(widget_.get(), &down);
  // From x = 0 to 80 in 8 steps the moves land on 10, 20, up to 80, so the release happens where
  // the last move ended. With 0 steps there is a press and a release but no move.
  for (int i = 1; i <= steps; ++i) {
    const double k = double(i) / steps;
    const QPointF p = at(from.x + (to.x - from.x) * k, from.y + (to.y - from.y) * k);
    // No button changed during a move, so the left one appears only among those held.
    QMouseEvent move(QEvent::MouseMove, p, p, Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(widget_.get(), &move);
  }
  const QPointF end = at(to.x, to.y);
  QMouseEvent up(QEvent::MouseButtonRelease, end, end, Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
  QCoreApplication::sendEvent(widget_.get(), &up);
}

void DesktopScreen::show() { widget_->show(); }

std::string DesktopScreen::platformName() {
  return QCoreApplication::instance() ? QGuiApplication::platformName().toStdString() : std::string();
}

void DesktopScreen::resize(int width, int height) { widget_->resize(width, height); }
Size DesktopScreen::size() const { return {double(widget_->width()), double(widget_->height())}; }
double DesktopScreen::scale() const { return widget_->scale(); }
Point DesktopScreen::origin() const { return {widget_->origin().x(), widget_->origin().y()}; }
// QWidget::grab renders the widget itself, so this works without `show`.
Image DesktopScreen::grab() const { return modelImage(widget_->grab().toImage()); }
void DesktopScreen::setClipboardText(const std::string& text) {
  QGuiApplication::clipboard()->setText(QString::fromStdString(text));
}

}  // namespace ui::qt
