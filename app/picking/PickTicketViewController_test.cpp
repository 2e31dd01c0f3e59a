// The pick-ticket screen against the back office on loopback: the list by customer and
// order, checking tickets, the counter and the next button, and the hand-over of the
// checked numbers to the pick-up screen.
#include "app/picking/PickTicketViewController.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "app/core/MainMenuViewController.h"
#include "app/core/ScreenRequest.h"
#include "app/customers/CustomerScreens.h"
#include "app/customers/CustomerViewController.h"
#include "platform/foundation/Clock.h"
#include "testing/app/PickingTestSupport.h"
#include "testing/app/ServerValuesSweepSupport.h"
#include "testing/app/WholeTextSupport.h"
#include "platform/ui/TextView.h"
#include "platform/ui/harness/TextFit.h"

namespace orvo {
namespace {

using nlohmann::json;
using test_support::PickingHarness;

std::vector<std::string> pickNumbers(const json& list) {
  std::vector<std::string> out;
  for (const auto& row : list) out.push_back(row.value("PickNo", ""));
  return out;
}

class PickTicketTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(t.started); }
  const backoffice::Call& lastPickList() {
    calls = t.server.received("GetPickList");
    return calls.back();
  }
  // A finger on segment `i` of the sort control.
  void tapSegment(PickTicketViewController& screen, int i) {
    auto* seg = screen.seg_sortby();
    ASSERT_TRUE(t.h->tapAt(seg, seg->segmentRect(i).center())) << t.h->dump();
  }
  // The other order of the sort control: the list is asked for again.
  void resort(PickTicketViewController& screen) { tapSegment(screen, screen.seg_sortby()->selectedSegmentIndex() == 0 ? 1 : 0); }
  void checkAll(PickTicketViewController& screen) { ASSERT_TRUE(t.h->tapBarItem(screen.checkAllItem())); }
  PickingHarness t;
  std::vector<backoffice::Call> calls;
};

TEST_F(PickTicketTest, AllPickSendsNoCustomerAndTheSortControlOrdersByCustomer) {
  auto screen = t.openTickets(std::nullopt);
  EXPECT_EQ(screen->title(), "Pick Ticket List");
  ASSERT_EQ(t.server.received("GetPickList").size(), 1u);
  EXPECT_EQ(lastPickList().params,
            (std::vector<std::pair<std::string, std::string>>{{"customer", ""}, {"orderbyCustomer", "0"}}));
  const auto requests = t.server.requests();
  EXPECT_EQ(requests.back().path, "/Webservice/OrvoScanPackWebService.asmx");
  EXPECT_EQ(pickNumbers(screen->listContent()), (std::vector<std::string>{"P26101", "P26102", "P26103", "P26104"}));
  EXPECT_EQ(screen->pickTableView()->numberOfRowsInSection(0), 4);
  // One ticket comes checked from the server.
  EXPECT_EQ(screen->lbl_pickQty()->text(), "4 - 1 checked");
  EXPECT_TRUE(screen->btn_nextButton()->isEnabled());

  // Check all, then the sort control: the list is asked for anew and the toggle is reset.
  checkAll(*screen);
  EXPECT_EQ(screen->checkAllItem()->title(), "Uncheck All");
  tapSegment(*screen, 1);
  EXPECT_EQ(screen->checkAllItem()->title(), "Check All");
  EXPECT_EQ(screen->checkAllItem()->tintColor(), ui::Color::green());
  ASSERT_TRUE(t.waitForRequests());
  EXPECT_EQ(lastPickList().param("orderbyCustomer"), "1");
  EXPECT_EQ(pickNumbers(screen->listContent()), (std::vector<std::string>{"P26101", "P26103", "P26104", "P26102"}));
  EXPECT_EQ(screen->lbl_pickQty()->text(), "4 - 1 checked");
  tapSegment(*screen, 0);
  ASSERT_TRUE(t.waitForRequests());
  EXPECT_EQ(lastPickList().param("orderbyCustomer"), "0");
}

