// A process killed while the item list reads back the lines of an order it holds by its
// number (the saved order shown again after Back, the back office's order asked for), with
// lines scanned meanwhile: the backup never holds those scans as the order. The next start
// says the stored order is incomplete, offers nothing and sends nothing; the order at the
// back office stays as it was. Read to the end, the read lines join the backup with the mark's
// removal in one record, and the whole order is what a start finds.
#include <gtest/gtest.h>

#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "app/core/OrderBackup.h"
#include "app/core/UserDefaultsKeys.h"
#include "app/orders/LastSelectorViewController.h"
#include "app/orders/OrderInfoViewController.h"
#include "app/orders/OrderListViewController.h"
#include "app/orders/SavedLines.h"
#include "app/orders/SoOrderTypeViewController.h"
#include "app/orders/SoSelectorViewController.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/DateFormat.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/ui/AlertPanel.h"
#include "platform/ui/Label.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/harness/TextFit.h"
#include "testing/app/OrderRoadTestSupport.h"

namespace orvo {
namespace {

using nlohmann::json;
using test_support::cartOfLines;
using test_support::HeldRead;
using test_support::OrderRoadHarness;

constexpr const char* kScannedFirst = "400000000002";
constexpr const char* kScannedSecond = "400000000014";
// How the alert of the lines kept to enter again in order 20001 says how long they are kept.
constexpr const char* kKeptFor20001 =
    "are kept until you save order 20001, open another saved order or enter a line in a new order";

class KilledDuringReads : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(t.started);
    t.launch();
  }
  GlobalSO& so() { return t.app.delegate->globalSO(); }
  std::size_t itemsAtTheBackOffice(const std::string& number) {
    std::size_t items = 0;
    t.server.withState([&](backoffice::State& s) {
      if (s.salesOrders.contains(number)) items = s.salesOrders[number].value("Items", json::array()).size();
    });
    return items;
  }
  // Two codes scanned while the order's lines are read: the first reaches the backup.
  void scanTwice() {
    for (const char* code : {kScannedFirst, kScannedSecond}) {
      const int asked = t.calls("GetPrice");
      t.app.devices->raiseBarcode(code);
      ASSERT_TRUE(t.app.runUntil([&] { return t.calls("GetPrice") == asked + 1 && t.app.delegate->activityHolds() >= 1; },
                                 "the scan to be priced"));
      ASSERT_TRUE(t.app.runUntil([&] { return list->scannedItem().Code == json(code); }, "the scan to be shown"));
    }
    OrderBackup::standard().settle();
  }
  // The process killed here and started again (what is on the disk is what a kill leaves:
  // every change is committed before the call that made it returns); the order type screen
  // then leads to the selector, which says the stored order is incomplete and offers nothing.
  // Returns what the selector said.
  // `letGo` lets the read end once the screens are gone and the store is read again: its
  // result then finds nothing to join.
  std::string killAndStartAgain(const std::function<void()>& letGo) {
    t.app.delegate->initFlag();
    t.app.root->dismissViewControllerAnimated(false);
    t.settle();
    list = nullptr;
    foundation::UserDefaults::resetStandard();
    OrderBackup::resetStandard();
    letGo();
    EXPECT_TRUE(t.waitForRequests());
    EXPECT_FALSE(OrderBackup::standard().loadable()) << "part of an order is never offered";
    t.openOrderType();
    t.h->chooseRow(*t.top<SoOrderTypeViewController>()->tableView(), {0, 1});
    t.settle();
    EXPECT_TRUE(t.app.runUntil([&] { return !t.alertMessages().empty(); }, "the selector to say something"));
    std::string said;
    for (const auto& message : t.alertMessages())
      if (message.find("incomplete") != std::string::npos) said = message;
    EXPECT_FALSE(said.empty()) << ::testing::PrintToString(t.alertMessages());
    return said;
  }

