// The README's road through the demo in a window, followed on a virtual display (an Xvfb of
// the test's own) with the keys and clicks that the README names and nothing else: the
// settings, the login, an order through its save to the last screen, and the picker's road
// to the pick-up screen. Each step quotes the README, and the test checks that the README
// says it, so a road that needs a step the README does not name fails here.
#include <cstdlib>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <regex>
#include <sstream>

#include "app/core/LoginViewController.h"
#include "app/core/SettingsViewController.h"
#include "app/orders/SoOrderTypeViewController.h"
#include "app/orders/SoSelectorViewController.h"
#include "app/customers/CustomerViewController.h"
#include "app/customers/StoreViewController.h"
#include "app/orders/OrderListViewController.h"
#include "app/orders/OrderInfoViewController.h"
#include "app/orders/LastSelectorViewController.h"
#include "app/payments/CcSignatureViewController.h"
#include "app/picking/PickTicketViewController.h"
#include "app/picking/PickUpViewController.h"
#include "app/customers/CustomerScreens.h"
#include "app/orders/OrderScreens.h"
#include "app/payments/PaymentScreens.h"
#include "app/picking/PickingScreens.h"
#include "platform/foundation/DateFormat.h"
#include "platform/foundation/RunLoop.h"
#include "platform/ui/PickerView.h"
#include "platform/ui/AlertController.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/qt/Offscreen.h"
#include "testing/app/LoginScreensTestSupport.h"
#include "testing/home/VirtualDisplay.h"
#include "tools/DesktopInput.h"

namespace {

using desktop_test::clickView;
using desktop_test::Key;
using desktop_test::press;
using desktop_test::typeKeys;

using testhome::VirtualDisplay;

// The README as one line of plain words: emphasis, code marks and line breaks taken out.
std::string readmeText() {
  // KESTRA_SOURCE_DIR has to be a string literal, since it is joined to the file name at compile
  // time. A README that can't be opened gives an empty string here, and SetUp stops on that.
  std::ifstream in(KESTRA_SOURCE_DIR "/README.md");
  std::stringstream all;
  all << in.rdbuf();
  // Marks go before white space is squeezed, so the blanks left around a removed mark also shrink
  // to one. A line break followed by "  **New**" ends as " New". Single asterisks stay, so a
  // quoted step must hold them too.
  std::string text = std::regex_replace(all.str(), std::regex("\\*\\*|`"), "");
  return std::regex_replace(text, std::regex("\\s+"), " ");
}

// The fixture gives the road its own display, the README as text and a started application, plus
// short helpers that find, click and wait. A skip or a failed ASSERT in SetUp keeps the test body
// from running, so the body can use `t` and `screen` without checking them.
class ReadmeRoad : public ::testing::Test {
 protected:
  void SetUp() override {
    // An empty display name means that no virtual display came up. The machine lacks what the test
    // needs, so it skips and does not fail.
    if (display.display.empty()) GTEST_SKIP() << "no Xvfb to show the window on";
    // The process's one GUI application: this test needs it on the virtual display (CTest
    // runs each test in a process of its own).
    const std::string running = ui::qt::DesktopScreen::platformName();
    // Qt picks its platform when the application object is made and keeps it for the life of the
    // process. An empty name means none exists yet. One already on another platform, such as
    // offscreen, can't be moved to the virtual display.
    if (!running.empty() && running != "xcb") GTEST_SKIP() << "the GUI application already runs on " << running;
    // These variables must be set before the application is made, as Qt reads them then. The last
    // argument 1 overwrites a value already there, so the window does not open on the user's own
    // display.
    setenv("DISPLAY", display.display.c_str(), 1);
    setenv("QT_QPA_PLATFORM", "xcb", 1);
    // No session bus, as the road needs none: unset, D-Bus would start one for the display
    // that writes under HOME and /tmp and outlives the test; a user's own would be joined.
    setenv("DBUS_SESSION_BUS_ADDRESS", "disabled:", 1);
    ui::qt::ensureGuiApplication();
    // Confirms which platform Qt really loaded before anything relies on a real window.
    ASSERT_EQ(ui::qt::DesktopScreen::platformName(), "xcb");
    readme = readmeText();
    ASSERT_FALSE(readme.empty());
    // The road crosses screens of all four groups: the order header, the customer list, the pick
    // tickets and the signature pad.
    orvo::registerOrderScreens();
    orvo::registerCustomerScreens();
    orvo::registerPickingScreens();
    orvo::registerPaymentScreens();
    t = std::make_unique<orvo::test_support::LoginScreensHarness>();
    ASSERT_TRUE(t->started);
    // As the demo starts: the settings point at the back office, nothing else is chosen.
    t->storeServer(false);
    // The launch comes before the screen widget, which is built on the delegate's window.
    t->launch();
    screen = std::make_unique<ui::qt::DesktopScreen>(*t->app.delegate->window);
    screen->show();
  }