TEST_F(PickTicketTest, TapsAndCheckAllDriveTheCounterAndNextHandsOverTheNumbersInListOrder) {
  auto screen = t.openTickets("C1001");
  EXPECT_EQ(lastPickList().param("customer"), "C1001");
  ASSERT_EQ(pickNumbers(screen->listContent()), (std::vector<std::string>{"P26101", "P26103"}));
  auto* table = screen->pickTableView();
  EXPECT_EQ(screen->lbl_pickQty()->text(), "2 - 1 checked");

  // Unchecking the checked one leaves nothing to pick: Next is off.
  ASSERT_TRUE(t.h->chooseRow(*table, {0, 1}));
  EXPECT_EQ(screen->lbl_pickQty()->text(), "2");
  EXPECT_FALSE(screen->btn_nextButton()->isEnabled());
  EXPECT_EQ(screen->btn_nextButton()->backgroundColor(), ui::Color::rgb(0.5, 0.5, 0.5, 0.3));
  auto* cell = dynamic_cast<PickTicketTableViewCell*>(table->cellForRowAtIndexPath({0, 1}));
  ASSERT_NE(cell, nullptr);
  EXPECT_TRUE(cell->iv_checked->isHidden());
  EXPECT_EQ(cell->lbl_pickTime->backgroundColor(), ui::Color::gray());

  // Check All checks every row; Uncheck All unchecks every row.
  checkAll(*screen);
  EXPECT_EQ(screen->lbl_pickQty()->text(), "2 - 2 checked");
  EXPECT_EQ(screen->checkAllItem()->title(), "Uncheck All");
  EXPECT_EQ(screen->checkAllItem()->tintColor(), ui::Color::red());
  checkAll(*screen);
  EXPECT_EQ(screen->lbl_pickQty()->text(), "2");
  EXPECT_EQ(screen->checkAllItem()->title(), "Check All");

  // Checked one by one (the second first); the toggle stays as it was.
  ASSERT_TRUE(t.h->chooseRow(*table, {0, 1}));
  ASSERT_TRUE(t.h->chooseRow(*table, {0, 0}));
  EXPECT_EQ(screen->lbl_pickQty()->text(), "2 - 2 checked");
  EXPECT_EQ(screen->checkAllItem()->title(), "Check All");
  EXPECT_TRUE(screen->btn_nextButton()->isEnabled());
  EXPECT_EQ(screen->btn_nextButton()->backgroundColor(), ui::Color::rgb(0.15, 0.41, 0.07, 1.0));
  cell = dynamic_cast<PickTicketTableViewCell*>(table->cellForRowAtIndexPath({0, 0}));
  ASSERT_NE(cell, nullptr);
  EXPECT_FALSE(cell->iv_checked->isHidden());
  EXPECT_EQ(cell->lbl_pickTime->backgroundColor(), ui::Color::rgb(0.15, 0.31, 0.07, 1.0));

  ASSERT_TRUE(t.h->tap(screen->btn_nextButton()));
  auto* pickUp = dynamic_cast<PickUpViewController*>(t.nav().topViewController());
  ASSERT_NE(pickUp, nullptr);
  ASSERT_TRUE(t.waitForRequests());
  auto sent = t.server.received("GetPickupItems");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(json::parse(sent[0].param("jsonPickNo")), json({"P26101", "P26103"}));
  EXPECT_EQ(pickUp->title(), "Pickup");

  // Back on the tickets, the checks are still there.
  t.nav().popViewControllerAnimated(false);
  t.app.drain();
  EXPECT_EQ(screen->lbl_pickQty()->text(), "2 - 2 checked");
}

TEST_F(PickTicketTest, RowWithoutCheckedStateShowsUncheckedAndTheFirstTapChecksIt) {
  t.server.setFault("GetPickList", backoffice::Fault::result(R"([{"Response":"True","PickNo":"P1"}])"));
  auto screen = t.openTickets(std::nullopt);
  EXPECT_EQ(screen->lbl_pickQty()->text(), "1");
  EXPECT_FALSE(screen->btn_nextButton()->isEnabled());
  ASSERT_TRUE(t.h->chooseRow(*screen->pickTableView(), {0, 0}));
  EXPECT_EQ(screen->listContent()[0]["IsChecked"], "True");
  EXPECT_EQ(screen->lbl_pickQty()->text(), "1 - 1 checked");
}

