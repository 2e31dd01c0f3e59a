// Every key that an answer method reads, fed through the back office and the screens in
// every wrong shape a server can give it (a word, a Boolean, a list, an object, a blank, a
// line break, a 1 MB text, a huge number, "1e400", a value nested 100,000 deep, missing),
// one operation's road at a time: the application does not crash, the user sees a message
// for a value that has not its key's form, nothing wrong ever reaches the back office in a
// later request (the fixture checks every field it receives), and the road still goes on
// once the server answers as it should.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "app/core/AnswerForms.h"
#include "app/orders/OrderInfoViewController.h"
#include "app/orders/OrderListViewController.h"
#include "app/orders/SoapPrint.h"
#include "platform/foundation/Clock.h"
#include "testing/app/OrderRoadTestSupport.h"
#include "testing/app/ServerValuesSweepSupport.h"

namespace orvo {
namespace {
namespace server_values_sweep_test {

using nlohmann::json;
using namespace std::chrono_literals;
using namespace test_support::server_values_sweep;
using test_support::OrderRoadHarness;

void seedSavedOrder(backoffice::BackOfficeServer& server, const std::string& number) {
  server.withState([&](backoffice::State& s) {
    s.salesOrders[number] = {
        {"OrderNumber", number}, {"CustomerId", "C1002"}, {"StoreId", "C1002-2"}, {"LoginId", "demo"},
        {"DivisionCode", "01"},   {"PDupNum", ""},        {"PriceLevel", "2"},
        {"Header",
         {{"canceldate", "11/30/2026"}, {"shipdate", "11/01/2026"}, {"term", "NET30"}, {"paymentcode", "CHK"},
          {"shipvia", "UPS"}, {"ordertype", "PRE"}, {"email1", "old@example.com"}, {"phone1", "555-0199"},
          {"pono", "PO-1"}, {"soHold", "Hold"}, {"customerPriority", ""}, {"memo", ""}, {"salesRepCode", ""}}},
        {"Items", json::array({{{"Barcode", "400000000002"}, {"Qty", "4"}, {"Price", "7.00"}}})},
        {"OrderDate", "12/01/2026 10:00:00"}, {"UpdateDate", "12/01/2026 10:00:00"}, {"Signature", "c2lnbg=="}};
  });
}

class ServerValuesSweep : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(t.started);
    t.launch();
  }

  std::vector<std::string> answerAlerts() { return Sweep<OrderRoadHarness>(t).answerAlerts(); }
  void sweep(Road& road) { Sweep<OrderRoadHarness>(t).run(road); }

  // The customer search, reached as a user reaches it: order type, then New.
  CustomerViewController* openCustomers() {
    auto* selector = t.walkToSelector();
    if (!selector) return nullptr;
    t.h->tap(selector->newButton());
    t.settle();
    return t.top<CustomerViewController>();
  }
  void search(const std::string& text) {
    auto* customers = t.top<CustomerViewController>();
    if (!customers) return;
    auto& field = customers->searchBarView()->searchField();
    if (!field.isFirstResponder()) t.h->tap(&field);
    t.h->deleteBackward(int(field.text().size()));
    t.h->typeText(text);
    t.h->pressReturn();
  }
  void popTo(const std::string& nib) {
    for (int guard = 0; guard < 4 && t.topScreen() && t.topScreen()->nibName() != nib; ++guard) {
      if (auto* nav = t.topScreen()->navigationController()) nav->popViewControllerAnimated(false);
      t.settle();
    }
  }

  // The item list, and the barcodes a scan sends in turn: a scan of the item on display
  // (or of the one whose answer was refused, which leaves that item on display) only adds
  // a unit without asking the server, so the next code is neither.
  OrderListViewController* list = nullptr;
  std::string lastScanned, onDisplay;
  void scanNext() {
    for (const char* code : {"400000000002", "400000000003", "400000000014"})
      if (code != lastScanned && code != onDisplay) {
        lastScanned = code;
        break;
      }
    t.app.devices->raiseBarcode(lastScanned);
  }
  // NEXT of the item on display, then the list's button: the header opens and loads.
  void openHeader() {
    if (list->isDetailShowing()) {
      t.h->tapBarItem(list->nextBarButtonItem());
      t.waitForRequests();
    }
    t.h->tap(list->btn_NextToGoToOrderInfoViewButton());
    t.settle();
    t.h->advance(100ms);
  }

