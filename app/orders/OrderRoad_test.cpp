// The order road walked as a user walks it, against the back office on loopback: order type,
// selector, customer search, store, and the item list with scanned and typed codes, prices,
// totals, the booking limit, edited prices, the backup and bad answers.
#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <mutex>

#include <nlohmann/json.hpp>

#include "app/core/AppNames.h"
#include "app/orders/OrderListViewController.h"
#include "app/orders/SoOrderTypeViewController.h"
#include "app/orders/SoSelectorViewController.h"
#include "app/orders/StyleInfoTableViewController.h"
#include "app/orders/StyleLookupViewController.h"
#include "platform/foundation/Clock.h"
#include "app/core/OrderBackup.h"
#include "app/core/UserDefaultsKeys.h"
#include "platform/foundation/Json.h"
#include "platform/foundation/Paths.h"
#include "testing/app/HeldFold.h"
#include "testing/app/OrderRoadTestSupport.h"
#include "testing/home/WaitRanOut.h"
#include "testing/services/ReadFaultVfs.h"

namespace orvo {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;
using test_support::OrderRoadHarness;

class OrderRoad : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(t.started);
    t.launch();
  }

  OrderListViewController* walkToItemList(const std::string& search = "maple", ui::IndexPath customer = {0, 0},
                                          int storeRow = 1, int typeRow = 1) {
    return t.walkToItemList(search, customer, storeRow, typeRow);
  }

  void scan(const std::string& code) {
    t.app.devices->raiseBarcode(code);
    t.waitForRequests();
  }
  static std::string field(const json& line, const char* key) { return line.value(key, std::string("?")); }

  foundation::ScopedManualClock clock;
  OrderRoadHarness t;
};

