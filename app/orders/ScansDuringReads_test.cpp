// Scans made while the item list reads a big order on a worker (the saved order shown again
// after Back twice): they stay in the list and
// in the backup once the read lines come, and the "Loading the order..." viewer stays up,
// whatever the scans' own requests do, until the read ends.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <nlohmann/json.hpp>
#include <string>

#include "app/core/OrderBackup.h"
#include "app/core/UserDefaultsKeys.h"
#include "app/orders/LastSelectorViewController.h"
#include "app/orders/OrderCart.h"
#include "app/orders/OrderInfoViewController.h"
#include "app/orders/OrderListViewController.h"
#include "app/orders/SavedLines.h"
#include "platform/ui/NavigationController.h"
#include "testing/app/OrderRoadTestSupport.h"

namespace orvo {
namespace {

using nlohmann::json;
using test_support::cartOfLines;
using test_support::HeldRead;
using test_support::OrderRoadHarness;

// Catalogue items of the back office, new to the orders below.
constexpr const char* kFirstScan = "400000000002";
constexpr const char* kSecondScan = "400000000014";

class ScansDuringReads : public ::testing::TestWithParam<int> {
 protected:
  void SetUp() override {
    ASSERT_TRUE(t.started);
    t.launch();
  }
  int count(const std::string& code) {
    int n = 0;
    for (const auto& line : list->orderListArray()) n += line.value("Barcode", "") == code;
    return n;
  }
  // Two codes scanned while the read is held: each priced and shown, the viewer still up.
  void scanTwiceDuringTheRead(HeldRead& read) {
    ASSERT_TRUE(t.app.runUntil([&] { return read.reached(); })) << "the read did not begin";
    for (const char* code : {kFirstScan, kSecondScan}) {
      const int asked = t.calls("GetPrice");
      t.app.devices->raiseBarcode(code);
      ASSERT_TRUE(t.app.runUntil([&] {
        return t.calls("GetPrice") == asked + 1 && list->scannedItem().Code == json(code) &&
               t.app.delegate->activityHolds() == 1;
      })) << "the scan of " << code << " was not priced";
      EXPECT_TRUE(t.app.delegate->isActivityViewerShown()) << "the price request's end hid the loading viewer";
    }
  }
  // The read let go: the list holds the read lines and both scans, and so does the backup,
  // also as the next start reads it.
  void readEndsKeepingTheScans(HeldRead& read, std::size_t readLines) {
    read.release();
    ASSERT_TRUE(t.app.runUntil([&] {
      return !t.app.delegate->isActivityViewerShown() && list->lineCount() >= readLines + 1;
    })) << t.h->dump();
    // The second scan's line goes in with the panel's Next.
    ASSERT_TRUE(t.h->tapBarItem(list->nextBarButtonItem()));
    t.settle();
    ASSERT_EQ(list->lineCount(), readLines + 2);
    EXPECT_EQ(count(kFirstScan), 1);
    EXPECT_EQ(count(kSecondScan), 1);
    EXPECT_EQ(list->getItemIdxByBarcode("9100000000000") >= 0, true);
    EXPECT_EQ(list->orderListTableView()->numberOfRowsInSection(0), int(readLines + 2));
    OrderBackup::standard().settle();
    EXPECT_EQ(OrderBackup::standard().read().values().value(defaults::backupOrderListArray, json()), list->orderListArray());
    OrderBackup::resetStandard();
    EXPECT_EQ(OrderBackup::standard().read().values().value(defaults::backupOrderListArray, json()), list->orderListArray());
  }

