// The application in the desktop host's screen widget, driven by the keys a desktop user
// presses: Tab through the login fields, Return to log in, Escape on an alert, paste from
// the system clipboard, and a window resized around the screen.
#include <cstdlib>
#include <gtest/gtest.h>

#include "platform/ui/qt/Offscreen.h"
#include "testing/app/LoginScreensTestSupport.h"

namespace {

using orvo::test_support::LoginScreensHarness;
using Key = ui::qt::DesktopScreen::Key;

TEST(DesktopHost, KeysAloneLogInThroughAWrongPasswordAlertAndAPaste) {
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  ui::qt::ensureGuiApplication();
  LoginScreensHarness t;
  ASSERT_TRUE(t.started);
  t.storeServer(true);
  t.launch();
  ui::Window& window = *t.app.delegate->window;
  ui::qt::DesktopScreen screen(window);
  auto* user = t.login->usernameTextField();
  auto* password = t.login->passwordTextField();

  // Tab reaches the user field first, and then the password field: typing "demo", Tab,
  // "nope" fills both.
  for (int i = 0; i < 4 && !user->isFirstResponder(); ++i) screen.press(Key::Tab);
  ASSERT_TRUE(user->isFirstResponder());
  screen.type("demo");
  screen.press(Key::Tab);
  EXPECT_TRUE(password->isFirstResponder());
  screen.type("nope");
  EXPECT_EQ(user->text(), "demo");
  EXPECT_EQ(password->text(), "nope");
  screen.press(Key::Backtab);
  EXPECT_TRUE(user->isFirstResponder());
  screen.press(Key::Tab);

  // Return is the password field's return action: the login, which the server refuses.
  screen.press(Key::Return);
  ASSERT_TRUE(t.waitForRequests());
  ASSERT_EQ(t.alertMessages(), std::vector<std::string>{"Invalid user name or password."});
  // Escape takes the alert's button away.
  screen.press(Key::Escape);
  t.app.drain();
  EXPECT_TRUE(t.alertMessages().empty());
  EXPECT_EQ(t.topScreen(), t.login.get());

  // The right password comes from the clipboard, over the whole wrong one.
  ui::qt::DesktopScreen::setClipboardText("demo");
  for (int i = 0; i < 4 && !password->isFirstResponder(); ++i) screen.press(Key::Tab);
  ASSERT_TRUE(password->isFirstResponder());
  screen.press(Key::SelectAll);
  screen.press(Key::Paste);
  EXPECT_EQ(password->text(), "demo");
  screen.press(Key::Return);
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
  ui::qt::DesktopScreen screen(window, 2);
  EXPECT_EQ(screen.size(), (ui::Size{640, 1136}));
  // Maximised on a wide display: the screen as tall as the window, centred.
  screen.resize(1920, 1704);
  EXPECT_DOUBLE_EQ(screen.scale(), 3);
  EXPECT_EQ(screen.origin(), (ui::Point{(1920 - 960) / 2.0, 0}));
  window.layoutIfNeeded();
  auto* user = t.login->usernameTextField();
  user->resignFirstResponder();
  const ui::Rect f = user->convertRectToWindow(user->bounds());
  screen.click({screen.origin().x + f.midX() * 3, screen.origin().y + f.midY() * 3});
  EXPECT_TRUE(user->isFirstResponder());
  // The painted screen fills the middle; the bars beside it are black.
  const ui::Image img = screen.grab();
  auto black = [&](int x, int y) {
    const ui::Color c = img.pixelAt(x, y);
    return c.r == 0 && c.g == 0 && c.b == 0;
  };
  EXPECT_TRUE(black(100, 800));
  EXPECT_TRUE(black(1820, 800));
  EXPECT_FALSE(black(960, 800));
}

}  // namespace
