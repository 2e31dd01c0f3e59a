// Every field of the order screens that shows a pad takes what that pad gives, reached as a user
// reaches it: the item list's quantity (typed on a number pad, or on the camera's number pad),
// a colour's quantity on the multi-colour grid, the unit price, the order header's phone and the
// order selector's SO# in the camera scanner mode. Each row names the pad the field must show;
// the table of texts and what each pad lets in is the harness's (PadEntries.h).
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "app/orders/CustomCellForMultiColor.h"
#include "app/orders/MultiColorTableView.h"
#include "app/orders/OrderInfoViewController.h"
#include "app/orders/SoSelectorViewController.h"
#include "platform/foundation/Clock.h"
#include "platform/ui/harness/PadEntries.h"
#include "testing/app/OrderRoadTestSupport.h"

namespace orvo {
namespace {
namespace pad_rows_test {

using nlohmann::json;
using test_support::OrderRoadHarness;
using ui::harness::enterPadTexts;
using ui::harness::PadEntry;
using ui::harness::padMisses;
using ui::KeyboardType;
using namespace std::chrono_literals;

using Misses = std::vector<std::string>;

// A quantity as its screen reads it: the number of a text of digits (none is 0); any other text
// stays as it is, so that it never reads as a number.
std::string quantity(const std::string& text) {
  if (text.find_first_not_of("0123456789") != std::string::npos) return text;
  const size_t first = text.find_first_not_of('0');
  return first == std::string::npos ? "0" : text.substr(first);
}

std::string lineText(const json& line, const char* key) { return line.value(key, std::string("?")); }

class OrderPadRow : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(t.started);
  }
  ui::Window& window() { return *t.app.delegate->window; }
  void scan(const std::string& code) {
    t.app.devices->raiseBarcode(code);
    t.waitForRequests();
  }
  // The item list of a new order (in the camera scanner mode with `camera`) with an item
  // scanned, its quantity being typed.
  OrderListViewController* listWithItem(bool camera = false) {
    t.launch();
    t.app.delegate->settings().isCameraScannerMode = camera;
    auto* list = t.walkToItemList("harbor o", {0, 0}, 0);
    if (!list) return nullptr;
    scan("400000000002");  // TS100 BLK M
    if (!list->isDetailShowing() || !t.h->type(list->txt_Qty(), "")) return nullptr;
    return list;
  }
  // The quantity's line follows each entry: the cart holds the number the field shows.
  void quantityFollows(OrderListViewController& list) {
    const auto entries = enterPadTexts(window(), *list.txt_Qty(), KeyboardType::NumberPad, [&](const PadEntry& e) {
      ASSERT_FALSE(list.orderListArray().empty());
      EXPECT_EQ(quantity(lineText(list.orderListArray().back(), "Qty")), quantity(e.took)) << e.what();
    });
    EXPECT_EQ(padMisses(entries, quantity), Misses{});
    EXPECT_TRUE(t.alertMessages().empty()) << ::testing::PrintToString(t.alertMessages());
  }

