// A desktop's Escape on the application's questions, pressed as the renderer presses it: it
// takes only an answer that its question declares to change nothing. A question each answer of
// which changes something (loads or clears the stored order, drops the item scanned) stays up,
// and what the user keeps is kept; where "No" changes nothing, Escape answers "No", and Return
// still answers "Yes".
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "app/core/OrderBackup.h"
#include "app/core/UserDefaultsKeys.h"
#include "app/orders/OrderInfoViewController.h"
#include "app/orders/OrderListViewController.h"
#include "app/orders/SoOrderTypeViewController.h"
#include "app/orders/SoSelectorViewController.h"
#include "app/orders/StyleLookupViewController.h"
#include "platform/foundation/Clock.h"
#include "testing/app/OrderRoadTestSupport.h"

namespace orvo {
namespace {
namespace escape_on_questions_test {

using nlohmann::json;
using test_support::OrderRoadHarness;

constexpr const char* kOffer = "Do you want to load previous order list?";

class EscapeOnQuestions : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(t.started);
    t.launch();
  }
  void scan(const std::string& code) {
    t.app.devices->raiseBarcode(code);
    t.waitForRequests();
  }
  // The desktop's Escape: whether a button took it.
  bool escape() {
    const bool taken = t.h->pressEscapeKey();
    t.settle();
    return taken;
  }
  json storedLines() { return OrderBackup::standard().read().values().value(defaults::backupOrderListArray, json()); }