  // Runs the application until `done` holds (false after 20 s).
  bool until(const std::function<bool()>& done) {
    // Layout is brought up to date before each check, so a condition sees views where they now
    // stand. `done` can run many times and while another screen is on top, so the conditions
    // passed in only look, and the clicks and keys stay outside them.
    return t->app.runUntil([&] {
      t->app.delegate->window->layoutIfNeeded();
      return done();
    });
  }
  // The README must say `words` (a step of the road as it names it).
  void says(const std::string& words) { EXPECT_NE(readme.find(words), std::string::npos) << "README lacks: " << words; }
  // Gives the message of the last alert in the list, or an empty string when there is none, so a
  // search for any real words then fails.
  std::string alertMessage() {
    auto alerts = t->app.alerts();
    return alerts.empty() ? std::string() : alerts.back().message;
  }
  // The application idle: no request in flight.
  bool idle() { return !t->app.delegate->isActivityViewerShown(); }
  // Matches part of the message, case included. The steps below rely on the case to tell similar
  // alerts apart.
  bool alertSays(const std::string& part) { return alertMessage().find(part) != std::string::npos; }
  // `text` looks for words shown on the screen, `label` for an accessibility-style name, as
  // picture buttons such as Settings, Save and Logout have. A null result can go straight to
  // `click`, which then returns false.
  ui::View* text(const std::string& s) { return t->h->findText(s); }
  ui::View* label(const std::string& s) { return t->h->findLabel(s); }
  bool click(ui::View* v) { return clickView(*screen, *t->h, v); }
  // Serves both as a question and as access: null means that another kind of screen is on top, or
  // none.
  template <class T>
  T* on() {
    return dynamic_cast<T*>(t->topScreen());
  }
  // Names the screen the road got stuck on, for the failure messages.
  std::string top() {
    ui::ViewController* vc = t->topScreen();
    return vc ? vc->nibName() : std::string();
  }