  // The lines of the stored order, as the kill leaves them.
  static json storedLines() {
    OrderBackup::Read read = OrderBackup::standard().read();
    EXPECT_TRUE(read.ok()) << read.problem();
    return read.ok() ? read.values().value(defaults::backupOrderListArray, json::array()) : json::array();
  }
  // The selector named each of `lines` (its item, colour, size and quantity, on a line of the
  // message of its own); after OK they are still stored, not offered, also while the user
  // goes on to a new order (New, a customer, a store), which opens without them; its first
  // line takes their place.
  void expectNamedAndHeldUntilANewOrder(const std::string& said, const json& lines) {
    ASSERT_GE(lines.size(), 1u);
    for (const auto& line : lines) {
      const std::string code = line.value("Barcode", "");
      const auto at = said.find("(" + code + ")");
      ASSERT_NE(at, std::string::npos) << code << " not named: " << said;
      const std::size_t from = said.rfind('\n', at), to = said.find('\n', at);
      const std::string named = said.substr(from + 1, to == std::string::npos ? std::string::npos : to - from - 1);
      for (const std::string& part : {"item " + line.value("Style", ""), "colour " + line.value("Color", ""),
                                     "size " + line.value("SizeCode", ""), "quantity " + line.value("Qty", "")})
        EXPECT_NE(named.find(part), std::string::npos) << part << " not in: " << named;
    }
    t.press("OK");
    t.settle();
    EXPECT_TRUE(OrderBackup::standard().hasLines()) << "the lines went with the OK";
    EXPECT_EQ(storedLines(), lines);
    EXPECT_FALSE(OrderBackup::standard().loadable());
    auto* selector = t.top<SoSelectorViewController>();
    ASSERT_NE(selector, nullptr) << t.h->dump();
    list = t.newOrderFrom(*selector, "maple", {0, 0}, 1);
    ASSERT_NE(list, nullptr) << t.h->dump();
    EXPECT_EQ(list->lineCount(), 0u) << "a new order started with the incomplete one's lines";
    EXPECT_EQ(storedLines(), lines) << "the lines went before the new order changed";
    const int asked = t.calls("GetPrice");
    t.app.devices->raiseBarcode(kScannedFirst);
    ASSERT_TRUE(t.app.runUntil([&] { return t.calls("GetPrice") == asked + 1; }, "the first line to be priced"));
    t.waitForRequests();
    ASSERT_EQ(list->lineCount(), 1u);
    EXPECT_EQ(storedLines().size(), 1u) << "the incomplete one's lines joined the new order";
    EXPECT_TRUE(OrderBackup::standard().headValue(OrderBackup::kLinesComing).is_null());
  }

  OrderRoadHarness t;
  OrderListViewController* list = nullptr;
};

