// An existing order opened on the item list: its lines and head from "GetPrevOrderList"
// (saved orders of the back office, and answers of every form), edited prices found by
// comparing the price texts, the server copy of a real-time duplicate, and a load that
// fails.
#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <thread>
#include <vector>
#include <nlohmann/json.hpp>

#include "app/core/OrderBackup.h"
#include "app/core/UserDefaultsKeys.h"
#include "app/orders/OrderCells.h"
#include "platform/foundation/Clock.h"
#include "platform/ui/NavigationController.h"
#include "testing/app/OrderRoadTestSupport.h"

namespace orvo {
namespace {

using nlohmann::json;
using test_support::OrderRoadHarness;

std::string text(const json& o, const char* key) {
  auto it = o.find(key);
  return it == o.end() || !it->is_string() ? std::string("?") : it->get<std::string>();
}

json item(const char* code, const char* kind, json qty, json price, const char* orgPrice, const char* sum) {
  return {{"Code", code},       {"Id", "7"},          {"Kind", kind},       {"Descript", "Tee"},
          {"Ats", "3"},         {"AtsStatus", "True"}, {"Ots", "9"},        {"OtsStatus", "True"},
          {"Sum", sum},         {"Qty", qty},          {"Price", price},    {"OrgPrice", orgPrice},
          {"MinPrice", "6.80"}, {"Color", "BLK"},      {"MultiColor", ""},  {"Bundle", "PP1"},
          {"Style", "TS100"},   {"CancelDate", "09/01/2026"}, {"SizeCode", "M"},
          {"OverBooking", R"({"OverBookingMsg":"m","OverBookingLimit":"4"})"}};
}

class PrevOrder : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(t.started);
    t.launch();
    first = t.walkToItemList("harbor o", {0, 0}, 0);
    ASSERT_NE(first, nullptr) << t.h->dump();
  }
  GlobalSO& so() { return t.app.delegate->globalSO(); }
  // A new item list opened on order `number`, as the selector opens one.
  OrderListViewController* open(const std::string& number) {
    const std::string dupNum = so().pDupNum;
    t.app.delegate->AutoSaveFuncDataInit();  // no backup of an earlier cart joins the order
    so().pDupNum = dupNum;
    so().orderNumber = number;
    first->navigationController()->pushViewController(makeScreen("OrderListView"), false);
    t.waitForRequests();
    t.waitForRequests();
    return t.top<OrderListViewController>();
  }
  void answer(const json& a) { t.server.setFault("GetPrevOrderList", backoffice::Fault::result(a.dump())); }

  foundation::ScopedManualClock clock;
  OrderRoadHarness t;
  OrderListViewController* first = nullptr;
};

TEST_F(PrevOrder, ASavedOrderOpensWithItsLinesAndHead) {
  t.server.withState([](backoffice::State& s) {
    s.salesOrders["20001"] = {{"OrderNumber", "20001"}, {"CustomerId", "C1003"}, {"StoreId", "C1003-2"},
                              {"PriceLevel", "3"},      {"Header", {{"canceldate", "10/15/2026"}}},
                              {"Items", json::array({{{"Barcode", "400000000002"}, {"Qty", "4"}, {"Price", "7.00"}},
                                                     {{"Barcode", "500000000000"}, {"Qty", "2"}, {"Price", "7.65"}}})}};
  });
  auto* list = open("20001");
  ASSERT_NE(list, nullptr) << t.h->dump();
  ASSERT_EQ(t.calls("GetPrevOrderList"), 1);
  const auto call = t.server.received("GetPrevOrderList")[0];
  EXPECT_EQ(call.params, (std::vector<std::pair<std::string, std::string>>{
                             {"OrderNumber", "20001"}, {"PriceEditLevel", "2"}, {"WH", ""}}));
  EXPECT_TRUE(list->isEditOrderMode());
  EXPECT_EQ(so().customerID, "C1003");
  EXPECT_EQ(so().storeID, "C1003-2");
  EXPECT_EQ(so().priceLevel, "3");
  const json& cart = list->orderListArray();
  ASSERT_EQ(cart.size(), 2u);
  EXPECT_EQ(cart[0].size(), 23u);
  EXPECT_EQ(text(cart[0], "Qty"), "4");
  EXPECT_EQ(text(cart[0], "Price"), "7.00");
  EXPECT_EQ(text(cart[0], "extPrice"), "28.00");
  EXPECT_EQ(text(cart[0], "EtaForPrint"), "10/15/2026");
  EXPECT_EQ(text(cart[1], "extPrice"), "91.80");  // 2 packs of 6 at 7.65
  // 7.00 is an edited price of the level's 7.65; the prepack kept the level's price.
  EXPECT_EQ(list->editedPriceArray(),
            json::array({{{"Style", "TS100"}, {"Color", "BLK"}, {"EditedPrice", "7.00"}}}));
  EXPECT_EQ(list->lbl_topOrderInfo()->text().rfind("SO# 20001 \tPrice Level : 3", 0), 0u)
      << list->lbl_topOrderInfo()->text();
  // Leaving an order opened for editing never deletes it.
  EXPECT_TRUE(t.h->tapBarItem(list->backBarButtonItem()));
  t.settle();
  EXPECT_EQ(t.alertMessages(),
            std::vector<std::string>{"Are you sure you want to leave this page?\n All items on your cart will be deleted."});
}