// A ticket's memo longer than its line is cut there and read whole by a tap on it, in front of
// the rows below; that tap leaves the ticket's check as it was. A tap on the box folds it, and
// a memo that shows whole takes no tap of its own: the row checks as before.
TEST_F(PickTicketTest, AMemoLongerThanItsLineIsReadWholeByATapThatLeavesTheCheckAlone) {
  const std::string memo = "Ship with the reorder of March; call the buyer before loading, dock 4 only, "
                           "the pallets stay shrink-wrapped and the invoice goes in the first carton";
  json rows = json::array({{{"Response", "True"}, {"PickNo", "P1"}, {"Memo", memo}, {"IsChecked", "False"}},
                           {{"Response", "True"}, {"PickNo", "P2"}, {"Memo", "Dock 3"}, {"IsChecked", "False"}},
                           {{"Response", "True"}, {"PickNo", "P3"}, {"Memo", "Dock 5"}, {"IsChecked", "False"}}});
  t.server.setFault("GetPickList", backoffice::Fault::result(rows.dump()));
  auto screen = t.openTickets(std::nullopt);
  auto* table = screen->pickTableView();
  auto* first = dynamic_cast<PickTicketTableViewCell*>(table->cellForRowAtIndexPath({0, 0}));
  ASSERT_NE(first, nullptr);
  ui::Label* label = first->lbl_memo.get();
  ASSERT_EQ(label->text(), memo);
  ASSERT_TRUE(label->isTextCut());

  ASSERT_TRUE(t.h->tap(label));
  ui::TextView* whole = label->wholeTextView();
  ASSERT_NE(whole, nullptr) << t.h->dump();
  EXPECT_TRUE(ui::harness::showsTextWhole(*t.h, *whole, memo)) << t.h->dump();
  EXPECT_TRUE(ui::harness::cutTexts(*t.h).empty()) << ::testing::PrintToString(ui::harness::cutTexts(*t.h));
  EXPECT_EQ(screen->listContent()[0]["IsChecked"], "False");
  EXPECT_TRUE(first->iv_checked->isHidden());
  EXPECT_EQ(screen->lbl_pickQty()->text(), "3");
  ASSERT_TRUE(t.h->tap(whole));
  EXPECT_EQ(label->wholeTextView(), nullptr);
  EXPECT_EQ(screen->listContent()[0]["IsChecked"], "False");

  auto* last = dynamic_cast<PickTicketTableViewCell*>(table->cellForRowAtIndexPath({0, 2}));
  ASSERT_NE(last, nullptr);
  ASSERT_FALSE(last->lbl_memo->isTextCut());
  ASSERT_TRUE(t.h->tap(last->lbl_memo.get()));
  EXPECT_EQ(last->lbl_memo->wholeTextView(), nullptr);
  EXPECT_EQ(screen->listContent()[2]["IsChecked"], "True");
  EXPECT_EQ(screen->lbl_pickQty()->text(), "3 - 1 checked");
}

// A ticket's customer, ship-via and warehouse longer than their columns: each is cut (after
// shrinking as far as it may), and a long press reads it whole and checks nothing; a tap on the
// cut customer still checks the ticket.
TEST(PickTicketTexts, ATicketsCutTextsReadWholeByALongPressAndATapStillChecksIt) {
  foundation::ScopedManualClock clock;
  PickingHarness t;
  ASSERT_TRUE(t.started);
  json rows = json::array({{{"Response", "True"}, {"PickNo", "P1"}, {"PickDate", "2026/12/01"},
                            {"Customer", "Harbor Outfitters of the Columbia River Gorge"}, {"So", "SO10021"},
                            {"Warehouse", "Newark Distribution Center, Building C"},
                            {"Shipvia", "Freight collect, lift-gate delivery, call ahead"}, {"Memo", ""},
                            {"IsChecked", "False"}}});
  t.server.setFault("GetPickList", backoffice::Fault::result(rows.dump()));
  auto screen = t.openTickets(std::nullopt);
  auto* cell = dynamic_cast<PickTicketTableViewCell*>(screen->pickTableView()->cellForRowAtIndexPath({0, 0}));
  ASSERT_NE(cell, nullptr) << t.h->dump();
  EXPECT_TRUE(ui::harness::cutTexts(*t.h).empty()) << ::testing::PrintToString(ui::harness::cutTexts(*t.h));
  auto unchecked = [&] { return screen->listContent()[0]["IsChecked"] == "False" && cell->iv_checked->isHidden(); };
  for (ui::Label* label : {static_cast<ui::Label*>(cell->lbl_customer.get()), static_cast<ui::Label*>(cell->lbl_wh.get()),
                           static_cast<ui::Label*>(cell->lbl_shipvia.get())})
    test_support::expectReadWhole(*t.h, *label, test_support::ReadBy::LongPress, unchecked);

  ASSERT_TRUE(t.h->tap(cell->lbl_customer.get()));
  EXPECT_EQ(screen->listContent()[0]["IsChecked"], "True") << "the tap on the cut customer did not check the ticket";
  EXPECT_EQ(screen->lbl_pickQty()->text(), "1 - 1 checked");
}