TEST_F(OrderRoad, FromOrderTypeToTheItemListWithAScannedAndATypedCodePricedSavedAndTotalled) {
  auto* list = walkToItemList();
  ASSERT_NE(list, nullptr) << t.h->dump();
  GlobalSO& so = t.app.delegate->globalSO();
  EXPECT_EQ(so.orderTypeCode, "PRE");
  EXPECT_EQ(so.customerID, "C1002");
  EXPECT_EQ(so.storeID, "C1002-2");
  EXPECT_EQ(so.priceLevel, "2");
  EXPECT_DOUBLE_EQ(so.orderDiscountRate, 2.5);
  EXPECT_EQ(list->lbl_topOrderInfo()->text(), "Price Level : 2\tDiscount Rate : 2.50%");
  EXPECT_TRUE(list->btn_NextToGoToOrderInfoViewButton()->isHidden());

  // A scanned size: priced at level 2 less 2.5 %.
  scan("400000000002");
  ASSERT_EQ(list->lineCount(), 1u);
  const json line = list->orderListArray()[0];
  EXPECT_EQ(field(line, "Kind"), "upc");
  EXPECT_EQ(field(line, "Qty"), "1");
  EXPECT_EQ(field(line, "OrgPrice"), "8.07");
  EXPECT_EQ(field(line, "Price"), "7.87");
  EXPECT_EQ(field(line, "extPrice"), "7.87");
  EXPECT_EQ(field(line, "Id"), "0");
  EXPECT_EQ(line.size(), 24u);
  auto request = t.server.received("GetPrice").back();
  std::vector<std::string> names;
  for (auto& [k, v] : request.params) names.push_back(k);
  EXPECT_EQ(names, (std::vector<std::string>{"ItemCode", "CustomerCode", "StoreCode", "PriceEditLevel", "PriceLevel",
                                             "OrderDiscountRate", "DupItemHandlingMode", "EditOrderNum", "WH"}));
  EXPECT_EQ(request.param("OrderDiscountRate"), "2.500000");
  EXPECT_EQ(request.param("PriceEditLevel"), "2");
  EXPECT_TRUE(list->isDetailShowing());
  EXPECT_EQ(list->lbl_price()->text(), "$8.07 $7.87");  // struck-through price before discount

  // The code on display scanned again: one more, without asking the server.
  scan("400000000002");
  EXPECT_EQ(t.calls("GetPrice"), 1);
  EXPECT_EQ(field(list->orderListArray()[0], "Qty"), "2");
  EXPECT_EQ(field(list->orderListArray()[0], "extPrice"), "15.74");

  // A prepack found on the style search by hand comes back as a scan. The hand search is
  // on the bar once the item on display is saved.
  EXPECT_EQ(t.h->findLabel("Manual"), nullptr);
  ASSERT_TRUE(t.h->tapBarItem(list->nextBarButtonItem()));
  t.settle();
  ASSERT_TRUE(t.h->tap(t.h->findLabel("Manual")));
  t.settle();
  auto* search = t.top<StyleInfoTableViewController>();
  ASSERT_NE(search, nullptr);
  EXPECT_TRUE(search->isOrderScanMode());
  t.h->typeText("ts100");
  t.h->pressReturn();
  t.waitForRequests();
  ASSERT_EQ(search->indexTitle(), std::vector<std::string>{"TS100"});
  ASSERT_TRUE(t.h->chooseRow(*search->tableView(), {0, 0}));
  t.settle();
  EXPECT_EQ(so.manualBarcode, "500000000000");
  EXPECT_EQ(t.topScreen(), list);
  t.h->advance(200ms);  // the code is replayed a moment after the list reappears
  t.waitForRequests();
  EXPECT_EQ(t.calls("GetPrice"), 2);
  ASSERT_EQ(list->lineCount(), 2u);
  const json pack = list->orderListArray()[1];
  EXPECT_EQ(field(pack, "Kind"), "bundle");
  EXPECT_EQ(field(pack, "Bundle"), "TS100-PP1");
  EXPECT_EQ(field(pack, "Sum"), "6");
  EXPECT_EQ(field(pack, "extPrice"), "47.22");  // 7.87 × 6 × 1
  EXPECT_TRUE(so.manualBarcode.empty());

  // Saved with NEXT of the bar: totals in units and money, and next hands the cart on.
  EXPECT_TRUE(t.h->tapBarItem(list->nextBarButtonItem()));
  t.settle();
  EXPECT_FALSE(list->isDetailShowing());
  EXPECT_EQ(so.orderTotalQty, "8");
  EXPECT_EQ(so.orderTotalExtPrice, "62.96");
  EXPECT_EQ(list->lbl_tUnites()->text(), "8");
  EXPECT_EQ(list->lbl_tPrice()->text(), "$62.96");
  EXPECT_FALSE(list->btn_NextToGoToOrderInfoViewButton()->isHidden());
  ASSERT_TRUE(t.h->tap(list->btn_NextToGoToOrderInfoViewButton()));
  t.settle();
  EXPECT_EQ(*so.lastOrderListArray, list->orderListArray());
  EXPECT_EQ(t.topScreen()->nibName(), "OrderInfoViewController");
}

