// The application in the desktop host's screen widget, driven by the keys a desktop user
// presses: Tab through the login fields and through every field of the order header, also
// its rows scrolled out of view; Return to log in, Escape on an alert (on the save question:
// nothing is saved); paste from the system clipboard; a window resized around the screen;
// and the scanner's notice under the alerts.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <gtest/gtest.h>

#include "app/core/AboutViewController.h"
#include "app/core/AlertClass.h"
#include "app/core/SettingsViewController.h"
#include "app/orders/OrderInfoViewController.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/DateFormat.h"
#include "platform/security/KeychainItems.h"
#include "platform/ui/PickerView.h"
#include "platform/ui/TextView.h"
#include "platform/ui/Toast.h"
#include "platform/ui/harness/TextFit.h"
#include "platform/ui/qt/Offscreen.h"
#include "testing/app/LoginScreensTestSupport.h"
#include "testing/app/OrderRoadTestSupport.h"
#include "tools/DesktopInput.h"

namespace {

using orvo::test_support::LoginScreensHarness;
using orvo::test_support::OrderRoadHarness;

using desktop_test::click;
using desktop_test::Key;
using desktop_test::press;
using desktop_test::typeKeys;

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
  for (int i = 0; i < 4 && !user->isFirstResponder(); ++i) press(screen, Key::Tab);
  ASSERT_TRUE(user->isFirstResponder());
  typeKeys(screen, "demo");
  press(screen, Key::Tab);
  EXPECT_TRUE(password->isFirstResponder());
  typeKeys(screen, "nope");
  EXPECT_EQ(user->text(), "demo");
  EXPECT_EQ(password->text(), "nope");
  press(screen, Key::Backtab);
  EXPECT_TRUE(user->isFirstResponder());
  press(screen, Key::Tab);

  // Return is the password field's return action: the login, which the server refuses.
  press(screen, Key::Return);
  ASSERT_TRUE(t.waitForRequests());
  ASSERT_EQ(t.alertMessages(), std::vector<std::string>{"Invalid user name or password."});
  // Escape takes the alert's button away.
  press(screen, Key::Escape);
  t.app.drain();
  EXPECT_TRUE(t.alertMessages().empty());
  EXPECT_EQ(t.topScreen(), t.login.get());