  // `cart` stored, taken up at the offer and saved under a new number: the last screen is on top.
  void takeUpAndSave(const json& cart) {
    OrderBackup::standard().attach(cart, {{defaults::backupCustomerId, "C1001"},
                                          {defaults::backupStoreId, "C1001-1"},
                                          {defaults::backupPriceLevel, "1"}});
    list = t.takeUpOfferedOrder();
    ASSERT_NE(list, nullptr) << t.h->dump();
    ASSERT_TRUE(t.app.runUntil([&] { return list->lineCount() == cart.size(); }));
    t.waitForRequests();
    saveThroughTheHeader();
    ASSERT_NE(t.top<LastSelectorViewController>(), nullptr);
  }
  // The list's order saved: NEXT, Save, "Yes", then the confirmation's OK.
  void saveThroughTheHeader() {
    t.h->tap(list->btn_NextToGoToOrderInfoViewButton());
    OrderInfoViewController* header = nullptr;
    ASSERT_TRUE(t.app.runUntil([&] {
      header = t.top<OrderInfoViewController>();
      return header && !header->saveButton()->isHidden();
    }));
    ASSERT_TRUE(t.saveHeader(*header) && t.alertTitled("SO# ") && t.press("OK") && t.waitForRequests());
  }
  // Back from the last screen and the header to the saved order's item list.
  void backToTheList() {
    auto* last = t.top<LastSelectorViewController>();
    ASSERT_TRUE(last && t.h->tapBarItem(last->navigationItem().leftBarButtonItem()));
    t.settle();
    auto* header = t.top<OrderInfoViewController>();
    ASSERT_TRUE(header && t.h->tapBarItem(header->navigationItem().leftBarButtonItem()));
    t.settle();
    ASSERT_EQ(t.top<OrderListViewController>(), list);
  }