TEST_F(PrevOrder, AnswerFormsBecomeTheLinesAndHeadTheyDescribe) {
  struct Case {
    const char* name;
    json items;
    json priceLevel;
    const char* level;
    std::vector<std::string> ext;
    size_t editedPrices;
  } cases[] = {
      {"bundle and unit lines", json::array({item("1", "bundle", 3, 10, "10.00", "6"), item("2", "upc", 3, 10, "10.00", "1")}),
       "2", "2", {"180.00", "30.00"}, 0},
      {"12.5 against 12.50 is no edit", json::array({item("1", "upc", 1, 12.5, "12.50", "1")}), "2", "2", {"12.50"}, 0},
      {"12.5 against 12.5 is one", json::array({item("1", "upc", 1, 12.5, "12.5", "1")}), "2", "2", {"12.50"}, 1},
      {"lines of one style and colour keep one edited price",
       json::array({item("1", "upc", 1, 9, "12.50", "1"), item("2", "upc", 1, 8, "12.50", "1")}), "2", "2",
       {"9.00", "8.00"}, 1},
      {"texts read as numbers", json::array({item("1", "upc", "2", "1234.56", "1234.56", "1")}), "2", "2", {"2469.12"}, 0},
      {"a blank level is level 1", json::array(), " ", "1", {}, 0},
      {"an empty level stays empty", json::array(), "", "", {}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    so().customerID = "?";
    answer({{"Error", nullptr}, {"CustomerId", "C1002"}, {"StoreId", "C1002-2"}, {"CustomerOrderDiscountRate", "2.5"},
            {"PriceLevel", c.priceLevel}, {"SohCancelDate", "09/30/2026"}, {"EditOrderItemList", c.items}});
    auto* list = open("30001");
    ASSERT_NE(list, nullptr);
    std::vector<std::string> ext;
    for (const auto& l : list->orderListArray()) ext.push_back(text(l, "extPrice"));
    EXPECT_EQ(ext, c.ext);
    EXPECT_EQ(list->editedPriceArray().size(), c.editedPrices);
    EXPECT_EQ(so().priceLevel, c.level);
    EXPECT_EQ(so().customerID, "C1002");  // the head is taken with or without lines
    if (list->lineCount() > 0) {
      const json l = list->orderListArray()[0];
      EXPECT_EQ(text(l, "OverBookingLimit"), "4");
      EXPECT_EQ(text(l, "OverBookingMsg"), "m");
      EXPECT_EQ(text(l, "Id"), "7");
      EXPECT_FALSE(l.contains("BeforeOrderNum"));
    }
    list->navigationController()->popViewControllerAnimated(false);
    t.settle();
  }
}

TEST_F(PrevOrder, AnOrderThatCannotBeLoadedIsSaidAndLeft) {
  auto* list = open("99999");  // not on the server
  ASSERT_NE(list, nullptr);
  ASSERT_EQ(t.alertMessages(), std::vector<std::string>{"SO# 99999 is not found."});
  EXPECT_TRUE(list->lineCount() == 0);
  t.press("OK");
  EXPECT_EQ(t.top<OrderListViewController>(), first);

  // An answer without "Error" is no success either.
  answer({{"CustomerId", "C1002"}, {"EditOrderItemList", json::array({item("1", "upc", 1, 1, "1", "1")})}});
  list = open("30001");
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(t.alertMessages(), std::vector<std::string>{"The order could not be loaded."});
  EXPECT_TRUE(list->lineCount() == 0);
  t.press("OK");
  EXPECT_EQ(t.top<OrderListViewController>(), first);

  // An answer that cannot be read at all has its reading alert and no other; the list is left.
  // One of another shape is said as one without "Error".
  struct Case {
    const char* name;
    backoffice::Fault fault;
    std::string message;  // the start of the one alert
  };
  const std::vector<Case> cases = {
      {"no JSON", backoffice::Fault::badJson(), ""},
      {"no result", backoffice::Fault::badXml(), ""},
      {"nested too deep", backoffice::Fault::result(std::string(20000, '[') + std::string(20000, ']')),
       "NSCocoaErrorDomain 3840: The data couldn't be read because it is nested deeper than 64 levels."},
      {"a list", backoffice::Fault::result("[1,2]"), "The order could not be loaded."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    t.server.setFault("GetPrevOrderList", c.fault);
    list = open("30001");
    ASSERT_NE(list, nullptr);
    ASSERT_TRUE(t.app.runUntil([&] { return !t.app.alerts().empty(); }));
    t.app.drain();
    const auto messages = t.alertMessages();
    ASSERT_EQ(messages.size(), 1u) << ::testing::PrintToString(messages);
    EXPECT_EQ(messages[0].rfind(c.message, 0), 0u) << messages[0];
    t.press("OK");
    t.settle();
    EXPECT_EQ(t.top<OrderListViewController>(), first) << t.h->dump();
  }
}

// A saved order loaded into an item list that took up a stored order as it opened: its lines
// follow the stored ones in one batch, every line in order, found by its code, counted in
// the totals, and stored after them in one record.
TEST_F(PrevOrder, ASavedOrderLoadedAfterStoredLinesFollowsThemInOneBatch) {
  json stored = json::array();
  for (const char* code : {"400000000002", "400000000014"})
    stored.push_back({{"Kind", "upc"}, {"Barcode", code}, {"Descript", "Tee"}, {"Qty", "2"}, {"Price", "7.65"},
                      {"OrgPrice", "7.65"}, {"MinPrice", "6.80"}, {"extPrice", "15.30"}, {"Sum", "1"},
                      {"Style", "TS100"}, {"Color", "BLK"}, {"SizeCode", "M"}, {"Bundle", ""}, {"Eta", ""},
                      {"EtaForPrint", ""}, {"Id", "0"}});
  t.app.delegate->AutoSaveFuncDataInit();
  OrderBackup::standard().attach(stored, {{defaults::backupCustomerId, "C1002"}, {defaults::backupStoreId, "C1002-2"},
                                          {defaults::backupPriceLevel, "2"}});
  answer({{"Error", nullptr}, {"CustomerId", "C1002"}, {"StoreId", "C1002-2"}, {"CustomerOrderDiscountRate", "0"},
          {"PriceLevel", "2"}, {"SohCancelDate", ""},
          {"EditOrderItemList", json::array({item("700000000001", "upc", 3, 10, "10.00", "1"),
                                             item("700000000002", "bundle", 1, 5, "5.00", "6"),
                                             item("700000000003", "upc", 4, 2.5, "2.50", "1")})}});
  std::vector<json> records;
  OrderBackup::setRecordHookForTesting([&](const json& what, bool done) {
    if (done) records.push_back(what);
  });
  so().orderNumber = "30001";
  first->navigationController()->pushViewController(makeScreen("OrderListView"), false);
  t.waitForRequests();
  t.waitForRequests();
  OrderBackup::setRecordHookForTesting(nullptr);
  auto* list = t.top<OrderListViewController>();
  ASSERT_NE(list, first) << t.h->dump();
  ASSERT_NE(list, nullptr);
  std::vector<std::string> codes, ext;
  for (const auto& l : list->orderListArray()) {
    codes.push_back(text(l, "Barcode"));
    ext.push_back(text(l, "extPrice"));
  }
  EXPECT_EQ(codes, (std::vector<std::string>{"400000000002", "400000000014", "700000000001", "700000000002",
                                             "700000000003"}));
  EXPECT_EQ(ext, (std::vector<std::string>{"15.30", "15.30", "30.00", "30.00", "10.00"}));
  for (int i = 0; i < 5; ++i) EXPECT_EQ(list->getItemIdxByBarcode(codes[size_t(i)]), i) << codes[size_t(i)];
  EXPECT_EQ(list->orderListTableView()->numberOfRowsInSection(0), 5);
  EXPECT_EQ(list->lbl_tPrice()->text(), "$100.60") << list->lbl_tPrice()->text();
  // One record for the three lines, none line by line.
  EXPECT_EQ(std::count(records.begin(), records.end(), json("append")), 1) << json(records).dump();
  EXPECT_EQ(std::count(records.begin(), records.end(), json("insert")), 0) << json(records).dump();
  EXPECT_TRUE(OrderBackup::standard().flush());
  EXPECT_EQ(OrderBackup::standard().read().values().value(defaults::backupOrderListArray, json()), list->orderListArray());
  OrderBackup::resetStandard();  // as the next start reads the files
  EXPECT_EQ(OrderBackup::standard().read().values().value(defaults::backupOrderListArray, json()), list->orderListArray());
}

// A saved order opened into an item list while a big order is stored: the stored order is
// read on a worker, taken up, and the saved order's lines follow it; the big append is written
// off the main thread, and the backup ends holding the list's cart.
TEST_F(PrevOrder, ASavedOrderOpenedOntoABigStoredOrderFollowsIt) {
  json stored = json::array();
  for (int i = 0; i < 1200; ++i)
    stored.push_back({{"Kind", "upc"}, {"Barcode", "9" + std::to_string(100000000000 + i)}, {"Descript", "Item"},
                      {"Qty", "1"}, {"Price", "2.00"}, {"OrgPrice", "2.00"}, {"MinPrice", "1.00"}, {"extPrice", "2.00"},
                      {"Sum", "1"}, {"Style", "ST" + std::to_string(i % 40)}, {"Color", "C"}, {"SizeCode", "M"},
                      {"Bundle", ""}, {"Eta", ""}, {"EtaForPrint", ""}, {"Id", "0"}});
  json items = json::array();
  for (int i = 0; i < 400; ++i)
    items.push_back(item(("7000000" + std::to_string(10000 + i)).c_str(), "upc", 1, 10, "10.00", "1"));
  answer({{"Error", nullptr}, {"CustomerId", "C1002"}, {"StoreId", "C1002-2"}, {"CustomerOrderDiscountRate", "0"},
          {"PriceLevel", "2"}, {"SohCancelDate", ""}, {"EditOrderItemList", items}});
  t.app.delegate->AutoSaveFuncDataInit();
  OrderBackup::standard().attach(stored, {{defaults::backupCustomerId, "C1002"}, {defaults::backupStoreId, "C1002-2"},
                                          {defaults::backupPriceLevel, "2"}});
  OrderBackup::standard().settle();  // the stored order as a start finds it
  std::mutex m;
  std::vector<std::pair<json, std::thread::id>> records;
  OrderBackup::setRecordHookForTesting([&](const json& what, bool done) {
    std::lock_guard<std::mutex> lock(m);
    if (done) records.emplace_back(what, std::this_thread::get_id());
  });
  so().orderNumber = "30001";
  first->navigationController()->pushViewController(makeScreen("OrderListView"), false);
  OrderListViewController* list = nullptr;
  ASSERT_TRUE(t.app.runUntil([&] {
    list = t.top<OrderListViewController>();
    return list && list != first && list->lineCount() == stored.size() + items.size();
  })) << t.h->dump();
  t.waitForRequests();
  OrderBackup::standard().settle();
  OrderBackup::setRecordHookForTesting(nullptr);
  const json& cart = list->orderListArray();
  for (std::size_t i : {std::size_t(0), stored.size() - 1})
    EXPECT_EQ(text(cart[i], "Barcode"), text(stored[i], "Barcode")) << i;
  EXPECT_EQ(text(cart[stored.size()], "Barcode"), "700000010000");
  EXPECT_EQ(list->getItemIdxByBarcode("700000010399"), int(cart.size()) - 1);
  EXPECT_EQ(list->orderListTableView()->numberOfRowsInSection(0), int(cart.size()));
  // The stored cart was taken up (not written again); the saved lines went in one record,
  // written off the main thread.
  int appends = 0;
  for (const auto& [what, thread] : records) {
    EXPECT_NE(what, json("lines"));
    if (what == json("append")) {
      ++appends;
      EXPECT_NE(thread, std::this_thread::get_id());
    }
  }
  EXPECT_EQ(appends, 1);
  EXPECT_EQ(OrderBackup::standard().read().values().value(defaults::backupOrderListArray, json()), cart);
  OrderBackup::resetStandard();  // as the next start reads the files
  EXPECT_EQ(OrderBackup::standard().read().values().value(defaults::backupOrderListArray, json()), cart);
}

// A saved order opened onto stored lines of the same items: each of its lines takes the stored
// line of its code (one line a code: the order's, with its values, its line id and both
// quantities), and the backup follows: a few line by line; many without the cart stored whole
// again, a turn's joined lines in one change written off the main thread, then its held lines'
// erasures.
TEST_F(PrevOrder, ASavedOrderOpenedOntoLinesOfItsItemsJoinsThem) {
  for (const int lines : {3, 200}) {  // a few, and more than the store writes on the caller's thread
    SCOPED_TRACE(lines);
    json stored = json::array(), items = json::array();
    for (int i = 0; i < lines; ++i) {
      const std::string code = "7000000" + std::to_string(10000 + i);
      stored.push_back({{"Kind", "upc"}, {"Barcode", code}, {"Descript", "Stored tee"}, {"Qty", "1"}, {"Price", "10.00"},
                        {"OrgPrice", "10.00"}, {"MinPrice", "6.80"}, {"extPrice", "10.00"}, {"Sum", "1"},
                        {"Style", "TS100"}, {"Color", "BLK"}, {"SizeCode", "M"}, {"Bundle", ""}, {"Eta", ""},
                        {"EtaForPrint", ""}, {"Id", "0"}, {"OverBookingLimit", "5"}});
      items.push_back(item(code.c_str(), "upc", 2, 10, "10.00", "1"));
    }
    answer({{"Error", nullptr}, {"CustomerId", "C1002"}, {"StoreId", "C1002-2"}, {"CustomerOrderDiscountRate", "0"},
            {"PriceLevel", "2"}, {"SohCancelDate", ""}, {"EditOrderItemList", items}});
    t.app.delegate->AutoSaveFuncDataInit();
    OrderBackup::standard().attach(stored, {{defaults::backupCustomerId, "C1002"}, {defaults::backupStoreId, "C1002-2"},
                                            {defaults::backupPriceLevel, "2"}});
    OrderBackup::standard().settle();
    std::mutex m;
    std::vector<std::pair<json, std::thread::id>> records;
    OrderBackup::setRecordHookForTesting([&](const json& what, bool done) {
      std::lock_guard<std::mutex> lock(m);
      if (done) records.emplace_back(what, std::this_thread::get_id());
    });
    so().orderNumber = "30001";
    first->navigationController()->pushViewController(makeScreen("OrderListView"), false);
    t.waitForRequests();
    t.waitForRequests();
    OrderBackup::standard().settle();
    OrderBackup::setRecordHookForTesting(nullptr);
    auto* list = t.top<OrderListViewController>();
    ASSERT_TRUE(list && list != first) << t.h->dump();
    const json& cart = list->orderListArray();
    ASSERT_EQ(cart.size(), std::size_t(lines));
    for (int i = 0; i < lines; ++i) {
      const json& l = cart[std::size_t(i)];
      ASSERT_EQ(text(l, "Barcode"), text(stored[std::size_t(i)], "Barcode"));
      ASSERT_EQ(text(l, "Qty"), "3");
      ASSERT_EQ(text(l, "extPrice"), "30.00");
      ASSERT_EQ(text(l, "OverBookingLimit"), "3");
      ASSERT_EQ(text(l, "Id"), "7");
      // The order's line, with its own values.
      ASSERT_EQ(text(l, "Descript"), "Tee");
      ASSERT_EQ(text(l, "EtaForPrint"), "09/01/2026");
      ASSERT_EQ(text(l, "OverBookingMsg"), "m");
      ASSERT_EQ(list->getItemIdxByBarcode(text(l, "Barcode")), i);
    }
    EXPECT_EQ(list->lbl_tPrice()->text(), lines == 3 ? "$90.00" : "$6,000.00");
    int whole = 0, byLine = 0, joins = 0;
    json kinds = json::array();
    for (const auto& [what, thread] : records) {
      kinds.push_back(what);
      whole += what == json("lines");
      if (what == json("replace") && lines > int(OrderBackup::kAsideLines)) {
        EXPECT_NE(thread, std::this_thread::get_id());
      }
      byLine += what == json("replace") || what == json("erase");
      // (The first join goes with the lines that bring it: one change of both.)
      joins += what == json("join") || what == json("change");
    }
    EXPECT_EQ(whole, 0) << kinds.dump();
    // Each join (the item on display's, with the lines that bring it, then a turn of codes)
    // is one record: its lines' changes and the held lines' going together.
    EXPECT_EQ(byLine, 0) << kinds.dump();
    EXPECT_GE(joins, 1) << kinds.dump();
    EXPECT_LE(joins, 2 + lines / 250) << kinds.dump();  // 250 codes a turn
    EXPECT_EQ(OrderBackup::standard().read().values().value(defaults::backupOrderListArray, json()), cart);
    // A change after it goes on from the joined cart.
    list->commitEditingStyle(*list->orderListTableView(), ui::EditingStyle::Delete, {0, 0});
    ASSERT_EQ(list->lineCount(), std::size_t(lines - 1));
    OrderBackup::standard().settle();
    EXPECT_EQ(list->orderListArray(), json(cart.begin() + 1, cart.end()));
    EXPECT_EQ(OrderBackup::standard().read().values().value(defaults::backupOrderListArray, json()), list->orderListArray());
    OrderBackup::resetStandard();  // as the next start reads the files
    EXPECT_EQ(OrderBackup::standard().read().values().value(defaults::backupOrderListArray, json()), list->orderListArray());
    first->navigationController()->popViewControllerAnimated(false);
    t.settle();
  }
}

// Held lines of one code (a stored order that holds a code twice) before many read lines: as
// when they are few, the code's first held line joins the order's line of the code, once, and
// the other stays where it is; the totals, the table and the store follow the cart.
TEST_F(PrevOrder, OnlyTheFirstHeldLineOfACodeJoins) {
  constexpr int kLines = 300;  // more than the store writes on the caller's thread, on both sides
  const std::string twice = "700000010000";
  json stored = json::array(), items = json::array();
  for (int i = 0; i < kLines; ++i) {
    const std::string code = i == 1 ? twice : "7000000" + std::to_string(10000 + i);
    stored.push_back({{"Kind", "upc"}, {"Barcode", code}, {"Descript", "Stored tee"}, {"Qty", "1"}, {"Price", "10.00"},
                      {"OrgPrice", "10.00"}, {"MinPrice", "6.80"}, {"extPrice", "10.00"}, {"Sum", "1"},
                      {"Style", "TS100"}, {"Color", "BLK"}, {"SizeCode", "M"}, {"Bundle", ""}, {"Eta", ""},
                      {"EtaForPrint", ""}, {"Id", "0"}, {"OverBookingLimit", "False"}});
    if (i != 1) items.push_back(item(code.c_str(), "upc", 2, 10, "10.00", "1"));
  }
  answer({{"Error", nullptr}, {"CustomerId", "C1002"}, {"StoreId", "C1002-2"}, {"CustomerOrderDiscountRate", "0"},
          {"PriceLevel", "2"}, {"SohCancelDate", ""}, {"EditOrderItemList", items}});
  t.app.delegate->AutoSaveFuncDataInit();
  OrderBackup::standard().attach(stored, {{defaults::backupCustomerId, "C1002"}, {defaults::backupStoreId, "C1002-2"},
                                          {defaults::backupPriceLevel, "2"}});
  OrderBackup::standard().settle();
  so().orderNumber = "30001";
  first->navigationController()->pushViewController(makeScreen("OrderListView"), false);
  OrderListViewController* list = nullptr;
  ASSERT_TRUE(t.app.runUntil([&] {
    list = t.top<OrderListViewController>();
    return list && list != first && t.calls("GetPrevOrderList") == 1 && t.app.delegate->activityHolds() == 0 &&
           list->lineCount() == std::size_t(kLines);
  })) << t.h->dump();
  t.waitForRequests();
  OrderBackup::standard().settle();
  const json cart = list->orderListArray();
  // The second held line of the code, then the order's lines, the first of them joined.
  ASSERT_EQ(text(cart[0], "Barcode"), twice);
  EXPECT_EQ(text(cart[0], "Qty"), "1");
  EXPECT_EQ(text(cart[0], "Descript"), "Stored tee");
  ASSERT_EQ(text(cart[1], "Barcode"), twice);
  EXPECT_EQ(text(cart[1], "Qty"), "3");
  EXPECT_EQ(text(cart[1], "Descript"), "Tee");
  for (std::size_t i = 2; i < cart.size(); ++i) ASSERT_EQ(text(cart[i], "Qty"), "3") << i;
  // 1 held unit and 3 of each of the 299 order lines.
  EXPECT_EQ(list->lbl_tPrice()->text(), "$8,980.00");
  EXPECT_EQ(list->orderListTableView()->numberOfRowsInSection(0), kLines);
  const json kept = OrderBackup::standard().read().values().value(defaults::backupOrderListArray, json());
  EXPECT_TRUE(kept == cart) << "the store holds " << kept.size() << " lines, the cart " << cart.size();
}

// An order opened by its number onto a stored order (a few lines stored, or a big stored order
// read on a worker first; the stored head without a number, or with another): the list goes on
// as that order, the store says so (also as the next start reads it), and its save edits the
// order instead of inserting a new one.
class PrevOrderSave : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(t.started);
    t.launch();
    first = t.walkToItemList("maple", {0, 0}, 1);
    ASSERT_NE(first, nullptr) << t.h->dump();
  }
  GlobalSO& so() { return t.app.delegate->globalSO(); }

  OrderRoadHarness t;
  OrderListViewController* first = nullptr;
};