  // The right password comes from the clipboard, over the whole wrong one.
  ui::qt::DesktopScreen::setClipboardText("demo");
  for (int i = 0; i < 4 && !password->isFirstResponder(); ++i) press(screen, Key::Tab);
  ASSERT_TRUE(password->isFirstResponder());
  press(screen, Key::SelectAll);
  press(screen, Key::Paste);
  EXPECT_EQ(password->text(), "demo");
  press(screen, Key::Return);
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
  click(screen, {screen.origin().x + f.midX() * 3, screen.origin().y + f.midY() * 3});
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

TEST(DesktopHost, TabOnTheSettingsScreenGoesOnToTheFieldsOfRowsOutOfView) {
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  ui::qt::ensureGuiApplication();
  LoginScreensHarness t;
  ASSERT_TRUE(t.started);
  t.storeServer(true);
  EXPECT_TRUE(t.defaults().setBool("timeOutFunc", true).inForce());  // its minutes field can be edited
  t.launch();
  ui::Window& window = *t.app.delegate->window;
  ui::qt::DesktopScreen screen(window);
  ASSERT_TRUE(desktop_test::clickView(screen, *t.h, t.h->findLabel("Settings")));
  typeKeys(screen, "q73");
  press(screen, Key::Return);
  t.app.drain();
  auto* settings = dynamic_cast<orvo::SettingsViewController*>(t.topScreen());
  ASSERT_NE(settings, nullptr) << t.h->dump();
  // Server IP and Port show; Price Level and the time-out minutes are rows further down,
  // whose fields are made when their rows first show.
  using Field = ui::TextField* (orvo::SettingsViewController::*)() const;
  const std::vector<Field> fields{&orvo::SettingsViewController::serverIPTextField,
                                  &orvo::SettingsViewController::portTextField,
                                  &orvo::SettingsViewController::priceLevelTextField,
                                  &orvo::SettingsViewController::timeOutTextField};
  ASSERT_EQ(settings->priceLevelTextField(), nullptr);
  ASSERT_TRUE(desktop_test::clickView(screen, *t.h, settings->serverIPTextField()));
  for (bool backward : {false, true}) {
    SCOPED_TRACE(backward ? "Shift+Tab" : "Tab");
    for (size_t i = 1; i <= fields.size(); ++i) {
      press(screen, backward ? Key::Backtab : Key::Tab);
      t.app.drain();
      const size_t want = backward ? (fields.size() - i) % fields.size() : i % fields.size();
      ui::TextField* expected = (settings->*fields[want])();
      ASSERT_NE(expected, nullptr) << i;
      ASSERT_TRUE(expected->isFirstResponder()) << i << "\n" << t.h->dump();
    }
  }
}

// The scanner's notice at the login lies on its screen, under the alerts: made while the
// password store's alert stands at the start, or before a message of the login comes over
// it, it leaves what shows of the alert (its message and buttons) painted as without it.
TEST(DesktopHost, TheScannerNoticeAtTheLoginLeavesAnAlertStandingUncovered) {
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  ui::qt::ensureGuiApplication();
  const std::string notice = "Please check your scanner and then restart OrvoMobile.";
  for (bool noticeFirst : {false, true}) {
    SCOPED_TRACE(noticeFirst ? "the notice, then a message" : "the password store's alert, then the notice");
    foundation::ScopedManualClock clock;
    LoginScreensHarness t;
    ASSERT_TRUE(t.started);
    t.storeServer(true);
    const std::filesystem::path keychain = security::KeychainItems::shared().file();
    if (!noticeFirst) {
      std::filesystem::create_directories(keychain.parent_path());
      std::ofstream(keychain) << "{\"items\": [";  // damaged: kept aside, and said
    }
    t.launch();
    ASSERT_TRUE(t.app.runUntil([&] { return t.app.delegate->storesChecked(); }, "the stores' check"));
    ui::qt::DesktopScreen screen(*t.app.delegate->window);
    std::string message = "The device's password store could not be read. It is kept on the device and a new one is "
                          "used: saved passwords must be entered again.";
    if (noticeFirst) {
      message = "Scanner automatic charge mode was disabled.\nIt needs more than 80% scanner battery.";
      clock->advance(std::chrono::seconds(1));  // the scanner's state, a second after the start
      t.app.drain();
      ASSERT_NE(t.h->findText(notice), nullptr) << t.h->dump();
      orvo::AlertClass::displayAlert(t.login, 0, 1, "Orvo Mobile", message);
      t.app.drain();
    } else {
      ASSERT_TRUE(t.waitForAlert(message));
      clock->advance(std::chrono::seconds(1));
      t.app.drain();
      ASSERT_NE(t.h->findText(notice), nullptr) << t.h->dump();
    }
    ui::AlertPanel* alert = t.h->topAlert();
    ASSERT_NE(alert, nullptr);
    ASSERT_EQ(alert->message(), message);

    // The alert box's pixels, with the notice and once it has gone.
    t.app.delegate->window->layoutIfNeeded();
    const ui::Rect box = alert->convertRectToWindow(alert->bounds());
    const ui::Point from = screen.widgetPoint(box.origin), to = screen.widgetPoint({box.maxX(), box.maxY()});
    const ui::Image withNotice = screen.grab();
    ui::hideAllToasts(t.login->view());
    ASSERT_EQ(t.h->findText(notice), nullptr);
    const ui::Image without = screen.grab();
    int differ = 0;
    for (int y = int(from.y) + 1; y < int(to.y) - 1; ++y)
      for (int x = int(from.x) + 1; x < int(to.x) - 1; ++x)
        if (withNotice.pixelAt(x, y) != without.pixelAt(x, y)) ++differ;
    EXPECT_EQ(differ, 0) << "pixels of the alert painted over by the notice";
    ASSERT_TRUE(desktop_test::clickView(screen, *t.h, alert->buttons().front().get()));
    t.app.drain();
    std::error_code ec;
    std::filesystem::remove(keychain.string() + ".corrupt", ec);
  }
}

// The About screen's release history is longer than its text view: the mouse wheel brings its
// last line into view, a drag and the keys bring its start back and go to its end again.
TEST(DesktopHost, TheAboutScreensLastLineComesIntoViewByTheWheel) {
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  ui::qt::ensureGuiApplication();
  LoginScreensHarness t;
  ASSERT_TRUE(t.started);
  t.storeServer(true);
  t.launch();
  ui::qt::DesktopScreen screen(*t.app.delegate->window);
  ASSERT_TRUE(desktop_test::clickView(screen, *t.h, t.h->findLabel("Info")));
  t.app.drain();
  auto* about = dynamic_cast<orvo::AboutViewController*>(t.topScreen());
  ASSERT_NE(about, nullptr) << t.h->dump();
  ui::TextView* history = about->textview_verInfo();
  t.app.delegate->window->layoutIfNeeded();
  const std::string first = "iPod ID : [";
  const std::string last = "  - Automatic login and administrator password";
  ASSERT_TRUE(ui::harness::showsTextWhole(*t.h, *history, first));
  ASSERT_FALSE(ui::harness::showsTextWhole(*t.h, *history, last)) << "the history fits: nothing to scroll";
  EXPECT_TRUE(ui::harness::cutTexts(*t.h).empty()) << ::testing::PrintToString(ui::harness::cutTexts(*t.h));

  for (int i = 0; i < 20 && !ui::harness::showsTextWhole(*t.h, *history, last); ++i)
    ASSERT_TRUE(desktop_test::wheelOver(screen, *t.h, history, 1));
  EXPECT_TRUE(ui::harness::showsTextWhole(*t.h, *history, last));
  // A finger's drag down brings the start back; Ctrl+End goes to the end, Home to the start.
  const ui::Rect box = history->convertRectToWindow(history->bounds());
  desktop_test::drag(screen, {box.midX(), box.minY() + 10}, {box.midX(), box.maxY() - 10});
  EXPECT_TRUE(ui::harness::showsTextWhole(*t.h, *history, first));
  press(screen, Key::CtrlEnd);
  EXPECT_TRUE(ui::harness::showsTextWhole(*t.h, *history, last));
  press(screen, Key::Home);
  EXPECT_TRUE(ui::harness::showsTextWhole(*t.h, *history, first));
  press(screen, Key::PageDown);
  EXPECT_FALSE(ui::harness::showsTextWhole(*t.h, *history, first));
}

// The order header of a new order, in the host's widget.
class DesktopOrderHeader : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    ui::qt::ensureGuiApplication();
    ASSERT_TRUE(t.started);
    t.launch();
    header = t.walkToHeader({"400000000002"});
    ASSERT_NE(header, nullptr) << t.h->dump();
    screen = std::make_unique<ui::qt::DesktopScreen>(*t.app.delegate->window);
  }
  ui::View* focused() { return dynamic_cast<ui::View*>(ui::Responder::firstResponder()); }

  foundation::ScopedManualClock clock;
  OrderRoadHarness t;
  orvo::OrderInfoViewController* header = nullptr;
  std::unique_ptr<ui::qt::DesktopScreen> screen;
};