// Back twice to a saved order of 1,000 lines: its rows are read back on a worker, and two
// codes are scanned meanwhile. Killed during the read, the next start tells the user and sends
// nothing (order 10001 stays whole at the back office); read to the end, the backup holds the
// whole order, as a start reads it.
TEST_F(KilledDuringReads, AKillWhileASavedOrderIsReadBackNeverSendsThePart) {
  for (bool killed : {true, false}) {
    SCOPED_TRACE(killed ? "killed during the read" : "the read ended");
    const int lines = int(kLinesPackedAfterSave);
    t.app.delegate->AutoSaveFuncDataInit();
    OrderBackup::standard().attach(cartOfLines(lines), {{defaults::backupCustomerId, "C1001"},
                                                       {defaults::backupStoreId, "C1001-1"},
                                                       {defaults::backupPriceLevel, "1"}});
    t.app.dismissAlerts();
    list = t.takeUpOfferedOrder();
    ASSERT_NE(list, nullptr) << t.h->dump();
    ASSERT_TRUE(t.app.runUntil([&] { return list->orderListArray().size() == std::size_t(lines); }));
    t.waitForRequests();
    t.h->tap(list->btn_NextToGoToOrderInfoViewButton());
    OrderInfoViewController* header = nullptr;
    ASSERT_TRUE(t.app.runUntil([&] {
      header = t.top<OrderInfoViewController>();
      return header && !header->saveButton()->isHidden();
    }));
    ASSERT_TRUE(t.saveHeader(*header) && t.alertTitled("SO# ") && t.press("OK") && t.waitForRequests());
    auto* last = t.top<LastSelectorViewController>();
    ASSERT_NE(last, nullptr);
    const std::string number = so().orderNumber;
    ASSERT_FALSE(number.empty());
    ASSERT_EQ(itemsAtTheBackOffice(number), std::size_t(lines));
    ASSERT_TRUE(t.app.runUntil([&] { return so().lastOrderListPacked && savedLinesFreed() > 0; }));

    HeldRead read;
    ASSERT_TRUE(t.h->tapBarItem(last->navigationItem().leftBarButtonItem()));
    t.settle();
    header = t.top<OrderInfoViewController>();
    ASSERT_TRUE(header && t.h->tapBarItem(header->navigationItem().leftBarButtonItem()));
    t.settle();
    ASSERT_EQ(t.top<OrderListViewController>(), list);
    ASSERT_TRUE(t.app.runUntil([&] { return read.reached(); }, "the read back"));
    scanTwice();
    ASSERT_GE(OrderBackup::standard().lineCount(), 1u) << "the scans reach the backup at once";
    ASSERT_LT(OrderBackup::standard().lineCount(), std::size_t(lines));
    const int edits = t.calls("EditOrder") + t.calls("InsertOrder");
    if (killed) {
      const json lines = storedLines();
      const std::string said = killAndStartAgain([&] { read.release(); });
      EXPECT_NE(said.find("OrvoMobile stopped while the lines of order " + number + " were being read"),
                std::string::npos)
          << said;
      EXPECT_NE(said.find("nothing was sent; order " + number + " at the back office is unchanged"), std::string::npos)
          << said;
      for (const auto& message : t.alertMessages()) EXPECT_EQ(message.find("load previous order list"), std::string::npos);
      expectNamedAndHeldUntilANewOrder(said, lines);
      t.app.dismissAlerts();
      t.app.delegate->initFlag();
      t.app.root->dismissViewControllerAnimated(false);
      t.settle();
    } else {
      read.release();
      ASSERT_TRUE(t.app.runUntil([&] {
        return !t.app.delegate->isActivityViewerShown() && list->orderListArray().size() >= std::size_t(lines) + 1;
      })) << t.h->dump();
      OrderBackup::standard().settle();
      OrderBackup::resetStandard();  // as a start after a kill reads the files
      const auto stored = OrderBackup::standard().read().values();
      EXPECT_EQ(stored.value(defaults::backupOrderListArray, json()), list->orderListArray());
      EXPECT_FALSE(stored.contains(OrderBackup::kLinesComing));
      EXPECT_EQ(stored.value(defaults::backupOrderNumber, json()), json(number));
      EXPECT_TRUE(OrderBackup::standard().loadable()) << "the whole order is offered";
      t.app.dismissAlerts();
      t.app.delegate->initFlag();
      t.app.root->dismissViewControllerAnimated(false);
      t.settle();
    }
    EXPECT_EQ(t.calls("EditOrder") + t.calls("InsertOrder"), edits) << "nothing was sent";
    EXPECT_EQ(itemsAtTheBackOffice(number), std::size_t(lines));
  }
}

