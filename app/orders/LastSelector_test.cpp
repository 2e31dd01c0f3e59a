// The last screen of a saved order against the back office on loopback: its documents,
// the server's print and e-mail operations with their time-outs, card captures counted,
// the web-shop customer, and the roads out (duplicate, main, logout).
#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>
#include <vector>

#include "app/core/OrderBackup.h"
#include "app/core/SoapEnvelope.h"
#include "app/core/UserDefaultsKeys.h"
#include "app/customers/CustomerViewController.h"
#include "app/customers/StoreViewController.h"
#include "app/orders/LastSelectorViewController.h"
#include "app/orders/OrderInfoViewController.h"
#include "app/orders/OrderListViewController.h"
#include "app/orders/OrderSaveItems.h"
#include "app/orders/SavedLines.h"
#include "platform/foundation/Clock.h"
#include "platform/ui/AlertController.h"
#include "platform/ui/PrintInteractionController.h"
#include "testing/app/OrderRoadTestSupport.h"

namespace orvo {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;
using test_support::OrderRoadHarness;

// A printer that keeps the jobs it is given.
class FakePrinter : public ui::PrintService {
 public:
  std::vector<ui::PrintJob> jobs;
  bool isAvailable() override { return true; }
  void submit(const ui::PrintJob& job, std::function<void(std::optional<foundation::Error>)> done) override {
    jobs.push_back(job);
    done(std::nullopt);
  }
};

class LastScreen : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(t.started);
    t.launch();
  }
  // A new order of two units saved; its last screen.
  LastSelectorViewController* saveAnOrder() {
    auto* header = t.walkToHeader({"400000000002", "400000000002"});
    if (!header || !t.saveHeader(*header)) return nullptr;
    t.press("OK");
    t.waitForRequests();
    return t.top<LastSelectorViewController>();
  }
  // NEXT from `list` to the order's header, once the header's requests are answered.
  OrderInfoViewController* nextToHeader(OrderListViewController& list) {
    if (!t.h->tap(list.btn_NextToGoToOrderInfoViewButton())) return nullptr;
    t.settle();
    auto* header = t.top<OrderInfoViewController>();
    if (!header) return nullptr;
    t.h->advance(100ms);
    return t.waitForRequests() ? header : nullptr;
  }
  // The stored order `cart`, taken up from the offer, saved, and its rows packed under the
  // confirmation: the screens it went through (none where a step failed).
  struct SavedBigOrder {
    OrderListViewController* list = nullptr;
    OrderInfoViewController* header = nullptr;
    LastSelectorViewController* last = nullptr;
  };
  SavedBigOrder saveTakenUpOrder(const json& cart) {
    SavedBigOrder saved;
    saved.list = t.takeUpOfferedOrder();
    if (!saved.list || !t.app.runUntil([&] { return saved.list->lineCount() == cart.size(); }))
      return saved;
    saved.header = nextToHeader(*saved.list);
    if (!saved.header || !t.saveHeader(*saved.header) || !t.alertTitled("SO# ")) return saved;
    t.press("OK");
    t.waitForRequests();
    saved.last = t.top<LastSelectorViewController>();
    const GlobalSO& so = t.app.delegate->globalSO();
    if (saved.last && !t.app.runUntil([&] { return so.lastOrderListPacked != nullptr; })) saved.last = nullptr;
    return saved;
  }
  std::vector<std::string> paramNames(const std::string& operation) {
    std::vector<std::string> out;
    const auto calls = t.server.received(operation);
    for (auto& [k, v] : calls.back().params) out.push_back(k);
    return out;
  }

  // Notes, from now on, the threads the backup's whole-cart records ("lines", "append") are
  // written on.
  void noteCartRecordThreads() {
    OrderBackup::setRecordHookForTesting([this](const json& what, bool done) {
      std::lock_guard<std::mutex> lock(recordMutex);
      if (done && (what == "lines" || what == "append")) cartRecordThreads.push_back(std::this_thread::get_id());
    });
  }
  // How many of those were written on this (the main) thread; -1 when none was written.
  int cartRecordsOnMainThread() {
    OrderBackup::standard().settle();
    std::lock_guard<std::mutex> lock(recordMutex);
    if (cartRecordThreads.empty()) return -1;
    return int(std::count(cartRecordThreads.begin(), cartRecordThreads.end(), std::this_thread::get_id()));
  }
  void TearDown() override { OrderBackup::setRecordHookForTesting(nullptr); }

  std::mutex recordMutex;
  std::vector<std::thread::id> cartRecordThreads;
  foundation::ScopedManualClock clock;
  OrderRoadHarness t;
};