TEST_F(OrderRoad, BookingLimitOfAScannedItemFollowsItsQuantity) {
  auto* list = walkToItemList("harbor o", {0, 0}, 0);
  ASSERT_NE(list, nullptr) << t.h->dump();
  // Limit 5: the first scan books one (limit 4), each further scan one more.
  scan("400000000006");
  ASSERT_EQ(list->lineCount(), 1u);
  EXPECT_EQ(field(list->orderListArray()[0], "OverBookingLimit"), "4");
  scan("400000000006");
  EXPECT_EQ(field(list->orderListArray()[0], "Qty"), "2");
  EXPECT_EQ(field(list->orderListArray()[0], "OverBookingLimit"), "3");

  // Typing 9 asks for 7 more than the 2 held: capped at 5, limit 0, and the notice.
  t.h->typeText("9");  // "29" would be the text; the rule caps it
  t.settle();
  EXPECT_EQ(list->txt_Qty()->text(), "5");
  EXPECT_EQ(field(list->orderListArray()[0], "Qty"), "5");
  EXPECT_EQ(field(list->orderListArray()[0], "OverBookingLimit"), "0");
  ASSERT_TRUE(t.waitForAlert("All ATS has been booked. \nYou can't order this item more."));
  t.press("OK");
  // Lowering gives the units back to the limit; leaving the item keeps the sum.
  t.h->deleteBackward();
  t.h->typeText("3");
  t.settle();
  EXPECT_EQ(field(list->orderListArray()[0], "Qty"), "3");
  EXPECT_EQ(field(list->orderListArray()[0], "OverBookingLimit"), "2");
  EXPECT_TRUE(t.h->tapBarItem(list->nextBarButtonItem()));
  t.settle();
  EXPECT_EQ(field(list->orderListArray()[0], "Qty"), "3");
  EXPECT_EQ(field(list->orderListArray()[0], "OverBookingLimit"), "2");

  // Fully booked (limit -1): a new item gets no line and the proposal shows 0.
  scan("400000000008");
  EXPECT_EQ(list->lineCount(), 1u);
  EXPECT_EQ(list->txt_Qty()->text(), "0");
}

TEST_F(OrderRoad, EditedPriceAppliesToEveryLineOfTheStyleAndColourAndNotBelowTheMinimum) {
  auto* list = walkToItemList("harbor o", {0, 0}, 0);
  ASSERT_NE(list, nullptr);
  scan("400000000002");  // TS100 BLK M, 8.50
  scan("400000000003");  // TS100 BLK L
  scan("400000000006");  // TS100 WHT M
  ASSERT_EQ(list->lineCount(), 3u);
  t.settle();
  ASSERT_TRUE(t.h->tap(list->btn_EditPriceButton()));
  t.settle();
  ASSERT_TRUE(list->isEditPriceShowing());
  EXPECT_EQ(list->txt_editPrice()->text(), "8.50");
  // One cent below the minimum (6.80) is refused.
  ASSERT_TRUE(t.h->tap(list->txt_editPrice()));
  t.h->deleteBackward(8);
  t.h->typeText("6.79");
  ASSERT_TRUE(t.h->tap(list->btn_editPriceSaveButton()));
  t.settle();
  EXPECT_EQ(t.alertMessages(), std::vector<std::string>{"The unit price should be $6.80 or more."});
  t.press("OK");
  EXPECT_EQ(list->txt_editPrice()->text(), "8.50");
  EXPECT_TRUE(list->isEditPriceShowing());

  ASSERT_TRUE(t.h->tap(list->txt_editPrice()));
  t.h->deleteBackward(8);
  t.h->typeText("6.8");
  ASSERT_TRUE(t.h->tap(list->btn_editPriceSaveButton()));
  t.settle();
  EXPECT_FALSE(list->isEditPriceShowing());
  ASSERT_EQ(list->editedPriceArray().size(), 1u);
  EXPECT_EQ(list->editedPriceArray()[0], (json{{"Style", "TS100"}, {"Color", "WHT"}, {"EditedPrice", "6.80"}}));
  // Only the white lines of TS100 change.
  EXPECT_EQ(field(list->orderListArray()[0], "Price"), "8.50");
  EXPECT_EQ(field(list->orderListArray()[2], "Price"), "6.80");
  EXPECT_EQ(field(list->orderListArray()[2], "extPrice"), "6.80");
  // A white size priced later takes the edited price.
  scan("400000000007");
  EXPECT_EQ(field(list->orderListArray()[3], "Price"), "6.80");
}