// The back office's own order asked for (GetPrevOrderList, its answer held on the way) with
// two codes scanned meanwhile: killed before the answer, the next start says the stored
// order is incomplete, names the lines scanned (also past the time an offer is dropped),
// and sends nothing; order 20001 stays as it was at the back office.
TEST_F(KilledDuringReads, AKillWhileTheBackOfficesOrderIsReadNeverSendsThePart) {
  t.server.withState([](backoffice::State& s) {
    s.salesOrders["20001"] = {{"OrderNumber", "20001"}, {"CustomerId", "C1003"}, {"StoreId", "C1003-2"},
                              {"PriceLevel", "3"},      {"Header", {{"canceldate", "10/15/2026"}}},
                              {"Items", json::array({{{"Barcode", "400000000026"}, {"Qty", "4"}, {"Price", "7.00"}},
                                                     {{"Barcode", "500000000000"}, {"Qty", "2"}, {"Price", "7.65"}}})}};
  });
  auto* first = t.walkToItemList("harbor o", {0, 0}, 0);
  ASSERT_NE(first, nullptr) << t.h->dump();
  t.app.delegate->AutoSaveFuncDataInit();
  t.server.setFault("GetPrevOrderList", backoffice::Fault::answerHeld());
  so().orderNumber = "20001";
  first->navigationController()->pushViewController(makeScreen("OrderListView"), false);
  list = t.top<OrderListViewController>();
  ASSERT_TRUE(list && list != first);
  ASSERT_TRUE(t.app.runUntil([&] { return t.calls("GetPrevOrderList") == 1; }, "the order to be asked for"));
  scanTwice();
  ASSERT_GE(OrderBackup::standard().lineCount(), 1u) << "the scans reach the backup at once";
  ASSERT_EQ(OrderBackup::standard().headValue(defaults::backupOrderNumber), json("20001"));
  const json lines = storedLines();
  // Stored long before the next start: an order never offered does not grow old as an offer does.
  OrderBackup::standard().update({{defaults::backupDateTime,
                                   foundation::isoDate(foundation::Clock::current().wallNow() -
                                                       std::chrono::minutes(int(kBackupExpiryMinutes) + 1))}});
  OrderBackup::standard().settle();
  const std::string said = killAndStartAgain([&] {
    t.server.setFault("GetPrevOrderList", backoffice::Fault());
    t.server.releaseHeld();
  });
  EXPECT_NE(said.find("OrvoMobile stopped while the lines of order 20001 were being read"), std::string::npos) << said;
  expectNamedAndHeldUntilANewOrder(said, lines);
  EXPECT_EQ(t.calls("EditOrder"), 0);
  EXPECT_EQ(itemsAtTheBackOffice("20001"), 2u);
}

