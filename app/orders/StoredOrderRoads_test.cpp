// An order leaves only as the user entered it or took it up at the selector's offer, under the
// back office it was entered with, on the roads a stored order can take: an unfinished order
// W1 stored in its place with a second one, W2, waiting behind it for the same back office (as
// a store set aside and taken up again leaves them), answered No or grown old, then New, an
// order opened by its number, DUPLICATE SO; an edited order or a new one whose sending values
// cannot all be read; the earlier version's unfinished order; a guarded order (its insert sent,
// its outcome not known) under another back office. Through the real screens, the store and
// the back office fixture.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "app/core/LoginClass.h"
#include "app/core/OrderBackup.h"
#include "app/core/UserDefaultsKeys.h"
#include "app/orders/KeptLines.h"
#include "app/orders/LastSelectorViewController.h"
#include "app/orders/OrderListViewController.h"
#include "app/orders/SoSelectorViewController.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/DateFormat.h"
#include "platform/foundation/Paths.h"
#include "platform/ui/AlertPanel.h"
#include "testing/app/FolderStarts.h"
#include "testing/app/OrderRoadTestSupport.h"
#include "testing/services/FileModeBound.h"
#include "testing/services/ReadFaultVfs.h"
#include "testing/services/ReadOnlyFolder.h"

namespace orvo {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using test_support::cartOfLines;
using test_support::OrderRoadHarness;

constexpr const char* kOffer = "Do you want to load previous order list?";

// `n` lines of items the back office does not hold, from line `first` of `cartOfLines`' codes.
json linesFrom(int first, int n) {
  const json all = cartOfLines(first + n);
  return json(all.begin() + first, all.end());
}

// The codes of `lines`, in order.
std::vector<std::string> codesOf(const json& lines) {
  std::vector<std::string> out;
  for (const auto& line : lines) out.push_back(line.value("Barcode", ""));
  return out;
}

class StoredOrderRoads : public ::testing::Test {
 public:
  void SetUp() override {
    ASSERT_TRUE(t.started);
    t.launch();
    here = OrderBackup::backOfficeInForce();
    // Saved order 20009 of one line at the back office.
    t.server.withState([](backoffice::State& s) {
      s.salesOrders["20009"] = {{"OrderNumber", "20009"}, {"CustomerId", "C1002"}, {"StoreId", "C1002-1"},
                                {"PriceLevel", "2"},      {"Header", json::object()},
                                {"Items", json::array({{{"Barcode", "400000000026"}, {"Qty", "1"}, {"Price", "7.65"}}})}};
    });
  }

  // The head values of an unfinished order of this back office, stored now.
  json headOf(const char* customer, const char* store) const {
    return {{defaults::backupCustomerId, customer},
            {defaults::backupStoreId, store},
            {defaults::backupPriceLevel, "1"},
            {OrderBackup::kBackOffice, here},
            {defaults::backupDateTime, foundation::isoDate(foundation::Clock::current().wallNow())}};
  }

  // The store as a start finds it: W1 (C1001, 2 lines) in its place, and `w2` waiting behind it
  // for this back office.
  void storeW1AndW2(const json& w2) {
    t.app.delegate->AutoSaveFuncDataInit(LoginClass::OrderEnd::Ended);
    OrderBackup::standard().attach(w1Lines, headOf("C1001", "C1001-1"));
    OrderBackup::standard().update({{OrderBackup::kLinesWaiting, json::array({{{"backOffice", here}, {"values", w2}}})}});
    OrderBackup::standard().settle();
    OrderBackup::resetStandard();
  }
  // W2: an unfinished order of C1003, 3 lines.
  json unfinishedW2() const {
    json values = headOf("C1003", "C1003-1");
    values[defaults::backupOrderListArray] = w2Lines;
    return values;
  }
  // W2: the incomplete part of saved order 20009 (its other lines were still being read).
  json incompleteW2() const {
    json values = headOf("C1002", "C1002-1");
    values[defaults::backupOrderListArray] = w2Lines;
    values[defaults::backupOrderNumber] = "20009";
    values[OrderBackup::kLinesComing] = "20009";
    return values;
  }

