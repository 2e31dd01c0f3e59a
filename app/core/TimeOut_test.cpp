// The inactivity time-out of the application delegate, under the manual clock.
#include <gtest/gtest.h>

#include <limits>

#include "testing/app/AppTestSupport.h"
#include "app/core/AlertClass.h"
#include "app/core/UserDefaultsKeys.h"
#include "platform/ui/harness/Harness.h"

namespace orvo {
namespace {

using namespace std::chrono_literals;

class TimeOutTest : public ::testing::Test {
 protected:
  void SetUp() override { app.launch(); }
  void advance(foundation::Duration d) {
    clock->advance(d);
    app.drain();
  }
  const test_support::ShownAlert* warning() {
    shown = app.alerts();
    for (const auto& a : shown)
      if (a.tag == kTimeOutAlertTag) return &a;
    return nullptr;
  }
  foundation::ScopedManualClock clock;
  test_support::AppHarness app;
  std::vector<test_support::ShownAlert> shown;
};

TEST_F(TimeOutTest, WarnsAfterTheStoredMinutesAndCountsDownToExit) {
  EXPECT_TRUE(app.fresh.defaults().setString(defaults::timeOut, "5").inForce());
  app.delegate->timeOutInit();
  advance(299s);
  EXPECT_EQ(warning(), nullptr);
  advance(1s);
  const auto* w = warning();
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(w->title, "Orvo Mobile");
  EXPECT_EQ(w->message, "Orvo Mobile will be shut down.\n If you want to cancel it\n Please press 'NO'.");
  EXPECT_EQ(w->buttons, (std::vector<std::string>{"Yes", "No"}));

  auto* label = app.delegate->timerLabel();
  for (int shownDigit = 9; shownDigit >= 1; --shownDigit) {
    advance(1s);
    EXPECT_EQ(label->text(), std::to_string(shownDigit));
    EXPECT_EQ(label->superview(), app.delegate->window.get());
    EXPECT_TRUE(app.exitStatuses.empty());
  }
  advance(1s);
  EXPECT_EQ(label->text(), "0");
  EXPECT_EQ(app.exitStatuses, std::vector<int>{0});
  advance(5s);
  EXPECT_EQ(app.exitStatuses.size(), 1u);  // the countdown ended with the exit
}

TEST_F(TimeOutTest, NoHidesTheDigitsAndRearmsYesExitsAtOnce) {
  EXPECT_TRUE(app.fresh.defaults().setString(defaults::timeOut, "1").inForce());
  app.delegate->timeOutInit();
  advance(60s);
  ASSERT_NE(warning(), nullptr);
  for (int i = 0; i < 3; ++i) advance(1s);
  EXPECT_EQ(app.delegate->timerLabel()->text(), "7");

  ASSERT_TRUE(ui::harness::Harness(app.delegate->window.get()).pressAlertButton("No"));
  EXPECT_EQ(app.delegate->timerLabel()->superview(), nullptr);
  EXPECT_TRUE(app.delegate->isTimeOutArmed());
  advance(59s);
  EXPECT_EQ(warning(), nullptr);
  EXPECT_TRUE(app.exitStatuses.empty());
  advance(1s);
  ASSERT_NE(warning(), nullptr);
  advance(1s);
  EXPECT_EQ(app.delegate->timerLabel()->text(), "9");  // a full new countdown

  ASSERT_TRUE(ui::harness::Harness(app.delegate->window.get()).pressAlertButton("Yes"));
  EXPECT_EQ(app.exitStatuses, std::vector<int>{0});
  advance(20s);
  EXPECT_EQ(app.exitStatuses.size(), 1u);
}

// The warning can be answered while a request keeps the activity viewer's touch-blocking
// overlay over the window: its buttons are above it, and "No" cancels the shut-down.
TEST_F(TimeOutTest, WarningIsAnswerableAboveTheActivityViewer) {
  EXPECT_TRUE(app.fresh.defaults().setString(defaults::timeOut, "1").inForce());
  app.delegate->timeOutInit();
  app.delegate->showActivityViewer("GetPrevOrderList");
  advance(60s);
  ASSERT_NE(warning(), nullptr);
  advance(1s);
  ui::harness::Harness h(app.delegate->window.get());
  ASSERT_TRUE(h.pressAlertButton("No"));
  EXPECT_EQ(warning(), nullptr);
  EXPECT_EQ(app.delegate->timerLabel()->superview(), nullptr);
  advance(30s);
  EXPECT_TRUE(app.exitStatuses.empty());
  EXPECT_TRUE(app.delegate->isActivityViewerShown());  // the request's viewer is not the warning's to take
}

TEST_F(TimeOutTest, UnusableValueArmsNothing) {
  struct Case {
    const char* name;
    std::optional<std::string> value;
  };
  // Past the longest time-out the minutes' nanoseconds would not fit the clock: such a value
  // (one the settings screen no longer takes, stored before) arms nothing either.
  const std::vector<Case> cases = {{"absent", std::nullopt},
                                   {"empty", ""},
                                   {"not a number", "abc"},
                                   {"zero", "0.0"},
                                   {"negative", "-3"},
                                   {"one minute past the longest", std::to_string(kMaxTimeOutMinutes + 1)},
                                   {"past the clock's nanoseconds", "999999999"},
                                   {"past a float", "1e39"},
                                   {"the largest double", "1.7976931348623157e308"},
                                   {"infinity", "1e400"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.value)
      ASSERT_TRUE(app.fresh.defaults().setString(defaults::timeOut, *c.value).written());
    else
      ASSERT_TRUE(app.fresh.defaults().removeObjectForKey(defaults::timeOut).written());
    app.delegate->timeOutInit();
    EXPECT_FALSE(app.delegate->isTimeOutArmed());
    advance(24h);
    EXPECT_EQ(warning(), nullptr);
    EXPECT_TRUE(app.exitStatuses.empty());
  }
}

// The arming code itself bounds what it is given, before any conversion: a value past the
// longest time-out, infinity and NaN arm nothing; the longest arms its minutes.
TEST(TimeOutInterval, NothingPastTheLongestNorInfinityNorNaN) {
  for (double minutes : {std::numeric_limits<double>::max(), std::numeric_limits<double>::infinity(),
                         std::numeric_limits<double>::quiet_NaN(), -std::numeric_limits<double>::infinity(),
                         double(kMaxTimeOutMinutes) + 1, 0.0, -0.0, -5.0}) {
    SCOPED_TRACE(minutes);
    EXPECT_FALSE(OrvoMobileAppDelegate::timeOutInterval(minutes).has_value());
  }
  EXPECT_EQ(OrvoMobileAppDelegate::timeOutInterval(double(kMaxTimeOutMinutes)),
            foundation::Duration(std::chrono::minutes(kMaxTimeOutMinutes)));
  EXPECT_EQ(OrvoMobileAppDelegate::timeOutInterval(5), foundation::Duration(std::chrono::minutes(5)));
}

// The longest time-out arms, and warns after its minutes.
TEST_F(TimeOutTest, TheLongestTimeOutArmsAndWarnsAfterItsMinutes) {
  ASSERT_TRUE(app.fresh.defaults().setString(defaults::timeOut, std::to_string(kMaxTimeOutMinutes)).written());
  app.delegate->timeOutInit();
  EXPECT_TRUE(app.delegate->isTimeOutArmed());
  advance(std::chrono::minutes(kMaxTimeOutMinutes) - 1s);
  EXPECT_EQ(warning(), nullptr);
  advance(1s);
  EXPECT_NE(warning(), nullptr);
}

TEST_F(TimeOutTest, TimeOutEndAndInitFlagDisarm) {
  EXPECT_TRUE(app.fresh.defaults().setString(defaults::timeOut, "2").inForce());
  app.delegate->timeOutStart();
  advance(60s);
  app.delegate->timeOutInit();  // re-arms from now
  advance(119s);
  EXPECT_EQ(warning(), nullptr);
  app.delegate->initFlag();
  EXPECT_FALSE(app.delegate->isTimeOutArmed());
  advance(1h);
  EXPECT_EQ(warning(), nullptr);
}


// The warning comes in front of an alert standing when its time comes, whichever kind: its
// buttons can be tapped and its digits count; "No" keeps the program running, and the alert
// it covered comes back as it stood (its field with the caret again).
TEST(TimeOutWarning, ComesInFrontOfAnAlertStandingAndNoKeepsTheProgramRunning) {
  struct Case {
    const char* name;
    const char* message;
    std::function<void(ui::ViewController&)> show;
    bool field;
  };
  const Case cases[] = {
      {"an alert screen", "SO# 10001 printed.",
       [](ui::ViewController& root) {
         AlertClass::displayAlert(root.self<ui::ViewController>(), 0, 1, "OrvoMobile", "SO# 10001 printed.");
       },
       false},
      {"an alert screen with a field", "Enter Administration Password",
       [](ui::ViewController& root) {
         auto a = ui::AlertController::make("PASSWORDS", "Enter Administration Password");
         a->addTextField([](ui::TextField& f) { f.setSecureTextEntry(true); });
         a->addAction(ui::AlertAction::make("OK", ui::AlertActionStyle::Default));
         EXPECT_TRUE(AlertClass::present(root, a));
       },
       true},
      {"an alert over everything", "Order 10001 was saved.",
       [](ui::ViewController&) { AlertClass::showLegacy("OrvoMobile", "Order 10001 was saved.", "Ok"); }, false},
  };
  const std::string warningText = "Orvo Mobile will be shut down.\n If you want to cancel it\n Please press 'NO'.";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    foundation::ScopedManualClock clock;
    test_support::AppHarness app;
    app.launch();
    ui::Window& window = *app.delegate->window;
    ui::harness::Harness h(&window);
    auto advance = [&](foundation::Duration d) {
      clock->advance(d);
      app.drain();
    };
    EXPECT_TRUE(app.fresh.defaults().setString(defaults::timeOut, "1").inForce());
    app.delegate->timeOutInit();
    c.show(*app.delegate->navigationController);
    app.drain();
    ASSERT_NE(h.topAlert(), nullptr);
    ASSERT_EQ(h.topAlert()->message(), c.message);
    ui::AlertPanel* standing = h.topAlert();

    advance(std::chrono::seconds(60));
    ASSERT_NE(h.topAlert(), nullptr) << h.dump();
    EXPECT_EQ(h.topAlert()->message(), warningText) << h.dump();
    EXPECT_EQ(window.frontAlert(), h.topAlert());
    for (auto& b : standing->buttons()) EXPECT_FALSE(h.isReachable(b.get())) << b->currentTitle();
    if (c.field) {
      EXPECT_FALSE(standing->textFields().front()->isFirstResponder());
    }
    for (int i = 0; i < 3; ++i) advance(std::chrono::seconds(1));
    EXPECT_EQ(app.delegate->timerLabel()->text(), "7");

    ASSERT_TRUE(h.pressAlertButton("No")) << h.dump();
    advance(std::chrono::seconds(20));
    EXPECT_TRUE(app.exitStatuses.empty());
    EXPECT_EQ(app.delegate->timerLabel()->superview(), nullptr);
    ASSERT_EQ(h.topAlert(), standing) << h.dump();
    for (auto& b : standing->buttons()) EXPECT_TRUE(h.isReachable(b.get())) << b->currentTitle();
    if (c.field) {
      EXPECT_TRUE(standing->textFields().front()->isFirstResponder());
    }
  }
}

}  // namespace
TEST_F(TimeOutTest, EscapeOnTheWarningCancelsTheShutDownAsNoDoes) {
  // A desktop user's Escape takes the answer that changes nothing: the application stays.
  EXPECT_TRUE(app.fresh.defaults().setString(defaults::timeOut, "1").inForce());
  app.delegate->timeOutInit();
  advance(60s);
  ASSERT_NE(warning(), nullptr);
  ASSERT_TRUE(app.delegate->window->pressEscapeKey());
  app.drain();
  EXPECT_EQ(warning(), nullptr);
  EXPECT_EQ(app.delegate->timerLabel()->superview(), nullptr);
  advance(20s);
  EXPECT_TRUE(app.exitStatuses.empty());
}

}  // namespace orvo
