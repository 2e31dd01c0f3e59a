#pragma once
// Test fixture for the order road: the application core of AppHarness with the order and
// customer screens registered, a back-office server on loopback whose settings (division,
// warehouse, server lists) are stored as the settings screen stores them, and the screen
// harness. `openOrderType` presents the order type screen as the login does; helpers walk
// the road to the item list and read the screens. Header-only; test code. The test
// executable links app_orders and app_customers.

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "app/core/OrvoMobileAppDelegate.h"
#include "app/core/ScreenNavigation.h"
#include "app/customers/CustomerViewController.h"
#include "app/customers/StoreViewController.h"
#include "app/orders/LastSelectorViewController.h"
#include "app/orders/OrderInfoViewController.h"
#include "app/orders/OrderListViewController.h"
#include "app/orders/SoOrderTypeViewController.h"
#include "app/orders/SoSelectorViewController.h"
#include "app/customers/CustomerScreens.h"
#include "app/orders/OrderScreens.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/ui/AlertController.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/harness/Harness.h"
#include "testing/app/AppTestSupport.h"
#include "testing/backoffice/BackOfficeServer.h"
#include "testing/home/WaitRanOut.h"
#include "testing/services/FixtureDefaults.h"

namespace orvo::test_support {

// A cart of `lines` lines of items the back office does not hold (codes 9100000000000 on, one
// each, 40 styles), with stock figures, as a stored or saved order of the scan tests holds it.
inline nlohmann::json cartOfLines(int lines) {
  nlohmann::json cart = nlohmann::json::array();
  for (int i = 0; i < lines; ++i)
    cart.push_back({{"Kind", "upc"}, {"Barcode", "9" + std::to_string(100000000000 + i)}, {"Descript", "Item"},
                    {"Ats", "5"}, {"AtsStatus", "True"}, {"Ots", "5"}, {"OtsStatus", "True"}, {"Id", "0"},
                    {"Qty", "1"}, {"Price", "2.00"}, {"OrgPrice", "2.00"}, {"MinPrice", "1.00"}, {"extPrice", "2.00"},
                    {"Sum", "1"}, {"Style", "ST" + std::to_string(i % 40)}, {"Color", "C"}, {"MultiColor", ""},
                    {"SizeCode", "M"}, {"Bundle", ""}, {"Eta", ""}, {"EtaForPrint", ""}, {"BeforeOrderNum", ""},
                    {"OverBookingMsg", ""}, {"OverBookingLimit", "False"}});
  return cart;
}

class OrderRoadHarness {
 public:
  OrderRoadHarness() {
    registerOrderScreens();
    registerCustomerScreens();
    started = server.start();
    storeSettings();
  }
  // For a road whose back offices the caller keeps (several, or across starts of the
  // application): no server of its own is started, and the settings are the caller's.
  struct OtherBackOffices {};
  explicit OrderRoadHarness(OtherBackOffices) {
    registerOrderScreens();
    registerCustomerScreens();
  }
  // A request still in flight ends here, not in the next test.
  ~OrderRoadHarness() {
    if (h) waitForRequests();
    server.stop();
  }

  foundation::UserDefaults& defaults() { return app.fresh.defaults(); }

  // What the settings screen stores after "Request", a division and a warehouse.
  void storeSettings() { storeSettings(server.port()); }
  // The same for the back office at `port` on loopback.
  void storeSettings(int port) {
    auto& d = defaults();
    ::services::requireInForce(d.setString("serverIP", "127.0.0.1"));
    ::services::requireInForce(d.setString("serverPort", std::to_string(port)));
    ::services::requireInForce(d.setString("divisionCode", "01"));
    ::services::requireInForce(d.setString("companyName", "Orvo Apparel Inc."));
    ::services::requireInForce(d.setBool("warehouseState", true));
    ::services::requireInForce(d.setString("warehouseCode", "WH1"));
    ::services::requireInForce(d.setString("terms", R"([{"Code":"NET30","Description":"Net 30 days"}])"));
    ::services::requireInForce(d.setString("shipvia", R"([{"Code":"UPS"}])"));
    ::services::requireInForce(d.setString("paymentcode", R"([{"Code":"CHK"}])"));
    ::services::requireInForce(d.setString("state", R"([{"Code":"OR","Description":"Oregon"}])"));
    ::services::requireInForce(d.setString("country", R"([{"Code":"US","Description":"United States"}])"));
    ::services::requireInForce(d.setString("salesrep", R"([{"Code":"R1"}])"));
    ::services::requireInForce(d.setString("customerpriority", R"([{"Code":"A","Description":"Top"}])"));
  }

