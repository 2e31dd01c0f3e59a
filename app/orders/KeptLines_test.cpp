// The lines kept for the user after OrvoMobile stopped while order 20001's lines were being
// read (the incomplete order's 45 lines in the store, and two lines kept to enter again in
// order 20001), on every road a user takes from the order selector: their alerts say they are
// kept until order 20001 is saved, another saved order is opened or a line is entered in a new
// order, and that is when they go; a tap that only leads towards an order changes nothing.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "app/core/OrderBackup.h"
#include "app/core/UserDefaultsKeys.h"
#include "app/customers/CustomerViewController.h"
#include "app/customers/StoreViewController.h"
#include "app/orders/KeptLines.h"
#include "app/orders/LoadOrderListViewController.h"
#include "app/orders/OrderListViewController.h"
#include "app/orders/SoSelectorViewController.h"
#include "platform/foundation/Clock.h"
#include "platform/ui/AlertPanel.h"
#include "testing/app/OrderRoadTestSupport.h"
#include "testing/services/ReadFaultVfs.h"

namespace orvo {
namespace {

using nlohmann::json;
using test_support::OrderRoadHarness;

// How the alerts say how long the lines of order 20001 are kept.
const std::string kUntil = "kept until you save order 20001, open another saved order or enter a line in a new order";

// `n` lines entered in order 20001 while OrvoMobile stopped, codes from `first` on.
json enteredLines(int n, int first) {
  json lines = json::array();
  for (int i = first; i < first + n; ++i) {
    const std::string number = std::to_string(i);
    lines.push_back({{"Style", "ST" + number},
                     {"Barcode", "4999" + std::string(8 - number.size(), '0') + number},
                     {"Color", "RED"},
                     {"SizeCode", "M"},
                     {"Qty", "1"}});
  }
  return lines;
}

class KeptLinesRoads : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(t.started);
    t.launch();
    // Two saved orders of the customer "maple" finds first (C1002), at its second store.
    t.server.withState([](backoffice::State& s) {
      for (const char* number : {"20001", "20002"})
        s.salesOrders[number] = {
            {"OrderNumber", number},   {"CustomerId", "C1002"},     {"StoreId", "C1002-2"},
            {"PriceLevel", "3"},       {"Header", {{"canceldate", "10/15/2026"}}},
            {"OrderDate", "12/01/2026 10:00:00"}, {"UpdateDate", "12/01/2026 10:00:00"},
            {"Items", json::array({{{"Barcode", "400000000026"}, {"Qty", "4"}, {"Price", "7.00"}},
                                   {{"Barcode", "500000000000"}, {"Qty", "2"}, {"Price", "7.65"}}})}};
    });
  }

  // Back at the login, the store as a start finds it after the kill: the incomplete order's
  // lines and the lines kept to enter again.
  void storeKeptLines() {
    t.app.dismissAlerts();
    t.app.delegate->initFlag();
    t.app.root->dismissViewControllerAnimated(false);
    t.settle();
    t.app.delegate->AutoSaveFuncDataInit(LoginClass::OrderEnd::Ended);
    OrderBackup::standard().attach(incomplete, {{defaults::backupCustomerId, "C1002"},
                                                {defaults::backupStoreId, "C1002-2"},
                                                {defaults::backupOrderNumber, "20001"},
                                                {OrderBackup::kLinesComing, "20001"}});
    OrderBackup::standard().update({{OrderBackup::kLinesToEnterAgain, kept}});
    OrderBackup::standard().settle();
    OrderBackup::resetStandard();
  }

  // The message of `messages` that holds `text` ("(none says: <text>)" when none does).
  static std::string said(const std::vector<std::string>& messages, const std::string& text) {
    for (const auto& m : messages)
      if (m.find(text) != std::string::npos) return m;
    return "(none says: " + text + ")";
  }

  // The selector's alerts as it shows, each OK'd in its turn; empty when it says nothing.
  std::vector<std::string> selectorSays() {
    std::vector<std::string> said;
    for (int i = 0; i < 3; ++i) {
      t.settle();
      // The incomplete order's lines are read on a worker before they are named.
      if (!t.app.runUntil([&] { return t.h->topAlert() || !t.app.delegate->isActivityViewerShown(); },
                          "the selector to read what it names"))
        break;
      t.settle();
      if (!t.h->topAlert()) break;
      said.push_back(t.h->topAlert()->message());
      if (!t.press("OK")) break;
    }
    return said;
  }

