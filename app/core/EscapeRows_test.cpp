// The Escape rows of the core's questions of two answers (the build lists the questions:
// layout.QuestionRows), reached as a scan-pack user reaches them: logged in on the login screen,
// the main menu, and its inactivity time-out. Both "No"s change nothing, so the desktop's Escape
// answers them: the session goes on, and the warning's countdown ends without shutting down.
#include <gtest/gtest.h>

#include "app/core/MainMenuViewController.h"
#include "platform/foundation/Clock.h"
#include "testing/app/EscapeRowSupport.h"
#include "testing/app/LoginScreensTestSupport.h"

namespace orvo {
namespace {

using namespace std::chrono_literals;

class CoreEscapeRow : public ::testing::Test {
 protected:
  // "picker" logs in on its own and lands on the main menu; a one-minute time-out is on.
  void SetUp() override {
    ASSERT_TRUE(t.started);
    t.storeServer(true);
    EXPECT_TRUE(t.defaults().setBool("AutoLogin", true).inForce());
    EXPECT_TRUE(t.defaults().setString("userId", "picker").inForce());
    EXPECT_TRUE(t.defaults().setString("userPassword", "p&<ck>").inForce());
    EXPECT_TRUE(t.defaults().setBool("timeOutFunc", true).inForce());
    EXPECT_TRUE(t.defaults().setString("timeOut", "1").inForce());
    t.launch();
    ASSERT_TRUE(t.waitForRequests());
    ASSERT_NE(dynamic_cast<MainMenuViewController*>(t.topScreen()), nullptr) << t.h->dump();
    t.app.delegate->window->layoutIfNeeded();
  }
  std::string session() {
    return test_support::screenShown(*t.app.delegate->window) +
           (t.app.delegate->settings().logoutFlag ? ", logged out" : ", logged in as ") +
           t.app.delegate->globalSO().loginID + ", " + std::to_string(t.app.exitStatuses.size()) + " exits";
  }

  foundation::ScopedManualClock clock;
  test_support::LoginScreensHarness t;
};

TEST_F(CoreEscapeRow, MainMenuViewController_logoutButtonClicked) {
  ASSERT_TRUE(t.h->tap(t.h->findLabel("Logout"))) << t.h->dump();
  t.app.drain();
  EXPECT_EQ(test_support::escapeFault(t.app, *t.h, "Do you wish to logout?", true, [&] { return session(); }), "")
      << t.h->dump();
}

// The inactivity time-out's warning: its "No" keeps the program running.
TEST_F(CoreEscapeRow, OrvoMobileAppDelegate_timeOutGoLogin) {
  clock->advance(60s);
  t.app.drain();
  EXPECT_EQ(test_support::escapeFault(t.app, *t.h,
                                      "Orvo Mobile will be shut down.\n If you want to cancel it\n Please press 'NO'.",
                                      true, [&] { return session(); }),
            "")
      << t.h->dump();
  clock->advance(20s);  // past the countdown Escape ended
  t.app.drain();
  EXPECT_TRUE(t.app.exitStatuses.empty());
}

}  // namespace
}  // namespace orvo
