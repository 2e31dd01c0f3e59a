#include "app/core/SettingsViewController.h"

#include <gtest/gtest.h>

#include <functional>

#include "app/core/DivisionViewController.h"
#include "app/core/OrderBackup.h"
#include "platform/foundation/Clock.h"
#include "testing/app/LoginScreensTestSupport.h"
#include "testing/app/WholeTextSupport.h"
#include "testing/services/FileModeBound.h"
#include "testing/services/ReadBack.h"
#include "testing/services/ReadOnlyFolder.h"

#include <filesystem>

using namespace orvo;
using orvo::test_support::LoginScreensHarness;

namespace {

// Launches on the login screen and opens the settings screen through the lock.
SettingsViewController* openSettings(LoginScreensHarness& t) {
  t.launch();
  t.app.dismissAlerts();
  if (!t.h->tap(t.h->findLabel("Settings"))) return nullptr;
  t.h->typeText("q73");
  t.h->pressAlertButton("OK");
  t.app.drain();
  return dynamic_cast<SettingsViewController*>(t.topScreen());
}

// Scrolls the settings list with a finger until `view` can be reached, then taps it.
bool tapInList(LoginScreensHarness& t, SettingsViewController& s, ui::View* view) {
  for (int i = 0; i < 12 && !t.h->isReachable(view); ++i) t.h->swipe(s.tableView(), ui::SwipeUp, 150);
  for (int i = 0; i < 12 && !t.h->isReachable(view); ++i) t.h->swipe(s.tableView(), ui::SwipeDown, 150);
  return t.h->tap(view);
}

// The bar's Save.
// Back from the settings to the login screen, and a login as "demo": true once its request
// has been answered.
bool backAndLogIn(LoginScreensHarness& t) {
  if (!t.h->tap(t.h->findLabel("Back"))) return false;
  t.app.drain();
  if (t.topScreen() != t.login.get() || !t.h->type(t.login->usernameTextField(), "demo")) return false;
  t.h->pressReturn();
  t.h->typeText("demo");
  t.h->pressReturn();
  return t.waitForRequests();
}

bool tapSave(LoginScreensHarness& t) {
  const bool tapped = t.h->tap(t.h->findLabel("Save"));
  t.app.drain();
  return tapped;
}

}  // namespace

TEST(SettingsScreen, RequestDivisionWarehouseLogoAndSaveFillTheUserDefaults) {
  LoginScreensHarness t;
  ASSERT_TRUE(t.started);
  t.network()->setWifi(system_info::WifiNetwork{"Shop", "aa:bb:cc:dd:ee:ff"});
  auto* settings = openSettings(t);
  ASSERT_NE(settings, nullptr);
  EXPECT_EQ(t.defaults().stringForKey("printerName"), "1");  // stored by merely opening

  // The address typed but not saved is what the request uses, and is stored by it.
  ASSERT_TRUE(t.h->type(settings->serverIPTextField(), "127.0.0.1")) << t.h->dump() << ::testing::PrintToString(t.alertMessages());
  ASSERT_TRUE(t.h->type(settings->portTextField(), std::to_string(t.server.port())));
  ASSERT_TRUE(t.h->tapText("Done")) << t.h->dump();  // above the keyboard
  ASSERT_TRUE(t.h->tapText("Request"));
  ASSERT_TRUE(t.waitForRequests());
  EXPECT_EQ(t.alertMessages(), std::vector<std::string>{"Orvo settings have been saved successfully."});
  t.h->pressAlertButton("OK");
  EXPECT_EQ(t.defaults().stringForKey("serverIP"), "127.0.0.1");
  for (const char* key : {"terms", "shipvia", "paymentcode", "state", "country", "salesrep", "customerpriority"}) {
    SCOPED_TRACE(key);
    auto text = t.defaults().stringForKey(key);
    ASSERT_TRUE(text);
    EXPECT_TRUE(nlohmann::json::parse(*text).is_array());
  }
  EXPECT_NE(t.defaults().stringForKey("terms")->find("NET30"), std::string::npos);

  // Division: the list, a tap stores the row's values and fetches its logo, then back.
  ASSERT_TRUE(t.h->chooseRow(*settings->tableView(), {1, 0}));
  auto* division = dynamic_cast<DivisionViewController*>(t.topScreen());
  ASSERT_NE(division, nullptr);
  ASSERT_TRUE(t.waitForRequests());
  ASSERT_EQ(division->listContent().size(), 2u);
  ASSERT_TRUE(t.h->tapText("Orvo Kids LLC"));
  ASSERT_TRUE(t.waitForRequests());
  t.app.drain();
  EXPECT_EQ(settings->navigationController()->topViewController(), settings);
  EXPECT_EQ(t.defaults().stringForKey("divisionCode"), "02");
  EXPECT_EQ(t.defaults().stringForKey("companyName"), "Orvo Kids LLC");
  EXPECT_EQ(t.defaults().stringForKey("divisionStatus"), "Y");
  EXPECT_EQ(t.defaults().stringForKey("printSoWithSignStatus"), "N");
  EXPECT_TRUE(t.defaults().boolForKey("overBooking"));
  EXPECT_EQ(t.defaults().stringForKey("soAddShipDay"), "14");
  EXPECT_EQ(t.defaults().stringForKey("companyLogo"), "logo-02");
  EXPECT_TRUE(t.alertMessages().empty());
  EXPECT_NE(t.h->findText("02"), nullptr);  // the division code shows at once

  // Warehouse: only while its switch is on.
  ASSERT_TRUE(t.h->chooseRow(*settings->tableView(), {2, 1}));
  EXPECT_EQ(t.topScreen(), settings);
  ASSERT_TRUE(t.h->tap(settings->switchWithTag(SettingsViewController::kWarehouse)));
  EXPECT_TRUE(t.defaults().boolForKey("warehouseState"));
  ASSERT_TRUE(t.h->chooseRow(*settings->tableView(), {2, 1}));
  auto* warehouse = dynamic_cast<WarehouseViewController*>(t.topScreen());
  ASSERT_NE(warehouse, nullptr);
  ASSERT_TRUE(t.waitForRequests());
  ASSERT_TRUE(t.h->tapText("NYC Showroom"));
  t.app.drain();
  EXPECT_EQ(t.topScreen(), settings);
  EXPECT_EQ(t.defaults().stringForKey("warehouseCode"), "WH3");
  EXPECT_EQ(t.server.received("GetWarehouse").size(), 1u);

  // The company logo.
  ASSERT_TRUE(t.h->scrollToEdge(*settings->tableView(), false));
  ASSERT_TRUE(t.h->tapText("Logo"));
  ASSERT_TRUE(t.waitForRequests());
  EXPECT_EQ(t.alertMessages(), std::vector<std::string>{"Company Logo has been saved successfully."});
  t.h->pressAlertButton("OK");
  EXPECT_EQ(t.defaults().stringForKey("companyLogo"), "logo-1");

  // Save: stored, the network's profile written, the screen closes on OK.
  ASSERT_TRUE(tapSave(t)) << t.h->dump();
  EXPECT_EQ(t.alertMessages(), std::vector<std::string>{"Settings have been saved successfully."});
  t.h->pressAlertButton("OK");
  t.app.drain();
  EXPECT_EQ(t.topScreen(), t.login.get());
  auto profiles = t.defaults().dictionaryForKey("SettingsByBSSID");
  ASSERT_TRUE(profiles);
  EXPECT_EQ((*profiles)["aa:bb:cc:dd:ee:ff"]["divisionCode"], "02");
  EXPECT_EQ((*profiles)["aa:bb:cc:dd:ee:ff"]["warehouseCode"], "WH3");
  EXPECT_EQ(t.defaults().stringForKey("priceLevel"), "AUTO");
}