TEST_F(DesktopOrderHeader, TabAndShiftTabReachEveryFieldFromTheEndOfTheScrolledHeader) {
  // The header's fields as its rows show them, top to bottom (this order's header has no
  // sales rep or customer priority row).
  std::vector<ui::View*> fields;
  for (int tag : {orvo::kTagEmail, orvo::kTagPhone, orvo::kTagCustomerPo, orvo::kTagOrderType, orvo::kTagCancelDate,
                  orvo::kTagTerms, orvo::kTagPayMethod, orvo::kTagShipVia, orvo::kTagShipDate})
    fields.push_back(header->field(tag));
  fields.push_back(header->memoView());
  ASSERT_EQ(header->tableView()->numberOfRowsInSection(0), int(fields.size()));
  auto name = [&](ui::View* v) { return v ? v->accessibilityLabel() : std::string("none"); };

  // Scrolled to its end and the last field clicked: the keyboard shows, and the first rows,
  // scrolled away above the memo, have no cells.
  ASSERT_TRUE(t.h->scrollToEdge(*header->tableView(), true));
  ASSERT_TRUE(desktop_test::clickView(*screen, *t.h, fields.back())) << t.h->dump();
  ASSERT_EQ(focused(), fields.back());
  t.settle();
  ASSERT_EQ(header->tableView()->cellForRowAtIndexPath({0, 0}), nullptr) << t.h->dump();

  // Tab goes round through every field in screen order, each scrolled in above the keyboard
  // (or the wheel it edits with); Shift+Tab goes back round the other way.
  for (bool backward : {false, true}) {
    SCOPED_TRACE(backward ? "Shift+Tab" : "Tab");
    const size_t n = fields.size();
    for (size_t i = 1; i <= n; ++i) {
      const size_t want = backward ? (2 * n - 1 - i) % n : (i - 1) % n;
      if (backward)
        press(*screen, Key::Backtab);
      else
        press(*screen, Key::Tab);
      t.settle();
      ASSERT_EQ(focused(), fields[want]) << "step " << i << ": " << name(focused()) << "\n" << t.h->dump();
      EXPECT_TRUE(ui::harness::coveredFirstResponder(*t.h).empty())
          << name(fields[want]) << ": " << ::testing::PrintToString(ui::harness::coveredFirstResponder(*t.h));
    }
  }
}

