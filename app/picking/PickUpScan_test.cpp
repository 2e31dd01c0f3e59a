// Scan verification on the pick-up screen against the back office on loopback: scans from
// the sleeve counted against the pick quantities, the alerts and the sleeve's scan button,
// typed quantities, closing the overlay, the counters and Check All, and two items of one
// style and colour in two bins.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "app/core/KestraDevices.h"
#include "app/core/ScreenRequest.h"
#include "app/picking/PickItem.h"
#include "app/picking/PickUpViewController.h"
#include "sdk/device/OKTKXDevices.h"
#include "sdk/device/PellanSleeve.h"
#include "testing/app/PickingTestSupport.h"
#include "testing/app/ServerValuesSweepSupport.h"
#include "testing/devices/sleeve/SleeveTestBench.h"

namespace orvo {
namespace {

using nlohmann::json;
using test_support::PickingHarness;

// Barcodes of the sample data. P26101's bin B2 holds TS100 BLK with pick units 2, 1, 0, 0.
constexpr const char* kTs100BlackS = "400000000001";  // one unit of size S
constexpr const char* kTs100BlackPack = "1002795";    // one unit each of S and M
constexpr const char* kNotOnTheTickets = "400000000126";  // LG130 BLK
constexpr const char* kUnknown = "999";

json units(std::vector<int> v) {
  json a = json::array();
  for (size_t i = 0; i < 15; ++i) a.push_back(i < v.size() ? v[i] : 0);
  return a;
}

class PickUpScanTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(t.started);
    t.app.delegate->settings().isPickScanVerification = true;
  }
  // Confirms the alert on screen, which must have `title`.
  void confirm(const std::string& title) {
    ASSERT_EQ(t.alertTitles(), std::vector<std::string>{title});
    ASSERT_TRUE(t.h->pressAlertButton("OK"));
    t.app.drain();
  }
  std::vector<int> scanButton() { return t.app.devices->scanButtonModes(); }
  PickingHarness t;
};

TEST_F(PickUpScanTest, ScansGoFromPartialToTrueAndThenAreAllScannedAlready) {
  auto s = t.openPickUp({"P26101"});
  EXPECT_EQ(scanButton(), std::vector<int>{1});  // on while the screen shows
  EXPECT_EQ(t.app.delegate->navigationController->navigationBar().barTintColor(), ui::Color::blue());

  ASSERT_TRUE(t.scan(kTs100BlackPack));
  EXPECT_EQ(t.server.received("GetQtyByBarcode").back().param("barcode"), kTs100BlackPack);
  const json& item = s->listContent()[0];
  EXPECT_EQ(item["IsChecked"], "Partial");
  EXPECT_EQ(item["ScannedUnitArray"], units({1, 1}));
  ASSERT_TRUE(s->isScanViewOpen());
  EXPECT_EQ(s->lbl_scanStyle()->text(), "TS100");
  auto& grid = s->view_scanSizeQty()->grid();
  EXPECT_EQ(grid.scanned[0]->text(), "1");
  EXPECT_EQ(grid.scanned[0]->textColor(), ui::Color::red());   // 1 of 2
  EXPECT_EQ(grid.scanned[1]->textColor(), ui::Color::blue());  // 1 of 1
  EXPECT_EQ(s->lbl_styleQty()->text(), "4");
  EXPECT_EQ(s->lbl_pickQty()->text(), "14");

  ASSERT_TRUE(t.scan(kTs100BlackS));
  EXPECT_EQ(s->listContent()[0]["IsChecked"], "True");
  EXPECT_EQ(s->listContent()[0]["ScannedUnitArray"], units({2, 1}));
  EXPECT_EQ(grid.scanned[0]->textColor(), ui::Color::blue());
  EXPECT_EQ(s->lbl_styleQty()->text(), "4 - 1 checked");
  EXPECT_EQ(s->lbl_pickQty()->text(), "14 - 3 checked");
  EXPECT_TRUE(s->btn_saveButton()->isEnabled());
  EXPECT_TRUE(t.app.alerts().empty());

  // One more: over the pick. The scan button is off while the alert shows.
  ASSERT_TRUE(t.scan(kTs100BlackS));
  EXPECT_EQ(s->listContent()[0]["ScannedUnitArray"], units({2, 1}));
  EXPECT_EQ(s->listContent()[0]["IsChecked"], "True");
  EXPECT_TRUE(s->isScanViewOpen());
  EXPECT_EQ(scanButton(), (std::vector<int>{1, 0}));
  confirm("These all items are scanned already.");
  EXPECT_EQ(scanButton(), (std::vector<int>{1, 0, 1}));

  // Closing keeps it checked; leaving the screen turns the scan button off.
  ASSERT_TRUE(t.h->tap(s->btn_closeButton()));
  EXPECT_EQ(s->listContent()[0]["IsChecked"], "True");
  t.nav().popViewControllerAnimated(false);
  t.app.drain();
  EXPECT_EQ(scanButton(), (std::vector<int>{1, 0, 1, 0}));
  EXPECT_EQ(t.app.delegate->navigationController->navigationBar().barTintColor(), ui::Color::black());
}