// A division's and a warehouse's texts longer than their rows: each is cut, a long press reads it
// whole and chooses nothing, and a tap on the cut text still chooses the row.
TEST(SettingsScreen, ADivisionsAndAWarehousesCutTextsReadWholeByALongPressAndATapChoosesThem) {
  foundation::ScopedManualClock clock;
  LoginScreensHarness t;
  ASSERT_TRUE(t.started);
  t.server.withState([](backoffice::State& s) {
    s.catalogue.divisions[1]["Company"] = "Orvo Kids and Young Adults Apparel Limited Liability Company";
    s.catalogue.divisions[1]["Addr1"] = "2 Commerce Way, Building 14, Fourth Floor, Suite 400 North";
    s.catalogue.warehouses[2]["Name"] = "NYC Showroom and Sample Room, Garment District, 1400 Broadway";
    s.catalogue.warehouses[2]["Descript"] = "Showroom stock only: samples, line sheets and the season's swatches";
  });
  t.storeServer();
  auto* settings = openSettings(t);
  ASSERT_NE(settings, nullptr);
  using test_support::ReadBy;
  using test_support::expectReadWhole;

  ASSERT_TRUE(t.h->chooseRow(*settings->tableView(), {1, 0}));
  auto* division = dynamic_cast<DivisionViewController*>(t.topScreen());
  ASSERT_NE(division, nullptr);
  ASSERT_TRUE(t.waitForRequests());
  auto* row = dynamic_cast<CustomCellForDivision*>(division->tableView()->cellForRowAtIndexPath({0, 1}));
  ASSERT_NE(row, nullptr) << t.h->dump();
  EXPECT_TRUE(ui::harness::cutTexts(*t.h).empty()) << ::testing::PrintToString(ui::harness::cutTexts(*t.h));
  auto onDivisions = [&] { return t.topScreen() == division && t.alertMessages().empty(); };
  expectReadWhole(*t.h, row->divisionCompany(), ReadBy::LongPress, onDivisions);
  expectReadWhole(*t.h, row->divisionAddress(), ReadBy::LongPress, onDivisions);
  ASSERT_TRUE(t.h->tap(&row->divisionCompany()));
  ASSERT_TRUE(t.waitForRequests());
  t.app.drain();
  EXPECT_EQ(t.defaults().stringForKey("divisionCode"), "02") << "the tap on the cut name did not choose the division";
  ASSERT_EQ(t.topScreen(), settings) << t.h->dump() << ::testing::PrintToString(t.alertMessages());

  settings->tableView()->scrollToRowAtIndexPath({2, 1}, ui::ScrollPosition::Middle, false);
  t.app.delegate->window->layoutIfNeeded();
  ASSERT_TRUE(t.h->tap(settings->switchWithTag(SettingsViewController::kWarehouse))) << t.h->dump();
  ASSERT_TRUE(t.h->chooseRow(*settings->tableView(), {2, 1}));
  auto* warehouse = dynamic_cast<WarehouseViewController*>(t.topScreen());
  ASSERT_NE(warehouse, nullptr);
  ASSERT_TRUE(t.waitForRequests());
  auto* place = dynamic_cast<CustomCellForWarehouse*>(warehouse->tableView()->cellForRowAtIndexPath({0, 2}));
  ASSERT_NE(place, nullptr) << t.h->dump();
  auto onWarehouses = [&] { return t.topScreen() == warehouse && t.alertMessages().empty(); };
  expectReadWhole(*t.h, place->warehouseName(), ReadBy::LongPress, onWarehouses);
  expectReadWhole(*t.h, place->warehouseDescript(), ReadBy::LongPress, onWarehouses);
  ASSERT_TRUE(t.h->tap(&place->warehouseName()));
  t.app.drain();
  EXPECT_EQ(t.defaults().stringForKey("warehouseCode"), "WH3") << "the tap on the cut name did not choose the warehouse";
}

TEST(SettingsScreen, ValidationRefusesTheSaveWithTheFirstMissingItem) {
  struct Case {
    const char* name;
    std::function<void(LoginScreensHarness&)> arrange;
    std::function<void(LoginScreensHarness&, SettingsViewController&)> act;
    std::string message;
  };
  auto complete = [](LoginScreensHarness& t) {
    t.storeServer(true);
    for (const char* k : {"shipvia", "paymentcode", "salesrep", "customerpriority", "state"})
      EXPECT_TRUE(t.defaults().setString(k, "[]").inForce());
  };
  const Case cases[] = {
      {"no server", [](LoginScreensHarness&) {}, nullptr, "Please enter Server IP."},
      {"no lists", [](LoginScreensHarness& t) { t.storeServer(false); }, nullptr, "Please request Orvo settings."},
      {"country is not needed",
       [&](LoginScreensHarness& t) {
         complete(t);
         EXPECT_TRUE(t.defaults().removeObjectForKey("divisionCode").inForce());
       },
       nullptr, "Please select division code."},
      {"warehouse on without code", complete,
       [](LoginScreensHarness& t, SettingsViewController& s) {
         ASSERT_TRUE(tapInList(t, s, s.switchWithTag(SettingsViewController::kWarehouse))) << t.h->dump();
       },
       "Please select warehouse code."},
      {"time-out of zero minutes", complete,
       [](LoginScreensHarness& t, SettingsViewController& s) {
         ASSERT_TRUE(tapInList(t, s, s.switchWithTag(SettingsViewController::kTimeOutFunc))) << t.h->dump();
         ASSERT_TRUE(tapInList(t, s, s.timeOutTextField())) << t.h->dump();
         t.h->deleteBackward(int(s.timeOutTextField()->text().size()));
         t.h->typeText("0.0");
       },
       "Please enter valid time for function of time out ."},
      {"time-out that is no number", complete,
       [](LoginScreensHarness& t, SettingsViewController& s) {
         ASSERT_TRUE(tapInList(t, s, s.switchWithTag(SettingsViewController::kTimeOutFunc))) << t.h->dump();
         ASSERT_TRUE(tapInList(t, s, s.timeOutTextField())) << t.h->dump();
         t.h->deleteBackward(int(s.timeOutTextField()->text().size()));
         t.h->typeText("abc");
       },
       "Please enter valid time for function of time out ."},
      {"time-out with a second point", complete,
       [](LoginScreensHarness& t, SettingsViewController& s) {
         ASSERT_TRUE(tapInList(t, s, s.switchWithTag(SettingsViewController::kTimeOutFunc))) << t.h->dump();
         ASSERT_TRUE(tapInList(t, s, s.timeOutTextField())) << t.h->dump();
         t.h->deleteBackward(int(s.timeOutTextField()->text().size()));
         t.h->typeText("1.5.5");  // the decimal pad types it: never read as 1.5
       },
       "Please enter valid time for function of time out ."},
  };
  // A time-out longer than the longest cannot arm the timer: refused, naming the longest. (A
  // number's exponent form cannot be typed: the field's pad has no letter.)
  std::vector<Case> all(std::begin(cases), std::end(cases));
  static const std::string past[] = {"525601", "999999999", "1" + std::string(39, '0'),
                                     "17976931348623157" + std::string(292, '0'), "1" + std::string(400, '0')};
  for (const std::string& minutes : past)
    all.push_back({minutes.c_str(), complete,
                   [minutes](LoginScreensHarness& t, SettingsViewController& s) {
                     ASSERT_TRUE(tapInList(t, s, s.switchWithTag(SettingsViewController::kTimeOutFunc))) << t.h->dump();
                     ASSERT_TRUE(tapInList(t, s, s.timeOutTextField())) << t.h->dump();
                     t.h->deleteBackward(int(s.timeOutTextField()->text().size()));
                     t.h->typeText(minutes);
                   },
                   "The time out can be at most 525600 minutes (a year). Please enter a shorter time for function "
                   "of time out."});
  for (auto& c : all) {
    SCOPED_TRACE(c.name);
    LoginScreensHarness t;
    c.arrange(t);
    auto* settings = openSettings(t);
    ASSERT_NE(settings, nullptr);
    // Show every row once so that every control exists.
    ASSERT_TRUE(t.h->scrollToEdge(*settings->tableView(), true));
    if (c.act) c.act(t, *settings);
    const auto before = t.defaults().dictionaryRepresentation();
    ASSERT_TRUE(tapSave(t)) << t.h->dump();
    EXPECT_EQ(t.alertMessages(), std::vector<std::string>{c.message});
    auto after = t.defaults().dictionaryRepresentation();
    EXPECT_EQ(after.value("serverIP", nlohmann::json()), before.value("serverIP", nlohmann::json()));
    EXPECT_EQ(after.value("timeOut", nlohmann::json()), before.value("timeOut", nlohmann::json()));
    EXPECT_EQ(after.value("SettingsByBSSID", nlohmann::json()), before.value("SettingsByBSSID", nlohmann::json()));
  }
}