// An incomplete store of 45 lines of order 20001: the selector's alert names every one of them
// (no other screen shows them, and the user is asked to enter each again), and a user brings
// every line into view by dragging inside the alert (the alert's text alone proves nothing).
// Opening order 20001 again by its number, as the alert asks, keeps the lines as it promised:
// the order opens with its own lines only, the selector names all 45 again when it shows, as
// lines kept to enter again, and they go once a line is entered in another order.
TEST_F(KilledDuringReads, AnIncompleteOrdersLinesCanAllBeReadAndStayWhileItIsOpenedAgain) {
  t.server.withState([](backoffice::State& s) {
    s.salesOrders["20001"] = {{"OrderNumber", "20001"}, {"CustomerId", "C1003"}, {"StoreId", "C1003-2"},
                              {"PriceLevel", "3"},      {"Header", {{"canceldate", "10/15/2026"}}},
                              {"Items", json::array({{{"Barcode", "400000000026"}, {"Qty", "4"}, {"Price", "7.00"}},
                                                     {{"Barcode", "500000000000"}, {"Qty", "2"}, {"Price", "7.65"}}})}};
  });
  json lines = json::array();
  std::vector<std::string> named;
  for (int i = 1; i <= 45; ++i) {
    char style[8], code[16];
    std::snprintf(style, sizeof style, "ST%03d", i);
    std::snprintf(code, sizeof code, "4999%08d", i);
    lines.push_back({{"Style", style}, {"Barcode", code}, {"Color", "colour-" + std::to_string(i)},
                     {"SizeCode", "M"}, {"Qty", "1"}});
    named.push_back("item " + std::string(style) + " (" + code + ")");
  }
  t.app.delegate->AutoSaveFuncDataInit();
  OrderBackup::standard().attach(lines, {{defaults::backupCustomerId, "C1003"},
                                         {defaults::backupStoreId, "C1003-2"},
                                         {defaults::backupOrderNumber, "20001"},
                                         {OrderBackup::kLinesComing, "20001"}});
  OrderBackup::standard().settle();
  OrderBackup::resetStandard();

  auto* selector = t.walkToSelector();
  ASSERT_NE(selector, nullptr) << t.h->dump();
  ASSERT_TRUE(t.app.runUntil([&] { return t.h->topAlert() != nullptr; }, "the selector's alert"));
  ui::AlertPanel* alert = t.h->topAlert();
  ASSERT_NE(alert->message().find("It holds only the 45 lines entered meanwhile"), std::string::npos) << alert->message();
  // Every line of `alert` brought into view by dragging inside it.
  const auto everyLineRead = [&](ui::AlertPanel& shown) {
    EXPECT_EQ(shown.message().find("more lines"), std::string::npos) << shown.message();
    ui::Label& message = shown.messageLabel();
    std::vector<std::string> unseen = named;
    auto look = [&] {
      std::erase_if(unseen, [&](const std::string& part) { return ui::harness::showsTextWhole(*t.h, message, part); });
    };
    look();
    EXPECT_FALSE(unseen.empty()) << "45 lines fit on the screen?";
    for (int drag = 0; drag < 100 && !unseen.empty(); ++drag) {
      ASSERT_TRUE(t.h->swipe(&shown.messageScroller(), ui::SwipeUp, 60)) << "no drag reaches the message";
      look();
    }
    EXPECT_TRUE(unseen.empty()) << unseen.size() << " never shown, the first: " << unseen.front();
  };
  everyLineRead(*alert);
  ASSERT_TRUE(t.press("OK"));

  // Order 20001 opened again by its number: it opens with its own two lines, and the 45 stay.
  ASSERT_TRUE(t.h->type(selector->orderNumberField(), "20001"));
  ASSERT_TRUE(t.h->tap(selector->nextButton()));
  ASSERT_TRUE(t.waitForRequests());
  list = t.top<OrderListViewController>();
  ASSERT_NE(list, nullptr) << t.h->dump() << ::testing::PrintToString(t.alertMessages());
  ASSERT_TRUE(t.app.runUntil([&] { return list->orderListArray().size() == 2u; }, "order 20001's own lines"));
  t.waitForRequests();
  EXPECT_EQ(list->orderListArray().size(), 2u) << "the kept lines joined the order";
  const json kept = OrderBackup::standard().headValue(OrderBackup::kLinesToEnterAgain);
  ASSERT_TRUE(kept.is_object()) << "the lines went as the order opened again";
  EXPECT_EQ(kept.value("order", ""), "20001");
  EXPECT_EQ(kept.value("lines", json()), lines);
  // Named again when the selector shows, once the user leaves the order, and kept across a
  // start.
  ASSERT_TRUE(t.h->tapBarItem(list->backBarButtonItem()));
  t.settle();
  ASSERT_TRUE(t.waitForAlert("Are you sure you want to leave this page?\n All items on your cart will be deleted.") &&
              t.press("Yes"));
  ASSERT_EQ(t.top<SoSelectorViewController>(), selector);
  OrderBackup::standard().settle();
  OrderBackup::resetStandard();
  EXPECT_EQ(OrderBackup::standard().headValue(OrderBackup::kLinesToEnterAgain), kept);
  ASSERT_TRUE(t.app.runUntil(
      [&] {
        for (const auto& m : t.alertMessages())
          if (m.find(kKeptFor20001) != std::string::npos) return true;
        return false;
      },
      "the kept lines named again"))
      << ::testing::PrintToString(t.alertMessages());
  ASSERT_NE(t.h->topAlert(), nullptr);
  ASSERT_NE(t.h->topAlert()->message().find(kKeptFor20001), std::string::npos) << t.h->topAlert()->message();
  everyLineRead(*t.h->topAlert());
  t.app.dismissAlerts();
  t.settle();
  EXPECT_TRUE(OrderBackup::standard().headValue(OrderBackup::kLinesToEnterAgain).is_object());
  // A new order: they stay while it opens, and go with its first line.
  list = t.newOrderFrom(*selector, "maple", {0, 0}, 1);
  ASSERT_NE(list, nullptr) << t.h->dump();
  EXPECT_TRUE(OrderBackup::standard().headValue(OrderBackup::kLinesToEnterAgain).is_object());
  t.app.devices->raiseBarcode(kScannedFirst);
  t.waitForRequests();
  ASSERT_EQ(list->lineCount(), 1u) << t.h->dump() << ::testing::PrintToString(t.alertMessages());
  EXPECT_TRUE(OrderBackup::standard().headValue(OrderBackup::kLinesToEnterAgain).is_null());
  EXPECT_EQ(t.calls("EditOrder"), 0);
}