  // Edit → the customer → its store: the saved orders of that customer and store.
  LoadOrderListViewController* savedOrders(SoSelectorViewController& selector) {
    if (!t.h->tap(selector.editButton())) return nullptr;
    t.settle();
    auto* customers = t.top<CustomerViewController>();
    if (!customers) return nullptr;
    t.h->typeText("maple");
    t.h->pressReturn();
    t.waitForRequests();
    t.h->chooseRow(*customers->tableView(), {0, 0});
    t.settle();
    t.press("OK");  // the customer's discount
    t.waitForRequests();
    auto* stores = t.top<StoreViewController>();
    if (!stores) return nullptr;
    t.h->chooseRow(*stores->tableView(), {0, 1});
    t.waitForRequests();
    return t.top<LoadOrderListViewController>();
  }


  static json storedValues() {
    OrderBackup::Read read = OrderBackup::standard().read();
    EXPECT_TRUE(read.ok()) << read.problem();
    return read.ok() ? std::move(read).values() : json::object();
  }

  foundation::ScopedManualClock clock;
  // The store's disk, under every connection from the start: it reads until told otherwise.
  services::ReadFaultVfs disk{{std::string("/") + OrderBackup::kDbFile, std::string("/") + OrderBackup::kDbFile + "-wal"}};
  OrderRoadHarness t;
  const json incomplete = enteredLines(45, 1);
  const json kept = {{"order", "20001"}, {"lines", enteredLines(2, 101)}};
};