TEST_F(PrevOrderSave, AnOrderOpenedOntoAStoredOrderIsSavedUnderItsNumber) {
  struct Case {
    int stored;
    const char* storedNumber;  // "" when the stored head has none
  } cases[] = {{3, ""}, {1000, "20777"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stored);
    t.server.withState([](backoffice::State& s) {
      s.salesOrders["20001"] = {{"OrderNumber", "20001"}, {"CustomerId", "C1002"}, {"StoreId", "C1002-2"},
                                {"PriceLevel", "2"},      {"Header", json::object()},
                                {"Items", json::array({{{"Barcode", "400000000002"}, {"Qty", "4"}, {"Price", "7.00"}}})}};
    });
    const int edits = t.calls("EditOrder"), inserts = t.calls("InsertOrder");
    t.app.delegate->AutoSaveFuncDataInit();
    json head{{defaults::backupCustomerId, "C1002"}, {defaults::backupStoreId, "C1002-2"}, {defaults::backupPriceLevel, "2"}};
    if (*c.storedNumber) head[defaults::backupOrderNumber] = c.storedNumber;
    OrderBackup::standard().attach(test_support::cartOfLines(c.stored), head);
    OrderBackup::standard().settle();
    so().orderNumber = "20001";
    first->navigationController()->pushViewController(makeScreen("OrderListView"), false);
    OrderListViewController* list = nullptr;
    ASSERT_TRUE(t.app.runUntil([&] {
      list = t.top<OrderListViewController>();
      return list && list != first && list->lineCount() == std::size_t(c.stored) + 1 &&
             !t.app.delegate->isActivityViewerShown();
    })) << t.h->dump();
    t.waitForRequests();
    EXPECT_EQ(so().orderNumber, "20001");
    EXPECT_EQ(list->lbl_topOrderInfo()->text().rfind("SO# 20001 ", 0), 0u) << list->lbl_topOrderInfo()->text();
    OrderBackup::standard().settle();
    OrderBackup::resetStandard();  // as the next start reads the files
    EXPECT_EQ(OrderBackup::standard().headValue(defaults::backupOrderNumber), json("20001"));
    EXPECT_TRUE(OrderBackup::standard().headValue(OrderBackup::kLinesComing).is_null());

    t.h->tap(list->btn_NextToGoToOrderInfoViewButton());
    OrderInfoViewController* header = nullptr;
    ASSERT_TRUE(t.app.runUntil([&] {
      header = t.top<OrderInfoViewController>();
      return header && !header->saveButton()->isHidden();
    })) << t.h->dump();
    ASSERT_TRUE(t.saveHeader(*header)) << t.h->dump();
    EXPECT_EQ(t.calls("InsertOrder"), inserts);
    ASSERT_EQ(t.calls("EditOrder"), edits + 1);
    const auto sent = t.server.received("EditOrder").back();
    EXPECT_EQ(sent.param("orderNumber"), "20001");
    EXPECT_EQ(json::parse(sent.param("editorderitems")).size(), std::size_t(c.stored) + 1);
    ASSERT_TRUE(t.alertTitled("SO# ") && t.press("OK") && t.waitForRequests()) << t.h->dump();
    for (int popped = 0; popped < 4 && t.top<OrderListViewController>() != first; ++popped) {
      first->navigationController()->popViewControllerAnimated(false);
      t.settle();
    }
    ASSERT_EQ(t.top<OrderListViewController>(), first) << t.h->dump();
  }
}

