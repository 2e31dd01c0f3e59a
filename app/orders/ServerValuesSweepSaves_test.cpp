// The sweep of server values (testing/app/ServerValuesSweepSupport.h) on the roads that
// save an order, make and print its documents and look a style up: each operation reached
// by taps from the order type screen, every key of its answer fed in every wrong shape.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "app/core/UserDefaultsKeys.h"
#include "app/customers/CustomerViewController.h"
#include "app/customers/StoreViewController.h"
#include "app/orders/LastSelectorViewController.h"
#include "app/orders/LineSheetViewController.h"
#include "app/orders/LoadOrderListViewController.h"
#include "app/orders/OrderInfoViewController.h"
#include "app/orders/PrinterViewController.h"
#include "app/orders/SoOrderTypeViewController.h"
#include "app/orders/SoSelectorViewController.h"
#include "app/orders/StyleLookupViewController.h"
#include "platform/foundation/Clock.h"
#include "platform/ui/PrintInteractionController.h"
#include "testing/app/OrderRoadTestSupport.h"
#include "testing/app/ServerValuesSweepSupport.h"

namespace orvo {
namespace {
namespace server_values_sweep_saves_test {

using nlohmann::json;
using namespace test_support::server_values_sweep;
using test_support::OrderRoadHarness;

class ServerValuesSweepSaves : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(t.started);
    t.launch();
  }
  void TearDown() override {
    ui::PrintInteractionController::shared().dismissAnimated(false);
    ui::PrintInteractionController::setPrintService(nullptr);
  }
  void sweep(Road& road) { Sweep<OrderRoadHarness>(t).run(road); }

  // Everything presented over the root is put away and the order on hand forgotten, so the
  // next walk starts a new order.
  void backToStart() {
    ui::PrintInteractionController::shared().dismissAnimated(false);
    t.app.delegate->window->rootViewController()->dismissViewControllerAnimated(false);
    t.settle();
    t.app.delegate->AutoSaveFuncDataInit();
  }
  // The header of a new order (or of the saved order `number`), then Save and Yes.
  void saveOrder(const std::string& number) {
    auto* header = t.walkToHeader({"400000000002"}, number);
    if (header) t.saveHeader(*header);
  }
  void seedSavedOrder(const std::string& number) {
    t.server.withState([&](backoffice::State& s) {
      s.salesOrders[number] = {
          {"OrderNumber", number}, {"CustomerId", "C1002"}, {"StoreId", "C1002-2"}, {"LoginId", "demo"},
          {"DivisionCode", "01"},   {"PDupNum", ""},        {"PriceLevel", "2"},
          {"Header",
           {{"canceldate", "11/30/2026"}, {"shipdate", "11/01/2026"}, {"term", "NET30"}, {"paymentcode", "CHK"},
            {"shipvia", "UPS"}, {"ordertype", "PRE"}, {"email1", "old@example.com"}, {"phone1", "555-0199"},
            {"pono", "PO-1"}, {"soHold", "Hold"}, {"customerPriority", ""}, {"memo", ""}, {"salesRepCode", ""}}},
          {"Items", json::array({{{"Barcode", "400000000002"}, {"Qty", "4"}, {"Price", "7.00"}}})},
          {"OrderDate", "12/01/2026 10:00:00"}, {"UpdateDate", "12/01/2026 10:00:00"}, {"Signature", "c2lnbg=="}};
    });
  }
  // The order selector, reached as a user reaches it: the order type screen, a type.
  SoSelectorViewController* openSelector() {
    return t.walkToSelector();
  }

  // Types `text` over what a field holds, as a user does.
  void retype(ui::TextField* field, const std::string& text) {
    t.h->type(field, "");
    t.h->deleteBackward(int(field->text().size()));
    t.h->typeText(text);
  }
  void popTo(const std::string& nib) {
    for (int guard = 0; guard < 4 && t.topScreen() && t.topScreen()->nibName() != nib; ++guard) {
      if (auto* nav = t.topScreen()->navigationController()) nav->popViewControllerAnimated(false);
      t.settle();
    }
  }

