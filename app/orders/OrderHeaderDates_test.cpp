// The order header's date wheels, turned as a user turns them against the back office on
// loopback: a date at either end of the four-digit years (a server writes 12/31/9999 for
// "no date") opens on its wheel as loaded, a turn moves it a day, and a turn past the end
// stops at the end. A typed date is a real day in the form MM/dd/yyyy or its field refuses
// it, and a header holding a value not of its form leads back to the items.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "app/orders/OrderInfoViewController.h"
#include "app/orders/OrderListViewController.h"
#include "platform/foundation/Clock.h"
#include "testing/app/OrderRoadTestSupport.h"

namespace orvo {
namespace {

using nlohmann::json;

TEST(OrderHeaderDates, WheelsOpenOnTheEndsOfTheCalendarTurnADayAndStopAtTheEnd) {
  foundation::ScopedManualClock clock;
  test_support::OrderRoadHarness t;
  ASSERT_TRUE(t.started);
  t.launch();
  t.server.withState([](backoffice::State& s) {
    json header = {{"canceldate", "12/31/9999"}, {"shipdate", "01/01/0001"}, {"term", "NET30"},
                   {"paymentcode", "CHK"},       {"shipvia", "UPS"},         {"ordertype", "PRE"},
                   {"email1", ""},               {"phone1", ""},             {"pono", ""},
                   {"soHold", ""},               {"customerPriority", ""},   {"memo", ""},
                   {"salesRepCode", ""}};
    s.salesOrders["20003"] = {{"OrderNumber", "20003"}, {"CustomerId", "C1002"}, {"StoreId", "C1002-2"},
                              {"LoginId", "demo"},      {"DivisionCode", "01"},  {"PDupNum", ""},
                              {"Header", header},       {"Items", json::array()},
                              {"OrderDate", "12/01/2026 10:00:00"}, {"UpdateDate", "12/01/2026 10:00:00"},
                              {"Signature", "c2lnbg=="}};
  });
  auto* header = t.walkToHeader({"400000000002"}, "20003");
  ASSERT_NE(header, nullptr) << t.h->dump();

  struct Case {
    int tag;
    const char* loaded;
    const char* dayInside;  // a turn away from the end
    bool endIsLast;         // the end is the last day (a turn down goes past it)
  };
  const Case cases[] = {{kTagCancelDate, "12/31/9999", "12/30/9999", true},
                        {kTagShipDate, "01/01/0001", "01/02/0001", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.loaded);
    ui::TextField* field = header->field(c.tag);
    ui::DatePicker* wheel = header->datePicker(c.tag);
    ASSERT_TRUE(t.h->tap(field)) << t.h->dump();
    ASSERT_TRUE(wheel->isVisibleOnScreen()) << t.h->dump();
    EXPECT_EQ(wheel->displayText(), c.loaded);
    EXPECT_EQ(field->text(), c.loaded);
    // The wheel turns a day back above its middle and a day on below it.
    const ui::Point back{160, 30}, on{160, ui::PickerView::kHeight - 30};
    ASSERT_TRUE(t.h->tapAt(wheel, c.endIsLast ? on : back));
    EXPECT_EQ(field->text(), c.loaded);  // past the end: stays on it
    ASSERT_TRUE(t.h->tapAt(wheel, c.endIsLast ? back : on));
    EXPECT_EQ(field->text(), c.dayInside);
    EXPECT_EQ(wheel->displayText(), c.dayInside);
    ASSERT_TRUE(t.h->tapAt(wheel, c.endIsLast ? on : back));
    EXPECT_EQ(field->text(), c.loaded);
    EXPECT_EQ(wheel->displayText(), c.loaded);
    ASSERT_TRUE(t.h->tapText("Done")) << t.h->dump();
    EXPECT_FALSE(wheel->isVisibleOnScreen());
  }
  ASSERT_TRUE(t.saveHeader(*header)) << t.h->dump();
  ASSERT_EQ(t.calls("EditOrder"), 1);
  const json saved = t.serverOrders()["20003"]["Header"];
  EXPECT_EQ(saved["canceldate"], "12/31/9999");
  EXPECT_EQ(saved["shipdate"], "01/01/0001");
}


// What is typed into a date field is a real day in the form MM/dd/yyyy or it goes no
// further: a letter is not taken at all, and a text that is no day is refused as the field
// gives up the keyboard (here under Save), the field and its wheel back on the date they
// held. Save then asks nothing and sends nothing; a real day typed is what the order carries.
TEST(OrderHeaderDates, ATypedDateThatIsNoDayIsRefusedInTheFieldAndNeverSent) {
  foundation::ScopedManualClock clock;
  test_support::OrderRoadHarness t;
  ASSERT_TRUE(t.started);
  t.launch();
  auto* header = t.walkToHeader({"400000000002"});
  ASSERT_NE(header, nullptr) << t.h->dump();

  struct Case {
    int tag;
    const char* typed;
    const char* held;  // what the field holds once typed
  };
  const Case cases[] = {{kTagCancelDate, "13/45/2026", "13/45/2026"},
                        {kTagCancelDate, "02/30/2026", "02/30/2026"},
                        {kTagCancelDate, "1/2/26x", "1/2/26"},
                        {kTagShipDate, "02/29/2027", "02/29/2027"},
                        {kTagShipDate, "12/31/20261", "12/31/2026"}};  // ten characters at most: a day
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    ui::TextField* field = header->field(c.tag);
    const std::string before = field->text();
    ASSERT_TRUE(t.h->tap(field)) << t.h->dump();
    t.h->deleteBackward(int(before.size()));
    t.h->typeText(c.typed);
    EXPECT_EQ(field->text(), c.held);
    ASSERT_TRUE(t.h->tap(header->saveButton())) << t.h->dump();
    t.settle();
    const std::string name = c.tag == kTagCancelDate ? "cancel date" : "ship date";
    if (std::string(c.held) == "12/31/2026") {
      // A real day: taken, and Save asks as always.
      EXPECT_EQ(t.alertMessages(), std::vector<std::string>{"Are you sure you want to save?"});
      EXPECT_EQ(field->text(), "12/31/2026");
      EXPECT_EQ(header->datePicker(c.tag)->displayText(), "12/31/2026");
      ASSERT_TRUE(t.press("No"));
      continue;
    }
    EXPECT_EQ(t.alertMessages(), std::vector<std::string>{"\"" + std::string(c.held) +
                                                          "\" is not a date. Please enter the " + name +
                                                          " as MM/dd/yyyy."});
    EXPECT_EQ(field->text(), before);
    if (!before.empty()) {
      EXPECT_EQ(header->datePicker(c.tag)->displayText(), before);
    }
    ASSERT_TRUE(t.press("OK"));
  }
  EXPECT_EQ(t.calls("InsertOrder"), 0);