  // Keeps the settings and the data in `folder` from now on, with the settings above (for a
  // road in a process of its own: the environment changes).
  void useFolder(const std::filesystem::path& folder) {
    ::setenv("XDG_CONFIG_HOME", (folder / "config").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (folder / "data").c_str(), 1);
    foundation::UserDefaults::resetStandard();
    storeSettings();
  }

  // Launches with the stand-in login screen as the root and a logged-in user; with
  // `waitForStores`, returns once the stored files (the order's backup, opened on a thread of
  // its own) are read, as a user's first steps find them on a quick disk.
  void launch(bool waitForStores = true, testhome::Place where = testhome::Place::here()) {
    app.launch();
    h = std::make_unique<ui::harness::Harness>(app.delegate->window.get());
    app.delegate->globalSO().loginID = "demo";
    app.delegate->globalSO().priceEditLevel = 2;
    settle();
    if (waitForStores) {
      app.runUntil([&] { return app.delegate->storesChecked(); }, "the stored orders to be read", where);
      settle();
    }
  }
  void settle() {
    app.drain();
    app.delegate->window->layoutIfNeeded();
  }
  // Runs the main queue until no request is in flight.
  bool waitForRequests(testhome::Place where = testhome::Place::here()) {
    settle();
    bool ok = app.runUntil([&] { return !app.delegate->isActivityViewerShown(); }, "the requests in flight to end", where);
    settle();
    return ok;
  }
  // Times out the request the server holds: the clock moves by `period` until the request
  // has ended (see `AppHarness::outwaitHeldRequest`).
  bool outwaitHeld(foundation::Duration period, testhome::Place where = testhome::Place::here()) {
    settle();
    bool ok = app.outwaitHeldRequest(period, [&] { return !app.delegate->isActivityViewerShown(); }, where);
    settle();
    return ok;
  }
  bool waitForAlert(const std::string& message, testhome::Place where = testhome::Place::here()) {
    return app.waitForAlert(message, where);
  }
  std::vector<std::string> alertMessages() const { return app.alertMessages(); }
  // What the order selector says as it shows: each message answered with OK in its turn (what
  // it names is read off the main thread first); a question (its offer) ends the list, left up.
  std::vector<std::string> selectorSays() {
    std::vector<std::string> said;
    for (int i = 0; i < 8; ++i) {
      settle();
      if (!app.runUntil([&] { return h->topAlert() || !app.delegate->isActivityViewerShown(); },
                        "the selector to read what it names"))
        break;
      settle();
      if (!h->topAlert()) break;
      said.push_back(h->topAlert()->message());
      if (!press("OK")) break;
    }
    return said;
  }
  bool press(const std::string& button) {
    bool ok = h->pressAlertButton(button);
    settle();
    return ok;
  }

  // The screen on top of the presentation chain (inside its navigation controller).
  ui::ViewController* topScreen() {
    ui::ViewController* vc = app.delegate->window->rootViewController().get();
    while (vc->presentedViewController() && !dynamic_cast<ui::AlertController*>(vc->presentedViewController()))
      vc = vc->presentedViewController();
    // Under an alert: the screen the alert covers.
    if (auto* nav = dynamic_cast<ui::NavigationController*>(vc)) return nav->topViewController();
    return vc;
  }
  template <class T>
  T* top() {
    return dynamic_cast<T*>(topScreen());
  }

  // The order type screen, presented from the root as the login does.
  void openOrderType() {
    // A refusal leaves no order type screen on top, which the caller's next step finds.
    if (!presentInNewNavigation(*app.root, makeScreen("SoOrderTypeViewController"), false)) return;
    waitForRequests();
  }

  // The order type screen, then the type of row `typeRow`: the order selector, or nullptr.
  SoSelectorViewController* walkToSelector(int typeRow = 1) {
    openOrderType();
    auto* types = top<SoOrderTypeViewController>();
    if (!types) return nullptr;
    h->chooseRow(*types->tableView(), {0, typeRow});
    settle();
    return top<SoSelectorViewController>();
  }

