// The item list in its modes and hand-offs: the real-time forms of the price request,
// sections by style in multi-colour mode, the stock pop-up's ordered sizes, the subtotal
// hand-off, and the camera by shake.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <optional>

#include "app/core/JsonClass.h"
#include "app/orders/OrderCart.h"
#include "app/orders/OrderScreens.h"
#include "app/orders/PriceClass.h"
#include "platform/foundation/Clock.h"
#include "app/core/OrderBackup.h"
#include "testing/backoffice/Operations.h"
#include "testing/app/OrderRoadTestSupport.h"

namespace orvo {
namespace {
namespace order_list_modes_test {

using nlohmann::json;
using test_support::OrderRoadHarness;

std::string field(const json& line, const char* key) { return line.value(key, std::string("?")); }

// What the stock pop-up and the subtotal list are handed.
class RecordingStockPopup : public StandInViewController, public StockPopupReceiver {
 public:
  explicit RecordingStockPopup(std::string nib) : StandInViewController(std::move(nib)) {}
  void setBarcode(const std::string& v) override { got["barcode"] = v; }
  void setStyle(const std::string& v) override { got["style"] = v; }
  void setColor(const std::string& v) override { got["color"] = v; }
  void setOrderedQty(const std::string& v) override { got["orderedQty"] = v; }
  void setBundle(const std::string& v) override { got["bundle"] = v; }
  void setBundle_lbl(const std::string& v) override { got["bundle_lbl"] = v; }
  static inline json got = json::object();
};
class RecordingSubtotal : public StandInViewController, public SubtotalReceiver {
 public:
  explicit RecordingSubtotal(std::string nib) : StandInViewController(std::move(nib)) {}
  void setDateTotals(cart::DateTotals given) override { totals = std::move(given); }
  static inline std::optional<cart::DateTotals> totals;
};

class OrderListModes : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(t.started);
    auto& r = ui::ViewControllerRegistry::shared();
    r.add<RecordingStockPopup>("AtsViewController");
    r.add<RecordingSubtotal>("SubtotalViewController");
    RecordingStockPopup::got = json::object();
    RecordingSubtotal::totals.reset();
  }
  OrderListViewController* open() {
    t.launch();
    return t.walkToItemList("harbor o", {0, 0}, 0);
  }
  void scan(const std::string& code) {
    t.app.devices->raiseBarcode(code);
    t.waitForRequests();
  }
  json lastItems() {
    auto text = t.server.received("GetPrice").back().param("JsonItemsForRealtime");
    return json::parse(text);
  }

  foundation::ScopedManualClock clock;
  OrderRoadHarness t;
};

TEST_F(OrderListModes, RealTimePriceRequestsCarryTheNewOrderTheLineOrTheCode) {
  EXPECT_TRUE(t.defaults().setBool("RealtimeSoStatus", true).inForce());
  auto* list = open();
  ASSERT_NE(list, nullptr);
  GlobalSO& so = t.app.delegate->globalSO();
  so.loginID = "demo";
  so.orderTypeCode = "PRE";

  scan("400000000002");
  // An empty new order: its head, in this order.
  auto raw = t.server.received("GetPrice").back().param("JsonItemsForRealtime");
  EXPECT_LT(raw.find("\"DivisionCode\""), raw.find("\"WarehouseCode\""));
  EXPECT_LT(raw.find("\"StoreCode\""), raw.find("\"OrderType\""));
  EXPECT_EQ(lastItems(), json::parse(R"([{"NEWSO":{"DivisionCode":"01","WarehouseCode":"WH1","LoginUser":"demo",
      "CustomerCode":"C1001","StoreCode":"C1001-1","OrderType":"PRE"}}])"));
  // The server's new order number is taken.
  ASSERT_FALSE(so.orderNumber.empty());
  EXPECT_EQ(list->lbl_topOrderInfo()->text(), "SO# " + so.orderNumber + " \tPrice Level : 1");

  scan("400000000041");  // not in the cart: the code alone
  EXPECT_EQ(lastItems(), (json::array({{{so.orderNumber, {{"Barcode", "400000000041"}}}}})));
  EXPECT_EQ(t.server.received("GetPrice").back().param("EditOrderNum"), so.orderNumber);
  scan("400000000002");  // in the cart: its line with one more
  EXPECT_EQ(lastItems(),
            (json::array({{{so.orderNumber, {{"Barcode", "400000000002"}, {"Qty", "2"}, {"Price", "8.50"}}}}})));
  // Without the real-time switch the parameter is not sent at all (see the road test).
}