  // A real day typed in full goes out as typed, with the ship date taken above.
  ui::TextField* cancel = header->field(kTagCancelDate);
  ASSERT_TRUE(t.h->tap(cancel)) << t.h->dump();
  t.h->deleteBackward(int(cancel->text().size()));
  t.h->typeText("02/29/2028");
  EXPECT_EQ(header->datePicker(kTagCancelDate)->displayText(), "02/29/2028");
  ASSERT_TRUE(t.saveHeader(*header)) << t.h->dump();
  ASSERT_EQ(t.calls("InsertOrder"), 1);
  const json orders = t.serverOrders();
  ASSERT_EQ(orders.size(), 1u);
  EXPECT_EQ(orders.begin()->at("Header")["canceldate"], "02/29/2028");
  EXPECT_EQ(orders.begin()->at("Header")["shipdate"], "12/31/2026");
}

// A saved order whose header holds a value not of its form (a cancel date that is no day)
// shows nothing of it: the user reads which value, and the OK goes back to the item list,
// from where the order can be taken on.
TEST(OrderHeaderDates, AHeaderWithAValueNotOfItsFormIsNamedAndLeadsBackToTheItems) {
  foundation::ScopedManualClock clock;
  test_support::OrderRoadHarness t;
  ASSERT_TRUE(t.started);
  t.launch();
  t.server.withState([](backoffice::State& s) {
    json header = {{"canceldate", "13/45/2026"}, {"shipdate", "11/01/2026"}, {"term", "NET30"},
                   {"paymentcode", "CHK"},       {"shipvia", "UPS"},         {"ordertype", "PRE"},
                   {"email1", ""},               {"phone1", ""},             {"pono", ""},
                   {"soHold", ""},               {"customerPriority", ""},   {"memo", ""},
                   {"salesRepCode", ""}};
    s.salesOrders["20004"] = {{"OrderNumber", "20004"}, {"CustomerId", "C1002"}, {"StoreId", "C1002-2"},
                              {"LoginId", "demo"},      {"DivisionCode", "01"},  {"PDupNum", ""},
                              {"Header", header},       {"Items", json::array()},
                              {"OrderDate", "12/01/2026 10:00:00"}, {"UpdateDate", "12/01/2026 10:00:00"},
                              {"Signature", "c2lnbg=="}};
  });
  auto* header = t.walkToHeader({"400000000002"}, "20004");
  ASSERT_NE(header, nullptr) << t.h->dump();
  const auto messages = t.alertMessages();
  ASSERT_EQ(messages.size(), 1u) << ::testing::PrintToString(messages);
  EXPECT_EQ(messages[0].rfind("The server's answer to GetBeforeOrderInfo could not be used: \"Canceldate\" is not a "
                              "date",
                              0),
            0u)
      << messages[0];
  EXPECT_TRUE(header->saveButton()->isHidden());
  ASSERT_TRUE(t.press("OK"));
  auto* list = t.top<OrderListViewController>();
  ASSERT_NE(list, nullptr) << t.h->dump();
  // The way on is there again: NEXT asks for the header anew.
  EXPECT_EQ(t.calls("GetBeforeOrderInfo"), 1);
  ASSERT_TRUE(t.h->tap(list->btn_NextToGoToOrderInfoViewButton())) << t.h->dump();
  t.settle();
  ASSERT_NE(t.top<OrderInfoViewController>(), nullptr) << t.h->dump();
  t.h->advance(std::chrono::milliseconds(100));
  ASSERT_TRUE(t.waitForRequests());
  EXPECT_EQ(t.calls("GetBeforeOrderInfo"), 2);
  EXPECT_EQ(t.calls("EditOrder"), 0);
}

}  // namespace
}  // namespace orvo