  foundation::ScopedManualClock clock;
  OrderRoadHarness t;
};

TEST_F(ServerValuesSweep, EveryOperationTheBackOfficeAnswersHasTheFormsOfItsKeysDeclared) {
  for (const auto& op : backoffice::operationTable()) {
    SCOPED_TRACE(op.name);
    EXPECT_NE(answer_forms::formsOf(op.name), nullptr);
  }
}

TEST_F(ServerValuesSweep, OrderTypes) {
  Road road{"GetSoOrderType",
            [&] { return true; },
            [&] { t.openOrderType(); },
            [&] {
              auto* types = t.top<SoOrderTypeViewController>();
              return types && types->tableView()->numberOfRowsInSection(0) > 0;
            },
            [&] {
              if (auto* types = t.top<SoOrderTypeViewController>()) types->dismissViewControllerAnimated(false);
              t.settle();
            }};
  sweep(road);
}

TEST_F(ServerValuesSweep, CustomerSearch) {
  Road road{"GetCustomer",
            [&] { return openCustomers() != nullptr; },
            [&] { search("harbor"); },
            [&] {
              auto* customers = t.top<CustomerViewController>();
              return customers && customers->tableView()->numberOfSections() > 0;
            },
            [&] {}};
  sweep(road);
}

TEST_F(ServerValuesSweep, StoresOfACustomer) {
  Road road{"GetStoreForCustomer",
            [&] {
              if (!openCustomers()) return false;
              search("harbor");
              t.waitForRequests();
              return true;
            },
            [&] {
              t.h->chooseRow(*t.top<CustomerViewController>()->tableView(), {0, 0});
              t.settle();
            },
            [&] {
              auto* stores = t.top<StoreViewController>();
              return stores && stores->tableView()->numberOfRowsInSection(0) > 0;
            },
            [&] {
              // Back on the list the search field takes the keyboard again; the search key
              // puts it away.
              popTo("CustomerView");
              search("harbor");
              t.waitForRequests();
            }};
  sweep(road);
}

TEST_F(ServerValuesSweep, ItemPrices) {
  Road road{"GetPrice",
            [&] {
              list = t.walkToItemList("harbor o", {0, 0}, 0);
              return list != nullptr;
            },
            [&] { scanNext(); },
            [&] { return list->isDetailShowing() && list->lineCount() > 0; },
            [&] {},
            [&](bool alerted) {
              if (!alerted) onDisplay = lastScanned;
            }};
  sweep(road);
}

TEST_F(ServerValuesSweep, HeaderOfANewOrder) {
  Road road{"GetOrderInfo",
            [&] {
              list = t.walkToItemList("maple", {0, 0}, 1);
              if (!list) return false;
              scanNext();
              t.waitForRequests();
              return list->lineCount() > 0;
            },
            [&] { openHeader(); },
            [&] {
              auto* header = t.top<OrderInfoViewController>();
              return header && !header->saveButton()->isHidden();
            },
            [&] { popTo("OrderListView"); }};
  sweep(road);
}

TEST_F(ServerValuesSweep, HeaderOfASavedOrder) {
  seedSavedOrder(t.server, "20001");
  Road road{"GetBeforeOrderInfo",
            [&] {
              list = t.walkToItemList("maple", {0, 0}, 1);
              if (!list) return false;
              scanNext();
              t.waitForRequests();
              t.app.delegate->globalSO().orderNumber = "20001";
              return list->lineCount() > 0;
            },
            [&] { openHeader(); },
            [&] {
              auto* header = t.top<OrderInfoViewController>();
              return header && !header->saveButton()->isHidden();
            },
            [&] { popTo("OrderListView"); }};
  sweep(road);
}

TEST_F(ServerValuesSweep, ASavedOrderLoadedOnTheItemList) {
  seedSavedOrder(t.server, "20001");
  OrderListViewController* first = nullptr;
  Road road{"GetPrevOrderList",
            [&] {
              first = t.walkToItemList("harbor o", {0, 0}, 0);
              return first != nullptr;
            },
            [&] {
              // As the order selector opens a saved order: a new item list on its number.
              t.app.delegate->AutoSaveFuncDataInit();
              t.app.delegate->globalSO().orderNumber = "20001";
              first->navigationController()->pushViewController(makeScreen("OrderListView"), false);
              t.waitForRequests();
            },
            [&] {
              auto* opened = t.top<OrderListViewController>();
              return opened && opened != first && opened->lineCount() > 0;
            },
            [&] {
              while (t.top<OrderListViewController>() && t.top<OrderListViewController>() != first) {
                first->navigationController()->popViewControllerAnimated(false);
                t.settle();
              }
            }};
  sweep(road);
}

// The stock of the item on display, from the item list's Stock button.
TEST_F(ServerValuesSweep, StockOfAnItem) {
  const auto popup = [&]() -> ui::ViewController* {
    auto* nav = dynamic_cast<ui::NavigationController*>(list->navigationController()->presentedViewController());
    return nav ? nav->topViewController() : nullptr;
  };
  Road road{"getATS",
            [&] {
              list = t.walkToItemList("harbor o", {0, 0}, 0);
              if (!list) return false;
              scanNext();
              t.waitForRequests();
              return list->isDetailShowing();
            },
            [&] { t.h->tap(list->btn_ATSButton()); },
            [&] { return popup() && popup()->nibName() == "AtsViewController"; },
            [&] {
              list->navigationController()->dismissViewControllerAnimated(false);
              t.settle();
            }};
  sweep(road);
}

// An edited order's save answers with the order's customer and store: taken when they are
// codes, kept as they were when missing, and an answer with any other form is not a save
// the order can go on from. A card captured afterwards is never filed under "(null)".
TEST_F(ServerValuesSweep, TheSaveOfAnEditedOrderNeverTakesACustomerOfAnotherForm) {
  seedSavedOrder(t.server, "20001");
  struct Case {
    const char* name;
    std::function<void(json&)> change;
    bool saved;
  };
  const std::vector<Case> cases = {
      {"both missing", [](json& a) { a.erase("CustomerId"), a.erase("StoreId"); }, true},
      {"null", [](json& a) { a["CustomerId"] = nullptr; }, true},
      {"a list", [](json& a) { a["CustomerId"] = json::array({"C1003"}); }, false},
      {"an object", [](json& a) { a["StoreId"] = json{{"c", 1}}; }, false},
      {"a line break", [](json& a) { a["CustomerId"] = "C10\n03"; }, false},
      {"a 1 MB text", [](json& a) { a["StoreId"] = std::string(1 << 20, 'S'); }, false},
      {"a huge number", [](json& a) { a["CustomerId"] = 1e300; }, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    t.app.delegate->globalSO().orderNumber.clear();
    auto* header = t.walkToHeader({"400000000002"}, "20001");
    ASSERT_NE(header, nullptr) << t.h->dump();
    const std::string customer = t.app.delegate->globalSO().customerID, store = t.app.delegate->globalSO().storeID;
    t.server.setFault("EditOrder", backoffice::Fault::reshaped(c.change));
    ASSERT_TRUE(t.saveHeader(*header));
    EXPECT_EQ(t.app.delegate->globalSO().customerID, customer);
    EXPECT_EQ(t.app.delegate->globalSO().storeID, store);
    EXPECT_EQ(t.alertTitled("SO# 20001").has_value(), c.saved) << ::testing::PrintToString(t.alertMessages());
    if (!c.saved) {
      EXPECT_EQ(t.alertMessages().at(0).rfind("The server's answer to EditOrder could not be used: \"", 0), 0u)
          << t.alertMessages().at(0);
    }
    answerAlerts();
    t.server.clearFaults();
    EXPECT_TRUE(t.server.violations().empty()) << ::testing::PrintToString(t.server.violations());
    // Back to the start for the next case; a refused save keeps the order to be saved again,
    // which the next case does not want offered.
    t.app.delegate->window->rootViewController()->dismissViewControllerAnimated(false);
    t.settle();
    t.app.delegate->AutoSaveFuncDataInit();
  }
}

// A customer's discount rate is applied to every price and sent with every price request:
// one that is no percentage an order can take is refused where the list comes, so no
// "inf%" is shown and no "inf", 309-digit or negative rate is ever sent.
TEST_F(ServerValuesSweep, ACustomerDiscountRateOutsideWhatAnOrderCanTakeIsRefused) {
  ASSERT_NE(openCustomers(), nullptr);
  for (const json& rate : {json("1e400"), json(1e308), json("250"), json(-50), json("5e38")}) {
    SCOPED_TRACE(rate.dump());
    t.server.setFault("GetCustomer", backoffice::Fault::reshaped([rate](json& rows) {
      for (auto& row : rows) row["OrderDiscountRate"] = rate;
    }));
    search("harbor");
    t.waitForRequests();
    const auto messages = answerAlerts();
    ASSERT_EQ(messages.size(), 1u) << ::testing::PrintToString(messages);
    EXPECT_NE(messages[0].find("\"OrderDiscountRate\" is not a discount rate from 0 to 100%"), std::string::npos)
        << messages[0];
    EXPECT_EQ(t.top<CustomerViewController>()->tableView()->numberOfSections(), 0);
  }
  // A rate in its form goes on to the item list and its price requests as it always did.
  t.server.setFault("GetCustomer", backoffice::Fault::reshaped([](json& rows) {
    for (auto& row : rows) row["OrderDiscountRate"] = "12.5";
  }));
  search("harbor o");
  t.waitForRequests();
  t.h->chooseRow(*t.top<CustomerViewController>()->tableView(), {0, 0});
  t.settle();
  EXPECT_EQ(answerAlerts(), std::vector<std::string>{"The Order Discount Rate 12.50% is applied."});
  t.server.clearFaults();
  t.h->chooseRow(*t.top<StoreViewController>()->tableView(), {0, 0});
  t.waitForRequests();
  ASSERT_NE(t.top<OrderListViewController>(), nullptr) << t.h->dump();
  t.app.devices->raiseBarcode("400000000002");
  t.waitForRequests();
  ASSERT_FALSE(t.server.received("GetPrice").empty());
  EXPECT_EQ(t.server.received("GetPrice").back().param("OrderDiscountRate"), "12.500000");
  EXPECT_TRUE(t.server.violations().empty()) << ::testing::PrintToString(t.server.violations());
}

// A rate of "-0" has the form of a rate (0): the order takes 0, and its requests never say
// "-0.000000".
TEST_F(ServerValuesSweep, ACustomerDiscountRateOfMinusZeroGoesOutAsZero) {
  ASSERT_NE(openCustomers(), nullptr);
  t.server.setFault("GetCustomer", backoffice::Fault::reshaped([](json& rows) {
    for (auto& row : rows) row["OrderDiscountRate"] = "-0";
  }));
  search("harbor o");
  t.waitForRequests();
  t.h->chooseRow(*t.top<CustomerViewController>()->tableView(), {0, 0});
  t.settle();
  t.waitForRequests();
  EXPECT_TRUE(answerAlerts().empty());  // no rate is applied
  t.server.clearFaults();
  t.h->chooseRow(*t.top<StoreViewController>()->tableView(), {0, 0});
  t.waitForRequests();
  ASSERT_NE(t.top<OrderListViewController>(), nullptr) << t.h->dump();
  t.app.devices->raiseBarcode("400000000002");
  t.waitForRequests();
  ASSERT_FALSE(t.server.received("GetPrice").empty());
  EXPECT_EQ(t.server.received("GetPrice").back().param("OrderDiscountRate"), "0.000000");
  EXPECT_TRUE(t.server.violations().empty()) << ::testing::PrintToString(t.server.violations());
}

// A document's name from the server is one segment of its address: it cannot add a
// folder, a query or a fragment.
TEST_F(ServerValuesSweep, ADocumentsNameIsEscapedWhereItGoesIntoItsAddress) {
  const std::string url = SoapPrint::documentUrl("10001 a?b#c%d");
  EXPECT_NE(url.find("/pdf/SO10001%20a%3Fb%23c%25d.pdf"), std::string::npos) << url;
  EXPECT_EQ(url.find('?'), std::string::npos) << url;
  EXPECT_EQ(url.find('#'), std::string::npos) << url;
}

}  // namespace server_values_sweep_test
}  // namespace
}  // namespace orvo
