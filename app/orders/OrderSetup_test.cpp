// The order type screen with the stored settings it loads, its order types and logout, and
// the printer list with its test page, against the back office on loopback.
#include <gtest/gtest.h>

#include "app/orders/PrinterViewController.h"
#include "platform/foundation/Clock.h"
#include "platform/ui/AlertPanel.h"
#include "testing/app/OrderRoadTestSupport.h"
#include "testing/app/WholeTextSupport.h"
#include "testing/services/FileModeBound.h"

#include <filesystem>

namespace orvo {
namespace {

using nlohmann::json;
using test_support::OrderRoadHarness;

class OrderSetup : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(t.started); }
  // Opens the order type screen with the stored `removed` keys gone and checks what loaded.
  void loadWithout(const std::vector<const char*>& removed, bool termsLoaded);

  foundation::ScopedManualClock clock;
  OrderRoadHarness t;
};

// A price level setting that is empty (as a network's profile saved before any price level was
// set keeps it) is no level: a new order takes its customer's, and never goes out without one.
TEST_F(OrderSetup, AnEmptyPriceLevelSettingIsTheCustomersOwn) {
  ASSERT_TRUE(t.defaults().setString("priceLevel", "").inForce());
  t.launch();
  auto* list = t.walkToItemList("maple", {0, 0}, 1);
  ASSERT_NE(list, nullptr) << t.h->dump();
  EXPECT_EQ(t.app.delegate->globalSO().fixedPriceLevel, "AUTO");
  EXPECT_EQ(t.app.delegate->globalSO().priceLevel, "2") << "C1002's own";
}

TEST_F(OrderSetup, StoredSettingsAndOrderTypesAreLoaded) {
  auto& d = t.defaults();
  EXPECT_TRUE(d.setBool("RealtimeSoStatus", true).inForce());
  EXPECT_TRUE(d.setBool("MultiColorSoStatus", true).inForce());
  EXPECT_TRUE(d.setBool("overBooking", true).inForce());
  EXPECT_TRUE(d.setString("printerName", "3").inForce());
  EXPECT_TRUE(d.setString("priceLevel", "2").inForce());
  t.launch();
  t.app.delegate->settings().isCustomerPriorityOption = true;
  t.openOrderType();
  auto* types = t.top<SoOrderTypeViewController>();
  ASSERT_NE(types, nullptr);
  EXPECT_TRUE(t.alertMessages().empty());
  const Settings& s = t.app.delegate->settings();
  const GlobalSO& so = t.app.delegate->globalSO();
  EXPECT_TRUE(s.realtimeSoFlag);
  EXPECT_TRUE(s.multiColorSoFlag);
  EXPECT_TRUE(s.overBookingFlag);
  EXPECT_FALSE(s.multiSoFlag);
  EXPECT_EQ(so.printerNum, 3);
  EXPECT_EQ(so.fixedPriceLevel, "2");
  EXPECT_EQ(so.warehouseCode, "WH1");
  EXPECT_EQ(so.divisionCode, "01");
  EXPECT_EQ(so.stateArray, nlohmann::json::array({"Oregon"}));
  EXPECT_EQ(so.customerPriorityArray, nlohmann::json::array({"[A] Top"}));
  EXPECT_TRUE(so.salesRepArray.empty());  // its option is off

  ASSERT_EQ(types->listContent().size(), 4u);
  EXPECT_EQ(so.orderTypeArray, types->listContent());
  EXPECT_EQ(types->tableView()->numberOfRowsInSection(0), 4);
  auto* cell = types->tableView()->cellForRowAtIndexPath({0, 2});
  ASSERT_NE(cell, nullptr);
  EXPECT_EQ(cell->textLabel().text(), "SHW");
  EXPECT_EQ(cell->detailTextLabel().text(), "Trade show");
}