TEST_F(DesktopOrderHeader, EscapeOnTheSaveQuestionSavesNothingAndReturnSaves) {
  const nlohmann::json ordersBefore = t.serverOrders();
  ASSERT_TRUE(desktop_test::clickView(*screen, *t.h, header->saveButton()));
  ASSERT_TRUE(t.waitForAlert("Are you sure you want to save?"));
  press(*screen, Key::Escape);
  t.waitForRequests();
  EXPECT_TRUE(t.app.alerts().empty()) << t.h->dump();
  EXPECT_EQ(t.topScreen(), header);
  EXPECT_EQ(t.calls("CheckOrderProcessing") + t.calls("InsertOrder"), 0);
  EXPECT_EQ(t.serverOrders(), ordersBefore);

  // The same question answered with Return saves the order.
  ASSERT_TRUE(desktop_test::clickView(*screen, *t.h, header->saveButton()));
  ASSERT_TRUE(t.waitForAlert("Are you sure you want to save?"));
  press(*screen, Key::Return);
  t.waitForRequests();
  t.waitForRequests();
  EXPECT_EQ(t.calls("InsertOrder"), 1);
}

// A memo of eight lines typed into the header's three-line memo: its last line and the caret
// show inside the memo as it is typed; the mouse wheel brings its first line back, the keys go
// to its end and start, and typing brings the caret into view again.
TEST_F(DesktopOrderHeader, AMemoTypedLongerThanItsViewShowsItsCaretAndScrolls) {
  ui::TextView* memo = header->memoView();
  ASSERT_NE(memo, nullptr);
  ASSERT_TRUE(t.h->scrollIntoReach(*header->tableView(), memo));
  ASSERT_TRUE(desktop_test::clickView(*screen, *t.h, memo)) << t.h->dump();
  ASSERT_EQ(focused(), memo);
  auto caretShows = [&] {
    t.app.delegate->window->layoutIfNeeded();
    const ui::Rect caret = memo->convertRectToWindow(memo->caretRect());
    const ui::Rect shown = ui::harness::shownRect(*memo);
    return caret.minY() >= shown.minY() - 0.5 && caret.maxY() <= shown.maxY() + 0.5 &&
           caret.minX() >= shown.minX() && caret.maxX() <= shown.maxX() &&
           caret.maxY() <= t.app.delegate->window->keyboardLayer().frame().y();
  };
  using ui::harness::showsTextWhole;
  for (int i = 1; i <= 8; ++i) {
    if (i > 1) press(*screen, Key::Return);
    typeKeys(*screen, "line " + std::to_string(i));
    t.settle();
    EXPECT_TRUE(showsTextWhole(*t.h, *memo, "line " + std::to_string(i))) << i << "\n" << t.h->dump();
    EXPECT_TRUE(caretShows()) << i;
  }
  EXPECT_FALSE(showsTextWhole(*t.h, *memo, "line 1"));

  // The wheel rolled away from the user brings the first line back.
  ASSERT_TRUE(desktop_test::wheelOver(*screen, *t.h, memo, -10));
  EXPECT_TRUE(showsTextWhole(*t.h, *memo, "line 1"));
  EXPECT_FALSE(showsTextWhole(*t.h, *memo, "line 8"));
  press(*screen, Key::CtrlEnd);
  EXPECT_TRUE(showsTextWhole(*t.h, *memo, "line 8"));
  press(*screen, Key::PageUp);
  EXPECT_FALSE(showsTextWhole(*t.h, *memo, "line 8"));
  press(*screen, Key::CtrlHome);
  EXPECT_TRUE(showsTextWhole(*t.h, *memo, "line 1"));
  // What is typed next shows where it goes.
  typeKeys(*screen, "!");
  EXPECT_TRUE(showsTextWhole(*t.h, *memo, "line 8!"));
  EXPECT_TRUE(caretShows());
  EXPECT_EQ(memo->text(), "line 1\nline 2\nline 3\nline 4\nline 5\nline 6\nline 7\nline 8!");
}

