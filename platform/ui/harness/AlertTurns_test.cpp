// Alerts as a user meets them: a message of any length can be read whole inside its alert,
// and one alert shows at a time, whichever way each came (an alert view over everything or an
// alert screen presented), the others in turn.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/foundation/Clock.h"
#include "platform/ui/AlertController.h"
#include "platform/ui/AlertView.h"
#include "platform/ui/Label.h"
#include "platform/ui/ViewController.h"
#include "platform/ui/Window.h"
#include "platform/ui/harness/Harness.h"
#include "platform/ui/harness/TextFit.h"

namespace ui::harness {
namespace {

class AlertTurnsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    window = std::make_shared<Window>();
    screen = std::make_shared<ViewController>("Screen");
    window->setRootViewController(screen);
    window->makeKeyAndVisible();
  }
  void TearDown() override {
    for (auto& a : AlertView::visibleAlerts()) a->dismissWithClickedButtonIndex(0, false);
    screen->dismissViewControllerAnimated(false);
    if (auto* r = Responder::firstResponder()) r->resignFirstResponder();
  }
  // The alert boxes a person sees now.
  std::vector<AlertPanel*> shownAlerts() const {
    window->layoutIfNeeded();
    std::vector<AlertPanel*> out;
    for (View* v : h.visibleViews())
      if (auto* panel = dynamic_cast<AlertPanel*>(v)) out.push_back(panel);
    return out;
  }
  std::string shownTitles() const {
    std::string out;
    for (AlertPanel* p : shownAlerts()) out += "[" + p->title() + "]";
    return out;
  }
  std::shared_ptr<AlertView> alertView(const std::string& title, const std::string& message) {
    return std::make_shared<AlertView>(title, message, std::weak_ptr<AlertViewDelegate>(), "OK",
                                       std::vector<std::string>{});
  }
  std::shared_ptr<AlertController> alertScreen(const std::string& title, const std::string& message,
                                               std::function<void()> then = nullptr) {
    auto a = AlertController::make(title, message);
    a->addAction(AlertAction::make("OK", AlertActionStyle::Default, [then](AlertAction&) {
      if (then) then();
    }));
    return a;
  }

  std::shared_ptr<Window> window;
  std::shared_ptr<ViewController> screen;
  Harness h;
};

// A message of 60 lines, far taller than the screen.
std::string longMessage() {
  std::string m = "The order stored on this device is incomplete. Please enter these lines again:";
  for (int i = 1; i <= 60; ++i) m += "\nline " + std::to_string(i) + " of the order";
  return m + "\nand 5 more lines.";
}
std::vector<std::string> namedParts() {
  std::vector<std::string> parts{"The order stored"};
  for (int i = 1; i <= 60; ++i) parts.push_back("line " + std::to_string(i) + " of");
  parts.push_back("and 5 more lines.");
  return parts;
}

