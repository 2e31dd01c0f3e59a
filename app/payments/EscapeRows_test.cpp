// The Escape rows of the card screens' questions of two answers (the build lists the questions:
// layout.QuestionRows). Both "No"s change nothing, so the desktop's Escape answers them: the
// default card stays as it was and nothing is sent; the session goes on.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "app/payments/CcListTableViewController.h"
#include "app/payments/CcViewController.h"
#include "platform/foundation/Clock.h"
#include "testing/app/EscapeRowSupport.h"
#include "testing/app/PaymentTestSupport.h"

namespace orvo {
namespace {

class PaymentEscapeRow : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(t.started); }
  std::string session() {
    return test_support::screenShown(*t.app.delegate->window) +
           (t.app.delegate->settings().logoutFlag ? ", logged out" : ", logged in");
  }

  foundation::ScopedManualClock clock;
  test_support::PaymentHarness t;
};

// A card on file chosen from the card screen's list asks whether it becomes the default.
TEST_F(PaymentEscapeRow, CcListTableViewController_didSelectRowAtIndexPath) {
  t.app.delegate->settings().ccDefFlag = true;  // the customer's cards on file are offered
  t.server.withState([](backoffice::State& s) {
    s.payments["cards"] = nlohmann::json::array();
    for (const char* id : {"1", "2"})
      s.payments["cards"].push_back({{"AccountId", id}, {"Customer", "C100"}, {"OrderNumber", "SO-1"},
                                     {"Name", "DOE/JOHN"}, {"Number", "4111111111111111"}, {"Track1", ""},
                                     {"ExpDate", "1127"}, {"CardType", "VISA"},
                                     {"Mask", std::string("XXXX-XXXX-XXXX-000") + id}, {"CVV", ""}, {"Zipcode", ""},
                                     {"Signature", ""}, {"IsDefault", id[0] == '2' ? "True" : "False"}});
  });
  auto card = t.openCardScreen();
  ASSERT_TRUE(t.h->tapText("Cards on File")) << t.h->dump();
  ASSERT_TRUE(t.waitForRequests());
  auto* list = dynamic_cast<CcListTableViewController*>(t.app.delegate->window->topViewController());
  ASSERT_NE(list, nullptr) << t.h->dump();
  ASSERT_TRUE(t.h->chooseRow(*list->tableView(), {0, 0}));
  t.app.drain();
  const auto defaultCard = [&] {
    return session() + ", default card " + std::to_string(list->getIdxByDefaultCC()) + ", " +
           std::to_string(t.calls("SetDefaultCC")) + " sent";
  };
  EXPECT_EQ(test_support::escapeFault(t.app, *t.h, "Are you sure you want to update default credit card?", true,
                                      defaultCard),
            "")
      << t.h->dump();
}

TEST_F(PaymentEscapeRow, CcViewController_logoutButtonClicked) {
  auto card = t.openCardScreen();
  ASSERT_TRUE(t.h->tapText("Logout")) << t.h->dump();
  t.app.drain();
  EXPECT_EQ(test_support::escapeFault(t.app, *t.h, "Do you wish to logout?", true, [&] { return session(); }), "")
      << t.h->dump();
}

}  // namespace
}  // namespace orvo