// Taking a stored order up does not write it again (only the time it was taken up), and the
// item list's table only reads what it shows: asked for its sections and rows, and
// reloaded, it writes nothing; a scan
// after the take-up is a line change of its own, and a restart finds every line.
TEST_F(OrderRoad, TakingAnOrderUpAndShowingItWriteNothingOfTheCart) {
  auto* list = walkToItemList("harbor o", {0, 0}, 0);
  ASSERT_NE(list, nullptr);
  for (int i = 0; i < 30; ++i) scan(i % 2 ? "400000000002" : "400000000040");
  scan("400000000014");
  EXPECT_TRUE(t.h->tapBarItem(list->nextBarButtonItem()));
  t.settle();
  const json cart = list->orderListArray();
  ASSERT_GE(cart.size(), 3u);
  t.app.delegate->initFlag();
  t.app.root->dismissViewControllerAnimated(false);
  t.settle();
  OrderBackup::resetStandard();
  OrderBackup::standard().settle();
  // What the store writes from here on, change by change.
  std::mutex m;
  std::vector<json> written;
  OrderBackup::setRecordHookForTesting([&](const json& what, bool done) {
    std::lock_guard<std::mutex> lock(m);
    if (done) written.push_back(what);
  });
  const auto writtenSoFar = [&] {
    OrderBackup::standard().settle();
    std::lock_guard<std::mutex> lock(m);
    return written;
  };
  auto* restored = t.takeUpOfferedOrder();
  ASSERT_NE(restored, nullptr) << t.h->dump();
  ASSERT_EQ(restored->orderListArray(), cart);
  // The time of the take-up, not the cart: an order taken up is as new as its take-up.
  const std::vector<json> takeUp = {json::array({defaults::backupDateTime})};
  EXPECT_EQ(writtenSoFar(), takeUp);
  ui::TableView& table = *restored->orderListTableView();
  for (int round = 0; round < 3; ++round) {
    const int sections = restored->numberOfSectionsInTableView(table);
    for (int section = 0; section < sections; ++section) restored->numberOfRowsInSection(table, section);
    table.reloadData();
    t.settle();
  }
  EXPECT_EQ(writtenSoFar(), takeUp);
  OrderBackup::setRecordHookForTesting(nullptr);
  scan("400000000041");
  ASSERT_EQ(restored->lineCount(), cart.size() + 1);
  OrderBackup::resetStandard();
  EXPECT_EQ(OrderBackup::standard().read().values()[defaults::backupOrderListArray], restored->orderListArray());
}

// A scan's write refused (testing/app/HeldFold.h: another connection holds the database's
// write lock past SQLite's wait for it): the store keeps the change and writes it once it can;
// the turn that shows the scan says that it is not stored yet (a process that dies right after
// it has told the user), and once the lock is free the line is on the disk and the screen says
// so. Both roads of a scan: a new code shown with the server's answer, and one more of the item
// on display, shown by the scan itself.
TEST_F(OrderRoad, AScanWhoseWriteIsRefusedIsSaidNotStoredByTheTurnThatShowsIt) {
  auto* list = walkToItemList();
  ASSERT_NE(list, nullptr) << t.h->dump();
  scan("400000000002");
  OrderBackup& store = OrderBackup::standard();
  store.settle();
  const auto quantityOf = [&](const json& lines, const char* code) {
    for (const auto& line : lines)
      if (line.value("Barcode", "") == code) return line.value("Qty", "");
    return std::string();
  };
  struct Case {
    const char* road;
    const char* code;
    const char* qty;  // the line's quantity once the scan is shown
  };
  for (const Case& c : {Case{"a new code, shown with its price", "400000000026", "1"},
                        Case{"the item on display again, shown by the scan", "400000000026", "2"}}) {
    SCOPED_TRACE(c.road);
    test_support::HeldFold fold(store, [&] { store.update({{defaults::backupSOmemo, c.road}}); });
    ASSERT_TRUE(fold.held());
    t.app.devices->raiseBarcode(c.code);
    // Looked at after each turn of the main loop: the turn that shows the scan.
    ASSERT_TRUE(t.app.runUntil([&] { return quantityOf(list->orderListArray(), c.code) == c.qty; },
                               "the scan in the item list"));
    EXPECT_FALSE(store.safeOnDisk()) << "the scan's write was not refused";
    const auto said = t.alertTitled("ORDER NOT SAFE");
    ASSERT_TRUE(said.has_value()) << "the turn that shows the scan says nothing of it: "
                                  << ::testing::PrintToString(t.alertMessages());
    EXPECT_NE(said->message.find("not safe if the app is closed"), std::string::npos) << said->message;
    t.press(said->buttons.at(0));
    // Said once, not again by the store's own word a turn later.
    t.settle();
    EXPECT_FALSE(t.alertTitled("ORDER NOT SAFE").has_value()) << ::testing::PrintToString(t.alertMessages());
    // The fold done and the reader gone: the store writes what it kept, and says so.
    fold.letGo();
    ASSERT_TRUE(t.app.runUntil([&] { return t.alertTitled(kAppAlertTitle).has_value(); },
                               "the word that the order is stored again"));
    EXPECT_EQ(t.alertTitled(kAppAlertTitle)->message, kOrderBackupSafeAgain);
    t.press(t.alertTitled(kAppAlertTitle)->buttons.at(0));
    t.waitForRequests();
    store.settle();
    EXPECT_TRUE(store.safeOnDisk());
  }
  OrderBackup::resetStandard();  // what a next start reads from the files
  const auto read = OrderBackup::standard().read();
  ASSERT_TRUE(read.ok()) << read.problem();
  EXPECT_EQ(quantityOf(read.values().value(defaults::backupOrderListArray, json::array()), "400000000026"), "2");
}