  foundation::ScopedManualClock clock;
  OrderRoadHarness t;
};

// The selector's offer of the unfinished order: "Yes" loads it, "No" deletes it. Escape
// answers neither: the question stays, the store still holds every line, the order is offered
// again when the selector comes back, and "Yes" then opens it whole.
TEST_F(EscapeOnQuestions, TheOfferOfTheUnfinishedOrderStaysUpAndTheOrderIsKept) {
  const json cart = test_support::cartOfLines(3);
  (void)OrderBackup::standard().attach(cart, {{defaults::backupCustomerId, "C1001"},
                                              {defaults::backupStoreId, "C1001-1"},
                                              {defaults::backupPriceLevel, "1"}});
  OrderBackup::standard().settle();
  auto* selector = t.walkToSelector();
  ASSERT_NE(selector, nullptr) << t.h->dump();
  ASSERT_TRUE(t.waitForAlert(kOffer));

  EXPECT_FALSE(escape()) << "Escape took an answer that loads or deletes the order";
  EXPECT_FALSE(escape());
  EXPECT_EQ(t.alertMessages(), std::vector<std::string>{kOffer});
  OrderBackup::standard().settle();
  EXPECT_TRUE(OrderBackup::standard().loadable());
  EXPECT_EQ(storedLines(), cart);

  // The application stops with the question up; the selector, shown again, offers it again.
  t.app.dismissAlerts();
  t.settle();
  ASSERT_TRUE(t.h->tap(selector->styleLookupButton())) << t.h->dump();
  t.settle();
  auto* lookup = t.top<StyleLookupViewController>();
  ASSERT_NE(lookup, nullptr) << t.h->dump();
  ASSERT_TRUE(t.h->tapBarItem(lookup->navigationItem().leftBarButtonItem())) << t.h->dump();  // Back
  t.settle();
  ASSERT_TRUE(t.waitForAlert(kOffer));
  ASSERT_TRUE(t.press("Yes"));
  ASSERT_TRUE(
      t.app.runUntil([&] { return t.top<OrderListViewController>() != nullptr; }, "the stored order's item list"));
  t.waitForRequests();
  auto* list = t.top<OrderListViewController>();
  ASSERT_NE(list, nullptr) << t.h->dump();
  EXPECT_EQ(list->lineCount(), cart.size());
  EXPECT_EQ(t.app.delegate->globalSO().customerID, "C1001");
}

// An item the customer already has on order: "Yes" puts it in the cart, "No" drops the item
// scanned (and what was edited of its style's price). Escape answers neither.
TEST_F(EscapeOnQuestions, TheQuestionOfAnItemAlreadyOnOrderStaysUpAndTheScanIsKept) {
  EXPECT_TRUE(t.defaults().setBool("previousOrderFunc", true).inForce());
  auto* list = t.walkToItemList("maple", {0, 0}, 0);
  ASSERT_NE(list, nullptr) << t.h->dump();
  scan("400000000003");  // the customer holds 4 on order 2
  const std::string asked = "Existing Sales Order : 2 \n Total Qty : 4 \n Are you sure you want to order?";
  ASSERT_EQ(t.alertMessages(), std::vector<std::string>{asked});

  EXPECT_FALSE(escape());
  EXPECT_EQ(t.alertMessages(), std::vector<std::string>{asked});
  EXPECT_TRUE(list->isPromptOpen());
  EXPECT_EQ(t.topScreen(), list);
  ASSERT_TRUE(t.press("Yes"));
  EXPECT_EQ(list->lineCount(), 1u);
}

// Questions whose "No" changes nothing, on one order's road: Escape answers "No" (the alert
// goes, nothing is cleared or ended), and Return answers "Yes" as before. (The header's save
// question is pressed through the desktop host: DesktopOrderHeader.)
TEST_F(EscapeOnQuestions, EscapeAnswersNoWhereNoChangesNothingAndReturnStillAnswersYes) {
  auto* list = t.walkToItemList("harbor o", {0, 0}, 0);
  ASSERT_NE(list, nullptr) << t.h->dump();
  scan("400000000002");
  ASSERT_TRUE(t.h->tapBarItem(list->nextBarButtonItem())) << t.h->dump();
  t.settle();
  ASSERT_EQ(list->lineCount(), 1u);

  // Back: "Yes" would delete the cart.
  ASSERT_TRUE(t.h->tapBarItem(list->backBarButtonItem()));
  t.settle();
  ASSERT_EQ(t.alertMessages(),
            std::vector<std::string>{"Are you sure you want to leave this page?\n All items on your cart will be deleted."});
  EXPECT_TRUE(escape());
  EXPECT_TRUE(t.alertMessages().empty());
  EXPECT_EQ(t.topScreen(), list);
  EXPECT_EQ(list->lineCount(), 1u);
  OrderBackup::standard().settle();
  EXPECT_EQ(storedLines().size(), 1u);

  // The header's Logout: "Yes" would end the session and clear the unfinished order.
  ASSERT_TRUE(t.h->tap(list->btn_NextToGoToOrderInfoViewButton())) << t.h->dump();
  t.settle();
  auto* header = t.top<OrderInfoViewController>();
  ASSERT_NE(header, nullptr) << t.h->dump();
  t.h->advance(std::chrono::milliseconds(100));
  t.waitForRequests();
  const std::string customer = t.app.delegate->globalSO().customerID;
  ASSERT_FALSE(customer.empty());
  ASSERT_TRUE(t.h->tap(t.h->findLabel("Logout"))) << t.h->dump();
  t.settle();
  ASSERT_EQ(t.alertMessages(), std::vector<std::string>{"Do you wish to logout?"});
  EXPECT_TRUE(escape());
  EXPECT_TRUE(t.alertMessages().empty());
  EXPECT_EQ(t.topScreen(), header);
  EXPECT_FALSE(t.app.delegate->settings().logoutFlag);
  EXPECT_EQ(t.app.delegate->globalSO().customerID, customer);
  OrderBackup::standard().settle();
  EXPECT_EQ(storedLines().size(), 1u);

  // Return is "Yes": logged out, the order cleared.
  ASSERT_TRUE(t.h->tap(t.h->findLabel("Logout"))) << t.h->dump();
  t.settle();
  ASSERT_EQ(t.alertMessages(), std::vector<std::string>{"Do you wish to logout?"});
  EXPECT_TRUE(t.h->pressReturnKey());
  t.settle();
  EXPECT_TRUE(t.alertMessages().empty());
  EXPECT_TRUE(t.app.delegate->settings().logoutFlag);
  OrderBackup::standard().settle();
  EXPECT_TRUE(storedLines().is_null());
}

}  // namespace escape_on_questions_test
}  // namespace
}  // namespace orvo
