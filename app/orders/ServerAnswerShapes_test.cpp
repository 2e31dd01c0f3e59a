// Answers of the back office whose order numbers, prices, quantities and stock figures come
// in another shape than their own (a word, a Boolean, a list, an object, blanks, a huge
// number, a number with two points, an exponent past a double), road by road through the
// screens: nothing of such a value is kept, shown as a number or sent back; the user is
// told; the cart stays as it was; and the road goes on once the server answers as it should.
#include <gtest/gtest.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "app/orders/OrderInfoViewController.h"
#include "app/orders/OrderListViewController.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/Values.h"
#include "testing/app/OrderRoadTestSupport.h"
#include "testing/app/ServerValuesSweepSupport.h"

namespace orvo {
namespace {
namespace server_answer_shapes_test {

using nlohmann::json;
using test_support::OrderRoadHarness;

struct Shape {
  const char* name;
  json value;
};

// Values that are no order number.
const std::vector<Shape>& wrongNumbers() {
  static const std::vector<Shape> shapes = {
      {"a word", "False"},
      {"a Boolean", true},
      {"a list", json::array({"77"})},
      {"an object", json{{"n", 77}}},
      {"blanks", "   "},
      {"a huge number", 1e308},
      {"two points", "12.3.4"},
      {"an exponent past a double", "1e400"},
      {"an error text", R"({"Error":"Customer on hold"})"},
      {"a line break", "12\n34"},
      {"a fraction", 77.5},
      {"zero", "0"},
  };
  return shapes;
}

// Values that are no stock figure.
const std::vector<Shape>& wrongFigures() {
  static const std::vector<Shape> shapes = {
      {"a word", "abc"},
      {"a Boolean", false},
      {"a list", json::array({5})},
      {"an object", json{{"n", 5}}},
      {"blanks", "  "},
      {"a huge number", 1e308},
      {"a huge text", "99999999999999999999"},
      {"two points", "12.3.4"},
      {"an exponent past a double", "1e400"},
  };
  return shapes;
}

std::string text(const json& o, const char* key) {
  auto it = o.find(key);
  return it == o.end() || !it->is_string() ? std::string("?") : it->get<std::string>();
}

bool contains(const std::string& s, const std::string& part) { return s.find(part) != std::string::npos; }

// What any request has sent to the server: none may carry `value` as an order number.
bool sentAsOrderNumber(const backoffice::BackOfficeServer& server, const std::string& value) {
  for (const auto& r : server.requests())
    for (const auto& [k, v] : r.params)
      if ((k == "OrderNum" || k == "OrderNumber" || k == "EditOrderNum") && v == value) return true;
  return false;
}

class RealTimeShapes : public ::testing::Test {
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
  // The one alert on screen, pressed away; its message ("" when there was not exactly one).
  std::string oneAlert() {
    const auto alerts = t.app.alerts();
    EXPECT_EQ(alerts.size(), 1u) << ::testing::PrintToString(t.alertMessages());
    if (alerts.size() != 1) return "";
    const std::string message = alerts[0].message;
    t.press("OK");
    return message;
  }
  // Pulls the list down and lets go: the whole cart is sent (a number asked for first when
  // the order has none); the refresh ends half a second later.
  void pull() {
    EXPECT_TRUE(t.h->swipe(list->orderListTableView(), ui::SwipeDown, 150));
    t.waitForRequests();
    t.h->advance(std::chrono::milliseconds(600));
    t.waitForRequests();
  }
  // NEXT of the item on display, if one is, and then the list's button: the header opens.
  bool headerReachable() {
    if (list->isDetailShowing()) next();
    if (!t.h->tap(list->btn_NextToGoToOrderInfoViewButton())) return false;
    t.settle();
    t.h->advance(std::chrono::milliseconds(100));
    t.waitForRequests();
    return t.top<OrderInfoViewController>() != nullptr;
  }