// A list too large to read on the main thread: its tickets are picked out on the worker,
// refusals dropped, and the counter follows the checks it came with and every tap after.
TEST_F(PickTicketTest, ALargeListKeepsItsTicketsAndCheckedCountThroughTapsAndCheckAll) {
  json rows = json::array();
  size_t size = 2, checked = 0;
  for (int i = 0; size < 2 * kOffMainThreadAnswerSize; ++i) {
    const bool refusal = i % 50 == 49;
    json row = {{"Response", refusal ? "False" : "True"}, {"PickNo", "P" + std::to_string(30000 + i)},
                {"Customer", "C1001"}, {"Memo", "Dock " + std::to_string(i % 9)},
                {"IsChecked", i % 7 == 0 ? "True" : "False"}};
    if (!refusal && i % 7 == 0) ++checked;
    size += row.dump().size() + 1;
    rows.push_back(std::move(row));
  }
  const size_t tickets = rows.size() - rows.size() / 50;
  t.server.setFault("GetPickList", backoffice::Fault::result(rows.dump()));
  auto screen = t.openTickets(std::nullopt);
  ASSERT_EQ(screen->listContent().size(), tickets);
  EXPECT_EQ(screen->lbl_pickQty()->text(), std::to_string(tickets) + " - " + std::to_string(checked) + " checked");
  // The second ticket (it came unchecked), tapped.
  ASSERT_TRUE(t.h->chooseRow(*screen->pickTableView(), {0, 1})) << t.h->dump();
  EXPECT_EQ(screen->lbl_pickQty()->text(),
            std::to_string(tickets) + " - " + std::to_string(checked + 1) + " checked");
  checkAll(*screen);
  EXPECT_EQ(screen->lbl_pickQty()->text(), std::to_string(tickets) + " - " + std::to_string(tickets) + " checked");
  checkAll(*screen);
  EXPECT_EQ(screen->lbl_pickQty()->text(), std::to_string(tickets));
  EXPECT_FALSE(screen->btn_nextButton()->isEnabled());
}

TEST_F(PickTicketTest, ServerErrorRowAlertsWithItsTextAndClosesTheScreen) {
  auto screen = t.openTickets("C1006");
  auto alerts = t.app.alerts();
  ASSERT_EQ(alerts.size(), 1u);
  EXPECT_EQ(alerts[0].title, "There is no pick ticket for C1006.");
  EXPECT_EQ(alerts[0].message, "");
  EXPECT_EQ(alerts[0].buttons, std::vector<std::string>{"OK"});
  EXPECT_TRUE(screen->listContent().empty());
  EXPECT_EQ(screen->pickTableView()->numberOfRowsInSection(0), 0);
  ASSERT_TRUE(t.h->pressAlertButton("OK"));
  t.app.drain();
  EXPECT_NE(t.nav().topViewController(), screen.get());
}

TEST_F(PickTicketTest, AnEmptyOrUnreadableAnswerEmptiesTheListAndNextIsOff) {
  auto screen = t.openTickets(std::nullopt);
  checkAll(*screen);
  ASSERT_EQ(screen->lbl_pickQty()->text(), "4 - 4 checked");

  // An empty list is shown empty, without an alert.
  t.server.setFault("GetPickList", backoffice::Fault::result("[]"));
  resort(*screen);
  ASSERT_TRUE(t.waitForRequests());
  EXPECT_TRUE(t.app.alerts().empty());
  EXPECT_EQ(screen->pickTableView()->numberOfRowsInSection(0), 0);
  EXPECT_EQ(screen->lbl_pickQty()->text(), "0");
  EXPECT_FALSE(screen->btn_nextButton()->isEnabled());

  // A list again, then an answer that is not JSON: the old rows are not kept on screen.
  t.server.clearFaults();
  resort(*screen);
  ASSERT_TRUE(t.waitForRequests());
  ASSERT_EQ(screen->pickTableView()->numberOfRowsInSection(0), 4);
  t.server.setFault("GetPickList", backoffice::Fault::badJson());
  resort(*screen);
  ASSERT_TRUE(t.waitForRequests());
  EXPECT_EQ(t.alertTitles(), std::vector<std::string>{"JSON Error"});
  EXPECT_EQ(screen->pickTableView()->numberOfRowsInSection(0), 0);
  EXPECT_EQ(screen->lbl_pickQty()->text(), "0");
  EXPECT_FALSE(screen->btn_nextButton()->isEnabled());
  t.app.dismissAlerts();

  // A failed request leaves the list as it was.
  t.server.clearFaults();
  resort(*screen);
  ASSERT_TRUE(t.waitForRequests());
  t.server.setFault("GetPickList", backoffice::Fault::serverError());
  resort(*screen);
  ASSERT_TRUE(t.waitForRequests());
  EXPECT_EQ(screen->pickTableView()->numberOfRowsInSection(0), 4);
  ASSERT_EQ(t.app.alerts().size(), 1u);
  EXPECT_EQ(t.app.alerts()[0].message, "Webservice Server Error : 500\n Please check your server.");
}

}  // namespace
}  // namespace orvo