  // The order type screen, then a type and Yes to the unfinished order it offers (what the
  // selector names first, an order waiting for its place, lines kept, is read and OK'd as a
  // user does): the item list with that order, or nullptr.
  OrderListViewController* takeUpOfferedOrder() {
    openOrderType();
    auto* types = top<SoOrderTypeViewController>();
    if (!types) return nullptr;
    h->chooseRow(*types->tableView(), {0, 1});
    settle();
    constexpr const char* kOffer = "Do you want to load previous order list?";
    for (int named = 0; named < 5; ++named) {
      if (!app.runUntil([&] { return h->topAlert() != nullptr; }, "the selector's offer")) return nullptr;
      if (h->topAlert()->message() == kOffer) break;
      if (!press("OK")) return nullptr;
    }
    if (!waitForAlert(kOffer)) return nullptr;
    press("Yes");
    // The stored order is read off the main thread; the item list opens with it.
    if (!app.runUntil([&] { return top<OrderListViewController>() != nullptr; }, "the stored order's item list"))
      return nullptr;
    waitForRequests();
    return top<OrderListViewController>();
  }

  // Order type (row `typeRow`) → New → customer search → customer → store (`storeRow`) →
  // the item list; nullptr when a step does not lead where it should.
  OrderListViewController* walkToItemList(const std::string& search, ui::IndexPath customer, int storeRow,
                                          int typeRow = 1) {
    auto* selector = walkToSelector(typeRow);
    if (!selector) return nullptr;
    return newOrderFrom(*selector, search, customer, storeRow);
  }

  // From the order selector: New → customer search → customer → store (`storeRow`) → the
  // item list; nullptr when a step does not lead where it should.
  OrderListViewController* newOrderFrom(SoSelectorViewController& selector, const std::string& search,
                                        ui::IndexPath customer, int storeRow) {
    h->tap(selector.newButton());
    settle();
    return customerAndStore(search, customer, storeRow);
  }

  // From an item list opened from `selector`: its NEXT when it shows the item entered (which
  // closes it), Back, Yes to leaving the order, and Back on each screen between them; false
  // when a step does not lead to the selector.
  bool leaveToSelector(OrderListViewController& list, SoSelectorViewController& selector) {
    if (h->isReachable(list.nextBarButtonItem()->barView())) h->tapBarItem(list.nextBarButtonItem());
    settle();
    if (!h->tapBarItem(list.backBarButtonItem())) return false;
    settle();
    if (!waitForAlert("Are you sure you want to leave this page?\n All items on your cart will be deleted.") ||
        !press("Yes"))
      return false;
    for (int screens = 0; screens < 4 && top<SoSelectorViewController>() != &selector; ++screens) {
      if (!h->tap(h->findLabel("Back"))) return false;
      settle();
    }
    return top<SoSelectorViewController>() == &selector;
  }

  // From the last screen of a saved order: DUPLICATE SO → "Yes" → customer search →
  // customer → store (`storeRow`) → the duplicate's item list (its lines may still be on
  // their way); nullptr when a step does not lead where it should.
  OrderListViewController* duplicateFrom(LastSelectorViewController& last, const std::string& search,
                                         ui::IndexPath customer, int storeRow) {
    if (!h->tap(last.button("DUPLICATE SO"))) return nullptr;
    settle();
    if (!waitForAlert("Are you sure you want to duplicate SO?") || !press("Yes")) return nullptr;
    return customerAndStore(search, customer, storeRow);
  }

  // On the customer screen: search → customer → store (`storeRow`) → the item list; nullptr
  // when a step does not lead where it should.
  OrderListViewController* customerAndStore(const std::string& search, ui::IndexPath customer, int storeRow) {
    auto* customers = top<CustomerViewController>();
    if (!customers) return nullptr;
    h->typeText(search);
    h->pressReturn();
    waitForRequests();
    h->chooseRow(*customers->tableView(), customer);
    settle();
    if (app.delegate->globalSO().orderDiscountRate > 0) press("OK");
    waitForRequests();
    auto* stores = top<StoreViewController>();
    if (!stores) return nullptr;
    h->chooseRow(*stores->tableView(), {0, storeRow});
    waitForRequests();
    return top<OrderListViewController>();
  }

  int calls(const std::string& operation) { return int(server.receivedCount(operation)); }

