// The real-time order against the back office on loopback: the server keeps the order line
// by line, and after every step its lines are the device's. A connection broken at any step
// leaves the device's cart as the user made it, tells the user, and the next whole-cart send
// brings the server back in step. Leaving the order unsaved deletes it on the server.
#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <thread>
#include <nlohmann/json.hpp>
#include <tuple>

#include "platform/foundation/Clock.h"
#include "app/core/OrderBackup.h"
#include "app/core/ScreenRequest.h"
#include "app/core/UserDefaultsKeys.h"
#include "app/orders/StyleInfoTableViewController.h"
#include "testing/app/OrderRoadTestSupport.h"
#include "testing/app/ServerValuesSweepSupport.h"

namespace orvo {
namespace {
namespace real_time_order_test {

using nlohmann::json;
using test_support::OrderRoadHarness;
using namespace std::chrono_literals;
using Lines = std::vector<std::tuple<std::string, std::string, std::string>>;

std::string text(const json& o, const char* key) {
  auto it = o.find(key);
  return it == o.end() || !it->is_string() ? std::string("?") : it->get<std::string>();
}

// Once the user has left the order: it is not offered on the screen the user is back on
// (`where`), nothing is stored, now or as the next start reads it, and the next start's
// selector offers nothing either.
void expectNothingOfferedNowOrAtTheNextStart(OrderRoadHarness& t, const char* where) {
  const auto offered = [&] {
    const auto messages = t.alertMessages();
    return std::count(messages.begin(), messages.end(), "Do you want to load previous order list?");
  };
  t.settle();
  EXPECT_EQ(offered(), 0) << "on " << where;
  OrderBackup::standard().settle();
  EXPECT_FALSE(OrderBackup::standard().hasLines());
  t.app.dismissAlerts();
  t.app.delegate->initFlag();
  t.app.root->dismissViewControllerAnimated(false);
  t.settle();
  foundation::UserDefaults::resetStandard();  // read back from the files, as at a start
  OrderBackup::resetStandard();
  EXPECT_FALSE(OrderBackup::standard().hasLines());
  ASSERT_NE(t.walkToSelector(), nullptr) << t.h->dump();
  ASSERT_TRUE(t.app.runUntil([&] { return t.app.delegate->storesChecked(); }, "the next start's stores"));
  t.settle();
  EXPECT_EQ(offered(), 0) << "on the next start's selector";
}

class RealTimeOrder : public ::testing::Test {
 public:
  void SetUp() override {
    ASSERT_TRUE(t.started);
    EXPECT_TRUE(t.defaults().setBool("RealtimeSoStatus", true).inForce());
    t.launch();
    list = t.walkToItemList("harbor o", {0, 0}, 0);
    ASSERT_NE(list, nullptr) << t.h->dump();
  }
  GlobalSO& so() { return t.app.delegate->globalSO(); }
  void scan(const std::string& code) {
    t.app.devices->raiseBarcode(code);
    t.waitForRequests();
  }
  void next() {
    EXPECT_TRUE(t.h->tapBarItem(list->nextBarButtonItem()));
    t.waitForRequests();
  }
  // Pulls the list down past its top and lets go, as a finger does (the refresh sends the
  // whole cart); the refresh ends half a second later.
  bool pull() {
    const bool pulled = t.h->swipe(list->orderListTableView(), ui::SwipeDown, 150);
    t.settle();
    return pulled;
  }
  void endRefresh() {
    t.h->advance(std::chrono::milliseconds(600));
    EXPECT_FALSE(list->orderListTableView()->refreshControl()->isRefreshing());
  }
  // (code, quantity, price) of every line, in code order.
  Lines deviceLines() {
    Lines out;
    for (const auto& l : list->orderListArray()) out.emplace_back(text(l, "Barcode"), text(l, "Qty"), text(l, "Price"));
    std::sort(out.begin(), out.end());
    return out;
  }
  std::optional<Lines> serverLines(const std::string& number) {
    json orders = t.serverOrders();
    if (!orders.contains(number)) return std::nullopt;
    Lines out;
    for (const auto& l : orders[number]["Items"]) out.emplace_back(text(l, "Barcode"), text(l, "Qty"), text(l, "Price"));
    std::sort(out.begin(), out.end());
    return out;
  }
  void expectInStep(const std::string& step) {
    SCOPED_TRACE(step);
    ASSERT_FALSE(so().orderNumber.empty());
    EXPECT_EQ(serverLines(so().orderNumber), deviceLines());
  }
  // One line of 400000000002 that the server holds too.
  void firstLine() {
    scan("400000000002");
    next();
    expectInStep("first line");
  }