  OrderRoadHarness t;
  OrderListViewController* list = nullptr;
};

// Back twice to a saved order: its rows are read back on a worker (both sizes are past the
// one from which a saved order's rows are packed). The larger case saves through the back
// office first; at 1,500 lines, half as many again as the size from which rows are packed, its
// joins still come in several main-thread turns (250 a turn); the same roads at 20,000 lines
// are the benchmark's (bench/order_turns_bench.cpp, "backscan" and "backmany").
class ScansDuringReadBack : public ScansDuringReads {};

TEST_P(ScansDuringReadBack, ScansWhileASavedOrderIsReadBackStay) {
  const int lines = GetParam();
  ASSERT_NO_FATAL_FAILURE(takeUpAndSave(cartOfLines(lines)));
  const GlobalSO& so = t.app.delegate->globalSO();
  ASSERT_TRUE(t.app.runUntil([&] { return so.lastOrderListPacked && savedLinesFreed() > 0; }));

  HeldRead read;
  ASSERT_NO_FATAL_FAILURE(backToTheList());
  scanTwiceDuringTheRead(read);
  readEndsKeepingTheScans(read, std::size_t(lines));
}

// Many of the order's own items scanned while its saved lines are read back (more than join at
// once): each held line joins the order's line of its code, a share a turn behind the activity
// viewer; a scan of a joined item and of one still to join between two shares adds to its line
// as any scan; the order keeps one line a code, and the store takes the joined cart.
TEST_F(ScansDuringReadBack, ManyOfTheOrdersItemsScannedDuringTheReadJoinAShareATurn) {
  constexpr int kLines = 1000;
  constexpr int kScanned = int(OrderBackup::kAsideLines) + 12;  // past the few that join at once
  // The order's items, made up in bulk at the back office: a scan of one prices it.
  t.server.withState([](backoffice::State& s) { s.catalogue.bulk = {9100000000000, kLines, "TS100", "BLK", "M", 120, 80}; });
  const json ordered = cartOfLines(kLines);
  ASSERT_NO_FATAL_FAILURE(takeUpAndSave(ordered));
  bool paused = true;
  OrderListViewController::setJoinTurnsForTesting(50, [&] { return !paused; });
  struct Reset {
    ~Reset() { OrderListViewController::setJoinTurnsForTesting(0); }
  } reset;

  HeldRead read;
  ASSERT_NO_FATAL_FAILURE(backToTheList());
  ASSERT_TRUE(t.app.runUntil([&] { return read.reached(); })) << "the read did not begin";
  const auto code = [&](int i) { return ordered[std::size_t(i)].value("Barcode", ""); };
  const auto scan = [&](const std::string& c) {
    const int asked = t.calls("GetPrice");
    t.app.devices->raiseBarcode(c);
    return t.app.runUntil([&] { return t.calls("GetPrice") == asked + 1 && list->scannedItem().Code == json(c); });
  };
  // (Each scan puts the one before it in; the last waits on the panel, behind the viewer.)
  for (int i = 0; i < kScanned; ++i) ASSERT_TRUE(scan(code(i))) << "the scan of " << code(i) << " was not priced";
  const auto qty = [&](const std::string& c) {
    const int at = list->getItemIdxByBarcode(c);
    return at < 0 ? std::string("none") : list->orderListArray()[std::size_t(at)].value("Qty", "");
  };
  read.release();
  // The first share joined, the rest waits behind the viewer.
  ASSERT_TRUE(t.app.runUntil([&] { return qty(code(0)) == "2"; })) << t.h->dump();
  ASSERT_GT(t.app.delegate->activityHolds(), 0u);
  // (The item on display, the last scanned, joins first: its panel shows its line.)
  const int waiting = kScanned - 2;
  EXPECT_EQ(qty(code(waiting)), "1") << "a held line still to join";
  // Scanned again between two shares: a joined item and one still to join.
  for (const int i : {0, waiting}) {
    ASSERT_TRUE(scan(code(i)));
    if (t.h->isReachable(list->nextBarButtonItem()->barView())) t.h->tapBarItem(list->nextBarButtonItem());
  }
  paused = false;
  ASSERT_TRUE(t.app.runUntil([&] { return t.app.delegate->activityHolds() == 0; })) << t.h->dump();
  t.settle();
  EXPECT_EQ(list->lineCount(), std::size_t(kLines)) << "one line a code";
  for (int i = 0; i < kScanned; ++i) ASSERT_EQ(qty(code(i)), i == 0 || i == waiting ? "3" : "2") << code(i);
  EXPECT_EQ(qty(code(kScanned)), "1") << "an item not scanned";
  OrderBackup::standard().settle();
  OrderBackup::resetStandard();  // as the next start reads the files
  EXPECT_EQ(OrderBackup::standard().read().values().value(defaults::backupOrderListArray, json()), list->orderListArray());
}

// A scan of an item the order already holds, made while the order's lines are read: the read
// line and the scanned one end as one line with both quantities, in the list, the backup (as the
// next start reads it) and the order sent to the back office, as a scan after the read gives.
// Each road reads on a worker: a saved order shown again after Back, a saved order opened from
// the back office, a duplicate of a saved order. (A stored order is read before its item list
// opens, by the selector's Yes: no scan reaches an order while it is read.)
class HeldItemScansDuringReads : public ScansDuringReads {
 protected:
  static constexpr int kLines = 1000;  // from this size on a saved or stored order is read on a worker
  static constexpr const char* kHeld = "400000000002";
  // `lines` lines, one of them (half-way) the held item with a quantity of 3; with
  // `oneStyle`, the others of one style (a multi-order save makes an order a style); `own`:
  // values of the order's own for the item's line.
  static json cartHoldingTheItem(int lines, bool oneStyle = false, const json& own = json::object()) {
    json cart = cartOfLines(lines);
    if (oneStyle)
      for (auto& line : cart) line["Style"] = "ST0";
    json& line = cart[std::size_t(lines / 2)];
    line.update({{"Barcode", kHeld}, {"Style", "TS100"}, {"Color", "BLK"}, {"SizeCode", "M"}, {"Qty", "3"},
                 {"Price", "8.50"}, {"OrgPrice", "8.50"}, {"extPrice", "25.50"}});
    line.update(own);
    return cart;
  }
  // The item's line as an order may hold it: priced unlike a scan of the item (the catalogue's
  // price at the customer's level), with a description, dates, line id, earlier-order number
  // and booking limit of its own. A join must keep all of them.
  static json ordersOwnValues() {
    return {{"Price", "7.00"},       {"OrgPrice", "7.65"},         {"MinPrice", "6.10"},
            {"extPrice", "21.00"},   {"Descript", "Tee as ordered"}, {"Eta", "10/15/2026"},
            {"EtaForPrint", "10/15/2026"}, {"Id", "60001"},        {"BeforeOrderNum", "20009"},
            {"OverBookingLimit", "6"}};
  }
  // The held item scanned once while the read waits (`reached`), then the read let go.
  void scanTheHeldItemDuringTheRead(const std::function<bool()>& reached, const std::function<void()>& release) {
    ASSERT_TRUE(t.app.runUntil(reached)) << "the read did not begin";
    ASSERT_EQ(count(kHeld), 0);
    const int asked = t.calls("GetPrice");
    t.app.devices->raiseBarcode(kHeld);
    ASSERT_TRUE(t.app.runUntil([&] { return t.calls("GetPrice") == asked + 1 && list->getItemIdxByBarcode(kHeld) >= 0; }))
        << "the scan of " << kHeld << " was not priced";
    ASSERT_EQ(line(kHeld).value("Qty", ""), "1");
    scanPrice_ = list->scannedItem().Price;
    release();
  }
  // The scan's price, as the panel showed it before the join.
  json scanPrice_;
  // The read came: one line of the item with both quantities, everywhere; the panel's Next
  // keeps it.
  void oneLineWithTheSum(std::size_t lines) {
    ASSERT_TRUE(t.app.runUntil([&] {
      return !t.app.delegate->isActivityViewerShown() && list->lineCount() >= lines;
    })) << t.h->dump();
    ASSERT_TRUE(t.h->tapBarItem(list->nextBarButtonItem()));
    t.settle();
    EXPECT_EQ(list->lineCount(), lines);
    EXPECT_EQ(count(kHeld), 1);
    EXPECT_EQ(line(kHeld).value("Qty", ""), "4");
    EXPECT_EQ(line(kHeld).value("extPrice", ""),
              cart::extPrice(line(kHeld).value("Kind", ""), line(kHeld).value("Price", ""), 1, 4));
    OrderBackup::standard().settle();
    EXPECT_EQ(OrderBackup::standard().read().values().value(defaults::backupOrderListArray, json()), list->orderListArray());
    OrderBackup::resetStandard();
    EXPECT_EQ(OrderBackup::standard().read().values().value(defaults::backupOrderListArray, json()), list->orderListArray());
  }
  // NEXT, Save and "Yes": the items the back office was sent hold the item once, with the sum.
  void sentOnceWithTheSum(const std::string& operation, const std::string& itemsParam) {
    const std::size_t before = t.server.received(operation).size();
    t.h->tap(list->btn_NextToGoToOrderInfoViewButton());
    OrderInfoViewController* header = nullptr;
    ASSERT_TRUE(t.app.runUntil([&] {
      header = t.top<OrderInfoViewController>();
      return header && !header->saveButton()->isHidden();
    }));
    ASSERT_TRUE(t.saveHeader(*header));
    const auto sent = t.server.received(operation);
    ASSERT_GT(sent.size(), before) << "no " << operation << " was sent";
    json items = json::array();
    for (std::size_t i = before; i < sent.size(); ++i)
      for (auto& item : json::parse(sent[i].param(itemsParam)))
        if (item.value("Barcode", "") == kHeld) items.push_back(item);
    ASSERT_EQ(items.size(), 1u) << items.dump();
    EXPECT_EQ(items[0].value("Qty", ""), "4");
  }
  // The read came: the order's line of the item (`ordered`, as the order holds it) stays where
  // the order has it (`place`) with all its values, and takes the scanned quantity: its
  // extended price is of its own price, its booking limit shrinks by the unit. So in the list
  // and the store, also as the next start reads it; the panel's Next keeps it.
  void theOrdersLineWithTheSum(json ordered, std::size_t place, std::size_t lines) {
    ASSERT_TRUE(t.app.runUntil([&] {
      return !t.app.delegate->isActivityViewerShown() && list->lineCount() >= lines;
    })) << t.h->dump();
    ASSERT_NE(scanPrice_, json(ordered.value("Price", ""))) << "the scan is priced as the order's line";
    // The panel shows the joined line: the order's quantity with the unit, price, original
    // price and date, not the scan's.
    const std::string joinedQty = std::to_string(cart::intOf(ordered.value("Qty", "")) + 1);
    EXPECT_EQ(list->txt_Qty()->text(), joinedQty);
    // (The label shows the price, after the original one struck through when they differ.)
    const std::string shown = list->lbl_price()->text();
    EXPECT_NE(shown.find("$" + ordered.value("Price", "")), std::string::npos) << shown;
    EXPECT_EQ(shown.find("$" + scanPrice_.get<std::string>()), std::string::npos) << shown << ": the scan's price";
    EXPECT_EQ(list->lbl_cancelDate()->text(), ordered.value("EtaForPrint", ""));
    EXPECT_EQ(list->scannedItem().Price, json(ordered.value("Price", "")));
    EXPECT_EQ(list->scannedItem().OrgPrice, json(ordered.value("OrgPrice", "")));
    EXPECT_EQ(list->scannedItem().Eta, json(ordered.value("Eta", "")));
    ASSERT_TRUE(t.h->tapBarItem(list->nextBarButtonItem()));
    t.settle();
    EXPECT_EQ(list->lineCount(), lines);
    EXPECT_EQ(count(kHeld), 1);
    EXPECT_EQ(list->getItemIdxByBarcode(kHeld), int(place));
    const int qty = cart::intOf(ordered.value("Qty", "")) + 1;
    ordered["Qty"] = std::to_string(qty);
    ordered["extPrice"] = cart::extPrice(ordered.value("Kind", ""), ordered.value("Price", ""),
                                         cart::intOf(ordered.value("Sum", "")), qty);
    ordered["OverBookingLimit"] = cart::limitAfterQuantityChange(ordered.value("OverBookingLimit", ""), qty - 1, qty);
    EXPECT_EQ(line(kHeld), ordered);
    OrderBackup::standard().settle();
    EXPECT_EQ(OrderBackup::standard().read().values().value(defaults::backupOrderListArray, json()), list->orderListArray());
    OrderBackup::resetStandard();
    EXPECT_EQ(OrderBackup::standard().read().values().value(defaults::backupOrderListArray, json()), list->orderListArray());
  }
  // NEXT, Save and "Yes": the back office was sent the item once, at the order line's place,
  // with the sum at the order line's price and, for an edit, its line id and earlier-order
  // number.
  void sentAsTheOrdersLine(const std::string& operation, const std::string& itemsParam, const json& ordered,
                           std::size_t place) {
    const std::size_t before = t.server.received(operation).size();
    t.h->tap(list->btn_NextToGoToOrderInfoViewButton());
    OrderInfoViewController* header = nullptr;
    ASSERT_TRUE(t.app.runUntil([&] {
      header = t.top<OrderInfoViewController>();
      return header && !header->saveButton()->isHidden();
    }));
    ASSERT_TRUE(t.saveHeader(*header));
    const auto sent = t.server.received(operation);
    ASSERT_EQ(sent.size(), before + 1) << "no " << operation << " was sent, or more than one";
    const json items = json::parse(sent[before].param(itemsParam));
    json found = json::array();
    std::size_t at = 0;
    for (std::size_t i = 0; i < items.size(); ++i)
      if (items[i].value("Barcode", "") == kHeld) {
        found.push_back(items[i]);
        at = i;
      }
    ASSERT_EQ(found.size(), 1u) << found.dump();
    EXPECT_EQ(at, place);
    const json& item = found[0];
    EXPECT_EQ(item.value("Qty", ""), std::to_string(cart::intOf(ordered.value("Qty", "")) + 1));
    EXPECT_EQ(item.value("Price", ""), ordered.value("Price", ""));
    if (operation == "EditOrder") {
      EXPECT_EQ(item.value("Id", ""), ordered.value("Id", ""));
      EXPECT_EQ(item.value("BeforeOrderNum", ""), ordered.value("BeforeOrderNum", "[]"));
    }
  }
  // The stored order holding the item taken up, saved through the header: the last screen,
  // the saved lines packed away, as Back or DUPLICATE SO find them.
  LastSelectorViewController* savedOrderOnTheLastScreen(bool oneStyle = false, const json& own = json::object()) {
    takeUpAndSave(cartHoldingTheItem(kLines, oneStyle, own));
    if (HasFatalFailure()) return nullptr;
    const GlobalSO& so = t.app.delegate->globalSO();
    EXPECT_TRUE(t.app.runUntil([&] { return so.lastOrderListPacked && savedLinesFreed() > 0; }));
    return t.top<LastSelectorViewController>();
  }