TEST_F(OrderListModes, MultiColourModeGroupsLinesByStyleAndDropsAnEmptiedSection) {
  EXPECT_TRUE(t.defaults().setBool("MultiColorSoStatus", true).inForce());
  auto* list = open();
  ASSERT_NE(list, nullptr);
  scan("400000000041");  // HD400
  scan("400000000002");  // TS100
  scan("400000000045");  // HD400 again, another colour: joins its style
  EXPECT_TRUE(t.h->tapBarItem(list->nextBarButtonItem()));
  t.settle();
  EXPECT_EQ(list->indexTitle(), (std::vector<std::string>{"HD400", "TS100"}));
  auto* table = list->orderListTableView();
  EXPECT_EQ(table->numberOfSections(), 2);
  EXPECT_EQ(table->numberOfRowsInSection(0), 2);
  EXPECT_EQ(table->sectionIndexTitles(), list->indexTitle());
  EXPECT_EQ(field(list->orderListArray()[1], "Barcode"), "400000000045");

  EXPECT_TRUE(t.h->swipeRow(*table, {1, 0}, ui::SwipeLeft));
  EXPECT_TRUE(t.h->tap(t.h->findLabel("Delete")));
  t.settle();
  EXPECT_EQ(table->numberOfSections(), 1);
  EXPECT_EQ(list->indexTitle(), std::vector<std::string>{"HD400"});
  EXPECT_EQ(list->lineCount(), 2u);
}

TEST_F(OrderListModes, MultiColourSectionsTakeTheLinesOfEveryStyleEqualToTheirsIgnoringCase) {
  // Styles alike but for case, accented and Greek capitals (the last one with a final
  // sigma) included; "e1" differs from "é1" by an accent, which is not case.
  const std::vector<std::pair<std::string, std::string>> styles = {
      {"ab1", "490000000001"}, {"\xC3\xA9" "1", "490000000002"},
      {"\xCE\xBF\xCE\xB4\xCE\xBF\xCF\x82", "490000000003"},  // οδος
      {"AB1", "490000000004"}, {"\xC3\x89" "1", "490000000005"},
      {"\xCE\x9F\xCE\x94\xCE\x9F\xCE\xA3", "490000000006"},  // ΟΔΟΣ
      {"e1", "490000000007"}};
  t.server.withState([&](backoffice::State& s) {
    for (const auto& [style, code] : styles) {
      json entry = s.catalogue.styles[0];
      entry["Style"] = style;
      entry["SizeList"] = json::array({"S"});
      entry["Colors"] = json::array({{{"Color", "BLK"},
                                      {"Sizes", json::array({{{"Size", "S"}, {"Barcode", code}, {"Ats", 5},
                                                              {"Ots", 5}, {"Ata", 5}}})}}});
      entry["Prepacks"] = json::array();
      s.catalogue.styles.push_back(entry);
    }
  });
  EXPECT_TRUE(t.defaults().setBool("MultiColorSoStatus", true).inForce());
  auto* list = open();
  ASSERT_NE(list, nullptr);
  for (const auto& [style, code] : styles) scan(code);
  EXPECT_TRUE(t.h->tapBarItem(list->nextBarButtonItem()));
  t.settle();
  ASSERT_EQ(list->lineCount(), styles.size());
  std::vector<std::string> titles;
  for (const auto& [style, code] : styles) titles.push_back(style);
  EXPECT_EQ(list->indexTitle(), titles);  // each spelling is a section of its own

  auto* table = list->orderListTableView();
  ASSERT_EQ(table->numberOfSections(), int(styles.size()));
  const std::vector<std::vector<std::string>> rows = {
      {"490000000001", "490000000004"}, {"490000000002", "490000000005"}, {"490000000003", "490000000006"},
      {"490000000001", "490000000004"}, {"490000000002", "490000000005"}, {"490000000003", "490000000006"},
      {"490000000007"}};
  for (int s = 0; s < int(styles.size()); ++s) {
    SCOPED_TRACE(titles[size_t(s)]);
    std::vector<std::string> codes;
    for (const json& line : list->getSearchIndexArray(s)) codes.push_back(field(line, "Barcode"));
    EXPECT_EQ(codes, rows[size_t(s)]);
    EXPECT_EQ(table->numberOfRowsInSection(s), int(rows[size_t(s)].size()));
  }
}