// Once the order is saved and cleared, the item list under the confirmation holds no copy of
// its lines (the duplicate keeps one); Back to it shows them again.
TEST_F(LastScreen, TheItemListBelowLetsGoOfASavedOrderAndShowsItAgainOnBack) {
  auto* last = saveAnOrder();
  ASSERT_NE(last, nullptr) << t.h->dump();
  OrderListViewController* list = nullptr;
  OrderInfoViewController* header = nullptr;
  for (const auto& vc : last->navigationController()->viewControllers()) {
    if (auto* l = dynamic_cast<OrderListViewController*>(vc.get())) list = l;
    if (auto* h = dynamic_cast<OrderInfoViewController*>(vc.get())) header = h;
  }
  ASSERT_NE(list, nullptr);
  ASSERT_NE(header, nullptr);
  EXPECT_TRUE(list->lineCount() == 0);
  const json lines = *t.app.delegate->globalSO().lastOrderListArray;
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_FALSE(OrderBackup::standard().hasLines());  // nothing stored by letting go
  ASSERT_TRUE(t.h->tapBarItem(last->navigationItem().leftBarButtonItem())) << t.h->dump();  // Back
  t.settle();
  ASSERT_EQ(t.top<OrderInfoViewController>(), header) << t.h->dump();
  header->navigationController()->popViewControllerAnimated(false);
  t.settle();
  ASSERT_EQ(t.top<OrderListViewController>(), list) << t.h->dump();
  EXPECT_EQ(list->orderListArray(), lines);
  // Shown again, the saved order is not stored again: nothing changed.
  EXPECT_TRUE(OrderBackup::standard().flush());
  EXPECT_FALSE(OrderBackup::standard().hasLines());
}

// A stored order of `n` lines of `styles` styles (quantities 1 to 3, prices by line), which
// the order selector offers; its cart.
json storeBigOrder(int n, int styles) {
  json cart = json::array();
  for (int i = 0; i < n; ++i) {
    const int qty = 1 + i % 3;
    const std::string price = std::to_string(2 + i % 5) + ".00";
    cart.push_back({{"Kind", "upc"}, {"Barcode", "9" + std::to_string(100000000000 + i)}, {"Descript", "Item"},
                    {"Qty", std::to_string(qty)}, {"Price", price}, {"OrgPrice", price}, {"MinPrice", "1.00"},
                    {"extPrice", std::to_string(qty * (2 + i % 5)) + ".00"}, {"Sum", "1"},
                    {"Style", "ST" + std::to_string(i % styles)}, {"Color", "C"}, {"SizeCode", "M"}, {"Bundle", ""},
                    {"Eta", ""}, {"EtaForPrint", ""}, {"Id", "0"}});
  }
  OrderBackup::standard().attach(cart, {{defaults::backupCustomerId, "C1001"}, {defaults::backupStoreId, "C1001-1"},
                                        {defaults::backupPriceLevel, "1"}});
  return cart;
}

// A big order's rows wait packed under the confirmation (not as a tree); Back to the item
// list brings every line back as it was, and nothing is stored again.
TEST_F(LastScreen, ABigSavedOrderWaitsPackedAndComesBackWholeOnBack) {
  const json cart = storeBigOrder(1200, 300);
  const SavedBigOrder order = saveTakenUpOrder(cart);
  auto* const list = order.list;
  auto* const header = order.header;
  auto* const last = order.last;
  ASSERT_NE(last, nullptr) << t.h->dump() << ::testing::PrintToString(t.alertMessages());
  EXPECT_EQ(t.server.received("InsertOrder").back().param("orderitems"), insertOrderItemsJson(cart, false));
  const GlobalSO& so = t.app.delegate->globalSO();
  const std::size_t readsOnMain = bigSavedLinesReadOnMainThread();
  EXPECT_TRUE(so.lastOrderListArray->empty());
  EXPECT_LT(so.lastOrderListPacked->size(), cart.dump().size() / 4);
  EXPECT_TRUE(list->lineCount() == 0);
  ASSERT_TRUE(t.h->tapBarItem(last->navigationItem().leftBarButtonItem())) << t.h->dump();  // Back
  t.settle();
  ASSERT_EQ(t.top<OrderInfoViewController>(), header) << t.h->dump();
  ASSERT_TRUE(t.h->tapBarItem(header->navigationItem().leftBarButtonItem())) << t.h->dump();  // Back
  ASSERT_TRUE(t.app.runUntil([&] { return list->lineCount() == cart.size(); })) << t.h->dump();
  t.waitForRequests();
  EXPECT_EQ(list->orderListArray(), cart);
  EXPECT_EQ(list->orderListTableView()->numberOfRowsInSection(0), int(cart.size()));
  EXPECT_EQ(bigSavedLinesReadOnMainThread(), readsOnMain);
  EXPECT_TRUE(OrderBackup::standard().flush());
  EXPECT_FALSE(OrderBackup::standard().hasLines());
}