// Every line of a long message can be brought into view inside its alert, by a finger's drag
// and by the desktop keys, in both kinds of alert; the buttons stay on the screen meanwhile.
TEST_F(AlertTurnsTest, EveryLineOfALongMessageCanBeBroughtIntoViewInsideItsAlert) {
  struct Kind {
    const char* name;
    std::function<void()> show;
  };
  std::shared_ptr<AlertView> legacy;
  const Kind kinds[] = {
      {"alert view", [&] { (legacy = alertView("Orvo Mobile", longMessage()))->show(); }},
      {"alert screen", [&] { ASSERT_TRUE(screen->presentViewController(alertScreen("Orvo Mobile", longMessage()), false)); }},
  };
  enum class Road { Drag, DownKey, PageDownKey };
  for (const Kind& kind : kinds) {
    for (Road road : {Road::Drag, Road::DownKey, Road::PageDownKey}) {
      SCOPED_TRACE(std::string(kind.name) + (road == Road::Drag ? ", dragged" : road == Road::DownKey ? ", Down" : ", Page Down"));
      kind.show();
      window->layoutIfNeeded();
      AlertPanel* alert = h.topAlert();
      ASSERT_NE(alert, nullptr);
      ASSERT_TRUE(alert->messageScrolls());
      Label& message = alert->messageLabel();
      std::vector<std::string> unseen = namedParts();
      auto look = [&] {
        std::erase_if(unseen, [&](const std::string& part) { return showsTextWhole(h, message, part); });
        EXPECT_TRUE(h.isReachable(alert->buttons().front().get())) << "the button left the screen";
      };
      look();
      EXPECT_TRUE(showsTextWhole(h, message, "line 1 of")) << "the start shows first";
      EXPECT_FALSE(showsTextWhole(h, message, "and 5 more lines.")) << "the message is cut nowhere else";
      for (int step = 0; step < 200 && !unseen.empty(); ++step) {
        bool moved = false;
        switch (road) {
          case Road::Drag: moved = h.swipe(&alert->messageScroller(), SwipeUp, 40); break;
          case Road::DownKey: moved = window->pressScrollKey(Window::ScrollKey::Down); break;
          case Road::PageDownKey: moved = window->pressScrollKey(Window::ScrollKey::PageDown); break;
        }
        ASSERT_TRUE(moved) << "stopped before showing: " << unseen.front();
        look();
      }
      EXPECT_TRUE(unseen.empty()) << unseen.size() << " never shown, the first: " << unseen.front();
      // At the end the keys go no further; Home goes back to the start, End to the end.
      EXPECT_FALSE(window->pressScrollKey(Window::ScrollKey::Down));
      EXPECT_TRUE(window->pressScrollKey(Window::ScrollKey::Home));
      EXPECT_TRUE(showsTextWhole(h, message, "The order stored"));
      EXPECT_TRUE(window->pressScrollKey(Window::ScrollKey::End));
      EXPECT_TRUE(showsTextWhole(h, message, "and 5 more lines."));
      EXPECT_TRUE(h.pressAlertButton("OK"));
      EXPECT_EQ(shownAlerts().size(), 0u);
    }
  }
  // A short message does not scroll, and leaves the keys to others.
  alertView("Orvo Mobile", "Saved.")->show();
  ASSERT_NE(h.topAlert(), nullptr);
  EXPECT_FALSE(h.topAlert()->messageScrolls());
  EXPECT_FALSE(window->pressScrollKey(Window::ScrollKey::Down));
  EXPECT_TRUE(h.pressAlertButton("OK"));
}

// The field of an alert being edited keeps Up, Down, Home and End; Page Down still scrolls
// the message above it.
TEST_F(AlertTurnsTest, TheFieldOfALongAlertKeepsItsCaretKeys) {
  auto a = AlertController::make("Note", longMessage());
  a->addTextField();
  a->addAction(AlertAction::make("OK", AlertActionStyle::Default));
  ASSERT_TRUE(screen->presentViewController(a, false));
  ASSERT_TRUE(a->textFields().front()->isFirstResponder());
  EXPECT_FALSE(window->pressScrollKey(Window::ScrollKey::Down));
  EXPECT_FALSE(window->pressScrollKey(Window::ScrollKey::End));
  EXPECT_TRUE(window->pressScrollKey(Window::ScrollKey::PageDown));
  EXPECT_TRUE(h.pressAlertButton("OK"));
}

// One alert box shows at a time: an alert view shown while an alert screen stands waits for
// it, and an alert screen presented while an alert view shows waits for that; each comes in
// turn as the one before goes, and the keys go to the one that shows.
TEST_F(AlertTurnsTest, OneAlertShowsAtATimeWhicheverWayItCame) {
  // A screen's alert first, then an alert over everything.
  std::vector<std::string> pressed;
  ASSERT_TRUE(screen->presentViewController(alertScreen("Division", "Orvo Apparel", [&] { pressed.push_back("Division"); }),
                                            false));
  alertView("Refused", "Order types are being updated.")->show();
  EXPECT_EQ(shownTitles(), "[Division]");
  EXPECT_TRUE(window->alertLayer().isHidden()) << "the screen is dimmed twice";
  EXPECT_TRUE(window->pressReturnKey());
  EXPECT_EQ(pressed, std::vector<std::string>{"Division"});
  EXPECT_EQ(shownTitles(), "[Refused]");
  EXPECT_TRUE(h.pressAlertButton("OK"));
  EXPECT_EQ(shownTitles(), "");

  // An alert over everything first (two of them, the newest in front), then a screen's alert.
  alertView("Settings", "The settings file is damaged.")->show();
  alertView("Passwords", "The password store could not be read.")->show();
  ASSERT_TRUE(screen->presentViewController(alertScreen("Login", "Please check the settings."), false));
  EXPECT_EQ(shownTitles(), "[Passwords]");
  EXPECT_TRUE(h.pressAlertButton("OK"));
  EXPECT_EQ(shownTitles(), "[Settings]");
  EXPECT_TRUE(window->pressEscapeKey());
  EXPECT_EQ(shownTitles(), "[Login]");
  EXPECT_TRUE(h.pressAlertButton("OK"));
  EXPECT_EQ(shownTitles(), "");
  EXPECT_TRUE(window->alertLayer().isHidden());

  // A waiting alert screen with a field gets the caret once it shows.
  alertView("First", "Before the question.")->show();
  auto ask = AlertController::make("Quantity", "How many?");
  ask->addTextField();
  ask->addAction(AlertAction::make("OK", AlertActionStyle::Default));
  ASSERT_TRUE(screen->presentViewController(ask, false));
  EXPECT_FALSE(ask->textFields().front()->isFirstResponder());
  EXPECT_TRUE(h.pressAlertButton("OK"));
  EXPECT_EQ(shownTitles(), "[Quantity]");
  EXPECT_TRUE(ask->textFields().front()->isFirstResponder());
  EXPECT_TRUE(h.type(ask->textFields().front().get(), "3"));
  EXPECT_TRUE(h.pressAlertButton("OK"));
  EXPECT_EQ(shownTitles(), "");
}

