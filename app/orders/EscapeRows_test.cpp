// The Escape row of each question of two answers on the order's road (the build lists the
// questions: layout.QuestionRows). Each brings its question up through the real screens and the
// back office on loopback, as a user does, and presses the desktop's Escape: a question whose No
// changes nothing (leaving, saving, logging out, duplicating, going to the main menu) is answered
// No, and one whose No changes something (the offer of the stored order, whose No deletes it;
// an item the customer already has on order, whose No drops the scan) stays up. Either way the
// user's order, screen and session are as they were.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "app/core/OrderBackup.h"
#include "app/core/UserDefaultsKeys.h"
#include "app/customers/CustomerViewController.h"
#include "app/customers/StoreViewController.h"
#include "app/orders/LastSelectorViewController.h"
#include "app/orders/LoadOrderListViewController.h"
#include "app/orders/OrderInfoViewController.h"
#include "app/orders/OrderListViewController.h"
#include "app/orders/SoOrderTypeViewController.h"
#include "app/orders/SoSelectorViewController.h"
#include "platform/foundation/Clock.h"
#include "testing/app/EscapeRowSupport.h"
#include "testing/app/OrderRoadTestSupport.h"

namespace orvo {
namespace {
namespace escape_rows_test {

using nlohmann::json;
using test_support::OrderRoadHarness;

struct Road {
  foundation::ScopedManualClock clock;
  OrderRoadHarness t;
  OrderListViewController* list = nullptr;