// A row that lacks what a cell shows, or holds null there, shows nothing, never "(null)".
TEST_F(OrderSetup, OrderTypeRowsLackingATextShowItEmpty) {
  t.launch();
  t.server.setFault("GetSoOrderType", backoffice::Fault::result(nlohmann::json::array({
                                                                    {{"Code", "REG"}},
                                                                    {{"Descript", "Trade show"}},
                                                                    {{"Code", nullptr}, {"Descript", nullptr}},
                                                                })
                                                                    .dump()));
  t.openOrderType();
  auto* types = t.top<SoOrderTypeViewController>();
  ASSERT_NE(types, nullptr);
  ASSERT_EQ(types->tableView()->numberOfRowsInSection(0), 3);
  const std::vector<std::pair<std::string, std::string>> shown = {{"REG", ""}, {"", "Trade show"}, {"", ""}};
  for (int row = 0; row < 3; ++row) {
    auto* cell = types->tableView()->cellForRowAtIndexPath({0, row});
    ASSERT_NE(cell, nullptr);
    EXPECT_EQ(cell->textLabel().text(), shown[size_t(row)].first) << row;
    EXPECT_EQ(cell->detailTextLabel().text(), shown[size_t(row)].second) << row;
  }
}

// An order type row that is no record refuses the whole list where it arrives: the user is
// told which list, and nothing is listed or kept, so no order can be saved with it.
TEST_F(OrderSetup, AnOrderTypeRowThatIsNoRecordRefusesTheListAndKeepsNothing) {
  t.launch();
  using nlohmann::json;
  for (const json& row : {json("x"), json(5), json(nullptr), json(true), json::array({"PRE"})}) {
    SCOPED_TRACE(row.dump());
    t.app.delegate->globalSO().orderTypeArray = json::array();
    t.server.setFault("GetSoOrderType", backoffice::Fault::result(
                                            json::array({{{"Code", "SO"}, {"Descript", "Sales order"}}, row}).dump()));
    t.openOrderType();
    auto* types = t.top<SoOrderTypeViewController>();
    ASSERT_NE(types, nullptr);
    const auto messages = t.alertMessages();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_NE(messages[0].find("GetSoOrderType"), std::string::npos) << messages[0];
    EXPECT_NE(messages[0].find("is not a record"), std::string::npos) << messages[0];
    t.press(t.app.alerts()[0].buttons.at(0));
    EXPECT_EQ(types->tableView()->numberOfRowsInSection(0), 0);
    EXPECT_TRUE(t.app.delegate->globalSO().orderTypeArray.empty());
    types->dismissViewControllerAnimated(false);
    t.settle();
  }
}

// Rows of the stored lists without the value their wheel puts in its field (stored by an
// earlier version, or edited) are left out of the wheels' lists; the rest load as ever, and
// the user is not asked to request the lists again.
TEST_F(OrderSetup, RowsWithoutTheirWheelsValueAreLeftOutAndTheRestLoads) {
  auto& d = t.defaults();
  EXPECT_TRUE(d.setString("salesrep", R"([{"Name":"Rep"},{"Code":null},{"Code":"R1"},{"Code":7}])").inForce());
  EXPECT_TRUE(d.setString("state", R"([{"Code":"OR"},{"Code":"VT","Description":"Vermont"}])").inForce());
  EXPECT_TRUE(d.setString("country", R"([{"Description":"USA"},{"Code":"CA","Description":null}])").inForce());
  EXPECT_TRUE(d.setString("customerpriority", R"([{"Description":"Top"},{"Code":"A2"},{"Code":"B","Description":"Regular"}])")
                  .inForce());
  t.launch();
  t.app.delegate->settings().isCustomerPriorityOption = true;
  t.app.delegate->settings().isNewCustomerSalesRepOption = true;
  t.openOrderType();
  ASSERT_NE(t.top<SoOrderTypeViewController>(), nullptr);
  EXPECT_TRUE(t.alertMessages().empty()) << ::testing::PrintToString(t.alertMessages());
  const GlobalSO& so = t.app.delegate->globalSO();
  EXPECT_EQ(so.salesRepArray, json::array({"R1", "7"}));
  EXPECT_EQ(so.stateArray, json::array({"Vermont"}));
  EXPECT_EQ(so.countryArray, json::array({"USA"}));
  EXPECT_EQ(so.customerPriorityArray, json::array({"[A2] ", "[B] Regular"}));
  EXPECT_EQ(so.warehouseCode, "WH1");
  EXPECT_EQ(so.divisionCode, "01");
}