  // The selector's alerts as it shows, each message OK'd in its turn, up to its offer (included,
  // left up); empty when it says nothing.
  std::vector<std::string> selectorSays() { return t.selectorSays(); }
  // Yes to the offer: the item list it opens.
  OrderListViewController* yes() {
    if (!t.press("Yes")) return nullptr;
    if (!t.app.runUntil([&] { return t.top<OrderListViewController>() != nullptr; }, "the offered order's item list"))
      return nullptr;
    t.waitForRequests();
    return t.top<OrderListViewController>();
  }
  // The order type screen again and its sales order row: the selector's next visit.
  SoSelectorViewController* nextVisit() {
    t.app.dismissAlerts();
    if (auto root = t.app.root) root->dismissViewControllerAnimated(false);
    t.settle();
    return t.walkToSelector();
  }
  // A line scanned onto `list`.
  void scan(OrderListViewController& list, const char* code) {
    t.app.devices->raiseBarcode(code);
    t.waitForRequests();
    if (t.h->isReachable(list.nextBarButtonItem()->barView())) t.h->tapBarItem(list.nextBarButtonItem());
    t.settle();
  }
  // NEXT, the header, Save and Yes, OK to the server's number: the last screen.
  LastSelectorViewController* save(OrderListViewController& list) {
    if (!t.h->tap(list.btn_NextToGoToOrderInfoViewButton())) return nullptr;
    t.settle();
    auto* header = t.top<OrderInfoViewController>();
    if (!header) return nullptr;
    t.h->advance(std::chrono::milliseconds(100));  // the header's own pause before it loads
    t.waitForRequests();
    if (header->saveButton()->isHidden()) return nullptr;
    if (!t.saveHeader(*header) || !t.alertTitled("SO# ") || !t.press("OK") || !t.waitForRequests()) return nullptr;
    return t.top<LastSelectorViewController>();
  }
  json serverOrder(const std::string& number) { return t.serverOrders().value(number, json()); }
  std::size_t orderCount() { return t.serverOrders().size(); }