  foundation::ScopedManualClock clock;
  OrderRoadHarness t;
  OrderListViewController* list = nullptr;
};

// The first price answer of a new order opens it on the server and names its number.
TEST_F(RealTimeShapes, APriceAnswersOrderNumberOfTheWrongShapeIsRefusedAndTheNextScanOpensTheOrder) {
  for (const auto& s : wrongNumbers()) {
    SCOPED_TRACE(s.name);
    t.server.setFault("GetPrice", backoffice::Fault::withValue("RealTime", s.value));
    scan("400000000002");
    const std::string message = oneAlert();
    EXPECT_TRUE(contains(message, "\"RealTime\" is not an order number")) << message;
    EXPECT_EQ(so().orderNumber, "");
    EXPECT_TRUE(list->lineCount() == 0);
    EXPECT_EQ(list->lbl_topOrderInfo()->text().find("SO#"), std::string::npos) << list->lbl_topOrderInfo()->text();
  }
  EXPECT_EQ(t.calls("UpdateAllItemsForRealTime"), 0);
  EXPECT_EQ(t.calls("UpdateItemInfoForRealTime"), 0);
  // The server answers as it should: the same scan opens the order and makes the line.
  t.server.clearFaults();
  scan("400000000002");
  EXPECT_TRUE(t.app.alerts().empty()) << ::testing::PrintToString(t.alertMessages());
  ASSERT_FALSE(so().orderNumber.empty());
  EXPECT_EQ(list->lineCount(), 1u);
  EXPECT_TRUE(headerReachable()) << t.h->dump();
}

// Stock and earlier-order figures of a price answer are refused with the answer.
TEST_F(RealTimeShapes, APriceAnswersFiguresOfTheWrongShapeAreRefusedAndTheCartStays) {
  scan("400000000002");
  ASSERT_EQ(list->lineCount(), 1u);
  const json cart = list->orderListArray();
  const std::string number = so().orderNumber;
  for (const char* key : {"Ats", "Ots", "BeforeTotal", "BeforeTime"})
    for (const auto& s : wrongFigures()) {
      SCOPED_TRACE(std::string(key) + ": " + s.name);
      t.server.setFault("GetPrice", backoffice::Fault::withValue(key, s.value));
      scan("400000000003");
      const std::string message = oneAlert();
      EXPECT_TRUE(contains(message, std::string("\"") + key + "\" is not")) << message;
      EXPECT_EQ(list->orderListArray(), cart);
      EXPECT_EQ(so().orderNumber, number);
    }
  for (const auto& s : wrongNumbers()) {
    SCOPED_TRACE(std::string("BeforeOrderNum: ") + s.name);
    if (s.value == json("0")) continue;  // no earlier order
    t.server.setFault("GetPrice", backoffice::Fault::withValue("BeforeOrderNum", s.value));
    scan("400000000003");
    EXPECT_TRUE(contains(oneAlert(), "\"BeforeOrderNum\" is not an order number"));
    EXPECT_EQ(list->orderListArray(), cart);
  }
  for (const json& limit : {json("many"), json(true), json::array({3}), json("  "), json("1e400"), json("3.5")}) {
    SCOPED_TRACE("OverBookingLimit: " + limit.dump());
    const json overBooking{{"OverBookingMsg", ""}, {"OverBookingLimit", limit}};
    t.server.setFault("GetPrice", backoffice::Fault::withValue("OverBooking", overBooking.dump()));
    scan("400000000003");
    EXPECT_TRUE(contains(oneAlert(), "\"OverBookingLimit\" is not a booking limit"));
    EXPECT_EQ(list->orderListArray(), cart);
  }
  t.server.clearFaults();
  scan("400000000003");
  EXPECT_TRUE(t.app.alerts().empty()) << ::testing::PrintToString(t.alertMessages());
  EXPECT_EQ(list->lineCount(), 2u);
}

// An order without a number asks for one before the whole cart goes; an answer that is no
// order number leaves it without one, and the next NEXT asks again.
TEST_F(RealTimeShapes, ANewNumberOfTheWrongShapeLeavesTheOrderWithoutOneAndNextAsksAgain) {
  t.server.setFault("GetPrice", backoffice::Fault::withValue("RealTime", ""));  // the server opened none
  scan("400000000002");
  ASSERT_EQ(so().orderNumber, "");
  ASSERT_EQ(list->lineCount(), 1u);
  const json cart = list->orderListArray();
  const std::vector<std::string> texts = {"False", "true", "   ", "12\n34", R"(["77"])", R"({"n":77})", "12.3.4",
                                          "1e400", "99999999999999999999999", "-5", R"({"Error":"Customer on hold"})"};
  for (const auto& answer : texts) {
    SCOPED_TRACE(answer);
    t.server.setFault("GetNewSOnumberWithSOH", backoffice::Fault::result(answer));
    // NEXT of the item on display the first time, a pull to refresh after that.
    if (list->isDetailShowing())
      next();
    else
      pull();
    const std::string message = oneAlert();
    if (answer.find("Customer on hold") != std::string::npos)
      EXPECT_EQ(message.rfind("Customer on hold\n", 0), 0u) << message;
    else
      EXPECT_TRUE(contains(message, "The server's new order number could not be read")) << message;
    EXPECT_TRUE(contains(message, "your order will be saved after you tap the 'Save' button")) << message;
    EXPECT_EQ(so().orderNumber, "");
    EXPECT_EQ(list->orderListArray(), cart);
    EXPECT_EQ(t.top<OrderListViewController>(), list);
    EXPECT_FALSE(sentAsOrderNumber(t.server, answer));
  }
  EXPECT_EQ(t.calls("UpdateAllItemsForRealTime"), 0);
  t.server.clearFaults();
  pull();
  EXPECT_TRUE(t.app.alerts().empty()) << ::testing::PrintToString(t.alertMessages());
  ASSERT_FALSE(so().orderNumber.empty());
  ASSERT_TRUE(headerReachable()) << t.h->dump();
  EXPECT_EQ(t.server.received("UpdateAllItemsForRealTime").back().param("OrderNum"), so().orderNumber);
  EXPECT_EQ(t.serverOrders()[so().orderNumber]["Items"].size(), 1u);
}

// Fresh stock figures come with the whole-cart send and with the update of one line.
TEST_F(RealTimeShapes, StockFiguresOfTheWrongShapeAreNotStoredAndTheLineKeepsItsOwn) {
  scan("400000000002");
  next();
  ASSERT_FALSE(so().orderNumber.empty());
  const std::string code = "400000000002";
  const std::string ats = text(list->orderListArray()[0], "Ats");
  const std::string ots = text(list->orderListArray()[0], "Ots");
  auto figures = [](const char* key, const json& value) {
    json f{{"Ats", "5"}, {"AtsStatus", "True"}, {"Ots", "6"}, {"OtsStatus", "True"},
           {"OverBooking", R"({"OverBookingMsg":"","OverBookingLimit":"False"})"}};
    if (std::string(key) == "OverBookingLimit")
      f["OverBooking"] = json{{"OverBookingMsg", ""}, {"OverBookingLimit", value}}.dump();
    else
      f[key] = value;
    return f;
  };
  for (const char* key : {"Ats", "Ots", "OverBookingLimit"})
    for (const auto& s : wrongFigures()) {
      SCOPED_TRACE(std::string(key) + ": " + s.name);
      const json f = figures(key, s.value);
      // The whole cart, sent by a pull to refresh...
      t.server.setFault("UpdateAllItemsForRealTime", backoffice::Fault::reshaped([f, code](json& a) {
                          a["Stocks"] = json{{code, f.dump()}}.dump();
                        }));
      ASSERT_TRUE(t.h->swipe(list->orderListTableView(), ui::SwipeDown, 150));
      t.waitForRequests();
      t.h->advance(std::chrono::milliseconds(600));
      std::string message = oneAlert();
      EXPECT_TRUE(contains(message, "stock figures for " + code + " that could not be read")) << message;
      EXPECT_EQ(text(list->orderListArray()[0], "Ats"), ats);
      EXPECT_EQ(text(list->orderListArray()[0], "Ots"), ots);
      EXPECT_NE(text(list->orderListArray()[0], "OverBookingLimit"), foundation::textValue(s.value));
      // ...and one more of the line on display.
      t.server.setFault("UpdateItemInfoForRealTime",
                        backoffice::Fault::reshaped([f](json& a) { a["Stocks"] = f.dump(); }));
      const json before = list->orderListArray()[0];
      scan(code);
      message = oneAlert();
      EXPECT_TRUE(contains(message, "stock figures for " + code + " that could not be read")) << message;
      EXPECT_EQ(text(list->orderListArray()[0], "Ats"), text(before, "Ats"));
      EXPECT_EQ(list->lbl_ats()->text(), text(before, "Ats"));
      t.server.clearFaults();
      next();
    }
  // Well-formed figures are taken.
  t.server.setFault("UpdateAllItemsForRealTime", backoffice::Fault::reshaped([&](json& a) {
                      a["Stocks"] = json{{code, figures("Ats", "-2").dump()}}.dump();
                    }));
  ASSERT_TRUE(t.h->swipe(list->orderListTableView(), ui::SwipeDown, 150));
  t.waitForRequests();
  t.h->advance(std::chrono::milliseconds(600));
  EXPECT_TRUE(t.app.alerts().empty()) << ::testing::PrintToString(t.alertMessages());
  EXPECT_EQ(text(list->orderListArray()[0], "Ats"), "-2");
}

// "Stocks" of every wrong shape, in the whole-cart send and in the update of one line, is
// refused by name where the answer enters: the line keeps its figures and statuses, and no
// "(null)" reaches the line, the screen or the next scan's alert.
TEST_F(RealTimeShapes, StocksOfEveryWrongShapeAreRefusedByNameAndNoNullIsStored) {
  scan("400000000002");
  next();
  ASSERT_FALSE(so().orderNumber.empty());
  const std::string code = "400000000002";
  const json good{{"Ats", "5"}, {"AtsStatus", "True"}, {"Ots", "6"}, {"OtsStatus", "True"},
                  {"OverBooking", R"({"OverBookingMsg":"","OverBookingLimit":"False"})"}};
  auto without = [&](const char* key) {
    json f = good;
    f.erase(key);
    return f.dump();
  };
  auto with = [&](const char* key, const json& v) {
    json f = good;
    f[key] = v;
    return f.dump();
  };
  struct Case {
    std::string name;
    json item;         // the one item's value (text or other); null: "Stocks" itself below
    json stocks;       // "Stocks" as it comes, when `item` is null
    std::string named; // what the message names
  };
  const std::vector<Case> cases = {
      {"Stocks a list", nullptr, "[1]", "\"Stocks\""},
      {"Stocks no JSON", nullptr, "garbage", "\"Stocks\""},
      {"Stocks a number", nullptr, "5", "\"Stocks\""},
      {"Stocks an object given whole", nullptr, json{{"c", 1}}, "\"Stocks\""},
      {"an item a word", "x", nullptr, "\"Stocks\""},
      {"an item a number", 5, nullptr, "\"Stocks\""},
      {"an item a list", "[1]", nullptr, "\"Stocks\""},
      {"an item an empty record", "{}", nullptr, "is missing"},
      {"an item without AtsStatus", without("AtsStatus"), nullptr, "\"AtsStatus\" is missing"},
      {"an item without OtsStatus", without("OtsStatus"), nullptr, "\"OtsStatus\" is missing"},
      {"an item without Ats", without("Ats"), nullptr, "\"Ats\" is missing"},
      {"an item without its booking record", without("OverBooking"), nullptr, "\"OverBooking\" is missing"},
      {"a booking record that is no record", with("OverBooking", "x"), nullptr, "\"OverBooking\""},
  };
  auto noNull = [&] {
    const json first = list->orderListArray()[0];
    for (auto& [key, value] : first.items())
      EXPECT_NE(foundation::textValue(value), "(null)") << key;
    EXPECT_EQ(t.h->dump().find("(null)"), std::string::npos) << t.h->dump();
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (list->isDetailShowing()) next();
    const json before = list->orderListArray()[0];
    // The whole cart, sent by a pull to refresh: "Stocks" maps each code to its item.
    const json whole = c.item.is_null() ? c.stocks : json(json{{code, c.item}}.dump());
    t.server.setFault("UpdateAllItemsForRealTime",
                      backoffice::Fault::reshaped([whole](json& a) { a["Stocks"] = whole; }));
    ASSERT_TRUE(t.h->swipe(list->orderListTableView(), ui::SwipeDown, 150));
    t.waitForRequests();
    t.h->advance(std::chrono::milliseconds(600));
    // The message, then the server answers well again and the device's lines go to it.
    t.server.clearFaults();
    std::string message = oneAlert();
    t.waitForRequests();
    t.app.dismissAlerts();
    EXPECT_TRUE(contains(message, "UpdateAllItemsForRealTime could not be used")) << message;
    EXPECT_TRUE(contains(message, c.named)) << message;
    for (const char* key : {"Ats", "AtsStatus", "Ots", "OtsStatus", "OverBookingMsg"})
      EXPECT_EQ(text(list->orderListArray()[0], key), text(before, key)) << key;
    noNull();
    pull();
    EXPECT_TRUE(t.app.alerts().empty()) << ::testing::PrintToString(t.alertMessages());
    // One line: "Stocks" is the item itself (a map's shapes are the item's there).
    if (!c.item.is_null() || c.stocks.is_string()) {
      const json one = c.item.is_null() ? c.stocks : c.item;
      const json shown = list->orderListArray()[0];
      t.server.setFault("UpdateItemInfoForRealTime", backoffice::Fault::reshaped([one](json& a) { a["Stocks"] = one; }));
      scan(code);
      t.server.clearFaults();
      message = oneAlert();
      t.waitForRequests();
      t.app.dismissAlerts();
      EXPECT_TRUE(contains(message, "UpdateItemInfoForRealTime could not be used")) << message;
      EXPECT_TRUE(contains(message, c.named)) << message;
      for (const char* key : {"Ats", "AtsStatus", "Ots", "OtsStatus", "OverBookingMsg"})
        EXPECT_EQ(text(list->orderListArray()[0], key), text(shown, key)) << key;
      noNull();
      if (list->isDetailShowing()) next();
      pull();
      t.app.dismissAlerts();
    }
    // The next scan of the item shows no "(null)".
    scan(code);
    for (const auto& m : t.alertMessages()) EXPECT_EQ(m.find("(null)"), std::string::npos) << m;
    t.app.dismissAlerts();
    t.waitForRequests();
    noNull();
  }
}

// The duplicate-item answer names the order the server made for a new order's first line.
TEST_F(RealTimeShapes, ADuplicateItemAnswersOrderNumberOfTheWrongShapeIsNotTakenAndTheOrderGoesOn) {
  t.app.delegate->settings().dupItemHandlingFlag = true;
  for (const auto& s : wrongNumbers()) {
    SCOPED_TRACE(s.name);
    // A prepack that the customer already holds on an open order, on an order without a number.
    t.server.setFault("GetPrice", backoffice::Fault::reshaped([](json& a) {
                        a["RealTime"] = "";
                        a["BeforeTotal"] = 2;
                        a["BeforeTime"] = 1;
                        a["BeforeOrderNum"] = "20009";
                      }));
    t.server.setFault("UpdateDupItemHandlingForRealTime", backoffice::Fault::withValue("OrderNumber", s.value));
    scan("500000000000");
    ASSERT_TRUE(t.press("Yes")) << ::testing::PrintToString(t.alertMessages());
    t.waitForRequests();
    const std::string message = oneAlert();
    EXPECT_TRUE(contains(message, "The server's new order number could not be read")) << message;
    EXPECT_EQ(so().orderNumber, "");
    EXPECT_EQ(list->lineCount(), 1u);  // the line stays on the device
    EXPECT_FALSE(sentAsOrderNumber(t.server, foundation::textValue(s.value)));
    // The line off the cart, the order still without a number (the server refuses one), and
    // another code on display, so that the next case asks the server again.
    t.server.clearFaults();
    t.server.setFault("GetNewSOnumberWithSOH", backoffice::Fault::result("0"));
    if (list->isDetailShowing()) next();
    t.app.dismissAlerts();
    t.settle();
    EXPECT_TRUE(t.h->swipeRow(*list->orderListTableView(), {0, 0}, ui::SwipeLeft)) << t.h->dump();
    EXPECT_TRUE(t.h->tap(t.h->findLabel("Delete")));
    t.waitForRequests();
    t.app.dismissAlerts();
    ASSERT_TRUE(list->lineCount() == 0);
    t.server.setFault("GetPrice", backoffice::Fault::withValue("Error", "Item 1 is not found."));
    scan("1");
    t.app.dismissAlerts();
    t.server.clearFaults();
  }
  // With a readable number the line goes under it.
  scan("500000000000");
  ASSERT_FALSE(so().orderNumber.empty());
  ASSERT_TRUE(headerReachable()) << t.h->dump();
}

// ----- An existing order loaded for editing or duplicating

json orderItem(const char* code, json qty, json price) {
  return {{"Code", code},         {"Id", "7"},           {"Kind", "upc"},         {"Descript", "Tee"},
          {"Ats", "3"},           {"AtsStatus", "True"}, {"Ots", "9"},            {"OtsStatus", "True"},
          {"Sum", "1"},           {"Qty", qty},          {"Price", price},        {"OrgPrice", "8.50"},
          {"MinPrice", "6.80"},   {"Color", "BLK"},      {"MultiColor", ""},      {"Bundle", ""},
          {"Style", "TS100"},     {"CancelDate", "09/01/2026"}, {"SizeCode", "M"},
          {"OverBooking", R"({"OverBookingMsg":"","OverBookingLimit":"False"})"}};
}

class LoadedOrderShapes : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(t.started);
    t.launch();
    first = t.walkToItemList("harbor o", {0, 0}, 0);
    ASSERT_NE(first, nullptr) << t.h->dump();
    t.server.withState([](backoffice::State& s) {
      s.salesOrders["20002"] = {{"OrderNumber", "20002"}, {"CustomerId", "C1001"}, {"StoreId", "C1001-1"},
                                {"PriceLevel", "1"},      {"Header", json::object()},
                                {"Items", json::array({{{"Barcode", "400000000002"}, {"Qty", "3"}, {"Price", "8.50"}},
                                                       {{"Barcode", "400000000003"}, {"Qty", "2"}, {"Price", "8.50"}}})}};
    });
  }
  GlobalSO& so() { return t.app.delegate->globalSO(); }
  // A new item list opened on order `number`, as the selector opens one.
  OrderListViewController* open(const std::string& number) {
    const std::string dupNum = so().pDupNum;
    t.app.delegate->AutoSaveFuncDataInit();
    so().pDupNum = dupNum;
    so().orderNumber = number;
    first->navigationController()->pushViewController(makeScreen("OrderListView"), false);
    t.waitForRequests();
    t.waitForRequests();
    return t.top<OrderListViewController>();
  }