TEST_F(PickUpScanTest, UnknownStyleOrBarcodeAlertsAndChangesNothing) {
  auto s = t.openPickUp({"P26101"});
  ASSERT_TRUE(t.h->chooseRow(*s->pickTableView(), {1, 0}));
  ASSERT_TRUE(t.h->tap(s->btn_closeButton()));
  const json before = s->listContent();
  const json selected = s->selectedItemDic();

  ASSERT_TRUE(t.scan(kNotOnTheTickets));
  EXPECT_EQ(scanButton(), (std::vector<int>{1, 0}));
  confirm("The scanned item is not listed. Please check and try again.");
  EXPECT_EQ(s->listContent(), before);
  EXPECT_EQ(s->selectedItemDic(), selected);
  EXPECT_FALSE(s->isScanViewOpen());

  ASSERT_TRUE(t.scan(kUnknown));
  confirm("There are some problems. Please check this barcode on Orvo.");
  EXPECT_EQ(s->listContent(), before);
  EXPECT_EQ(scanButton(), (std::vector<int>{1, 0, 1, 0, 1}));

  // The overlay's test scan sends the fixed code as a scan would.
  ASSERT_TRUE(t.h->chooseRow(*s->pickTableView(), {0, 0}));
  ASSERT_TRUE(t.h->tap(s->btn_testScanButton()));
  ASSERT_TRUE(t.waitForRequests());
  EXPECT_EQ(t.server.received("GetQtyByBarcode").back().param("barcode"), "1002795");
  EXPECT_EQ(s->listContent()[0]["ScannedUnitArray"], units({1, 1}));
}