// Many read lines join the held ones a share a turn, behind the activity viewer: a scan of a
// held item between two shares, of a line joined already and of one still to join, adds to the
// line as any scan, and the store takes the joined cart whole.
TEST_F(PrevOrder, ScansBetweenTheSharesOfAJoinAddToTheirLines) {
  constexpr int kLines = 1000;  // a stored order read on a worker, taken up before the order is asked for
  const std::string joinedFirst = "400000000002", joinedLast = "400000000003";
  json stored = json::array(), items = json::array();
  for (int i = 0; i < kLines; ++i) {
    const std::string code = i == 0 ? joinedFirst : i == kLines - 1 ? joinedLast : "7000000" + std::to_string(10000 + i);
    stored.push_back({{"Kind", "upc"}, {"Barcode", code}, {"Descript", "Tee"}, {"Qty", "1"}, {"Price", "10.00"},
                      {"OrgPrice", "10.00"}, {"MinPrice", "6.80"}, {"extPrice", "10.00"}, {"Sum", "1"},
                      {"Style", "TS100"}, {"Color", "BLK"}, {"SizeCode", "M"}, {"Bundle", ""}, {"Eta", ""},
                      {"EtaForPrint", ""}, {"Id", "0"}, {"OverBookingLimit", "False"}});
    items.push_back(item(code.c_str(), "upc", 2, 10, "10.00", "1"));
  }
  answer({{"Error", nullptr}, {"CustomerId", "C1002"}, {"StoreId", "C1002-2"}, {"CustomerOrderDiscountRate", "0"},
          {"PriceLevel", "2"}, {"SohCancelDate", ""}, {"EditOrderItemList", items}});
  t.app.delegate->AutoSaveFuncDataInit();
  OrderBackup::standard().attach(stored, {{defaults::backupCustomerId, "C1002"}, {defaults::backupStoreId, "C1002-2"},
                                          {defaults::backupPriceLevel, "2"}});
  OrderBackup::standard().settle();
  bool paused = true;
  OrderListViewController::setJoinTurnsForTesting(50, [&] { return !paused; });
  struct Reset {
    ~Reset() { OrderListViewController::setJoinTurnsForTesting(0); }
  } reset;
  so().orderNumber = "30001";
  first->navigationController()->pushViewController(makeScreen("OrderListView"), false);
  auto* list = t.top<OrderListViewController>();
  ASSERT_TRUE(list && list != first) << t.h->dump();
  auto qty = [&](const std::string& code) {
    const int i = list->getItemIdxByBarcode(code);
    return i < 0 ? std::string("none") : text(list->orderListArray()[std::size_t(i)], "Qty");
  };
  // The first share joined, the rest waits: the order's line of a code still to join holds its
  // own quantity until the stored line's joins it.
  ASSERT_TRUE(t.app.runUntil([&] { return qty(joinedFirst) == "3"; })) << t.h->dump();
  ASSERT_EQ(qty(joinedLast), "2");
  ASSERT_GT(t.app.delegate->activityHolds(), 0u);
  for (const auto& scan : {std::pair<std::string, std::string>{joinedFirst, "4"}, {joinedLast, "3"}}) {
    const std::string& code = scan.first;
    const std::string& after = scan.second;
    const int asked = t.calls("GetPrice");
    t.app.devices->raiseBarcode(code);
    ASSERT_TRUE(t.app.runUntil([&] { return t.calls("GetPrice") == asked + 1 && qty(code) == after; }))
        << code << ": " << qty(code) << "\n" << t.h->dump();
  }
  // The order's last lines on screen while the rest joins (their held lines join last).
  ui::TableView& table = *list->orderListTableView();
  table.scrollToRowAtIndexPath({0, table.numberOfRowsInSection(0) - 1}, ui::ScrollPosition::Bottom, false);
  t.settle();
  paused = false;
  ASSERT_TRUE(t.app.runUntil([&] { return t.app.delegate->activityHolds() == 0; })) << t.h->dump();
  ASSERT_TRUE(t.h->tapBarItem(list->nextBarButtonItem()));
  t.settle();
  EXPECT_EQ(list->lineCount(), std::size_t(kLines));
  EXPECT_EQ(qty(joinedFirst), "4");
  EXPECT_EQ(qty(joinedLast), "4");
  EXPECT_EQ(qty("700000010001"), "3");
  // The table, updated row by row as each share joined, shows the joined cart: its rows, and
  // the lines in the rows on screen (shown through every share).
  ASSERT_EQ(table.numberOfRowsInSection(0), kLines);
  const auto onScreen = table.indexPathsForVisibleRows();
  ASSERT_FALSE(onScreen.empty());
  for (const ui::IndexPath& ip : onScreen) {
    auto* cell = dynamic_cast<CustomCellForOrderList*>(table.cellForRowAtIndexPath(ip));
    ASSERT_NE(cell, nullptr) << ip.row;
    EXPECT_EQ(cell->customQty().text(), text(list->orderListArray()[std::size_t(ip.row)], "Qty")) << ip.row;
  }
  OrderBackup::standard().settle();
  OrderBackup::resetStandard();  // as the next start reads the files
  EXPECT_EQ(OrderBackup::standard().read().values().value(defaults::backupOrderListArray, json()), list->orderListArray());
}