  foundation::ScopedManualClock clock;
  OrderRoadHarness t;
  OrderListViewController* first = nullptr;
};

TEST_F(LoadedOrderShapes, UnreadableLinesAreNamedNothingIsLoadedAndTheOrderCanBeOpenedAgain) {
  struct Case {
    const char* key;
    json value;
  };
  std::vector<Case> cases;
  for (const char* key : {"Qty", "Price"})
    for (const auto& s : wrongFigures()) cases.push_back({key, s.value});
  for (const char* key : {"OrgPrice", "MinPrice", "Sum", "Ats", "Ots"})
    for (const json& v : {json("abc"), json::array({5}), json("12.3.4"), json("1e400")}) cases.push_back({key, v});
  for (const json& v : {json("x5"), json(-3), json(2.5), json(1e10)}) cases.push_back({"Qty", v});
  for (const json& v : {json("-1.00"), json(-4)}) cases.push_back({"Price", v});
  for (const json& v : {json(nullptr), json(""), json("  "), json::array({"7"}), json(true)}) cases.push_back({"Id", v});
  const json before = t.serverOrders()["20002"];
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.key) + " " + c.value.dump());
    json bad = orderItem("400000000003", "2", "8.50");
    bad[c.key] = c.value;
    t.server.setFault("GetPrevOrderList",
                      backoffice::Fault::reshaped([bad](json& a) {
                        a["EditOrderItemList"] = json::array({orderItem("400000000002", "3", "8.50"), bad});
                      }));
    auto* list = open("20002");
    ASSERT_NE(list, nullptr);
    const auto alerts = t.app.alerts();
    ASSERT_EQ(alerts.size(), 1u) << ::testing::PrintToString(t.alertMessages());
    const std::string& message = alerts[0].message;
    EXPECT_TRUE(contains(message, std::string("The server's answer to GetPrevOrderList could not be used: \"") + c.key +
                                      "\" is"))
        << message;
    EXPECT_TRUE(list->lineCount() == 0);
    EXPECT_TRUE(list->editedPriceArray().empty());
    t.press("OK");  // back to where the order was chosen
    EXPECT_EQ(t.top<OrderListViewController>(), first);
  }
  // The head too: a customer that is no id loads nothing.
  for (const json& id :
       {json(""), json("  "), json(true), json::array({"C1001"}), json{{"Id", "C1001"}}, json(R"(["C1001"])")}) {
    SCOPED_TRACE("CustomerId " + id.dump());
    const std::string customer = so().customerID;
    t.server.setFault("GetPrevOrderList", backoffice::Fault::withValue("CustomerId", id));
    auto* list = open("20002");
    ASSERT_NE(list, nullptr);
    EXPECT_TRUE(contains(t.alertMessages().at(0), "\"CustomerId\" is")) << t.alertMessages().at(0);
    EXPECT_TRUE(list->lineCount() == 0);
    EXPECT_EQ(so().customerID, customer);
    t.press("OK");
  }
  // Nothing was saved over the server's order.
  EXPECT_EQ(t.serverOrders()["20002"], before);
  EXPECT_EQ(t.calls("UpdateOrder") + t.calls("InsertOrder") + t.calls("InsertOrderItems"), 0);
  // Read whole, it loads.
  t.server.clearFaults();
  auto* list = open("20002");
  ASSERT_NE(list, nullptr);
  EXPECT_TRUE(t.app.alerts().empty()) << ::testing::PrintToString(t.alertMessages());
  EXPECT_EQ(list->lineCount(), 2u);
}