// The Cancel Date's wheel turns with the mouse wheel and the arrow keys, and a date typed
// into the field turns the wheel to it; the field, the wheel and the saved order agree.
TEST_F(DesktopOrderHeader, TheDateWheelTurnsWithTheMouseWheelAndKeysAndFollowsATypedDate) {
  ui::TextField* field = header->field(orvo::kTagCancelDate);
  ui::DatePicker* wheel = header->datePicker(orvo::kTagCancelDate);
  ASSERT_TRUE(field && wheel);
  ASSERT_TRUE(t.h->scrollIntoReach(*header->tableView(), field));
  ASSERT_TRUE(desktop_test::clickView(*screen, *t.h, field)) << t.h->dump();
  t.settle();
  ASSERT_EQ(focused(), field);
  ASSERT_TRUE(wheel->isVisibleOnScreen()) << t.h->dump();
  const std::string start = field->text();
  ASSERT_EQ(wheel->displayText(), start);
  const ui::Point middle = wheel->convertRectToWindow(wheel->bounds()).center();

  // Three notches towards the user: three days on; one back: two days on.
  screen->wheel(middle, 3);
  screen->wheel(middle, -1);
  t.settle();
  auto shifted = [&](int days, int months) {
    ui::DatePicker probe;
    probe.setDate(*foundation::parseDate(start, "MM/dd/yyyy", true));
    probe.userTurn(days, months);
    return probe.displayText();
  };
  EXPECT_EQ(field->text(), shifted(2, 0));
  EXPECT_EQ(wheel->displayText(), field->text());

  // Down a day, Page Down a month, Up a day back: a month on from the wheel's two days.
  press(*screen, Key::Down);
  press(*screen, Key::PageDown);
  press(*screen, Key::Up);
  t.settle();
  EXPECT_EQ(field->text(), shifted(2, 1));
  EXPECT_EQ(wheel->displayText(), field->text());

  // A date typed over the field's text: the wheel shows it, and turns on from it.
  press(*screen, Key::SelectAll);
  typeKeys(*screen, "12/24/2026");
  EXPECT_EQ(field->text(), "12/24/2026");
  EXPECT_EQ(wheel->displayText(), "12/24/2026");
  screen->wheel(middle, 8);
  t.settle();
  EXPECT_EQ(field->text(), "01/01/2027");
  // A text that is no date leaves the wheel where it was.
  press(*screen, Key::SelectAll);
  typeKeys(*screen, "13/45/2027");
  EXPECT_EQ(wheel->displayText(), "01/01/2027");
  press(*screen, Key::SelectAll);
  typeKeys(*screen, "01/31/2027");

  // The last day of January a month on is the last of February; saved as shown.
  press(*screen, Key::PageDown);
  t.settle();
  EXPECT_EQ(field->text(), "02/28/2027");
  ASSERT_TRUE(t.saveHeader(*header));
  EXPECT_EQ(t.server.received("InsertOrder").back().param("canceldate"), "02/28/2027");
}