  foundation::ScopedManualClock clock;
  OrderRoadHarness t;
  OrderListViewController* list = nullptr;
};

TEST_F(RealTimeOrder, FromTheFirstLineThroughUpdatesAndDeletesToLeavingItUnsaved) {
  scan("400000000002");
  // The first price request starts the order on the server; its number comes back.
  const std::string number = so().orderNumber;
  ASSERT_FALSE(number.empty());
  EXPECT_EQ(list->lbl_topOrderInfo()->text(), "SO# " + number + " \tPrice Level : 1");
  next();  // saved: the whole cart goes to the server
  ASSERT_EQ(t.calls("UpdateAllItemsForRealTime"), 1);
  const auto all = t.server.received("UpdateAllItemsForRealTime")[0];
  EXPECT_EQ(all.param("OrderNum"), number);
  EXPECT_EQ(json::parse(all.param("JsonItemsForRealtime")),
            json::parse(R"([{")" + number + R"(":{"Barcode":"400000000002","Qty":"1","Price":"8.50"}}])"));
  expectInStep("saved");

  scan("400000000002");  // one more of the line on display: that line alone is sent
  ASSERT_EQ(t.calls("UpdateItemInfoForRealTime"), 1);
  const auto one = t.server.received("UpdateItemInfoForRealTime")[0];
  EXPECT_EQ(one.params, (std::vector<std::pair<std::string, std::string>>{
                            {"OrderNumber", number}, {"Barcode", "400000000002"}, {"Price", "8.50"}, {"Qty", "2"}, {"WH", ""}}));
  expectInStep("per-line update");
  next();

  scan("500000000000");  // a prepack
  next();
  expectInStep("second line");
  ASSERT_EQ(list->lineCount(), 2u);

  // A line deleted by swipe is deleted on the server at once.
  auto* table = list->orderListTableView();
  EXPECT_TRUE(t.h->swipeRow(*table, {0, 0}, ui::SwipeLeft));
  EXPECT_TRUE(t.h->tap(t.h->findLabel("Delete")));
  t.waitForRequests();
  ASSERT_EQ(t.calls("DeleteItemForRealTime"), 1);
  expectInStep("per-line delete");
  ASSERT_EQ(list->lineCount(), 1u);

  // Leaving unsaved: the question names the order, the server deletes it, then the screen goes.
  EXPECT_TRUE(t.h->tapBarItem(list->backBarButtonItem()));
  t.settle();
  ASSERT_EQ(t.alertMessages(),
            std::vector<std::string>{"Are you sure you want to leave this page?\n SO#" + number + " will be deleted."});
  t.press("Yes");
  t.waitForRequests();
  ASSERT_EQ(t.calls("DeleteSoForRealTime"), 1);
  EXPECT_EQ(t.server.received("DeleteSoForRealTime")[0].param("OrderNumber"), number);
  EXPECT_EQ(serverLines(number), std::nullopt);
  EXPECT_EQ(so().orderNumber, "");
  EXPECT_EQ(t.top<OrderListViewController>(), nullptr);
}

TEST_F(RealTimeOrder, WithoutANumberTheSaveAsksForOneOnceThenSendsTheWholeCart) {
  scan("400000000002");
  so().orderNumber.clear();  // as when the price answer brought no number
  t.server.setFault("GetNewSOnumberWithSOH", backoffice::Fault::held());
  EXPECT_TRUE(t.h->tapBarItem(list->nextBarButtonItem()));  // a save...
  t.settle();
  // A pull while the number is on its way cannot be made: the activity viewer covers the list.
  EXPECT_FALSE(pull()) << t.h->dump();
  ASSERT_TRUE(t.app.runUntil([&] { return t.server.heldCount() == 1; }));
  t.server.clearFaults();
  t.server.releaseHeld();
  t.waitForRequests();
  t.waitForRequests();
  EXPECT_EQ(t.calls("GetNewSOnumberWithSOH"), 1);
  const json head = json::parse(t.server.received("GetNewSOnumberWithSOH")[0].param("JsonSOHinfo"));
  EXPECT_EQ(head, (json{{"DivisionCode", "01"}, {"WarehouseCode", "WH1"}, {"LoginUser", "demo"},
                        {"CustomerCode", "C1001"}, {"StoreCode", "C1001-1"}, {"OrderType", so().orderTypeCode},
                        {"PriceLevel", "1"}}));
  ASSERT_GE(t.calls("UpdateAllItemsForRealTime"), 1);
  EXPECT_EQ(t.server.received("UpdateAllItemsForRealTime")[0].param("OrderNum"), so().orderNumber);
  expectInStep("new number, then all lines");
}

TEST_F(RealTimeOrder, ARefusedNumberKeepsTheCartOnTheDeviceAndSaysSo) {
  scan("400000000002");
  so().orderNumber.clear();
  t.server.setFault("GetNewSOnumberWithSOH", backoffice::Fault::result("0"));
  next();
  EXPECT_EQ(t.alertMessages(),
            std::vector<std::string>{"There are some issues so your order will be saved after you tap the 'Save' button."});
  EXPECT_EQ(so().orderNumber, "");
  EXPECT_EQ(list->lineCount(), 1u);
  EXPECT_EQ(t.calls("UpdateAllItemsForRealTime"), 0);
}

// Each step of the order with the connection broken: what the user sees, and that the
// server comes back to the device's lines with the next send.
TEST_F(RealTimeOrder, ABrokenConnectionAtAnyStepLosesNothing) {
  struct Case {
    const char* name;
    const char* operation;
    backoffice::Fault fault;
    std::function<void(RealTimeOrder&)> step;
    const char* alert;  // the start of what the user is told
    bool changesCart = true;  // false: the step leaves the lines as they were
  };
  // Each step only starts its request; the test waits for its end below.
  auto more = [](RealTimeOrder& f) {
    f.t.app.devices->raiseBarcode("400000000002");
    f.t.settle();
  };
  auto swipeDelete = [](RealTimeOrder& f) {
    EXPECT_TRUE(f.t.h->swipeRow(*f.list->orderListTableView(), {0, 0}, ui::SwipeLeft));
    EXPECT_TRUE(f.t.h->tap(f.t.h->findLabel("Delete")));
    f.t.settle();
  };
  auto save = [](RealTimeOrder& f) {
    f.scan("500000000000");
    EXPECT_TRUE(f.t.h->tapBarItem(f.list->nextBarButtonItem()));
    f.t.settle();
  };
  // The save of a new line when the order has no number yet: the number is asked for first.
  auto saveWithoutNumber = [](RealTimeOrder& f) {
    f.scan("500000000000");
    f.so().orderNumber.clear();  // as when the price answer brought none
    EXPECT_TRUE(f.t.h->tapBarItem(f.list->nextBarButtonItem()));
    f.t.settle();
  };
  // Leaving the order unsaved: the server is asked to delete it.
  auto leave = [](RealTimeOrder& f) {
    EXPECT_TRUE(f.t.h->tapBarItem(f.list->backBarButtonItem()));
    f.t.settle();
    f.t.press("Yes");
    f.t.settle();
  };
  const Case cases[] = {
      {"new number, server error", "GetNewSOnumberWithSOH", backoffice::Fault::serverError(), saveWithoutNumber,
       "Webservice Server Error : 500"},
      {"new number, refused", "GetNewSOnumberWithSOH", backoffice::Fault::result("0"), saveWithoutNumber,
       "There are some issues so your order will be saved after you tap the 'Save' button."},
      {"new number, answer lost", "GetNewSOnumberWithSOH", backoffice::Fault::answerHeld(), saveWithoutNumber, ""},
      {"leaving, server error", "DeleteSoForRealTime", backoffice::Fault::serverError(), leave,
       "Webservice Server Error : 500", false},
      {"leaving, unreadable", "DeleteSoForRealTime", backoffice::Fault::badJson(), leave,
       "The order could not be deleted on the server.", false},
      {"leaving, answer lost", "DeleteSoForRealTime", backoffice::Fault::answerHeld(), leave, "", false},
      {"update, server error", "UpdateItemInfoForRealTime", backoffice::Fault::serverError(), more,
       "Webservice Server Error : 500"},
      {"update, refused", "UpdateItemInfoForRealTime", backoffice::Fault::responseValue("False"), more, ""},
      {"update, unreadable", "UpdateItemInfoForRealTime", backoffice::Fault::badJson(), more, ""},
      {"update, answer lost", "UpdateItemInfoForRealTime", backoffice::Fault::answerHeld(), more, ""},
      {"delete, server error", "DeleteItemForRealTime", backoffice::Fault::serverError(), swipeDelete,
       "Webservice Server Error : 500"},
      {"delete, answer lost", "DeleteItemForRealTime", backoffice::Fault::answerHeld(), swipeDelete, ""},
      {"whole cart, server error", "UpdateAllItemsForRealTime", backoffice::Fault::serverError(), save,
       "Webservice Server Error : 500"},
      {"whole cart, answer lost", "UpdateAllItemsForRealTime", backoffice::Fault::answerHeld(), save, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh order of one line, in step.
    list->orderListTableView()->reloadData();
    while (list->lineCount() > 0) {
      EXPECT_TRUE(t.h->swipeRow(*list->orderListTableView(), {0, 0}, ui::SwipeLeft));
      EXPECT_TRUE(t.h->tap(t.h->findLabel("Delete")));
      t.waitForRequests();
    }
    t.app.dismissAlerts();
    t.server.withState([&](backoffice::State& s) { s.salesOrders.erase(so().orderNumber); });
    so().orderNumber.clear();
    firstLine();
    const Lines before = deviceLines();

    t.server.setFault(c.operation, c.fault);
    c.step(*this);
    if (c.fault.holdAnswer) {
      ASSERT_TRUE(t.app.runUntil([&] { return t.server.heldCount() == 1; }));
      ASSERT_TRUE(t.outwaitHeld(61s));  // the client gives up on the answer
    }
    t.waitForRequests();
    // The device keeps what the user did, in its backup too, and stays on the order; the
    // user is told.
    if (c.changesCart) {
      EXPECT_NE(deviceLines(), before);
    } else {
      EXPECT_EQ(deviceLines(), before);
    }
    EXPECT_EQ(OrderBackup::standard().read().values().value("backupOrderListArray", json()), json(list->orderListArray()));
    EXPECT_EQ(t.top<OrderListViewController>(), list);
    ASSERT_FALSE(t.app.alerts().empty());
    EXPECT_EQ(t.app.alerts().back().message.rfind(c.alert, 0), 0u) << t.app.alerts().back().message;
    EXPECT_TRUE(list->realTimeOutOfStep());
    const Lines kept = deviceLines();
    t.server.clearFaults();
    t.server.releaseHeld();

    // Whatever the prompt leads to, the next whole-cart send puts the server in step.
    while (!t.app.alerts().empty()) {
      t.press(t.app.alerts().back().buttons.front());
      t.waitForRequests();
    }
    // Next on the bar when it shows (an item on display); otherwise the pull to refresh of
    // the list, however short it is.
    if (list->realTimeOutOfStep()) {
      if (t.h->isReachable(list->nextBarButtonItem()->barView())) {
        next();
      } else {
        ASSERT_TRUE(pull()) << t.h->dump();
        t.waitForRequests();
        t.waitForRequests();  // a new number first, then the lines
        endRefresh();
      }
    }
    EXPECT_FALSE(list->realTimeOutOfStep());
    ASSERT_EQ(t.top<OrderListViewController>(), list);
    EXPECT_EQ(deviceLines(), kept);
    expectInStep(c.name);
  }
}

// The whole cart's answer carries fresh stock figures per code: each goes to the cart's line
// of that code, and a code the cart does not hold adds and changes nothing.
TEST_F(RealTimeOrder, TheWholeCartsStockFiguresReachOnlyTheLinesOfTheirCodes) {
  firstLine();
  scan("500000000000");
  next();
  const auto figures = [](const char* ats, const char* limit) {
    return json{{"Ats", ats},
                {"AtsStatus", "True"},
                {"Ots", "-2"},
                {"OtsStatus", "False"},
                {"OverBooking", json{{"OverBookingMsg", "Booked out"}, {"OverBookingLimit", limit}}.dump()}}
        .dump();
  };
  const json stocks = {{"400000000002", figures("12", "3")}, {"499999999999", figures("99", "9")}};
  t.server.setFault("UpdateAllItemsForRealTime",
                    backoffice::Fault::result(json{{"Response", "True"}, {"Stocks", stocks.dump()}}.dump()));
  json expected = list->orderListArray();
  ASSERT_EQ(expected.size(), 2u);
  for (auto& line : expected) {
    if (text(line, "Barcode") != "400000000002") continue;
    line.update(json{{"Ats", "12"}, {"AtsStatus", "True"}, {"Ots", "-2"}, {"OtsStatus", "False"},
                     {"OverBookingMsg", "Booked out"}, {"OverBookingLimit", "3"}});
  }
  ASSERT_TRUE(pull()) << t.h->dump();  // the pull to refresh sends the whole cart
  t.waitForRequests();
  t.server.clearFaults();
  EXPECT_TRUE(t.app.alerts().empty());
  EXPECT_EQ(list->orderListArray(), expected);
  EXPECT_FALSE(list->realTimeOutOfStep());
}

TEST_F(RealTimeOrder, ALineAddedOnTheDeviceReachesTheServerBeforeTheHeader) {
  firstLine();
  scan("500000000000");  // a new line, put into the cart on the device only
  ASSERT_TRUE(list->realTimeOutOfStep());
  ASSERT_NE(serverLines(so().orderNumber), deviceLines());
  // The line is saved (Next on the bar), then on to the header.
  next();
  t.app.dismissAlerts();
  ASSERT_TRUE(t.h->tap(list->btn_NextToGoToOrderInfoViewButton())) << t.h->dump();
  t.waitForRequests();
  ASSERT_NE(t.top<OrderInfoViewController>(), nullptr);
  expectInStep("header");
}

TEST_F(RealTimeOrder, NextToTheHeaderWaitsUntilTheServerHoldsEveryLine) {
  firstLine();
  t.server.setFault("UpdateItemInfoForRealTime", backoffice::Fault::responseValue("False"));
  scan("400000000002");
  t.app.dismissAlerts();
  t.server.clearFaults();
  ASSERT_TRUE(list->realTimeOutOfStep());  // the server said no: it may not hold the line
  const int sends = t.calls("UpdateAllItemsForRealTime");
  next();  // the panel's save sends the whole cart
  ASSERT_EQ(t.calls("UpdateAllItemsForRealTime"), sends + 1);
  expectInStep("saved");

  // Out of step again, this time by a typed quantity, which is sent only when the line is saved.
  list->orderListTableView()->reloadData();
  t.h->chooseRow(*list->orderListTableView(), {0, 0});
  t.settle();
  ASSERT_TRUE(list->isRowEditMode());
  t.h->deleteBackward();
  t.h->typeText("5");
  t.settle();
  EXPECT_EQ(t.calls("DeleteItemForRealTime"), 0);  // an emptied field is no deletion
  EXPECT_EQ(t.calls("UpdateItemInfoForRealTime"), 1);
  EXPECT_TRUE(list->realTimeOutOfStep());
  next();
  expectInStep("typed quantity saved");

  // A refused delete, then "Next" to the header: the cart goes first, the header follows.
  scan("500000000000");
  next();
  t.server.setFault("DeleteItemForRealTime", backoffice::Fault::responseValue("False"));
  EXPECT_TRUE(t.h->swipeRow(*list->orderListTableView(), {0, 0}, ui::SwipeLeft));
  EXPECT_TRUE(t.h->tap(t.h->findLabel("Delete")));
  t.waitForRequests();
  t.app.dismissAlerts();
  t.server.clearFaults();
  ASSERT_TRUE(list->realTimeOutOfStep());
  const int before = t.calls("UpdateAllItemsForRealTime");
  ASSERT_TRUE(t.h->tap(list->btn_NextToGoToOrderInfoViewButton()));
  t.waitForRequests();
  EXPECT_EQ(t.calls("UpdateAllItemsForRealTime"), before + 1);
  ASSERT_NE(t.top<OrderInfoViewController>(), nullptr);
  expectInStep("header");
}


// A request answering after the user has left the order (Back, then Yes to deleting it on the
// server, whose answer is held meanwhile, so the item list is still there): a line's update
// failing (one more of the line on display), or an item's price. The request goes out after
// Yes: the code the typed style search found is replayed a moment after the list reappears,
// and the user said Yes before. Nothing
// is written to the store after Yes, and the order is not offered, on the selector the user is
// back on or at the next start. (The failure, and the price answer, each stored the whole cart
// again.)
struct LeftRoad {
  const char* name;
  const char* first;      // the order's line
  int row;                // the prepack chosen on the search
  const char* code;       // its code
  const char* operation;  // the request answering after Yes
  bool fails;             // it fails (an error page), else it is answered
};
void PrintTo(const LeftRoad& road, std::ostream* out) { *out << road.name; }
class RealTimeLeftWithARequestOnItsWay : public RealTimeOrder, public ::testing::WithParamInterface<LeftRoad> {};

TEST_P(RealTimeLeftWithARequestOnItsWay, NothingIsStoredOrOfferedAfterYes) {
  const LeftRoad road = GetParam();
  struct ReleasedAtEnd {  // (a test that stops early leaves nothing held for the harness's end)
    backoffice::BackOfficeServer& server;
    ~ReleasedAtEnd() {
      server.clearFaults();
      server.releaseHeld();
    }
  } releasedAtEnd{t.server};
  for (const char* code : {road.first, "400000000002"}) {
    scan(code);
    next();
  }
  expectInStep("the order's lines");
  const std::string number = so().orderNumber;
  // An item found by hand: replayed as a scan a moment after the list is back.
  ASSERT_TRUE(t.h->tap(t.h->findLabel("Manual"))) << t.h->dump();
  t.settle();
  auto* search = t.top<StyleInfoTableViewController>();
  ASSERT_NE(search, nullptr) << t.h->dump();
  t.h->typeText("ts100");
  t.h->pressReturn();
  t.waitForRequests();
  ASSERT_TRUE(t.h->chooseRow(*search->tableView(), {0, road.row}));
  t.settle();
  ASSERT_EQ(so().manualBarcode, road.code) << t.h->dump();
  ASSERT_EQ(t.topScreen(), list);
  ASSERT_TRUE(t.h->tapBarItem(list->backBarButtonItem())) << t.h->dump();
  ASSERT_TRUE(t.waitForAlert("Are you sure you want to leave this page?\n SO#" + number + " will be deleted."));
  backoffice::Fault held = backoffice::Fault::held();
  held.http500 = road.fails;
  t.server.setFault(road.operation, held);
  t.server.setFault("DeleteSoForRealTime", backoffice::Fault::held());
  OrderBackup::standard().settle();
  std::mutex mutex;
  std::vector<json> records;  // what the store wrote from Yes on
  OrderBackup::setRecordHookForTesting([&](const json& what, bool done) {
    std::lock_guard<std::mutex> lock(mutex);
    if (done) records.push_back(what);
  });
  t.press("Yes");
  ASSERT_TRUE(t.app.runUntil([&] { return t.server.heldCount() == 1; }, "the held delete"));
  t.h->advance(200ms);
  ASSERT_TRUE(t.app.runUntil([&] { return t.server.heldCount() == 2; }, "the request after Yes"));
  std::size_t cleared;  // the clearing at Yes
  {
    std::lock_guard<std::mutex> lock(mutex);
    cleared = records.size();
  }
  // The request ends while the delete is still held: the item list is still there.
  t.server.releaseHeld(road.operation);
  if (road.fails) {
    ASSERT_TRUE(t.waitForAlert("Webservice Server Error : 500\n Please check your server."));
  } else {
    ASSERT_TRUE(t.app.runUntil([&] { return list->lineCount() == 3; }, "the priced item's line"));
  }
  t.settle();
  EXPECT_EQ(t.top<OrderListViewController>(), list);
  OrderBackup::standard().settle();
  {
    std::lock_guard<std::mutex> lock(mutex);
    EXPECT_EQ(cleared, 1u) << json(records).dump();
    EXPECT_EQ(records.size(), cleared) << "written after Yes: " << json(records).dump();
  }
  EXPECT_FALSE(OrderBackup::standard().hasLines());
  OrderBackup::setRecordHookForTesting(nullptr);
  t.app.dismissAlerts();
  t.server.clearFaults();
  t.server.releaseHeld();
  ASSERT_TRUE(t.app.runUntil([&] { return t.top<OrderListViewController>() == nullptr; }, "the item list gone"))
      << t.h->dump();
  t.waitForRequests();
  ASSERT_NO_FATAL_FAILURE(expectNothingOfferedNowOrAtTheNextStart(t, "the screen the user is back on"));
}

INSTANTIATE_TEST_SUITE_P(Roads, RealTimeLeftWithARequestOnItsWay,
                         ::testing::Values(LeftRoad{"ALinesUpdateFails", "500000000101", 2, "500000000101",
                                                    "UpdateItemInfoForRealTime", true},
                                           LeftRoad{"APriceAnswered", "400000000014", 0, "500000000000", "GetPrice", false}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace real_time_order_test
}  // namespace
}  // namespace orvo

namespace orvo {
namespace {
namespace real_time_order_test {

// A real-time order of a few hundred lines, taken up from the store, whose whole-cart answer
// gives every line fresh stock figures.
class RealTimeBigOrder : public ::testing::Test {
 public:
  static constexpr int kLines = 300;
  // A bound the answer's change passes, so that the log must be folded after it.
  static constexpr std::size_t kLogBound = 64 * 1024;

  void SetUp() override {
    ASSERT_TRUE(t.started);
    ASSERT_TRUE(t.defaults().setBool("RealtimeSoStatus", true).inForce());
    OrderBackup::setLogBoundForTesting(kLogBound);
    t.launch();
    for (int i = 0; i < lines; ++i)
      cart.push_back({{"Kind", "upc"}, {"Barcode", codeHead + std::to_string(100000000000 + i)}, {"Descript", "Item"},
                      {"Qty", "1"}, {"Price", "2.00"}, {"OrgPrice", "2.00"}, {"MinPrice", "1.00"},
                      {"extPrice", "2.00"}, {"Sum", "1"}, {"Style", "ST" + std::to_string(i % 50)}, {"Color", "C"},
                      {"SizeCode", "M"}, {"Bundle", ""}, {"Ats", "120"}, {"AtsStatus", "True"}, {"Ots", "80"},
                      {"OtsStatus", "True"}, {"OverBookingMsg", ""}, {"OverBookingLimit", "False"}});
    OrderBackup::standard().attach(cart, {{defaults::backupCustomerId, "C1001"},
                                          {defaults::backupStoreId, "C1001-1"},
                                          {defaults::backupPriceLevel, "1"}});
    list = t.takeUpOfferedOrder();
    ASSERT_NE(list, nullptr) << t.h->dump();
    ASSERT_TRUE(t.app.runUntil([&] { return list->orderListArray().size() == cart.size(); }));
  }
  void TearDown() override {
    OrderBackup::setRecordHookForTesting(nullptr);
    OrderBackup::setLogBoundForTesting(0);
  }
  // The size of the store's write-ahead log now (0 when there is none).
  std::uintmax_t logSize() {
    std::error_code ec;
    const auto size = std::filesystem::file_size(
        OrderBackup::standard().dir() / OrderBackup::kDbFolder / (std::string(OrderBackup::kDbFile) + "-wal"), ec);
    return ec ? 0 : size;
  }

  foundation::ScopedManualClock clock;
  OrderRoadHarness t;
  int lines = kLines;  // the order's lines, set before SetUp
  std::string codeHead = "9";  // the first digit of their codes, set before SetUp
  json cart = json::array();
  OrderListViewController* list = nullptr;
};

TEST_F(RealTimeBigOrder, AnAnswerThatChangesEveryLinesStockIsOneStoreChangeAndTheLogIsFoldedAfterIt) {
  t.app.delegate->globalSO().orderNumber = "20001";
  json stocks = json::object();
  for (const auto& line : cart)
    stocks[line["Barcode"].get<std::string>()] =
        json{{"Ats", "7"}, {"AtsStatus", "False"}, {"Ots", "-3"}, {"OtsStatus", "False"},
             {"OverBooking", R"({"OverBookingMsg":"Booked out","OverBookingLimit":"4"})"}}
            .dump();
  t.server.setFault("UpdateAllItemsForRealTime",
                    backoffice::Fault::result(json{{"Response", "True"}, {"Stocks", stocks.dump()}}.dump()));
  // A catalogue item scanned: the server is behind until its NEXT sends the whole cart.
  t.app.devices->raiseBarcode("400000000002");
  t.waitForRequests();
  ASSERT_TRUE(list->realTimeOutOfStep());
  OrderBackup::standard().settle();
  std::mutex mutex;
  std::vector<std::thread::id> replaced;  // the thread of each transaction that replaced lines
  OrderBackup::setRecordHookForTesting([&](const json& what, bool done) {
    std::lock_guard<std::mutex> lock(mutex);
    if (done && what == "replace") replaced.push_back(std::this_thread::get_id());
  });
  ASSERT_TRUE(t.h->tapBarItem(list->nextBarButtonItem()));
  t.waitForRequests();
  ASSERT_EQ(t.calls("UpdateAllItemsForRealTime"), 1);
  ASSERT_FALSE(list->realTimeOutOfStep());
  OrderBackup::standard().settle();
  // Every line took its figures...
  json expected = cart;
  for (auto& line : expected)
    line.update(json{{"Ats", "7"}, {"AtsStatus", "False"}, {"Ots", "-3"}, {"OtsStatus", "False"},
                     {"OverBookingMsg", "Booked out"}, {"OverBookingLimit", "4"}});
  json held = list->orderListArray();
  ASSERT_EQ(held.size(), cart.size() + 1);
  held.erase(held.end() - 1);  // the item scanned
  EXPECT_EQ(held, expected);
  // ...in one change of the store, written off the main thread...
  {
    std::lock_guard<std::mutex> lock(mutex);
    ASSERT_EQ(replaced.size(), 1u);
    EXPECT_NE(replaced[0], std::this_thread::get_id());
  }
  // ...after which the log is folded down to its bound.
  EXPECT_TRUE(t.app.runUntil([&] { return logSize() <= kLogBound; }, "the store's log folded to its bound"))
      << logSize();
  // What a new start reads is the cart.
  OrderBackup::resetStandard();
  EXPECT_EQ(OrderBackup::standard().read().values().value(defaults::backupOrderListArray, json()), list->orderListArray());
}

// A big cart's figures go to its lines a few codes a turn; the user works meanwhile. A line's
// own answer in between is newer than the whole cart's and keeps its figures; the header that
// the user asks for meanwhile follows the last turn, and holds every figure.
class RealTimeFigureTurns : public RealTimeBigOrder {
 public:
  void SetUp() override {
    // The order's codes come before the catalogue's: the figures of the item scanned come last.
    codeHead = "1";
    RealTimeBigOrder::SetUp();
  }
  void TearDown() override {
    OrderListViewController::setFigureTurnsForTesting(0);
    RealTimeBigOrder::TearDown();
  }
};

TEST_F(RealTimeFigureTurns, ANewerLinesOwnFiguresHoldAndTheHeaderFollowsTheLastTurn) {
  t.app.delegate->globalSO().orderNumber = "20001";
  const auto figures = [](const char* ats) {
    return json{{"Ats", ats}, {"AtsStatus", "False"}, {"Ots", "-3"}, {"OtsStatus", "False"},
                {"OverBooking", R"({"OverBookingMsg":"Booked out","OverBookingLimit":"40"})"}};
  };
  const std::string scanned = "400000000002";
  // The server's whole-cart answers give every line's code, the scanned item's too, `ats`.
  const auto wholeCartAnswers = [&](const char* ats) {
    json stocks = json::object();
    for (const auto& line : cart) stocks[line["Barcode"].get<std::string>()] = figures(ats).dump();
    stocks[scanned] = figures(ats).dump();
    t.server.setFault("UpdateAllItemsForRealTime",
                      backoffice::Fault::result(json{{"Response", "True"}, {"Stocks", stocks.dump()}}.dump()));
  };
  const auto ats = [&](const json& lines) {
    std::vector<std::string> out;
    for (const auto& l : lines) out.push_back(text(l, "Ats"));
    return out;
  };
  wholeCartAnswers("7");
  t.server.setFault("UpdateItemInfoForRealTime",
                    backoffice::Fault::result(json{{"Response", "True"}, {"Stocks", figures("55").dump()}}.dump()));
  bool held = true;
  OrderListViewController::setFigureTurnsForTesting(40, [&] { return !held; });

  t.app.devices->raiseBarcode(scanned);
  t.waitForRequests();
  ASSERT_TRUE(t.h->tapBarItem(list->nextBarButtonItem()));  // saved: the whole cart goes
  t.waitForRequests();
  ASSERT_EQ(t.calls("UpdateAllItemsForRealTime"), 1);
  ASSERT_TRUE(list->stockFiguresComing());
  json now = list->orderListArray();
  ASSERT_EQ(now.size(), cart.size() + 1);
  EXPECT_EQ(text(now[0], "Ats"), "7");       // the first turn, at once
  EXPECT_EQ(text(now[250], "Ats"), "120");   // still to come
  EXPECT_NE(text(now.back(), "Ats"), "7");   // the last to come

  // One more of the item on display: its own answer's figures are newer than those to come,
  // and hold when the whole cart's turns have passed.
  t.app.devices->raiseBarcode(scanned);
  t.waitForRequests();
  ASSERT_EQ(t.calls("UpdateItemInfoForRealTime"), 1) << t.h->dump();
  held = false;
  ASSERT_TRUE(t.app.runUntil([&] { return !list->stockFiguresComing(); }, "the turns of the first answer"));
  std::vector<std::string> expected(cart.size(), "7");
  expected.push_back("55");
  EXPECT_EQ(ats(list->orderListArray()), expected);

  // The line saved, the cart goes again; the header asked for while that answer's figures
  // come waits for the last of them, and asks the server for nothing more.
  held = true;
  wholeCartAnswers("8");
  ASSERT_TRUE(t.h->tapBarItem(list->nextBarButtonItem()));
  t.waitForRequests();
  ASSERT_EQ(t.calls("UpdateAllItemsForRealTime"), 2);
  ASSERT_TRUE(list->stockFiguresComing());
  ASSERT_TRUE(t.h->tap(list->btn_NextToGoToOrderInfoViewButton())) << t.h->dump();
  t.settle();
  EXPECT_EQ(t.top<OrderInfoViewController>(), nullptr);
  held = false;
  ASSERT_TRUE(t.app.runUntil([&] { return t.top<OrderInfoViewController>() != nullptr; },
                             "the header after the last turn of figures"))
      << t.h->dump();
  EXPECT_EQ(t.calls("UpdateAllItemsForRealTime"), 2);
  EXPECT_FALSE(list->stockFiguresComing());
  EXPECT_TRUE(t.app.alerts().empty()) << t.alertMessages().front();
  now = list->orderListArray();
  EXPECT_EQ(ats(now), std::vector<std::string>(cart.size() + 1, "8"));
  EXPECT_EQ(text(now.back(), "Qty"), "2");
  EXPECT_EQ(text(now.back(), "OverBookingLimit"), "40");
  // What a new start reads is the cart the header holds.
  OrderBackup::standard().settle();
  OrderBackup::resetStandard();
  EXPECT_EQ(OrderBackup::standard().read().values().value(defaults::backupOrderListArray, json()), now);
}

// Back, then Yes to deleting the order, while its whole-cart answer's figures still come in
// turns: the store is cleared at Yes and stays so, whether the server's delete answers at once,
// slowly or with a refusal; the order is not offered again. (A figure turn after Yes stored
// the whole cart again, and the next screen offered it.)
enum class DeleteAnswer { AtOnce, Slowly, Refused };
class RealTimeLeftDuringFigureTurns : public RealTimeFigureTurns,
                                      public ::testing::WithParamInterface<DeleteAnswer> {};

TEST_P(RealTimeLeftDuringFigureTurns, NothingIsStoredOrOfferedAfterYes) {
  const DeleteAnswer road = GetParam();
  json stocks = json::object();
  for (const auto& line : cart)
    stocks[line["Barcode"].get<std::string>()] =
        json{{"Ats", "7"}, {"AtsStatus", "False"}, {"Ots", "-3"}, {"OtsStatus", "False"},
             {"OverBooking", R"({"OverBookingMsg":"Booked out","OverBookingLimit":"40"})"}}
            .dump();
  stocks["400000000002"] = stocks.begin().value();
  t.app.delegate->globalSO().orderNumber = "20001";
  t.server.setFault("UpdateAllItemsForRealTime",
                    backoffice::Fault::result(json{{"Response", "True"}, {"Stocks", stocks.dump()}}.dump()));
  switch (road) {
    case DeleteAnswer::AtOnce:
      t.server.setFault("DeleteSoForRealTime", backoffice::Fault::result(R"({"Response":"True"})"));
      break;
    case DeleteAnswer::Slowly: {
      backoffice::Fault slow = backoffice::Fault::result(R"({"Response":"True"})");
      slow.hold = true;
      t.server.setFault("DeleteSoForRealTime", slow);
      break;
    }
    case DeleteAnswer::Refused:
      t.server.setFault("DeleteSoForRealTime",
                        backoffice::Fault::result(R"({"Response":"False","Error":"The order is being invoiced."})"));
      break;
  }
  // The figures' turns wait until the user has said Yes.
  bool yes = false;
  OrderListViewController::setFigureTurnsForTesting(40, [&] { return yes; });
  t.app.devices->raiseBarcode("400000000002");
  t.waitForRequests();
  ASSERT_TRUE(t.h->tapBarItem(list->nextBarButtonItem()));  // saved: the whole cart goes
  t.waitForRequests();
  ASSERT_EQ(t.calls("UpdateAllItemsForRealTime"), 1) << t.h->dump();
  ASSERT_TRUE(list->stockFiguresComing()) << ::testing::PrintToString(t.alertMessages());

  ASSERT_TRUE(t.h->tapBarItem(list->backBarButtonItem()));
  t.settle();
  ASSERT_TRUE(t.waitForAlert("Are you sure you want to leave this page?\n SO#20001 will be deleted."));
  yes = true;
  t.press("Yes");
  if (road == DeleteAnswer::Slowly) {
    // The turns left run (if any are left) while the server's answer is held.
    ASSERT_TRUE(t.app.runUntil([&] { return t.server.heldCount() > 0; }, "the held delete"));
    ASSERT_TRUE(t.app.runUntil([&] { return !list->stockFiguresComing(); }, "the figure turns' end"));
    OrderBackup::standard().settle();
    EXPECT_FALSE(OrderBackup::standard().hasLines()) << "the cart was stored again while the delete was held";
    t.server.releaseHeld();
  }
  t.waitForRequests();
  if (road == DeleteAnswer::Refused) {
    ASSERT_TRUE(t.waitForAlert("The order is being invoiced."));
    t.press("OK");
  }
  ASSERT_TRUE(t.app.runUntil([&] { return t.top<OrderListViewController>() == nullptr; }, "the item list gone"))
      << t.h->dump();
  t.waitForRequests();
  EXPECT_EQ(t.calls("DeleteSoForRealTime"), 1);
  // The user is back on the order selector.
  ASSERT_NE(t.top<SoSelectorViewController>(), nullptr) << t.h->dump();
  ASSERT_NO_FATAL_FAILURE(expectNothingOfferedNowOrAtTheNextStart(t, "the selector the user is back on"));
}

INSTANTIATE_TEST_SUITE_P(Delete, RealTimeLeftDuringFigureTurns,
                         ::testing::Values(DeleteAnswer::AtOnce, DeleteAnswer::Slowly, DeleteAnswer::Refused),
                         [](const auto& info) {
                           switch (info.param) {
                             case DeleteAnswer::AtOnce: return std::string("AnsweredAtOnce");
                             case DeleteAnswer::Slowly: return std::string("AnsweredSlowly");
                             case DeleteAnswer::Refused: return std::string("Refused");
                           }
                           return std::string();
                         });

// A real-time order big enough that its whole-cart request is made on a worker: the server
// gets the same text as ever, and a scan made while it is made is kept and sent next.
class RealTimeCartMadeAside : public RealTimeBigOrder {
 public:
  // Holds the worker that makes the request until `release`.
  struct Held {
    std::mutex m;
    std::condition_variable cv;
    bool reached = false, released = false;
    std::thread::id thread;
  };
  void SetUp() override {
    lines = int(kOffMainThreadRequestLines);
    RealTimeBigOrder::SetUp();
    setPrepareAsideHookForTesting([held = held](const std::string& operation) {
      if (operation != "UpdateAllItemsForRealTime") return;
      std::unique_lock<std::mutex> lock(held->m);
      held->reached = true;
      held->thread = std::this_thread::get_id();
      held->cv.notify_all();
      if (!held->cv.wait_for(lock, testhome::waitLimit(), [&] { return held->released; }))
        testhome::waitRanOut("the whole-cart request to be let go");
    });
  }
  void TearDown() override {
    release();
    setPrepareAsideHookForTesting(nullptr);
    RealTimeBigOrder::TearDown();
  }
  void release() {
    std::lock_guard<std::mutex> lock(held->m);
    held->released = true;
    held->cv.notify_all();
  }
  bool reached() {
    std::lock_guard<std::mutex> lock(held->m);
    return held->reached;
  }
  // The text the server has always been sent for `lines` under `number`: an entry a line,
  // pretty-printed with two spaces.
  static std::string sentText(const json& lines, const std::string& number) {
    std::string out = "[";
    for (const auto& l : lines)
      out += std::string(out.size() > 1 ? "," : "") + "\n  {\n    \"" + number + "\": {\n      \"Barcode\": \"" +
             text(l, "Barcode") + "\",\n      \"Qty\": \"" + text(l, "Qty") + "\",\n      \"Price\": \"" +
             text(l, "Price") + "\"\n    }\n  }";
    return out + "\n]";
  }
  GlobalSO& so() { return t.app.delegate->globalSO(); }
  std::shared_ptr<Held> held = std::make_shared<Held>();
};

TEST_F(RealTimeCartMadeAside, TheServerGetsTheSameTextAndAScanMeanwhileIsKeptAndSentNext) {
  so().orderNumber = "20001";
  t.server.setFault("UpdateAllItemsForRealTime",
                    backoffice::Fault::result(json{{"Response", "True"}, {"Stocks", "{}"}}.dump()));
  t.app.devices->raiseBarcode("400000000002");
  t.waitForRequests();
  // Its NEXT saves the line and sends the whole cart, made on the worker held here.
  ASSERT_TRUE(t.h->tapBarItem(list->nextBarButtonItem()));
  ASSERT_TRUE(t.app.runUntil([&] { return reached(); }, "the whole cart's request to be made aside"));
  const json sent = list->orderListArray();
  ASSERT_EQ(sent.size(), cart.size() + 1);
  // Another item scanned meanwhile goes into the cart, the lines lent to the worker or not.
  t.app.devices->raiseBarcode("400000000014");
  ASSERT_TRUE(t.app.runUntil([&] { return list->lineCount() == cart.size() + 2; }, "the scan made meanwhile"));
  EXPECT_EQ(t.calls("UpdateAllItemsForRealTime"), 0);
  release();
  t.waitForRequests();
  ASSERT_EQ(t.calls("UpdateAllItemsForRealTime"), 1);
  const auto first = t.server.received("UpdateAllItemsForRealTime")[0];
  EXPECT_EQ(first.params, (std::vector<std::pair<std::string, std::string>>{
                              {"OrderNum", "20001"}, {"JsonItemsForRealtime", sentText(sent, "20001")}, {"WH", ""}}));
  {
    std::lock_guard<std::mutex> lock(held->m);
    EXPECT_NE(held->thread, std::this_thread::get_id());
  }
  // The server's answer is for the lines as they were: the scan keeps the order out of step
  // until the next whole-cart send (its line's NEXT), which carries the scanned line.
  const json now = list->orderListArray();
  ASSERT_EQ(now.size(), cart.size() + 2);
  EXPECT_EQ(text(now.back(), "Barcode"), "400000000014");
  EXPECT_TRUE(list->realTimeOutOfStep());
  ASSERT_TRUE(t.h->tapBarItem(list->nextBarButtonItem())) << t.h->dump();
  t.waitForRequests();
  ASSERT_EQ(t.calls("UpdateAllItemsForRealTime"), 2);
  EXPECT_EQ(t.server.received("UpdateAllItemsForRealTime")[1].param("JsonItemsForRealtime"), sentText(now, "20001"));
  EXPECT_FALSE(list->realTimeOutOfStep());
}

// A prepack the customer already has on an open order, taken again in a real-time order.
class RealTimeDuplicateItem : public RealTimeOrder {
 protected:
  void SetUp() override {
    EXPECT_TRUE(t.defaults().setBool("DupItemStatus", true).inForce());
    t.server.withState([](backoffice::State& s) {
      s.catalogue.pricing["history"]["C1001"]["500000000000"] = {
          {"BeforeTotal", 4}, {"BeforeTime", 2}, {"BeforeOrderNum", "SO10042"}, {"InvDateAndQty", json::array()}};
    });
    RealTimeOrder::SetUp();
  }
  // Scans the prepack and answers Yes to the open-order question.
  void takeAgain() {
    t.app.devices->raiseBarcode("500000000000");
    t.waitForRequests();
    ASSERT_TRUE(t.waitForAlert("The customer has open Sales Order(2) for the same Style/Color.\n[Qty:4]\n Do you "
                               "want to change your quantity for the Style/Color?"));
  }
};

TEST_F(RealTimeDuplicateItem, TheLineGoesWithItsOpenOrderAndAtLeastItsQuantity) {
  takeAgain();
  const std::string number = so().orderNumber;
  ASSERT_FALSE(number.empty());
  t.press("Yes");
  t.waitForRequests();
  ASSERT_EQ(t.calls("UpdateDupItemHandlingForRealTime"), 1);
  const auto call = t.server.received("UpdateDupItemHandlingForRealTime")[0];
  EXPECT_EQ(call.param("OrderNumber"), number);
  EXPECT_EQ(call.param("Qty"), "4");  // raised to what the open order holds
  EXPECT_EQ(call.param("PrevOrderNum"), "SO10042");
  EXPECT_EQ(call.param("NewSOinfo"), "");
  expectInStep("duplicate item");
  next();
  // The whole cart carries the duplicate handling and each line's open order.
  const json items = json::parse(t.server.received("UpdateAllItemsForRealTime").back().param("JsonItemsForRealtime"));
  EXPECT_EQ(items[0][number]["DupItemHandling"], "true");
  EXPECT_EQ(items[0][number]["BeforeOrderNum"], "SO10042");
  expectInStep("saved");
}

TEST_F(RealTimeDuplicateItem, WithoutAnOrderTheHeadGoesAlongAndTheServersNumberIsTaken) {
  takeAgain();
  t.server.withState([&](backoffice::State& s) { s.salesOrders.erase(so().orderNumber); });
  so().orderNumber.clear();
  t.press("Yes");
  t.waitForRequests();
  const auto call = t.server.received("UpdateDupItemHandlingForRealTime").at(0);
  const json head = json::parse(call.param("NewSOinfo"));
  EXPECT_EQ(head["NEWSO"]["CustomerCode"], "C1001");
  EXPECT_EQ(head["NEWSO"]["PriceLevel"], "1");
  ASSERT_FALSE(so().orderNumber.empty());
  expectInStep("order made with the line");
}

// The answer to the open-order question gives the item's stock figures at its top: one that
// leaves any of them out (or gives null) is refused by name, and the line keeps the figures
// its price answer gave, in the cart and in its backup.
TEST_F(RealTimeDuplicateItem, AnAnswerWithoutItsStockFiguresIsRefusedAndChangesNothing) {
  const char* figures[] = {"Ats", "AtsStatus", "Ots", "OtsStatus", "OverBooking"};
  for (const char* key : figures)
    for (const bool null : {false, true}) {
      SCOPED_TRACE(std::string(key) + (null ? " null" : " missing"));
      t.app.dismissAlerts();
      if (list->isDetailShowing()) next();
      list->orderListTableView()->reloadData();
      while (!list->orderListArray().empty() && t.h->swipeRow(*list->orderListTableView(), {0, 0}, ui::SwipeLeft) &&
             t.h->tap(t.h->findLabel("Delete")))
        t.waitForRequests();
      t.app.dismissAlerts();
      ASSERT_TRUE(list->orderListArray().empty());
      // The item's figures as its price answer gave them, which the line takes.
      takeAgain();
      const ScannedItem& item = list->scannedItem();
      const json given = {{"Ats", item.Ats},           {"AtsStatus", item.AtsStatus},
                          {"Ots", item.Ots},           {"OtsStatus", item.OtsStatus},
                          {"OverBookingMsg", item.OverBookingMsg}, {"OverBookingLimit", item.OverBookingLimit}};
      ASSERT_EQ(given["Ats"], "-5");  // the catalogue's figure, which a missing one would wipe
      t.server.setFault("UpdateDupItemHandlingForRealTime", backoffice::Fault::reshaped([key, null](json& a) {
                          if (null)
                            a[key] = nullptr;
                          else
                            a.erase(key);
                        }));
      t.press("Yes");
      t.waitForRequests();
      t.server.clearFaults();
      const auto messages = t.alertMessages();
      EXPECT_EQ(messages.size(), 1u) << ::testing::PrintToString(messages);
      const std::string message = messages.empty() ? std::string() : messages[0];
      EXPECT_NE(message.find("UpdateDupItemHandlingForRealTime could not be used"), std::string::npos) << message;
      EXPECT_NE(message.find("\"" + std::string(key) + "\" is missing"), std::string::npos) << message;
      EXPECT_EQ(list->lbl_ats()->text(), "-5");
      ASSERT_EQ(list->orderListArray().size(), 1u);
      const json line = list->orderListArray()[0];
      EXPECT_EQ(text(line, "Barcode"), "500000000000");
      for (const auto& [k, v] : given.items()) EXPECT_EQ(line.value(k, json()), v) << k;
      EXPECT_EQ(OrderBackup::standard().read().values().value("backupOrderListArray", json()), json(list->orderListArray()));
      // The server is behind: the next whole-cart send brings it back to the device's lines.
      EXPECT_TRUE(list->realTimeOutOfStep());
    }
}

// The answer to the open-order question in every wrong shape: the line is taken again from
// an empty cart for each try, and once the server answers as it should, the device and the
// server hold the same line.
TEST_F(RealTimeDuplicateItem, AnswersInEveryWrongShapeLeaveTheLineOnTheDevice) {
  using namespace test_support::server_values_sweep;
  const auto emptyCart = [&] {
    t.app.dismissAlerts();
    if (list->isDetailShowing()) next();
    list->orderListTableView()->reloadData();
    while (list->lineCount() > 0 &&
           t.h->swipeRow(*list->orderListTableView(), {0, 0}, ui::SwipeLeft) && t.h->tap(t.h->findLabel("Delete")))
      t.waitForRequests();
    t.app.dismissAlerts();
  };
  Road road{"UpdateDupItemHandlingForRealTime",
            [&] { return true; },
            [&] {
              emptyCart();
              takeAgain();
              t.press("Yes");
              t.waitForRequests();
            },
            [&] { return list->lineCount() == 1u && serverLines(so().orderNumber) == deviceLines(); },
            [&] {}};
  Sweep<OrderRoadHarness>(t).run(road);
}

// Every key of each real-time answer in every wrong shape a server can give it, one step of
// the order at a time; after each answer the order starts again from one line that the
// server holds too (the road back to the item list when the step left it). Each step is a
// test of its own from the fixture's start, the steps of many keys in parts (a share of the
// answers each, `Sweep::run`).
struct AnswerPart {
  const char* operation;
  int part, parts;
};
void PrintTo(const AnswerPart& p, std::ostream* out) { *out << p.operation << " " << p.part << "/" << p.parts; }
class RealTimeOrderAnswers : public RealTimeOrder, public ::testing::WithParamInterface<AnswerPart> {};

TEST_P(RealTimeOrderAnswers, AnswersInEveryWrongShapeLeaveTheOrderOnTheDevice) {
  using namespace test_support::server_values_sweep;
  const auto fresh = [&] {
    t.server.clearFaults();
    while (!t.app.alerts().empty()) {
      t.press(t.app.alerts().back().buttons.front());
      t.waitForRequests();
    }
    if (t.top<OrderListViewController>() != list) {
      t.app.delegate->window->rootViewController()->dismissViewControllerAnimated(false);
      t.settle();
      t.app.delegate->AutoSaveFuncDataInit();
      list = t.walkToItemList("harbor o", {0, 0}, 0);
      if (!list) return;
    }
    if (list->isDetailShowing()) next();
    list->orderListTableView()->reloadData();
    while (list->lineCount() > 0 &&
           t.h->swipeRow(*list->orderListTableView(), {0, 0}, ui::SwipeLeft) && t.h->tap(t.h->findLabel("Delete")))
      t.waitForRequests();
    t.app.dismissAlerts();
    t.server.withState([&](backoffice::State& s) { s.salesOrders.erase(so().orderNumber); });
    so().orderNumber.clear();
    scan("400000000002");
    next();
  };
  struct Step {
    const char* operation;
    std::function<void()> take;
  };
  const Step steps[] = {
      {"UpdateItemInfoForRealTime", [&] { scan("400000000002"); }},
      {"UpdateAllItemsForRealTime",
       [&] {
         scan("500000000000");
         next();
       }},
      {"DeleteItemForRealTime",
       [&] {
         t.h->swipeRow(*list->orderListTableView(), {0, 0}, ui::SwipeLeft);
         t.h->tap(t.h->findLabel("Delete"));
       }},
      {"GetNewSOnumberWithSOH",
       [&] {
         scan("500000000000");
         so().orderNumber.clear();  // as when the price answer brought none
         next();
       }},
      {"DeleteSoForRealTime",
       [&] {
         t.h->tapBarItem(list->backBarButtonItem());
         t.settle();
         t.press("Yes");
       }},
  };
  const AnswerPart part = GetParam();
  const std::string operation = part.operation;
  const auto step = std::find_if(std::begin(steps), std::end(steps), [&](const Step& s) { return s.operation == operation; });
  ASSERT_NE(step, std::end(steps)) << operation;
  const bool leaves = operation == "DeleteSoForRealTime";
  Road road{step->operation,
            [&] {
              fresh();
              return list != nullptr;
            },
            step->take,
            [&] {
              if (leaves) return t.top<OrderListViewController>() == nullptr;
              return t.top<OrderListViewController>() == list && serverLines(so().orderNumber) == deviceLines();
            },
            fresh};
  Sweep<OrderRoadHarness>(t).run(road, part.part, part.parts);
}

INSTANTIATE_TEST_SUITE_P(Steps, RealTimeOrderAnswers,
                         ::testing::Values(AnswerPart{"UpdateItemInfoForRealTime", 0, 2},
                                           AnswerPart{"UpdateItemInfoForRealTime", 1, 2},
                                           AnswerPart{"UpdateAllItemsForRealTime", 0, 4},
                                           AnswerPart{"UpdateAllItemsForRealTime", 1, 4},
                                           AnswerPart{"UpdateAllItemsForRealTime", 2, 4},
                                           AnswerPart{"UpdateAllItemsForRealTime", 3, 4},
                                           AnswerPart{"DeleteItemForRealTime", 0, 1},
                                           AnswerPart{"GetNewSOnumberWithSOH", 0, 1},
                                           AnswerPart{"DeleteSoForRealTime", 0, 1}),
                         [](const auto& info) {
                           const AnswerPart& p = info.param;
                           return std::string(p.operation) +
                                  (p.parts > 1 ? "_" + std::to_string(p.part + 1) + "of" + std::to_string(p.parts) : "");
                         });

}  // namespace real_time_order_test
}  // namespace
}  // namespace orvo