TEST_F(OrderListModes, StockPopupGetsTheCartsSizesOfTheStyleAndColour) {
  auto* list = open();
  ASSERT_NE(list, nullptr);
  scan("400000000003");  // TS100 BLK L
  scan("400000000002");  // TS100 BLK M
  scan("400000000002");
  t.h->tap(list->btn_ATSButton());
  t.settle();
  const json& got = RecordingStockPopup::got;
  EXPECT_EQ(got.value("barcode", ""), "400000000002");
  EXPECT_EQ(got.value("bundle", ""), "M");
  EXPECT_EQ(got.value("bundle_lbl", ""), "SizeCode  ");
  EXPECT_EQ(json::parse(got.value("orderedQty", "null")), json::parse(R"([{"L":"1"},{"M":"2"}])"));
  t.topScreen()->navigationController()->dismissViewControllerAnimated(false);
  t.settle();

  scan("500000000000");  // a prepack: its own quantity
  t.h->tap(list->btn_ATSButton());
  t.settle();
  EXPECT_EQ(RecordingStockPopup::got.value("bundle", ""), "TS100-PP1");
  EXPECT_EQ(RecordingStockPopup::got.value("bundle_lbl", ""), "Bundle  ");
  EXPECT_EQ(RecordingStockPopup::got.value("orderedQty", ""), "1");
}

TEST_F(OrderListModes, SubtotalGetsTheCartSummedByDateOrTheUserIsToldToCheck) {
  auto* list = open();
  ASSERT_NE(list, nullptr);
  scan("400000000002");
  scan("400000000002");
  scan("400000000014");
  EXPECT_TRUE(t.h->tapBarItem(list->nextBarButtonItem()));
  t.settle();
  ASSERT_TRUE(t.h->tap(list->footerImageView()));
  t.settle();
  // Read from the cart's lines where they are: a row a date, the cart's totals as the list's.
  ASSERT_TRUE(RecordingSubtotal::totals.has_value());
  const cart::DateTotals& got = *RecordingSubtotal::totals;
  long long lines = 0, packs = 0;
  for (const auto& row : got.rows()) {
    lines += row.lines;
    packs += row.packs;
  }
  EXPECT_EQ(lines, 2);
  EXPECT_EQ(packs, 3);
  EXPECT_EQ(std::to_string(got.totals().units), t.app.delegate->globalSO().orderTotalQty);
  EXPECT_EQ(centsToDecimal(got.totals().cents), t.app.delegate->globalSO().orderTotalExtPrice);
  t.topScreen()->navigationController()->dismissViewControllerAnimated(false);
  t.settle();

  // A restored line without its dates cannot be subtotalled: the next start offers the
  // unfinished order, whose line lacks them, and the footer tells the user to check.
  RecordingSubtotal::totals.reset();
  t.app.delegate->initFlag();
  t.app.root->dismissViewControllerAnimated(false);
  t.settle();
  OrderBackup::standard().update(
      {{"backupOrderListArray", json::array({{{"Barcode", "1"}, {"Qty", "1"}}})}, {"backupCustomerId", "C1001"}});
  t.openOrderType();
  ASSERT_TRUE(t.h->chooseRow(*t.top<SoOrderTypeViewController>()->tableView(), {0, 0}));
  t.settle();
  ASSERT_EQ(t.alertMessages(), std::vector<std::string>{"Do you want to load previous order list?"});
  t.press("Yes");
  // The stored order is read off the main thread; the item list opens with it.
  ASSERT_TRUE(t.app.runUntil([&] { return t.top<OrderListViewController>() != nullptr; })) << t.h->dump();
  auto* restored = t.top<OrderListViewController>();
  ASSERT_NE(restored, nullptr);
  ASSERT_EQ(restored->lineCount(), 1u);
  ASSERT_TRUE(t.h->tap(restored->footerImageView())) << t.h->dump();
  t.settle();
  EXPECT_EQ(t.alertMessages(), std::vector<std::string>{"Please check the subtotal in Orvo."});
  EXPECT_FALSE(RecordingSubtotal::totals.has_value());
}

TEST_F(OrderListModes, ShakeOpensTheCameraInCameraModeButNotWhileALineIsEdited) {
  auto* list = open();
  ASSERT_NE(list, nullptr);
  scan("400000000002");
  EXPECT_TRUE(t.h->tapBarItem(list->nextBarButtonItem()));
  t.settle();
  ASSERT_EQ(ui::Responder::firstResponder(), nullptr);  // nothing is being typed
  t.h->shake();
  t.settle();
  EXPECT_EQ(t.topScreen(), list);  // camera mode is off
  t.app.delegate->settings().isCameraScannerMode = true;
  ASSERT_TRUE(t.h->chooseRow(*list->orderListTableView(), {0, 0}));
  t.settle();
  t.h->shake();  // from the quantity field being edited, up to the screen
  t.settle();
  EXPECT_EQ(t.topScreen(), list);  // editing a line
  EXPECT_TRUE(t.h->tapBarItem(list->nextBarButtonItem()));
  t.settle();
  t.h->shake();
  t.settle();
  EXPECT_EQ(t.topScreen()->nibName(), "CameraScanViewController");
}

}  // namespace order_list_modes_test
}  // namespace
}  // namespace orvo