// A real-time duplicate works on the server's copy, named by "InsertDupSO": a name that is
// no order number leaves the copy without one, never working on the original.
TEST_F(LoadedOrderShapes, ADuplicatesNumberOfTheWrongShapeNeverTurnsTheCopyOntoTheOriginal) {
  Settings& settings = t.app.delegate->settings();
  settings.realtimeSoFlag = true;
  settings.duplicateSoFlag = true;
  so().pDupNum = "20002";
  const json original = t.serverOrders()["20002"];
  for (const auto& s : wrongNumbers()) {
    SCOPED_TRACE(s.name);
    t.server.setFault("InsertDupSO", backoffice::Fault::withValue("SO", s.value));
    auto* list = open("20002");
    ASSERT_NE(list, nullptr);
    const auto messages = t.alertMessages();
    ASSERT_EQ(messages.size(), 1u) << ::testing::PrintToString(messages);
    EXPECT_TRUE(contains(messages[0], "The duplicate order's number could not be read")) << messages[0];
    t.press("OK");
    EXPECT_EQ(so().orderNumber, "");
    EXPECT_EQ(list->lineCount(), 2u);  // the lines to copy are on the device
    // Leaving deletes nothing on the server: the copy has no number, the original is kept.
    EXPECT_TRUE(t.h->tapBarItem(list->backBarButtonItem()));
    t.settle();
    if (!t.app.alerts().empty()) t.press("Yes");
    t.waitForRequests();
    t.app.dismissAlerts();
    EXPECT_EQ(t.calls("DeleteSoForRealTime"), 0);
    EXPECT_EQ(t.serverOrders()["20002"], original);
    if (t.top<OrderListViewController>() == list) list->navigationController()->popViewControllerAnimated(false);
    t.settle();
  }
  // The copy goes on under a number of its own once the server gives one.
  t.server.setFault("InsertDupSO", backoffice::Fault::withValue("SO", "False"));
  auto* list = open("20002");
  ASSERT_NE(list, nullptr);
  t.press("OK");
  t.server.clearFaults();
  // A pull to refresh sends the lines: the copy gets a number of its own first.
  ASSERT_TRUE(t.h->swipe(list->orderListTableView(), ui::SwipeDown, 150));
  t.waitForRequests();
  t.h->advance(std::chrono::milliseconds(600));
  t.waitForRequests();
  ASSERT_FALSE(so().orderNumber.empty());
  EXPECT_NE(so().orderNumber, "20002");
  EXPECT_EQ(t.serverOrders()[so().orderNumber]["Items"].size(), 2u);
  EXPECT_EQ(t.serverOrders()["20002"], original);
}

