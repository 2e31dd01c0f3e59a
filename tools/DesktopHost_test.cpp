// The application in the desktop host's screen widget, driven by the keys a desktop user
// presses: Tab through the login fields, Return to log in, Escape on an alert, paste from
// the system clipboard, and a window resized around the screen.
#include <QClipboard>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <cstdlib>
#include <gtest/gtest.h>

#include "platform/ui/qt/Offscreen.h"
#include "platform/ui/qt/ScreenWidget.h"
#include "testing/app/LoginScreensTestSupport.h"

namespace {

using orvo::test_support::LoginScreensHarness;

void press(QWidget& w, int key, Qt::KeyboardModifiers mods = Qt::NoModifier, const QString& text = {}) {
  QKeyEvent e(QEvent::KeyPress, key, mods, text);
  QCoreApplication::sendEvent(&w, &e);
}

void typeKeys(QWidget& w, const std::string& s) {
  for (char c : s) press(w, 0, Qt::NoModifier, QString(QChar(c)));
}

void click(QWidget& w, QPointF at) {
  QMouseEvent down(QEvent::MouseButtonPress, at, at, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
  QMouseEvent up(QEvent::MouseButtonRelease, at, at, Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
  QCoreApplication::sendEvent(&w, &down);
  QCoreApplication::sendEvent(&w, &up);
}

TEST(DesktopHost, KeysAloneLogInThroughAWrongPasswordAlertAndAPaste) {
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  ui::qt::ensureGuiApplication();
  LoginScreensHarness t;
  ASSERT_TRUE(t.started);
  t.storeServer(true);
  t.launch();
  ui::Window& window = *t.app.delegate->window;
  ui::qt::ScreenWidget screen(&window);
  auto* user = t.login->usernameTextField();
  auto* password = t.login->passwordTextField();

  // Tab reaches the user field first, and then the password field: typing "demo", Tab,
  // "nope" fills both.
  for (int i = 0; i < 4 && !user->isFirstResponder(); ++i) press(screen, Qt::Key_Tab);
  ASSERT_TRUE(user->isFirstResponder());
  typeKeys(screen, "demo");
  press(screen, Qt::Key_Tab);
  EXPECT_TRUE(password->isFirstResponder());
  typeKeys(screen, "nope");
  EXPECT_EQ(user->text(), "demo");
  EXPECT_EQ(password->text(), "nope");
  press(screen, Qt::Key_Backtab, Qt::ShiftModifier);
  EXPECT_TRUE(user->isFirstResponder());
  press(screen, Qt::Key_Tab);

  // Return is the password field's return action: the login, which the server refuses.
  press(screen, Qt::Key_Return);
  ASSERT_TRUE(t.waitForRequests());
  ASSERT_EQ(t.alertMessages(), std::vector<std::string>{"Invalid user name or password."});
  // Escape takes the alert's button away.
  press(screen, Qt::Key_Escape);
  t.app.drain();
  EXPECT_TRUE(t.alertMessages().empty());
  EXPECT_EQ(t.topScreen(), t.login.get());

  // The right password comes from the clipboard, over the whole wrong one.
  QGuiApplication::clipboard()->setText("demo");
  for (int i = 0; i < 4 && !password->isFirstResponder(); ++i) press(screen, Qt::Key_Tab);
  ASSERT_TRUE(password->isFirstResponder());
  press(screen, Qt::Key_A, Qt::ControlModifier);
  press(screen, Qt::Key_V, Qt::ControlModifier);
  EXPECT_EQ(password->text(), "demo");
  press(screen, Qt::Key_Return);
  ASSERT_TRUE(t.waitForRequests());
  EXPECT_TRUE(t.alertMessages().empty());
  EXPECT_EQ(t.topScreen()->nibName(), "SoOrderTypeViewController");
}

TEST(DesktopHost, AResizedWindowScalesTheScreenAndClicksStillReachItsFields) {
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  ui::qt::ensureGuiApplication();
  LoginScreensHarness t;
  ASSERT_TRUE(t.started);
  t.storeServer(true);
  t.launch();
  ui::Window& window = *t.app.delegate->window;
  ui::qt::ScreenWidget screen(&window, 2);
  EXPECT_EQ(screen.size(), QSize(640, 1136));
  // Maximised on a wide display: the screen as tall as the window, centred.
  screen.resize(1920, 1704);
  EXPECT_DOUBLE_EQ(screen.scale(), 3);
  EXPECT_EQ(screen.origin(), QPointF((1920 - 960) / 2.0, 0));
  window.layoutIfNeeded();
  auto* user = t.login->usernameTextField();
  user->resignFirstResponder();
  const ui::Rect f = user->convertRectToWindow(user->bounds());
  click(screen, screen.origin() + QPointF(f.midX() * 3, f.midY() * 3));
  EXPECT_TRUE(user->isFirstResponder());
  // The painted screen fills the middle; the bars beside it are black.
  const QImage img = screen.grab().toImage();
  EXPECT_EQ(img.pixelColor(100, 800), QColor(Qt::black));
  EXPECT_EQ(img.pixelColor(1820, 800), QColor(Qt::black));
  EXPECT_NE(img.pixelColor(960, 800), QColor(Qt::black));
}

}  // namespace