TEST_F(PickUpScanTest, TypedQuantitiesAreCappedAndSettleWhenTheOverlayCloses) {
  auto s = t.openPickUp({"P26101"});
  auto* table = s->pickTableView();
  ASSERT_TRUE(t.h->chooseRow(*table, {1, 0}));  // A1 TS200 RED: 0, 1, 2, 1, 0, 0
  auto& grid = s->view_scanSizeQty()->grid();
  ui::TextField* third = grid.scanned[2].get();
  EXPECT_EQ(third->tag(), 102);
  ASSERT_NE(s->accessoryToolbar(), nullptr);
  EXPECT_EQ(third->inputAccessoryView().get(), s->accessoryToolbar());
  EXPECT_EQ(s->accessoryToolbar()->items().back()->title(), "Done");

  ASSERT_TRUE(t.h->type(third, ""));
  t.h->deleteBackward();  // "" reads 0: allowed
  EXPECT_EQ(third->text(), "");
  t.h->typeText("3");
  EXPECT_EQ(third->text(), "");
  EXPECT_EQ(scanButton(), (std::vector<int>{1, 0}));
  confirm("You can enter the maxium Qty of 2");
  EXPECT_EQ(scanButton(), (std::vector<int>{1, 0, 1}));
  ASSERT_TRUE(t.h->type(third, "2"));
  EXPECT_EQ(third->text(), "2");

  // Done takes all fifteen fields; the state waits for the overlay to close.
  EXPECT_TRUE(t.h->tapBarItem(s->accessoryToolbar()->items().back()));
  EXPECT_EQ(s->listContent()[1]["ScannedUnitArray"], units({0, 0, 2}));
  EXPECT_EQ(s->listContent()[1]["IsChecked"], "False");
  EXPECT_EQ(third->textColor(), ui::Color::blue());
  ASSERT_TRUE(t.h->tap(s->btn_closeButton()));
  EXPECT_EQ(s->listContent()[1]["IsChecked"], "Partial");
  EXPECT_EQ(s->lbl_pickQty()->text(), "14");  // "Partial" is not checked

  // The rest typed: complete on close.
  ASSERT_TRUE(t.h->chooseRow(*table, {1, 0}));
  EXPECT_EQ(grid.scanned[2]->text(), "2");
  ASSERT_TRUE(t.h->type(grid.scanned[1].get(), "1"));
  ASSERT_TRUE(t.h->type(grid.scanned[3].get(), "1"));
  ASSERT_TRUE(t.h->tapBarItem(s->accessoryToolbar()->items().back()));  // Done
  ASSERT_TRUE(t.h->tap(s->btn_closeButton()));
  EXPECT_EQ(s->listContent()[1]["IsChecked"], "True");
  EXPECT_EQ(s->lbl_pickQty()->text(), "14 - 4 checked");

  // Opened on the checked item by a scan that is over, typed back to zeros: unchecked on
  // close, and the zeros stay.
  t.server.withState([](backoffice::State& st) {
    st.catalogue.pickTickets["Barcodes"].push_back(
        json{{"Barcode", "77"}, {"Style", "TS200"}, {"Color", "RED"}, {"Units", {0, 0, 1}}});
  });
  ASSERT_TRUE(t.scan("77"));
  confirm("These all items are scanned already.");
  ASSERT_TRUE(s->isScanViewOpen());
  for (size_t i : {1, 2, 3}) {
    ASSERT_TRUE(t.h->type(grid.scanned[i].get(), ""));
    t.h->deleteBackward(2);
  }
  ASSERT_TRUE(t.h->tapBarItem(s->accessoryToolbar()->items().back()));  // Done
  ASSERT_TRUE(t.h->tap(s->btn_closeButton()));
  EXPECT_EQ(s->listContent()[1]["IsChecked"], "False");
  EXPECT_EQ(s->listContent()[1]["ScannedUnitArray"], units({}));
}