// ----- A typed unit price

TEST(TypedPriceShapes, APriceTheOrderCannotHoldIsRefusedOnEntry) {
  foundation::ScopedManualClock clock;
  OrderRoadHarness t;
  ASSERT_TRUE(t.started);
  t.launch();
  auto* list = t.walkToItemList("harbor o", {0, 0}, 0);
  ASSERT_NE(list, nullptr) << t.h->dump();
  t.app.devices->raiseBarcode("400000000002");
  t.waitForRequests();
  t.app.devices->raiseBarcode("400000000002");
  t.waitForRequests();
  const json cart = list->orderListArray();
  const GlobalSO& so = t.app.delegate->globalSO();
  const std::string total = so.orderTotalExtPrice;
  ASSERT_TRUE(t.h->tap(list->btn_EditPriceButton()));
  t.settle();
  ASSERT_TRUE(list->isEditPriceShowing());
  auto typePrice = [&](const std::string& price) {
    EXPECT_TRUE(t.h->tap(list->txt_editPrice()));
    t.h->deleteBackward(int(list->txt_editPrice()->text().size()));
    t.h->typeText(price);
    EXPECT_TRUE(t.h->tap(list->btn_editPriceSaveButton()));
    t.settle();
  };
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"99999999999999999999999", "The unit price should be $10000000.00 or less."},
      {"10000000.01", "The unit price should be $10000000.00 or less."},
      {"12.3.4", "The unit price \"12.3.4\" is not a price."},
      {"..", "The unit price \"..\" is not a price."},
      {"", "Please enter a unit price."},
  };
  for (const auto& [typed, message] : cases) {
    SCOPED_TRACE(typed);
    typePrice(typed);
    EXPECT_EQ(t.alertMessages(), std::vector<std::string>{message});
    t.press("OK");
    EXPECT_TRUE(list->isEditPriceShowing());
    EXPECT_EQ(list->txt_editPrice()->text(), "8.50");
    EXPECT_EQ(list->orderListArray(), cart);
    EXPECT_TRUE(list->editedPriceArray().empty());
    EXPECT_EQ(so.orderTotalExtPrice, total);
  }
  // The largest price is taken, with its extended price and total in full.
  typePrice("10000000");
  EXPECT_TRUE(t.app.alerts().empty()) << ::testing::PrintToString(t.alertMessages());
  EXPECT_FALSE(list->isEditPriceShowing());
  EXPECT_EQ(text(list->orderListArray()[0], "Price"), "10000000.00");
  EXPECT_EQ(text(list->orderListArray()[0], "extPrice"), "20000000.00");
  EXPECT_EQ(so.orderTotalExtPrice, "20000000.00");
}