// The requests that carry a big order's lines (the header's two, the insert and the edit) are
// made whole on a worker, and leave as a small order's do: in the road's order, with the same
// parameters in the same order, the lines' text made of the order, every value escaped in the
// envelope's own form.
TEST_F(LastScreen, ABigOrdersRequestsAreMadeOnAWorkerAndLeaveAsASmallOnesDo) {
  const json cart = storeBigOrder(2000, 300);
  const std::size_t madeOnMain = largeEnvelopesMadeOnMainThread();
  auto* const list = t.takeUpOfferedOrder();
  ASSERT_NE(list, nullptr) << t.h->dump();
  ASSERT_TRUE(t.app.runUntil([&] { return list->lineCount() == cart.size(); })) << t.h->dump();
  auto* header = nextToHeader(*list);
  ASSERT_NE(header, nullptr) << t.h->dump();
  ASSERT_TRUE(t.h->type(header->field(kTagCustomerPo), "PO <7> & co")) << t.h->dump();
  ASSERT_TRUE(t.saveHeader(*header) && t.alertTitled("SO# ")) << ::testing::PrintToString(t.alertMessages());
  t.press("OK");
  t.waitForRequests();
  auto* last = t.top<LastSelectorViewController>();
  ASSERT_NE(last, nullptr) << t.h->dump();
  // Back twice to the item list, NEXT to the saved order's header, and Save: an edit.
  ASSERT_TRUE(t.h->tapBarItem(last->navigationItem().leftBarButtonItem())) << t.h->dump();
  t.settle();
  ASSERT_TRUE(t.h->tapBarItem(header->navigationItem().leftBarButtonItem())) << t.h->dump();
  ASSERT_TRUE(t.app.runUntil([&] { return list->lineCount() == cart.size(); })) << t.h->dump();
  t.waitForRequests();
  const json lines = list->orderListArray();
  header = nextToHeader(*list);
  ASSERT_NE(header, nullptr) << t.h->dump();
  ASSERT_TRUE(t.saveHeader(*header) && t.alertTitled("SO# ")) << ::testing::PrintToString(t.alertMessages());
  EXPECT_EQ(largeEnvelopesMadeOnMainThread(), madeOnMain);

  const std::vector<std::string> head = {"canceldate", "shipdate", "term",   "paymentcode",      "shipvia",
                                         "ordertype",  "email1",   "phone1", "pono",             "soHold",
                                         "customerPriority",       "memo",   "salesRepCode"};
  const auto names = [](std::vector<std::string> before, const std::vector<std::string>& middle,
                        const std::vector<std::string>& after) {
    before.insert(before.end(), middle.begin(), middle.end());
    before.insert(before.end(), after.begin(), after.end());
    return before;
  };
  struct Sent {
    std::string operation;
    std::vector<std::string> names;
    std::string items;
  };
  const std::vector<Sent> sent = {
      {"GetOrderInfo", {"customerID", "divisionCode", "orderItems"}, orderItemsStyleColorJson(cart)},
      {"InsertOrder",
       names({"multiSO", "priceLevel", "divisionCode", "warehouseCode", "loginId", "customerCode", "store"}, head,
             {"pdupnum", "orderitems"}),
       insertOrderItemsJson(cart, false)},
      {"GetBeforeOrderInfo", {"orderNumber", "divisionCode", "orderItems"}, orderItemsStyleColorJson(lines)},
      {"EditOrder", names({"orderNumber", "loginId"}, head, {"editorderitems"}), editOrderItemsJson(lines, false)}};
  std::vector<std::string> order;
  for (const auto& r : t.server.requests())
    for (const auto& s : sent)
      if (r.operation == s.operation) order.push_back(r.operation);
  EXPECT_EQ(order, (std::vector<std::string>{"GetOrderInfo", "InsertOrder", "GetBeforeOrderInfo", "EditOrder"}));
  for (const auto& s : sent) {
    SCOPED_TRACE(s.operation);
    std::vector<backoffice::RecordedRequest> requests;
    for (const auto& r : t.server.requests())
      if (r.operation == s.operation) requests.push_back(r);
    ASSERT_EQ(requests.size(), 1u);
    const auto& r = requests[0];
    std::vector<std::string> got;
    std::vector<SoapParam> params;
    for (const auto& [k, v] : r.params) {
      got.push_back(k);
      params.emplace_back(k, v);
    }
    EXPECT_EQ(got, s.names);
    ASSERT_FALSE(r.params.empty());
    EXPECT_TRUE(r.params.back().second == s.items) << r.params.back().second.substr(0, 200);
    EXPECT_GE(r.body.size(), kLargeEnvelopeSize);
    EXPECT_TRUE(r.body == soapEnvelope(s.operation, params)) << r.body.substr(0, 2000);
    EXPECT_EQ(r.contentLength, std::to_string(r.body.size()));
    if (s.operation == "InsertOrder" || s.operation == "EditOrder") {
      EXPECT_EQ(r.params[size_t(std::find(got.begin(), got.end(), "pono") - got.begin())].second, "PO <7> & co");
      EXPECT_EQ(r.body.find("PO <7>"), std::string::npos);
    }
  }
}