  // Members are destroyed in reverse order: the widget first, then the harness whose window it
  // draws, and the virtual display last. Moving `display` down would take the display away from
  // under a living window.
  VirtualDisplay display;
  std::string readme;
  std::unique_ptr<orvo::test_support::LoginScreensHarness> t;
  std::unique_ptr<ui::qt::DesktopScreen> screen;
};

// Each step quotes the README, acts, then waits for the result. A missing quote is only an EXPECT,
// so the road goes on and reports all such gaps in one run. A step that fails is an ASSERT,
// because the following ones start from where it ends.
TEST_F(ReadmeRoad, KeysAndClicksTheReadmeNamesReachTheOrdersSaveAndThePickersLastScreen) {
  says("The login screen opens with an alert saying that the settings must be checked");
  ASSERT_TRUE(until([&] { return alertSays("You must select Company Division!"); })) << t->h->dump();
  says("press Return");
  press(*screen, Key::Return);
  ASSERT_TRUE(until([&] { return t->app.alerts().empty(); })) << t->h->dump();

  says("Click the settings button (the tools picture at the top right of the login screen), type the "
       "administrator password q73 and press Return");
  ASSERT_TRUE(click(label("Settings"))) << t->h->dump();
  // Typed right after the click with no wait or second click, so what the button opens must take
  // the keys by itself.
  typeKeys(*screen, "q73");
  press(*screen, Key::Return);
  ASSERT_TRUE(until([&] { return on<orvo::SettingsViewController>(); })) << t->h->dump();

  says("click Request to fetch the server's settings (an alert says they were saved: press Return)");
  ASSERT_TRUE(click(text("Request"))) << t->h->dump();
  ASSERT_TRUE(until([&] { return alertSays("Orvo settings have been saved successfully."); })) << t->h->dump();
  press(*screen, Key::Return);
  ASSERT_TRUE(until([&] { return t->app.alerts().empty(); })) << t->h->dump();

  says("then click the Code row under \"Company Division / Sales Order\" and choose Orvo Apparel Inc.");
  ASSERT_TRUE(click(text("Code"))) << t->h->dump();
  ASSERT_TRUE(until([&] { return text("Orvo Apparel Inc.") != nullptr; })) << t->h->dump();
  ASSERT_TRUE(click(text("Orvo Apparel Inc."))) << t->h->dump();
  ASSERT_TRUE(until([&] { return on<orvo::SettingsViewController>(); })) << t->h->dump();
  // Checked before Save is clicked: the choice is in the defaults as soon as the row is picked.
  EXPECT_EQ(t->defaults().stringForKey("divisionCode"), "01");

  says("Click the disk picture at the top right (Save) and press Return on the alert that says the settings were "
       "saved: the login screen follows");
  ASSERT_TRUE(click(label("Save"))) << t->h->dump();
  // The capital S matters: the alert after Request reads "Orvo settings have been saved
  // successfully." and does not match this text.
  ASSERT_TRUE(until([&] { return alertSays("Settings have been saved successfully."); })) << t->h->dump();
  press(*screen, Key::Return);
  ASSERT_TRUE(until([&] { return t->app.alerts().empty() && on<orvo::LoginViewController>(); })) << t->h->dump();

  says("Log in as the sales representative: press Tab (or click the user field), type demo, press Tab, type demo "
       "and press Return");
  // No field is clicked first, so this Tab has to land on the user field, and the next one on the
  // password.
  press(*screen, Key::Tab);
  typeKeys(*screen, "demo");
  press(*screen, Key::Tab);
  typeKeys(*screen, "demo");
  press(*screen, Key::Return);
  says("The order type screen follows, with an alert naming the division the device is set up for: press Return");
  // Lower case on purpose of the match: the alert at the start says "Company Division!" and would
  // not satisfy it.
  ASSERT_TRUE(until([&] { return alertSays("division"); })) << top() << t->h->dump();
  press(*screen, Key::Return);
  ASSERT_TRUE(until([&] { return t->app.alerts().empty() && on<orvo::SoOrderTypeViewController>(); }))
      << t->h->dump();
  // The screen can be on top before its list has arrived, so the wait also needs no request
  // running and more than one order type.
  ASSERT_TRUE(until([&] {
    auto* types = on<orvo::SoOrderTypeViewController>();
    return idle() && types && types->listContent().size() > 1;
  }))
      << t->h->dump();

  says("An order: click an order type (Sales order), then New");
  ASSERT_TRUE(click(text("Sales order"))) << t->h->dump();
  ASSERT_TRUE(until([&] { return on<orvo::SoSelectorViewController>(); })) << t->h->dump();
  ASSERT_TRUE(click(text("New"))) << t->h->dump();
  ASSERT_TRUE(until([&] { return on<orvo::CustomerViewController>(); })) << t->h->dump();
  says("type maple and press Return, click Maple & Pine Boutique");
  // The customer screen must take the keys without a click on its search field, as the README
  // names none.
  typeKeys(*screen, "maple");
  press(*screen, Key::Return);
  ASSERT_TRUE(until([&] { return idle() && !on<orvo::CustomerViewController>()->customerIndexTitle().empty(); }))
      << t->h->dump();
  ASSERT_TRUE(click(text("Maple & Pine Boutique"))) << t->h->dump();
  says("(an alert gives its order discount: press Return)");
  ASSERT_TRUE(until([&] { return alertSays("Order Discount Rate"); })) << t->h->dump();
  press(*screen, Key::Return);
  says("then one of its stores");
  ASSERT_TRUE(until([&] {
    auto* stores = on<orvo::StoreViewController>();
    return idle() && t->app.alerts().empty() && stores && !stores->docListArray().empty();
  })) << t->h->dump();
  ASSERT_TRUE(click(text("Maple & Pine Boutique #1"))) << t->h->dump();
  ASSERT_TRUE(until([&] { return idle() && on<orvo::OrderListViewController>(); })) << t->h->dump();
  auto* list = on<orvo::OrderListViewController>();

  // The demo's terminal hands a typed code to the sleeve, which scans it: here the scan
  // comes from the device facade as the sleeve's would.
  says("On the item list, type 400000000002 into the demo's terminal and press Enter: the sleeve scans it onto the list");
  t->app.devices->raiseBarcode("400000000002");
  // Waits for the scanned item's line as well as its "Edit Price" text, so that NEXT is clicked
  // with the item's details showing.
  ASSERT_TRUE(until([&] { return idle() && list->lineCount() == 1 && text("Edit Price"); }))
      << t->h->dump();
  says("its quantity shows (1): click NEXT at the top right to put it on the list");
  // NEXT, found by label, and the Next below, found by text, are two controls. The second is
  // hidden until the first has done its work, and a hidden view offers no point to click.
  ASSERT_TRUE(click(label("NEXT"))) << t->h->dump();
  ASSERT_TRUE(until([&] { return idle() && !list->btn_NextToGoToOrderInfoViewButton()->isHidden(); }))
      << t->h->dump();
  says("then Next below the list");
  ASSERT_TRUE(click(text("Next"))) << t->h->dump();
  ASSERT_TRUE(until([&] {
    auto* header = on<orvo::OrderInfoViewController>();
    return idle() && header && !header->saveButton()->isHidden();
  })) << t->h->dump();
  auto* header = on<orvo::OrderInfoViewController>();
  says("To change a date first (Cancel Date, Ship Date), click its field: the date's wheel shows below it; roll the "
       "mouse wheel over the wheel (a day a notch), press Down or Up (a day) or Page Down or Page Up (a month), or "
       "type the date as MM/DD/YYYY");
  ui::TextField* cancelDate = header->field(orvo::kTagCancelDate);
  // A click needs a point of the field that shows, so its row is scrolled into reach first.
  ASSERT_TRUE(t->h->scrollIntoReach(*header->tableView(), cancelDate));
  ASSERT_TRUE(click(cancelDate)) << t->h->dump();
  // The wheel must be on the screen before the mouse can be rolled over it: `wheelOver` returns
  // false when no point of it shows.
  ASSERT_TRUE(until([&] { return header->datePicker(orvo::kTagCancelDate)->isVisibleOnScreen(); })) << t->h->dump();
  const std::string before = cancelDate->text();
  ASSERT_TRUE(desktop_test::wheelOver(*screen, *t->h, header->datePicker(orvo::kTagCancelDate), 2));
  press(*screen, Key::PageDown);
  ASSERT_TRUE(until([&] { return cancelDate->text() != before; })) << t->h->dump();
  {
    // A picker of its own, turned by the same two days and one month, gives the expected text
    // whatever date the order starts with. From 03/10/2025 it would show 04/12/2025.
    ui::DatePicker probe;
    probe.setDate(*foundation::parseDate(before, "MM/dd/yyyy", true));
    probe.userTurn(2, 1);
    EXPECT_EQ(cancelDate->text(), probe.displayText());
  }
  // With the whole text selected, the typed date replaces the old one. The wheel is compared at
  // once, without a wait, so it must follow the typing directly.
  press(*screen, Key::SelectAll);
  typeKeys(*screen, "12/24/2026");
  EXPECT_EQ(header->datePicker(orvo::kTagCancelDate)->displayText(), "12/24/2026");
  says("On the order header, click Save at its top and press Return on \"Are you sure you want to save?\"");
  // Opening the date field scrolled the header, so it goes back to its start before Save is looked
  // for. Window y grows downwards: Save's bottom edge must be less than the first field's top
  // edge.
  ASSERT_TRUE(t->h->scrollToEdge(*header->tableView(), false));
  EXPECT_LT(header->saveButton()->convertRectToWindow(header->saveButton()->bounds()).maxY(),
            header->field(orvo::kTagEmail)->convertRectToWindow(header->field(orvo::kTagEmail)->bounds()).minY())
      << "Save stands above the header's fields";
  ASSERT_TRUE(click(on<orvo::OrderInfoViewController>()->saveButton())) << t->h->dump();
  ASSERT_TRUE(until([&] { return alertSays("Are you sure you want to save?"); })) << t->h->dump();
  press(*screen, Key::Return);
  says("the alert that says the order was saved, with its number: press Return");
  ASSERT_TRUE(until([&] { return idle() && alertSays("Your sales order has been saved."); })) << t->h->dump();
  // One request exactly, so a single Return did not save twice, and it carries the typed date, not
  // the one the wheel was turned to.
  EXPECT_EQ(t->server.received("InsertOrder").size(), 1u);
  EXPECT_EQ(t->server.received("InsertOrder").back().param("canceldate"), "12/24/2026");
  press(*screen, Key::Return);
  ASSERT_TRUE(until([&] { return idle() && t->app.alerts().empty() && !on<orvo::OrderInfoViewController>(); }))
      << t->h->dump();
  says("The customer signs on the pad with the mouse (drag across it) and clicks Next");
  ASSERT_TRUE(on<orvo::CcSignatureViewController>()) << top();
  // Both strokes are in window points, not widget pixels, and must stay on the pad. They cross
  // near (190, 239).
  desktop_test::drag(*screen, {60, 200}, {260, 260});
  desktop_test::drag(*screen, {80, 280}, {240, 220});
  ASSERT_TRUE(click(text("Next"))) << t->h->dump();
  says("the last screen shows the order's documents");
  // The screen appears before its documents may have come, so the wait asks for a list that is not
  // empty.
  ASSERT_TRUE(until([&] {
    auto* last = on<orvo::LastSelectorViewController>();
    return idle() && t->app.alerts().empty() && last && !last->printFileNameDic().empty();
  })) << top() << t->h->dump();

  says("Then the picker: click the padlock at the top right (Logout) and press Return on \"Do you wish to logout?\"");
  ASSERT_TRUE(click(label("Logout"))) << t->h->dump();
  ASSERT_TRUE(until([&] { return alertSays("Do you wish to logout?"); })) << t->h->dump();
  press(*screen, Key::Return);
  ASSERT_TRUE(until([&] { return idle() && t->app.alerts().empty() && on<orvo::LoginViewController>(); }))
      << top() << t->h->dump();
  says("On the login screen the user field still holds demo and the password field is empty: press Tab, Ctrl+A, type "
       "picker, press Tab, type p&<ck> and press Return");
  // The steps below rest on these two values: the user name has to be replaced, while the password
  // can be typed straight in.
  EXPECT_EQ(t->login->usernameTextField()->text(), "demo");
  EXPECT_EQ(t->login->passwordTextField()->text(), "");
  press(*screen, Key::Tab);
  // Without this the new name would be added to "demo" and not replace it.
  press(*screen, Key::SelectAll);
  typeKeys(*screen, "picker");
  press(*screen, Key::Tab);
  // The characters &, < and > have a meaning in XML and HTML, so this login also shows that they
  // get through as typed.
  typeKeys(*screen, "p&<ck>");
  press(*screen, Key::Return);
  says("The main menu follows: click Pick, type harbor and press Return, and click Harbor Outfitters");
  ASSERT_TRUE(until([&] { return idle() && text("Pick"); })) << top() << t->h->dump();
  ASSERT_TRUE(click(text("Pick"))) << t->h->dump();
  ASSERT_TRUE(until([&] { return on<orvo::CustomerViewController>(); })) << top() << t->h->dump();
  typeKeys(*screen, "harbor");
  press(*screen, Key::Return);
  ASSERT_TRUE(until([&] { return idle() && !on<orvo::CustomerViewController>()->customerIndexTitle().empty(); }))
      << t->h->dump();
  ASSERT_TRUE(click(text("Harbor Outfitters"))) << t->h->dump();
  says("Its pick tickets show, those to pick checked (a click on a ticket checks or unchecks it): click Next above them");
  ASSERT_TRUE(until([&] {
    auto* tickets = on<orvo::PickTicketViewController>();
    return idle() && tickets && !tickets->listContent().empty();
  })) << top() << t->h->dump();
  {
    auto* tickets = on<orvo::PickTicketViewController>();
    ui::View* next = tickets->btn_nextButton();
    // One known ticket stands for the list when its place is compared with Next. It is checked for
    // null before its position is read.
    ui::View* ticket = text("P26101");
    ASSERT_NE(ticket, nullptr) << t->h->dump();
    EXPECT_LT(next->convertRectToWindow(next->bounds()).maxY(), ticket->convertRectToWindow(ticket->bounds()).minY())
        << "Next stands above the tickets";
  }
  // No ticket is clicked first: those to pick are already checked, as the README says.
  ASSERT_TRUE(click(text("Next"))) << t->h->dump();
  says("the pick-up screen lists the items to pick by bin");
  ASSERT_TRUE(until([&] {
    auto* pickUp = on<orvo::PickUpViewController>();
    return idle() && pickUp && !pickUp->listContent().empty();
  })) << top() << t->h->dump();
  // An index that is not empty shows that the items came with their groups, beyond the plain list
  // checked above.
  EXPECT_FALSE(on<orvo::PickUpViewController>()->indexTitle().empty());
}

}  // namespace