  foundation::ScopedManualClock clock;
  OrderRoadHarness t;
  std::string here;
  const json w1Lines = linesFrom(0, 2);
  const json w2Lines = linesFrom(10, 3);
};

// Whatever the user does with W1 at the selector, nothing of W2 enters another order: not a new
// one (after No, or after W1 went as old), not a saved order opened by its number, not the
// duplicate of W1 once saved; and W2 waits until the selector offers it, taken up alone, with its
// own customer.
TEST_F(StoredOrderRoads, AWaitingOrderEntersNoOtherOrderAndIsOfferedAtTheSelector) {
  const std::string waitingSays = "The unfinished order for customer C1003 (3 lines) is kept on this device, and "
                                  "offered once the order stored now is done:";
  struct Road {
    const char* name;
    // From the selector offering W1: the road, ending back at a selector (its next visit);
    // false when a step did not lead where it should.
    std::function<bool(StoredOrderRoads&)> walk;
  };
  const Road roads[] = {
      {"No, then New",
       [](StoredOrderRoads& f) {
         if (!f.t.press("No")) return false;
         auto* selector = f.t.top<SoSelectorViewController>();
         auto* list = selector ? f.t.newOrderFrom(*selector, "maple", {0, 0}, 1) : nullptr;
         if (!list) return false;
         EXPECT_EQ(list->lineCount(), 0u) << "the new order opens empty";
         EXPECT_EQ(f.t.app.delegate->globalSO().customerID, "C1002");
         f.scan(*list, "400000000002");
         EXPECT_EQ(codesOf(list->orderListArray()), std::vector<std::string>{"400000000002"});
         EXPECT_EQ(f.t.app.delegate->globalSO().customerID, "C1002");
         return f.save(*list) != nullptr && f.nextVisit() != nullptr;
       }},
      {"No, then a saved order by its number",
       [](StoredOrderRoads& f) {
         if (!f.t.press("No")) return false;
         auto* selector = f.t.top<SoSelectorViewController>();
         if (!selector || !f.t.h->type(selector->orderNumberField(), "20009")) return false;
         f.t.h->tap(selector->nextButton());
         f.t.waitForRequests();
         auto* list = f.t.top<OrderListViewController>();
         if (!list) return false;
         f.t.waitForRequests();
         EXPECT_EQ(codesOf(list->orderListArray()), std::vector<std::string>{"400000000026"}) << "its own line alone";
         EXPECT_EQ(f.t.app.delegate->globalSO().customerID, "C1002");
         return f.save(*list) != nullptr && f.nextVisit() != nullptr;
       }},
      {"W1 taken up and saved, then DUPLICATE SO (multi-order mode, where a duplicate holds the lines)",
       [](StoredOrderRoads& f) {
         f.t.app.delegate->settings().multiSoFlag = true;
         EXPECT_TRUE(f.t.defaults().setBool("MultiSo", true).inForce());
         auto* list = f.yes();
         if (!list) return false;
         EXPECT_EQ(codesOf(list->orderListArray()), codesOf(f.w1Lines));
         auto* last = f.save(*list);
         if (!last) return false;
         auto* copy = f.t.duplicateFrom(*last, "maple", {0, 0}, 1);
         if (!copy) return false;
         f.t.waitForRequests();
         EXPECT_EQ(codesOf(copy->orderListArray()), codesOf(f.w1Lines)) << "W1's lines alone";
         EXPECT_EQ(f.t.app.delegate->globalSO().customerID, "C1002");
         return f.save(*copy) != nullptr && f.nextVisit() != nullptr;
       }},
  };
  for (const Road& road : roads) {
    SCOPED_TRACE(road.name);
    storeW1AndW2(unfinishedW2());
    auto* selector = nextVisit();
    ASSERT_NE(selector, nullptr) << t.h->dump();
    const std::vector<std::string> said = selectorSays();
    ASSERT_EQ(said.size(), 2u) << ::testing::PrintToString(said);
    EXPECT_EQ(said[0].rfind(waitingSays, 0), 0u) << said[0];
    EXPECT_EQ(said[1], kOffer);
    const std::size_t before = orderCount();
    ASSERT_TRUE(road.walk(*this)) << t.h->dump() << ::testing::PrintToString(t.alertMessages());
    // Every order the road saved holds its own lines alone: none of W2's.
    const json orders = t.serverOrders();
    EXPECT_GE(orders.size(), before);
    for (const auto& [number, order] : orders.items())
      for (const auto& line : order["Items"])
        for (const auto& code : codesOf(w2Lines)) EXPECT_NE(line.value("Barcode", ""), code) << "order " << number;
    // W2 is offered at the selector's next visit, and taken up alone.
    EXPECT_EQ(selectorSays(), std::vector<std::string>{kOffer});
    auto* list = yes();
    ASSERT_NE(list, nullptr) << t.h->dump();
    EXPECT_EQ(codesOf(list->orderListArray()), codesOf(w2Lines));
    EXPECT_EQ(t.app.delegate->globalSO().customerID, "C1003");
    t.app.dismissAlerts();
  }
}

// W1 grown old goes without a question at the selector, and W2 comes back to its place and is
// offered there at once: Yes takes up W2 alone, nothing of W1.
TEST_F(StoredOrderRoads, AnOldOrderGoesAndTheWaitingOneIsOfferedAlone) {
  storeW1AndW2(unfinishedW2());
  clock->advance(std::chrono::minutes(20));
  ASSERT_NE(nextVisit(), nullptr) << t.h->dump();
  EXPECT_EQ(selectorSays(), std::vector<std::string>{kOffer});
  auto* list = yes();
  ASSERT_NE(list, nullptr) << t.h->dump();
  EXPECT_EQ(codesOf(list->orderListArray()), codesOf(w2Lines));
  EXPECT_EQ(t.app.delegate->globalSO().customerID, "C1003");
  ASSERT_NE(save(*list), nullptr) << t.h->dump();
  const json sent = json::parse(t.server.received("InsertOrder").back().param("orderitems"));
  EXPECT_EQ(codesOf(sent), codesOf(w2Lines));
}

// W2 the incomplete part of saved order 20009: No to W1, then New, a line and Save insert a new
// order of that line alone; order 20009 at the back office keeps its own line, and nothing edits
// it. W2's lines are named at the selector's next visit, as kept.
TEST_F(StoredOrderRoads, AWaitingIncompletePartNeverBecomesItsOrdersEdit) {
  storeW1AndW2(incompleteW2());
  auto* selector = nextVisit();
  ASSERT_NE(selector, nullptr) << t.h->dump();
  EXPECT_EQ(selectorSays().back(), kOffer);
  ASSERT_TRUE(t.press("No"));
  selector = t.top<SoSelectorViewController>();
  ASSERT_NE(selector, nullptr);
  auto* list = t.newOrderFrom(*selector, "maple", {0, 0}, 1);
  ASSERT_NE(list, nullptr) << t.h->dump();
  EXPECT_EQ(list->lineCount(), 0u);
  scan(*list, "400000000002");
  ASSERT_NE(save(*list), nullptr) << t.h->dump();
  EXPECT_EQ(t.calls("EditOrder"), 0);
  ASSERT_EQ(t.calls("InsertOrder"), 1);
  EXPECT_EQ(codesOf(json::parse(t.server.received("InsertOrder").back().param("orderitems"))),
            std::vector<std::string>{"400000000002"});
  EXPECT_EQ(codesOf(serverOrder("20009")["Items"]), std::vector<std::string>{"400000000026"});
  ASSERT_NE(nextVisit(), nullptr);
  const std::vector<std::string> named = selectorSays();
  ASSERT_FALSE(named.empty());
  EXPECT_NE(named.front().find("The order stored on this device is incomplete"), std::string::npos) << named.front();
  EXPECT_NE(named.front().find("order 20009"), std::string::npos) << named.front();
  EXPECT_NE(named.front().find("It holds only the 3 lines entered meanwhile"), std::string::npos) << named.front();
}

// ----- Sending values that cannot be read

class UnreadableSendingValues : public StoredOrderRoads {
 protected:
  // The store's files as a new start finds them, and that start: the store whose row `sql`
  // cut is set aside and what can be read of it taken up.
  void cutAndStart(const char* sql) {
    OrderBackup::standard().settle();
    const fs::path database = OrderBackup::standard().dir() / OrderBackup::kDbFolder / OrderBackup::kDbFile;
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(database.c_str(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
    EXPECT_EQ(sqlite3_changes(db), 1);
    sqlite3_close(db);
    // Made anew as a new process finds them: nothing of this process holds them.
    for (const char* ending : {"", "-wal"}) {
      const fs::path file = database.string() + ending, copy = file.string() + ".copy";
      if (!fs::exists(file)) continue;
      fs::copy_file(file, copy);
      fs::rename(copy, file);
    }
    fs::remove(database.string() + "-shm");
    OrderBackup::resetStandard();
    (void)OrderBackup::standard().hasLines();
    OrderBackup::standard().settle();
  }
};

// An edit of saved order 20001 (its 5 lines) whose line 3 cannot be read is not offered (a save
// would send 4 lines as the whole order, and the back office's order would lose its third): the
// start says so, nothing is sent, and order 20001 keeps its 5 lines.
TEST_F(UnreadableSendingValues, AnEditWithALineThatCannotBeReadIsNotOfferedAndItsOrderKeepsItsLines) {
  json items = json::array();
  for (const auto& line : linesFrom(20, 5)) items.push_back({{"Barcode", line["Barcode"]}, {"Qty", "1"}, {"Price", "2.00"}});
  t.server.withState([&](backoffice::State& s) {
    s.salesOrders["20001"] = {{"OrderNumber", "20001"}, {"CustomerId", "C1001"}, {"StoreId", "C1001-1"},
                              {"PriceLevel", "1"},      {"Header", json::object()}, {"Items", items}};
  });
  t.app.delegate->AutoSaveFuncDataInit(LoginClass::OrderEnd::Ended);
  json head = headOf("C1001", "C1001-1");
  head[defaults::backupOrderNumber] = "20001";
  OrderBackup::standard().attach(linesFrom(20, 5), head);
  cutAndStart("UPDATE lines SET line = substr(line, 1, 12) WHERE ord = (SELECT ord FROM lines ORDER BY ord LIMIT 1 "
              "OFFSET 2)");
  const std::string told = OrderBackup::standard().readProblem();
  EXPECT_NE(told.find("line 3 of the order cannot be read"), std::string::npos) << told;
  EXPECT_NE(told.find("OrvoMobile cannot offer order 20001 without line 3 of the order"), std::string::npos) << told;
  EXPECT_EQ(told.find("is offered on its own"), std::string::npos) << told;
  EXPECT_FALSE(OrderBackup::standard().loadable());
  ASSERT_NE(nextVisit(), nullptr) << t.h->dump();
  for (const auto& said : selectorSays()) EXPECT_NE(said, kOffer);
  EXPECT_EQ(t.calls("EditOrder") + t.calls("InsertOrder"), 0);
  EXPECT_EQ(serverOrder("20001")["Items"], items);
}

// An order the back office took (its 3 lines) while the answer never reached the device, or
// before the device cleared it, and whose line 2 cannot be read at the next start: the back
// office may hold the order, so it is not offered without that line (a save would send the 2
// lines as the whole order). The start says so; whatever the user does at the selector, no
// request leaves with fewer lines and the back office's order keeps its 3.
TEST_F(UnreadableSendingValues, AnOrderTheBackOfficeMayHoldIsNeverSentWithoutALineThatCannotBeRead) {
  const std::vector<std::string> codes = {"400000000002", "400000000014", "400000000026"};
  struct Road {
    const char* name;
    // The header of the order, its 3 lines entered; nullptr when a step did not lead there.
    std::function<OrderInfoViewController*(UnreadableSendingValues&)> toHeader;
    const char* answerLost;  // the save's operation whose answer is lost; null: it is answered
    bool numberStored;       // the device has the order's number (else only its save guard)
  };
  const Road roads[] = {
      {"a new order whose insert's answer is lost (its save guard set, no number)",
       [&](UnreadableSendingValues& f) { return f.t.walkToHeader(codes); }, "InsertOrder", false},
      {"a new order saved, OrvoMobile stopped before its number was seen (the guard and the number)",
       [&](UnreadableSendingValues& f) { return f.t.walkToHeader(codes); }, nullptr, true},
      {"saved order 20009 opened by its number, two lines entered, its edit's answer lost",
       [&](UnreadableSendingValues& f) -> OrderInfoViewController* {
         auto* selector = f.t.walkToSelector();
         if (!selector || !f.t.h->type(selector->orderNumberField(), "20009")) return nullptr;
         f.t.h->tap(selector->nextButton());
         f.t.waitForRequests();
         auto* list = f.t.top<OrderListViewController>();
         if (!list) return nullptr;
         f.scan(*list, "400000000002");
         f.scan(*list, "400000000014");
         if (!f.t.h->tap(list->btn_NextToGoToOrderInfoViewButton())) return nullptr;
         f.t.settle();
         auto* header = f.t.top<OrderInfoViewController>();
         if (!header) return nullptr;
         f.t.h->advance(std::chrono::milliseconds(100));
         f.t.waitForRequests();
         return header->saveButton()->isHidden() ? nullptr : header;
       },
       "EditOrder", true},
  };
  for (const Road& road : roads) {
    SCOPED_TRACE(road.name);
    t.app.dismissAlerts();
    t.app.root->dismissViewControllerAnimated(false);
    t.settle();
    t.app.delegate->AutoSaveFuncDataInit(LoginClass::OrderEnd::Ended);
    auto* header = road.toHeader(*this);
    ASSERT_NE(header, nullptr) << t.h->dump();
    const json before = t.serverOrders();
    if (road.answerLost) t.server.setFault(road.answerLost, backoffice::Fault::answerHeld());
    ASSERT_TRUE(t.h->tap(header->saveButton()));
    t.settle();
    ASSERT_TRUE(t.waitForAlert("Are you sure you want to save?"));
    t.press("Yes");
    if (road.answerLost) {
      ASSERT_TRUE(t.app.runUntil([&] { return t.server.heldCount() == 1; }, "the save to reach the back office"));
      ASSERT_TRUE(t.outwaitHeld(std::chrono::seconds(61)));
      t.server.clearFaults();
      t.server.releaseHeld();
    } else {
      t.waitForRequests();
      ASSERT_TRUE(t.alertTitled("SO# ")) << ::testing::PrintToString(t.alertMessages());
    }
    // The order the back office took: its 3 lines.
    std::string number;
    const json after = t.serverOrders();
    for (const auto& [n, order] : after.items())
      if (!before.contains(n) || before[n] != order) number = n;
    ASSERT_FALSE(number.empty()) << "the back office took no order";
    const json held = serverOrder(number)["Items"];
    std::vector<std::string> heldCodes = codesOf(held);
    std::sort(heldCodes.begin(), heldCodes.end());
    ASSERT_EQ(heldCodes, codes);

    // OrvoMobile stops there; the next start cannot read line 2 of the stored order.
    t.app.dismissAlerts();
    t.app.root->dismissViewControllerAnimated(false);
    t.settle();
    GlobalSO& so = t.app.delegate->globalSO();
    GlobalSO fresh;
    fresh.loginID = so.loginID;
    fresh.priceEditLevel = so.priceEditLevel;
    so = fresh;
    t.app.delegate->initFlag();
    const int edits = t.calls("EditOrder"), inserts = t.calls("InsertOrder");
    cutAndStart("UPDATE lines SET line = substr(line, 1, 12) WHERE ord = (SELECT ord FROM lines ORDER BY ord LIMIT 1 "
                "OFFSET 1)");
    const std::string told = OrderBackup::standard().readProblem();
    EXPECT_NE(told.find("line 2 of the order cannot be read"), std::string::npos) << told;
    const std::string heldSays =
        road.numberStored ? "OrvoMobile cannot offer order " + number + " without line 2 of the order"
                          : "OrvoMobile cannot offer its order without line 2 of the order: its save had begun, so "
                            "the back office may hold the order already";
    EXPECT_NE(told.find(heldSays), std::string::npos) << told;
    EXPECT_EQ(told.find("is offered on its own"), std::string::npos) << told;

    // The user takes up whatever is offered and saves it.
    ASSERT_NE(t.walkToSelector(), nullptr) << t.h->dump();
    const std::vector<std::string> said = selectorSays();
    EXPECT_EQ(std::find(said.begin(), said.end(), kOffer), said.end()) << ::testing::PrintToString(said);
    if (!said.empty() && said.back() == kOffer)
      if (auto* list = yes()) (void)save(*list);
    for (std::size_t i = std::size_t(edits); i < t.server.received("EditOrder").size(); ++i)
      EXPECT_EQ(json::parse(t.server.received("EditOrder")[i].param("editorderitems")).size(), codes.size())
          << "an edit sent with fewer lines";
    EXPECT_EQ(t.calls("EditOrder") + t.calls("InsertOrder"), edits + inserts);
    EXPECT_EQ(serverOrder(number)["Items"], held) << "the back office's order " << number << " lost a line";
  }
}

// A new order whose store or price level cannot be read is not offered (no screen after the
// offer asks for them again; an insert would send it without them): the start says so, and
// nothing is sent.
TEST_F(UnreadableSendingValues, ANewOrderWithoutItsStoreOrPriceLevelIsNotOffered) {
  struct Cut {
    const char* key;
    const char* named;
  } const cuts[] = {{defaults::backupStoreId, "the customer's store the order is for"},
                    {defaults::backupPriceLevel, "the order's price level"}};
  for (const Cut& cut : cuts) {
    SCOPED_TRACE(cut.key);
    t.app.dismissAlerts();
    t.app.delegate->AutoSaveFuncDataInit(LoginClass::OrderEnd::Ended);
    OrderBackup::standard().attach(linesFrom(0, 3), headOf("C1001", "C1001-1"));
    cutAndStart(("UPDATE head SET value = substr(value, 1, 2) WHERE key = '" + std::string(cut.key) + "'").c_str());
    const std::string told = OrderBackup::standard().readProblem();
    EXPECT_NE(told.find(std::string("OrvoMobile cannot offer its order without ") + cut.named), std::string::npos)
        << told;
    EXPECT_FALSE(OrderBackup::standard().loadable());
    ASSERT_NE(nextVisit(), nullptr) << t.h->dump();
    for (const auto& said : selectorSays()) EXPECT_NE(said, kOffer);
    EXPECT_EQ(t.calls("InsertOrder"), 0);
  }
}

// ----- What this version keeps of its first start, and of an earlier version

// A guarded order (its insert sent, its outcome not known) of another back office than the one
// in force waits for its own: the selector there does not offer it (a save would send it to the
// wrong back office) and names it as kept for its own; back under its own, it is offered, guard
// and all.
TEST_F(StoredOrderRoads, AGuardedOrderOfAnotherBackOfficeWaitsForItsOwn) {
  const std::string elsewhere = "10.9.9.9:8080";
  t.app.delegate->AutoSaveFuncDataInit(LoginClass::OrderEnd::Ended);
  json head = headOf("C1001", "C1001-1");
  head[OrderBackup::kBackOffice] = elsewhere;
  head[defaults::OrderProcessingFlag] = true;
  head[defaults::OrderProcessingInsert] = {{"orderitems", "[]"}};
  OrderBackup::standard().attach(w1Lines, head);
  OrderBackup::standard().settle();
  OrderBackup::resetStandard();
  ASSERT_NE(nextVisit(), nullptr) << t.h->dump();
  const std::vector<std::string> named = selectorSays();
  for (const auto& said : named) EXPECT_NE(said, kOffer);
  ASSERT_EQ(named.size(), 1u) << ::testing::PrintToString(named);
  EXPECT_NE(named[0].find("entered with the back office at " + elsewhere + " is kept on this device for that back "
                          "office"),
            std::string::npos)
      << named[0];
  EXPECT_FALSE(OrderBackup::standard().hasLines());
  EXPECT_TRUE(OrderBackup::standard().headValue(defaults::OrderProcessingFlag).is_null())
      << "its guard waits with it: the next order here is not taken for it";
  const json waiting = OrderBackup::standard().headValue(OrderBackup::kLinesWaiting);
  ASSERT_TRUE(waiting.is_array() && waiting.size() == 1u) << waiting.dump();
  EXPECT_EQ(waiting[0]["values"].value(defaults::OrderProcessingFlag, json()), json(true));
  EXPECT_EQ(t.calls("InsertOrder") + t.calls("EditOrder"), 0);
}

// The earlier version's unfinished order (its snapshot in the store's folder) is of the back
// office in force at this version's first start, on every road it takes: taken over at that
// start and the settings saved with another back office; taken over, set aside by a start that
// cannot read the store, and taken up under another back office. Under the other it is never
// offered (it is named as kept for the first one); back under the first one it is offered.
class EarlierVersionsOrder : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(t.started);
    ASSERT_TRUE(other.start());
    first = "127.0.0.1:" + std::to_string(t.server.port());
    second = "127.0.0.1:" + std::to_string(other.port());
  }
  // The order's folder with the earlier version's snapshot, before the first launch.
  void earlierSnapshot() {
    const fs::path backup = foundation::Paths::dataDir() / "OrderBackup";
    fs::create_directories(backup);
    folder_starts::writeEarlierSnapshot(backup);
  }
  void useBackOffice(backoffice::BackOfficeServer& server) {
    ASSERT_TRUE(t.defaults().setString("serverPort", std::to_string(server.port())).inForce());
  }
  // A start of the application: the settings read back, the store opened from its files.
  void start() {
    foundation::UserDefaults::resetStandard();
    OrderBackup::noteBackOfficeAtLaunch();
    OrderBackup::standard().settle();
    OrderBackup::resetStandard();
    (void)OrderBackup::standard().hasLines();
    OrderBackup::standard().settle();
  }
  // The selector's alerts as it shows, each message OK'd, up to its offer.
  std::vector<std::string> selectorSays() {
    t.app.dismissAlerts();
    if (auto root = t.app.root) root->dismissViewControllerAnimated(false);
    t.settle();
    if (!t.walkToSelector()) return {"(no selector)"};
    return t.selectorSays();
  }
  bool offered(const std::vector<std::string>& said) {
    return std::find(said.begin(), said.end(), kOffer) != said.end();
  }
  bool namedForFirst(const std::vector<std::string>& said) {
    for (const auto& s : said)
      if (s.find("entered with the back office at " + first + " is kept on this device for that back office") !=
          std::string::npos)
        return true;
    return false;
  }