// In multi-order mode a big order's duplicate starts with its lines, read back from where they
// wait packed on a worker (never on the main thread): every line, in order, with its quantity
// and price, in the item list, its table and its backup, and saved once more whole.
TEST_F(LastScreen, ABigOrdersDuplicateInMultiOrderModeHoldsEveryLineReadOffTheMainThread) {
  t.app.delegate->settings().multiSoFlag = true;
  EXPECT_TRUE(t.defaults().setBool("MultiSo", true).inForce());
  const json cart = storeBigOrder(1200, 3);
  const SavedBigOrder order = saveTakenUpOrder(cart);
  auto* const list = order.list;
  auto* header = order.header;
  auto* const last = order.last;
  ASSERT_NE(last, nullptr) << t.h->dump() << ::testing::PrintToString(t.alertMessages());
  const GlobalSO& so = t.app.delegate->globalSO();
  const std::string saved = so.orderNumber;
  const std::size_t readsOnMain = bigSavedLinesReadOnMainThread();

  noteCartRecordThreads();
  auto* copy = t.duplicateFrom(*last, "maple", {0, 0}, 1);
  ASSERT_NE(copy, nullptr) << t.h->dump();
  ASSERT_NE(copy, list);
  ASSERT_TRUE(t.app.runUntil([&] { return copy->lineCount() == cart.size(); })) << t.h->dump();
  t.waitForRequests();
  EXPECT_EQ(bigSavedLinesReadOnMainThread(), readsOnMain);
  EXPECT_EQ(copy->orderListArray(), cart);
  EXPECT_EQ(copy->orderListTableView()->numberOfRowsInSection(0), int(cart.size()));
  EXPECT_EQ(copy->lbl_topOrderInfo()->text().rfind("Duplicated SO# " + saved, 0), 0u) << copy->lbl_topOrderInfo()->text();
  // Stored at once, whole, for the customer and store chosen for the copy, written off the
  // main thread.
  EXPECT_EQ(cartRecordsOnMainThread(), 0);
  OrderBackup& backup = OrderBackup::standard();
  EXPECT_TRUE(backup.flush());
  const json stored = backup.read().values();
  EXPECT_EQ(stored.value(defaults::backupOrderListArray, json()), cart);
  EXPECT_EQ(stored.value(defaults::backupCustomerId, json()), so.customerID);
  EXPECT_EQ(stored.value(defaults::backupStoreId, json()), so.storeID);

  // Saved, the copy is the whole order once more, a duplicate of the first.
  const std::size_t inserts = t.server.received("InsertOrder").size();
  header = nextToHeader(*copy);
  ASSERT_NE(header, nullptr) << t.h->dump();
  ASSERT_TRUE(t.saveHeader(*header)) << t.h->dump();
  ASSERT_TRUE(t.alertTitled("SO# ").has_value()) << ::testing::PrintToString(t.alertMessages());
  ASSERT_EQ(t.server.received("InsertOrder").size(), inserts + 1);
  EXPECT_EQ(t.server.received("InsertOrder").back().param("orderitems"), insertOrderItemsJson(cart, false));
  EXPECT_EQ(t.server.received("InsertOrder").back().param("pdupnum"), saved);
}