TEST(SettingsScreen, MultiSoAndRealtimeSoExcludeEachOther) {
  LoginScreensHarness t;
  auto* s = openSettings(t);
  ASSERT_NE(s, nullptr);
  auto* multi = s->switchWithTag(SettingsViewController::kMultiSo);
  auto* realtime = s->switchWithTag(SettingsViewController::kRealtimeSo);
  ASSERT_TRUE(multi && realtime);
  ASSERT_TRUE(t.h->tap(realtime));
  EXPECT_TRUE(t.alertMessages().empty());
  ASSERT_TRUE(t.h->tap(multi));
  EXPECT_TRUE(multi->isOn());
  EXPECT_FALSE(realtime->isOn());
  EXPECT_TRUE(t.defaults().boolForKey("MultiSo"));
  EXPECT_FALSE(t.defaults().boolForKey("RealtimeSoStatus"));
  EXPECT_EQ(t.alertMessages(), std::vector<std::string>{"Multi SO doesn't support using Realtime SO."});
}

TEST(SettingsScreen, AnUnreadableServerSettingsAnswerKeepsTheStoredLists) {
  LoginScreensHarness t;
  t.storeServer(true);
  EXPECT_TRUE(t.defaults().setString("country", "[\"US\"]").inForce());
  t.server.setFault("GetMethods", backoffice::Fault::badJson());
  auto* s = openSettings(t);
  ASSERT_NE(s, nullptr);
  ASSERT_TRUE(tapInList(t, *s, t.h->findText("Request"))) << t.h->dump();
  ASSERT_TRUE(t.waitForRequests());
  for (auto& m : t.alertMessages()) EXPECT_NE(m, "Orvo settings have been saved successfully.");
  EXPECT_EQ(t.defaults().stringForKey("terms"), "[]");
  EXPECT_EQ(t.defaults().stringForKey("country"), "[\"US\"]");

  // An answer without a result keeps them too.
  t.app.dismissAlerts();
  t.server.clearFaults();
  t.server.setFault("GetMethods", backoffice::Fault::badXml());
  ASSERT_TRUE(tapInList(t, *s, t.h->findText("Request"))) << t.h->dump();
  ASSERT_TRUE(t.waitForRequests());
  EXPECT_EQ(t.defaults().stringForKey("country"), "[\"US\"]");
}

TEST(SettingsScreen, AnEmptyDivisionListIsAnnouncedOnceAndItsRowStoresNothing) {
  LoginScreensHarness t;
  t.storeServer(true);
  t.server.withState([](backoffice::State& s) { s.catalogue.divisions = nlohmann::json::array(); });
  auto* settings = openSettings(t);
  ASSERT_NE(settings, nullptr);
  ASSERT_TRUE(t.h->chooseRow(*settings->tableView(), {1, 0}));
  auto* division = dynamic_cast<DivisionViewController*>(t.topScreen());
  ASSERT_NE(division, nullptr);
  ASSERT_TRUE(t.waitForRequests());
  EXPECT_EQ(t.alertMessages(), std::vector<std::string>{"You don't have division list."});
  // Drawing the table again does not raise it again, and the row cannot be chosen.
  division->tableView()->reloadData();
  EXPECT_FALSE(t.h->chooseRow(*division->tableView(), {0, 0}));
  t.app.drain();
  EXPECT_EQ(t.alertMessages().size(), 1u);
  EXPECT_EQ(t.defaults().stringForKey("divisionCode"), "01");
  EXPECT_TRUE(t.server.received("GetDivisionLogo").empty());
  t.h->pressAlertButton("OK");
  t.app.drain();
  EXPECT_EQ(t.topScreen(), settings);
}

// A division whose description is too long to read is left out and named, and the alert says
// what is so of the others: over a back office of that one division, no other row is listed and
// the list is empty; beside another division, that one is listed.
TEST(SettingsScreen, ADivisionLeftOutIsNamedAndTheAlertSaysWhetherAnyOtherIsListed) {
  struct Case {
    const char* name;
    bool alone;
    size_t listed;
    std::string rest;
  };
  const Case cases[] = {{"the one division", true, 0, "No other row is listed."},
                        {"one of two", false, 1, "The other row is listed."}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LoginScreensHarness t;
    ASSERT_TRUE(t.started);
    t.server.withState([&](backoffice::State& s) {
      s.catalogue.divisions[0]["Descript"] = std::string(5000, 'x');  // longer than any text read
      if (c.alone) s.catalogue.divisions.erase(1);
    });
    t.storeServer();
    auto* settings = openSettings(t);
    ASSERT_NE(settings, nullptr);
    ASSERT_TRUE(t.h->chooseRow(*settings->tableView(), {1, 0}));
    auto* division = dynamic_cast<DivisionViewController*>(t.topScreen());
    ASSERT_NE(division, nullptr);
    ASSERT_TRUE(t.waitForRequests());
    EXPECT_EQ(division->listContent().size(), c.listed);
    const auto messages = t.alertMessages();
    ASSERT_EQ(messages.size(), 1u) << ::testing::PrintToString(messages);
    EXPECT_EQ(messages[0].rfind("The row \"01\" of the server's answer to GetDivision is left out: ", 0), 0u)
        << messages[0];
    ASSERT_GT(messages[0].size(), c.rest.size());
    EXPECT_EQ(messages[0].substr(messages[0].size() - c.rest.size() - 1), "\n" + c.rest) << messages[0];
  }
}