TEST_F(OrderRoad, BackupIsSavedOnReloadOfferedOnTheNextVisitAndDroppedWhenTooOld) {
  auto* list = walkToItemList("harbor o", {0, 0}, 0);
  ASSERT_NE(list, nullptr);
  scan("400000000002");
  scan("400000000040");
  EXPECT_TRUE(t.h->tapBarItem(list->nextBarButtonItem()));
  t.settle();
  json stored = OrderBackup::standard().read().values().value("backupOrderListArray", json());
  ASSERT_TRUE(stored.is_array());
  EXPECT_EQ(stored, list->orderListArray());
  EXPECT_EQ(OrderBackup::standard().read().values().value("backupCustomerId", json()), "C1001");

  // The next start of the application: the selector offers the unfinished order.
  t.app.delegate->initFlag();
  t.app.root->dismissViewControllerAnimated(false);
  t.settle();
  foundation::UserDefaults::resetStandard();  // read back from the files, as at a start
  OrderBackup::resetStandard();
  t.openOrderType();
  t.h->advance(19min);
  t.h->chooseRow(*t.top<SoOrderTypeViewController>()->tableView(), {0, 0});
  t.settle();
  ASSERT_EQ(t.alertMessages(), std::vector<std::string>{"Do you want to load previous order list?"});
  t.press("Yes");
  // The stored order is read off the main thread; the item list opens with it.
  ASSERT_TRUE(t.app.runUntil([&] { return t.top<OrderListViewController>() != nullptr; })) << t.h->dump();
  auto* restored = t.top<OrderListViewController>();
  ASSERT_NE(restored, nullptr);
  EXPECT_EQ(restored->lineCount(), 2u);
  EXPECT_EQ(t.app.delegate->globalSO().customerID, "C1001");
  EXPECT_EQ(t.app.delegate->globalSO().orderTotalQty, "2");

  // Back to the selector: a backup 20 minutes old is dropped without a question.
  restored->navigationController()->popViewControllerAnimated(false);
  t.app.dismissAlerts();
  t.h->advance(20min);
  auto* selector = t.top<SoSelectorViewController>();
  ASSERT_NE(selector, nullptr);
  // The style look-up and Back bring the selector up again.
  ASSERT_TRUE(t.h->tap(selector->styleLookupButton())) << t.h->dump();
  t.settle();
  auto* lookup = t.top<StyleLookupViewController>();
  ASSERT_NE(lookup, nullptr) << t.h->dump();
  ASSERT_TRUE(t.h->tapBarItem(lookup->navigationItem().leftBarButtonItem())) << t.h->dump();  // Back
  t.settle();
  EXPECT_TRUE(t.alertMessages().empty());
  EXPECT_TRUE(OrderBackup::standard().read().values().value("backupOrderListArray", json()).is_null());
}