  // Started under the other back office, the selector names the order as kept for the first
  // and offers nothing; started under the first again, it offers it.
  void keptForTheFirstBackOfficeOnly() {
    useBackOffice(other);
    start();
    const std::vector<std::string> there = selectorSays();
    EXPECT_FALSE(offered(there)) << ::testing::PrintToString(there);
    EXPECT_TRUE(namedForFirst(there)) << ::testing::PrintToString(there);
    useBackOffice(t.server);
    start();
    EXPECT_TRUE(offered(selectorSays()));
  }

  foundation::ScopedManualClock clock;
  services::ReadFaultVfs disk{{std::string("/") + OrderBackup::kDbFile, std::string("/") + OrderBackup::kDbFile + "-wal"}};
  OrderRoadHarness t;
  backoffice::BackOfficeServer other;
  std::string first, second;
};

TEST_F(EarlierVersionsOrder, TakenOverAtTheFirstStartThenAnotherBackOfficeSaved) {
  earlierSnapshot();
  t.launch();  // the first start: the first back office in force
  OrderBackup::standard().settle();
  EXPECT_EQ(OrderBackup::backOfficeAtFirstStart(), first);
  EXPECT_EQ(OrderBackup::standard().headValue(OrderBackup::kBackOffice), json(first));
  keptForTheFirstBackOfficeOnly();
}

TEST_F(EarlierVersionsOrder, TakenOverSetAsideAndTakenUpUnderAnotherBackOffice) {
  ASSERT_TRUE(disk.registered());
  earlierSnapshot();
  t.launch();  // the first start takes the earlier order over
  OrderBackup::standard().settle();
  // A start whose store cannot be read sets it aside whole.
  disk.set(services::ReadFaultVfs::Fail::Always);
  start();
  disk.set(services::ReadFaultVfs::Fail::Never);
  EXPECT_FALSE(OrderBackup::standard().hasLines());
  // The next start takes it up, under the other back office now.
  keptForTheFirstBackOfficeOnly();
}


// An incomplete order whose every line cannot be read holds nothing to name: it is not taken up
// (the start names the row, which stays in its folder), and the selector names no incomplete
// order of no line.
TEST_F(UnreadableSendingValues, AnIncompleteOrderWithoutALineThatCanBeReadIsNotTakenUp) {
  t.app.delegate->AutoSaveFuncDataInit(LoginClass::OrderEnd::Ended);
  json head = headOf("C1002", "C1002-1");
  head[defaults::backupOrderNumber] = "20009";
  head[OrderBackup::kLinesComing] = "20009";
  OrderBackup::standard().attach(linesFrom(0, 1), head);
  cutAndStart("UPDATE lines SET line = substr(line, 1, 12)");
  const std::string told = OrderBackup::standard().readProblem();
  EXPECT_NE(told.find("line 1 of the order cannot be read"), std::string::npos) << told;
  EXPECT_FALSE(OrderBackup::standard().hasLines());
  ASSERT_NE(nextVisit(), nullptr) << t.h->dump();
  EXPECT_EQ(selectorSays(), std::vector<std::string>{});
}

// An order whose every line was deleted (its process ended then) is no order to keep: under
// another back office it neither waits nor is named as kept for its own, and a store set aside
// with it brings back what else it keeps, without it.
TEST_F(StoredOrderRoads, AnOrderWithoutALineNeitherWaitsNorIsTakenUp) {
  const std::string elsewhere = "10.9.9.9:8080";
  t.app.delegate->AutoSaveFuncDataInit(LoginClass::OrderEnd::Ended);
  json head = headOf("C1001", "C1001-1");
  head[OrderBackup::kBackOffice] = elsewhere;
  OrderBackup::standard().attach(json::array(), head);
  OrderBackup::standard().settle();
  OrderBackup::resetStandard();
  ASSERT_NE(nextVisit(), nullptr) << t.h->dump();
  EXPECT_EQ(selectorSays(), std::vector<std::string>{});
  EXPECT_TRUE(OrderBackup::standard().headValue(OrderBackup::kLinesWaiting).is_null());

  // Set aside beside a waiting order of this back office: that one comes back, alone.
  t.app.delegate->AutoSaveFuncDataInit(LoginClass::OrderEnd::Ended);
  OrderBackup::standard().attach(json::array(), headOf("C1001", "C1001-1"));
  OrderBackup::standard().update(
      {{OrderBackup::kLinesWaiting, json::array({{{"backOffice", here}, {"values", unfinishedW2()}}})}});
  OrderBackup::standard().settle();
  // Set aside as a start that cannot read it sets it aside: its folder under a kept name.
  const fs::path store = OrderBackup::standard().dir();
  fs::rename(store / OrderBackup::kDbFolder, store / "kept-1");
  OrderBackup::resetStandard();
  (void)OrderBackup::standard().hasLines();
  OrderBackup::standard().settle();
  const json values = OrderBackup::standard().read().values();
  EXPECT_FALSE(values.contains(defaults::backupOrderListArray)) << values.dump();
  const json waiting = values.value(OrderBackup::kLinesWaiting, json());
  ASSERT_TRUE(waiting.is_array() && waiting.size() == 1u) << values.dump();
  EXPECT_EQ(waiting[0]["values"].value(defaults::backupCustomerId, json()), json("C1003"));
}

// The back office in force at this version's first launch is kept when the settings file cannot
// be written then: that run stamps with it, and a later launch, the settings naming another back
// office by then, still knows the first one (and writes it into the settings file, where it was
// missing), never the one in force later.
TEST(FirstStartsBackOffice, IsKeptWhenTheSettingsFileCannotBeWrittenAtThatLaunch) {
  ASSERT_TRUE(services::boundByFileModes());  // before any thread starts
  foundation::ScopedManualClock clock;
  OrderRoadHarness t;
  ASSERT_TRUE(t.started);
  const std::string first = OrderBackup::backOfficeInForce();
  {
    services::ReadOnlyFolder settingsFolder(foundation::Paths::configDir());
    t.launch();  // the first launch
    EXPECT_TRUE(t.defaults().objectForKey(defaults::backOfficeAtFirstStart).is_null()) << "the file could not hold it";
    EXPECT_EQ(OrderBackup::backOfficeAtFirstStart(), first) << "this run";
  }
  // A later launch, the settings naming another back office by then.
  ASSERT_TRUE(t.defaults().setString("serverPort", "1").inForce());
  foundation::UserDefaults::resetStandard();
  OrderBackup::noteBackOfficeAtLaunch();
  EXPECT_EQ(OrderBackup::backOfficeAtFirstStart(), first);
  EXPECT_EQ(t.defaults().objectForKey(defaults::backOfficeAtFirstStart), json(first));
  // What an earlier version kept, taken over at this start, is the first back office's.
  OrderBackup::standard().settle();
  const fs::path backup = foundation::Paths::dataDir() / "OrderBackup";
  folder_starts::writeEarlierSnapshot(backup);
  OrderBackup::resetStandard();
  (void)OrderBackup::standard().hasLines();
  OrderBackup::standard().settle();
  EXPECT_EQ(OrderBackup::standard().headValue(OrderBackup::kBackOffice), json(first));
}

}  // namespace
}  // namespace orvo