// The stored settings load in order until one cannot be read: the earlier ones stay loaded,
// the later ones are skipped, and the user is asked once to request the lists again.
void OrderSetup::loadWithout(const std::vector<const char*>& removed, bool termsLoaded) {
  EXPECT_TRUE(t.defaults().setString("priceLevel", "2").inForce());
  for (const char* key : removed) EXPECT_TRUE(t.defaults().removeObjectForKey(key).inForce());
  EXPECT_TRUE(t.defaults().setBool("warehouseState", false).inForce());
  t.launch();
  GlobalSO& so = t.app.delegate->globalSO();
  so.warehouseCode = "OLD";
  so.divisionCode = "OLDDIV";
  so.termsArray = nlohmann::json::array();
  so.countryArray = nlohmann::json::array();
  t.openOrderType();
  EXPECT_EQ(t.alertMessages(),
            std::vector<std::string>{"Please go back to Orvo setting and click 'Request' of Orvo Settings."});
  EXPECT_EQ(so.fixedPriceLevel, "2");  // a step before the lists
  EXPECT_EQ(so.printerNum, 1);
  EXPECT_EQ(!so.termsArray.empty(), termsLoaded);
  EXPECT_TRUE(so.countryArray.empty());  // after the failed step: skipped
  EXPECT_EQ(so.warehouseCode, "OLD");    // skipped, though its switch is off
  EXPECT_EQ(so.divisionCode, "OLDDIV");
  EXPECT_EQ(t.calls("GetSoOrderType"), 1);
}

TEST_F(OrderSetup, WithoutServerListsTheLoadStopsAtTheFirstListAndTheUserIsAskedOnce) {
  loadWithout({"terms", "shipvia", "paymentcode", "state", "country"}, false);
}

TEST_F(OrderSetup, AListMissingLaterKeepsTheListsBeforeItAndSkipsTheRest) {
  loadWithout({"state"}, true);
}

TEST_F(OrderSetup, DivisionNoticeOnEveryAppearanceAndLogoutResetsTheOrder) {
  EXPECT_TRUE(t.defaults().setString("divisionStatus", "Y").inForce());
  t.launch();
  t.openOrderType();
  const std::string notice =
      "This iPod is setup for \u201cOrvo Apparel Inc.\u201d division.\nPlease use \u201cSetting\u201d if you need to "
      "change your division.";
  EXPECT_EQ(t.alertMessages(), std::vector<std::string>{notice});
  t.press("OK");
  auto* types = t.top<SoOrderTypeViewController>();
  ASSERT_NE(types, nullptr);
  t.h->chooseRow(*types->tableView(), {0, 0});
  t.settle();
  EXPECT_EQ(t.app.delegate->globalSO().orderTypeCode, "SO");
  t.app.dismissAlerts();
  types->navigationController()->popViewControllerAnimated(false);
  t.settle();
  EXPECT_EQ(t.alertMessages(), std::vector<std::string>{notice});
  t.press("OK");

  t.app.delegate->globalSO().customerID = "C1001";
  ASSERT_TRUE(t.h->tap(t.h->findLabel("Logout"))) << t.h->dump();
  t.settle();
  t.press("No");
  EXPECT_EQ(t.app.delegate->globalSO().customerID, "C1001");
  ASSERT_TRUE(t.h->tap(t.h->findLabel("Logout"))) << t.h->dump();
  t.settle();
  t.press("Yes");
  EXPECT_EQ(t.app.delegate->globalSO().customerID, "");
  EXPECT_EQ(t.topScreen(), t.app.root.get());
}

// Two divisions, and the order types refused: the division notice stands and the refusal
// waits for it; one alert box shows at a time, each in turn, the keys going to the one shown.
TEST_F(OrderSetup, TheOrderTypesRefusalWaitsForTheDivisionNotice) {
  EXPECT_TRUE(t.defaults().setString("divisionStatus", "Y").inForce());
  t.launch();
  t.server.setFault("GetSoOrderType",
                    backoffice::Fault::result(R"({"Response":"False","Error":"Order types are being updated."})"));
  t.openOrderType();
  ASSERT_EQ(t.alertMessages().size(), 2u) << ::testing::PrintToString(t.alertMessages());
  auto shown = [&] {
    t.settle();
    std::vector<std::string> messages;
    for (ui::View* v : t.h->visibleViews())
      if (auto* panel = dynamic_cast<ui::AlertPanel*>(v)) messages.push_back(panel->message());
    return messages;
  };
  const std::vector<std::string> notice{"This iPod is setup for \u201cOrvo Apparel Inc.\u201d division.\nPlease use "
                                        "\u201cSetting\u201d if you need to change your division."};
  EXPECT_EQ(shown(), notice);
  ASSERT_TRUE(t.app.delegate->window->pressReturnKey());
  EXPECT_EQ(shown(), std::vector<std::string>{"Order types are being updated."});
  ASSERT_TRUE(t.press("Ok"));
  EXPECT_TRUE(shown().empty());
  EXPECT_TRUE(t.alertMessages().empty()) << ::testing::PrintToString(t.alertMessages());
  auto* types = t.top<SoOrderTypeViewController>();
  ASSERT_NE(types, nullptr);
  EXPECT_EQ(types->tableView()->numberOfRowsInSection(0), 0);
}