// The lines kept for order 20001 while it is opened again, and each road a user can take
// through the screens that clears the stored order: their alert says they are "kept until you
// save order 20001, open another saved order or enter a line in a new order", so they go with
// the save of that order or the first line of a new one, and every other clearing (leaving
// the order, declining or losing an offer, a new order left before its first line) keeps
// them, across a start too.
class LinesKeptToEnterAgain : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(t.started);
    t.launch();
  }
  foundation::ScopedManualClock clock;
  OrderRoadHarness t;
};

TEST_F(LinesKeptToEnterAgain, GoOnlyWithTheSaveOfTheirOrderOrAnotherOrder) {
  t.server.withState([](backoffice::State& s) {
    s.salesOrders["20001"] = {{"OrderNumber", "20001"}, {"CustomerId", "C1003"}, {"StoreId", "C1003-2"},
                              {"PriceLevel", "3"},      {"Header", {{"canceldate", "10/15/2026"}}},
                              {"Items", json::array({{{"Barcode", "400000000026"}, {"Qty", "4"}, {"Price", "7.00"}}})}};
  });
  // As this version keeps them, naming the back office in force.
  const json kept = {{"order", "20001"},
                     {"lines", json::array({{{"Style", "ST001"}, {"Barcode", "499900000001"}, {"Color", "RED"},
                                             {"SizeCode", "M"}, {"Qty", "1"}},
                                            {{"Style", "ST002"}, {"Barcode", "499900000002"}, {"Color", "RED"},
                                             {"SizeCode", "L"}, {"Qty", "2"}}})},
                     {"backOffice", OrderBackup::backOfficeInForce()}};
  const auto keptNamed = [&] {
    return t.app.runUntil(
        [&] {
          for (const auto& m : t.alertMessages())
            if (m.find(kKeptFor20001) != std::string::npos) return true;
          return false;
        },
        "the kept lines named");
  };
  // Order 20001 opened again by its number from the selector: its item list.
  const auto openAgain = [&](SoSelectorViewController& selector) -> OrderListViewController* {
    if (!t.h->type(selector.orderNumberField(), "20001") || !t.h->tap(selector.nextButton())) return nullptr;
    t.waitForRequests();
    auto* opened = t.top<OrderListViewController>();
    if (!opened || !t.app.runUntil([&] { return opened->lineCount() == 1u; }, "order 20001's line")) return nullptr;
    t.waitForRequests();
    return opened;
  };
  // NEXT from the item list to the order's header, once the header's requests are answered.
  const auto toHeader = [&](OrderListViewController& opened) -> OrderInfoViewController* {
    if (t.h->isReachable(opened.nextBarButtonItem()->barView())) t.h->tapBarItem(opened.nextBarButtonItem());
    t.settle();
    if (!t.h->tap(opened.btn_NextToGoToOrderInfoViewButton())) return nullptr;
    t.settle();
    auto* header = t.top<OrderInfoViewController>();
    if (!header) return nullptr;
    t.h->advance(std::chrono::milliseconds(100));
    return t.waitForRequests() ? header : nullptr;
  };
  // What the store holds when the selector shows: an order offered, one without a customer,
  // an offer too old, or nothing but the kept lines.
  enum class Stored { Nothing, Offer, NoCustomer, OldOffer };
  struct Road {
    const char* name;
    Stored stored;
    // From the selector, once the kept lines are named and OK pressed; false when a step
    // did not come.
    std::function<bool(SoSelectorViewController&)> take;
    bool linesGo;
  };
  const std::vector<Road> roads = {
      {"No to \"Do you want to load previous order list?\"", Stored::Offer,
       [&](SoSelectorViewController&) {
         return t.waitForAlert("Do you want to load previous order list?") && t.press("No");
       },
       false},
      {"the selector drops an order without a customer", Stored::NoCustomer,
       [&](SoSelectorViewController&) { return !OrderBackup::standard().hasLines(); }, false},
      {"the selector drops an offer too old", Stored::OldOffer,
       [&](SoSelectorViewController&) { return !OrderBackup::standard().hasLines(); }, false},
      {"Back and Yes on order 20001 opened again", Stored::Nothing,
       [&](SoSelectorViewController& selector) {
         auto* opened = openAgain(selector);
         if (!opened || !t.h->tapBarItem(opened->backBarButtonItem())) return false;
         t.settle();
         return t.waitForAlert("Are you sure you want to leave this page?\n All items on your cart will be deleted.") &&
                t.press("Yes") && t.top<SoSelectorViewController>() == &selector;
       },
       false},
      {"logout from order 20001's header", Stored::Nothing,
       [&](SoSelectorViewController& selector) {
         auto* opened = openAgain(selector);
         if (!opened || !toHeader(*opened) || !t.h->tap(t.h->findLabel("Logout"))) return false;
         t.settle();
         return t.waitForAlert("Do you wish to logout?") && t.press("Yes");
       },
       false},
      {"save of order 20001", Stored::Nothing,
       [&](SoSelectorViewController& selector) {
         auto* opened = openAgain(selector);
         auto* header = opened ? toHeader(*opened) : nullptr;
         if (!header || !t.saveHeader(*header) || !t.alertTitled("SO# ")) return false;
         t.press("OK");
         t.waitForRequests();
         return t.top<LastSelectorViewController>() != nullptr;
       },
       true},
      {"a new order left before its first line", Stored::Nothing,
       [&](SoSelectorViewController& selector) {
         auto* fresh = t.newOrderFrom(selector, "maple", {0, 0}, 1);
         return fresh && t.leaveToSelector(*fresh, selector);
       },
       false},
      {"a line entered in a new order", Stored::Nothing,
       [&](SoSelectorViewController& selector) {
         auto* fresh = t.newOrderFrom(selector, "maple", {0, 0}, 1);
         if (!fresh) return false;
         t.app.devices->raiseBarcode(kScannedFirst);
         t.waitForRequests();
         return fresh->lineCount() == 1u;
       },
       true},
  };
  for (const Road& road : roads) {
    SCOPED_TRACE(road.name);
    // Back at the login, with nothing stored but the kept lines and what the road starts from.
    t.app.dismissAlerts();
    t.app.delegate->initFlag();
    t.app.root->dismissViewControllerAnimated(false);
    t.settle();
    t.app.delegate->AutoSaveFuncDataInit();
    OrderBackup::standard().update({{OrderBackup::kLinesToEnterAgain, kept}});
    json head = {{defaults::backupCustomerId, "C1001"}, {defaults::backupStoreId, "C1001-1"},
                 {defaults::backupPriceLevel, "1"}};
    if (road.stored == Stored::NoCustomer) head = json::object();
    if (road.stored != Stored::Nothing) OrderBackup::standard().attach(cartOfLines(2), head);
    if (road.stored == Stored::OldOffer)
      OrderBackup::standard().update({{defaults::backupDateTime,
                                       foundation::isoDate(foundation::Clock::current().wallNow() -
                                                           std::chrono::minutes(int(kBackupExpiryMinutes) + 1))}});
    OrderBackup::standard().settle();

    auto* selector = t.walkToSelector();
    ASSERT_NE(selector, nullptr) << t.h->dump();
    ASSERT_TRUE(keptNamed()) << ::testing::PrintToString(t.alertMessages());
    ASSERT_TRUE(t.press("OK"));
    ASSERT_TRUE(road.take(*selector)) << t.h->dump() << ::testing::PrintToString(t.alertMessages());
    OrderBackup::standard().settle();
    const json after = OrderBackup::standard().headValue(OrderBackup::kLinesToEnterAgain);
    EXPECT_EQ(after, road.linesGo ? json() : kept);
    // As a start reads them.
    OrderBackup::resetStandard();
    EXPECT_EQ(OrderBackup::standard().headValue(OrderBackup::kLinesToEnterAgain), after);
  }
}

}  // namespace
}  // namespace orvo
