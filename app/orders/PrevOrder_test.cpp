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

// A saved order opened while another order is stored in the store's place, which the user did
// not take up (the selector's offer is the one road by which a stored order becomes a screen's):
// the list opens with the saved order's lines alone, whatever the stored order holds (lines of
// other items, of the saved order's own items, a big order), and once the saved order is stored
// in its place the stored order waits whole, with its customer, to be offered at the selector.
TEST_F(PrevOrder, ASavedOrderOpenedWhileAnotherIsStoredTakesNoneOfItsLines) {
  struct Case {
    const char* name;
    int stored;
    bool ownItems;  // the stored lines are of the saved order's items
  } const cases[] = {{"a few lines of other items", 2, false},
                     {"lines of the saved order's own items", 3, true},
                     {"a big order", 1200, false}};
  json items = json::array();
  for (int i = 0; i < 3; ++i)
    items.push_back(item(("7000000" + std::to_string(10000 + i)).c_str(), "upc", 2, 10, "10.00", "1"));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    json stored = test_support::cartOfLines(c.stored);
    if (c.ownItems)
      for (std::size_t i = 0; i < stored.size(); ++i) stored[i]["Barcode"] = items[i]["Code"];
    answer({{"Error", nullptr}, {"CustomerId", "C1002"}, {"StoreId", "C1002-2"}, {"CustomerOrderDiscountRate", "0"},
            {"PriceLevel", "2"}, {"SohCancelDate", ""}, {"EditOrderItemList", items}});
    t.app.delegate->AutoSaveFuncDataInit();
    OrderBackup::standard().attach(stored, {{defaults::backupCustomerId, "C1003"}, {defaults::backupStoreId, "C1003-1"},
                                            {defaults::backupPriceLevel, "1"},
                                            {OrderBackup::kBackOffice, OrderBackup::backOfficeInForce()}});
    OrderBackup::standard().settle();
    so().orderNumber = "30001";
    first->navigationController()->pushViewController(makeScreen("OrderListView"), false);
    OrderListViewController* list = nullptr;
    ASSERT_TRUE(t.app.runUntil([&] {
      list = t.top<OrderListViewController>();
      return list && list != first && !t.app.delegate->isActivityViewerShown() &&
             OrderBackup::standard().headValue(defaults::backupOrderNumber) == json("30001");
    })) << t.h->dump();
    OrderBackup::standard().settle();
    std::vector<std::string> codes;
    for (const auto& l : list->orderListArray()) {
      codes.push_back(text(l, "Barcode"));
      EXPECT_EQ(text(l, "Qty"), "2") << text(l, "Barcode");
    }
    EXPECT_EQ(codes, (std::vector<std::string>{"700000010000", "700000010001", "700000010002"}));
    EXPECT_EQ(so().customerID, "C1002");
    OrderBackup::resetStandard();  // as the next start reads the files
    const json values = OrderBackup::standard().read().values();
    EXPECT_EQ(values.value(defaults::backupOrderListArray, json()), list->orderListArray());
    const json waiting = values.value(OrderBackup::kLinesWaiting, json());
    ASSERT_TRUE(waiting.is_array() && waiting.size() == 1) << waiting.dump().substr(0, 500);
    EXPECT_EQ(waiting[0].value("backOffice", json()), json(OrderBackup::backOfficeInForce()));
    EXPECT_EQ(waiting[0]["values"].value(defaults::backupOrderListArray, json()), stored);
    EXPECT_EQ(waiting[0]["values"].value(defaults::backupCustomerId, json()), json("C1003"));
    first->navigationController()->popViewControllerAnimated(false);
    t.settle();
    // The next case starts from an empty store.
    OrderBackup::standard().update({{OrderBackup::kLinesWaiting, nullptr}});
  }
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