// Every key of the duplicate's answer in every wrong shape a server can give it: a
// real-time duplicate of a saved order opened for each try, then left.
TEST_F(LoadedOrderShapes, ADuplicatesAnswerInEveryWrongShapeLeavesTheOriginalAlone) {
  using namespace test_support::server_values_sweep;
  const json original = t.serverOrders()["20002"];
  OrderListViewController* list = nullptr;
  Road road{"InsertDupSO",
            [&] { return true; },
            [&] {
              t.app.delegate->settings().realtimeSoFlag = true;
              t.app.delegate->settings().duplicateSoFlag = true;
              so().pDupNum = "20002";
              list = open("20002");
            },
            [&] { return list && !so().orderNumber.empty() && so().orderNumber != "20002"; },
            [&] {
              if (t.top<OrderListViewController>() == list && t.h->tapBarItem(list->backBarButtonItem())) {
                t.settle();
                if (!t.app.alerts().empty()) t.press("Yes");
                t.waitForRequests();
              }
              t.app.dismissAlerts();
              while (t.top<OrderListViewController>() && t.top<OrderListViewController>() != first) {
                first->navigationController()->popViewControllerAnimated(false);
                t.settle();
              }
              EXPECT_EQ(t.serverOrders()["20002"], original);
            }};
  Sweep<OrderRoadHarness>(t).run(road);
}

}  // namespace server_answer_shapes_test
}  // namespace
}  // namespace orvo