  // The item list with `codes` scanned, NEXT, then the order header loaded; with an
  // `orderNumber` the header is that saved order's. nullptr when a step does not lead there.
  OrderInfoViewController* walkToHeader(const std::vector<std::string>& codes, const std::string& orderNumber = "") {
    auto* list = walkToItemList("maple", {0, 0}, 1);
    if (!list) return nullptr;
    for (const auto& code : codes) {
      app.devices->raiseBarcode(code);
      waitForRequests();
    }
    if (!h->tapBarItem(list->nextBarButtonItem())) return nullptr;
    settle();
    if (!orderNumber.empty()) app.delegate->globalSO().orderNumber = orderNumber;
    h->tap(list->btn_NextToGoToOrderInfoViewButton());
    settle();
    auto* header = top<OrderInfoViewController>();
    if (!header || !header->saveButton()->isHidden()) return nullptr;  // Save waits for the header
    h->advance(std::chrono::milliseconds(100));
    waitForRequests();
    return header;
  }
  // The header shown again as a user brings it back: its Back to the item list, then the
  // list's NEXT, which shows a header that reads the stored flags as it appears. nullptr
  // when a step does not lead there.
  OrderInfoViewController* reopenHeader(OrderInfoViewController& header) {
    if (!h->tapBarItem(header.navigationItem().leftBarButtonItem())) return nullptr;  // Back
    settle();
    auto* list = top<OrderListViewController>();
    if (!list || !h->tap(list->btn_NextToGoToOrderInfoViewButton())) return nullptr;
    settle();
    auto* again = top<OrderInfoViewController>();
    if (!again) return nullptr;
    h->advance(std::chrono::milliseconds(100));
    waitForRequests();
    return again->saveButton()->isHidden() ? nullptr : again;
  }
  // Types `text` over what a header field or the memo holds, as a user does: the keyboard put
  // away when it covers the field, the field scrolled into reach, tapped, emptied key by key
  // (an emptied memo shows its placeholder) and typed anew. False when a step is out of reach
  // or the field does not end holding `text`.
  bool retypeHeaderField(OrderInfoViewController& header, ui::View* field, const std::string& text) {
    const bool memo = field == header.memoView();
    const auto shown = [&] { return memo ? header.memoView()->text() : header.field(field->tag())->text(); };
    if (!h->isReachable(field) && !header.memoView()->isFirstResponder()) h->pressReturn();
    if (!h->isReachable(field) && !h->scrollIntoReach(*header.tableView(), field)) return false;
    if (!h->tap(field)) return false;
    const std::string before = shown();
    if (!(memo && before == "Enter Memo")) h->deleteBackward(int(before.size()));
    if (!h->isReachable(field) && !h->scrollIntoReach(*header.tableView(), field)) return false;
    return h->type(field, text) && shown() == text;
  }
  // Save → "Yes" → the answer (and a request that the answer starts). False when the
  // question did not come.
  bool saveHeader(OrderInfoViewController& header) {
    if (header.saveButton()->isHidden() || !h->tap(header.saveButton())) return false;
    settle();
    if (!waitForAlert("Are you sure you want to save?")) return false;
    press("Yes");
    waitForRequests();
    waitForRequests();
    return true;
  }
  std::optional<ShownAlert> alertTitled(const std::string& prefix) {
    for (auto& a : app.alerts())
      if (a.title.rfind(prefix, 0) == 0) return a;
    return std::nullopt;
  }
  nlohmann::json serverOrders() {
    nlohmann::json out;
    server.withState([&](backoffice::State& s) { out = s.salesOrders; });
    return out;
  }

  AppHarness app;
  backoffice::BackOfficeServer server;
  bool started = false;
  std::unique_ptr<ui::harness::Harness> h;
};

// Holds the item list's worker before it reads an order's lines, until the test (or bench)
// lets it go. The hold is bounded by the test's own limit (a program's, outside tests): one
// that is never let go fails naming this wait, and never hangs.
class HeldRead {
 public:
  HeldRead() {
    OrderListViewController::setReadHookForTesting([this] {
      std::unique_lock<std::mutex> lock(m_);
      reached_ = true;
      cv_.notify_all();
      if (!cv_.wait_for(lock, testhome::waitLimit(), [&] { return released_; }))
        testhome::waitRanOut("the item list's read to be let go");
    });
  }
  ~HeldRead() {
    release();
    OrderListViewController::setReadHookForTesting(nullptr);
  }
  HeldRead(const HeldRead&) = delete;
  HeldRead& operator=(const HeldRead&) = delete;
  bool reached() {
    std::lock_guard<std::mutex> lock(m_);
    return reached_;
  }
  void release() {
    std::lock_guard<std::mutex> lock(m_);
    released_ = true;
    cv_.notify_all();
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  bool reached_ = false, released_ = false;
};

}  // namespace orvo::test_support