// A wheel of choices turns as a date wheel does: a row a notch or an arrow, stopping at its
// ends; the field reads the row chosen.
TEST_F(DesktopOrderHeader, TheOrderTypeWheelTurnsARowANotchOrAnArrowAndStopsAtItsEnds) {
  ui::TextField* field = header->field(orvo::kTagOrderType);
  ui::PickerView* wheel = header->picker(orvo::kTagOrderType);
  ASSERT_TRUE(field && wheel);
  ASSERT_TRUE(t.h->scrollIntoReach(*header->tableView(), field));
  ASSERT_TRUE(desktop_test::clickView(*screen, *t.h, field)) << t.h->dump();
  t.settle();
  ASSERT_TRUE(wheel->isVisibleOnScreen()) << t.h->dump();
  const int rows = wheel->numberOfRowsInComponent(0);
  ASSERT_GE(rows, 2);
  const ui::Point middle = wheel->convertRectToWindow(wheel->bounds()).center();
  screen->wheel(middle, -(rows + 2));  // past the first row: stops there
  t.settle();
  EXPECT_EQ(wheel->selectedRowInComponent(0), 0);
  press(*screen, Key::Down);
  t.settle();
  EXPECT_EQ(wheel->selectedRowInComponent(0), 1);
  const std::string second = field->text();
  EXPECT_FALSE(second.empty());
  press(*screen, Key::PageDown);  // five rows on, or the last
  t.settle();
  EXPECT_EQ(wheel->selectedRowInComponent(0), std::min(6, rows - 1));
  press(*screen, Key::Up);
  t.settle();
  EXPECT_EQ(wheel->selectedRowInComponent(0), std::min(6, rows - 1) - 1);
}

// The ends of a date wheel's years stop it, and the date's time of day stays.
TEST(DateWheel, TurnsStopAtTheEndsOfTheYearsShown) {
  ui::DatePicker wheel;
  int changes = 0;
  wheel.addTarget(&changes, [&](ui::Control&) { ++changes; }, ui::ValueChanged);
  ASSERT_TRUE(wheel.showTypedDate("12/30/9999"));
  EXPECT_EQ(changes, 0);  // a typed date tells nobody
  wheel.userTurn(5);
  EXPECT_EQ(wheel.displayText(), "12/31/9999");
  wheel.userTurn(0, 3);
  EXPECT_EQ(wheel.displayText(), "12/31/9999");
  ASSERT_TRUE(wheel.showTypedDate("01/02/0001"));
  wheel.userTurn(-3);
  EXPECT_EQ(wheel.displayText(), "01/01/0001");
  wheel.userTurn(0, -1);
  EXPECT_EQ(wheel.displayText(), "01/01/0001");
  wheel.userTurn(std::numeric_limits<int>::max(), std::numeric_limits<int>::min());
  EXPECT_GE(wheel.date(), ui::DatePicker::minimumDate());
  EXPECT_LE(wheel.date(), ui::DatePicker::maximumDate());
  ASSERT_TRUE(wheel.showTypedDate("03/31/2024"));
  wheel.userTurn(0, -1);
  EXPECT_EQ(wheel.displayText(), "02/29/2024");
  EXPECT_EQ(changes, 6);
  EXPECT_FALSE(wheel.showTypedDate("2/3/2024x"));
  EXPECT_EQ(wheel.displayText(), "02/29/2024");
}

}  // namespace