TEST_F(OrderSetup, PrinterChoiceIsStoredAndTheTestPageAnswerIsShown) {
  EXPECT_TRUE(t.defaults().setString("printerName", "1").inForce());
  t.launch();
  auto printers = std::make_shared<PrinterViewController>();
  t.app.delegate->navigationController->pushViewController(printers, false);
  t.waitForRequests();
  ASSERT_EQ(printers->listContent().size(), 3u);
  EXPECT_EQ(printers->tableView()->cellForRowAtIndexPath({0, 2})->textLabel().text(), "3");
  EXPECT_EQ(printers->tableView()->cellForRowAtIndexPath({0, 2})->detailTextLabel().text(), "Showroom");

  // The swipe's button prints the test page and the row stays.
  EXPECT_TRUE(t.h->swipeRow(*printers->tableView(), {0, 0}, ui::SwipeLeft));
  EXPECT_TRUE(t.h->tap(t.h->findLabel("Delete")));
  t.waitForRequests();
  EXPECT_EQ(t.server.received("PrintTestPage").back().param("printerNo"), "1");
  EXPECT_EQ(t.alertMessages(), std::vector<std::string>{"The test page was sent to printer 1 (Office laser)."});
  t.press("OK");
  EXPECT_EQ(printers->listContent().size(), 3u);

  t.h->chooseRow(*printers->tableView(), {0, 2});
  t.settle();
  EXPECT_EQ(t.defaults().stringForKey("printerName"), "3");
  EXPECT_NE(t.topScreen(), printers.get());
}