TEST_F(KeptLinesRoads, StayOnEveryRoadTowardsAnOrderAndGoWhenAnotherIsOpenedOrGetsALine) {
  // What is kept after a road: both kinds as stored, order 20001's lines all kept to enter
  // again, or nothing.
  enum class After { BothStay, KeptForTheOrder, Gone };
  struct Road {
    const char* name;
    // From the selector, once it named the kept lines; ends on the selector again (false
    // when a step did not come).
    std::function<bool(SoSelectorViewController&)> take;
    After after;
    std::optional<std::size_t> openedLines;  // the lines the item list it opened showed
  };
  // The lines of the item list a road opened, as it opened.
  std::optional<std::size_t> opened;
  const auto openedWith = [&](OrderListViewController* list) {
    if (list) opened = list->orderListArray().size();
    return list;
  };
  const std::vector<Road> roads = {
      {"Edit, then Back from the customer list",
       [&](SoSelectorViewController& selector) {
         if (!t.h->tap(selector.editButton())) return false;
         t.settle();
         if (!t.top<CustomerViewController>() || !t.h->tap(t.h->findLabel("Back"))) return false;
         t.settle();
         return t.top<SoSelectorViewController>() == &selector;
       },
       After::BothStay, std::nullopt},
      {"Edit, the customer, the store and order 20001",
       [&](SoSelectorViewController& selector) {
         auto* saved = savedOrders(selector);
         if (!saved || !t.h->chooseRow(*saved->tableView(), {0, 0})) return false;
         t.waitForRequests();
         auto* list = openedWith(t.top<OrderListViewController>());
         return list && t.leaveToSelector(*list, selector);
       },
       After::KeptForTheOrder, 2},
      {"Edit onto order 20002",
       [&](SoSelectorViewController& selector) {
         auto* saved = savedOrders(selector);
         if (!saved || !t.h->chooseRow(*saved->tableView(), {0, 1})) return false;
         t.waitForRequests();
         auto* list = openedWith(t.top<OrderListViewController>());
         return list && t.leaveToSelector(*list, selector);
       },
       After::Gone, 2},
      {"New, the customer and the store, then Back with no line",
       [&](SoSelectorViewController& selector) {
         auto* list = openedWith(t.newOrderFrom(selector, "maple", {0, 0}, 1));
         return list && t.leaveToSelector(*list, selector);
       },
       After::BothStay, 0},
      {"a line entered in a new order",
       [&](SoSelectorViewController& selector) {
         auto* list = openedWith(t.newOrderFrom(selector, "maple", {0, 0}, 1));
         if (!list) return false;
         t.app.devices->raiseBarcode("400000000002");
         t.waitForRequests();
         if (list->lineCount() != 1u) return false;
         // The new order's first line took the place of the kept lines and of order 20001's
         // values.
         const json stored = storedValues();
         EXPECT_EQ(stored.value(defaults::backupOrderListArray, json()).size(), 1u) << stored.dump();
         EXPECT_FALSE(stored.contains(defaults::backupOrderNumber)) << "the new order taken for order 20001";
         EXPECT_FALSE(stored.contains(OrderBackup::kLinesToEnterAgain));
         return t.leaveToSelector(*list, selector);
       },
       After::Gone, 0},
  };
  const std::string incompleteSays = "It holds only the 45 lines entered meanwhile, " + kUntil + ".";
  const std::string keptSays = "The 2 lines entered in order 20001 while OrvoMobile stopped are " + kUntil + ".";
  for (const Road& road : roads) {
    SCOPED_TRACE(road.name);
    storeKeptLines();
    auto* selector = t.walkToSelector();
    ASSERT_NE(selector, nullptr) << t.h->dump();
    // Both kinds are named, each alert in its turn, and say how long they are kept.
    const std::vector<std::string> before = selectorSays();
    EXPECT_EQ(before, (std::vector<std::string>{said(before, incompleteSays), said(before, keptSays)}));

    opened.reset();
    ASSERT_TRUE(road.take(*selector)) << t.h->dump() << ::testing::PrintToString(t.alertMessages());
    EXPECT_EQ(opened, road.openedLines) << "the lines the item list opened with (kept lines joined?)";

    // The store as a start reads it, and what the selector says when it shows again.
    OrderBackup::standard().settle();
    OrderBackup::resetStandard();
    const json stored = storedValues();
    const json keptNow = stored.value(OrderBackup::kLinesToEnterAgain, json());
    const std::vector<std::string> after = selectorSays();
    switch (road.after) {
      case After::BothStay:
        EXPECT_EQ(stored.value(defaults::backupOrderListArray, json()), incomplete);
        EXPECT_EQ(stored.value(OrderBackup::kLinesComing, json()), json("20001"));
        EXPECT_EQ(stored.value(defaults::backupOrderNumber, json()), json("20001"));
        EXPECT_EQ(keptNow, kept);
        EXPECT_EQ(after, (std::vector<std::string>{said(after, incompleteSays), said(after, keptSays)}));
        break;
      case After::KeptForTheOrder: {
        // Order 20001 opened again: its incomplete lines are kept to enter again after the two.
        json all = kept["lines"];
        for (const auto& line : incomplete) all.push_back(line);
        EXPECT_EQ(keptNow, (json{{"order", "20001"}, {"lines", all}}));
        EXPECT_FALSE(stored.contains(defaults::backupOrderListArray)) << stored.dump();
        EXPECT_FALSE(stored.contains(OrderBackup::kLinesComing));
        EXPECT_EQ(after, std::vector<std::string>{
                             said(after, "The 47 lines entered in order 20001 while OrvoMobile stopped are " + kUntil + ".")});
        break;
      }
      case After::Gone:
        EXPECT_TRUE(keptNow.is_null()) << keptNow.dump();
        EXPECT_FALSE(stored.contains(defaults::backupOrderListArray)) << stored.dump();
        EXPECT_FALSE(stored.contains(OrderBackup::kLinesComing));
        EXPECT_TRUE(after.empty()) << ::testing::PrintToString(after);
        break;
    }
    EXPECT_EQ(t.calls("EditOrder") + t.calls("InsertOrder"), 0);
  }
}