TEST_F(PrevOrder, ARealTimeDuplicateGetsItsServerCopyOnlyFromAnOrderThatLoaded) {
  t.server.withState([](backoffice::State& s) {
    s.salesOrders["20002"] = {{"OrderNumber", "20002"}, {"CustomerId", "C1001"}, {"StoreId", "C1001-1"},
                              {"PriceLevel", "1"},      {"Header", json::object()},
                              {"Items", json::array({{{"Barcode", "400000000002"}, {"Qty", "3"}, {"Price", "8.50"}}})}};
  });
  Settings& settings = t.app.delegate->settings();
  settings.realtimeSoFlag = true;
  settings.duplicateSoFlag = true;
  so().pDupNum = "20002";
  auto* list = open("20002");
  ASSERT_NE(list, nullptr);
  ASSERT_EQ(t.calls("InsertDupSO"), 1);
  const auto dup = t.server.received("InsertDupSO")[0];
  std::vector<std::string> names;
  for (auto& [k, v] : dup.params) names.push_back(k);
  EXPECT_EQ(names, (std::vector<std::string>{"login", "pDupNum", "customerId", "storeId", "priceLevel"}));
  EXPECT_EQ(dup.param("pDupNum"), "20002");
  const std::string copy = so().orderNumber;
  EXPECT_NE(copy, "20002");
  EXPECT_FALSE(list->isEditOrderMode());
  EXPECT_EQ(list->lbl_topOrderInfo()->text().rfind("Duplicated SO# " + copy, 0), 0u);
  EXPECT_EQ(t.serverOrders()[copy]["Items"].size(), 1u);
  EXPECT_EQ(list->lineCount(), 1u);
  list->navigationController()->popViewControllerAnimated(false);
  t.settle();

  // The order to duplicate cannot be loaded: no copy is made on the server.
  const size_t orders = t.serverOrders().size();
  list = open("88888");
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(t.calls("InsertDupSO"), 1);
  EXPECT_EQ(t.serverOrders().size(), orders);
}

}  // namespace
}  // namespace orvo