// A size's field shows a number pad, which has no blank: a blank typed is refused, and the
// blanks of a pasted number group its digits. "1 0", typed or pasted, is never shown nor counted
// as 1: it is 10. A letter is refused, typed or pasted.
TEST_F(PickUpScanTest, ABlankInATypedOrPastedQuantityIsNeverTheNumbersEnd) {
  t.server.withState([](backoffice::State& st) {
    st.catalogue.pickTickets["PickTickets"][0]["Items"][1]["Units"] = json::array({0, 12, 2, 1, 0, 0});
  });
  auto s = t.openPickUp({"P26101"});
  ASSERT_TRUE(t.h->chooseRow(*s->pickTableView(), {1, 0}));  // A1 TS200 RED: 0, 12, 2, 1, 0, 0
  auto& grid = s->view_scanSizeQty()->grid();
  ui::TextField* second = grid.scanned[1].get();
  struct Case {
    const char* name;
    bool pasted;
    std::string text;
    std::string held;
  };
  const Case cases[] = {
      {"typed with a blank", false, "1 0", "10"},
      {"typed with a trailing blank", false, "7 ", "7"},
      {"typed with a letter", false, "1x1", "11"},
      {"pasted with a blank", true, "1 0", "10"},
      {"pasted with its line end", true, "1 0\n", "10"},
      {"pasted with a letter", true, "1x0", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(t.h->type(second, ""));
    t.h->deleteBackward(int(second->text().size()));
    ASSERT_EQ(second->text(), "");
    if (c.pasted) {
      t.h->paste(c.text);
    } else {
      for (char k : c.text) {
        t.h->typeText(std::string(1, k));
        EXPECT_EQ(second->text().find(' '), std::string::npos) << second->text();
      }
    }
    EXPECT_EQ(second->text(), c.held);
    EXPECT_TRUE(t.alertTitles().empty()) << ::testing::PrintToString(t.alertTitles());
  }
  ASSERT_TRUE(t.h->type(second, ""));
  t.h->deleteBackward(int(second->text().size()));
  t.h->typeText("1 0");
  ASSERT_TRUE(t.h->tapBarItem(s->accessoryToolbar()->items().back()));  // Done
  EXPECT_EQ(s->listContent()[1]["ScannedUnitArray"], units({0, 10}));
}

TEST_F(PickUpScanTest, CheckAllSetsAndUncheckAllRemovesTheScannedUnits) {
  auto s = t.openPickUp({"P26101"});
  ASSERT_TRUE(t.h->tapBarItem(s->checkAllItem()));
  for (const auto& item : s->listContent()) {
    EXPECT_EQ(item["IsChecked"], "True");
    EXPECT_EQ(item["ScannedUnitArray"], item["UnitArray"]);
  }
  EXPECT_EQ(s->checkAllItem()->title(), "Uncheck All");
  EXPECT_EQ(s->checkAllItem()->tintColor(), ui::Color::red());
  EXPECT_EQ(s->lbl_styleQty()->text(), "4 - 4 checked");
  EXPECT_EQ(s->lbl_pickQty()->text(), "14 - 14 checked");

  ASSERT_TRUE(t.h->tapBarItem(s->checkAllItem()));
  for (const auto& item : s->listContent()) {
    EXPECT_EQ(item["IsChecked"], "False");
    EXPECT_FALSE(item.contains("ScannedUnitArray"));
  }
  EXPECT_EQ(s->checkAllItem()->title(), "Check All");
  EXPECT_EQ(s->checkAllItem()->tintColor(), ui::Color::green());
  EXPECT_EQ(s->lbl_styleQty()->text(), "4");
  EXPECT_FALSE(s->btn_saveButton()->isEnabled());
}

TEST_F(PickUpScanTest, TwoItemsOfOneStyleAndColourInTwoBinsKeepTheirOwnState) {
  // TS100 BLK: bin B2 picks 2, 1, 0, 0 (P26101); bin A.1 picks 1, 0, 1, 0 (P26102).
  auto s = t.openPickUp({"P26101", "P26102"});
  const size_t inB2 = 0, inA1 = 4;
  ASSERT_EQ(s->listContent()[inA1]["Bin"], "A.1");

  ASSERT_TRUE(t.scan(kTs100BlackS));
  ASSERT_TRUE(t.scan(kTs100BlackS));
  // B2 has both its S units: the third goes to A.1.
  ASSERT_TRUE(t.scan(kTs100BlackS));
  EXPECT_TRUE(t.app.alerts().empty());
  EXPECT_EQ(s->listContent().size(), 7u);
  EXPECT_EQ(s->listContent()[inB2]["Bin"], "B2");
  EXPECT_EQ(s->listContent()[inB2]["ScannedUnitArray"], units({2}));
  EXPECT_EQ(s->listContent()[inB2]["IsChecked"], "Partial");
  EXPECT_EQ(s->listContent()[inA1]["ScannedUnitArray"], units({1}));
  EXPECT_EQ(s->listContent()[inA1]["IsChecked"], "Partial");
  EXPECT_EQ(s->lbl_scanStyle()->text(), "TS100");
  EXPECT_EQ(s->selectedIndexPath(), (ui::IndexPath{3, 0}));
  ASSERT_TRUE(t.h->tap(s->btn_closeButton()));

  // Checked by a tap (no verification): only the tapped one changes.
  t.app.delegate->settings().isPickScanVerification = false;
  ASSERT_TRUE(t.h->chooseRow(*s->pickTableView(), {3, 0}));
  EXPECT_EQ(s->listContent()[inA1]["IsChecked"], "True");
  EXPECT_EQ(s->listContent()[inB2]["IsChecked"], "Partial");
  EXPECT_EQ(s->lbl_styleQty()->text(), "7 - 1 checked");

  // Back on B2 by scans: the one on screen takes them first.
  t.app.delegate->settings().isPickScanVerification = true;
  ASSERT_TRUE(t.h->chooseRow(*s->pickTableView(), {0, 0}));
  ASSERT_TRUE(t.scan("400000000002"));  // M
  EXPECT_EQ(s->listContent()[inB2]["IsChecked"], "True");
  EXPECT_EQ(s->listContent()[inB2]["ScannedUnitArray"], units({2, 1}));
  EXPECT_EQ(s->listContent()[inA1]["ScannedUnitArray"], units({1}));
  EXPECT_EQ(s->lbl_styleQty()->text(), "7 - 2 checked");
}

// A picker scanning faster than the back office answers: each scan's answer counts its unit,
// whether the two answers come back to back or the first is held until the second scan has
// gone out (and comes last).
TEST_F(PickUpScanTest, TwoScansBeforeTheFirstAnswerCountTwoUnits) {
  for (const bool firstHeld : {false, true}) {
    SCOPED_TRACE(firstHeld ? "the first answer held until the second scan went out" : "back to back");
    auto s = t.openPickUp({"P26101"});
    const unsigned dropped = droppedAnswers();
    const size_t sent = t.server.received("GetQtyByBarcode").size();
    auto scannedS = [&] { return pick::unitAt(s->listContent()[0].value("ScannedUnitArray", json()), 0); };
    if (firstHeld) t.server.setFault("GetQtyByBarcode", backoffice::Fault::answerHeld());
    t.app.devices->raiseBarcode(kTs100BlackS);
    if (firstHeld) {
      ASSERT_TRUE(t.app.runUntil([&] { return t.server.heldCount() == 1; }));
      t.server.clearFaults();
    }
    t.app.devices->raiseBarcode(kTs100BlackS);
    ASSERT_TRUE(t.app.runUntil([&] { return t.server.received("GetQtyByBarcode").size() == sent + 2; }));
    if (firstHeld) {
      // The second scan's answer counts while the first is still out.
      ASSERT_TRUE(t.app.runUntil([&] { return scannedS() == 1; }));
      t.server.releaseHeld();
    }
    ASSERT_TRUE(t.app.runUntil([&] { return scannedS() == 2; }));
    ASSERT_TRUE(t.waitForRequests());
    t.app.drain();
    EXPECT_EQ(s->listContent()[0]["ScannedUnitArray"], units({2}));
    EXPECT_EQ(s->listContent()[0]["IsChecked"], "Partial");  // M is still to scan
    EXPECT_EQ(s->getCheckedTotalUnit(), 2);
    EXPECT_EQ(droppedAnswers(), dropped);
    EXPECT_TRUE(t.app.alerts().empty()) << ::testing::PrintToString(t.alertTitles());
    t.nav().popViewControllerAnimated(false);
    t.app.drain();
  }
}

// Units and sizes that are not whole counts from 0 up to the bound, one per size: the scan's
// units ("BarcodeUnitArray", JSON text of the list) and the pick list's units and size names
// ("UnitArray", "SizeArray"). The answer is refused with a message naming the key, and every
// count stays as it was: after a scan, the item keeps its scanned units and the footer its
// figures; a pick list is not shown at all.
TEST_F(PickUpScanTest, UnitsAndSizesOfTheWrongFormAreRefusedByNameAndNoCountChanges) {
  const json sixteen = json::parse("[0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,1]");
  const json fifteenNames = json::parse(R"(["S","M","L","XL","","","","","","","","","","",""])");
  // Wrong entries, put in the first size of a list that is right otherwise.
  const std::vector<json> wrongUnit = {-5, -1, 9223372036854775807LL, 1e300, 2.5, "x", "-1", json::array({1}),
                                       json::object(), nullptr, true};
  const std::vector<json> wrongName = {-5, 9223372036854775807LL, 1e300, 1, json::array({"S"}), json::object(),
                                       nullptr, true, "S\nM"};
  // Wrong lists, for every key: a word, a text, an object, a number, null, too long (and, for
  // the pick list, too short for the item's four sizes).
  const std::vector<json> wrongList = {"x", "S M L", json{{"a", 1}}, -5, nullptr, sixteen};
  auto withEntry = [](json list, const json& entry) {
    list[0] = entry;
    return list;
  };

  // The scan: a pack scanned once, then answers whose units are wrong.
  {
    auto s = t.openPickUp({"P26101"});
    ASSERT_TRUE(t.scan(kTs100BlackPack));
    ASSERT_TRUE(t.h->tap(s->btn_closeButton()));
    const json items = s->listContent();
    const std::string itemCount = s->lbl_styleQty()->text(), unitCount = s->lbl_pickQty()->text();
    const long long scanned = s->getCheckedTotalUnit();
    ASSERT_EQ(scanned, 2);
    std::vector<json> values;  // as the server writes them: JSON text, or the value itself
    for (const json& e : wrongUnit) values.push_back(withEntry(units({1, 1}), e).dump());
    for (const json& l : wrongList) values.push_back(l.is_array() ? json(l.dump()) : l);
    for (const char* text : {"[]", "[0,0]", "{\"a\":1}", "[[1]]", "[1"}) values.push_back(text);
    values.push_back(units({1, 1}));  // the list itself, with an entry made wrong below
    values.back()[1] = "x";
    for (const json& value : values) {
      SCOPED_TRACE("\"BarcodeUnitArray\" " + value.dump());
      t.server.setFault("GetQtyByBarcode", backoffice::Fault::reshaped([value](json& a) {
                          if (value.is_null())
                            a.erase("BarcodeUnitArray");
                          else
                            a["BarcodeUnitArray"] = value;
                        }));
      ASSERT_TRUE(t.scan(kTs100BlackPack));
      const auto alerts = t.app.alerts();
      ASSERT_EQ(alerts.size(), 1u);
      EXPECT_NE(alerts[0].message.find("GetQtyByBarcode could not be used: \"BarcodeUnitArray\" is "),
                std::string::npos)
          << alerts[0].message;
      t.app.dismissAlerts();
      EXPECT_EQ(s->listContent(), items);
      EXPECT_EQ(s->lbl_styleQty()->text(), itemCount);
      EXPECT_EQ(s->lbl_pickQty()->text(), unitCount);
      EXPECT_EQ(s->getCheckedTotalUnit(), scanned);
    }
    // The next right answer counts as ever.
    t.server.clearFaults();
    ASSERT_TRUE(t.scan(kTs100BlackS));
    EXPECT_EQ(s->listContent()[0]["ScannedUnitArray"], units({2, 1}));
    EXPECT_EQ(s->listContent()[0]["IsChecked"], "True");
    t.nav().popViewControllerAnimated(false);
    t.app.drain();
  }

  // The pick list: the first item's units or sizes wrong.
  for (const char* key : {"UnitArray", "SizeArray"}) {
    const bool names = std::string(key) == "SizeArray";
    std::vector<json> values;
    for (const json& e : names ? wrongName : wrongUnit) values.push_back(withEntry(names ? fifteenNames : units({}), e));
    for (const json& l : wrongList) values.push_back(l);
    values.push_back(names ? json::array({"S", "M", "L"}) : json::array({1, 1, 0}));
    for (const json& value : values) {
      SCOPED_TRACE("\"" + std::string(key) + "\" " + value.dump());
      t.server.setFault("GetPickupItems", backoffice::Fault::reshaped([key, value](json& a) {
                          if (!a.is_array() || a.empty()) return;
                          if (value.is_null())
                            a[0].erase(key);
                          else
                            a[0][key] = value;
                        }));
      auto s = t.openPickUp({"P26101"});
      const auto alerts = t.app.alerts();
      ASSERT_EQ(alerts.size(), 1u);
      EXPECT_NE(alerts[0].message.find("GetPickupItems could not be used: \"" + std::string(key) + "\" is "),
                std::string::npos)
          << alerts[0].message;
      t.app.dismissAlerts();
      EXPECT_TRUE(s->listContent().empty());
      EXPECT_EQ(s->lbl_styleQty()->text(), "0");
      EXPECT_EQ(s->lbl_pickQty()->text(), "0");
      EXPECT_EQ(s->getCheckedTotalUnit(), 0);
      t.nav().popViewControllerAnimated(false);
      t.app.drain();
    }
  }
}

// The whole road of a scan: the simulated sleeve through the SDK and the application
// delegate to the pick-up screen and the back office.
TEST(PickUpSleeve, CodeScannedBySleeveIsCountedOnThePickUpScreen) {
  devices::SleeveTestBench bench;
  auto api = kestra::KXDevices::create(kestra::makePellanDriverFactory(bench.pellan, bench.manager.get()));
  auto sdk = kestra::OKTKXDevices::create(api, std::make_shared<kestra::KXChargingCaseStandIn>(),
                                          std::make_shared<kestra::KXDeviceAgentStandIn>());
  PickingHarness t(false);
  ASSERT_TRUE(t.started);
  OKTKXDevices::setShared(std::make_shared<KestraDevices>(sdk));
  ASSERT_TRUE(bench.sleeve->attach());
  t.launch();
  ASSERT_TRUE(t.app.runUntil([&] { return t.app.delegate->scanner().conn == CONN_CONNECTED; }));
  t.app.delegate->settings().isPickScanVerification = true;

  auto s = t.openPickUp({"P26101"});
  bench.sleeve->sendBarcode(kTs100BlackPack);
  ASSERT_TRUE(t.app.runUntil([&] {
    return !t.server.received("GetQtyByBarcode").empty() && !t.app.delegate->isActivityViewerShown();
  }));
  EXPECT_EQ(t.server.received("GetQtyByBarcode")[0].param("barcode"), kTs100BlackPack);
  EXPECT_EQ(s->listContent()[0]["IsChecked"], "Partial");
  EXPECT_TRUE(s->isScanViewOpen());
}

// Every key of a scan's record in every wrong shape a server can give it: the pick-up screen
// of one ticket, a scan of a pack, and a fresh screen after each answer.
TEST_F(PickUpScanTest, RecordsInEveryWrongShapeAreRefusedWithAMessageAndScanningGoesOn) {
  using namespace test_support::server_values_sweep;
  std::shared_ptr<PickUpViewController> s;
  Road road{"GetQtyByBarcode",
            [&] { return (s = t.openPickUp({"P26101"})) != nullptr; },
            [&] { t.scan(kTs100BlackPack); },
            [&] { return s->listContent()[0]["IsChecked"] == "Partial"; },
            [&] {
              t.app.dismissAlerts();
              t.nav().popViewControllerAnimated(false);
              t.app.drain();
              s = t.openPickUp({"P26101"});
            }};
  Sweep<PickingHarness>(t).run(road);
}

}  // namespace
}  // namespace orvo