// The server's refusal of the division or warehouse list is said in its own words (or, when it
// gives none, that there is no list), never shown as an empty list; nothing can be chosen,
// nothing is stored, and OK goes back to the settings.
TEST(SettingsScreen, TheServersRefusalOfADivisionOrWarehouseListIsToldInItsOwnWords) {
  struct Case {
    const char* operation;
    const char* answer;
    std::string told;
  };
  const Case cases[] = {
      {"GetDivision", R"({"Error":"The database is not available."})", "The database is not available."},
      {"GetDivision", R"({"Response":"False","Error":"Divisions are being updated."})", "Divisions are being updated."},
      {"GetDivision", R"({"Response":"False"})", "You don't have division list."},
      {"GetWarehouse", R"({"Error":"The database is not available."})", "The database is not available."},
      {"GetWarehouse", R"({"Response":"False","Error":"No warehouse is set up."})", "No warehouse is set up."},
      {"GetWarehouse", R"({"Response":"False"})", "You don't have warehouse list."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.operation) + " " + c.answer);
    LoginScreensHarness t;
    t.storeServer(true);
    ASSERT_TRUE(t.defaults().setString("warehouseCode", "WH1").inForce());
    ASSERT_TRUE(t.defaults().setBool("warehouseState", true).inForce());
    t.server.setFault(c.operation, backoffice::Fault::result(c.answer));
    auto* settings = openSettings(t);
    ASSERT_NE(settings, nullptr);
    const bool division = std::string(c.operation) == "GetDivision";
    ASSERT_TRUE(t.h->chooseRow(*settings->tableView(), division ? ui::IndexPath{1, 0} : ui::IndexPath{2, 1}))
        << t.h->dump();
    auto* list = dynamic_cast<ListChoiceViewController*>(t.topScreen());
    ASSERT_NE(list, nullptr) << t.h->dump();
    ASSERT_TRUE(t.waitForRequests());
    t.app.drain();
    EXPECT_EQ(t.alertMessages(), std::vector<std::string>{c.told});
    EXPECT_TRUE(list->listContent().empty());
    ASSERT_TRUE(t.h->pressAlertButton("OK"));
    t.app.drain();
    EXPECT_EQ(t.topScreen(), settings);
    EXPECT_EQ(t.defaults().stringForKey("divisionCode"), "01");
    EXPECT_EQ(t.defaults().stringForKey("warehouseCode"), "WH1");
    EXPECT_TRUE(t.server.received("GetDivisionLogo").empty());
  }
}

TEST(SettingsScreen, FirstOpenShowsDefaultsAndDependentRowsFollowTheirSwitches) {
  LoginScreensHarness t;
  auto* s = openSettings(t);
  ASSERT_NE(s, nullptr);
  auto& table = *s->tableView();
  EXPECT_EQ(s->serverIPTextField()->text(), "");
  // Every control exists once its row has been shown.
  ASSERT_TRUE(t.h->scrollToEdge(table, true));
  EXPECT_EQ(s->priceLevelTextField()->text(), "AUTO");
  EXPECT_TRUE(t.defaults().objectForKey("priceLevel").is_null());  // shown, not stored
  using Tag = SettingsViewController::Tag;
  for (int tag : {Tag::kAutoConnect, Tag::kTimeOutFunc, Tag::kAutoCharge, Tag::kPassSync, Tag::kWarehouse,
                  Tag::kPreviousOrder, Tag::kNegativeStocks, Tag::kOtsWarning, Tag::kMultiSo, Tag::kRealtimeSo,
                  Tag::kMultiColorSo, Tag::kSoStatus, Tag::kDupItem, Tag::kPrint2Copies, Tag::kUsingServer}) {
    SCOPED_TRACE(tag);
    ASSERT_NE(s->switchWithTag(tag), nullptr);
    // No division stored yet: "Previous Order" and "Negative Stocks" start on.
    EXPECT_EQ(s->switchWithTag(tag)->isOn(), tag == Tag::kPreviousOrder || tag == Tag::kNegativeStocks);
  }

  // The rows that open a list show their value beside a disclosure indicator; those that
  // hang on a switch are grey and inert while it is off.
  struct Row {
    ui::IndexPath ip;
    std::string value;
    bool enabled;
  };
  for (const Row& r : {Row{{1, 0}, "", true}, Row{{2, 1}, "", false}, Row{{4, 2}, "1", false}}) {
    SCOPED_TRACE(r.ip.section);
    auto cell = s->cellForRowAtIndexPath(table, r.ip);
    EXPECT_EQ(cell->accessoryType(), ui::AccessoryType::DisclosureIndicator);
    EXPECT_EQ(cell->detailTextLabel().text(), r.value);
    EXPECT_EQ(cell->textLabel().textColor() == ui::Color::black(), r.enabled);
  }
  ASSERT_TRUE(t.h->chooseRow(table, {4, 2}));  // "Printer" while "Using Server" is off
  EXPECT_EQ(t.topScreen(), s);
  EXPECT_FALSE(s->timeOutTextField()->isEnabled());

  // "Negative Stocks" off hides the OTS row at once and leaves its stored value alone.
  EXPECT_TRUE(t.defaults().setBool("otsWarningFunc", true).inForce());
  EXPECT_EQ(table.numberOfRowsInSection(3), 5);
  ASSERT_TRUE(t.h->tap(s->switchWithTag(Tag::kNegativeStocks)));
  EXPECT_EQ(table.numberOfRowsInSection(3), 4);
  EXPECT_FALSE(t.defaults().boolForKey("negativeStocksFunc"));
  EXPECT_TRUE(t.defaults().boolForKey("otsWarningFunc"));
}