  void scan(const std::string& code) {
    t.app.devices->raiseBarcode(code);
    t.waitForRequests();
  }
  std::string top() {
    ui::ViewController* vc = t.topScreen();
    return vc ? vc->nibName() : std::string("none");
  }
  size_t storedLines() {
    OrderBackup::standard().settle();
    const json lines = OrderBackup::standard().read().values().value(defaults::backupOrderListArray, json());
    return lines.is_array() ? lines.size() : 0;
  }
  // The session and the screen: what a logout or a question about leaving would change.
  std::string session() {
    return top() + (t.app.delegate->settings().logoutFlag ? " logged out" : " logged in as ") +
           t.app.delegate->globalSO().loginID + ", customer " + t.app.delegate->globalSO().customerID;
  }
  // The cart on the item list.
  std::string lines() { return std::to_string(list->lineCount()) + " lines, " + std::to_string(storedLines()) + " stored"; }
  // ... and the scan a question asks about: what dropping the scan would change.
  std::string cart() {
    return lines() + ", the item scanned " + (list->isDetailShowing() ? "shown" : "gone") + ", its question " +
           (list->isPromptOpen() ? "waiting" : "answered");
  }
  // Taps the screen's Logout (the padlock): its question.
  std::string logout() {
    if (!t.h->tap(t.h->findLabel("Logout"))) return "no Logout to tap";
    t.settle();
    return "Do you wish to logout?";
  }
  // The item list of a new order for the first customer found by `search` ("maple": C1002).
  bool itemList(const std::string& search = "maple") {
    list = t.walkToItemList(search, {0, 0}, 0);
    return list != nullptr;
  }
  // A new order of one item, NEXT, and its header, its requests answered.
  OrderInfoViewController* header() { return t.walkToHeader({"400000000002"}); }
  // The last screen of a new order saved.
  LastSelectorViewController* lastScreen() {
    auto* h = header();
    if (!h || !t.saveHeader(*h)) return nullptr;
    t.press("OK");
    t.waitForRequests();
    return t.top<LastSelectorViewController>();
  }
};

struct Row {
  const char* place;   // the question's row, as the build names it
  bool escapeTakesNo;  // its No changes nothing
  // Brings the question up; answers what it asks.
  std::function<std::string(Road&)> ask;
  // What the user has that the question's answer would change.
  std::function<std::string(Road&)> has;
  // After Escape, what a user does next and sees (empty: nothing wrong).
  std::function<std::string(Road&)> then = nullptr;
};

void PrintTo(const Row& r, std::ostream* os) { *os << r.place; }

// An item asked about is put on the cart by Yes: Escape kept the scan.
std::string yesOrdersTheScan(Road& r) {
  if (!r.t.press("Yes")) return "no Yes to press";
  r.t.waitForRequests();
  r.t.app.dismissAlerts();
  return r.list->lineCount() == 1 ? "" : "Yes after Escape ordered " + std::to_string(r.list->lineCount()) + " lines";
}

const Row kRows[] = {
    {"OrderListViewController_alertPrevOrderAndDupItemHandling_1", false,
     [](Road& r) {
       // The customer bought the item before, with its invoices' dates shown.
       EXPECT_TRUE(r.t.defaults().setBool(defaults::previousOrderFunc, true).inForce());
       r.t.server.withState([](backoffice::State& s) {
         s.catalogue.pricing["history"]["C1002"]["400000000002"] = {
             {"BeforeTotal", 0},
             {"BeforeTime", 0},
             {"BeforeOrderNum", ""},
             {"InvDateAndQty", json::array({{{"InvDate", "01/02/2026"}, {"InvBundleQty", "2"}}})}};
       });
       if (!r.itemList()) return std::string("no item list");
       r.t.app.delegate->settings().isPrevOrderNotiWithInvDate = true;
       r.scan("400000000002");
       return std::string("The customer purchased this item on\n01/02/2026 : 2 packs\n\n Would you like to purchase again?");
     },
     [](Road& r) { return r.cart(); }, yesOrdersTheScan},
    {"OrderListViewController_alertPrevOrderAndDupItemHandling_2", false,
     [](Road& r) {
       // A prepack the customer has on an open order, with duplicates handled.
       EXPECT_TRUE(r.t.defaults().setBool(defaults::DupItemStatus, true).inForce());
       r.t.server.withState([](backoffice::State& s) {
         s.catalogue.pricing["history"]["C1002"]["500000000000"] = {
             {"BeforeTotal", 4}, {"BeforeTime", 2}, {"BeforeOrderNum", "SO10042"}, {"InvDateAndQty", json::array()}};
       });
       if (!r.itemList()) return std::string("no item list");
       r.scan("500000000000");
       return std::string("The customer has open Sales Order(2) for the same Style/Color.\n[Qty:4]\n Do you want to "
                          "change your quantity for the Style/Color?");
     },
     [](Road& r) { return r.cart(); }, yesOrdersTheScan},
    {"OrderListViewController_alertPrevOrderAndDupItemHandling_3", false,
     [](Road& r) {
       EXPECT_TRUE(r.t.defaults().setBool(defaults::previousOrderFunc, true).inForce());
       if (!r.itemList()) return std::string("no item list");
       r.scan("400000000003");  // the customer holds 4 on order 2
       return std::string("Existing Sales Order : 2 \n Total Qty : 4 \n Are you sure you want to order?");
     },
     [](Road& r) { return r.cart(); }, yesOrdersTheScan},
    {"OrderListViewController_btn_BackOrDeleteFunc", true,
     [](Road& r) {
       if (!r.itemList("harbor o")) return std::string("no item list");
       r.scan("400000000002");
       r.t.h->tapBarItem(r.list->nextBarButtonItem());
       r.t.settle();
       r.t.h->tapBarItem(r.list->backBarButtonItem());
       r.t.settle();
       return std::string("Are you sure you want to leave this page?\n All items on your cart will be deleted.");
     },
     [](Road& r) { return r.session() + "; " + r.lines(); }},
    {"OrderInfoViewController_btn_saveFunc", true,
     [](Road& r) {
       auto* header = r.header();
       if (!header || !r.t.h->tap(header->saveButton())) return std::string("no header to save");
       r.t.settle();
       return std::string("Are you sure you want to save?");
     },
     [](Road& r) { return r.session() + "; " + std::to_string(r.t.calls("InsertOrder")) + " orders sent"; }},
    {"OrderInfoViewController_logoutButtonClicked", true,
     [](Road& r) { return r.header() ? r.logout() : std::string("no header"); },
     [](Road& r) { return r.session() + ", " + std::to_string(r.storedLines()) + " lines stored"; }},
    {"LastSelectorViewController_btn_duplicateSOfunc", true,
     [](Road& r) {
       auto* last = r.lastScreen();
       if (!last || !r.t.h->tap(last->button("DUPLICATE SO"))) return std::string("no last screen");
       r.t.settle();
       return std::string("Are you sure you want to duplicate SO?");
     },
     [](Road& r) {
       return r.session() + ", order " + r.t.app.delegate->globalSO().orderNumber +
              (r.t.app.delegate->settings().duplicateSoFlag ? ", duplicating" : "");
     }},
    {"LastSelectorViewController_btn_mainFunc", true,
     [](Road& r) {
       auto* last = r.lastScreen();
       if (!last || !r.t.h->tap(last->button("MAIN"))) return std::string("no last screen");
       r.t.settle();
       return std::string("Are you sure?");
     },
     [](Road& r) { return r.session() + ", order " + r.t.app.delegate->globalSO().orderNumber; }},
    {"LastSelectorViewController_logoutButtonClicked", true,
     [](Road& r) { return r.lastScreen() ? r.logout() : std::string("no last screen"); },
     [](Road& r) { return r.session(); }},
    {"LoadOrderListViewController_logoutButtonClicked", true,
     [](Road& r) {
       // EDIT → the customer → its store: the customer's saved orders.
       r.t.server.withState([](backoffice::State& s) {
         for (const char* store : {"C1002-1", "C1002-2"})
           s.salesOrders[store[6] == '1' ? "20011" : "20012"] = {{"OrderNumber", store[6] == '1' ? "20011" : "20012"},
                                                    {"CustomerId", "C1002"},
                                                    {"StoreId", store},
                                                    {"OrderDate", "01/02/2026"},
                                                    {"UpdateDate", "01/02/2026"},
                                                    {"Header", json::object()},
                                                    {"Items", json::array()}};
       });
       auto* selector = r.t.walkToSelector();
       if (!selector || !r.t.h->tap(selector->editButton())) return std::string("no selector");
       r.t.settle();
       auto* customers = r.t.top<CustomerViewController>();
       if (!customers) return std::string("no customers");
       r.t.h->typeText("maple");
       r.t.h->pressReturn();
       r.t.waitForRequests();
       r.t.h->chooseRow(*customers->tableView(), {0, 0});
       r.t.settle();
       r.t.press("OK");  // the customer's discount
       r.t.waitForRequests();
       auto* stores = r.t.top<StoreViewController>();
       if (!stores) return std::string("no stores");
       r.t.h->chooseRow(*stores->tableView(), {0, 1});
       r.t.waitForRequests();
       return r.t.top<LoadOrderListViewController>() ? r.logout() : std::string("no saved orders");
     },
     [](Road& r) { return r.session(); }},
    {"SoOrderTypeViewController_logoutButtonClicked", true,
     [](Road& r) {
       r.t.openOrderType();
       return r.t.top<SoOrderTypeViewController>() ? r.logout() : std::string("no order types");
     },
     [](Road& r) { return r.session(); }},
    {"SoSelectorViewController_offerLoadableOrder", false,
     [](Road& r) {
       // An unfinished order stored: the selector offers it.
       (void)OrderBackup::standard().attach(test_support::cartOfLines(3), {{defaults::backupCustomerId, "C1001"},
                                                                           {defaults::backupStoreId, "C1001-1"},
                                                                           {defaults::backupPriceLevel, "1"}});
       OrderBackup::standard().settle();
       if (!r.t.walkToSelector()) return std::string("no selector");
       const std::string offer = "Do you want to load previous order list?";
       r.t.waitForAlert(offer);
       return offer;
     },
     [](Road& r) {
       return r.session() + ", " + std::to_string(r.storedLines()) + " lines stored" +
              (OrderBackup::standard().loadable() ? ", offered" : ", not offered");
     },
     [](Road& r) {
       // Yes still takes the order up whole.
       if (!r.t.press("Yes")) return std::string("no Yes to press");
       if (!r.t.app.runUntil([&] { return r.t.top<OrderListViewController>() != nullptr; }, "the stored order's list"))
         return std::string("no item list");
       r.t.waitForRequests();
       const size_t lines = r.t.top<OrderListViewController>()->lineCount();
       return lines == 3 ? std::string() : "Yes after Escape took up " + std::to_string(lines) + " lines";
     }},
};

class OrderEscapeRow : public ::testing::TestWithParam<Row> {};

TEST_P(OrderEscapeRow, EscapeKeepsOrAnswersTheQuestionAsItsNoDoes) {
  const Row& row = GetParam();
  Road r;
  ASSERT_TRUE(r.t.started);
  r.t.launch();
  const std::string asked = row.ask(r);
  ASSERT_FALSE(HasFailure()) << r.t.h->dump();
  EXPECT_EQ(test_support::escapeFault(r.t.app, *r.t.h, asked, row.escapeTakesNo, [&] { return row.has(r); }), "")
      << r.t.h->dump();
  if (row.then) {
    EXPECT_EQ(row.then(r), "") << r.t.h->dump();
  }
}

INSTANTIATE_TEST_SUITE_P(Questions, OrderEscapeRow, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<Row>& info) { return std::string(info.param.place); });

}  // namespace escape_rows_test
}  // namespace
}  // namespace orvo