// An order taken up is as new as its take-up: taken up 19 minutes after its last change and
// interrupted 2 minutes later, it is offered at the next start, not dropped as too old.
TEST_F(OrderRoad, AnOrderTakenUpCountsItsAgeFromTheTakeUp) {
  auto* list = walkToItemList("harbor o", {0, 0}, 0);
  ASSERT_NE(list, nullptr);
  scan("400000000002");
  EXPECT_TRUE(t.h->tapBarItem(list->nextBarButtonItem()));
  t.settle();
  const auto restart = [&] {
    t.app.delegate->initFlag();
    t.app.root->dismissViewControllerAnimated(false);
    t.settle();
    foundation::UserDefaults::resetStandard();
    OrderBackup::resetStandard();
    t.openOrderType();
  };
  restart();
  t.h->advance(19min);
  t.h->chooseRow(*t.top<SoOrderTypeViewController>()->tableView(), {0, 0});
  t.settle();
  ASSERT_EQ(t.alertMessages(), std::vector<std::string>{"Do you want to load previous order list?"});
  t.press("Yes");
  ASSERT_TRUE(t.app.runUntil([&] { return t.top<OrderListViewController>() != nullptr; })) << t.h->dump();
  OrderBackup::standard().settle();
  // The process ends two minutes later; the next start offers the order again.
  t.h->advance(2min);
  t.app.dismissAlerts();
  restart();
  t.h->chooseRow(*t.top<SoOrderTypeViewController>()->tableView(), {0, 0});
  t.settle();
  EXPECT_EQ(t.alertMessages(), std::vector<std::string>{"Do you want to load previous order list?"});
  EXPECT_TRUE(OrderBackup::standard().loadable());
}

}  // namespace
}  // namespace orvo