// Back to a big saved order's item list, the first change stores the whole cart again (the
// save cleared the backup), off the main thread; the changes right after it follow it, and the
// backup ends holding the list's cart, for the order's customer.
TEST_F(LastScreen, TheFirstChangeAfterBackToABigSavedOrderIsStoredOffTheMainThread) {
  const json cart = storeBigOrder(1200, 300);
  const SavedBigOrder order = saveTakenUpOrder(cart);
  ASSERT_NE(order.last, nullptr) << t.h->dump() << ::testing::PrintToString(t.alertMessages());
  ASSERT_TRUE(t.h->tapBarItem(order.last->navigationItem().leftBarButtonItem())) << t.h->dump();  // Back
  t.settle();
  ASSERT_TRUE(t.h->tapBarItem(order.header->navigationItem().leftBarButtonItem())) << t.h->dump();  // Back
  auto* const list = order.list;
  ASSERT_TRUE(t.app.runUntil([&] { return list->lineCount() == cart.size(); })) << t.h->dump();
  t.waitForRequests();
  noteCartRecordThreads();
  // One item scanned and put in, then the same once more at once (its quantity rises).
  for (int i = 0; i < 2; ++i) {
    t.app.devices->raiseBarcode("400000000002");
    t.waitForRequests();
    ASSERT_TRUE(t.h->tapBarItem(list->nextBarButtonItem())) << t.h->dump();
    t.settle();
  }
  ASSERT_EQ(list->lineCount(), cart.size() + 1) << t.h->dump();
  EXPECT_EQ(cartRecordsOnMainThread(), 0);
  OrderBackup& backup = OrderBackup::standard();
  const json stored = backup.read().values();
  EXPECT_EQ(stored.value(defaults::backupOrderListArray, json()), list->orderListArray());
  EXPECT_EQ(stored.value(defaults::backupCustomerId, json()), t.app.delegate->globalSO().customerID);
  EXPECT_TRUE(backup.loadable());
  OrderBackup::resetStandard();  // as a new start reads it
  EXPECT_EQ(OrderBackup::standard().read().values().value(defaults::backupOrderListArray, json()), list->orderListArray());
}

TEST_F(LastScreen, ServerPrintAndEmailOperationsSendTheOrderAndReportTheServersWord) {
  Settings& settings = t.app.delegate->settings();
  EXPECT_TRUE(t.defaults().setBool(defaults::PrintUsingServer, true).inForce());  // the order type screen reads it
  auto* last = saveAnOrder();
  ASSERT_NE(last, nullptr) << t.h->dump();
  EXPECT_EQ(t.server.received("CreateSOpdf")[0].param("airPrintFlag"), "0");
  settings.print2CopiesFlag = true;
  t.app.delegate->globalSO().printerNum = 2;
  struct Case {
    const char* button;
    const char* operation;
    std::vector<std::string> params;
    std::string title, message;
  };
  const std::vector<std::string> emailParams = {"orderNumber", "copyMode",     "printerNo",    "company",
                                                "customerName", "customerEmail", "setEmailFlag"};
  const std::vector<Case> cases = {
      {"PRINT SO", "PrintSObyServer", {"orderNumber", "copyMode", "printerNo"}, "SO# 10001",
       "SO#10001 has been printed successfully."},
      {"E-MAIL SO", "SendSOEmail", {"orderNumber", "company", "customerName", "customerEmail", "setEmailFlag"},
       "SO# 10001", "The email has been sent successfully."},
      {"PRINT SO & E-MAIL", "PrintSOandEmailbyServer", emailParams, "SO# 10001",
       "'Print SO & E-mail' has been done successfully."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.button);
    ASSERT_TRUE(t.h->tap(last->button(c.button)));
    t.waitForRequests();
    ASSERT_EQ(t.calls(c.operation), 1);
    EXPECT_EQ(paramNames(c.operation), c.params);
    const auto call = t.server.received(c.operation)[0];
    EXPECT_EQ(call.param("orderNumber"), "10001");
    if (!call.param("copyMode").empty()) {
      EXPECT_EQ(call.param("copyMode"), "1");
      EXPECT_EQ(call.param("printerNo"), "2");
    }
    if (!call.param("customerEmail").empty()) {
      EXPECT_EQ(call.param("company"), "Orvo Apparel Inc.");
      EXPECT_EQ(call.param("customerName"), "C1002");
      EXPECT_EQ(call.param("customerEmail"), "buyer1@example.com");
      EXPECT_EQ(call.param("setEmailFlag"), "0");
    }
    auto alert = t.alertTitled(c.title);
    ASSERT_TRUE(alert) << ::testing::PrintToString(t.alertMessages());
    EXPECT_EQ(alert->message, c.message);
    EXPECT_EQ(t.app.delegate->globalSO().currSoapFuncName, "");
    t.app.dismissAlerts();
  }
  // The card form (its button waits for a card) and a printer the server does not know.
  last->printCCbyServer();
  t.waitForRequests();
  EXPECT_EQ(paramNames("PrintCCbyServer"), (std::vector<std::string>{"orderNumber", "printerNo"}));
  ASSERT_TRUE(t.waitForAlert("Authorization form has been printed successfully."));
  t.app.dismissAlerts();
  t.app.delegate->globalSO().printerNum = 9;
  ASSERT_TRUE(t.h->tap(last->button("PRINT SO")));
  t.waitForRequests();
  auto refused = t.alertTitled("Error");
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->message, "Printer 9 is not set up on the server.");
  // The server keeps what it printed and e-mailed.
  const json order = t.serverOrders()["10001"];
  EXPECT_EQ(order["Printed"].size(), 3u);
  EXPECT_EQ(order["Emailed"].size(), 2u);
}