// Lists of the server's names on the rows' own labels (a table cell's text and detail): an order
// type's description and a printer's name longer than the row are cut there; a long press reads
// each whole and chooses nothing, and a tap on it still chooses the row.
TEST_F(OrderSetup, ACutNameOnARowsOwnLabelReadsWholeByALongPressAndATapChoosesTheRow) {
  const std::string description = "Trade show order, written at the booth, shipped after the show closes";
  const std::string printer = "Showroom color laser, second floor by the sample racks, tray 2";
  t.server.setFault("GetSoOrderType", backoffice::Fault::reshaped([&](json& types) { types[1]["Descript"] = description; }));
  t.server.setFault("GetPrinterList", backoffice::Fault::withValue("ResultValue", json::array({"Office laser", printer}).dump()));
  t.launch();
  std::shared_ptr<PrinterViewController> printers;
  const struct {
    const char* name;
    std::function<ui::TableView*()> open;
    std::string text;
    std::function<bool()> chosen;
  } cases[] = {
      {"a printer",
       [&]() -> ui::TableView* {
         printers = std::make_shared<PrinterViewController>();
         t.app.delegate->navigationController->pushViewController(printers, false);
         t.waitForRequests();
         return printers->tableView();
       },
       printer, [&] { return t.defaults().stringForKey("printerName") == "2" && t.topScreen() != printers.get(); }},
      {"an order type",
       [&]() -> ui::TableView* {
         t.openOrderType();
         auto* types = t.top<SoOrderTypeViewController>();
         return types ? types->tableView() : nullptr;
       },
       description, [&] { return t.top<SoSelectorViewController>() != nullptr; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ui::TableView* table = c.open();
    ASSERT_NE(table, nullptr) << t.h->dump();
    auto* row = table->cellForRowAtIndexPath({0, 1});
    ASSERT_NE(row, nullptr) << t.h->dump();
    ASSERT_EQ(row->detailTextLabel().text(), c.text);
    EXPECT_TRUE(ui::harness::cutTexts(*t.h).empty()) << ::testing::PrintToString(ui::harness::cutTexts(*t.h));
    test_support::expectReadWhole(*t.h, row->detailTextLabel(), test_support::ReadBy::LongPress,
                                  [&] { return !c.chosen() && t.alertMessages().empty(); });
    ASSERT_TRUE(t.h->tap(&row->detailTextLabel()));
    t.settle();
    EXPECT_TRUE(c.chosen()) << "the tap on the cut name did not choose the row";
  }
}

// The printers are numbered by their place in the list: a printer whose name is null keeps
// its number with an empty name (never "(null)"), a number is a name in its digits, and a
// list with a row of another kind is refused as a whole (its numbers could not be trusted).
TEST_F(OrderSetup, PrinterRowsAreNamesAndNothingElse) {
  t.launch();
  struct Case {
    const char* what;
    json rows;
    std::vector<std::string> shown;  // empty: the list is refused
  };
  const std::vector<Case> cases = {
      {"a null name", json::array({"Office laser", nullptr, "Showroom"}), {"Office laser", "", "Showroom"}},
      {"a number", json::array({"Office laser", 2}), {"Office laser", "2"}},
      {"a record", json::array({"Office laser", json{{"Name", "Dock"}}}), {}},
      {"a list", json::array({"Office laser", json::array({"Dock"})}), {}},
      {"a Boolean", json::array({"Office laser", true}), {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    t.server.setFault("GetPrinterList", backoffice::Fault::withValue("ResultValue", c.rows.dump()));
    auto printers = std::make_shared<PrinterViewController>();
    t.app.delegate->navigationController->pushViewController(printers, false);
    t.waitForRequests();
    std::vector<std::string> shown;
    for (size_t row = 0; row < printers->listContent().size(); ++row) {
      auto cell = printers->tableView()->cellForRowAtIndexPath({0, int(row)});
      EXPECT_EQ(cell->textLabel().text(), std::to_string(row + 1));
      shown.push_back(cell->detailTextLabel().text());
    }
    EXPECT_EQ(shown, c.shown);
    if (c.shown.empty()) {
      ASSERT_EQ(t.app.alerts().size(), 1u);
      EXPECT_NE(t.app.alerts()[0].message.find("GetPrinterList"), std::string::npos) << t.app.alerts()[0].message;
      t.app.dismissAlerts();
    } else {
      EXPECT_TRUE(t.app.alerts().empty());
    }
    t.app.delegate->navigationController->popToRootViewControllerAnimated(false);
    t.settle();
  }
}

TEST_F(OrderSetup, PrinterListRefusedIsTheServersError) {
  t.server.setFault("GetPrinterList", backoffice::Fault::responseValue("False"));
  t.launch();
  auto printers = std::make_shared<PrinterViewController>();
  t.app.delegate->navigationController->pushViewController(printers, false);
  t.waitForRequests();
  auto alerts = t.app.alerts();
  ASSERT_EQ(alerts.size(), 1u);
  EXPECT_EQ(alerts[0].title, "Error");
  EXPECT_TRUE(printers->listContent().empty());
}

// A printer chosen while the settings file cannot be written (its folder read-only; bound by
// file modes also as root): said not saved, naming the file and why; the stored printer
// stays in force and in the file, and OK goes back.
TEST(OrderSetupFiles, APrinterChoiceTheFileCannotHoldIsSaidAndNotInForce) {
  ASSERT_TRUE(services::boundByFileModes());  // before the harness starts a thread
  foundation::ScopedManualClock clock;
  OrderRoadHarness t;
  ASSERT_TRUE(t.started);
  EXPECT_TRUE(t.defaults().setString("printerName", "1").inForce());
  t.launch();
  auto printers = std::make_shared<PrinterViewController>();
  t.app.delegate->navigationController->pushViewController(printers, false);
  t.waitForRequests();
  ASSERT_EQ(printers->listContent().size(), 3u);
  const std::filesystem::path file = t.defaults().file();
  const std::filesystem::path folder = file.parent_path();
  std::filesystem::permissions(folder, std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
  const bool chosen = t.h->chooseRow(*printers->tableView(), {0, 2});
  t.settle();
  std::filesystem::permissions(folder, std::filesystem::perms::owner_all);
  ASSERT_TRUE(chosen);
  EXPECT_EQ(t.alertMessages(), std::vector<std::string>{"Printer has not been saved. The settings file " + file.string() +
                                                        " could not be written (Permission denied)."});
  EXPECT_EQ(t.defaults().stringForKey("printerName"), "1");
  EXPECT_EQ(foundation::UserDefaults(file).stringForKey("printerName"), "1");
  t.press("OK");
  EXPECT_NE(t.topScreen(), printers.get());
}

}  // namespace
}  // namespace orvo