  foundation::ScopedManualClock clock;
  OrderRoadHarness t;
};

TEST_F(OrderPadRow, OrderListViewController_buildViews_txt_Qty) {
  auto* list = listWithItem();
  ASSERT_NE(list, nullptr) << t.h->dump();
  quantityFollows(*list);
}

// In the camera scanner mode the quantity's pad is the camera's number pad, set as its input view.
TEST_F(OrderPadRow, CustomKeyboardClass_SetNumberPadWithCameraScan_qty) {
  auto* list = listWithItem(true);
  ASSERT_NE(list, nullptr) << t.h->dump();
  quantityFollows(*list);
}

// The SO# of the order selector in the camera scanner mode; what it holds is the order opened.
TEST_F(OrderPadRow, CustomKeyboardClass_SetNumberPadWithCameraScan) {
  t.launch();
  t.app.delegate->settings().isCameraScannerMode = true;
  t.server.withState([](backoffice::State& s) {
    s.salesOrders["20001"] = {{"OrderNumber", "20001"}, {"CustomerId", "C1002"}, {"StoreId", "C1002-2"},
                              {"Header", json::object()}, {"Items", json::array()}};
  });
  auto* selector = t.walkToSelector();
  ASSERT_NE(selector, nullptr) << t.h->dump();
  ui::TextField* field = selector->orderNumberField();
  ASSERT_TRUE(t.h->type(field, ""));
  EXPECT_EQ(padMisses(enterPadTexts(window(), *field, KeyboardType::NumberPad)), Misses{});
  // A number typed with a trailing blank is the order's whole number.
  field->selectAll();
  t.h->deleteBackward();
  t.h->typeText("20001 ");
  ASSERT_TRUE(t.h->tap(selector->nextButton()));
  t.waitForRequests();
  EXPECT_TRUE(t.alertMessages().empty()) << ::testing::PrintToString(t.alertMessages());
  EXPECT_EQ(t.server.received("CheckOrderNumber").back().param("orderNumber"), "20001");
  EXPECT_EQ(t.topScreen()->nibName(), "OrderListView");
}

// A colour's quantity on the multi-colour grid: the grid's row holds the number the field shows.
TEST_F(OrderPadRow, CustomCellForMultiColor_CustomCellForMultiColor_qty) {
  EXPECT_TRUE(t.defaults().setBool("MultiColorSoStatus", true).inForce());
  t.launch();
  auto* list = t.walkToItemList("harbor o", {0, 0}, 0);
  ASSERT_NE(list, nullptr) << t.h->dump();
  scan("500000000000");  // TS100 BLK prepack
  t.app.dismissAlerts();
  ASSERT_TRUE(t.h->tap(list->btn_multiColorButton()));
  t.settle();
  t.h->advance(100ms);
  t.waitForRequests();
  auto* grid = t.top<MultiColorTableView>();
  ASSERT_NE(grid, nullptr) << t.h->dump();
  grid->multiColorTableView()->scrollToRowAtIndexPath({0, 1}, ui::ScrollPosition::Top, false);
  t.settle();
  auto* cell = dynamic_cast<CustomCellForMultiColor*>(grid->multiColorTableView()->cellForRowAtIndexPath({0, 1}));
  ASSERT_NE(cell, nullptr);
  ui::TextField& qty = cell->txt_packQty();
  ASSERT_TRUE(t.h->type(&qty, "")) << t.h->dump();
  const auto entries = enterPadTexts(window(), qty, KeyboardType::NumberPad, [&](const PadEntry& e) {
    if (!e.took.empty()) {
      EXPECT_EQ(lineText(grid->listContent()[1], "Qty"), quantity(e.took)) << e.what();
    }
  });
  EXPECT_EQ(padMisses(entries, quantity), Misses{});
}

// The unit price: what it holds after a pasted line is the price every line of the colour takes.
TEST_F(OrderPadRow, OrderListViewController_btn_EditPrice_txt_editPrice) {
  auto* list = listWithItem();
  ASSERT_NE(list, nullptr) << t.h->dump();
  ASSERT_TRUE(t.h->tap(list->btn_EditPriceButton()));
  t.settle();
  ASSERT_TRUE(list->isEditPriceShowing());
  ASSERT_TRUE(t.h->type(list->txt_editPrice(), "")) << t.h->dump();
  EXPECT_EQ(padMisses(enterPadTexts(window(), *list->txt_editPrice(), KeyboardType::DecimalPad)), Misses{});
  list->txt_editPrice()->selectAll();
  t.h->deleteBackward();
  t.h->paste(" 7.25\r\n");
  ASSERT_TRUE(t.h->tap(list->btn_editPriceSaveButton()));
  t.settle();
  EXPECT_TRUE(t.alertMessages().empty()) << ::testing::PrintToString(t.alertMessages());
  EXPECT_EQ(lineText(list->orderListArray().back(), "Price"), "7.25");
}

// The order header's phone keeps the marks a phone number is written with, and is saved so.
TEST_F(OrderPadRow, OrderInfoViewController_makeControls_txt_Phone1) {
  t.launch();
  auto* header = t.walkToHeader({"400000000002"});
  ASSERT_NE(header, nullptr) << t.h->dump();
  ui::TextField* phone = header->field(kTagPhone);
  ASSERT_NE(phone, nullptr);
  ASSERT_TRUE(t.retypeHeaderField(*header, phone, "")) << t.h->dump();
  EXPECT_EQ(padMisses(enterPadTexts(window(), *phone, KeyboardType::PhonePad)), Misses{});
  phone->selectAll();
  t.h->deleteBackward();
  t.h->paste("+1 (503) 555-0101\n");
  ASSERT_TRUE(t.saveHeader(*header));
  ASSERT_FALSE(t.server.received("InsertOrder").empty());
  EXPECT_EQ(t.server.received("InsertOrder").back().param("phone1"), "+1 (503) 555-0101");
}

}  // namespace pad_rows_test
}  // namespace
}  // namespace orvo