TEST_F(LastScreen, AnEmailThatTimesOutAfterReachingTheServerIsReportedScheduled) {
  EXPECT_TRUE(t.defaults().setBool(defaults::PrintUsingServer, true).inForce());
  auto* last = saveAnOrder();
  ASSERT_NE(last, nullptr) << t.h->dump();
  t.server.setFault("SendSOEmail", backoffice::Fault::held());
  ASSERT_TRUE(t.h->tap(last->button("E-MAIL SO")));
  t.settle();
  EXPECT_EQ(t.app.delegate->globalSO().currSoapFuncName, "SendSOEmail");
  ASSERT_TRUE(t.app.runUntil([&] { return t.server.heldCount() == 1; }));
  ASSERT_TRUE(t.outwaitHeld(5s));
  ASSERT_TRUE(t.waitForAlert("The email job has been scheduled in the server."));
  EXPECT_EQ(t.app.delegate->globalSO().currSoapFuncName, "");
  EXPECT_FALSE(last->setEmailFlag());
  t.server.releaseHeld();
  ASSERT_TRUE(t.app.runUntil([&] { return t.server.heldCount() == 0; }));
  t.app.dismissAlerts();
  // A print is not an e-mail: its time-out is a plain failure.
  t.server.setFault("PrintSObyServer", backoffice::Fault::held());
  ASSERT_TRUE(t.h->tap(last->button("PRINT SO")));
  ASSERT_TRUE(t.app.runUntil([&] { return t.server.heldCount() == 1; }));
  ASSERT_TRUE(t.outwaitHeld(10s));
  ASSERT_FALSE(t.app.alerts().empty());
  EXPECT_NE(t.app.alerts()[0].message.find("Please try it again."), std::string::npos);
  t.server.releaseHeld();
}

TEST_F(LastScreen, CardCapturesAreCountedOncePerStoredCardAndTheDocumentsAreMadeOnce) {
  auto* last = saveAnOrder();
  ASSERT_NE(last, nullptr) << t.h->dump();
  Settings& settings = t.app.delegate->settings();
  EXPECT_FALSE(last->btn_cc()->isEnabled());
  EXPECT_TRUE(last->btn_printAllAndEmail()->isHidden());
  auto visit = [&](bool storesACard) {
    ASSERT_TRUE(t.h->tap(last->btn_ccCapture()));
    t.settle();
    ASSERT_EQ(t.topScreen()->nibName(), "CcViewController");
    if (storesACard) settings.authorizeSuccessFlag = true;
    // The card screen is a stand-in here, without controls of its own: the test goes back.
    t.topScreen()->navigationController()->popViewControllerAnimated(false);
    t.settle();
    ASSERT_EQ(t.topScreen(), last);
  };
  visit(true);
  EXPECT_EQ(last->btn_ccCapture()->titleForState(ui::ControlState::Normal), "CREDIT CARD CAPTURE (1)");
  EXPECT_TRUE(last->btn_cc()->isEnabled());
  EXPECT_FALSE(last->btn_printAllAndEmail()->isHidden());
  EXPECT_TRUE(last->btn_printSoAndEmail()->isHidden());
  visit(false);  // a visit that stores nothing is no capture, and the card stays on file
  EXPECT_EQ(last->btn_ccCapture()->titleForState(ui::ControlState::Normal), "CREDIT CARD CAPTURE (1)");
  EXPECT_TRUE(settings.authorizeSuccessFlag);
  visit(false);  // coming back again, with the flag still up from the stored card, counts nothing
  EXPECT_EQ(last->btn_ccCapture()->titleForState(ui::ControlState::Normal), "CREDIT CARD CAPTURE (1)");
  visit(true);
  EXPECT_EQ(last->btn_ccCapture()->titleForState(ui::ControlState::Normal), "CREDIT CARD CAPTURE (2)");
  EXPECT_EQ(t.calls("CreateSOpdf"), 1);
}

