// The Escape rows of the customer screens' questions of two answers (the build lists the
// questions: layout.QuestionRows). Both ask whether to log out, and their "No" changes nothing,
// so the desktop's Escape answers No: the session, the order begun and the screen stay.
#include <gtest/gtest.h>

#include "app/customers/CustomerViewController.h"
#include "app/customers/ManualViewController.h"
#include "app/customers/NewCustomerSelectorViewController.h"
#include "app/customers/StoreViewController.h"
#include "platform/foundation/Clock.h"
#include "testing/app/EscapeRowSupport.h"
#include "testing/app/OrderRoadTestSupport.h"

namespace orvo {
namespace {

class CustomerEscapeRow : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(t.started);
    t.launch();
  }
  std::string session() {
    ui::ViewController* vc = t.topScreen();
    return (vc ? vc->nibName() : std::string("none")) +
           (t.app.delegate->settings().logoutFlag ? ", logged out" : ", logged in") + ", customer " +
           t.app.delegate->globalSO().customerID;
  }
  std::string escapeOnLogout() {
    if (!t.h->tap(t.h->findLabel("Logout"))) return "no Logout to tap";
    t.settle();
    return test_support::escapeFault(t.app, *t.h, "Do you wish to logout?", true, [&] { return session(); });
  }

  foundation::ScopedManualClock clock;
  test_support::OrderRoadHarness t;
};

// The stores of the customer chosen for a new order.
TEST_F(CustomerEscapeRow, StoreViewController_logoutButtonClicked) {
  auto* selector = t.walkToSelector();
  ASSERT_NE(selector, nullptr) << t.h->dump();
  ASSERT_TRUE(t.h->tap(selector->newButton()));
  t.settle();
  auto* customers = t.top<CustomerViewController>();
  ASSERT_NE(customers, nullptr) << t.h->dump();
  t.h->typeText("maple");
  t.h->pressReturn();
  t.waitForRequests();
  t.h->chooseRow(*customers->tableView(), {0, 0});
  t.settle();
  t.press("OK");  // the customer's discount
  t.waitForRequests();
  ASSERT_NE(t.top<StoreViewController>(), nullptr) << t.h->dump();
  EXPECT_EQ(escapeOnLogout(), "") << t.h->dump();
}

// The new customer's forms (here the typed one, from the customer screen's NEW).
TEST_F(CustomerEscapeRow, askLogout) {
  t.app.delegate->globalSO().fixedPriceLevel = "AUTO";
  t.app.delegate->navigationController->pushViewController(makeScreen("CustomerView"), false);
  t.settle();
  auto* customers = t.top<CustomerViewController>();
  ASSERT_NE(customers, nullptr) << t.h->dump();
  ASSERT_TRUE(t.h->tap(&customers->searchBarView()->cancelButton()));  // " NEW "
  t.settle();
  auto* menu = t.top<NewCustomerSelectorViewController>();
  ASSERT_NE(menu, nullptr) << t.h->dump();
  ASSERT_TRUE(t.h->tap(menu->manualButton()));
  t.settle();
  ASSERT_NE(t.top<ManualViewController>(), nullptr) << t.h->dump();
  EXPECT_EQ(escapeOnLogout(), "") << t.h->dump();
}

}  // namespace
}  // namespace orvo