// Order 20001 chosen from its customer's saved orders while the store cannot be read (the disk
// reports a read error): its incomplete lines cannot be kept aside to enter again, so the
// order does not open and the user is told why; nothing is lost, and once the disk reads, the
// same choice opens the order with every line kept.
TEST_F(KeptLinesRoads, TheirOrderChosenWhileTheyCannotBeReadIsNotOpenedAndNothingIsLost) {
  ASSERT_TRUE(disk.registered());
  storeKeptLines();
  auto* selector = t.walkToSelector();
  ASSERT_NE(selector, nullptr) << t.h->dump();
  EXPECT_EQ(selectorSays().size(), 2u);
  auto* saved = savedOrders(*selector);
  ASSERT_NE(saved, nullptr) << t.h->dump();
  disk.set(services::ReadFaultVfs::Fail::Always);
  ASSERT_TRUE(t.h->chooseRow(*saved->tableView(), {0, 0}));
  t.settle();
  const std::vector<std::string> told = t.alertMessages();
  ASSERT_EQ(told.size(), 1u) << ::testing::PrintToString(told);
  EXPECT_EQ(told[0].rfind("Order 20001 is not opened: the lines kept for it cannot be read now. ", 0), 0u) << told[0];
  EXPECT_NE(told[0].find("the device's storage reported a read error"), std::string::npos) << told[0];
  EXPECT_EQ(t.top<LoadOrderListViewController>(), saved) << "an item list opened over the kept lines";
  ASSERT_TRUE(t.press("OK"));
  disk.set(services::ReadFaultVfs::Fail::Never);
  OrderBackup::standard().settle();
  const json stored = storedValues();
  EXPECT_EQ(stored.value(defaults::backupOrderListArray, json()), incomplete);
  EXPECT_EQ(stored.value(OrderBackup::kLinesComing, json()), json("20001"));
  EXPECT_EQ(stored.value(OrderBackup::kLinesToEnterAgain, json()), kept);

  ASSERT_TRUE(t.h->chooseRow(*saved->tableView(), {0, 0}));
  t.waitForRequests();
  auto* list = t.top<OrderListViewController>();
  ASSERT_NE(list, nullptr) << t.h->dump() << ::testing::PrintToString(t.alertMessages());
  EXPECT_EQ(list->orderListArray().size(), 2u);
  const json keptNow = OrderBackup::standard().headValue(OrderBackup::kLinesToEnterAgain);
  EXPECT_EQ(keptNow.value("lines", json()).size(), 47u) << keptNow.dump();
}

// Order 20001's item list opened by a road that settled nothing on the way (pushed with the
// order's number, as a road added later might): the item list settles the kept lines itself
// as it opens: the incomplete lines are kept aside to enter again and the order opens with
// its own lines; when they cannot be read, it says why and goes back, and nothing is lost.
TEST_F(KeptLinesRoads, AnItemListOpenedOnTheirOrderByAnyRoadKeepsThemAside) {
  ASSERT_TRUE(disk.registered());
  for (bool reads : {true, false}) {
    SCOPED_TRACE(reads ? "the store reads" : "the store cannot be read");
    storeKeptLines();
    auto* selector = t.walkToSelector();
    ASSERT_NE(selector, nullptr) << t.h->dump();
    EXPECT_EQ(selectorSays().size(), 2u);
    disk.set(reads ? services::ReadFaultVfs::Fail::Never : services::ReadFaultVfs::Fail::Always);
    t.app.delegate->globalSO().orderNumber = "20001";
    selector->navigationController()->pushViewController(makeScreen("OrderListView"), false);
    t.waitForRequests();
    if (reads) {
      auto* list = t.top<OrderListViewController>();
      ASSERT_NE(list, nullptr) << t.h->dump() << ::testing::PrintToString(t.alertMessages());
      EXPECT_EQ(list->orderListArray().size(), 2u) << "kept lines joined the order";
      const json keptNow = OrderBackup::standard().headValue(OrderBackup::kLinesToEnterAgain);
      EXPECT_EQ(keptNow.value("lines", json()).size(), 47u) << keptNow.dump();
      EXPECT_FALSE(KeptLines::incompleteStored(OrderBackup::standard()));
      continue;
    }
    const std::vector<std::string> told = t.alertMessages();
    ASSERT_EQ(told.size(), 1u) << ::testing::PrintToString(told);
    EXPECT_NE(told[0].find("the device's storage reported a read error"), std::string::npos) << told[0];
    disk.set(services::ReadFaultVfs::Fail::Never);
    ASSERT_TRUE(t.press("OK"));
    EXPECT_EQ(t.top<SoSelectorViewController>(), selector);
    OrderBackup::standard().settle();
    const json stored = storedValues();
    EXPECT_EQ(stored.value(defaults::backupOrderListArray, json()), incomplete);
    EXPECT_EQ(stored.value(OrderBackup::kLinesComing, json()), json("20001"));
    EXPECT_EQ(stored.value(OrderBackup::kLinesToEnterAgain, json()), kept);
  }
}

}  // namespace
}  // namespace orvo