TEST_F(LastScreen, ADuplicateIsSavedAndTheRoadReturnsToThisScreenWithTheNewOrder) {
  auto* last = saveAnOrder();
  ASSERT_NE(last, nullptr) << t.h->dump();
  ASSERT_TRUE(t.h->tap(last->button("DUPLICATE SO")));
  t.settle();
  t.press("Yes");
  GlobalSO& so = t.app.delegate->globalSO();
  EXPECT_EQ(so.pDupNum, "10001");
  EXPECT_TRUE(t.app.delegate->settings().duplicateSoFlag);
  auto* customers = t.top<CustomerViewController>();
  ASSERT_NE(customers, nullptr) << t.h->dump();
  t.h->typeText("maple");
  t.h->pressReturn();
  t.waitForRequests();
  t.h->chooseRow(*customers->tableView(), {0, 0});
  t.settle();
  t.press("OK");
  t.waitForRequests();
  auto* stores = t.top<StoreViewController>();
  ASSERT_NE(stores, nullptr) << t.h->dump();
  t.h->chooseRow(*stores->tableView(), {0, 1});
  t.waitForRequests();
  auto* list = t.top<OrderListViewController>();
  ASSERT_NE(list, nullptr) << t.h->dump();
  t.app.devices->raiseBarcode("400000000014");
  t.waitForRequests();
  EXPECT_TRUE(t.h->tapBarItem(list->nextBarButtonItem()));
  t.settle();
  t.h->tap(list->btn_NextToGoToOrderInfoViewButton());
  t.settle();
  auto* header = t.top<OrderInfoViewController>();
  ASSERT_NE(header, nullptr);
  t.h->advance(100ms);
  t.waitForRequests();
  ASSERT_TRUE(t.saveHeader(*header));
  EXPECT_EQ(t.server.received("InsertOrder").back().param("pdupnum"), "10001");
  t.press("OK");
  t.waitForRequests();
  // Back on the same last screen, now for the duplicate, with no way back.
  EXPECT_EQ(t.top<LastSelectorViewController>(), last);
  EXPECT_EQ(so.orderNumber, "10002");
  EXPECT_EQ(last->lbl_so()->text(), "SO# 10002");
  EXPECT_EQ(t.calls("CreateSOpdf"), 2);
  EXPECT_EQ(t.server.received("CreateSOpdf")[1].param("orderNumber"), "10002");
  EXPECT_EQ(last->navigationItem().leftBarButtonItem(), nullptr);
  EXPECT_FALSE(t.app.delegate->settings().duplicateSoFlag);
  EXPECT_EQ(so.pDupNum, "");
  EXPECT_EQ(t.serverOrders().size(), 2u);
}

// Back and Yes on a duplicate's item list: the copy's lines go and the number of the order it
// copies stays in the store, both in one record: a process that dies between two records
// would find the store cleared and the number gone, and the copy would be saved as a plain
// order.
TEST_F(LastScreen, BackAndYesOnADuplicateClearsItAndKeepsItsNumberInOneRecord) {
  auto* last = saveAnOrder();
  ASSERT_NE(last, nullptr) << t.h->dump();
  auto* copy = t.duplicateFrom(*last, "maple", {0, 0}, 1);
  ASSERT_NE(copy, nullptr) << t.h->dump();
  t.waitForRequests();
  t.app.devices->raiseBarcode("400000000014");
  t.waitForRequests();
  ASSERT_TRUE(t.h->tapBarItem(copy->nextBarButtonItem())) << t.h->dump();  // the item on display goes in
  t.settle();
  OrderBackup::standard().settle();
  ASSERT_TRUE(OrderBackup::standard().hasLines());
  ASSERT_EQ(t.app.delegate->globalSO().pDupNum, "10001");
  std::vector<json> records;
  OrderBackup::setRecordHookForTesting([&](const json& what, bool done) {
    std::lock_guard<std::mutex> lock(recordMutex);
    if (done) records.push_back(what);
  });
  ASSERT_TRUE(t.h->tapBarItem(copy->backBarButtonItem()));
  t.settle();
  ASSERT_TRUE(t.waitForAlert("Are you sure you want to leave this page?\n All items on your cart will be deleted."));
  ASSERT_TRUE(t.press("Yes"));
  OrderBackup::standard().settle();
  OrderBackup::setRecordHookForTesting(nullptr);
  {
    std::lock_guard<std::mutex> lock(recordMutex);
    ASSERT_EQ(records.size(), 1u) << ::testing::PrintToString(records);
    const json& keys = records[0];
    const auto names = [&](const char* key) {
      return keys.is_array() && std::find(keys.begin(), keys.end(), json(key)) != keys.end();
    };
    EXPECT_TRUE(names(defaults::backupOrderListArray)) << keys.dump();
    EXPECT_TRUE(names(defaults::pDupNum)) << keys.dump();
  }
  EXPECT_EQ(t.app.delegate->globalSO().pDupNum, "10001");
  // As a start reads the store.
  OrderBackup::resetStandard();
  EXPECT_FALSE(OrderBackup::standard().hasLines());
  EXPECT_EQ(OrderBackup::standard().headValue(defaults::pDupNum), json("10001"));
}