namespace orvo {
namespace {

// The customer list in scan-pack mode, reached from the main menu's pick button, opens the
// tickets of every customer ("All Pick") or of the customer chosen.
TEST(PickTicketRoad, MainMenuPickLeadsThroughTheCustomerListToTheTickets) {
  test_support::PickingHarness t;
  ASSERT_TRUE(t.started);
  registerCustomerScreens();
  t.nav().pushViewController(std::make_shared<MainMenuViewController>(), false);
  t.app.drain();
  t.app.delegate->window->layoutIfNeeded();
  ASSERT_TRUE(t.h->tapText("Pick"));
  ASSERT_TRUE(t.waitForRequests());
  auto* nav = dynamic_cast<ui::NavigationController*>(t.nav().presentedViewController());
  ASSERT_NE(nav, nullptr);
  auto* customers = dynamic_cast<CustomerViewController*>(nav->topViewController());
  ASSERT_NE(customers, nullptr);

  ASSERT_TRUE(t.h->tapText("All Pick"));
  ASSERT_TRUE(t.waitForRequests());
  auto* tickets = dynamic_cast<PickTicketViewController*>(nav->topViewController());
  ASSERT_NE(tickets, nullptr);
  EXPECT_EQ(tickets->customerID(), std::nullopt);
  EXPECT_EQ(tickets->listContent().size(), 4u);
  nav->popViewControllerAnimated(false);
  t.app.drain();
  t.app.delegate->window->layoutIfNeeded();

  t.h->typeText("Harbor");
  t.h->pressReturn();
  ASSERT_TRUE(t.waitForRequests());
  ASSERT_TRUE(t.h->chooseRow(*customers->tableView(), {0, 0}));
  ASSERT_TRUE(t.waitForRequests());
  tickets = dynamic_cast<PickTicketViewController*>(nav->topViewController());
  ASSERT_NE(tickets, nullptr);
  EXPECT_EQ(tickets->customerID(), "C1001");
  EXPECT_EQ(t.server.received("GetPickList").back().param("customer"), "C1001");
  EXPECT_EQ(tickets->listContent().size(), 2u);
}

// Every key of the tickets and of their items in every wrong shape a server can give it.
// Tickets that were taken are all checked and handed over by Next, so their numbers go
// back to the server (which checks them); the tickets are then asked for again by the sort
// control. The items are asked for by Next and Back leads to the tickets again.
TEST_F(PickTicketTest, TicketsAndItemsInEveryWrongShapeAreRefusedWithAMessageAndNothingIsSentBack) {
  using namespace test_support::server_values_sweep;
  std::shared_ptr<PickTicketViewController> screen;
  const auto pickUpShown = [&] { return dynamic_cast<PickUpViewController*>(t.nav().topViewController()); };
  const auto backToTickets = [&] {
    t.app.dismissAlerts();
    if (pickUpShown()) t.nav().popViewControllerAnimated(false);
    t.app.drain();
    if (t.nav().topViewController() != screen.get()) screen = t.openTickets(std::nullopt);
  };
  Road tickets{"GetPickList",
               [&] { return (screen = t.openTickets(std::nullopt)) != nullptr; },
               [&] {
                 if (t.nav().topViewController() != screen.get()) screen = t.openTickets(std::nullopt);
                 resort(*screen);
               },
               [&] { return screen->pickTableView()->numberOfRowsInSection(0) == 4; },
               [&] {
                 if (screen->listContent().empty()) return;
                 if (screen->checkAllItem()->title() == "Check All") checkAll(*screen);
                 if (screen->btn_nextButton()->isEnabled()) t.h->tap(screen->btn_nextButton());
                 t.waitForRequests();
                 backToTickets();
               }};
  Sweep<PickingHarness>(t).run(tickets);
  backToTickets();
  if (screen->checkAllItem()->title() == "Check All") checkAll(*screen);
  Road items{"GetPickupItems",
             [&] { return screen->btn_nextButton()->isEnabled(); },
             [&] {
               if (t.nav().topViewController() != screen.get()) backToTickets();
               if (screen->checkAllItem()->title() == "Check All") checkAll(*screen);
               t.h->tap(screen->btn_nextButton());
             },
             [&] { return pickUpShown() && !pickUpShown()->listContent().empty(); },
             backToTickets};
  Sweep<PickingHarness>(t).run(items);
}

}  // namespace
}  // namespace orvo