namespace orvo {
namespace {

// A big order on a slow disk: the store is still being read when the user reaches the order
// selector. The selector waits for it behind the activity viewer while the main thread goes
// on, and offers the order once it is read.
TEST(OrderRoadSlowStore, TheSelectorWaitsForTheStoreWithoutHoldingTheMainThread) {
  foundation::ScopedManualClock clock;
  OrderRoadHarness t;
  ASSERT_TRUE(t.started);
  {
    OrderBackup stored(foundation::Paths::dataDir() / "OrderBackup");
    stored.attach(json::array({json{{"Barcode", "400000000002"}, {"Style", "TS100"}, {"Qty", "1"}}}),
                  {{defaults::backupCustomerId, "C1001"}, {defaults::backupStoreId, "C1001-1"}});
  }
  std::mutex m;
  std::condition_variable cv;
  bool entered = false, released = false;
  OrderBackup::setOpenHookForTesting([&] {
    std::unique_lock<std::mutex> lock(m);
    entered = true;
    // Bounded, so that a main thread caught waiting for the store cannot hang the test.
    cv.wait_for(lock, testhome::waitLimit(), [&] { return released; });
  });
  struct Unhook {
    ~Unhook() { OrderBackup::setOpenHookForTesting(nullptr); }
  } unhook;
  t.launch(/*waitForStores=*/false);
  ASSERT_TRUE(t.app.runUntil([&] {
    std::lock_guard<std::mutex> lock(m);
    return entered;
  }));
  auto* selector = t.walkToSelector(1);
  ASSERT_NE(selector, nullptr) << t.h->dump();
  EXPECT_TRUE(t.app.delegate->isActivityViewerShown());
  EXPECT_TRUE(t.alertMessages().empty());
  {
    std::lock_guard<std::mutex> lock(m);
    released = true;
  }
  cv.notify_all();
  ASSERT_TRUE(t.waitForAlert("Do you want to load previous order list?")) << t.h->dump();
  EXPECT_FALSE(t.app.delegate->isActivityViewerShown());
  EXPECT_EQ(t.alertMessages(), std::vector<std::string>{"Do you want to load previous order list?"});
}

// A stored order that cannot be read when the user takes it up (the disk reports a read
// error): Yes says so and opens no item list, so no scan can put a new cart over it; the
// store stays as it was, and the order is offered and taken up whole once the disk reads.
TEST(OrderRoadUnreadableStore, YesOnAnOrderThatCannotBeReadSaysSoAndChangesNothing) {
  foundation::ScopedManualClock clock;
  // Under every connection the store opens from the start.
  services::ReadFaultVfs disk({std::string("/") + OrderBackup::kDbFile, std::string("/") + OrderBackup::kDbFile + "-wal"});
  ASSERT_TRUE(disk.registered());
  OrderRoadHarness t;
  ASSERT_TRUE(t.started);
  json cart = json::array();
  for (const char* code : {"400000000002", "400000000014", "400000000026", "400000000038", "400000000040",
                           "400000000041", "400000000053"})
    cart.push_back(json{{"Barcode", code}, {"Style", "TS100"}, {"Qty", cart.size() < 3 ? "2" : "1"}});
  // As this version stores an order: with the back office it was entered with.
  const json head{{defaults::backupCustomerId, "C1001"}, {defaults::backupStoreId, "C1001-1"},
                  {OrderBackup::kBackOffice, OrderBackup::backOfficeInForce()}};
  { OrderBackup(foundation::Paths::dataDir() / "OrderBackup").attach(cart, head); }
  t.launch();
  t.openOrderType();
  t.h->chooseRow(*t.top<SoOrderTypeViewController>()->tableView(), {0, 1});
  t.settle();
  ASSERT_TRUE(t.waitForAlert("Do you want to load previous order list?")) << t.h->dump();
  disk.set(services::ReadFaultVfs::Fail::Always);
  t.press("Yes");
  const auto told = [&] {
    for (const auto& message : t.alertMessages())
      if (message.find("could not be read now (the device's storage reported a read error). It is kept on the "
                       "device as it is; nothing was changed.") != std::string::npos)
        return true;
    return false;
  };
  ASSERT_TRUE(t.app.runUntil([&] { return !t.alertMessages().empty() || t.top<OrderListViewController>(); },
                             "an alert or the item list"));
  ASSERT_TRUE(told()) << ::testing::PrintToString(t.alertMessages()) << t.h->dump();
  EXPECT_EQ(t.top<OrderListViewController>(), nullptr) << "no item list over the stored order";
  EXPECT_NE(t.top<SoSelectorViewController>(), nullptr);
  t.press("OK");
  t.settle();
  disk.set(services::ReadFaultVfs::Fail::Never);
  OrderBackup::standard().settle();
  json expected = head;
  expected[defaults::backupOrderListArray] = cart;
  json stored = OrderBackup::standard().read().values();
  stored.erase(defaults::backupDateTime);
  EXPECT_EQ(stored, expected);
  // Offered again, it is taken up whole.
  t.top<SoSelectorViewController>()->navigationController()->popViewControllerAnimated(false);
  t.settle();
  t.h->chooseRow(*t.top<SoOrderTypeViewController>()->tableView(), {0, 1});
  t.settle();
  ASSERT_TRUE(t.waitForAlert("Do you want to load previous order list?")) << t.h->dump();
  t.press("Yes");
  ASSERT_TRUE(t.app.runUntil([&] { return t.top<OrderListViewController>() != nullptr; }, "the item list")) << t.h->dump();
  auto* list = t.top<OrderListViewController>();
  EXPECT_EQ(list->orderListArray(), cart);
  EXPECT_EQ(t.app.delegate->globalSO().customerID, "C1001");
}

}  // namespace
}  // namespace orvo