TEST_F(LastScreen, WebShopCustomerAndTheWayBackToTheSelector) {
  t.app.delegate->settings().WebNewCustomerFlag = true;
  auto* last = saveAnOrder();
  ASSERT_NE(last, nullptr) << t.h->dump();
  EXPECT_FALSE(last->btn_www()->isHidden());
  EXPECT_TRUE(last->btn_linesheet()->isHidden());
  ASSERT_TRUE(t.h->tap(last->btn_www()));
  t.waitForRequests();
  ASSERT_EQ(t.calls("SetMagentoNewCustomer"), 1);
  EXPECT_EQ(t.server.received("SetMagentoNewCustomer")[0].param("customerCode"), "C1002");
  EXPECT_EQ(t.server.received("SetMagentoNewCustomer")[0].param("email"), "");
  ASSERT_TRUE(t.waitForAlert("Customer C1002 has been created in the web shop."));
  t.app.dismissAlerts();
  ASSERT_TRUE(t.h->tap(last->button("INVOICE")));  // does nothing
  ASSERT_TRUE(t.h->tap(last->button("MAIN")));
  t.settle();
  t.press("No");
  EXPECT_EQ(t.top<LastSelectorViewController>(), last);
  ASSERT_TRUE(t.h->tap(last->button("MAIN")));
  t.settle();
  t.press("Yes");
  t.settle();
  EXPECT_EQ(t.topScreen()->nibName(), "SoSelectorViewController");
  EXPECT_FALSE(t.app.delegate->isActivityViewerShown());  // the selector takes it down
}

TEST_F(LastScreen, DevicePrintGivesEachOrderAndCopyItsOwnDocumentAndCountsThePrint) {
  auto printer = std::make_shared<FakePrinter>();
  ui::PrintInteractionController::setPrintService(printer);
  auto* header = t.walkToHeader({"400000000002", "400000000014"});
  ASSERT_NE(header, nullptr) << t.h->dump();
  Settings& settings = t.app.delegate->settings();
  settings.multiSoFlag = true;
  ASSERT_TRUE(t.saveHeader(*header));
  t.press("OK");
  t.waitForRequests();
  auto* last = t.top<LastSelectorViewController>();
  ASSERT_NE(last, nullptr) << t.h->dump();
  settings.print2CopiesFlag = true;
  auto& sheet = ui::PrintInteractionController::shared();

  ASSERT_TRUE(t.h->tap(last->button("PRINT SO")));
  ASSERT_TRUE(t.app.runUntil([&] { return sheet.isPresented(); }));
  std::vector<std::string> names;
  for (const auto& item : sheet.printingItems) {
    names.push_back(item.name);
    EXPECT_EQ(std::string(item.data.begin(), item.data.begin() + 5), "%PDF-");
  }
  EXPECT_EQ(names, (std::vector<std::string>{"SO10001.pdf", "SO10002.pdf", "SO10001.pdf", "SO10002.pdf"}));
  EXPECT_FALSE(t.app.delegate->isActivityViewerShown());
  ASSERT_TRUE(t.h->pressAlertButton("Print"));
  ASSERT_TRUE(t.app.runUntil([&] { return t.calls("setPrintCountInSOH") == 1; }));
  t.waitForRequests();
  ASSERT_EQ(printer->jobs.size(), 1u);
  EXPECT_EQ(printer->jobs[0].items.size(), 4u);
  EXPECT_EQ(t.server.received("setPrintCountInSOH")[0].param("copyMode"), "1");
  EXPECT_EQ(t.serverOrders()["10002"]["PrintCount"], 2);

  // Cancelling the sheet counts nothing; a document the server no longer has opens no
  // sheet, says so, and leaves no print-and-e-mail road behind.
  ASSERT_TRUE(t.h->tap(last->button("PRINT SO")));
  ASSERT_TRUE(t.app.runUntil([&] { return sheet.isPresented(); }));
  ASSERT_TRUE(t.h->pressAlertButton("Cancel"));
  t.waitForRequests();
  EXPECT_EQ(t.calls("setPrintCountInSOH"), 1);
  t.server.withState([](backoffice::State& s) { s.documents.clear(); });
  ASSERT_TRUE(t.h->tap(last->button("PRINT SO & E-MAIL")));
  ASSERT_TRUE(t.app.runUntil([&] { return !t.app.alerts().empty(); }));
  t.waitForRequests();
  EXPECT_FALSE(sheet.isPresented());
  EXPECT_EQ(t.app.alerts()[0].message.rfind("The document could not be fetched.", 0), 0u);
  EXPECT_FALSE(last->printSoAndEmailFlag());
  EXPECT_FALSE(last->printAllandEmailFlag());
  EXPECT_EQ(printer->jobs.size(), 1u);
  ui::PrintInteractionController::setPrintService(nullptr);
}

}  // namespace
}  // namespace orvo