  foundation::ScopedManualClock clock;
  OrderRoadHarness t;
};

TEST_F(ServerValuesSweepSaves, SaveOfANewOrder) {
  Road road{"InsertOrder",
            [&] { return true; },
            [&] { saveOrder(""); },
            [&] { return t.top<LastSelectorViewController>() != nullptr; },
            [&] { backToStart(); }};
  road.toldOnSuccess = "Your sales order has been saved.\nTotal Qty : 1 \nTotal Ext. Price : $7.87";
  sweep(road);
}

TEST_F(ServerValuesSweepSaves, SaveOfAnEditedOrder) {
  seedSavedOrder("20001");
  Road road{"EditOrder",
            [&] { return true; },
            [&] { saveOrder("20001"); },
            [&] { return t.top<LastSelectorViewController>() != nullptr; },
            [&] { backToStart(); }};
  road.toldOnSuccess = "Your sales order has been saved.\nTotal Qty : 1 \nTotal Ext. Price : $7.87";
  sweep(road);
}

// A save whose answer was lost: the server made the order, the device never heard. The next
// Save asks the server what it made of it, and edits that order. Every entry that is no
// order number is told, and Save asks again.
TEST_F(ServerValuesSweepSaves, ProcessingCheckAfterALostSave) {
  OrderInfoViewController* header = nullptr;
  Road road{"CheckOrderProcessing",
            [&] {
              header = t.walkToHeader({"400000000002"}, "");
              if (!header) return false;
              t.server.setFault("InsertOrder", backoffice::Fault::answerHeld());
              t.h->tap(header->saveButton());
              t.settle();
              if (!t.waitForAlert("Are you sure you want to save?")) return false;
              t.press("Yes");
              if (!t.app.runUntil([&] { return t.server.heldCount() == 1; }) || !t.outwaitHeld(std::chrono::seconds(61)))
                return false;
              t.app.dismissAlerts();
              t.server.clearFaults();
              t.server.releaseHeld();
              return t.app.delegate->globalSO().orderNumber.empty();
            },
            [&] { t.saveHeader(*header); },
            [&] { return t.top<LastSelectorViewController>() != nullptr && t.server.received("InsertOrder").size() == 1; },
            [&] {}};
  road.told = [](bool alerted) { EXPECT_TRUE(alerted) << "an answer that is not read is told"; };
  road.toldOnSuccess = "Your sales order has been saved.\nTotal Qty : 1 \nTotal Ext. Price : $7.87";
  sweep(road);
}

// A saved order printed again from the order selector: the server makes its PDF and names
// the file, which is fetched and printed on the device.
TEST_F(ServerValuesSweepSaves, DocumentOfASavedOrder) {
  seedSavedOrder("20001");
  struct Stub : ui::PrintService {
    bool isAvailable() override { return true; }
    void submit(const ui::PrintJob&, std::function<void(std::optional<foundation::Error>)> done) override {
      done(std::nullopt);
    }
  };
  ui::PrintInteractionController::setPrintService(std::make_shared<Stub>());
  SoSelectorViewController* selector = nullptr;
  bool sheetShown = false;
  Road road{"CreateSOpdf",
            [&] {
              selector = openSelector();
              return selector && t.h->type(selector->orderNumberField(), "20001");
            },
            [&] {
              // The document is fetched after the answer; every end of it is a sheet or an alert.
              t.h->tap(selector->printButton());
              t.waitForRequests();
              t.app.runUntil([&] { return !t.app.alerts().empty(); });
              sheetShown = ui::PrintInteractionController::shared().isPresented();
            },
            [&] { return sheetShown; },
            [&] {}};
  road.toldOnSuccess = "Printer Options";  // the print sheet
  sweep(road);
}

// The style look-up of the order selector: a scan asks for the style of the barcode.
TEST_F(ServerValuesSweepSaves, StyleLookup) {
  StyleLookupViewController* lookup = nullptr;
  Road road{"GetStyleLookup",
            [&] {
              auto* selector = openSelector();
              if (!selector || !t.h->tap(selector->styleLookupButton())) return false;
              t.settle();
              lookup = t.top<StyleLookupViewController>();
              return lookup != nullptr;
            },
            [&] { t.app.devices->raiseBarcode("400000000026"); },
            [&] { return !lookup->itemsArray().empty(); },
            [&] {}};
  sweep(road);
}

// The last screen's server prints and mails and the web-shop customer, each told by the
// server's word; the screen stays for the next.
TEST_F(ServerValuesSweepSaves, PrintsAndMailsOfTheLastScreen) {
  EXPECT_TRUE(t.defaults().setBool(defaults::PrintUsingServer, true).inForce());
  t.app.delegate->settings().WebNewCustomerFlag = true;
  LastSelectorViewController* last = nullptr;
  struct Case {
    const char* operation;
    const char* button;  // nullptr: the web-shop button
    const char* told;
  };
  const Case cases[] = {
      {"PrintSObyServer", "PRINT SO", "SO#10001 has been printed successfully."},
      {"SendSOEmail", "E-MAIL SO", "The email has been sent successfully."},
      {"PrintSOandEmailbyServer", "PRINT SO & E-MAIL", "'Print SO & E-mail' has been done successfully."},
      {"SetMagentoNewCustomer", nullptr, "Customer C1002 has been created in the web shop."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.operation);
    Road road{c.operation,
              [&] {
                if (last) return true;
                saveOrder("");
                t.press("OK");
                t.waitForRequests();
                return (last = t.top<LastSelectorViewController>()) != nullptr;
              },
              [&] { t.h->tap(c.button ? last->button(c.button) : last->btn_www()); },
              [&] { return t.top<LastSelectorViewController>() == last; },
              [&] {}};
    road.toldOnSuccess = c.told;
    sweep(road);
  }
}

// The order selector's order number: Next opens it on the item list once the server knows
// it; Print has the server print it. Each try starts from the order type screen.
TEST_F(ServerValuesSweepSaves, OrderNumberOfTheSelector) {
  seedSavedOrder("20001");
  EXPECT_TRUE(t.defaults().setBool(defaults::PrintUsingServer, true).inForce());
  for (const auto& [operation, told] : {std::pair<std::string, std::string>{"CheckOrderNumber", ""},
                                        {"PrintSOdirectly", "SO#20001 has been printed successfully."}}) {
    SCOPED_TRACE(operation);
    const bool check = operation == "CheckOrderNumber";
    Road road{operation,
              [&] { return true; },
              [&] {
                auto* selector = openSelector();
                if (!selector) return;
                retype(selector->orderNumberField(), "20001");
                t.h->tap(check ? selector->nextButton() : selector->printButton());
              },
              [&] { return t.topScreen()->nibName() == (check ? "OrderListView" : "SoSelectorViewController"); },
              [&] { backToStart(); }};
    road.toldOnSuccess = told;
    sweep(road);
    backToStart();
  }
}

// Edit by customer: the saved orders of the chosen store, listed as the list appears. Each
// try starts from the order type screen.
TEST_F(ServerValuesSweepSaves, SavedOrdersOfACustomer) {
  seedSavedOrder("20001");
  Road road{"GetBeforeOrderNumberList",
            [&] { return true; },
            [&] {
              auto* selector = openSelector();
              if (!selector || !t.h->tap(selector->editButton())) return;
              t.settle();
              auto* customers = t.top<CustomerViewController>();
              if (!customers) return;
              t.h->typeText("maple");
              t.h->pressReturn();
              t.waitForRequests();
              t.h->chooseRow(*customers->tableView(), {0, 0});
              t.settle();
              if (!t.app.alerts().empty()) t.press("OK");  // the customer's discount rate
              t.waitForRequests();
              if (auto* stores = t.top<StoreViewController>()) t.h->chooseRow(*stores->tableView(), {0, 1});
            },
            [&] {
              auto* saved = t.top<LoadOrderListViewController>();
              return saved && saved->listContent().size() == 1u;
            },
            [&] { backToStart(); }};
  sweep(road);
}

// The server's printers, listed as their screen appears; a swipe prints a test page on one.
TEST_F(ServerValuesSweepSaves, PrintersOfTheServer) {
  std::shared_ptr<PrinterViewController> printers;
  auto& nav = *t.app.delegate->navigationController;
  const auto open = [&] {
    nav.popToRootViewControllerAnimated(false);
    printers = std::make_shared<PrinterViewController>();
    nav.pushViewController(printers, false);
  };
  Road list{"GetPrinterList",
            [&] { return true; },
            open,
            [&] { return t.topScreen() == printers.get() && printers->listContent().size() == 3u; },
            [&] {}};
  sweep(list);
  Road test{"PrintTestPage",
            [&] { return printers->listContent().size() == 3u; },
            [&] {
              if (t.topScreen() != printers.get()) open();
              t.h->swipeRow(*printers->tableView(), {0, 0}, ui::SwipeLeft);
              t.h->tap(t.h->findLabel("Delete"));
            },
            [&] { return t.topScreen() == printers.get() && printers->listContent().size() == 3u; },
            [&] {}};
  test.toldOnSuccess = "The test page was sent to printer 1 (Office laser).";
  sweep(test);
}

// The line sheets of a saved order: the server makes both forms as their screen opens from
// the last screen, and mails one through its own mail.
TEST_F(ServerValuesSweepSaves, LineSheetsOfASavedOrder) {
  t.app.delegate->settings().isLineSheetMode = true;
  LastSelectorViewController* last = nullptr;
  const auto sheets = [&] { return t.top<LineSheetViewController>(); };
  const auto backToLast = [&] {
    if (sheets()) last->dismissViewControllerAnimated(false);
    t.settle();
  };
  Road make{"CreateLineSheetPdf",
            [&] {
              saveOrder("");
              t.press("OK");
              t.waitForRequests();
              return (last = t.top<LastSelectorViewController>()) != nullptr;
            },
            [&] {
              backToLast();
              t.h->tap(last->btn_linesheet());
              t.waitForRequests();
            },
            [&] { return sheets() && sheets()->printFileNameDic().size() == 2u; },
            backToLast};
  sweep(make);
  t.app.delegate->settings().printUsingServerFlag = true;
  Road mail{"SendLineSheetEmail",
            [&] { return sheets() && t.h->type(sheets()->txt_ToEmail(), "buyer@example.com"); },
            [&] { t.h->tapText("E-MAIL DEFAULT FORM"); },
            [&] { return sheets() != nullptr; },
            [&] {}};
  mail.toldOnSuccess = "The line sheet email has been sent successfully.";
  sweep(mail);
}

// A saved order edited in real time: its header alone is saved, the lines being on the
// server already.
TEST_F(ServerValuesSweepSaves, SaveOfARealTimeOrdersHeader) {
  seedSavedOrder("20001");
  Road road{"EditOrderInfo",
            [&] { return true; },
            [&] {
              t.app.delegate->settings().realtimeSoFlag = false;
              auto* header = t.walkToHeader({"400000000002"}, "20001");
              t.app.delegate->settings().realtimeSoFlag = true;
              if (header) t.saveHeader(*header);
            },
            [&] { return t.top<LastSelectorViewController>() != nullptr; },
            [&] { backToStart(); }};
  road.toldOnSuccess = "Your sales order has been saved.\nTotal Qty : 1 \nTotal Ext. Price : $7.87";
  sweep(road);
}

}  // namespace server_values_sweep_saves_test
}  // namespace
}  // namespace orvo