TEST(SettingsScreen, ASleeveThatRefusesAnOptionPutsItsSwitchBack) {
  struct Case {
    const char* name;
    int tag;
    const char* key;
    std::function<void(FakeOKTKXDevices&)> refuse;
  };
  const Case cases[] = {
      {"charging", SettingsViewController::kAutoCharge, "ScannerAutoCharge",
       [](FakeOKTKXDevices& d) { d.queueChargingResults({false, false}); }},  // asked twice
      {"pass-through sync", SettingsViewController::kPassSync, "ScannerPassSync",
       [](FakeOKTKXDevices& d) { d.setPassSyncResult(false, "Not supported"); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LoginScreensHarness t;
    auto* s = openSettings(t);
    ASSERT_NE(s, nullptr);
    ASSERT_TRUE(t.h->scrollToEdge(*s->tableView(), true));
    auto* sw = s->switchWithTag(c.tag);
    ASSERT_NE(sw, nullptr);
    // Accepted: the switch stays on and its key holds it.
    ASSERT_TRUE(t.h->tap(sw));
    EXPECT_TRUE(sw->isOn());
    EXPECT_TRUE(t.defaults().boolForKey(c.key));
    ASSERT_TRUE(t.h->tap(sw));
    // Refused: the switch and its key end opposite to what the user chose.
    c.refuse(*t.app.devices);
    ASSERT_TRUE(t.h->tap(sw));
    t.app.drain();
    EXPECT_FALSE(sw->isOn());
    EXPECT_FALSE(s->state(c.tag));
    EXPECT_FALSE(t.defaults().boolForKey(c.key));
  }
}

TEST(SettingsScreen, ListScreensShowTheServersRefusalsAndLeadBack) {
  LoginScreensHarness t;
  t.storeServer(true);
  EXPECT_TRUE(t.defaults().setString("companyLogo", "old-logo").inForce());
  t.server.withState([](backoffice::State& s) { s.catalogue.warehouses = nlohmann::json::array(); });
  auto* settings = openSettings(t);
  ASSERT_NE(settings, nullptr);

  // A division whose logo the server refuses: its values stay stored, the logo does not
  // change, the server's text is shown and the list closes.
  ASSERT_TRUE(t.h->chooseRow(*settings->tableView(), {1, 0}));
  ASSERT_TRUE(t.waitForRequests());
  t.server.withState([](backoffice::State& s) {
    for (auto& d : s.catalogue.divisions)
      if (d["Code"] == "02") d["Code"] = "02-gone";
  });
  ASSERT_TRUE(t.h->tapText("Orvo Kids LLC"));
  ASSERT_TRUE(t.waitForRequests());
  t.app.drain();
  EXPECT_EQ(settings->navigationController()->topViewController(), settings);
  EXPECT_EQ(t.defaults().stringForKey("divisionCode"), "02");
  EXPECT_EQ(t.defaults().stringForKey("companyLogo"), "old-logo");
  auto alerts = t.app.alerts();
  ASSERT_EQ(alerts.size(), 1u);
  EXPECT_EQ(alerts[0].title, "Orvo Mobile");
  EXPECT_EQ(alerts[0].message, "Division 02 is not known.");
  t.h->pressAlertButton(alerts[0].buttons.at(0));
  t.app.drain();

  // No warehouse: the error row's own text, and OK closes the list.
  settings->tableView()->scrollToRowAtIndexPath({2, 0}, ui::ScrollPosition::Middle, false);
  t.app.delegate->window->layoutIfNeeded();
  ASSERT_TRUE(t.h->tap(settings->switchWithTag(SettingsViewController::kWarehouse)));
  ASSERT_TRUE(t.h->chooseRow(*settings->tableView(), {2, 1}));
  ASSERT_NE(dynamic_cast<WarehouseViewController*>(t.topScreen()), nullptr);
  ASSERT_TRUE(t.waitForRequests());
  EXPECT_EQ(t.alertMessages(), std::vector<std::string>{"No warehouse is set up."});
  ASSERT_TRUE(t.h->pressAlertButton("OK"));
  t.app.drain();
  EXPECT_EQ(t.topScreen(), settings);
  EXPECT_TRUE(t.defaults().objectForKey("warehouseCode").is_null());
}

TEST(SettingsScreen, APartialServerSettingsAnswerRemovesWhatItLacksAndTheSaveThenWaits) {
  LoginScreensHarness t;
  t.storeServer(true);
  EXPECT_TRUE(t.defaults().setString("state", "[\"NY\"]").inForce());
  t.server.withState([](backoffice::State& s) {
    s.catalogue.lists["State"] = nullptr;
    s.catalogue.lists["Country"] = nlohmann::json::array({{{"Code", "US"}, {"Description", "USA"}}});
  });
  auto* s = openSettings(t);
  ASSERT_NE(s, nullptr);
  ASSERT_TRUE(t.h->tapText("Request"));
  ASSERT_TRUE(t.waitForRequests());
  EXPECT_EQ(t.alertMessages(), std::vector<std::string>{"Orvo settings have been saved successfully."});
  t.h->pressAlertButton("OK");
  EXPECT_TRUE(t.defaults().objectForKey("state").is_null());
  EXPECT_EQ(t.defaults().stringForKey("country"), R"([{"Code":"US","Description":"USA"}])");
  ASSERT_TRUE(tapSave(t)) << t.h->dump();
  EXPECT_EQ(t.alertMessages(), std::vector<std::string>{"Please request Orvo settings."});
}

TEST(SettingsScreen, AnswersWithoutAResultTextAreToldAndStoreNothing) {
  LoginScreensHarness t;
  t.storeServer(true);
  EXPECT_TRUE(t.defaults().setString("country", "[\"US\"]").inForce());
  EXPECT_TRUE(t.defaults().setString("companyLogo", "old-logo").inForce());
  auto* settings = openSettings(t);
  ASSERT_NE(settings, nullptr);
  // The answer's result element is there but empty: the answer method cannot read it.
  auto expectTold = [&](const char* operation, const std::string& method) {
    SCOPED_TRACE(operation);
    ASSERT_TRUE(t.waitForRequests());
    t.app.drain();
    auto alerts = t.app.alerts();
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_EQ(alerts[0].title, "Error");
    EXPECT_EQ(alerts[0].message.rfind("[F]" + method + "\n", 0), 0u) << alerts[0].message;
    ASSERT_TRUE(t.h->pressAlertButton(alerts[0].buttons.at(0)));
    t.app.drain();
    t.server.clearFaults();
  };

  t.server.setFault("GetMethods", backoffice::Fault::result(""));
  ASSERT_TRUE(t.h->tapText("Request"));
  expectTold("GetMethods", "-[SettingsViewController GetMethodsResponseData:]");
  EXPECT_EQ(t.defaults().stringForKey("country"), "[\"US\"]");

  t.server.setFault("InsertLogo", backoffice::Fault::result(""));
  ASSERT_TRUE(t.h->scrollToEdge(*settings->tableView(), false));
  ASSERT_TRUE(t.h->tapText("Logo"));
  expectTold("InsertLogo", "-[SettingsViewController InsertLogoResponseData:]");
  EXPECT_EQ(t.defaults().stringForKey("companyLogo"), "old-logo");

  t.server.setFault("GetDivision", backoffice::Fault::result(""));
  ASSERT_TRUE(t.h->chooseRow(*settings->tableView(), {1, 0}));
  ASSERT_NE(dynamic_cast<DivisionViewController*>(t.topScreen()), nullptr);
  expectTold("GetDivision", "-[DivisionViewController divisionListResponseData:]");
  settings->navigationController()->popViewControllerAnimated(false);
  t.app.drain();

  // A division chosen whose logo answer is unreadable: told, and the list still closes.
  ASSERT_TRUE(t.h->chooseRow(*settings->tableView(), {1, 0}));
  ASSERT_TRUE(t.waitForRequests());
  t.server.setFault("GetDivisionLogo", backoffice::Fault::result(""));
  ASSERT_TRUE(t.h->tapText("Orvo Kids LLC"));
  expectTold("GetDivisionLogo", "-[DivisionViewController divisionLogoResponseData:]");
  EXPECT_EQ(t.topScreen(), settings);
  EXPECT_EQ(t.defaults().stringForKey("companyLogo"), "old-logo");

  t.server.setFault("GetWarehouse", backoffice::Fault::result(""));
  settings->tableView()->scrollToRowAtIndexPath({2, 0}, ui::ScrollPosition::Middle, false);
  t.app.delegate->window->layoutIfNeeded();
  ASSERT_TRUE(t.h->tap(settings->switchWithTag(SettingsViewController::kWarehouse)));
  ASSERT_TRUE(t.h->chooseRow(*settings->tableView(), {2, 1}));
  ASSERT_NE(dynamic_cast<WarehouseViewController*>(t.topScreen()), nullptr);
  expectTold("GetWarehouse", "-[WarehouseViewController warehouseListResponseData:]");
}

// With a settings file that cannot be read (mode 000; bound by file modes also as root),
// nothing the screen sets reaches the file: the server's lists and the Save each say they
// were not saved, naming the file and why, and the screen stays; the file is as it was.
TEST(SettingsScreen, ASaveTheSettingsFileCannotHoldSaysSoNamingTheFile) {
  ASSERT_TRUE(services::boundByFileModes());  // before the harness starts a thread
  LoginScreensHarness t;
  t.storeServer(true);
  ASSERT_TRUE(t.defaults().synchronize().written());
  const std::filesystem::path file = t.defaults().file();
  const auto stored = readback::readFile(file);
  ASSERT_TRUE(stored.has_value());
  std::filesystem::permissions(file, std::filesystem::perms::none);
  foundation::UserDefaults::resetStandard();
  const std::string problem = "The settings file " + file.string() +
                              " could not be read (no permission to read it). It is left as it is, and settings "
                              "changed now are not kept.";
  t.launch();
  ASSERT_TRUE(t.waitForAlert(problem)) << ::testing::PrintToString(t.alertMessages());
  ASSERT_TRUE(t.h->pressAlertButton("OK"));
  t.app.drain();
  t.h->typeText("q73");
  ASSERT_TRUE(t.h->pressAlertButton("OK"));
  t.app.drain();
  auto* settings = dynamic_cast<SettingsViewController*>(t.topScreen());
  ASSERT_NE(settings, nullptr) << t.h->dump();

  // The user types the server in again (nothing of the file is known), asks for the server's
  // lists and chooses a division: each works for the session, none reaches the file.
  ASSERT_TRUE(t.h->type(settings->serverIPTextField(), "127.0.0.1"));
  ASSERT_TRUE(t.h->type(settings->portTextField(), std::to_string(t.server.port())));
  ASSERT_TRUE(t.h->tapText("Done")) << t.h->dump();
  ASSERT_TRUE(tapInList(t, *settings, t.h->findText("Request"))) << t.h->dump();
  ASSERT_TRUE(t.waitForRequests());
  EXPECT_EQ(t.alertMessages(), std::vector<std::string>{"Orvo settings have not been saved. " + problem});
  ASSERT_TRUE(t.h->pressAlertButton("OK"));
  ASSERT_TRUE(t.h->chooseRow(*settings->tableView(), {1, 0}));
  ASSERT_TRUE(t.waitForRequests());
  ASSERT_TRUE(t.h->tapText("Orvo Kids LLC")) << t.h->dump();
  ASSERT_TRUE(t.waitForRequests());
  t.app.drain();
  ASSERT_EQ(t.topScreen(), settings) << t.h->dump();

  ASSERT_TRUE(tapSave(t)) << t.h->dump();
  EXPECT_EQ(t.alertMessages(), std::vector<std::string>{"Settings have not been saved. " + problem});
  ASSERT_TRUE(t.h->pressAlertButton("OK"));
  t.app.drain();
  EXPECT_EQ(t.topScreen(), settings);

  EXPECT_EQ(std::filesystem::status(file).permissions() & std::filesystem::perms::all, std::filesystem::perms::none);
  std::filesystem::permissions(file, std::filesystem::perms::owner_read);
  EXPECT_EQ(readback::readFile(file), stored);
}

// A settings file that cannot be written (its folder read-only; bound by file modes also as
// root): the Save says it was not saved, naming the file and the system's reason.
TEST(SettingsScreen, ASaveThatCannotBeWrittenSaysSoNamingTheFileAndWhy) {
  ASSERT_TRUE(services::boundByFileModes());  // before the harness starts a thread
  LoginScreensHarness t;
  t.storeServer(true);
  auto* settings = openSettings(t);
  ASSERT_NE(settings, nullptr) << t.h->dump();
  ASSERT_TRUE(t.h->tapText("Request"));
  ASSERT_TRUE(t.waitForRequests());
  EXPECT_EQ(t.alertMessages(), std::vector<std::string>{"Orvo settings have been saved successfully."});
  ASSERT_TRUE(t.h->pressAlertButton("OK"));
  const std::filesystem::path file = t.defaults().file();
  const std::filesystem::path folder = file.parent_path();
  std::filesystem::permissions(folder, std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
  const bool saved = tapSave(t);
  std::filesystem::permissions(folder, std::filesystem::perms::owner_all);
  ASSERT_TRUE(saved) << t.h->dump();
  EXPECT_EQ(t.alertMessages(), std::vector<std::string>{"Settings have not been saved. The settings file " +
                                                        file.string() + " could not be written (Permission denied)."});
  ASSERT_TRUE(t.h->pressAlertButton("OK"));
  t.app.drain();
  EXPECT_EQ(t.topScreen(), settings);
  // Once the file can be written again, the next Save keeps everything and says so.
  ASSERT_TRUE(tapSave(t));
  EXPECT_EQ(t.alertMessages(), std::vector<std::string>{"Settings have been saved successfully."});
}

// A Save the file cannot hold keeps nothing of it in memory either: Back leaves without
// saving, and the login that follows goes to the stored address, not the one typed.
TEST(SettingsScreen, AFailedSaveTakesBackWhatItSetSoTheLoginGoesToTheStoredAddress) {
  ASSERT_TRUE(services::boundByFileModes());  // before the harness starts a thread
  LoginScreensHarness t;
  ASSERT_TRUE(t.started);
  t.storeServer(true);
  auto* settings = openSettings(t);
  ASSERT_NE(settings, nullptr) << t.h->dump();
  ASSERT_TRUE(t.h->tapText("Request"));
  ASSERT_TRUE(t.waitForRequests());
  ASSERT_TRUE(t.h->pressAlertButton("OK"));
  const foundation::UserDefaults& d = t.defaults();
  const nlohmann::json before = d.dictionaryRepresentation();
  // A documentation address: a request sent there would never be answered.
  ui::TextField* ip = settings->serverIPTextField();
  ASSERT_TRUE(tapInList(t, *settings, ip));
  t.h->deleteBackward(int(ip->text().size()));
  t.h->typeText("192.0.2.1");
  ASSERT_EQ(ip->text(), "192.0.2.1");

  const std::filesystem::path folder = t.defaults().file().parent_path();
  std::filesystem::permissions(folder, std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
  const bool saved = tapSave(t);
  std::filesystem::permissions(folder, std::filesystem::perms::owner_all);
  ASSERT_TRUE(saved) << t.h->dump();
  ASSERT_EQ(t.alertMessages().size(), 1u);
  EXPECT_EQ(t.alertMessages()[0].rfind("Settings have not been saved. ", 0), 0u) << t.alertMessages()[0];
  ASSERT_TRUE(t.h->pressAlertButton("OK"));
  EXPECT_EQ(d.dictionaryRepresentation(), before);
  EXPECT_EQ(ip->text(), "192.0.2.1");  // the screen keeps what was typed, for another try

  ASSERT_TRUE(backAndLogIn(t)) << t.h->dump();
  EXPECT_EQ(t.server.received("AuthenticateUser").size(), 1u);
  EXPECT_EQ(d.stringForKey("serverIP"), "127.0.0.1");
}

// A row that is no record in any list of the server's settings refuses the whole answer
// where it arrives: the user is told which list, and no list is stored (nothing said saved).
TEST(SettingsScreen, AServerListRowThatIsNoRecordIsRefusedAndNothingIsStored) {
  LoginScreensHarness t;
  ASSERT_TRUE(t.started);
  t.storeServer(true);
  auto* settings = openSettings(t);
  ASSERT_NE(settings, nullptr) << t.h->dump();
  const std::vector<const char*> stored = {"terms", "shipvia", "paymentcode", "state", "country", "salesrep",
                                            "customerpriority"};
  auto lists = [&] {
    nlohmann::json out = nlohmann::json::object();
    for (const char* key : stored) out[key] = t.defaults().objectForKey(key);
    return out;
  };
  const nlohmann::json before = lists();
  for (const char* list : {"Terms", "ShipVia", "PaymentCode", "State", "Country", "SalesRep", "CustomerPriority"})
    for (const nlohmann::json& row :
         {nlohmann::json("x"), nlohmann::json(5), nlohmann::json(nullptr), nlohmann::json(true),
          nlohmann::json::array({"NET60"})}) {
      SCOPED_TRACE(std::string(list) + " with the row " + row.dump());
      t.server.setFault("GetMethods", backoffice::Fault::reshaped([list, row](nlohmann::json& answer) {
                          nlohmann::json rows = nlohmann::json::parse(answer[list].get<std::string>());
                          rows.push_back(row);
                          answer[list] = rows.dump();
                        }));
      ASSERT_TRUE(t.h->tapText("Request")) << t.h->dump();
      ASSERT_TRUE(t.waitForRequests());
      const auto messages = t.alertMessages();
      ASSERT_EQ(messages.size(), 1u);
      EXPECT_NE(messages[0].find("a row of \"" + std::string(list) + "\" is not a record"), std::string::npos)
          << messages[0];
      t.app.dismissAlerts();
      EXPECT_EQ(lists(), before);
    }
}

namespace {


// An unfinished order in the backup store, as the order screens leave one.
void storeUnfinishedOrder() {
  OrderBackup::standard().update({{"backupOrderListArray", nlohmann::json::array({{{"Code", "A"}, {"Qty", "1"}}})},
                                  {"backupCustomerId", "C1"},
                                  {"backupOrderNumber", "SO1"}});
}
bool unfinishedOrderKept() {
  const nlohmann::json v = OrderBackup::standard().read().values();
  return v.contains("backupOrderListArray") && v["backupOrderListArray"].is_array() &&
         v.value("backupOrderNumber", "") == "SO1";
}

// The tags of the switches the settings list shows, read from the list itself.
std::vector<int> switchTags(SettingsViewController& s) {
  std::vector<int> tags;
  ui::TableView& table = *s.tableView();
  for (int section = 0; section < s.numberOfSectionsInTableView(table); ++section)
    for (int row = 0; row < s.numberOfRowsInSection(table, section); ++row)
      if (auto* sw = dynamic_cast<ui::Switch*>(s.cellForRowAtIndexPath(table, {section, row})->accessoryView().get()))
        tags.push_back(sw->tag());
  return tags;
}

// Opens the settings with the server's lists requested, the division 01 stored and an
// unfinished order in the backup.
SettingsViewController* openStoredSettings(LoginScreensHarness& t) {
  t.storeServer(true);
  EXPECT_TRUE(t.defaults().setBool("negativeStocksFunc", true).inForce());  // every row shown, its OTS warning too
  auto* s = openSettings(t);
  if (!s || !t.h->tapText("Request") || !t.waitForRequests()) return nullptr;
  if (t.alertMessages() != std::vector<std::string>{"Orvo settings have been saved successfully."}) return nullptr;
  t.h->pressAlertButton("OK");
  t.app.drain();
  storeUnfinishedOrder();
  return s;
}

}  // namespace

// Every writer of the settings screens into a settings folder that cannot be written: each
// says which file and why it was not saved, the user defaults hold what the file holds, the
// unfinished order is kept, Back and a login go to the stored server, and a later unrelated
// write brings nothing of what was not saved to the file. The switches are listed from the
// settings list itself.
TEST(SettingsScreen, EveryWriterIntoAFolderThatCannotBeWrittenSaysSoAndKeepsNothing) {
  ASSERT_TRUE(services::boundByFileModes());  // before the harness starts a thread
  using Step = std::function<void(LoginScreensHarness&, SettingsViewController&)>;
  struct Writer {
    std::string name;
    // An unanswerable address typed first (not for the Logo, which asks it, nor for a list,
    // which opens on the stored one).
    bool typesAddress;
    Step before;        // while the folder can be written
    Step write;         // while it cannot
    std::string what;
  };
  auto openList = [](ui::IndexPath ip) {
    return [ip](LoginScreensHarness& t, SettingsViewController& s) {
      s.tableView()->scrollToRowAtIndexPath(ip, ui::ScrollPosition::Middle, false);
      t.app.delegate->window->layoutIfNeeded();
      ASSERT_TRUE(t.h->chooseRow(*s.tableView(), ip)) << t.h->dump();
      ASSERT_TRUE(t.waitForRequests());
      ASSERT_NE(t.topScreen(), &s);
    };
  };
  auto tapSwitch = [](int tag) {
    return [tag](LoginScreensHarness& t, SettingsViewController& s) {
      ASSERT_TRUE(tapInList(t, s, s.switchWithTag(tag))) << t.h->dump();
    };
  };
  auto chooseFirstRow = [](LoginScreensHarness& t, SettingsViewController&) {
    // The list screen's table: its view, or the first table in it.
    std::function<ui::TableView*(ui::View&)> tableIn = [&](ui::View& v) -> ui::TableView* {
      if (auto* table = dynamic_cast<ui::TableView*>(&v)) return table;
      for (const auto& sub : v.subviews())
        if (auto* table = tableIn(*sub)) return table;
      return nullptr;
    };
    ui::TableView* list = tableIn(t.topScreen()->view());
    ASSERT_NE(list, nullptr);
    ASSERT_TRUE(t.h->chooseRow(*list, {0, 0})) << t.h->dump();
  };
  std::vector<Writer> writers = {
      {"Save", true, nullptr, [](LoginScreensHarness& t, SettingsViewController&) { ASSERT_TRUE(tapSave(t)); },
       "Settings have"},
      {"Request", true, nullptr,
       [](LoginScreensHarness& t, SettingsViewController&) { ASSERT_TRUE(t.h->tapText("Request")); },
       "Settings have"},
      {"Logo", false, nullptr,
       [](LoginScreensHarness& t, SettingsViewController& s) {
         ASSERT_TRUE(t.h->scrollToEdge(*s.tableView(), false));
         ASSERT_TRUE(t.h->tapText("Logo"));
       },
       "Company Logo has"},
      {"Code row", true, nullptr, [&](LoginScreensHarness& t, SettingsViewController& s) {
         s.tableView()->scrollToRowAtIndexPath({1, 0}, ui::ScrollPosition::Middle, false);
         t.app.delegate->window->layoutIfNeeded();
         ASSERT_TRUE(t.h->chooseRow(*s.tableView(), {1, 0}));
       }, "Settings have"},
      {"division chosen", false, openList({1, 0}), chooseFirstRow, "Division has"},
      {"warehouse row", true, tapSwitch(SettingsViewController::kWarehouse),
       [](LoginScreensHarness& t, SettingsViewController& s) {
         s.tableView()->scrollToRowAtIndexPath({2, 1}, ui::ScrollPosition::Middle, false);
         t.app.delegate->window->layoutIfNeeded();
         ASSERT_TRUE(t.h->chooseRow(*s.tableView(), {2, 1}));
       },
       "Settings have"},
      {"warehouse chosen", false,
       [&](LoginScreensHarness& t, SettingsViewController& s) {
         tapSwitch(SettingsViewController::kWarehouse)(t, s);
         openList({2, 1})(t, s);
       },
       chooseFirstRow, "Warehouse has"},
      {"printer row", true, tapSwitch(SettingsViewController::kUsingServer),
       [](LoginScreensHarness& t, SettingsViewController& s) {
         s.tableView()->scrollToRowAtIndexPath({4, 2}, ui::ScrollPosition::Middle, false);
         t.app.delegate->window->layoutIfNeeded();
         ASSERT_TRUE(t.h->chooseRow(*s.tableView(), {4, 2}));
       },
       "Settings have"},
      // The printer list's choice: app/orders (OrderSetup.APrinterChoiceTheFileCannotHoldIsSaidAndNotInForce).
  };
  {
    LoginScreensHarness t;
    auto* s = openStoredSettings(t);
    ASSERT_NE(s, nullptr) << t.h->dump();
    ASSERT_TRUE(t.h->scrollToEdge(*s->tableView(), true));
    const std::vector<int> tags = switchTags(*s);
    ASSERT_EQ(tags.size(), 15u);
    for (int tag : tags) writers.push_back({"switch " + std::to_string(tag), true, nullptr, tapSwitch(tag), "Settings have"});
  }

  for (const Writer& w : writers) {
    SCOPED_TRACE(w.name);
    LoginScreensHarness t;
    ASSERT_TRUE(t.started);
    auto* s = openStoredSettings(t);
    ASSERT_NE(s, nullptr) << t.h->dump();
    ASSERT_TRUE(t.h->scrollToEdge(*s->tableView(), true));  // every control exists
    ASSERT_TRUE(t.h->scrollToEdge(*s->tableView(), false));
    if (w.before) w.before(t, *s);
    if (w.typesAddress) {
      // A documentation address: a request sent there would never be answered.
      ASSERT_TRUE(tapInList(t, *s, s->serverIPTextField()));
      t.h->deleteBackward(int(s->serverIPTextField()->text().size()));
      t.h->typeText("192.0.2.1");
      ASSERT_TRUE(t.h->tapText("Done")) << t.h->dump();
    }
    const std::filesystem::path file = t.defaults().file();
    const nlohmann::json stored = t.defaults().dictionaryRepresentation();
    const size_t listRequests = t.server.received("GetMethods").size();
    {
      const services::ReadOnlyFolder readOnly(file.parent_path());
      w.write(t, *s);
      ASSERT_TRUE(t.waitForRequests());
      t.app.drain();
    }
    ASSERT_EQ(t.alertMessages(), std::vector<std::string>{w.what + " not been saved. The settings file " + file.string() +
                                                          " could not be written (Permission denied)."});
    ASSERT_TRUE(t.h->pressAlertButton("OK"));
    t.app.drain();
    EXPECT_EQ(t.defaults().dictionaryRepresentation(), stored);
    EXPECT_EQ(foundation::UserDefaults(file).dictionaryRepresentation(), stored);
    EXPECT_EQ(t.defaults().stringForKey("divisionCode"), "01");
    EXPECT_EQ(t.server.received("GetMethods").size(), listRequests) << "the lists were asked of an address not saved";
    EXPECT_TRUE(unfinishedOrderKept());
    ASSERT_EQ(t.topScreen(), s) << t.h->dump();
    for (int tag : {SettingsViewController::kWarehouse, SettingsViewController::kUsingServer,
                    SettingsViewController::kMultiSo, SettingsViewController::kAutoConnect})
      EXPECT_EQ(s->state(tag), t.defaults().boolForKey(SettingsViewController::keyForTag(tag))) << tag;

    // Back and a login: to the stored server.
    ASSERT_TRUE(backAndLogIn(t)) << t.h->dump();
    EXPECT_EQ(t.server.received("AuthenticateUser").size(), 1u);

    // A later unrelated write brings only itself to the file.
    ASSERT_TRUE(t.defaults().setString("lastUnrelated", "x").written());
    nlohmann::json expected = foundation::UserDefaults(file).dictionaryRepresentation();
    expected.erase("lastUnrelated");
    for (const char* key : {"serverIP", "divisionCode", "companyName", "companyLogo", "warehouseCode", "printerName",
                            "warehouseState", "PrintUsingServer", "SettingsByBSSID"})
      EXPECT_EQ(expected.value(key, nlohmann::json()), stored.value(key, nlohmann::json())) << key;
  }
}

// The Save clears the unfinished order only once the settings file holds the settings: a Save
// the file cannot hold keeps it, and the next Save that is held clears it.
TEST(SettingsScreen, ASaveClearsTheUnfinishedOrderOnlyOnceTheFileHoldsIt) {
  ASSERT_TRUE(services::boundByFileModes());  // before the harness starts a thread
  LoginScreensHarness t;
  ASSERT_TRUE(t.started);
  auto* s = openStoredSettings(t);
  ASSERT_NE(s, nullptr) << t.h->dump();
  ASSERT_TRUE(unfinishedOrderKept());
  const nlohmann::json profiles = t.defaults().objectForKey("SettingsByBSSID");
  {
    const services::ReadOnlyFolder readOnly(t.defaults().file().parent_path());
    ASSERT_TRUE(tapSave(t));
  }
  ASSERT_EQ(t.alertMessages().size(), 1u);
  EXPECT_EQ(t.alertMessages()[0].rfind("Settings have not been saved. ", 0), 0u) << t.alertMessages()[0];
  ASSERT_TRUE(t.h->pressAlertButton("OK"));
  EXPECT_TRUE(unfinishedOrderKept());
  EXPECT_EQ(t.defaults().objectForKey("SettingsByBSSID"), profiles);

  ASSERT_TRUE(tapSave(t));
  EXPECT_EQ(t.alertMessages(), std::vector<std::string>{"Settings have been saved successfully."});
  EXPECT_FALSE(unfinishedOrderKept());
  auto saved = t.defaults().dictionaryForKey("SettingsByBSSID");
  ASSERT_TRUE(saved.has_value());
  EXPECT_EQ((*saved)["02:00:00:00:00:01"]["serverIP"], "127.0.0.1");
}
