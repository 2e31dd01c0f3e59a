// One device, two users: the picker picks, logs out, and a sales representative logs in on
// the same run of the program and takes an order. Everything is tapped through the window
// against the back office on loopback, from the login screen on.
#include <gtest/gtest.h>

#include "app/core/MainMenuViewController.h"
#include "app/customers/CustomerScreens.h"
#include "app/customers/CustomerViewController.h"
#include "app/customers/StoreViewController.h"
#include "app/orders/OrderListViewController.h"
#include "app/orders/OrderScreens.h"
#include "app/orders/SoOrderTypeViewController.h"
#include "app/orders/SoSelectorViewController.h"
#include "app/picking/PickTicketViewController.h"
#include "app/picking/PickUpViewController.h"
#include "app/picking/PickingScreens.h"
#include "testing/app/LoginScreensTestSupport.h"

namespace orvo {
namespace {

using test_support::LoginScreensHarness;

class PickThenSale : public ::testing::Test {
 protected:
  void SetUp() override {
    registerOrderScreens();
    registerCustomerScreens();
    registerPickingScreens();
    ASSERT_TRUE(t.started);
    t.storeServer(true);
    EXPECT_TRUE(t.defaults().setString("companyName", "Orvo Apparel Inc.").inForce());
    EXPECT_TRUE(t.defaults().setString("state", R"([{"Code":"OR","Description":"OR"}])").inForce());
    EXPECT_TRUE(t.defaults().setString("country", R"([{"Code":"US","Description":"USA"}])").inForce());
    t.launch();
  }
  void settle() {
    t.waitForRequests();
    t.app.delegate->window->layoutIfNeeded();
  }
  // Types `user` and `password` over what the login fields hold and logs in.
  void logIn(const std::string& user, const std::string& password) {
    for (auto* field : {t.login->usernameTextField(), t.login->passwordTextField()}) {
      ASSERT_TRUE(t.h->tap(field));
      t.h->deleteBackward(int(field->text().size()));
    }
    ASSERT_TRUE(t.h->type(t.login->usernameTextField(), user));
    ASSERT_TRUE(t.h->type(t.login->passwordTextField(), password));
    t.h->pressReturn();
    settle();
  }
  template <class T>
  T* top() {
    return dynamic_cast<T*>(t.topScreen());
  }

  LoginScreensHarness t;
};

TEST_F(PickThenSale, ASalesLoginAfterThePickersPickTakesAnOrder) {
  // The picker: main menu, Pick, a customer's tickets, the pick-up screen.
  logIn("picker", "p&<ck>");
  ASSERT_NE(top<MainMenuViewController>(), nullptr) << t.h->dump();
  ASSERT_TRUE(t.h->tapText("Pick"));
  settle();
  auto* customers = top<CustomerViewController>();
  ASSERT_NE(customers, nullptr) << t.h->dump();
  EXPECT_TRUE(t.app.delegate->settings().isScanPackMode);
  t.h->typeText("harbor");
  t.h->pressReturn();
  settle();
  ASSERT_TRUE(t.h->chooseRow(*customers->tableView(), {0, 0}));
  settle();
  auto* tickets = top<PickTicketViewController>();
  ASSERT_NE(tickets, nullptr) << t.h->dump();
  ASSERT_TRUE(t.h->tap(tickets->btn_nextButton()));
  settle();
  ASSERT_NE(top<PickUpViewController>(), nullptr) << t.h->dump();

  // Back through the pick road to the menu, each screen's Back, then logout: "Do you wish
  // to logout?" Yes.
  for (int screens = 0; screens < 3 && !top<MainMenuViewController>(); ++screens) {
    ASSERT_TRUE(t.h->tapBarItem(t.topScreen()->navigationItem().leftBarButtonItem())) << t.h->dump();
    settle();
  }
  ASSERT_NE(top<MainMenuViewController>(), nullptr) << t.h->dump();
  ASSERT_TRUE(t.h->tap(t.h->findLabel("Logout")));
  ASSERT_TRUE(t.h->pressAlertButton("Yes"));
  settle();
  ASSERT_EQ(t.topScreen(), t.login.get());
  EXPECT_FALSE(t.app.delegate->settings().isScanPackMode);

  // The sales representative: the order type screen, a type, New, a customer and a store
  // lead to the order's item list (in pick mode they would lead to pick tickets).
  logIn("demo", "demo");
  if (t.h->topAlert()) {
    ASSERT_TRUE(t.h->pressAlertButton("OK"));  // the division notice
  }
  settle();
  auto* types = top<SoOrderTypeViewController>();
  ASSERT_NE(types, nullptr) << t.h->dump();
  ASSERT_TRUE(t.h->chooseRow(*types->tableView(), {0, 1}));
  settle();
  auto* selector = top<SoSelectorViewController>();
  ASSERT_NE(selector, nullptr) << t.h->dump();
  ASSERT_TRUE(t.h->tap(selector->newButton()));
  settle();
  customers = top<CustomerViewController>();
  ASSERT_NE(customers, nullptr) << t.h->dump();
  EXPECT_NE(t.h->findText(" NEW "), nullptr) << "the sales customer list offers New";
  t.h->typeText("maple");
  t.h->pressReturn();
  settle();
  ASSERT_TRUE(t.h->chooseRow(*customers->tableView(), {0, 0}));
  settle();
  if (t.h->topAlert()) {
    ASSERT_TRUE(t.h->pressAlertButton("OK"));  // the order discount
  }
  settle();
  auto* stores = top<StoreViewController>();
  ASSERT_NE(stores, nullptr) << t.h->dump();
  ASSERT_TRUE(t.h->chooseRow(*stores->tableView(), {0, 1}));
  settle();
  EXPECT_NE(top<OrderListViewController>(), nullptr) << t.h->dump();
  EXPECT_EQ(t.app.delegate->globalSO().loginID, "demo");
}

}  // namespace
}  // namespace orvo