// A warning whose time runs (an alert with a countdown) comes in front of the alerts standing,
// whichever kind, and of those that come after it; its time runs only while it shows in front;
// once it goes, the others come back in their turn, the caret back in a field.
TEST_F(AlertTurnsTest, AWarningWhoseTimeRunsComesInFrontAndItsTimeRunsOnlyThere) {
  foundation::ScopedManualClock clock;
  using std::chrono::seconds;
  auto ask = AlertController::make("Quantity", "How many?");
  ask->addTextField();
  ask->addAction(AlertAction::make("OK", AlertActionStyle::Default));
  ASSERT_TRUE(screen->presentViewController(ask, false));
  ASSERT_TRUE(ask->textFields().front()->isFirstResponder());

  auto timed = [&](const std::string& title, int& ticks) {
    auto w = std::make_shared<AlertView>(title, "Shutting down.", std::weak_ptr<AlertViewDelegate>(), "Yes",
                                         std::vector<std::string>{"No"});
    w->show();
    w->startCountdown(seconds(1), [&ticks] { ++ticks; });
    return w;
  };
  int first = 0, second = 0;
  auto warning = timed("Warning", first);
  EXPECT_EQ(shownTitles(), "[Warning]");
  EXPECT_FALSE(ask->textFields().front()->isFirstResponder()) << "typing would go to an alert out of sight";
  h.advance(seconds(3));
  EXPECT_EQ(first, 3);

  // An alert that comes after it waits behind it; a newer warning stands in front of it, and
  // meanwhile the first one's time stands still.
  alertView("Saved", "Order 10001 was saved.")->show();
  EXPECT_EQ(shownTitles(), "[Warning]");
  auto later = timed("Second warning", second);
  EXPECT_EQ(shownTitles(), "[Second warning]");
  h.advance(seconds(2));
  EXPECT_EQ(first, 3);
  EXPECT_EQ(second, 2);
  EXPECT_TRUE(h.pressAlertButton("No"));
  EXPECT_EQ(shownTitles(), "[Warning]");
  h.advance(seconds(1));
  EXPECT_EQ(first, 4);
  EXPECT_EQ(second, 2);

  // Once it goes (its time with it), the alert screen that stood before it comes back with
  // its caret, then the alert that waited.
  EXPECT_TRUE(h.pressAlertButton("No"));
  EXPECT_EQ(shownTitles(), "[Quantity]");
  EXPECT_TRUE(ask->textFields().front()->isFirstResponder());
  h.advance(seconds(5));
  EXPECT_EQ(first, 4);
  EXPECT_TRUE(h.pressAlertButton("OK"));
  EXPECT_EQ(shownTitles(), "[Saved]");
  EXPECT_TRUE(h.pressAlertButton("OK"));

  // An alert screen with a countdown comes in front of an alert view as well.
  alertView("Refused", "Order types are being updated.")->show();
  int screenTicks = 0;
  auto urgent = alertScreen("Urgent", "The battery is low.");
  urgent->panel()->startCountdown(seconds(1), [&] { ++screenTicks; });
  ASSERT_TRUE(screen->presentViewController(urgent, false));
  EXPECT_EQ(shownTitles(), "[Urgent]");
  h.advance(seconds(2));
  EXPECT_EQ(screenTicks, 2);
  EXPECT_TRUE(h.pressAlertButton("OK"));
  EXPECT_EQ(shownTitles(), "[Refused]");
  h.advance(seconds(2));
  EXPECT_EQ(screenTicks, 2);
  EXPECT_TRUE(h.pressAlertButton("OK"));
  EXPECT_EQ(shownTitles(), "");
}

}  // namespace
}  // namespace ui::harness