  json line(const std::string& code) {
    const int i = list->getItemIdxByBarcode(code);
    return i < 0 ? json() : list->orderListArray()[std::size_t(i)];
  }


  // The four roads by which an order's lines are read while the held item is scanned once; each
  // ends when the read has been let go. `own`: the order line's own values for the item.

  // Back twice to the saved order: its rows are read back.
  void scanAfterBackToASavedOrder(const json& own) {
    LastSelectorViewController* last = nullptr;
    ASSERT_NO_FATAL_FAILURE(last = savedOrderOnTheLastScreen(false, own));
    ASSERT_NE(last, nullptr);
    HeldRead& read = read_.emplace();
    ASSERT_TRUE(t.h->tapBarItem(last->navigationItem().leftBarButtonItem()));
    t.settle();
    auto* header = t.top<OrderInfoViewController>();
    ASSERT_TRUE(header && t.h->tapBarItem(header->navigationItem().leftBarButtonItem()));
    t.settle();
    ASSERT_EQ(t.top<OrderListViewController>(), list);
    scanTheHeldItemDuringTheRead([&] { return read.reached(); }, [&] { read.release(); });
  }
  // The back office's own order (saved through the screens with the item three times), opened
  // while its answer is held. With `price`, the back office holds the item's line at that price,
  // between lines of two other items, and a cancel date; `ordered` then takes the item's line as
  // the item list shows the order without a scan.
  void scanWhileTheBackOfficesOrderIsLoaded(const char* price = nullptr, json* ordered = nullptr) {
    list = t.walkToItemList("maple", {0, 0}, 1);
    ASSERT_NE(list, nullptr);
    for (int i = 0; i < 3; ++i) {
      t.app.devices->raiseBarcode(kHeld);
      t.waitForRequests();
    }
    ASSERT_TRUE(t.h->tapBarItem(list->nextBarButtonItem()));
    t.settle();
    ASSERT_EQ(line(kHeld).value("Qty", ""), "3");
    saveThroughTheHeader();
    std::string number;
    const auto orders = t.serverOrders();  // held: `items()` iterates it in place
    for (auto& [key, order] : orders.items()) number = key;
    ASSERT_FALSE(number.empty());
    if (price)
      t.server.withState([&](backoffice::State& s) {
        json& order = s.salesOrders[number];
        json& items = order["Items"];
        ASSERT_EQ(items.size(), 1u);
        items[0]["Price"] = price;
        items = json::array({{{"Barcode", "500000000000"}, {"Qty", "2"}, {"Price", "7.65"}}, items[0],
                             {{"Barcode", "400000000014"}, {"Qty", "1"}, {"Price", "8.50"}}});
        order["Header"]["canceldate"] = "10/15/2026";
      });
    ASSERT_NO_FATAL_FAILURE(backToTheList());
    auto* first = list;
    t.waitForRequests();
    auto open = [&] {
      t.app.delegate->AutoSaveFuncDataInit();
      t.app.delegate->globalSO().orderNumber = number;
      first->navigationController()->pushViewController(makeScreen("OrderListView"), false);
      list = t.top<OrderListViewController>();
    };
    if (ordered) {
      open();
      ASSERT_TRUE(list && list != first);
      t.waitForRequests();
      ASSERT_TRUE(t.app.runUntil([&] { return list->lineCount() == 3; })) << t.h->dump();
      *ordered = line(kHeld);
      first->navigationController()->popViewControllerAnimated(false);
      t.settle();
      ASSERT_EQ(t.top<OrderListViewController>(), first);
    }
    t.server.setFault("GetPrevOrderList", backoffice::Fault::held());
    open();
    ASSERT_TRUE(list && list != first);
    scanTheHeldItemDuringTheRead([&] { return t.server.heldCount() > 0; }, [&] { t.server.releaseHeld(); });
  }
  // The hold of a road's read: it lives as long as the test, so that the worker let go of it
  // still finds it.
  std::optional<HeldRead> read_;
  // DUPLICATE SO of a saved multi-order, "Yes", a customer and a store: the duplicate's list
  // opens while its lines are read.
  void scanWhileADuplicateIsRead(const json& own) {
    t.app.delegate->settings().multiSoFlag = true;
    EXPECT_TRUE(t.defaults().setBool("MultiSo", true).inForce());
    LastSelectorViewController* last = nullptr;
    ASSERT_NO_FATAL_FAILURE(last = savedOrderOnTheLastScreen(true, own));
    ASSERT_NE(last, nullptr);
    HeldRead& read = read_.emplace();
    ASSERT_TRUE(t.h->tap(last->button("DUPLICATE SO")));
    t.settle();
    ASSERT_TRUE(t.waitForAlert("Are you sure you want to duplicate SO?") && t.press("Yes"));
    auto* customers = t.top<CustomerViewController>();
    ASSERT_NE(customers, nullptr);
    t.h->typeText("maple");
    t.h->pressReturn();
    t.waitForRequests();
    t.h->chooseRow(*customers->tableView(), {0, 0});
    t.settle();
    if (t.app.delegate->globalSO().orderDiscountRate > 0) t.press("OK");
    t.waitForRequests();
    auto* stores = t.top<StoreViewController>();
    ASSERT_NE(stores, nullptr);
    t.h->chooseRow(*stores->tableView(), {0, 1});
    ASSERT_TRUE(t.app.runUntil([&] { return t.top<OrderListViewController>() != nullptr; })) << t.h->dump();
    list = t.top<OrderListViewController>();
    scanTheHeldItemDuringTheRead([&] { return read.reached(); }, [&] { read.release(); });
  }
};

TEST_F(HeldItemScansDuringReads, AfterBackToASavedOrder) {
  ASSERT_NO_FATAL_FAILURE(scanAfterBackToASavedOrder(json::object()));
  oneLineWithTheSum(kLines);
  sentOnceWithTheSum("EditOrder", "editorderitems");
}

TEST_F(HeldItemScansDuringReads, WhileTheBackOfficesOrderIsLoaded) {
  ASSERT_NO_FATAL_FAILURE(scanWhileTheBackOfficesOrderIsLoaded());
  oneLineWithTheSum(1);
  EXPECT_NE(line(kHeld).value("Id", "0"), "0") << "the server's line lost its id";
  sentOnceWithTheSum("EditOrder", "editorderitems");
}

TEST_F(HeldItemScansDuringReads, WhileADuplicateIsRead) {
  ASSERT_NO_FATAL_FAILURE(scanWhileADuplicateIsRead(json::object()));
  oneLineWithTheSum(kLines);
  sentOnceWithTheSum("InsertOrder", "orderitems");
}

// The order's line of the held item priced unlike a scan of it: on every road the order's line
// stays, at its place, with its price, description, dates, line id and earlier-order number,
// and takes the scanned unit; so the back office is sent it.
TEST_F(HeldItemScansDuringReads, AfterBackToASavedOrderItsLineKeepsItsValues) {
  ASSERT_NO_FATAL_FAILURE(scanAfterBackToASavedOrder(ordersOwnValues()));
  const json ordered = cartHoldingTheItem(kLines, false, ordersOwnValues())[std::size_t(kLines / 2)];
  theOrdersLineWithTheSum(ordered, kLines / 2, kLines);
  sentAsTheOrdersLine("EditOrder", "editorderitems", ordered, kLines / 2);
}

TEST_F(HeldItemScansDuringReads, WhileTheBackOfficesOrderIsLoadedItsLineKeepsItsValues) {
  json ordered;
  ASSERT_NO_FATAL_FAILURE(scanWhileTheBackOfficesOrderIsLoaded("7.00", &ordered));
  ASSERT_EQ(ordered.value("Price", ""), "7.00");
  ASSERT_EQ(ordered.value("EtaForPrint", ""), "10/15/2026");
  ASSERT_EQ(ordered.value("Id", ""), "2");
  theOrdersLineWithTheSum(ordered, 1, 3);
  sentAsTheOrdersLine("EditOrder", "editorderitems", ordered, 1);
}

TEST_F(HeldItemScansDuringReads, WhileADuplicateIsReadItsLineKeepsItsValues) {
  ASSERT_NO_FATAL_FAILURE(scanWhileADuplicateIsRead(ordersOwnValues()));
  // A duplicate's lines leave what tied them to the saved order.
  json ordered = cartHoldingTheItem(kLines, true, ordersOwnValues())[std::size_t(kLines / 2)];
  ordered.erase("BeforeOrderNum");
  theOrdersLineWithTheSum(ordered, kLines / 2, kLines);
  sentAsTheOrdersLine("InsertOrder", "orderitems", ordered, kLines / 2);
}

INSTANTIATE_TEST_SUITE_P(Lines, ScansDuringReadBack, ::testing::Values(1000, 1500),
                         [](const auto& info) { return std::to_string(info.param); });

}  // namespace
}  // namespace orvo
