// The order header's choice fields against the back office on loopback: a field the header
// gives a wheel of rows takes no typed text (a desktop keyboard types into it), a typed
// letter at most turns its wheel to a row beginning with it, and the saved order carries
// only codes of the lists.
#include <gtest/gtest.h>

#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "app/orders/OrderInfoViewController.h"
#include "platform/foundation/Clock.h"
#include "testing/app/OrderRoadTestSupport.h"

namespace orvo {
namespace {

using nlohmann::json;

bool beginsWith(const std::string& title, const std::string& typed) {
  if (title.size() < typed.size()) return false;
  for (size_t i = 0; i < typed.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(title[i])) != std::tolower(static_cast<unsigned char>(typed[i])))
      return false;
  return true;
}

TEST(OrderHeaderChoices, TypedTextAtMostTurnsAChoiceWheelAndTheSaveSendsOnlyCodesOfTheLists) {
  foundation::ScopedManualClock clock;
  test_support::OrderRoadHarness t;
  ASSERT_TRUE(t.started);
  auto& d = t.defaults();
  EXPECT_TRUE(d.setString("terms", R"([{"Code":"NET30","Description":"Net 30 days"},{"Code":"COD","Description":"Cash"}])").inForce());
  EXPECT_TRUE(d.setString("shipvia", R"([{"Code":"UPS"},{"Code":"FDX"}])").inForce());
  EXPECT_TRUE(d.setString("paymentcode", R"([{"Code":"CHK"},{"Code":"CC"}])").inForce());
  EXPECT_TRUE(d.setString("salesrep", R"([{"Code":"R1"},{"Code":"R2"}])").inForce());
  EXPECT_TRUE(d.setString("customerpriority", R"([{"Code":"A","Description":"Top"},{"Code":"B","Description":"Regular"}])").inForce());
  t.launch();
  t.app.delegate->settings().isCustomerPriorityOption = true;
  t.app.delegate->settings().isNewCustomerSalesRepOption = true;
  auto* header = t.walkToHeader({"400000000002"});
  ASSERT_NE(header, nullptr) << t.h->dump();

  // The choice fields as the header lays them out: each row's field that has a wheel of rows.
  ui::TableView& table = *header->tableView();
  std::vector<ui::TextField*> choices;
  for (int row = 0; row < table.numberOfRowsInSection(0); ++row) {
    table.scrollToRowAtIndexPath({0, row}, ui::ScrollPosition::Middle, false);
    t.settle();
    auto* cell = table.cellForRowAtIndexPath({0, row});
    auto* field = dynamic_cast<ui::TextField*>(cell ? cell->accessoryView().get() : nullptr);
    if (field && field->inputWheel()) choices.push_back(field);
  }
  ASSERT_EQ(choices.size(), 6u);  // order type, terms, pay method, ship via, priority, sales rep

  // What each wheel's rows put into its field.
  auto rowValues = [&](ui::TextField& field) {
    std::vector<std::string> values;
    ui::PickerView& wheel = *field.inputWheel();
    const std::string kept = field.text();
    for (int row = 0; row < wheel.numberOfRowsInComponent(0); ++row) {
      header->didSelectRow(wheel, row, 0);
      values.push_back(field.text());
    }
    field.setText(kept);
    return values;
  };
  auto isRowValue = [](const std::vector<std::string>& values, const std::string& text) {
    return std::find(values.begin(), values.end(), text) != values.end();
  };
  for (ui::TextField* field : choices) {
    SCOPED_TRACE(field->placeholder());
    const std::vector<std::string> values = rowValues(*field);
    ASSERT_FALSE(values.empty());
    if (!t.h->isReachable(field)) t.h->scrollIntoReach(table, field);
    ASSERT_TRUE(t.h->tap(field)) << t.h->dump();
    ASSERT_TRUE(field->isFirstResponder());
    for (const std::string typed : {"ZZ-TOP", "02/30/2026", "Atlantis"}) {
      SCOPED_TRACE(typed);
      const std::string before = field->text();
      t.h->typeText(typed);
      EXPECT_TRUE(field->text() == before || isRowValue(values, field->text())) << field->text();
      t.h->deleteBackward(3);
      t.h->paste(typed);
      EXPECT_TRUE(field->text() == before || isRowValue(values, field->text())) << field->text();
    }
    // A letter that begins a row's title turns the wheel there, and the field takes that row.
    ui::PickerView& wheel = *field->inputWheel();
    const std::string title = wheel.titleForRow(wheel.numberOfRowsInComponent(0) - 1, 0);
    const std::string letter = title.substr(0, 1);
    t.h->typeText(letter);
    EXPECT_TRUE(beginsWith(wheel.titleForRow(wheel.selectedRowInComponent(0), 0), letter));
    EXPECT_TRUE(isRowValue(values, field->text())) << field->text();
    ASSERT_TRUE(t.h->tapText("Done")) << t.h->dump();
  }

  ASSERT_TRUE(t.saveHeader(*header)) << t.h->dump();
  const auto sent = t.server.received("InsertOrder");
  ASSERT_EQ(sent.size(), 1u) << ::testing::PrintToString(t.alertMessages());
  struct Sent {
    const char* param;
    std::vector<std::string> codes;
  };
  const Sent cases[] = {{"ordertype", {"SO", "PRE", "SHW", "RPL"}}, {"term", {"NET30", "COD"}},
                        {"paymentcode", {"CHK", "CC"}},           {"shipvia", {"UPS", "FDX"}},
                        {"customerPriority", {"A", "B"}},         {"salesRepCode", {"R1", "R2"}}};
  for (const Sent& c : cases) {
    SCOPED_TRACE(c.param);
    EXPECT_TRUE(isRowValue(c.codes, sent[0].param(c.param))) << sent[0].param(c.param);
  }
}

// Stored lists whose rows lack a code or a description (stored by an earlier version, or
// edited): each wheel offers only the rows it can put in its field whole, shows no "(null)",
// and no code that is no row's code reaches the field or the saved order.
TEST(OrderHeaderChoices, RowsWithoutACodeAreNotOfferedAndNoNullTextIsShownOrSent) {
  foundation::ScopedManualClock clock;
  test_support::OrderRoadHarness t;
  ASSERT_TRUE(t.started);
  auto& d = t.defaults();
  EXPECT_TRUE(d.setString("terms", R"([{"Description":"No code"},{"Code":"NET30","Description":"Net 30 days"},
                                      {"Code":null,"Description":"Null code"},{"Code":"COD"},{"Code":30}])").inForce());
  EXPECT_TRUE(d.setString("shipvia", R"([{"Description":"Ground"},{"Code":"UPS"},{"Code":{"Id":"FDX"}}])").inForce());
  EXPECT_TRUE(d.setString("paymentcode", R"([{"Description":"Cheque"},{"Code":"CC"},{"Code":true}])").inForce());
  EXPECT_TRUE(d.setString("salesrep", R"([{"Code":"R1"}])").inForce());
  EXPECT_TRUE(d.setString("customerpriority", R"([{"Description":"No code"},{"Code":"A2"},
                                                 {"Code":"B","Description":"Regular"},
                                                 {"Code":"X] Y","Description":"Cut short"}])").inForce());
  t.launch();
  t.app.delegate->settings().isCustomerPriorityOption = true;
  t.app.delegate->settings().isNewCustomerSalesRepOption = true;
  auto* header = t.walkToHeader({"400000000002"});
  ASSERT_NE(header, nullptr) << t.h->dump();

  struct Wheel {
    const char* field;  // its placeholder
    std::vector<std::string> titles;  // what the wheel shows, row by row
    std::vector<std::string> values;  // what each row puts in the field
    const char* param;  // as the save sends it
    std::vector<std::string> sent;  // what the save may send
  };
  const Wheel wheels[] = {
      {"Select Terms", {"Net 30 days", "COD", "30"}, {"NET30", "COD", "30"}, "term", {"NET30", "COD", "30"}},
      {"Select Ship via", {"UPS"}, {"UPS"}, "shipvia", {"UPS"}},
      {"Select Pay Method", {"CC"}, {"CC"}, "paymentcode", {"CC"}},
      {"Select Customer Priority", {"[A2] ", "[B] Regular"}, {"[A2] ", "[B] Regular"}, "customerPriority",
       {"A2", "B"}},
      {"Select Sales Rep", {"R1"}, {"R1"}, "salesRepCode", {"R1"}},
  };
  // The choice fields as the header lays them out, by placeholder.
  ui::TableView& table = *header->tableView();
  std::map<std::string, ui::TextField*> fields;
  for (int row = 0; row < table.numberOfRowsInSection(0); ++row) {
    table.scrollToRowAtIndexPath({0, row}, ui::ScrollPosition::Middle, false);
    t.settle();
    auto* cell = table.cellForRowAtIndexPath({0, row});
    auto* field = dynamic_cast<ui::TextField*>(cell ? cell->accessoryView().get() : nullptr);
    if (field && field->inputWheel()) fields[field->placeholder()] = field;
  }
  for (const Wheel& w : wheels) {
    SCOPED_TRACE(w.field);
    ASSERT_EQ(fields.count(w.field), 1u);
    ui::TextField* field = fields[w.field];
    if (!t.h->isReachable(field)) t.h->scrollIntoReach(table, field);
    ASSERT_TRUE(t.h->tap(field)) << t.h->dump();
    ui::PickerView& wheel = *field->inputWheel();
    std::vector<std::string> titles, values;
    for (int row = 0; row < wheel.numberOfRowsInComponent(0); ++row) {
      titles.push_back(wheel.titleForRow(row, 0));
      EXPECT_TRUE(t.h->choosePickerRow(wheel, row)) << t.h->dump();
      values.push_back(field->text());
      EXPECT_EQ(t.h->dump().find("(null)"), std::string::npos) << t.h->dump();
    }
    EXPECT_EQ(titles, w.titles);
    EXPECT_EQ(values, w.values);
    // The save takes the wheel's first row.
    if (!values.empty()) {
      EXPECT_TRUE(t.h->choosePickerRow(wheel, 0));
    }
    ASSERT_TRUE(t.h->tapText("Done")) << t.h->dump();
  }

  ASSERT_TRUE(t.saveHeader(*header)) << t.h->dump();
  const auto sent = t.server.received("InsertOrder");
  ASSERT_EQ(sent.size(), 1u) << ::testing::PrintToString(t.alertMessages());
  for (const Wheel& w : wheels) {
    SCOPED_TRACE(w.param);
    EXPECT_EQ(sent[0].param(w.param), w.sent.front());
  }
}

}  // namespace
}  // namespace orvo
